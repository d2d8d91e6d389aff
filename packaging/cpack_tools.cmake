# Read by cpack before it builds the package: the Depends line needs dpkg-shlibdeps, and CPack's
# own message for a missing one does not say where to get it.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps was not found: install the Debian package dpkg-dev "
                        "to build the Debian package")
  endif()
endif()
