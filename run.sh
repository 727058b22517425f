#!/usr/bin/env bash
# Installs what is missing, builds, and opens the config window.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build --target tavelo tavelo-config
exec build/tavelo-config
