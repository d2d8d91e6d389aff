#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test Kestrelbox Desktop.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev
  libcurl4-openssl-dev libsodium-dev libarchive-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth x11-utils imagemagick dbus dbus-x11
  python3 python3-gi python3-dbus python3-xlib gir1.2-glib-2.0 openssl
  libayatana-appindicator3-1 libayatana-appindicator3-dev util-linux iproute2 openbox weston
  desktop-file-utils appstream lintian dpkg-dev librsvg2-bin
  clang zlib1g-dev hunspell-de-de hunspell-en-us
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
