# Compiler settings shared by every target of the project.

set(CORVESSA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(CORVESSA_WERROR)
  list(APPEND CORVESSA_WARNINGS -Werror)
endif()

if(CORVESSA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# The system's own code: warnings, and no exceptions (statuses instead).
function(corvessa_system_target target)
  target_compile_options(${target} PRIVATE ${CORVESSA_WARNINGS} -fno-exceptions)
endfunction()

# Tests and benchmarks: the same warnings; GoogleTest may use exceptions.
function(corvessa_test_target target)
  target_compile_options(${target} PRIVATE ${CORVESSA_WARNINGS})
  if(CORVESSA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 with ASan reports std::regex's own internals as maybe uninitialised.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# A GoogleTest binary registered with CTest, labelled "unit" or
# "integration" by its folder. Environment entries for the platform (module
# path, log directory) are set for every test case.
function(corvessa_add_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  corvessa_test_target(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/unit(/|$)")
    set(label unit)
  else()
    set(label integration)
  endif()
  # NO_PRETTY_VALUES: CMake would otherwise keep "# GetParam() = <bytes>" in
  # the name of a case whose parameter has a name of its own: names of
  # hundreds of characters, with addresses that change on every build.
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES LABELS ${label} ENVIRONMENT "TELVARO_MODULE_PATH=${CORVESSA_MODULE_BUILD_DIR}"
    # A second variable goes through another property: the discovery script
    # would split a list value of one property.
    ENVIRONMENT_MODIFICATION "TELVARO_LOG_DIR=set:${CMAKE_BINARY_DIR}/test-logs")
endfunction()
