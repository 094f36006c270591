# Compiler settings shared by every target of the project.

set(CORVESSA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(CORVESSA_WERROR)
  list(APPEND CORVESSA_WARNINGS -Werror)
endif()

if(CORVESSA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CORVESSA_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC warns that ThreadSanitizer does not model atomic_thread_fence (the
    # side block's sequence lock uses one); the run itself shows any race.
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=thread)
endif()

# Include roots that make the layers compile-time facts: each holds links to
# the source folders it lets its users include, and nothing else.
function(corvessa_include_root variable name)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  foreach(folder ${ARGN})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  set(${variable} ${root} PARENT_SCOPE)
endfunction()
# The framework contract alone (telvaro_contract gives it)...
corvessa_include_root(CORVESSA_CONTRACT_ROOT contract framework)
# ...and the system's code: the server, the client library, the tools and the
# recording file see the contract and each other, never platform/. The
# platform, the modules, the tests, benchmarks and fuzzers include from the
# source tree itself.
corvessa_include_root(CORVESSA_SYSTEM_ROOT system client recording sensor server shared tools)

# The system's own code: warnings, no exceptions (statuses instead), and the
# system's include root.
function(corvessa_system_target target)
  target_compile_options(${target} PRIVATE ${CORVESSA_WARNINGS} -fno-exceptions)
  target_include_directories(${target} PRIVATE ${CORVESSA_SYSTEM_ROOT})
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
