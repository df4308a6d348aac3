# `cpack -G DEB` in the build folder makes orvik-imagefile_<version>_amd64.deb of what
# cmake/install.cmake installs, under /usr, with its library dependencies computed by
# dpkg-shlibdeps.
set(ORVIK_PACKAGE_NAME orvik-imagefile)
set(ORVIK_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${ORVIK_PACKAGE_NAME})

# Debian's machine-readable copyright file, from LICENSE and THIRD-PARTY.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE ORVIK_LICENSE_TEXT)
string(REGEX REPLACE "\n$" "" ORVIK_LICENSE_TEXT "${ORVIK_LICENSE_TEXT}")
string(REGEX REPLACE "\n\n" "\n.\n" ORVIK_LICENSE_TEXT "${ORVIK_LICENSE_TEXT}")
string(REGEX REPLACE "\n" "\n " ORVIK_LICENSE_TEXT " ${ORVIK_LICENSE_TEXT}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_SOURCE_DIR}/THIRD-PARTY DESTINATION ${ORVIK_PACKAGE_DOC_DIR})

orvik_install_compressed(changelog ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${ORVIK_PACKAGE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ORVIK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Orvik ImageFile developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "image-file component: raster files to Image arrays and back")
set(CPACK_PACKAGE_DESCRIPTION "The ImageFile component loads BMP, PNG, JPEG, GIF, TIFF, icons, cursors,
PCX, TGA, Sun Raster, JPEG 2000, WMF and EMF files into one pixel shape, the
Image array, and saves such arrays again, with their metadata. The package
holds the in-process COM module with its public C++ headers, pkg-config and
CMake files, the imagefile command and its manual, and the orvik Python module.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvik ImageFile developers <imagefile@orvik.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The library's folder is in the dynamic linker's cache once dpkg runs ldconfig.
file(WRITE ${CMAKE_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/triggers)
# The Python module is built for Debian's python3 of this release, with numpy arrays.
if(ORVIK_PYTHON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}~), python3 (<< ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}.99), python3-numpy")
endif()
include(CPack)
