# The Debian package: `cpack -G DEB` in the build folder writes
# quadpano_<version>_<arch>.deb with the programs, the library, its headers,
# CMake package and pkg-config file, the manual pages, bash completion, the
# desktop entry and the icon. Run-time dependencies come from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME quadpano)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quadpano")
set(CPACK_PACKAGE_CONTACT "quadpano developers <quadpano@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "four-lens 360 degree camera stitcher (CPU)")
set(CPACK_PACKAGE_DESCRIPTION
  "Stitches the four fisheye photos of a four-lens 360 degree camera into one
8000 x 4000 equirectangular JPEG on the CPU. Contains the command-line host
quadpano, the desktop host quadpano-gui, and the library libquadpano with its
Qt 5 widget CPUTabWidget, headers, CMake package and pkg-config file.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Qt's own words (message box buttons, file dialogs) in the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qttranslations5-l10n")
# What building against the headers takes, and the peer the calibration converts to.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
  "qtbase5-dev, libopencv-core-dev, libopencv-imgproc-dev, libopencv-video-dev, pkg-config, hugin-tools")
include(CPack)
