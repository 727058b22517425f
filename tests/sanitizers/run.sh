#!/usr/bin/env bash
# Builds the GoogleTest programs with sanitizers in a build directory of their own, and runs them.
# The normal build never compiles them; ctest drives this script (see tests/CMakeLists.txt).
#
#   run.sh build DIR address   configure DIR once (AddressSanitizer and UndefinedBehaviorSanitizer),
#                              build every unit and widget test program
#   run.sh run DIR address     run the unit and widget tests, quick and slow cases alike
#   run.sh build DIR thread    configure DIR once (ThreadSanitizer), build the updater's tests
#   run.sh run DIR thread      run the update worker's tests (suite run_update_in_background)
#
# Any report fails the run: the first one ends the program (halt_on_error, and the build makes every
# undefined-behaviour check fatal). tests/sanitizers/lsan.supp lists the leaks outside our code that
# LeakSanitizer is told to ignore.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
usage="usage: run.sh build|run DIR address|thread"
command=${1:?$usage}
dir=${2:?$usage}
kind=${3:?$usage}
case $kind in
  address) sanitize=address,undefined ;;
  thread) sanitize=thread ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

case $command in
  build)
    if [ ! -f "$dir/build.ninja" ]; then
      launcher=()
      command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
      # -O1 with line tables only: quick to build, the tests run at a fair speed, and reports name the lines.
      # Warnings stay warnings here (the normal build is the one that checks them): g++ 12 at -O1 with the
      # sanitizers' instrumentation says "may be used uninitialized" of libstdc++'s own std::regex code.
      cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DTAVELO_SANITIZE="$sanitize" \
        -DTAVELO_WERROR=OFF -DTAVELO_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
    fi
    if [ "$kind" = address ]; then target=tavelo_gtest_programs; else target=updater_test; fi
    exec cmake --build "$dir" --target "$target" -- -j "${SANITIZER_BUILD_JOBS:-2}"
    ;;
  run)
    [ -f "$dir/CTestTestfile.cmake" ] || { echo "run.sh: $dir has not been built (run.sh build $dir $kind)" >&2; exit 1; }
    # No strict_string_checks: it makes strndup read up to a terminating zero beyond the length it is
    # given, which libxkbcommon-x11 (opening the test display for Qt) rightly does not put there.
    export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
    export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    if [ "$kind" = address ]; then
      exec ctest --test-dir "$dir" --output-on-failure -L '^(unit|widget)$' -j "${SANITIZER_TEST_JOBS:-2}"
    fi
    # The suite must be there: a filter that matches nothing would pass without testing anything.
    out=$("$dir/tests/updater_test" --gtest_filter='run_update_in_background.*' 2>&1) || { echo "$out"; exit 1; }
    echo "$out"
    grep -Eq '^\[  PASSED  \] [1-9][0-9]* test' <<<"$out" || { echo "run.sh: no test of suite run_update_in_background ran" >&2; exit 1; }
    ;;
  *)
    echo "$usage" >&2
    exit 2
    ;;
esac
