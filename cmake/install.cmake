# What `cmake --install` puts under the prefix: the program in bin/, its own
# parts (the window module, the typesetting helper with the engine of its
# lock file) in lib/talvo/, where the program looks for them beside its own
# folder (src/common/program_files.hpp), and the desktop's files: the menu
# entry, the icon in every size the hicolor theme lists, the AppStream
# metainfo and the manual page.
include(GNUInstallDirs)
set(TALVO_PRIVATE_DIR lib/talvo)
set(TALVO_APP_ID com.talvoapp.pro)
set(TALVO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TALVO_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS talvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET talvo_desktop)
  install(TARGETS talvo_desktop LIBRARY DESTINATION ${TALVO_PRIVATE_DIR})
endif()

# The helper and the engine it loads. The report fonts are left out: the
# program carries them embedded and hands the helper its own copies.
set(TALVO_HELPER_SOURCE ${PROJECT_SOURCE_DIR}/tools/typst-helper)
install(PROGRAMS ${TALVO_HELPER_SOURCE}/helper.js DESTINATION ${TALVO_PRIVATE_DIR}/typst-helper)
install(FILES ${TALVO_HELPER_SOURCE}/package.json ${TALVO_HELPER_SOURCE}/package-lock.json
        DESTINATION ${TALVO_PRIVATE_DIR}/typst-helper)
# An npm older than 10 installs the engine's build for musl as well (it
# does not read the packages' libc field): this system's is glibc's.
install(DIRECTORY ${TALVO_HELPER_SOURCE}/node_modules/@myriaddreamin
        DESTINATION ${TALVO_PRIVATE_DIR}/typst-helper/node_modules
        USE_SOURCE_PERMISSIONS
        PATTERN "*-musl" EXCLUDE)

# The menu entry, the metainfo (with this build's version) and the manual.
install(FILES ${TALVO_PACKAGING_DIR}/${TALVO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${TALVO_PACKAGING_DIR}/${TALVO_APP_ID}.metainfo.xml.in
               ${TALVO_PACKAGING_OUT}/${TALVO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${TALVO_PACKAGING_OUT}/${TALVO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
configure_file(${TALVO_PACKAGING_DIR}/talvo.1.in ${TALVO_PACKAGING_OUT}/talvo.1 @ONLY)
find_program(TALVO_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${TALVO_PACKAGING_OUT}/talvo.1.gz
  COMMAND ${TALVO_GZIP} -n -9 -f -k ${TALVO_PACKAGING_OUT}/talvo.1
  DEPENDS ${TALVO_PACKAGING_OUT}/talvo.1
  VERBATIM)
set(TALVO_PACKAGING_FILES ${TALVO_PACKAGING_OUT}/talvo.1.gz)
install(FILES ${TALVO_PACKAGING_OUT}/talvo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The icon: the one drawing, and its pictures in the theme's sizes made from
# it at build time (librsvg's converter; without it only the drawing).
set(TALVO_ICON_SVG ${TALVO_PACKAGING_DIR}/${TALVO_APP_ID}.svg)
install(FILES ${TALVO_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
find_program(TALVO_RSVG_CONVERT rsvg-convert)
if(TALVO_RSVG_CONVERT)
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(png ${TALVO_PACKAGING_OUT}/icons/${size}x${size}/${TALVO_APP_ID}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TALVO_PACKAGING_OUT}/icons/${size}x${size}
      COMMAND ${TALVO_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${TALVO_ICON_SVG}
      DEPENDS ${TALVO_ICON_SVG}
      VERBATIM)
    list(APPEND TALVO_PACKAGING_FILES ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
else()
  message(WARNING "rsvg-convert not found (librsvg2-bin): the icon is installed as a drawing only")
endif()
# The package's documents: the copyright and the changelog, whose newest
# entry must be this version's.
file(STRINGS ${TALVO_PACKAGING_DIR}/changelog TALVO_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT TALVO_CHANGELOG_TOP MATCHES "^talvo \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with `${TALVO_CHANGELOG_TOP}`, not an entry for ${PROJECT_VERSION}")
endif()
add_custom_command(
  OUTPUT ${TALVO_PACKAGING_OUT}/changelog.gz
  COMMAND ${TALVO_GZIP} -n -9 -c ${TALVO_PACKAGING_DIR}/changelog > ${TALVO_PACKAGING_OUT}/changelog.gz
  DEPENDS ${TALVO_PACKAGING_DIR}/changelog
  VERBATIM)
list(APPEND TALVO_PACKAGING_FILES ${TALVO_PACKAGING_OUT}/changelog.gz)
install(FILES ${TALVO_PACKAGING_DIR}/copyright ${TALVO_PACKAGING_OUT}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_target(talvo_packaging_files ALL DEPENDS ${TALVO_PACKAGING_FILES})

include(${PROJECT_SOURCE_DIR}/cmake/package.cmake)
