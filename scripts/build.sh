#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with any extra CMake options given.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir"
