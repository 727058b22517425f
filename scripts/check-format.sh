#!/usr/bin/env bash
# Fails, naming the files, when a C++ file of the project is not formatted as .clang-format says
# (clang-format 14, Debian package clang-format-14). Checks every source and header under src,
# tests and bench; build folders, which hold the only generated files, are not among them.
#   check-format.sh          checks
#   check-format.sh --fix    formats those files in place
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tool=$(command -v clang-format-14 || true)
[ -n "$tool" ] || { echo "check-format: clang-format-14 is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
cd "$root"
mapfile -d '' files < <(find src tests bench \( -name '*.cpp' -o -name '*.hpp' \) -type f -print0 | sort -z)
if [ "${1:-}" == --fix ]; then
  "$tool" -i --style=file "${files[@]}"
  exit 0
fi
unformatted=()
for file in "${files[@]}"; do
  "$tool" --style=file --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "check-format: ${#unformatted[@]} file(s) are not formatted as .clang-format says (scripts/check-format.sh --fix formats them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
