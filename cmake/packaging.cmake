# Installation layout and the Debian package (cpack -G DEB); scripts/package
# makes a release package with it.
#
# The client finds its helper and the proxy core beside its own executable
# (QCoreApplication::applicationDirPath, which resolves links), so both
# programs live together in lib/brivane-vpn; bin/brivane-vpn is a relative
# link to the client. The install() rules of the two programs sit next to
# their targets (src/, helper/); this file adds the rest.

if(NOT (UNIX AND NOT APPLE))
  return()
endif()

set(BRIVANE_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging/linux")

# Directories made by the installation are 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# bin/brivane-vpn -> ../lib/brivane-vpn/brivane-vpn, made here and installed
# as the link itself.
set(_brivane_link "${CMAKE_CURRENT_BINARY_DIR}/packaging/brivane-vpn")
file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/packaging")
file(CREATE_LINK "../lib/brivane-vpn/brivane-vpn" "${_brivane_link}" SYMBOLIC)
install(FILES "${_brivane_link}" DESTINATION bin)

install(FILES "${BRIVANE_PACKAGING_DIR}/brivane-vpn.desktop" DESTINATION share/applications)
install(FILES "${BRIVANE_PACKAGING_DIR}/brivane-vpn.svg" DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${BRIVANE_PACKAGING_DIR}/README.Debian" "${BRIVANE_PACKAGING_DIR}/copyright"
        DESTINATION share/doc/brivane-vpn)
# The package's changelog and the manual page, compressed as Debian wants
# them (gzip -9n: no name, no time stamp, so that the same text gives the
# same bytes). The package's version has no Debian revision, so it is a
# native package, whose changelog is changelog.gz.
function(brivane_gzip source target)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  execute_process(COMMAND gzip -9n -c "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
endfunction()
brivane_gzip("${BRIVANE_PACKAGING_DIR}/changelog" "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz")
brivane_gzip("${BRIVANE_PACKAGING_DIR}/brivane-vpn.1" "${CMAKE_CURRENT_BINARY_DIR}/packaging/brivane-vpn.1.gz")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz" DESTINATION share/doc/brivane-vpn)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/brivane-vpn.1.gz" DESTINATION share/man/man1)

# --- CPack: one Debian package ---------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brivane-vpn)
set(CPACK_PACKAGE_VENDOR Brivane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Brivane <support@brivane.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Brivane VPN desktop client")
# Lines of the description as they appear in the control file.
set(CPACK_PACKAGE_DESCRIPTION [=[
Signs in to a Brivane VPN subscription, shows the plan and the nodes
and connects with one button: the client runs the mihomo proxy core,
points the desktop's proxy settings at it and puts them back on
disconnect.

The proxy core is not part of this package. Copy the mihomo executable,
under the name mihomo, into ~/.local/share/Brivane/BrivaneVPN/ (the
client's application-support folder, created with mode 0700 at the
first connect), or next to the client in /usr/lib/brivane-vpn/ for all
users. See /usr/share/doc/brivane-vpn/README.Debian.]=])

set(CPACK_DEBIAN_PACKAGE_NAME brivane-vpn)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # brivane-vpn_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brivane <support@brivane.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Shared libraries (Qt, qtkeychain, GLib) through dpkg-shlibdeps; what
# is only loaded at run time is named here: the QML modules the client
# imports (with the ones QtQml itself imports, and Qt.labs.platform for the
# tray icon), the platform plugins, and for the helper the desktop's proxy
# schema (org.gnome.system.proxy) with a GSettings back end that keeps what
# it writes.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(_brivane_runtime_packages
  qml6-module-qtqml
  qml6-module-qtqml-models
  qml6-module-qtqml-workerscript
  qml6-module-qtquick
  qml6-module-qtquick-controls
  qml6-module-qtquick-layouts
  qml6-module-qtquick-templates
  qml6-module-qtquick-window
  qml6-module-qt-labs-platform
  qt6-qpa-plugins
  gsettings-desktop-schemas
  "dconf-gsettings-backend | gsettings-backend")
list(JOIN _brivane_runtime_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The remembered password needs a Secret Service (or KWallet); Chinese text
# and the flags in the node list need the fonts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring | libkf5wallet-bin | keepassxc, fonts-noto-cjk, fonts-noto-color-emoji")

include(CPack)
