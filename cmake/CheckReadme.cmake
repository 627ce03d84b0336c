# Checks README.md against the tree it describes (cmake -DROOT=<tree> -P):
#   coclasses  every class of the algorithm suite's class table
#              (interfaces/CalvexClasses.def) has one row in the README's
#              class table, "yes" when it is built and "not yet" while it is
#              NotBuilt, and the table names no Calvex class the class table
#              lacks;
#   paths      every folder (`name/`) and file (`a/b.ext`) the README names
#              in backticks exists, and every program it names as
#              `build/bin/<program>` is a target of the build.
# CHECK selects one of them (both when unset). Fails listing every mismatch.
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "set ROOT to the source tree")
endif()
file(READ "${ROOT}/README.md" readme)
# Semicolons would split the matches below (CMake lists).
string(REPLACE ";" "," readme "${readme}")
set(problems "")
include(${CMAKE_CURRENT_LIST_DIR}/PlainText.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/CoclassTable.cmake)

if(NOT DEFINED CHECK OR CHECK STREQUAL "coclasses")
  read_coclass_table("${ROOT}")
  foreach(class IN LISTS classes)
    set(built "${class_${class}_built}")
    string(REGEX MATCHALL "\n\\| `Calvex[^|\n]*\\| `${class}` \\|[^\n]*\\| (yes|not yet) \\|" rows "${readme}")
    list(LENGTH rows count)
    if(NOT count EQUAL 1)
      list(APPEND problems "${class}: ${count} rows in the README's class table, not 1")
      continue()
    endif()
    string(REGEX MATCH "\\| (yes|not yet) \\|$" said "${rows}")
    if(NOT CMAKE_MATCH_1 STREQUAL built)
      list(APPEND problems "${class}: the README says \"${CMAKE_MATCH_1}\", the class table \"${built}\"")
    endif()
  endforeach()
  string(REGEX MATCHALL "\n\\| `Calvex[^|\n]*\\| `[A-Za-z0-9_]+` \\|" rows "${readme}")
  foreach(row IN LISTS rows)
    string(REGEX MATCH "\\| `([A-Za-z0-9_]+)` \\|$" m "${row}")
    if(NOT CMAKE_MATCH_1 IN_LIST classes)
      list(APPEND problems "${CMAKE_MATCH_1}: in the README's class table, not in interfaces/CalvexClasses.def")
    endif()
  endforeach()
endif()

if(NOT DEFINED CHECK OR CHECK STREQUAL "paths")
  # The build's targets, from every list file of the tree.
  file(GLOB_RECURSE lists "${ROOT}/CMakeLists.txt" "${ROOT}/*/CMakeLists.txt")
  set(targets "")
  foreach(list_file IN LISTS lists)
    # Build folders inside the tree (build, build-asan, ...) are none of its
    # sources, and tests running beside this one write and delete list files
    # there.
    file(RELATIVE_PATH relative "${ROOT}" "${list_file}")
    if(relative MATCHES "^build[^/]*/")
      continue()
    endif()
    file(STRINGS "${list_file}" adds REGEX "add_(executable|library)\\(")
    foreach(add IN LISTS adds)
      if(add MATCHES "add_(executable|library)\\(([A-Za-z0-9_]+)")
        list(APPEND targets "${CMAKE_MATCH_2}")
      endif()
    endforeach()
  endforeach()
  string(REGEX MATCHALL "`[^`\n]+`" quoted "${readme}")
  list(REMOVE_DUPLICATES quoted)
  foreach(q IN LISTS quoted)
    string(REGEX REPLACE "^`(.*)`$" "\\1" name "${q}")
    if(name MATCHES "^build/bin/([A-Za-z0-9_]+)$")
      if(NOT CMAKE_MATCH_1 IN_LIST targets)
        list(APPEND problems "${name}: no such program among the build's targets")
      endif()
    elseif(name MATCHES "^build/" OR name MATCHES "[<>*$ ]")
      # the build's own output, or a pattern
    elseif(name MATCHES "^[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)*/$")
      if(NOT IS_DIRECTORY "${ROOT}/${name}")
        list(APPEND problems "${name}: no such folder")
      endif()
    elseif(name MATCHES "^[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)+\\.[A-Za-z0-9]+$")
      if(NOT EXISTS "${ROOT}/${name}")
        list(APPEND problems "${name}: no such file")
      endif()
    endif()
  endforeach()
  # Pages linked from the README.
  string(REGEX MATCHALL "\\(([A-Za-z0-9_./-]+\\.(md|png))\\)" links "${readme}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\((.*)\\)$" "\\1" target "${link}")
    if(NOT EXISTS "${ROOT}/${target}")
      list(APPEND problems "${target}: linked, but there is no such file")
    endif()
  endforeach()
endif()

report_problems("README.md does not match the tree" "README.md matches the tree")
