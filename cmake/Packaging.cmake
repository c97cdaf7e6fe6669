# Installation and packages: on Linux a .deb and a .tar.gz (binsweep, its
# manual page, the user guide); on Windows a ZIP with the static binsweep.exe
# and the user guide. The .exe also gets its version resource and manifest.
# `cmake --install` lays out exactly what the packages hold.

include(GNUInstallDirs)

set(BINSWEEP_GUIDE ${PROJECT_SOURCE_DIR}/docs/guide.md)
set(BINSWEEP_MANPAGE ${PROJECT_SOURCE_DIR}/docs/binsweep.1)
set(BINSWEEP_PACKAGE_MAINTAINER "binsweep maintainers <binsweep@example.org>"
  CACHE STRING "Maintainer named in the packages (Name <address>)")

# Folders made by the installation are 755 whatever the umask of the packager.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # Version resource and application manifest, filled from the project's version.
  enable_language(RC)
  set(BINSWEEP_VERSION_TWEAK 0)
  if(PROJECT_VERSION_TWEAK)
    set(BINSWEEP_VERSION_TWEAK ${PROJECT_VERSION_TWEAK})
  endif()
  set(BINSWEEP_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${BINSWEEP_VERSION_TWEAK}")
  set(BINSWEEP_VERSION_QUAD
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${BINSWEEP_VERSION_TWEAK}")
  set(BINSWEEP_MANIFEST ${PROJECT_BINARY_DIR}/packaging/binsweep.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/binsweep.manifest.in
    ${BINSWEEP_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/binsweep.rc.in
    ${PROJECT_BINARY_DIR}/packaging/binsweep.rc @ONLY)
  target_sources(binsweep PRIVATE ${PROJECT_BINARY_DIR}/packaging/binsweep.rc)
  # windres does not see the manifest as a dependency of the resource script.
  set_source_files_properties(${PROJECT_BINARY_DIR}/packaging/binsweep.rc
    PROPERTIES OBJECT_DEPENDS ${BINSWEEP_MANIFEST})

  install(TARGETS binsweep RUNTIME DESTINATION .)
  install(FILES ${BINSWEEP_GUIDE} DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "binsweep-${PROJECT_VERSION}-windows-x64")
else()
  # Debian wants manual pages compressed at the highest level, without the
  # name and time stamp that would make each build differ.
  find_program(BINSWEEP_GZIP gzip REQUIRED)
  set(BINSWEEP_MANPAGE_GZ ${PROJECT_BINARY_DIR}/packaging/binsweep.1.gz)
  add_custom_command(OUTPUT ${BINSWEEP_MANPAGE_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND ${BINSWEEP_GZIP} -9 -n -c ${BINSWEEP_MANPAGE} > ${BINSWEEP_MANPAGE_GZ}
    DEPENDS ${BINSWEEP_MANPAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(binsweep_manpage ALL DEPENDS ${BINSWEEP_MANPAGE_GZ})

  install(TARGETS binsweep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${BINSWEEP_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${BINSWEEP_GUIDE} DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME "binsweep-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
endif()

set(CPACK_PACKAGE_NAME binsweep)
set(CPACK_PACKAGE_VENDOR "binsweep")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${BINSWEEP_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "empties every Windows recycle bin in a folder tree")
set(CPACK_PACKAGE_DESCRIPTION
"binsweep walks a folder tree, such as the pupils' home folders of a school's
file server, finds every hidden and system $RECYCLE.BIN folder in it and
empties it, leaving the bin folder and its top-level Desktop.ini in place.
It never deletes anything outside a bin and never follows a link. What it
did goes to a dated log file in the Documents folder of the account that
runs it. On Linux, hidden and system are the user.DOSATTRIB attribute that
Samba writes. Its messages and its log are in French.")
set(CPACK_STRIP_FILES ON)

# The .deb: its dependencies come from what the binary links (glibc, libstdc++).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BINSWEEP_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/CPackOptions.cmake)

include(CPack)
