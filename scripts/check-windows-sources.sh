#!/usr/bin/env bash
# Compiles every Windows-only source (*_win.cpp) with the MinGW-w64 cross compiler as a syntax check:
# these files cannot run here, but they must keep compiling.
#   check-windows-sources.sh BUILD_DIR [-Werror]
# A source is checked again only when it, one of the project headers it includes, the compiler or
# the options changed since its last successful check: BUILD_DIR/windows-sources keeps, per source,
# the compiler's list of included headers (-MMD) and a stamp holding the compiler and options.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: check-windows-sources.sh BUILD_DIR [-Werror]}"
extra=("${@:2}")
cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)
[ -n "$cxx" ] || { echo "check-windows-sources: the MinGW-w64 C++ compiler is not installed" >&2; exit 1; }
state=$build/windows-sources
mkdir -p "$state"
# Two checks of one build directory take turns with its stamps.
exec {lock}>"$state/lock"
flock "$lock"

# Only the header-only libraries are offered to the cross compiler, never the host's system headers.
inc=$state/include
rm -rf "$inc"
mkdir "$inc"
for dir in nlohmann spdlog fmt; do ln -s "/usr/include/$dir" "$inc/$dir"; done

flags=(-std=c++20 -fsyntax-only -Wall -Wextra "${extra[@]}" -D_WIN32_WINNT=0x0A00 -DUNICODE -D_UNICODE
  -DSPDLOG_FMT_EXTERNAL -DFMT_HEADER_ONLY -I"$root/src" -I"$build/generated" -isystem "$inc")
signature="$("$cxx" --version | head -1) ${flags[*]}"

# Whether the last successful check of $1 (stamp $2, header list $3) still holds.
up_to_date() {
  local header
  [ -f "$2" ] && [ -f "$3" ] && [ "$(cat "$2")" == "$signature" ] || return 1
  # The header list in make's form: "target: source header \" lines; a name that is gone (or that
  # holds a space, which this reading splits) makes the source count as changed.
  for header in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$3"); do
    [ -f "$header" ] && [ ! "$header" -nt "$2" ] || return 1
  done
  [ ! "$1" -nt "$2" ]
}

status=0
checked=0
while IFS= read -r -d '' source; do
  name=${source#"$root/src/"}
  stamp=$state/${name//\//_}.ok
  headers=$state/${name//\//_}.d
  up_to_date "$source" "$stamp" "$headers" && continue
  rm -f "$stamp"
  checked=$((checked + 1))
  # The stamp takes the time the check began, so that a header changed meanwhile counts as changed.
  touch "$state/started"
  if "$cxx" "${flags[@]}" -MMD -MF "$headers" -MT "$name" "$source"; then
    echo "$signature" >"$stamp"
    touch -r "$state/started" "$stamp"
  else
    echo "check-windows-sources: $source does not compile for Windows" >&2
    status=1
  fi
done < <(find "$root/src" -name '*_win.cpp' -print0 | sort -z)
echo "check-windows-sources: $checked changed source(s) checked"
exit $status
