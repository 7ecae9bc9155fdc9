#!/usr/bin/env bash
# Installs a built package into a fresh Debian 12 (a minimal debootstrap chroot, made once
# and kept in CHROOT), starts the program there for a few seconds, removes the package and
# checks that the user's work folder stays. Needs root and the Debian mirror; too slow for
# every test run, so CTest does not run it. Usage: fresh_install.sh DEB [CHROOT]
set -euo pipefail
DEB="$(realpath "$1")"
CHROOT="${2:-/tmp/drovana-bookworm}"
if [ ! -x "$CHROOT/bin/bash" ]; then
  command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap
  debootstrap --variant=minbase bookworm "$CHROOT" http://deb.debian.org/debian
fi
cp "$DEB" "$CHROOT/tmp/drovana.deb"
chroot "$CHROOT" /bin/bash -euc '
  export DEBIAN_FRONTEND=noninteractive HOME=/root QT_QPA_PLATFORM=offscreen
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends /tmp/drovana.deb >/dev/null
  test -f /usr/share/applications/app.drovana.Drovana.desktop
  mkdir -p /root/Documents /run/user/0 && chmod 700 /run/user/0
  export XDG_RUNTIME_DIR=/run/user/0
  set +e; timeout 6 drovana >/dev/null 2>&1; code=$?; set -e
  [ "$code" = 124 ] || { echo "drovana ended with $code instead of running"; exit 1; }
  echo kept > /root/Documents/drovana_work/kept.txt
  apt-get remove -y -q drovana >/dev/null
  test -f /root/Documents/drovana_work/kept.txt
  ! command -v drovana
'
echo "fresh install ok: $(basename "$DEB")"
