# What `cmake --install` puts under the prefix: the module with its SONAME, the public
# header with the platform declarations it stands on, the imagefile command and its man
# page, a pkg-config file and a CMake package with the imported target Orvik::ImageFile.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVIK_PLATFORM_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/orvik/platform)

set_target_properties(imagefile_module PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME ImageFile)
target_include_directories(imagefile_module INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${ORVIK_PLATFORM_INCLUDEDIR}>)
# Clients make BSTRs and safe arrays with the automation calls and reach the class factory
# through the COM interface IDs; the module serves them, as oleaut32 and ole32 do on Windows.
set_target_properties(orvik_automation orvik_com PROPERTIES CXX_VISIBILITY_PRESET default)
set_target_properties(imagefile_cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS imagefile_module EXPORT OrvikImageFileTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS imagefile_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/orvik/imagefile.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvik)
# The facility headers the public header includes, directly or through each other: all of
# them, so that a new include among them never breaks a client.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/ DESTINATION ${ORVIK_PLATFORM_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

# The file finds the prefix from where it lies, so `cmake --install --prefix` anywhere works.
file(RELATIVE_PATH ORVIK_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvik-imagefile.pc.in ${CMAKE_BINARY_DIR}/orvik-imagefile.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/orvik-imagefile.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(ORVIK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvikImageFile)
install(EXPORT OrvikImageFileTargets NAMESPACE Orvik:: DESTINATION ${ORVIK_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OrvikImageFileConfig.cmake.in
  ${CMAKE_BINARY_DIR}/OrvikImageFileConfig.cmake INSTALL_DESTINATION ${ORVIK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OrvikImageFileConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/OrvikImageFileConfig.cmake ${CMAKE_BINARY_DIR}/OrvikImageFileConfigVersion.cmake
  DESTINATION ${ORVIK_CMAKE_DIR})

# The man page is made from --help and --version, so it never drifts from the command.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(ORVIK_MAN_PAGE ${CMAKE_BINARY_DIR}/imagefile.1)
  add_custom_command(OUTPUT ${ORVIK_MAN_PAGE}
    COMMAND ${HELP2MAN} --no-info --name "convert, inspect and capture pictures through the ImageFile component"
            --output ${ORVIK_MAN_PAGE} $<TARGET_FILE:imagefile_cli>
    DEPENDS imagefile_cli
    COMMENT "Man page imagefile.1 from --help")
  add_custom_target(imagefile_man ALL DEPENDS ${ORVIK_MAN_PAGE})
  install(FILES ${ORVIK_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
