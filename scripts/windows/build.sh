#!/usr/bin/env bash
# One command from a fresh Debian machine to the Windows programs: installs
# the MinGW-w64 toolchain and Wine, cross-builds the libraries (or reuses the
# cache), builds the core, vexor-run.exe and the tests for 64-bit Windows into
# build-win/ (or $WINDOWS_BUILD_DIR) and stages vexor-run.exe with every DLL it
# needs in build-win/dist/vexor-run/; then the desktop program, its installer
# and its portable zip in build-win-gui/. Prints the time of each step.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$ROOT_DIR"
build=${WINDOWS_BUILD_DIR:-build-win}
jobs=${JOBS:-$(nproc)}
timings=()
step() { timings+=("$1 $(($SECONDS - $2)) s"); }

start=$SECONDS
install_windows_toolchain
step toolchain $start

start=$SECONDS
prefix=$(scripts/windows/deps.sh | tail -1)
step libraries $start

start=$SECONDS
forget_other_libraries "$build" "$prefix"
VEXOR_WINDOWS_PREFIXES="$prefix" cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DVEXOR_WINDOWS_PREFIXES="$prefix" \
  -DVEXOR_GUI=OFF -DCMAKE_BUILD_TYPE=Release -DVEXOR_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"
scripts/windows/stage_dlls.sh "$build/app/vexor-run.exe" "$build/dist/vexor-run" "$prefix/bin"
step build $start

# The desktop program and its packages need the cross-built Qt: built here
# when missing (about 40 minutes once, then cached), unless
# VEXOR_WINDOWS_QT=cached asks to use it only when it is already there.
if [ "${VEXOR_WINDOWS_QT:-}" != cached ] || scripts/windows/qt.sh --check >/dev/null 2>&1; then
  start=$SECONDS
  scripts/windows/qt.sh >/dev/null
  step "Qt" $start
  start=$SECONDS
  scripts/windows/package.sh
  step "desktop program and packages" $start
else
  echo "The Windows Qt is not cached: no desktop program or packages (scripts/windows/qt.sh builds it)" >&2
fi

printf '== Windows build times: %s\n' "$(IFS=,; echo "${timings[*]}")"
