# Removes every file the last install wrote (install_manifest.txt lists them
# without DESTDIR, so the same DESTDIR must be given again), then the
# documentation folder and the GNOME Shell extension's if that left them
# empty.
# Run as: DESTDIR=… cmake -DMANIFEST=… -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} is missing (run the install first)")
endif()
set(destdir "$ENV{DESTDIR}")
file(STRINGS "${MANIFEST}" files)
set(dirs)
foreach(file ${files})
  set(file "${destdir}${file}")
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  get_filename_component(dirname "${dir}" NAME)
  if(dirname STREQUAL "deskhand" OR dirname STREQUAL "deskhand@deskhand.dev")
    list(APPEND dirs "${dir}")
  endif()
endforeach()
# Only folders of our own name: bin and share/man/man1 belong to everyone.
list(REMOVE_DUPLICATES dirs)
foreach(dir ${dirs})
  file(GLOB left "${dir}/*")
  if(NOT left)
    file(REMOVE_RECURSE "${dir}")
  endif()
endforeach()
