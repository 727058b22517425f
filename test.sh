#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (with the test services started and stopped).
# The C++ files' format is checked too; a file out of format fails the run after the tests.
# TAVELO_WERROR=ON (as CI sets it) makes compiler warnings errors.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
format=0
./scripts/check-format.sh || format=$?
./scripts/check-layers.sh  # an include that reaches up a layer stops the run at once
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DTAVELO_WERROR=${TAVELO_WERROR:-OFF}" >/dev/null
cmake --build build
# One test more than there are cores: several tests spend much of their time waiting for a browser,
# a server or a display, and the tests may run in any order side by side.
./scripts/with-test-services.sh ctest --test-dir build --output-on-failure -j "$(($(nproc) + 1))"
exit "$format"
