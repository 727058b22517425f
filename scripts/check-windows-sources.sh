#!/usr/bin/env bash
# Compiles every Windows-only source (*_win.cpp) with the MinGW-w64 cross compiler as a syntax check:
# these files cannot run here, but they must keep compiling.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: check-windows-sources.sh BUILD_DIR}"
cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)
[ -n "$cxx" ] || { echo "check-windows-sources: the MinGW-w64 C++ compiler is not installed" >&2; exit 1; }

# Only the header-only libraries are offered to the cross compiler, never the host's system headers.
inc=$(mktemp -d "${TMPDIR:-/tmp}/tavelo-wininc-XXXXXX")
trap 'rm -rf "$inc"' EXIT
for dir in nlohmann spdlog fmt; do ln -s "/usr/include/$dir" "$inc/$dir"; done

status=0
while IFS= read -r -d '' source; do
  if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -D_WIN32_WINNT=0x0A00 -DUNICODE -D_UNICODE \
      -DSPDLOG_FMT_EXTERNAL -DFMT_HEADER_ONLY -I"$root/src" -I"$build/generated" -isystem "$inc" "$source"; then
    echo "check-windows-sources: $source does not compile for Windows" >&2
    status=1
  fi
done < <(find "$root/src" -name '*_win.cpp' -print0 | sort -z)
exit $status
