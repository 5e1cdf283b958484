include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Components: the libraries (Debian: libquadpano0) and what building against
# them takes (libquadpano-dev). The programs install as "cli" and "gui".
install(TARGETS quadpano-core EXPORT quadpanoCoreTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib)
install(TARGETS quadpano EXPORT quadpanoWidgetTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib)

# Public headers only, below include/quadpano/ as in src/.
set(QUADPANO_WIDGET_PUBLIC_HEADERS
  widget/CPUTabWidget.h support/HLog.h io/CalibrationFile.h io/HuginProject.h io/VignettingFile.h
  geometry/LensModel.h)
foreach(h ${QUADPANO_CORE_PUBLIC_HEADERS} ${QUADPANO_WIDGET_PUBLIC_HEADERS})
  get_filename_component(dir ${h} DIRECTORY)
  install(FILES src/${h} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quadpano/${dir} COMPONENT dev)
endforeach()
install(FILES ${QUADPANO_BUILD_INCLUDE}/quadpano/Version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quadpano COMPONENT dev)

set(QP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quadpano)
install(EXPORT quadpanoCoreTargets NAMESPACE quadpano:: DESTINATION ${QP_CMAKE_DIR} COMPONENT dev)
install(EXPORT quadpanoWidgetTargets NAMESPACE quadpano:: DESTINATION ${QP_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/quadpanoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/quadpanoConfig.cmake
  INSTALL_DESTINATION ${QP_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/quadpanoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/quadpanoConfig.cmake ${CMAKE_BINARY_DIR}/quadpanoConfigVersion.cmake
        cmake/FindOpenCVParts.cmake
  DESTINATION ${QP_CMAKE_DIR} COMPONENT dev)

# pkg-config: the prefix is found from the file's own place, so the same
# files serve /usr (the Debian package) and any --prefix. OpenCV's flags come
# from its own opencv4.pc.
file(RELATIVE_PATH QP_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
set(QP_PC_CORE_REQUIRES "opencv4")
if(QUADPANO_CORE_NEEDS_QT)
  string(APPEND QP_PC_CORE_REQUIRES " Qt5Core")
endif()
foreach(pc quadpano-core quadpano)
  configure_file(cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# The example host, as source for people to read and build.
install(FILES examples/stitch_four.cpp examples/CMakeLists.txt
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libquadpano-dev/examples COMPONENT dev)
