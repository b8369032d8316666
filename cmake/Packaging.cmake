# The Linux package: kevra and its module, as a Debian package made by CPack
# (cpack -G DEB in the build tree, or scripts/release.sh). Its runtime
# dependencies are read from the installed binaries by dpkg-shlibdeps, so
# that every library kevra links is declared without a hand-kept list.

install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/copyright ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kevra)
# The render farm's job script (README: Rendering on a farm).
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/kevra-array.sbatch
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kevra/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kevra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tobrin Effects")
set(CPACK_PACKAGE_CONTACT "Tobrin Effects <kevra@tobrin-effects.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line renderer of the QV Kevra lean effect")
set(CPACK_PACKAGE_DESCRIPTION
    "kevra applies the QV Kevra effect (a lean about a horizontal floor line,\nwith height scale, mirror, tilt and silhouette) to images and sequences,\nloading the effect module itself through a simulated plug-in host.\nThe package also brings the effect to ffmpeg, GStreamer, melt, Kdenlive and\nShotcut as the frei0r filter kevra.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kevra)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module is a plug-in of kevra's, not a library for others to link.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_THREADS 0)
include(CPack)
