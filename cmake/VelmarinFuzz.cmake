# velmarin_add_fuzz_target(<name> SOURCES ... LIBS ... SEEDS <folder>... [DICT <file>])
# A fuzz target over LLVMFuzzerTestOneInput (configure with
# -DVELMARIN_BUILD_FUZZ=ON; without it nothing is built). With clang it is a
# libFuzzer program (the libraries it links are instrumented for coverage by
# the top-level options); with another compiler the source provides its own
# main, a bounded mutation loop over the first SEEDS folder
# (VELMARIN_FUZZ_SEEDS). Every target joins the `fuzz_targets` target and
# the list that scripts/fuzz.sh reads (fuzz-targets.txt in the build folder:
# one line per target, tab-separated: name, dictionary or "-", seed folders
# separated by ';').
set(VELMARIN_FUZZ_MANIFEST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
if(VELMARIN_BUILD_FUZZ)
  file(WRITE ${VELMARIN_FUZZ_MANIFEST} "")
  add_custom_target(fuzz_targets)
  # libFuzzer itself, linked by hand rather than through -fsanitize=fuzzer:
  # the driver would put it and the C++ library in front of the sanitizer
  # runtime, which must come first among the libraries a program loads.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    velmarin_clang_runtime(libclang_rt.fuzzer-${CMAKE_SYSTEM_PROCESSOR}.a VELMARIN_LIBFUZZER)
  endif()
endif()

function(velmarin_add_fuzz_target name)
  if(NOT VELMARIN_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DICT" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(NOT ARG_SEEDS)
    message(FATAL_ERROR "velmarin_add_fuzz_target(${name}): give at least one SEEDS folder")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  list(GET ARG_SEEDS 0 first_seeds)
  target_compile_definitions(${name} PRIVATE VELMARIN_FUZZ_SEEDS="${first_seeds}")
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${VELMARIN_LIBFUZZER} -Wl,--no-whole-archive)
    target_compile_definitions(${name} PRIVATE VELMARIN_LIBFUZZER=1)
  endif()
  add_dependencies(fuzz_targets ${name})
  set(dict "-")
  if(ARG_DICT)
    set(dict ${ARG_DICT})
  endif()
  file(APPEND ${VELMARIN_FUZZ_MANIFEST} "${name}\t${dict}\t${ARG_SEEDS}\n")
endfunction()
