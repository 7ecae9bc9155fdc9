#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks it as an installer would see it:
# the files it installs, its dependencies as Debian package names, and the desktop entry and
# AppStream metadata inside it validated. Usage: package_check.sh BUILD_DIR
set -euo pipefail
BUILD="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

(cd "$BUILD" && cpack --config CPackConfig.cmake -B "$WORK" >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log"; exit 1; }
DEB=$(ls "$WORK"/drovana_*_*.deb)
fail() { echo "FAIL: $*" >&2; exit 1; }

contents=$(dpkg-deb --contents "$DEB" | awk '{print $6}')
for f in ./usr/bin/drovana ./usr/bin/drovana-peer \
         ./usr/share/applications/app.drovana.Drovana.desktop \
         ./usr/share/icons/hicolor/scalable/apps/app.drovana.Drovana.svg \
         ./usr/share/metainfo/app.drovana.Drovana.metainfo.xml; do
  grep -qx -- "$f" <<<"$contents" || fail "$f is not in the package"
done
# The media module, where the installed program looks for it: the relative path from the
# program's folder that the program carries.
module=$(grep -E '^\./usr/lib/(.+/)?drovana/modules/drovana_media_module\.so$' <<<"$contents") ||
  fail "the media module is not in the package"
# Nothing outside /usr: the package never touches a user's home or work folder.
if grep -v '^\./usr/' <<<"$contents" | grep -qv '^\./$'; then fail "files outside /usr"; fi
# No maintainer scripts: installing and removing run nothing.
dpkg-deb --info "$DEB" | grep -Eq '^ +[0-9]+ bytes, +[0-9]+ lines +\*? *(preinst|postinst|prerm|postrm)' &&
  fail "maintainer scripts in the package"

depends=$(dpkg-deb --field "$DEB" Depends)
for p in libqt6widgets6 libqt6core6 libqt6dbus6 libqt6multimedia6 libqt6pdf6 libzxing2 \
         libmicrohttpd12 libgnutls30 libcurl4 libssl3 libqcoro6core0 libqt6sql6-sqlite highlight; do
  grep -Eq "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done
[ "$(dpkg-deb --field "$DEB" Package)" = drovana ] || fail "package name"

dpkg-deb -x "$DEB" "$WORK/root"
# A program with packed relative relocations starts only on glibc 2.36 or later, which the
# library's symbol versions do not tell dpkg-shlibdeps.
if readelf -V "$WORK/root/usr/bin/drovana" | grep -q GLIBC_ABI_DT_RELR; then
  grep -Eq "(^|, )libc6 \(>= 2\.36\)" <<<"$depends" || fail "Depends lacks libc6 (>= 2.36): $depends"
fi
# libcurl, OpenSSL's crypto library and libmicrohttpd with GnuTLS are opened at their first
# use, so the package names them itself: the program must not link them (they would be
# loaded at every start again).
readelf -d "$WORK/root/usr/bin/drovana" | grep -Eq 'NEEDED.*(libcurl|libcrypto|libmicrohttpd|libgnutls)' &&
  fail "the program links libcurl, libcrypto, libmicrohttpd or libgnutls"
rel=$(realpath --relative-to="$WORK/root/usr/bin" "$WORK/root/${module#./}")
# The path is a string of the program, in UTF-8 or (a Qt string literal) UTF-16.
python3 -c 'import sys; d = sys.argv[2]; b = open(sys.argv[1], "rb").read()
sys.exit(0 if d.encode() in b or d.encode("utf-16-le") in b else 1)' "$WORK/root/usr/bin/drovana" "${rel%/*}" ||
  fail "the program does not look for its module at ${rel%/*}"
desktop-file-validate "$WORK/root/usr/share/applications/app.drovana.Drovana.desktop"
appstreamcli validate --no-net "$WORK/root/usr/share/metainfo/app.drovana.Drovana.metainfo.xml"
echo "package ok: $(basename "$DEB")"
