# velmarin_add_server(<name> SOURCES ... [LIBS ...])
# Builds an in-process COM server: a shared library with hidden symbols,
# bound to its own definitions (-Bsymbolic), exporting only what the code
# marks with PLATWIN_EXPORT (the Dll* entry points and, where a server has
# one, its C interface). The static libraries it names are compiled in.
function(velmarin_add_server name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "lib"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platwin)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
endfunction()

# velmarin_add_test(<name> SOURCES ... [LIBS ...])
# A GoogleTest executable whose tests run with a private class registry and
# profile folder, so that no test touches the user's own settings. The tests
# of one executable share that registry, folder and working directory, so
# they never run at the same time (RESOURCE_LOCK); different executables do.
# Started by hand (without PLATWIN_REGISTRY), a test program makes the same
# kind of private folder for itself under the temporary folder: every test
# program compiles in velmarin_test_folder (tests/CMakeLists.txt).
function(velmarin_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velmarin_test_folder GTest::gtest GTest::gtest_main)
  set(work ${CMAKE_BINARY_DIR}/testwork/${name})
  file(MAKE_DIRECTORY ${work} ${work}/windir)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${work}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)
  # The environment is a list of several variables, which cannot pass
  # through gtest_discover_tests' PROPERTIES (it splits the list into
  # separate values and only the first variable would arrive). A CTest
  # include file that runs after the discovered tests are known sets it.
  set(env "PLATWIN_REGISTRY=${work}/registry.txt"
          "PLATWIN_WINDIR=${work}/windir"
          "VELMARIN_TESTDATA=${CMAKE_SOURCE_DIR}/tests/data"
          "VELMARIN_BIN=${CMAKE_BINARY_DIR}/bin")
  # clang 14's sanitizer runtime takes a dynamic TLS block (the numeric
  # kernels' per-thread workspace lives in every server loaded with dlopen)
  # that happens to start 16 bytes into a page for one with an old glibc
  # header, reads a length from before it, and the leak checker's tracer
  # then dies on exit with "Tracer caught signal 11" after a passing test.
  # Without the interception the blocks stay reachable through the thread's
  # own structures, so leaks are still found.
  if(velmarin_sanitize)
    list(APPEND env "ASAN_OPTIONS=intercept_tls_get_addr=0")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${script}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    ENVIRONMENT [==[${env}]==]\n"
    "    RESOURCE_LOCK ${name})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# velmarin_export_foundation_c(<server> <version script>)
# A server that exports the foundation's C interface (err_*, i_*, Gen*,
# GetCOMInterface, ProcessCOMErrorBSTR; interfaces/FoundationC.h) to its
# host compiles its own copy of the four sources that define it, with those
# functions visible (FOUNDATION_C_EXPORT); the linker then takes them from
# there, never from the foundation library's hidden copy. The version script
# keeps every other symbol inside the library.
function(velmarin_export_foundation_c name map)
  target_sources(${name} PRIVATE
    ${PROJECT_SOURCE_DIR}/foundation/HeapLib.cpp
    ${PROJECT_SOURCE_DIR}/foundation/ErrorStack.cpp
    ${PROJECT_SOURCE_DIR}/foundation/ErrorLog.cpp
    ${PROJECT_SOURCE_DIR}/foundation/COMStringHelpers.cpp)
  target_compile_definitions(${name} PRIVATE VELMARIN_EXPORT_FOUNDATION_C)
  target_link_options(${name} PRIVATE -Wl,--version-script=${map})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
