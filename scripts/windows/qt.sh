#!/usr/bin/env bash
# Cross-builds Qt 6 (base: Core, Gui, Widgets, Test) for 64-bit Windows from
# Debian's qt6-base source package, using the host's Qt tools, into a cache
# entry keyed by its version and this recipe. About 40 minutes on 2 cores the
# first time; a later run on the same machine reuses it. Prints the prefix.
set -euo pipefail
source "$(dirname "$0")/common.sh"

version=$(source_version qt6-base)
gcc_version=$($HOST-gcc-posix -dumpversion)
key=$(printf '%s\n' "qt6-base=$version" "gcc=$gcc_version" \
      "$(recipe_hash "$0" "$TOOLCHAIN_FILE")" | sha256sum | cut -c1-16)
PREFIX="$CACHE_DIR/qt-$key"
if [ -f "$PREFIX/.complete" ]; then
  echo "Windows Qt: reusing $PREFIX" >&2
  echo "$PREFIX"; exit 0
fi
[ "${1:-}" = "--check" ] && { echo "Windows Qt: not built yet ($PREFIX)" >&2; exit 1; }
echo "Windows Qt $version: building into $PREFIX" >&2
WORK="$CACHE_DIR/work-qt"
rm -rf "$PREFIX"; mkdir -p "$WORK"
[ -f "$WORK/src/.unpacked" ] || { unpack_source qt6-base "$WORK/src"; touch "$WORK/src/.unpacked"; }

# Everything the program does not use is off, to shorten the build. Dynamic
# OpenGL needs INPUT_opengl=no besides the feature; direct2d stays on because
# the platform plugin's font database needs it; Debian's source has no wintab.h.
off=(dbus sql network printsupport concurrent xml opengl vulkan zstd icu tabletevent
     system_zlib system_pcre2 system_png system_jpeg system_harfbuzz system_freetype
     system_doubleconversion system_textmarkdownreader sql_sqlite)
features=()
for f in "${off[@]}"; do features+=(-DFEATURE_$f=OFF); done
cmake -S "$WORK/src" -B "$WORK/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DINPUT_opengl=no "${features[@]}" > "$WORK/configure.log" 2>&1 ||
  { tail -40 "$WORK/configure.log" >&2; exit 1; }
cmake --build "$WORK/build" -j"$(nproc)" > "$WORK/build.log" 2>&1 ||
  { tail -40 "$WORK/build.log" >&2; exit 1; }
cmake --install "$WORK/build" > "$WORK/install.log" 2>&1
echo "$version" > "$PREFIX/VERSION"
touch "$PREFIX/.complete"
rm -rf "$WORK"
echo "$PREFIX"
