# What `make install` puts where (GNUInstallDirs under the prefix), and
# `uninstall`, which removes exactly what the last install wrote.
include(GNUInstallDirs)

set(DESKHAND_PROGRAMS deskhand-sim)
foreach(program deskhand deskhand-mcp)
  if(TARGET ${program})
    list(APPEND DESKHAND_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${DESKHAND_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages get the version filled in, and go in compressed as Debian
# wants them (gzip -n: no name or time stamp in the file, so the bytes depend
# only on the page).
find_program(GZIP gzip REQUIRED)
file(GLOB DESKHAND_MANPAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
set(DESKHAND_MANPAGES_GZ)
foreach(page ${DESKHAND_MANPAGES})
  get_filename_component(name ${page} NAME)
  configure_file(${page} ${CMAKE_BINARY_DIR}/man/${name} @ONLY)
  set(gz ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${GZIP} -9n -c ${CMAKE_BINARY_DIR}/man/${name} > ${gz}
    DEPENDS ${CMAKE_BINARY_DIR}/man/${name} VERBATIM)
  list(APPEND DESKHAND_MANPAGES_GZ ${gz})
endforeach()
add_custom_target(manpages ALL DEPENDS ${DESKHAND_MANPAGES_GZ})
install(FILES ${DESKHAND_MANPAGES_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The protocol reference lives in the README; it goes along whole.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
    -P ${CMAKE_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)

# KWin grants its privileged interfaces (fake input, window management,
# screenshots) only to an executable a desktop file names: one for each
# agent, granting what its ops use and nothing more, naming the agent where
# it is installed (the prefix as given at install time).
if(TARGET platform_wayland)
  foreach(program deskhand deskhand-mcp)
    if(TARGET ${program})
      install(CODE "
        set(KWIN_AGENT ${program})
        set(KWIN_AGENT_PATH \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program})
        configure_file(${CMAKE_SOURCE_DIR}/packaging/deskhand-kwin.desktop.in
          ${CMAKE_BINARY_DIR}/applications/${program}-kwin.desktop @ONLY)
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
          TYPE FILE FILES ${CMAKE_BINARY_DIR}/applications/${program}-kwin.desktop)")
    endif()
  endforeach()
endif()

# The GNOME Shell extension the GNOME backend asks for windows and the
# pointer, where the shell looks for extensions installed for everyone.
if(TARGET platform_gnome)
  install(FILES ${CMAKE_SOURCE_DIR}/platform/gnome/extension/metadata.json
    ${CMAKE_SOURCE_DIR}/platform/gnome/extension/extension.js
    DESTINATION ${CMAKE_INSTALL_DATADIR}/gnome-shell/extensions/deskhand@deskhand.dev)
endif()
