# What `cmake --install` puts under the prefix: the module with its SONAME, the public
# headers (include/orvik/ only, standing alone), the imagefile command and its man page, a
# pkg-config file, a CMake package with the imported target Orvik::ImageFile and the orvik
# Python package. cmake/package.cmake makes the Debian package of the same.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(imagefile_module PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME ImageFile)
target_include_directories(imagefile_module INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# Clients make BSTRs and safe arrays with the automation calls and reach the class factory
# through the COM interface IDs; the module serves them, as oleaut32 and ole32 do on Windows.
set_target_properties(orvik_automation orvik_com PROPERTIES CXX_VISIBILITY_PRESET default)
set_target_properties(imagefile_cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS imagefile_module EXPORT OrvikImageFileTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS imagefile_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The installed declarations header carries the stand-ins' client declarations in itself,
# so that nothing but include/orvik/ lands on a client's include path.
set(ORVIK_INSTALLED_HEADERS ${CMAKE_BINARY_DIR}/installed-headers/orvik)
add_custom_command(OUTPUT ${ORVIK_INSTALLED_HEADERS}/automation.h
  COMMAND ${Python_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/inline_declarations.py
          ${CMAKE_SOURCE_DIR}/include/orvik/automation.h ${CMAKE_SOURCE_DIR}/platform
          ${ORVIK_INSTALLED_HEADERS}/automation.h
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/inline_declarations.py ${CMAKE_SOURCE_DIR}/include/orvik/automation.h
          ${CMAKE_SOURCE_DIR}/platform/automation/automation.h
          ${CMAKE_SOURCE_DIR}/platform/automation/automation_standin.h
          ${CMAKE_SOURCE_DIR}/platform/automation/type_library_standin.h
          ${CMAKE_SOURCE_DIR}/platform/com/activation_standin.h
  COMMENT "Public declarations header for installation")
add_custom_target(orvik_installed_headers ALL DEPENDS ${ORVIK_INSTALLED_HEADERS}/automation.h)
install(FILES ${CMAKE_SOURCE_DIR}/include/orvik/imagefile.h ${ORVIK_INSTALLED_HEADERS}/automation.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvik)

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

# Manuals and changelogs are installed compressed, as Debian keeps them.
find_program(ORVIK_GZIP gzip REQUIRED)
function(orvik_install_compressed name source destination)
  set(compressed ${CMAKE_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${compressed} COMMAND ${ORVIK_GZIP} -9 -n -c ${source} > ${compressed} DEPENDS ${source})
  add_custom_target(orvik_compressed_${name} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()

# The man page is written by hand (docs/imagefile.1.in) and stamped with the version here,
# so the build tree has it as installed; tests/docs checks it against --help.
string(TIMESTAMP ORVIK_MAN_DATE "%Y-%m-%d" UTC)
configure_file(${CMAKE_SOURCE_DIR}/docs/imagefile.1.in ${CMAKE_BINARY_DIR}/imagefile.1 @ONLY)
orvik_install_compressed(imagefile.1 ${CMAKE_BINARY_DIR}/imagefile.1 ${CMAKE_INSTALL_MANDIR}/man1)
