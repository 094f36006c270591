# Installed extras beyond the targets' own rules: the example settings
# file, and further below the service, the manuals and the development
# package for own analyzers.

install(FILES ${PROJECT_SOURCE_DIR}/corvessa.ini.example DESTINATION ${CMAKE_INSTALL_DATADIR}/corvessa)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvessa)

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

# ---- The systemd unit template and its settings. The unit names the
# installed programs by their absolute paths, so it is written at install
# time, when the prefix (cmake --install --prefix) is known.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/corvessa-service.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvessa)
install(CODE "
  set(CORVESSA_UNIT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(CORVESSA_UNIT_DATADIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/corvessa-server@.service.in\"
                 \"${PROJECT_BINARY_DIR}/packaging/corvessa-server@.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\"
       TYPE FILE FILES \"${PROJECT_BINARY_DIR}/packaging/corvessa-server@.service\")")

# ---- Manual pages, made from the programs' --help and --version by
# help2man when it is installed.
find_program(CORVESSA_HELP2MAN help2man)
if(CORVESSA_HELP2MAN)
  set(corvessa_manuals "")
  foreach(program_and_name
          "corvessa-server|share the scene analysis of a depth sensor through shared memory"
          "corvessa|read, watch, take over and check what corvessa-server shares")
    string(REPLACE "|" ";" program_and_name "${program_and_name}")
    list(GET program_and_name 0 program)
    list(GET program_and_name 1 name)
    set(manual ${PROJECT_BINARY_DIR}/man/${program}.1)
    # corvessa's page also carries every command's own help.
    set(include_options "")
    set(include_step "")
    if(program STREQUAL "corvessa")
      set(include ${PROJECT_BINARY_DIR}/man/${program}.h2m)
      set(include_options --include=${include})
      set(include_step COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:corvessa>
          -DOUTPUT=${include} -P ${PROJECT_SOURCE_DIR}/cmake/corvessa_manual_commands.cmake)
    endif()
    add_custom_command(OUTPUT ${manual}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      ${include_step}
      COMMAND ${CORVESSA_HELP2MAN} --no-info --no-discard-stderr "--name=${name}"
              ${include_options} --output=${manual} $<TARGET_FILE:${program}>
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/corvessa_manual_commands.cmake
      COMMENT "Manual page of ${program}")
    list(APPEND corvessa_manuals ${manual})
  endforeach()
  add_custom_target(corvessa_manuals ALL DEPENDS ${corvessa_manuals})
  install(FILES ${corvessa_manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no manual pages")
endif()

# ---- The Python module, where the install's Python finds it, with the
# path of the library installed beside it written in (relative to the
# module, so the install can move), so that it never takes a build tree's.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/python_install_dir.py
            ${CMAKE_INSTALL_PREFIX}
    OUTPUT_VARIABLE corvessa_python_dir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(CORVESSA_PYTHON_INSTALL_DIR ${corvessa_python_dir} CACHE STRING
      "Folder of the Python module, relative to the install prefix")
  file(RELATIVE_PATH corvessa_python_to_libdir
       "/${CORVESSA_PYTHON_INSTALL_DIR}" "/${CMAKE_INSTALL_LIBDIR}")
  string(REGEX REPLACE "/$" "" corvessa_python_to_libdir "${corvessa_python_to_libdir}")
  set(corvessa_marker "_INSTALLED_LIBRARY = None")
  set(corvessa_staged ${PROJECT_BINARY_DIR}/python/corvessa.py)
  install(CODE "
    file(READ \"${PROJECT_SOURCE_DIR}/python/corvessa.py\" module)
    string(FIND \"\${module}\" \"${corvessa_marker}\" at)
    if(at EQUAL -1)
      message(FATAL_ERROR \"python/corvessa.py lacks the line '${corvessa_marker}'\")
    endif()
    string(REPLACE \"${corvessa_marker}\"
           \"_INSTALLED_LIBRARY = \\\"${corvessa_python_to_libdir}/$<TARGET_SONAME_FILE_NAME:corvessa_client>\\\"\"
           module \"\${module}\")
    file(WRITE \"${corvessa_staged}\" \"\${module}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CORVESSA_PYTHON_INSTALL_DIR}\"
         TYPE FILE FILES \"${corvessa_staged}\")")
endif()
