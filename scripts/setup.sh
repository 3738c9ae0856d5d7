#!/usr/bin/env bash
# Installs the Debian packages the build needs; quiet and quick when all are there.
set -euo pipefail

packages=(
  g++ clang lld libclang-rt-dev cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev nettle-dev zlib1g-dev libsqlite3-dev libzip-dev xdg-utils
  qt6-base-dev fonts-dejavu-core qt6-charts-dev libqt6opengl6-dev libsane-dev libsane1
  libjpeg-dev libtiff-dev libpoppler-cpp-dev poppler-utils imagemagick
  xvfb xauth qt6-qpa-plugins qt6-translations-l10n
  gdb  # the test watchdog prints the stacks of a hung test with it
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
