# `make package`: one Debian package of everything `make install` installs,
# its dependencies computed by dpkg-shlibdeps from the linked libraries.

# The Debian changelog is the one place the package version is written; its
# upstream part must be the project's.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog DESKHAND_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT DESKHAND_CHANGELOG_HEAD MATCHES "^deskhand \\(([^-)]+)-([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog: the first line must be 'deskhand (VERSION-REVISION) …'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog is at ${CMAKE_MATCH_1}, the project at ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${GZIP} -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${changelog_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${changelog_gz})
# Only the package carries it: `make install` leaves it out.
install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME deskhand)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# Both components in one package: the files of `make install` and the
# Debian changelog.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME deskhand)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_PACKAGE_CONTACT "deskhand maintainers <maintainers@users.noreply.c-seed-7aa4bd2d.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[agent through which software operates the desktop
deskhand is a small, fast agent through which automated software operates
a computer for a person. A host starts it as a child process and speaks
JSON lines with it: one request per line on standard input, one reply per
line on standard output, strictly in order.
.
Through it the host moves, clicks, drags and scrolls the pointer, presses
key chords and types any Unicode text, asks which application is frontmost
or owns the window under a point, reads the accessibility element under a
point or with the focus, opens applications from their desktop entries,
and captures a display as a scaled JPEG with the pointer drawn.
.
The package holds deskhand, which works on the X11 desktop it is started
on; deskhand-mcp, the same agent as a Model Context Protocol server for AI
applications; and deskhand-sim, which works on a simulated desktop described
by a JSON file and writes a trace of every call, so hosts can test
themselves without a screen.]=])

include(CPack)
