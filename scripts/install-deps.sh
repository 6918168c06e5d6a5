#!/usr/bin/env bash
# Installs every Debian 12 package Quireline needs to build, run and test.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6svg6
  libpoppler-qt6-dev libpoppler-private-dev libqpdf-dev libcurl4-openssl-dev qtkeychain-qt6-dev libsecret-1-0 libsqlite3-dev libssl-dev libmimalloc-dev
  fonts-dejavu-core
  # the Debian package (cpack -G DEB reads the programs' dependencies with dpkg-shlibdeps;
  # lintian checks it)
  dpkg-dev lintian
  # the fuzz targets (libFuzzer)
  clang-14 libclang-rt-14-dev
  # test and benchmark tools
  python3 python3-aiosmtpd msmtp dovecot-imapd openssl poppler-utils qpdf groff ghostscript
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools time desktop-file-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
