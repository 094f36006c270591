# Installed extras beyond the targets' own rules: the example settings
# file, and further below the service, the manuals and the development
# package for own analyzers.

install(FILES ${PROJECT_SOURCE_DIR}/corvessa.ini.example DESTINATION ${CMAKE_INSTALL_DATADIR}/corvessa)
