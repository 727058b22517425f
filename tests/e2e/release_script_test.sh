#!/usr/bin/env bash
# scripts/release.sh refuses what it cannot make a sound release from, with one sentence and before
# it builds or writes anything. A release that it makes runs on every current Debian release: its
# executables need only libraries whose soname those releases share, and no glibc or libstdc++
# symbol newer than Debian 12 has. (The release is installed and updated by update_journey_test.sh.)
set -euo pipefail

source_dir=${TAVELO_TEST_SOURCE_DIR:?run through ctest}
script=$source_dir/scripts/release.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/tavelo-release-script-XXXXXX")
trap 'rm -rf "$work"' EXIT

minisign -G -W -p "$work/good.pub" -s "$work/good.key" >/dev/null
cp "$work/good.key" "$work/lonely.key"
cp "$work/good.key" "$work/noext"
printf 'untrusted comment: not a key\nRWQnot-a-key\n' >"$work/bad.pub"
cp "$work/good.key" "$work/bad.key"
mkdir "$work/folder.key"

failures=0
# case name | key | TAVELO_R2_PUBLIC_BASE | TAVELO_RELEASE_VERSION | expected standard error
while IFS='|' read -r name key base version expected; do
  [ -n "$name" ] || continue
  set +e
  err=$(env TAVELO_R2_PUBLIC_BASE="$base" TAVELO_RELEASE_VERSION="$version" \
    TAVELO_RELEASE_BUILD_DIR="$work/build" bash "$script" "${key//@/$work}" "$work/out" 2>&1 >/dev/null)
  status=$?
  set -e
  expected=${expected//@/$work}
  if [ "$status" -ne 1 ] || [ "$err" != "release.sh: $expected" ]; then
    echo "FAIL [$name]: exit status $status, standard error:
$err
expected:
release.sh: $expected" >&2
    failures=$((failures + 1))
  fi
  if [ -e "$work/build" ] || [ -e "$work/out" ]; then
    echo "FAIL [$name]: something was built or written" >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
no such key|@/missing.key|https://b.example||The secret key @/missing.key is not a file.
key is a folder|@/folder.key|https://b.example||The secret key @/folder.key is not a file.
no public key beside it|@/lonely.key|https://b.example||The public key @/lonely.pub (the secret key's name ending in .pub) is not a file.
a key name without an ending|@/noext|https://b.example||The public key @/noext.pub (the secret key's name ending in .pub) is not a file.
the public key given|@/good.pub|https://b.example||The secret key @/good.pub ends in .pub; give the secret key, not the public key.
public key malformed|@/bad.key|https://b.example||The public key @/bad.pub is not a minisign public key file.
no address|@/good.key|||TAVELO_R2_PUBLIC_BASE is empty; set it to the https:// address that stations download updates from.
plain http|@/good.key|http://b.example||TAVELO_R2_PUBLIC_BASE must be an https:// address, not "http://b.example".
scheme only|@/good.key|https://||TAVELO_R2_PUBLIC_BASE must be an https:// address, not "https://".
a quote in the address|@/good.key|https://b.example/"x||TAVELO_R2_PUBLIC_BASE "https://b.example/"x" holds a character that an address cannot hold.
a version that is a path|@/good.key|https://b.example|1.0/../7|The release version "1.0/../7" is not whole numbers separated by points.
a version with a letter|@/good.key|https://b.example|v1.0.7|The release version "v1.0.7" is not whole numbers separated by points.
CASES

set +e
err=$(bash "$script" "$work/good.key" 2>&1)
status=$?
set -e
[ "$status" -eq 1 ] && [ "$err" == "release.sh: usage: scripts/release.sh SECRET_KEY OUT_DIR" ] || {
  echo "FAIL [one argument]: exit status $status: $err" >&2
  failures=$((failures + 1))
}

[ "$failures" -eq 0 ] || exit 1

# A whole release, built in the update journey's release build folder, so that the two tests build
# the programs once between them (a run of either then rebuilds only what the address changes).
build=${TAVELO_TEST_BUILD_DIR:?run through ctest}
TAVELO_R2_PUBLIC_BASE=https://releases.example TAVELO_RELEASE_VERSION=99.0.0 \
  TAVELO_RELEASE_BUILD_DIR="$build/update-journey-release" bash "$script" "$work/good.key" "$work/out" \
  >"$work/release.out" 2>&1 || {
  echo "FAIL [release]: scripts/release.sh failed:
$(tail -20 "$work/release.out")" >&2
  exit 1
}
mkdir "$work/unpacked"
tar -xzf "$work/out/v99.0.0/tavelo-linux.tar.gz" -C "$work/unpacked"

# The archive holds the two programs, the icon and the sample configuration at its top, and the
# sample names no browser, so that the config window picks one that the station has.
listing=$(tar -tvzf "$work/out/v99.0.0/tavelo-linux.tar.gz" | awk '{print $1, $NF}' | sort -k2)
expected_listing='-rw-r--r-- config.example.json
-rw-r--r-- icon.png
-rwxr-xr-x tavelo
-rwxr-xr-x tavelo-config'
[ "$listing" == "$expected_listing" ] || {
  echo "FAIL [archive layout]: $listing" >&2
  failures=$((failures + 1))
}
python3 - "$work/unpacked/config.example.json" <<'PY' || failures=$((failures + 1))
import json, sys
sample = json.load(open(sys.argv[1]))
if "browser" in sample or not sample.get("screens"):
    sys.exit(f"FAIL [sample configuration]: {sample}")
PY

# The libraries a released executable may need: those whose soname Debian 12, 13 and unstable share
# (the t64 packages of 13 kept the sonames). The C and C++ runtime, the dynamic loader among them;
# Qt 6's Core, Gui and Widgets (DBus and Network too, should the programs come to use them);
# OpenSSL 3's libcrypto; libcurl, libarchive, libsecret and the GLib that libsecret is built on;
# libxcb and its extensions, which X11 keeps stable. Every other library, fmt and spdlog among them,
# is compiled in or not used.
allowed='^(libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2|libstdc\+\+\.so\.6|libgcc_s\.so\.1'
allowed+='|libQt6(Core|Gui|Widgets|DBus|Network)\.so\.6'
allowed+='|libcrypto\.so\.3|libcurl\.so\.4|libarchive\.so\.13|libsecret-1\.so\.0|lib(glib|gio|gobject)-2\.0\.so\.0'
allowed+='|libxcb(-[a-z0-9]+)?\.so\.[0-9]+)$'
# The newest symbol version of each runtime that Debian 12 provides: glibc 2.36, GCC 12's libstdc++.
ceilings=(GLIBC_2.36 GLIBCXX_3.4.30 CXXABI_1.3.13)
for program in tavelo tavelo-config; do
  executable=$work/unpacked/$program
  needed=$(readelf -d -W "$executable" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  [ -n "$needed" ] || { echo "FAIL [$program]: readelf lists no needed library" >&2; exit 1; }
  while IFS= read -r soname; do
    [[ "$soname" =~ $allowed ]] || {
      echo "FAIL [$program]: needs $soname, whose soname is not kept across Debian releases" >&2
      failures=$((failures + 1))
    }
  done <<<"$needed"
  versions=$(readelf -V -W "$executable" | grep -o 'Name: [A-Z]*_[0-9.]*' | cut -d' ' -f2)
  for ceiling in "${ceilings[@]}"; do
    newest=$(grep "^${ceiling%_*}_" <<<"$versions" | sort -V | tail -n 1)
    [ -z "$newest" ] || [ "$(printf '%s\n' "$newest" "$ceiling" | sort -V | tail -n 1)" == "$ceiling" ] || {
      echo "FAIL [$program]: needs $newest, above $ceiling of Debian 12" >&2
      failures=$((failures + 1))
    }
  done
done

[ "$failures" -eq 0 ] || exit 1
echo "release_script_test: passed"
