#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, tests and runs with.
# Installs only what is missing, so a second run is quick.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config python3 clang
  qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev libqt5sql5-odbc libqt5sql5-sqlite
  libquazip1-qt5-dev zlib1g-dev libdeflate-dev libusb-dev libudev-dev
  unixodbc unixodbc-dev odbcinst libsqliteodbc odbc-postgresql postgresql
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  fonts-dejavu-core
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
