include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
install(TARGETS quadpano EXPORT quadpanoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION include/quadpano)
install(DIRECTORY src/ DESTINATION include/quadpano FILES_MATCHING PATTERN "*.h")
install(EXPORT quadpanoTargets NAMESPACE quadpano:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quadpano)
configure_package_config_file(cmake/quadpanoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/quadpanoConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quadpano)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/quadpanoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/quadpanoConfig.cmake ${CMAKE_BINARY_DIR}/quadpanoConfigVersion.cmake
        cmake/FindOpenCVParts.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quadpano)

# pkg-config: the prefix is found from the file's own place, so the same file
# serves /usr (the Debian package) and any --prefix.
file(RELATIVE_PATH QP_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
get_target_property(QP_PC_OPENCV_INCLUDES qp::opencv INTERFACE_INCLUDE_DIRECTORIES)
list(TRANSFORM QP_PC_OPENCV_INCLUDES PREPEND "-I")
list(JOIN QP_PC_OPENCV_INCLUDES " " QP_PC_OPENCV_CFLAGS)
configure_file(cmake/quadpano.pc.in ${CMAKE_BINARY_DIR}/quadpano.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/quadpano.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
