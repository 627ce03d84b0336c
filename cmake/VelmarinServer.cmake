# velmarin_add_server(<name> SOURCES ... [LIBS ...])
# Builds an in-process COM server: a shared library with hidden symbols,
# bound to its own definitions (-Bsymbolic), exporting only what the code
# marks with PLATWIN_EXPORT (the Dll* entry points and, where a server has
# one, its C interface). The static libraries it names are compiled in.
function(velmarin_add_server name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "lib")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platwin)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
endfunction()

# velmarin_add_test(<name> SOURCES ... [LIBS ...])
# A GoogleTest executable whose tests run with a private class registry and
# profile folder, so that no test touches the user's own settings.
function(velmarin_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  set(work ${CMAKE_BINARY_DIR}/testwork/${name})
  file(MAKE_DIRECTORY ${work})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${work}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT
      "PLATWIN_REGISTRY=${work}/registry.txt;PLATWIN_WINDIR=${work}/windir;VELMARIN_TESTDATA=${CMAKE_SOURCE_DIR}/tests/data;VELMARIN_BIN=${CMAKE_BINARY_DIR}/bin")
endfunction()
