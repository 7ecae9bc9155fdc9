# What `cmake --install` puts in place, and the Debian package built from it by CPack.
include(GNUInstallDirs)

install(TARGETS drovana drovana-peer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The media module (video and PDF viewers, code scanner, QR codes), loaded by the program on
# first use from this folder, which it finds relative to its own.
install(TARGETS drovana_media_module LIBRARY DESTINATION ${DROVANA_MEDIA_MODULE_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/app.drovana.Drovana.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/app.drovana.Drovana.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/app.drovana.Drovana.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME drovana)
set(CPACK_PACKAGE_VENDOR Drovana)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Send files between devices on the same local network")
set(CPACK_PACKAGE_DESCRIPTION "Drovana sends files between computers and phones on the same local network, with no
account and no server in between: devices find each other by mDNS, pair by request and accept, and
send files by resumable HTTP upload. Received files land in a work folder with built-in viewers.")
set(CPACK_PACKAGE_CONTACT "Drovana <hello@drovana.app>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://drovana.app)
# The libraries it links, as Debian's package names...
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ...and what it loads or runs without linking it: libcurl (opened at the first request),
# OpenSSL's crypto library (at the first digest or device identity), libmicrohttpd with its
# GnuTLS (when the program goes online), the SQLite driver of the preferences, the code
# colouring program and the video decoders.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libcurl4 (>= 7.88.1), libssl3 (>= 3.0.0), libmicrohttpd12 (>= 0.9.75), libgnutls30 (>= 3.7.0), libqt6sql6-sqlite, highlight, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
# Packed relative relocations need glibc 2.36, which the library's symbol versions do not
# tell dpkg-shlibdeps (it asks for 2.35).
if(DROVANA_HAS_PACKED_RELOCS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libc6 (>= 2.36)")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, gstreamer1.0-libav, gstreamer1.0-plugins-bad, qt6-wayland, xdg-utils")
include(CPack)
