#!/usr/bin/env bash
# scripts/release.sh refuses what it cannot make a sound release from, with one sentence and before
# it builds or writes anything. (A whole release is made and installed by update_journey_test.sh.)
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
echo "release_script_test: passed"
