#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang in a build directory of their own, and runs
# them. The normal build never compiles them; ctest drives this script (see tests/CMakeLists.txt).
#
#   run.sh build DIR                        configure DIR once (clang, TAVELO_BUILD_FUZZ=ON), build every target
#   run.sh run DIR NAME SECONDS [OPTION...]   run target NAME for SECONDS on its seeds and its corpus
#
# Seeds come from tests/data (tests/data/fuzz/NAME, plus the Fernet vectors and config.example.json);
# what the fuzzer finds new is kept in DIR/corpus/NAME for the next run, and an input that breaks a
# check or a sanitizer is saved as DIR/artifacts/NAME-crash-... . Further OPTIONs go to libFuzzer
# (for example -jobs=2 -workers=2).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
command=${1:?usage: run.sh build DIR | run DIR NAME SECONDS [OPTION...]}
dir=${2:?usage: run.sh build DIR | run DIR NAME SECONDS [OPTION...]}
cxx=clang++-14

case $command in
  build)
    command -v "$cxx" >/dev/null || { echo "run.sh: $cxx is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
    if [ ! -f "$dir/build.ninja" ]; then
      launcher=()
      command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
      # -O1 with line tables only: quick to build, fast enough to fuzz, and stack traces name the lines.
      cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
        -DTAVELO_BUILD_FUZZ=ON -DTAVELO_BUILD_TESTS=OFF -DTAVELO_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
    fi
    exec cmake --build "$dir" --target fuzzers -- -j "${FUZZ_BUILD_JOBS:-2}"
    ;;
  run)
    name=${3:?usage: run.sh run DIR NAME SECONDS [OPTION...]}
    seconds=${4:?usage: run.sh run DIR NAME SECONDS [OPTION...]}
    shift 4
    target=$dir/tests/fuzz/$name
    [ -x "$target" ] || { echo "run.sh: $target has not been built (run.sh build $dir)" >&2; exit 1; }
    corpus=$dir/corpus/$name
    seeds=$dir/seeds/$name
    mkdir -p "$corpus" "$seeds" "$dir/artifacts"
    [ -d "$root/tests/data/fuzz/$name" ] && cp -R "$root/tests/data/fuzz/$name/." "$seeds/"
    case $name in
      config_fuzz) cp "$root/config.example.json" "$seeds/" ;;
      fernet_fuzz) # every token of the published vectors, one per file
        python3 - "$root/tests/data/fernet" "$seeds" <<'PY'
import json, pathlib, sys
for vectors in sorted(pathlib.Path(sys.argv[1]).glob("*.json")):
    for i, case in enumerate(json.loads(vectors.read_text())):
        pathlib.Path(sys.argv[2], f"{vectors.stem}-{i}").write_text(case["token"])
PY
        ;;
    esac
    # A slow input (-timeout) or one that makes memory grow without end (-rss_limit_mb) is a finding too.
    exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$name-" "$@" "$corpus" "$seeds"
    ;;
  *)
    echo "usage: run.sh build DIR | run DIR NAME SECONDS [OPTION...]" >&2
    exit 2
    ;;
esac
