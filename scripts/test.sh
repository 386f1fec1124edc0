#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The build scripts/run.sh makes, warnings failing it, so none creeps in
# unseen; after run.sh nothing is left to build. As root the packaging test
# packs this same build (optimised, stripped in the package).
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" --no-tests=error
