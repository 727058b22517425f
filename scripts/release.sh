#!/usr/bin/env bash
# Builds the packaged programs and writes a signed Linux release, laid out as on the download location:
#   scripts/release.sh SECRET_KEY OUT_DIR
#     OUT_DIR/latest/version.json                     {"tag": "v{version}", "version": "{version}"}
#     OUT_DIR/v{version}/tavelo-linux.tar.gz          tavelo, tavelo-config, icon.png and config.example.json
#     OUT_DIR/v{version}/tavelo-linux.tar.gz.minisig  its minisign signature
# SECRET_KEY is a minisign secret key without a password (minisign -G -W); its public key is the file
# of the same name ending in ".pub" instead (tavelo.key -> tavelo.pub), and is the key the programs
# trust. The environment gives:
#   TAVELO_R2_PUBLIC_BASE     the HTTPS address the programs download updates from (required)
#   TAVELO_RELEASE_BUILD_DIR  the build folder (default: build-release in the project)
#   TAVELO_RELEASE_VERSION    the version to publish the build as (default: the program version);
#                             for tests only: the programs still report their own version
set -euo pipefail

fail() {
  echo "release.sh: $*" >&2
  exit 1
}

[ $# -eq 2 ] || fail "usage: scripts/release.sh SECRET_KEY OUT_DIR"
key=$1
out=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVELO_RELEASE_BUILD_DIR:-$source_dir/build-release}
base=${TAVELO_R2_PUBLIC_BASE:-}
asset=tavelo-linux.tar.gz

# The public key beside the secret key: the same name with ".pub" as its ending.
key_name=$(basename -- "$key")
if [[ "$key_name" == ?*.* ]]; then
  pub=$(dirname -- "$key")/${key_name%.*}.pub
else
  pub=$key.pub
fi

command -v minisign >/dev/null || fail "minisign is not installed (Debian package minisign)."
[ -f "$key" ] || fail "The secret key $key is not a file."
[ "$pub" != "$key" ] || fail "The secret key $key ends in .pub; give the secret key, not the public key."
[ -f "$pub" ] || fail "The public key $pub (the secret key's name ending in .pub) is not a file."
[ -n "$base" ] || fail "TAVELO_R2_PUBLIC_BASE is empty; set it to the https:// address that stations download updates from."
[[ "$base" == https://?* ]] || fail "TAVELO_R2_PUBLIC_BASE must be an https:// address, not \"$base\"."
[[ "$base" != *[[:space:]\;\"\\]* ]] || fail "TAVELO_R2_PUBLIC_BASE \"$base\" holds a character that an address cannot hold."
public_key=$(sed -n '2{s/[[:space:]]//g;p;q}' "$pub")
[[ "$public_key" =~ ^RW[A-Za-z0-9+/]{54}$ ]] || fail "The public key $pub is not a minisign public key file."
# The version becomes a folder name and a JSON text: whole numbers separated by points only.
valid_version() { [[ "$1" =~ ^[0-9]+(\.[0-9]+)*$ ]] || fail "The release version \"$1\" is not whole numbers separated by points."; }
[ -z "${TAVELO_RELEASE_VERSION:-}" ] || valid_version "$TAVELO_RELEASE_VERSION"
# The sample configuration names no browser: the config window then starts with one that is installed.
! grep -q '"browser"' "$source_dir/config.example.json" ||
  fail "config.example.json names a browser; leave it out, so that the config window chooses an installed one."

# The packaged build, with the download address and the key built in; only the two programs. It is
# optimised as a RelWithDebInfo build is (-O2), without its debugging line tables.
cmake_args=(-S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
  -DTAVELO_PACKAGED=ON -DTAVELO_BUILD_TESTS=OFF -DTAVELO_BUILD_BENCH=OFF
  "-DTAVELO_R2_PUBLIC_BASE=$base" "-DTAVELO_UPDATE_PUBLIC_KEYS=$public_key")
command -v ccache >/dev/null && cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake "${cmake_args[@]}" >/dev/null || fail "CMake could not configure the release build in $build."
cmake --build "$build" --target tavelo tavelo-config || fail "The release build in $build failed."

built_version=$(sed -n 's/^inline constexpr std::string_view program_version = "\(.*\)";$/\1/p' \
  "$build/generated/tavelo/build_settings.hpp")
version=${TAVELO_RELEASE_VERSION:-$built_version}
valid_version "$version"

# The archive: the four files at its top, owned by no one in particular.
stage=$(mktemp -d "${TMPDIR:-/tmp}/tavelo-release-XXXXXX")
trap 'rm -rf "$stage"' EXIT
install -m 755 "$build/tavelo" "$build/tavelo-config" "$stage/"
install -m 644 "$source_dir/src/ui/icon.png" "$stage/icon.png"
install -m 644 "$source_dir/config.example.json" "$stage/config.example.json"
release_dir=$out/v$version
mkdir -p "$release_dir" "$out/latest"
archive=$release_dir/$asset
rm -f "$archive" "$archive.minisig"
tar -czf "$archive" -C "$stage" --owner=0 --group=0 --numeric-owner tavelo tavelo-config icon.png config.example.json

# The signature, with the trusted comment the programs check, then checked against the public key,
# so that a key pair that does not belong together never reaches the download location.
if ! errors=$(minisign -S -s "$key" -m "$archive" -t "tavelo $version $asset" </dev/null 2>&1 >/dev/null); then
  fail "minisign could not sign with $key (a key with a password cannot be used): $errors"
fi
minisign -V -q -p "$pub" -m "$archive" >/dev/null 2>&1 ||
  fail "The signature made with $key does not verify with $pub: the two keys do not belong together."

# The manifest last: it announces a release that is complete.
printf '{"tag": "v%s", "version": "%s"}\n' "$version" "$version" >"$out/latest/version.json"
echo "Release $version written to $out (download address $base)"
