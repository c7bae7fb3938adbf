# The installed program and its Debian package (scripts/package). The program finds its files by
# these folders relative to its own (shell/core/app/path_resolver.h: program_folders), so the
# names are fixed here rather than taken from GNUInstallDirs.
install(TARGETS murmurscope RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/icons DESTINATION share/murmurscope/resources)
# The EGL vendor is a library: it goes with the program's libraries, its JSON file beside it
# (the file names the library relative to itself).
install(TARGETS murmurscope_egl_without_driver LIBRARY DESTINATION lib/murmurscope)
install(FILES ${CMAKE_SOURCE_DIR}/src/shell/gtk/egl_without_driver/egl_without_driver.json
        DESTINATION lib/murmurscope)

# What a desktop needs to show and start it: the launcher, the icons and the software centre's
# description.
set(murmurscope_app_id com.murmurscope.lumivex)
install(FILES ${CMAKE_SOURCE_DIR}/resources/linux/${murmurscope_app_id}.desktop
        DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/linux/${murmurscope_app_id}.metainfo.xml
        DESTINATION share/metainfo)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/linux/icons/${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${murmurscope_app_id}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/interface/public/icon.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME ${murmurscope_app_id}.svg)

# The package's documents, as Debian's policy asks: the copyright and a compressed changelog
# (gzip -n, so that the same sources give the same package).
set(murmurscope_doc share/doc/murmurscope)
install(FILES ${CMAKE_SOURCE_DIR}/resources/linux/copyright DESTINATION ${murmurscope_doc})
find_program(MURMURSCOPE_GZIP gzip)
if(MURMURSCOPE_GZIP)
  set(murmurscope_changelog ${CMAKE_BINARY_DIR}/package/changelog.gz)
  add_custom_command(OUTPUT ${murmurscope_changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package
    COMMAND ${MURMURSCOPE_GZIP} -9nc ${CMAKE_SOURCE_DIR}/resources/linux/changelog > ${murmurscope_changelog}
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/linux/changelog
    VERBATIM)
  add_custom_target(murmurscope_changelog DEPENDS ${murmurscope_changelog})
  add_dependencies(murmurscope murmurscope_changelog)
  install(FILES ${murmurscope_changelog} DESTINATION ${murmurscope_doc})
endif()

set(CPACK_PACKAGE_NAME murmurscope)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "meeting companion that captures and transcribes calls")
set(CPACK_PACKAGE_DESCRIPTION
    "Murmurscope lives behind a tray icon. It notices when a meeting starts,
captures the microphone and the sound the computer plays, removes echo and
noise, and transcribes both with a realtime speech-to-text service. The
transcript is kept and uploaded with the meeting's log when the meeting ends.")
set(CPACK_PACKAGE_CONTACT "Murmurscope developers <developers@murmurscope.com>")
set(CPACK_PACKAGE_FILE_NAME "murmurscope_${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
