#!/usr/bin/env bash
# Builds the Windows desktop program from the cached cross-built libraries and
# Qt, and its two packages: Vexor-<version>-win64.exe (installer) and
# Vexor-<version>-win64.zip (portable, one folder). Checks that the packaged
# folder holds every DLL the programs load and nothing else. Build folder:
# build-win-gui (or $WINDOWS_GUI_BUILD_DIR). Prints the packages' paths.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$ROOT_DIR"
build=$(realpath -m "${WINDOWS_GUI_BUILD_DIR:-build-win-gui}")
jobs=${JOBS:-$(nproc)}

deps=$(scripts/windows/deps.sh | tail -1)
qt=$(scripts/windows/qt.sh --check | tail -1) ||
  { echo "The Windows Qt is not built yet: run scripts/windows/qt.sh (about 40 minutes)" >&2; exit 1; }
prefixes="$deps;$qt"
# Qt's tools (moc, uic) come from the host's Qt of the same version. Packing
# installs only what the two programs need, not the tests.
forget_other_libraries "$build" "$prefixes"
VEXOR_WINDOWS_PREFIXES="$prefixes" cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DVEXOR_WINDOWS_PREFIXES="$prefixes" \
  -DCMAKE_BUILD_TYPE=Release -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j"$jobs" --target vexor vexor-run
(cd "$build" && cpack >"$build/cpack.log" 2>&1) || { tail -30 "$build/cpack.log" >&2; exit 1; }

name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$build/$name.zip" -d "$unpacked"
scripts/windows/check-dlls.sh "$unpacked/$name"
echo "$build/$name.exe"
echo "$build/$name.zip"
