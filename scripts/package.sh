#!/usr/bin/env bash
# Builds the Debian package from a Release build with stripped binaries, in a
# build directory of its own ($PACKAGE_BUILD_DIR, default build-package), so
# the build the tests use is left alone. Prints the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${PACKAGE_BUILD_DIR:-build-package}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXOR_GUI=ON -DVEXOR_TESTS=OFF \
  -DVEXOR_BENCH=OFF >/dev/null
cmake --build "$dir" -j"${JOBS:-2}" >&2
rm -f "$dir"/vexor_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/vexor_*.deb)
echo "$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
