# The Windows installation and its installer (cpack -G NSIS).
#
# `cmake --install` lays out a folder that runs as it is: brivane-vpn.exe and
# watchdog.exe at its top, with what they load at run time and nothing more:
#  - the DLLs the programs and the plugins below import, and those they
#    import in turn, found in the Qt prefix and beside the cross-compiler
#    (its C++ runtime): cmake/windows-runtime-dlls.cmake;
#  - platforms/qwindows.dll and tls/qschannelbackend.dll (HTTPS);
#  - the QML modules the client's QML imports, with the modules they import
#    in turn, as qmlimportscanner finds them, and the Material style that the
#    theme picks at run time (with its Basic fallback). Of each module only
#    its own folder's files (qmldir, plugin, QML), not its type descriptions.
# Beside them copyright.txt, the credits (Twemoji's flags among them).
# No image-format plugin: the client draws its pictures (the tray icon comes
# from an image provider) and loads no picture files.
#
# BRIVANE_WINDOWS_CORE names a proxy core to place beside the program as
# mihomo.exe (the real core cannot be fetched here; the walk's installer
# carries the stand-in core under that name). Without it the installed
# client shows its text for a missing core when connecting.
#
# The installer (packaging/windows/NSIS.template.in): a per-user
# installation under %LOCALAPPDATA%\Programs\Brivane VPN that needs no
# administrator, a Start-menu entry, an entry in the user's installed
# programs and an uninstaller that ends a running client, puts the proxy
# back (watchdog --fix), removes the logon repair and the program's files,
# and keeps the user's preferences and remembered login unless asked
# (/PURGE when silent).

# The MinGW build made here; an MSVC build deploys with windeployqt (README).
if(NOT MINGW)
  return()
endif()

set(BRIVANE_WINDOWS_CORE "" CACHE FILEPATH "A proxy core to install beside the program as mihomo.exe")

# --- Runtime DLLs -----------------------------------------------------------
set(_brivane_qt_prefix "${QT6_INSTALL_PREFIX}")
set(_brivane_qt_plugins "${_brivane_qt_prefix}/${QT6_INSTALL_PLUGINS}")
set(_brivane_qt_qml "${_brivane_qt_prefix}/${QT6_INSTALL_QML}")
brivane_mingw_runtime_folders(_brivane_runtime_folders)
set(_brivane_dll_folders "${_brivane_qt_prefix}/${QT6_INSTALL_BINS}" ${_brivane_runtime_folders})
if(TARGET Qt6Keychain::Qt6Keychain)
  get_target_property(_brivane_keychain Qt6Keychain::Qt6Keychain IMPORTED_LOCATION_RELEASE)
  if(NOT _brivane_keychain)
    get_target_property(_brivane_keychain Qt6Keychain::Qt6Keychain IMPORTED_LOCATION)
  endif()
  if(_brivane_keychain)
    get_filename_component(folder "${_brivane_keychain}" DIRECTORY)
    list(APPEND _brivane_dll_folders "${folder}")
  endif()
endif()
list(REMOVE_DUPLICATES _brivane_dll_folders)

set(_brivane_plugins
  platforms/qwindows.dll
  tls/qschannelbackend.dll)
foreach(plugin IN LISTS _brivane_plugins)
  if(NOT EXISTS "${_brivane_qt_plugins}/${plugin}")
    message(FATAL_ERROR "The Qt prefix has no ${_brivane_qt_plugins}/${plugin}")
  endif()
  get_filename_component(folder "${plugin}" DIRECTORY)
  install(FILES "${_brivane_qt_plugins}/${plugin}" DESTINATION "plugins/${folder}")
endforeach()

# --- QML modules ------------------------------------------------------------
# qmlimportscanner over the client's QML, plus the style chosen at run time.
set(_brivane_scan_extra "${CMAKE_CURRENT_BINARY_DIR}/deploy-imports")
file(MAKE_DIRECTORY "${_brivane_scan_extra}")
file(WRITE "${_brivane_scan_extra}/RuntimeStyle.qml"
     "import QtQuick.Controls.Material\nimport QtQuick.Controls.Basic\nQtObject {}\n")
get_target_property(_brivane_scanner Qt6::qmlimportscanner IMPORTED_LOCATION)
if(NOT _brivane_scanner)
  set(_brivane_scanner "${QT_HOST_PATH}/lib/qt6/libexec/qmlimportscanner")
endif()
execute_process(
  COMMAND "${_brivane_scanner}" -rootPath "${PROJECT_SOURCE_DIR}/src" -rootPath "${_brivane_scan_extra}"
          -importPath "${_brivane_qt_qml}"
  OUTPUT_VARIABLE _brivane_imports RESULT_VARIABLE _brivane_scan_status)
if(NOT _brivane_scan_status EQUAL 0)
  message(FATAL_ERROR "qmlimportscanner failed (${_brivane_scan_status})")
endif()
set(_brivane_qml_plugins "")
set(_brivane_qml_modules "")
string(JSON _brivane_count LENGTH "${_brivane_imports}")
math(EXPR _brivane_last "${_brivane_count} - 1")
foreach(i RANGE ${_brivane_last})
  string(JSON path ERROR_VARIABLE missing GET "${_brivane_imports}" ${i} path)
  if(missing OR NOT path OR NOT IS_DIRECTORY "${path}")
    continue() # the client's own module (built in) or one Qt has no folder for
  endif()
  file(RELATIVE_PATH relative "${_brivane_qt_qml}" "${path}")
  if(relative MATCHES "^\\.\\.")
    continue()
  endif()
  # QtQuick.Controls names every style as an optional import; the theme
  # picks Material, which falls back on Basic.
  if(relative MATCHES "^QtQuick/Controls/([^/]+)")
    if(NOT CMAKE_MATCH_1 MATCHES "^(Basic|Material|impl)$")
      continue()
    endif()
  endif()
  list(APPEND _brivane_qml_modules "${relative}")
  file(GLOB files LIST_DIRECTORIES false "${path}/*")
  list(FILTER files EXCLUDE REGEX "\\.(qmltypes|debug|pdb|a|prl)$")
  install(FILES ${files} DESTINATION "qml/${relative}")
  foreach(file IN LISTS files)
    if(file MATCHES "\\.dll$")
      list(APPEND _brivane_qml_plugins "${file}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _brivane_qml_modules)
list(SORT _brivane_qml_modules)
list(JOIN _brivane_qml_modules ", " _brivane_shown)
message(STATUS "QML modules to install: ${_brivane_shown}")

# qt.conf: the plugins and QML modules sit in folders of their own beside the
# program.
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/deploy/qt.conf"
     "[Paths]\nPrefix = .\nPlugins = plugins\nQmlImports = qml\n")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/deploy/qt.conf" DESTINATION .)
# Who made what the program carries, and under which licence: the client's
# own terms and Twemoji's flags (CC-BY 4.0, built into brivane-vpn.exe, which
# draws the node list's flags with them). The Debian package's copyright file.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/copyright" DESTINATION . RENAME copyright.txt)

if(BRIVANE_WINDOWS_CORE)
  install(PROGRAMS "${BRIVANE_WINDOWS_CORE}" DESTINATION . RENAME mihomo.exe)
endif()

# The DLLs, at install time, from what the binaries import.
set(_brivane_modules "")
foreach(plugin IN LISTS _brivane_plugins)
  list(APPEND _brivane_modules "${_brivane_qt_plugins}/${plugin}")
endforeach()
list(APPEND _brivane_modules ${_brivane_qml_plugins})
set(_brivane_binaries "$<TARGET_FILE:brivane-vpn>" "$<TARGET_FILE:watchdog>" ${_brivane_modules})
if(BRIVANE_WINDOWS_CORE)
  list(APPEND _brivane_binaries "${BRIVANE_WINDOWS_CORE}")
endif()
find_program(BRIVANE_OBJDUMP NAMES ${BRIVANE_MINGW_TRIPLE}-objdump x86_64-w64-mingw32-objdump objdump REQUIRED)
install(CODE "
  set(BRIVANE_OBJDUMP \"${BRIVANE_OBJDUMP}\")
  set(BRIVANE_BINARIES \"${_brivane_binaries}\")
  set(BRIVANE_DLL_FOLDERS \"${_brivane_dll_folders}\")
")
install(SCRIPT "${PROJECT_SOURCE_DIR}/cmake/windows-runtime-dlls.cmake")

# --- The installer ----------------------------------------------------------
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME brivane-vpn)
set(CPACK_PACKAGE_VENDOR Brivane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "brivane-vpn-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Brivane VPN")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "BrivaneVPN")
set(CPACK_NSIS_DISPLAY_NAME "Brivane VPN")
set(CPACK_NSIS_PACKAGE_NAME "Brivane VPN")
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/packaging/windows/brivane-vpn.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/packaging/windows/brivane-vpn.ico")
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
# The project's own template (packaging/windows/NSIS.template.in).
list(PREPEND CMAKE_MODULE_PATH "${PROJECT_SOURCE_DIR}/packaging/windows")
include(CPack)
