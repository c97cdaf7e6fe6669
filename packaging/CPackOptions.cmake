# Read by cpack once per generator.
if(CPACK_GENERATOR STREQUAL "DEB")
  # Without dpkg-shlibdeps the .deb would silently declare no dependency.
  find_program(BINSWEEP_SHLIBDEPS dpkg-shlibdeps)
  if(NOT BINSWEEP_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps is missing (Debian package dpkg-dev): "
      "the .deb's dependencies cannot be worked out without it")
  endif()
endif()
