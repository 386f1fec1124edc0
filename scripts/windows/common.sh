# Shared by the Windows build scripts: the cache directory, the toolchain
# packages and fetching Debian source packages without touching the system's
# apt configuration.
WINDOWS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT_DIR="$(cd "$WINDOWS_DIR/../.." && pwd)"
# Outside the checkout so that a later clone on the same machine reuses it.
CACHE_DIR="${VEXOR_WINDOWS_CACHE:-/var/cache/vexor-windows}"
TOOLCHAIN_FILE="$WINDOWS_DIR/toolchain.cmake"
HOST=x86_64-w64-mingw32
MINGW_SYSROOT=/usr/$HOST
MINGW_GCC_DLLS=/usr/lib/gcc/$HOST/12-posix
export WINEPREFIX="${WINEPREFIX:-$CACHE_DIR/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

install_windows_toolchain() {
  local pkgs=(mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine
              autoconf automake libtool libz-mingw-w64-dev cmake ninja-build xvfb xauth
              dpkg-dev googletest libcpp-httplib-dev nsis librsvg2-bin imagemagick zip unzip
              fonts-wqy-microhei xdotool gcc make tcl meson python3)
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    local sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
      -o DPkg::Lock::Timeout=120 "${missing[@]}"
  fi
}

# A private deb-src list with the system's own archive address.
APT_DIR="$CACHE_DIR/apt"
apt_private() {
  "$@" -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$APT_DIR" \
       -o Dir::State::Lists="$APT_DIR/lists" -o Dir::Cache="$APT_DIR/cache"
}
prepare_private_sources() {
  [ -f "$APT_DIR/lists/.updated" ] && return
  mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
  local uri
  uri=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null \
        | grep -v security | head -1)
  [ -n "$uri" ] || uri=$(awk '$1=="deb"{print $2; exit}' /etc/apt/sources.list 2>/dev/null)
  [ -n "$uri" ] || { echo "no Debian archive address found in the apt configuration" >&2; return 1; }
  cat > "$APT_DIR/debian-src.sources" <<SOURCES
Types: deb-src
URIs: $uri
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt_private apt-get -q update
  touch "$APT_DIR/lists/.updated"
}

# The Debian version of a source package, from the private list.
source_version() {
  prepare_private_sources >&2
  apt_private apt-cache showsrc "$1" | sed -n 's/^Version: //p' | head -1
}

# Unpacks the upstream source of a Debian source package into $2 (fresh).
unpack_source() {
  local name=$1 dest=$2 downloads="$CACHE_DIR/downloads/$1"
  prepare_private_sources
  mkdir -p "$downloads"
  if ! ls "$downloads"/*.orig.tar.* >/dev/null 2>&1; then
    (cd "$downloads" && apt_private apt-get -q source --download-only "$name")
  fi
  rm -rf "$dest"; mkdir -p "$dest"
  tar -xf "$(ls "$downloads"/*.orig.tar.* | grep -v '\.asc$' | head -1)" -C "$dest" --strip-components=1
}

# A short hash of files, so a changed build recipe gets a new cache entry.
recipe_hash() { cat "$@" | sha256sum | cut -c1-12; }

# A build folder configured against other cached libraries keeps their paths
# in its cache (found libraries are not searched again): start it afresh.
forget_other_libraries() {  # build folder, the prefixes it is about to use
  local cache="$1/CMakeCache.txt"
  if [ -f "$cache" ] && ! grep -qxF "VEXOR_WINDOWS_PREFIXES:STRING=$2" "$cache"; then
    echo "$1 was configured with other libraries: configuring it afresh" >&2
    rm -rf "$cache" "$1/CMakeFiles"
  fi
}
