# velmarin_algorithm_tests(<area>): one test program per <Name>Test.cpp of
# the calling folder, named algorithms_<area>_<Name>, linking the algorithm
# suite and the foundation test support. Sources named *TestSupport.cpp in the
# folder are compiled into each of them; fixtures/ beside the tests is
# ALG_FIXTURES, and tests/data is reached through testsupport::TestDataFolder.
function(velmarin_algorithm_tests area)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*TestSupport.cpp)
  foreach(t ${tests})
    get_filename_component(stem ${t} NAME_WE)
    string(REGEX REPLACE "Test$" "" stem ${stem})
    set(name algorithms_${area}_${stem})
    velmarin_add_test(${name} SOURCES ${t} ${support}
      LIBS algorithms velmarin_foundation_test_support)
    target_compile_definitions(${name} PRIVATE
      ALG_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
  endforeach()
endfunction()
