# SPDX-License-Identifier: MIT
# The driver as a package: the shared library with its soname links, the
# header, a pkg-config file and a CMake package config, so that other
# programs find it with `pkg-config fpdriver` or `find_package(fpdriver)`.
# Two install components, one per Debian package: "libfpdriver1" (the
# library and its soname link) and "libfpdriver-dev" (the link-time name,
# header, pkg-config file, CMake package). "fpdriver" installs both:
#   cmake --install <build> --prefix <dir> --component fpdriver
include(CMakePackageConfigHelpers)

set(FP_DRIVER_RUNTIME libfpdriver1)
set(FP_DRIVER_DEV libfpdriver-dev)

set(FP_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/fpdriver)

install(TARGETS fpdriver EXPORT fpdriverTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${FP_DRIVER_RUNTIME}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${FP_DRIVER_RUNTIME}
          NAMELINK_COMPONENT ${FP_DRIVER_DEV}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${FP_DRIVER_DEV}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${FP_DRIVER_DEV})

install(EXPORT fpdriverTargets
  NAMESPACE fpdriver::
  DESTINATION ${FP_INSTALL_CMAKEDIR}
  COMPONENT ${FP_DRIVER_DEV})

configure_package_config_file(
  ${CMAKE_CURRENT_SOURCE_DIR}/fpdriverConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/fpdriverConfig.cmake
  INSTALL_DESTINATION ${FP_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/fpdriverConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/fpdriverConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/fpdriverConfigVersion.cmake
  DESTINATION ${FP_INSTALL_CMAKEDIR}
  COMPONENT ${FP_DRIVER_DEV})

# pkg-config: paths relative to the .pc file itself, so that the installed
# tree works wherever it is put (--prefix at install time, a staging
# directory, a copy). Absolute install dirs are taken as they are, and a
# system package names its prefix plainly (pkg-config then recognises the
# system directories and leaves them out of the flags).
option(FP_RELOCATABLE_PC "fpdriver.pc finds its paths from its own location" ON)
set(FP_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(FP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(FP_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(FP_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
elseif(NOT FP_RELOCATABLE_PC)
  set(FP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(FP_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(FP_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH FP_PC_UP "/root/${FP_PC_DIR}" "/root")
  string(REGEX REPLACE "/$" "" FP_PC_UP "${FP_PC_UP}")
  set(FP_PC_PREFIX "\${pcfiledir}/${FP_PC_UP}")
  set(FP_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(FP_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/fpdriver.pc.in ${CMAKE_CURRENT_BINARY_DIR}/fpdriver.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fpdriver.pc
  DESTINATION ${FP_PC_DIR}
  COMPONENT ${FP_DRIVER_DEV})

# "fpdriver", the whole driver in one step as before the split: this
# directory's install script run again for each of the two components.
install(CODE "
  if(CMAKE_INSTALL_COMPONENT STREQUAL \"fpdriver\")
    foreach(fp_component ${FP_DRIVER_RUNTIME} ${FP_DRIVER_DEV})
      set(CMAKE_INSTALL_COMPONENT \${fp_component})
      include(\"\${CMAKE_CURRENT_LIST_FILE}\")
    endforeach()
    set(CMAKE_INSTALL_COMPONENT fpdriver)
  endif()" COMPONENT fpdriver)
