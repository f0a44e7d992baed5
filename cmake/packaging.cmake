# Install layout and the Debian package. Everything the app reads sits beside its binary in
# lib/korvel, so a signed update can swap that one folder; /usr/bin/korvel only starts it.
include(GNUInstallDirs)
set(KORVEL_APP_DIR lib/korvel)

install(TARGETS korvel korvel-localcloud RUNTIME DESTINATION ${KORVEL_APP_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/frontend/dist/ DESTINATION ${KORVEL_APP_DIR}/page
        PATTERN ".korvel-built" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/prompts.json DESTINATION ${KORVEL_APP_DIR})
# Whoever installs with these rules (the package) also updates: the app's signed updates stay off.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/package-managed DESTINATION ${KORVEL_APP_DIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/linux/korvel DESTINATION ${CMAKE_INSTALL_BINDIR})

set(_linux ${PROJECT_SOURCE_DIR}/packaging/linux)
install(FILES ${_linux}/com.korvel.app.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_linux}/com.korvel.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_linux}/icons/com.korvel.app.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 128 256)
  install(FILES ${_linux}/icons/com.korvel.app-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME com.korvel.app.png)
endforeach()

# Debian wants the copyright and a compressed changelog under share/doc/<package>.
configure_file(${_linux}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${_linux}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvel)

configure_file(${_linux}/korvel.1 ${CMAKE_BINARY_DIR}/packaging/korvel.1 @ONLY)
execute_process(COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/packaging/korvel.1
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/korvel.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/korvel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VENDOR Korvel)
set(CPACK_PACKAGE_CONTACT "Korvel <support@korvel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live copilot overlay for meetings and interviews")
set(CPACK_PACKAGE_DESCRIPTION "Korvel stays above your other windows, keeps a live transcript
of the meeting and answers from what was said, from a screenshot or from a
typed question.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so shlibdeps cannot see them: the SQLite driver plugin and the speech
# recogniser's English model.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, pocketsphinx-en-us")
include(CPack)
