# velmarin_algorithm_tests(<area>): one test program per <Name>Test.cpp of
# the calling folder, named algorithms_<area>_<Name>, linking the algorithm
# suite and the foundation test support. Sources named *TestSupport.cpp in the
# folder are compiled into each of them. ALG_FIXTURES is the fixtures/ folder
# beside the tests or, for a method folder below an area (regression/pls),
# the area's fixtures/ (the reference scripts of an area share their code);
# tests/data is reached through testsupport::TestDataFolder.
function(velmarin_algorithm_tests area)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*TestSupport.cpp)
  set(fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
  if(NOT IS_DIRECTORY ${fixtures})
    get_filename_component(fixtures ${CMAKE_CURRENT_SOURCE_DIR}/../fixtures ABSOLUTE)
  endif()
  foreach(t ${tests})
    get_filename_component(stem ${t} NAME_WE)
    string(REGEX REPLACE "Test$" "" stem ${stem})
    set(name algorithms_${area}_${stem})
    velmarin_add_test(${name} SOURCES ${t} ${support}
      LIBS algorithms velmarin_foundation_test_support)
    target_compile_definitions(${name} PRIVATE ALG_FIXTURES="${fixtures}")
  endforeach()
endfunction()

# Adds every subfolder of the calling folder that has a CMakeLists.txt (the
# method folders of an area).
function(velmarin_algorithm_subfolders)
  file(GLOB subs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(s ${subs})
    if(IS_DIRECTORY ${s} AND EXISTS ${s}/CMakeLists.txt)
      add_subdirectory(${s})
    endif()
  endforeach()
endfunction()
