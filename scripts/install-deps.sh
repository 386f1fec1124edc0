#!/usr/bin/env bash
# Installs what the program, its tests and its screenshots need (Debian 12, as root).
set -euo pipefail
pkgs=(qt6-base-dev libcurl4-openssl-dev libpcre2-dev libcpp-httplib-dev libsodium-dev libcli11-dev
      libgumbo-dev libpsl-dev libgtest-dev libbenchmark-dev libsqlite3-dev sqlite3 xvfb xauth fonts-wqy-microhei imagemagick xdotool xclip
      cmake ninja-build pkg-config g++ openssl ca-certificates
      systemd  # systemd-analyze checks the packaged service units
      clang libclang-rt-14-dev  # the fuzz targets
      nlohmann-json3-dev)  # the last only for the JSON benchmark's comparison
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=120 "${missing[@]}"
fi
