#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with any extra CMake options given.
# scripts/run.sh and scripts/test.sh share this one build: both configure it
# the same way (warnings fail it, harmless for a clean tree), so the second
# command finds everything built and the test suite packs this build.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
cmake -S . -B "$dir" -G Ninja -DVEXOR_WERROR=ON "$@" >/dev/null
cmake --build "$dir"
