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
