# The driver as a package: the shared library with its soname links, the
# header, a pkg-config file and a CMake package config, so that other
# programs find it with `pkg-config fpdriver` or `find_package(fpdriver)`.
# Everything belongs to the install component "fpdriver":
#   cmake --install <build> --prefix <dir> --component fpdriver
include(CMakePackageConfigHelpers)

set(FP_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/fpdriver)

install(TARGETS fpdriver EXPORT fpdriverTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT fpdriver
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT fpdriver NAMELINK_COMPONENT fpdriver
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT fpdriver
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT fpdriver)

install(EXPORT fpdriverTargets
  NAMESPACE fpdriver::
  DESTINATION ${FP_INSTALL_CMAKEDIR}
  COMPONENT fpdriver)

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
  COMPONENT fpdriver)

# pkg-config: paths relative to the .pc file itself, so that the installed
# tree works wherever it is put (--prefix at install time, a staging
# directory, a copy). Absolute install dirs are taken as they are.
set(FP_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(FP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(FP_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(FP_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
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
  COMPONENT fpdriver)
