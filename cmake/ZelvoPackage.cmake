# Installation (GNUInstallDirs) and the Debian package (CPack).
#   cmake --install build [--prefix DIR]
#   (cd build && cpack -G DEB)   (or: cmake --build build --target package)
# An installed program keeps config.dat and zelvowiki.ini in the user's
# configuration folder (src/core/app/base_folder.cpp).
install(TARGETS zelvowiki_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zelvowiki_cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET zelvowiki_bot_gui)
  install(TARGETS zelvowiki_bot_gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/zelvowiki.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/src/gui/resources/res/ico.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps RENAME zelvowiki.png)
endif()

set(CPACK_PACKAGE_NAME zelvowiki)
set(CPACK_PACKAGE_VENDOR "ZelvoWiki")
set(CPACK_PACKAGE_CONTACT "ZelvoWiki <bot@zelvowiki.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZelvoWiki 数据更新器: bulk jobs against one wiki of the Zelvo farm")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# Library dependencies from the linked libraries (dpkg-shlibdeps, from
# dpkg-dev, which build-essential brings); the rest by hand: the Chinese
# translations of Qt's own dialogs and a font that has the Chinese glyphs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qttranslations5-l10n, fonts-noto-cjk | fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A desktop tool with which editors of wikis on the Zelvo MediaWiki farm run\nbulk jobs through the MediaWiki action API, and zelvowiki_cli, which runs the\nsame saved projects from scripts.")
include(CPack)
