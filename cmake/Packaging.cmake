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

# Package builds (tools/package) harden the program as Debian builds its own;
# development builds keep their flags, the tests their sanitizers.
option(BINSWEEP_HARDENING
  "Build binsweep fortified, with stack protector, PIE, full RELRO and bind-now" OFF)
if(BINSWEEP_HARDENING)
  # _FORTIFY_SOURCE works only with optimisation; a compiler may predefine it.
  # The program's logic is compiled apart from it, and gets the same flags.
  foreach(part binsweep binsweep_logic)
    target_compile_options(${part} PRIVATE
      -O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  endforeach()
  # The stack protector's runtime is linked from the same flag (libssp on MinGW).
  target_link_options(binsweep PRIVATE -fstack-protector-strong)
  if(NOT WIN32)
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
    set_target_properties(binsweep binsweep_logic PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_options(binsweep PRIVATE -Wl,-z,relro -Wl,-z,now)
    # The compilers' version notes are of no use in a package (Debian strips them).
    add_custom_command(TARGET binsweep POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment --remove-section=.note
              $<TARGET_FILE:binsweep>
      VERBATIM)
  endif()
endif()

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
  # Windows opens a .txt with a double click; a bare LICENSE it does not.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "binsweep-${PROJECT_VERSION}-windows-x64")
  # The files sit at the archive's root, so that unpacking it into the folder
  # the guide names puts binsweep.exe exactly where its scheduled task looks.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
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

  # The .deb's version: the project's, and the revision of its packaging.
  set(BINSWEEP_DEBIAN_REVISION 1)
  set(BINSWEEP_DEBIAN_VERSION "${PROJECT_VERSION}-${BINSWEEP_DEBIAN_REVISION}")

  # The licence in Debian's machine-readable form, its text taken from LICENSE.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE BINSWEEP_LICENSE)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" BINSWEEP_COPYRIGHT "${BINSWEEP_LICENSE}")
  set(BINSWEEP_COPYRIGHT ${CMAKE_MATCH_1})
  string(FIND "${BINSWEEP_LICENSE}" "Permission is hereby granted" BINSWEEP_BODY_START)
  if(NOT BINSWEEP_COPYRIGHT OR BINSWEEP_BODY_START LESS 0)
    message(FATAL_ERROR "LICENSE holds no MIT copyright line and permission notice")
  endif()
  string(SUBSTRING "${BINSWEEP_LICENSE}" ${BINSWEEP_BODY_START} -1 BINSWEEP_LICENSE_BODY)
  string(STRIP "${BINSWEEP_LICENSE_BODY}" BINSWEEP_LICENSE_BODY)
  string(REPLACE "\n\n" "\n.\n" BINSWEEP_LICENSE_BODY "${BINSWEEP_LICENSE_BODY}")
  string(REPLACE "\n" "\n " BINSWEEP_LICENSE_BODY " ${BINSWEEP_LICENSE_BODY}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
    ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)

  # The Debian changelog names this version; its date is SOURCE_DATE_EPOCH's
  # when that is set, so that a package can be rebuilt byte for byte.
  string(TIMESTAMP BINSWEEP_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
    ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  set(BINSWEEP_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
  add_custom_command(OUTPUT ${BINSWEEP_CHANGELOG_GZ}
    COMMAND ${BINSWEEP_GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/packaging/changelog > ${BINSWEEP_CHANGELOG_GZ}
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
  add_custom_target(binsweep_changelog ALL DEPENDS ${BINSWEEP_CHANGELOG_GZ})

  install(TARGETS binsweep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${BINSWEEP_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${BINSWEEP_GUIDE} ${PROJECT_BINARY_DIR}/packaging/copyright ${BINSWEEP_CHANGELOG_GZ}
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME binsweep)
  # The units of a nightly sweep, one instance per target; none is enabled,
  # so that nothing runs until the administrator enables a timer. The rule
  # that ages out old logs is an example, to copy into /etc/tmpfiles.d.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/binsweep@.service
                ${PROJECT_SOURCE_DIR}/packaging/systemd/binsweep@.timer
    DESTINATION lib/systemd/system)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/binsweep-tmpfiles.conf
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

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
runs it, else in /var/log/binsweep. Its systemd units sweep a folder every
night once the administrator enables that folder's timer. On Linux,
hidden and system are the user.DOSATTRIB attribute that Samba writes. Its
messages and its log are in French.")
set(CPACK_STRIP_FILES ON)

# The .deb: its dependencies come from what the binary links (glibc, libstdc++).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BINSWEEP_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BINSWEEP_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# postinst makes /var/log/binsweep (root, group adm, 0750); postrm removes it on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/CPackOptions.cmake)

include(CPack)
