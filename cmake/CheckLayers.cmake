# Checks that every source file includes only headers of its own layer or of
# a layer below it:
#
#   platform <- interfaces <- foundation <- core <- models <- warehouse, algorithms
#     <- servers (warehouse/server, algorithms/server, dialogs, language)
#   programs (langswitch, demo, examples) use only platform and interfaces
#
# warehouse and algorithms are peers and never include each other; a server
# includes the libraries but no other server; a test folder tests/<layer>/...
# may include what its layer may, plus the test support (tests/...), and
# tests/host what a program may. The headers of interfaces, foundation, core
# and models take the platform headers they need, never the server framework
# (platwin/server.h, or platwin/platwin.h, which includes it).
#
# Within the algorithm suite, a folder per method: algorithms/framework holds
# the bases every method uses, algorithms/regression/factor the factor
# regression core, and algorithms/<area>/<method> one method each. The
# framework includes no method folder and not the factor core; the factor
# core includes the framework only; a method folder includes the framework,
# the factor core, itself and the method folders it is declared to build on
# (method_uses below).
#
# Run as a script (CTest does, over the source tree and over a fixture):
#   cmake -DROOT=<tree> [-DEXPECT=<file>] -P CheckLayers.cmake
# Without EXPECT it fails when it finds any violation, and lists them all.
# With EXPECT it passes when the violations found are exactly the lines of
# that file (paths relative to ROOT), which is how the check's own test
# shows that it catches what it should and nothing else.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "CheckLayers: give the tree to check as -DROOT=<folder>")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# Layers with their rank; a library layer may include any layer of lower
# rank and itself.
set(rank_platform 0)
set(rank_interfaces 1)
set(rank_foundation 2)
set(rank_core 3)
set(rank_models 4)
set(rank_warehouse 5)
set(rank_algorithms 5)

# The method folders a method folder may include besides the framework and
# the factor core.
set(method_uses_regression/plsda regression/pls)
set(method_uses_regression/lwr regression/pls regression/pcr)
set(method_uses_classification/simca classification/pca)
set(method_uses_resolution/smcr resolution/als)

# The part of the algorithm suite a path belongs to: framework, factor,
# method:<area>/<method>, or "" (the suite's own top-level files, the server,
# or outside the suite).
function(suite_part_of rel out)
  set(p "")
  if(rel MATCHES "^algorithms/framework/")
    set(p framework)
  elseif(rel MATCHES "^algorithms/regression/factor/")
    set(p factor)
  elseif(rel MATCHES "^algorithms/(regression|classification|resolution)/([^/]+)/")
    set(p "method:${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
  endif()
  set(${out} "${p}" PARENT_SCOPE)
endfunction()

# Why a part of the suite may not include another ("" when it may).
function(suite_part_rule from to out)
  set(why "")
  if(from STREQUAL "" OR to STREQUAL "" OR from STREQUAL to OR to STREQUAL framework)
  elseif(from STREQUAL framework)
    set(why "the framework includes no method folder")
    if(to STREQUAL factor)
      set(why "the framework includes not the factor core")
    endif()
  elseif(from STREQUAL factor)
    set(why "the factor core includes no method folder")
  elseif(to STREQUAL factor)
  else()
    string(REGEX REPLACE "^method:" "" f "${from}")
    string(REGEX REPLACE "^method:" "" t "${to}")
    if(NOT t IN_LIST method_uses_${f})
      set(why "${f} is not declared to build on ${t}")
    endif()
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

# The unit a path (relative to ROOT) belongs to: a library layer, a server
# (server:<name>), a program (program:<name>), test support (tests) or
# nothing (outside the layered tree).
function(unit_of rel out)
  set(u "")
  if(rel MATCHES "^platform/")
    set(u platform)
  elseif(rel MATCHES "^(warehouse|algorithms)/server/")
    set(u "server:${CMAKE_MATCH_1}")
  elseif(rel MATCHES "^(interfaces|foundation|core|models|warehouse|algorithms)/")
    set(u ${CMAKE_MATCH_1})
  elseif(rel MATCHES "^(dialogs|language)/")
    set(u "server:${CMAKE_MATCH_1}")
  elseif(rel MATCHES "^(langswitch|demo|examples)/")
    set(u "program:${CMAKE_MATCH_1}")
  elseif(rel MATCHES "^tests/")
    set(u tests)
  endif()
  set(${out} "${u}" PARENT_SCOPE)
endfunction()

# Whether code of unit `from` may include a header of unit `to`.
function(may_include from to out)
  set(ok FALSE)
  if(from STREQUAL "" OR to STREQUAL "" OR from STREQUAL to)
    set(ok TRUE)
  elseif(from MATCHES "^program:")
    if(to STREQUAL platform OR to STREQUAL interfaces)
      set(ok TRUE)
    endif()
  elseif(from MATCHES "^server:")
    if(DEFINED rank_${to})
      set(ok TRUE)
    endif()
  elseif(DEFINED rank_${from} AND DEFINED rank_${to})
    if(rank_${to} LESS rank_${from})
      set(ok TRUE)
    endif()
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

# The file an include names, or "" when it is not in the tree (a system or
# library header).
function(resolve_include file name quoted out)
  get_filename_component(dir "${file}" DIRECTORY)
  set(candidates "${ROOT}/${name}" "${ROOT}/platform/include/${name}")
  if(quoted)
    list(PREPEND candidates "${dir}/${name}")
  endif()
  foreach(c IN LISTS candidates)
    if(EXISTS "${c}" AND NOT IS_DIRECTORY "${c}")
      get_filename_component(c "${c}" ABSOLUTE)
      set(${out} "${c}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(folders platform interfaces foundation core models warehouse algorithms dialogs language langswitch demo examples tests)
set(globs "")
foreach(f IN LISTS folders)
  foreach(ext h hpp cpp cc inc)
    list(APPEND globs "${ROOT}/${f}/*.${ext}")
  endforeach()
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${globs})
list(SORT files)

set(violations "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH rel "${ROOT}" "${file}")
  # Fixtures of this check are trees of their own, checked by their own test.
  if(rel MATCHES "^tests/layers/")
    continue()
  endif()
  unit_of("${rel}" from)
  set(subject "${from}")
  string(REPLACE ":" " " label "${from}")
  if(from STREQUAL tests)
    # A test folder stands for the layer it tests; tests/support and other
    # shared test folders for nothing in particular.
    set(subject "")
    set(label "test code")
    if(rel MATCHES "^tests/host/")
      # The servers as an outside host meets them: a program's view.
      set(subject "program:host")
    elseif(rel MATCHES "^tests/([^/]+)/")
      unit_of("${CMAKE_MATCH_1}/x" subject)
      if(NOT subject STREQUAL "")
        string(REPLACE ":" " " label "test of ${subject}")
      endif()
    endif()
  endif()
  set(header FALSE)
  if(rel MATCHES "\\.(h|hpp|inc)$")
    set(header TRUE)
  endif()

  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(name "${CMAKE_MATCH_2}")
    set(quoted FALSE)
    if(CMAKE_MATCH_1 STREQUAL "\"")
      set(quoted TRUE)
    endif()
    resolve_include("${file}" "${name}" ${quoted} target)
    if(target STREQUAL "")
      continue()
    endif()
    file(RELATIVE_PATH trel "${ROOT}" "${target}")
    unit_of("${trel}" to)
    set(why "")
    if(to STREQUAL tests)
      if(NOT from STREQUAL tests)
        set(why "test code")
      endif()
    else()
      may_include("${subject}" "${to}" ok)
      if(NOT ok)
        set(why "${to}")
      endif()
    endif()
    if(why STREQUAL "" AND from STREQUAL algorithms AND to STREQUAL algorithms)
      suite_part_of("${rel}" from_part)
      suite_part_of("${trel}" to_part)
      suite_part_rule("${from_part}" "${to_part}" why)
    endif()
    if(why STREQUAL "" AND header AND from STREQUAL subject AND subject MATCHES "^(interfaces|foundation|core|models)$"
       AND trel MATCHES "^platform/include/platwin/(server|platwin)\\.h$")
      set(why "the server framework")
    endif()
    if(NOT why STREQUAL "")
      # The line number: newlines before the include's text.
      file(READ "${file}" text)
      string(FIND "${text}" "${line}" at)
      string(SUBSTRING "${text}" 0 ${at} before)
      string(REGEX MATCHALL "\n" breaks "${before}")
      list(LENGTH breaks lineno)
      math(EXPR lineno "${lineno} + 1")
      string(REPLACE ":" " " why_text "${why}")
      list(APPEND violations "${rel}:${lineno}: ${label} includes ${trel} (${why_text})")
    endif()
  endforeach()
endforeach()

if(DEFINED EXPECT)
  file(STRINGS "${EXPECT}" expected REGEX "^[^#]")
  list(SORT expected)
  list(SORT violations)
  if(NOT expected STREQUAL violations)
    string(REPLACE ";" "\n  " found_text "${violations}")
    string(REPLACE ";" "\n  " expected_text "${expected}")
    message(FATAL_ERROR "CheckLayers: expected\n  ${expected_text}\nbut found\n  ${found_text}")
  endif()
  list(LENGTH violations n)
  message(STATUS "CheckLayers: the ${n} expected violations found, no other")
  return()
endif()

if(violations)
  list(LENGTH violations n)
  string(REPLACE ";" "\n" text "${violations}")
  message("${text}")
  message(FATAL_ERROR "CheckLayers: ${n} include(s) reach a layer above their own")
endif()
list(LENGTH files n)
message(STATUS "CheckLayers: ${n} files, every include within its layer or below")
