# The Debian packages, one per install component: `scripts/package` (or
# `cpack -G DEB` in the build folder) writes
#   libquadpano0     the shared libraries quadpano-core and quadpano (widget)
#   libquadpano-dev  headers, pkg-config and CMake files, the example host
#   quadpano         the command line, its manual page and bash completion
#   quadpano-gui     the window, its manual page, desktop entry and icons
# Run-time dependencies come from dpkg-shlibdeps; the binaries are stripped.
include(GNUInstallDirs)
set(QUADPANO_MAINTAINER "quadpano maintainers <maintainers@quadpano.org>"
    CACHE STRING "The Debian packages' maintainer, as \"Name <address>\"")

set(CPACK_PACKAGE_NAME quadpano)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quadpano")
set(CPACK_PACKAGE_CONTACT "${QUADPANO_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL lib dev cli gui)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Control files keep root ownership and the usual modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(_qp_summary_core "four-lens 360 degree camera stitcher")
set(_qp_about
"quadpano stitches the four fisheye photos of a four-lens 360 degree camera
into one 8000 x 4000 equirectangular panorama on the CPU.")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libquadpano0)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_COMPONENT_LIB_DESCRIPTION "${_qp_summary_core} (shared libraries)
${_qp_about}
This package holds the shared libraries: quadpano-core, the stitcher with
a plain C++ interface, and quadpano, its Qt 5 widget CPUTabWidget.")
# The dynamic linker's cache is refreshed by dpkg's ldconfig trigger, not by
# calls in maintainer scripts.
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/cmake/debian/triggers
  ${CMAKE_SOURCE_DIR}/cmake/debian/postinst
  ${CMAKE_SOURCE_DIR}/cmake/debian/postrm)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquadpano-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
# What the installed headers include: OpenCV's (opencv4.pc) and, for the
# widget, Qt 5's.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libopencv-dev, qtbase5-dev, pkg-config")
set(CPACK_COMPONENT_DEV_DESCRIPTION "${_qp_summary_core} (development files)
${_qp_about}
This package holds what building a host program takes: the headers below
<quadpano/...>, the pkg-config files quadpano-core.pc and quadpano.pc, the
CMake package (find_package(quadpano COMPONENTS core widget)) and a small
example host.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME quadpano)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_CLI_DEPENDS lib)
# The peer the calibration converts to.
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "hugin-tools")
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS "qttranslations5-l10n")
set(CPACK_COMPONENT_CLI_DESCRIPTION "${_qp_summary_core} (command line)
${_qp_about}
This package holds the command-line program quadpano: stitching, batch
runs, calibration import and export, and a built-in sample rig.")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME quadpano-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_GUI_DEPENDS lib)
# Qt's own words (message box buttons, file dialogs) in the user's language.
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "qttranslations5-l10n")
set(CPACK_COMPONENT_GUI_DESCRIPTION "${_qp_summary_core} (desktop program)
${_qp_about}
This package holds the desktop program quadpano-gui: it stitches a rig's
photos and lets the user look around in the panorama.")

# Every package carries the copyright file and the changelog (gzip -9n, so
# the same sources give the same bytes).
set(_qp_changelog ${CMAKE_BINARY_DIR}/debian/changelog)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${_qp_changelog} @ONLY)
add_custom_command(OUTPUT ${_qp_changelog}.gz
  COMMAND gzip -9nf -k ${_qp_changelog}
  DEPENDS ${_qp_changelog}
  COMMENT "Compressing the Debian changelog" VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${_qp_changelog}.gz)
foreach(component lib dev cli gui)
  string(TOUPPER ${component} _c)
  set(_pkg ${CPACK_DEBIAN_${_c}_PACKAGE_NAME})
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_pkg} COMPONENT ${component})
  install(FILES ${_qp_changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_pkg} COMPONENT ${component})
endforeach()
include(CPack)
