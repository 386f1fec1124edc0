#!/usr/bin/env bash
# Builds the Debian package with stripped binaries and prints the path of the
# .deb. By default from a Release build in a directory of its own
# ($PACKAGE_BUILD_DIR, default build-package), so the build the tests use is
# left alone. With $PACKAGE_FROM_BUILD naming an optimised build directory
# (the one scripts/build.sh makes, RelWithDebInfo) it packs that build as it
# is configured, building only what is missing: the test suite's own build
# is not built a second time.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${PACKAGE_FROM_BUILD:-}" ]; then
  dir=$PACKAGE_FROM_BUILD
  [ -f "$dir/CMakeCache.txt" ] || { echo "package.sh: $dir is not a configured build" >&2; exit 1; }
else
  dir=${PACKAGE_BUILD_DIR:-build-package}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXOR_GUI=ON -DVEXOR_TESTS=OFF \
    -DVEXOR_BENCH=OFF >/dev/null
fi
cmake --build "$dir" -j"${JOBS:-2}" >&2
rm -f "$dir"/vexor_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/vexor_*.deb)
echo "$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
