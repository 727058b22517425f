#!/usr/bin/env bash
# Builds the Windows test program with MinGW-w64 in a build directory of its own, and runs it under
# Wine. The normal build never compiles it; ctest drives this script (see tests/CMakeLists.txt).
#
#   run.sh build DIR [-Werror]       configure DIR once (MinGW-w64 toolchain), build the program and its stand-ins
#   run.sh run DIR [GTEST OPTION...]  run the program under Wine on $TAVELO_TEST_DISPLAY
#
# Each run has a throw-away Wine prefix (no Mono or Gecko prompts, no Wine messages) and stops that
# prefix's wineserver at its end, whatever happened.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
command=${1:?usage: run.sh build DIR [-Werror] | run DIR [GTEST OPTION...]}
dir=${2:?usage: run.sh build DIR [-Werror] | run DIR [GTEST OPTION...]}
shift 2
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

case $command in
  build)
    command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
      { echo "run.sh: the MinGW-w64 compiler is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
    werror=OFF
    [ "${1:-}" = -Werror ] && werror=ON
    if [ ! -f "$dir/build.ninja" ]; then
      launcher=()
      command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
      # Unoptimised without debug information: the quickest to build, and the programs are small.
      cmake -S "$root/tests/windows" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/tests/windows/mingw-toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0" -DTAVELO_WERROR="$werror" "${launcher[@]}" >/dev/null
    fi
    cmake -S "$root/tests/windows" -B "$dir" -DTAVELO_WERROR="$werror" >/dev/null
    exec cmake --build "$dir" -- -j "${WINDOWS_BUILD_JOBS:-2}"
    ;;
  run)
    [ -x "$wine" ] || { echo "run.sh: Wine is not installed (scripts/install-deps.sh installs wine64)" >&2; exit 1; }
    [ -f "$dir/windows_test.exe" ] || { echo "run.sh: $dir/windows_test.exe has not been built (run.sh build $dir)" >&2; exit 1; }
    prefix=$(mktemp -d "${TMPDIR:-/tmp}/tavelo-wine-XXXXXX")
    stop() {
      WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
      WINEPREFIX=$prefix "$wineserver" -w 2>/dev/null || true
      rm -rf "$prefix"
    }
    trap stop EXIT
    export WINEPREFIX=$prefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all WINEARCH=win64
    # Windows keeps the user's folders and the credential store in the prefix; the display is the
    # test display (or none: the window tests then skip).
    unset DISPLAY WAYLAND_DISPLAY
    [ -n "${TAVELO_TEST_DISPLAY:-}" ] && export DISPLAY=$TAVELO_TEST_DISPLAY
    "$wine" wineboot --init >/dev/null 2>&1
    # Wine reports the test display's two monitors (RandR monitors) only without its XRandR mode handling.
    "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /d N /f >/dev/null 2>&1
    "$wineserver" -w
    status=0
    "$wine" "$dir/windows_test.exe" --gtest_shuffle "$@" || status=$?
    exit $status
    ;;
  *)
    echo "usage: run.sh build DIR [-Werror] | run DIR [GTEST OPTION...]" >&2
    exit 2
    ;;
esac
