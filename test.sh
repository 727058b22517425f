#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (with the test services started and stopped).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
exec ./scripts/with-test-services.sh ctest --test-dir build --output-on-failure -j "$(nproc)"
