#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Warnings fail the test build, so none creeps in unseen.
scripts/build.sh -DVEXOR_WERROR=ON
# The packaging test installs the .deb (root only); its Release build is done
# here, so the test itself only packs and installs.
if [ "$(id -u)" -eq 0 ]; then
  PACKAGE_BUILD_DIR="${BUILD_DIR:-build}-package" scripts/package.sh >/dev/null
fi
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" --no-tests=error
