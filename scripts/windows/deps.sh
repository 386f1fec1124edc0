#!/usr/bin/env bash
# Cross-builds the third-party libraries for 64-bit Windows from Debian's
# source packages into a cache entry keyed by their versions and this recipe;
# a later run on the same machine reuses it. Prints the prefix on its last line.
set -euo pipefail
source "$(dirname "$0")/common.sh"

versions="$(for p in pcre2 libsodium sqlite3 curl cpp-httplib cli11 gumbo-parser libpsl publicsuffix; do echo "$p=$(source_version $p)"; done)"
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
gcc_version=$($HOST-gcc-posix -dumpversion)
key=$(printf '%s\n' "$versions" "googletest=$gtest_version" "gcc=$gcc_version" \
      "$(recipe_hash "$0" "$WINDOWS_DIR/common.sh" "$TOOLCHAIN_FILE")" | sha256sum | cut -c1-16)
PREFIX="$CACHE_DIR/deps-$key"
if [ -f "$PREFIX/.complete" ]; then
  echo "Windows libraries: reusing $PREFIX" >&2
  echo "$PREFIX"; exit 0
fi
echo "Windows libraries: building into $PREFIX" >&2
printf '%s\n' "$versions" >&2
WORK="$CACHE_DIR/work"
rm -rf "$PREFIX" "$WORK"; mkdir -p "$PREFIX" "$WORK"
jobs=$(nproc)
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=ON)

# PCRE2: 8-bit with JIT and Unicode, as the matcher uses it.
unpack_source pcre2 "$WORK/pcre2"
cmake -S "$WORK/pcre2" -B "$WORK/pcre2/build" "${cmake_cross[@]}" \
  -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2_8=ON \
  -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_BUILD_PCRE2GREP=OFF \
  -DPCRE2_BUILD_TESTS=OFF -DPCRE2_STATIC_PIC=OFF >"$WORK/pcre2.log"
cmake --build "$WORK/pcre2/build" -j"$jobs" >>"$WORK/pcre2.log"
cmake --install "$WORK/pcre2/build" >>"$WORK/pcre2.log"

# libsodium: Debian's source has no configure script.
unpack_source libsodium "$WORK/libsodium"
(cd "$WORK/libsodium" && autoreconf -fi >/dev/null 2>&1 &&
 ./configure --host=$HOST --prefix="$PREFIX" --disable-static --enable-shared \
   CC=$HOST-gcc-posix >"$WORK/libsodium.log" &&
 make -j"$jobs" >>"$WORK/libsodium.log" && make install >>"$WORK/libsodium.log")

# SQLite: Debian's source is upstream's full tree, so the single-file
# amalgamation is generated on the host (its generators are host C programs
# and Tcl scripts) and compiled as one DLL with upstream's default options.
unpack_source sqlite3 "$WORK/sqlite3"
mkdir -p "$WORK/sqlite3/host" "$PREFIX/bin" "$PREFIX/lib/pkgconfig" "$PREFIX/include"
(cd "$WORK/sqlite3/host" && ../configure --disable-tcl >"$WORK/sqlite3.log" &&
 make -j"$jobs" sqlite3.c >>"$WORK/sqlite3.log")
$HOST-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -shared "$WORK/sqlite3/host/sqlite3.c" \
  -o "$PREFIX/bin/sqlite3.dll" -Wl,--out-implib,"$PREFIX/lib/libsqlite3.dll.a" >>"$WORK/sqlite3.log"
install -m 0644 "$WORK/sqlite3/host/sqlite3.h" "$WORK/sqlite3/host/sqlite3ext.h" "$PREFIX/include/"
cat > "$PREFIX/lib/pkgconfig/sqlite3.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine
Version: $(cat "$WORK/sqlite3/VERSION")
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
PC

# libcurl over Schannel, so Windows' own certificate store is trusted.
unpack_source curl "$WORK/curl"
cmake -S "$WORK/curl" -B "$WORK/curl/build" "${cmake_cross[@]}" \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_MANUAL=OFF \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_ZLIB=ON >"$WORK/curl.log"
cmake --build "$WORK/curl/build" -j"$jobs" >>"$WORK/curl.log"
cmake --install "$WORK/curl/build" >>"$WORK/curl.log"

# GoogleTest from Debian's own sources, static.
cmake -S /usr/src/googletest -B "$WORK/googletest" "${cmake_cross[@]}" -DBUILD_SHARED_LIBS=OFF \
  -Dgtest_disable_pthreads=OFF >"$WORK/googletest.log"
cmake --build "$WORK/googletest" -j"$jobs" >>"$WORK/googletest.log"
cmake --install "$WORK/googletest" >>"$WORK/googletest.log"

# cpp-httplib is header-only upstream; Debian's binary package is a Linux library.
unpack_source cpp-httplib "$WORK/cpp-httplib"
install -D -m 0644 "$WORK/cpp-httplib/httplib.h" "$PREFIX/include/httplib.h"

# CLI11, the runner's command-line parser, is header-only too.
unpack_source cli11 "$WORK/cli11"
install -D -m 0644 -t "$PREFIX/include/CLI" "$WORK/cli11/include/CLI/"*.hpp

# gumbo, the HTML5 parser, with its own autotools build and gumbo.pc.
unpack_source gumbo-parser "$WORK/gumbo"
(cd "$WORK/gumbo" && autoreconf -fi >/dev/null 2>&1 &&
 ./configure --host=$HOST --prefix="$PREFIX" --disable-static --enable-shared \
   CC=$HOST-gcc-posix CXX=$HOST-g++-posix >"$WORK/gumbo.log" &&
 make -j"$jobs" >>"$WORK/gumbo.log" && make install >>"$WORK/gumbo.log")

# libpsl with the Public Suffix List compiled in (psl_builtin()), taken from
# Debian's publicsuffix source, so no list file is needed at run time. No
# IDNA library: the built-in list holds every rule in UTF-8 and punycode.
unpack_source publicsuffix "$WORK/publicsuffix"
unpack_source libpsl "$WORK/libpsl"
cat > "$WORK/meson-cross.ini" <<CROSS
[binaries]
c = '$HOST-gcc-posix'
ar = '$HOST-gcc-ar-posix'
strip = '$HOST-strip'
windres = '$HOST-windres'
pkg-config = 'false'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
meson setup "$WORK/libpsl/build" "$WORK/libpsl" --cross-file "$WORK/meson-cross.ini" \
  --prefix="$PREFIX" --libdir=lib --buildtype=release --default-library=shared \
  -Druntime=no -Dbuiltin=true -Ddocs=false \
  -Dpsl_file="$WORK/publicsuffix/public_suffix_list.dat" \
  -Dpsl_testfile="$WORK/publicsuffix/tests/tests.txt" >"$WORK/libpsl.log"
# The library alone: the psl tool does not link with MinGW (localtime_r).
meson compile -C "$WORK/libpsl/build" -j "$jobs" psl:shared_library >>"$WORK/libpsl.log"
install -D -m 0755 "$WORK/libpsl/build/src/"libpsl-*.dll -t "$PREFIX/bin"
install -D -m 0644 "$WORK/libpsl/build/src/libpsl.dll.a" -t "$PREFIX/lib"
install -D -m 0644 "$WORK/libpsl/build/include/libpsl.h" -t "$PREFIX/include"
install -D -m 0644 "$WORK/libpsl/build/meson-private/libpsl.pc" -t "$PREFIX/lib/pkgconfig"

# zlib and the compiler's runtime, so the prefix holds every DLL a program needs.
mkdir -p "$PREFIX/bin"
cp "$MINGW_SYSROOT/lib/zlib1.dll" "$PREFIX/bin/"
cp "$MINGW_GCC_DLLS/libstdc++-6.dll" "$MINGW_GCC_DLLS/libgcc_s_seh-1.dll" "$PREFIX/bin/"
cp "$MINGW_SYSROOT/lib/libwinpthread-1.dll" "$PREFIX/bin/" 2>/dev/null ||
  cp "$(find /usr -name libwinpthread-1.dll -path "*$HOST*" | head -1)" "$PREFIX/bin/"
printf '%s\n' "$versions" > "$PREFIX/VERSIONS"
touch "$PREFIX/.complete"
rm -rf "$WORK"
echo "$PREFIX"
