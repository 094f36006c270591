# Installed extras beyond the targets' own rules: the example settings
# file, and further below the service, the manuals and the development
# package for own analyzers.

install(FILES ${PROJECT_SOURCE_DIR}/corvessa.ini.example DESTINATION ${CMAKE_INSTALL_DATADIR}/corvessa)

# ---- Development package for analyzers of one's own: the framework's
# headers (as <framework/telvaro.h>), libtelvaro, a CMake package
# (telvaro::telvaro) and a pkg-config file. libtelvaro itself is installed
# by platform/.
include(CMakePackageConfigHelpers)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/framework/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/corvessa/framework FILES_MATCHING PATTERN "*.h")
set(CORVESSA_TELVARO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/telvaro)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/telvaroConfig.cmake.in
  ${PROJECT_BINARY_DIR}/telvaroConfig.cmake INSTALL_DESTINATION ${CORVESSA_TELVARO_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/telvaroConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/telvaroConfig.cmake ${PROJECT_BINARY_DIR}/telvaroConfigVersion.cmake
        DESTINATION ${CORVESSA_TELVARO_CMAKE_DIR})
file(RELATIVE_PATH CORVESSA_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(${PROJECT_SOURCE_DIR}/cmake/telvaro.pc.in ${PROJECT_BINARY_DIR}/telvaro.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/telvaro.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_SOURCE_DIR}/client/examples/own_analyzer.cpp
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvessa/examples)
