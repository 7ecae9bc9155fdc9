#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Skips the work when every
# package is already present, so a second run starts at once. Never asks anything.
set -euo pipefail

DROVANA_PACKAGES=(
  cmake g++ make pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite
  qcoro-qt6-dev nlohmann-json3-dev libmicrohttpd-dev libcurl4-openssl-dev libssl-dev libgnutls28-dev
  iproute2 python3-zeroconf tcpdump
  fonts-noto-cjk fonts-material-design-icons-iconfont
  xvfb xauth
  highlight qt6-pdf-dev qt6-multimedia-dev libzxing-dev
  dbus-daemon desktop-file-utils appstream dpkg-dev file qt6-svg-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav ffmpeg
  python3-pyatspi at-spi2-core gir1.2-atspi-2.0 dbus dbus-x11 xdotool imagemagick x11-utils qrencode
  chromium chromium-driver python3-selenium curl
  libx11-dev
)

_missing_packages() {
  local p
  for p in "${DROVANA_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "$p"
    fi
  done
}

install_deps() {
  local missing
  missing=$(_missing_packages)
  [ -z "$missing" ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: $(echo $missing | tr '\n' ' ')" >&2
  # The environment goes through sudo explicitly: it drops DEBIAN_FRONTEND otherwise.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  # shellcheck disable=SC2086
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  install_deps
fi
