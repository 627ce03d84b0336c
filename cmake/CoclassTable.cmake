# The class tables the document checks compare: the algorithm suite's
# (interfaces/CalvexClasses.def) and the host guide's.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/PlainText.cmake)

# Reads the algorithm suite's class table (interfaces/CalvexClasses.def under
# `root`) for the checks of the documents: sets `classes` (the class names
# in table order) and, per class C, `class_C_built` ("yes", or "not yet"
# while its implementation is NotBuilt) and `class_C_interfaces` (the
# interfaces it answers, without IID_).
function(read_coclass_table root)
  file(STRINGS "${root}/interfaces/CalvexClasses.def" lines REGEX "^CALVEX_COCLASS\\(")
  set(classes "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^CALVEX_COCLASS\\([0-9]+, ([A-Za-z0-9_]+), ([A-Za-z0-9_]+)," m "${line}")
    set(class "${CMAKE_MATCH_1}")
    set(built "yes")
    if(CMAKE_MATCH_2 STREQUAL "NotBuilt")
      set(built "not yet")
    endif()
    string(REGEX MATCH "\\(([^()]*)\\)\\)$" m "${line}")
    string(REGEX MATCHALL "IID_[A-Za-z0-9_]+" own "${CMAKE_MATCH_1}")
    list(TRANSFORM own REPLACE "^IID_" "")
    list(APPEND classes ${class})
    set(class_${class}_built "${built}" PARENT_SCOPE)
    set(class_${class}_interfaces ${own} PARENT_SCOPE)
  endforeach()
  set(classes ${classes} PARENT_SCOPE)
endfunction()

# The rows of the host guide's class table (`guide`, the guide's plain text:
# the table under the header "| class | interfaces |"), one a list element:
# the rows whose first cell is a name in backticks.
function(guide_class_rows guide out)
  string(FIND "${guide}" "\n| class | interfaces |" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "docs/host-guide.md has no class table (a header \"| class | interfaces |\")")
  endif()
  string(SUBSTRING "${guide}" ${start} -1 table)
  string(REGEX MATCH "^\n(\\|[^\n]*\n)+" table "${table}")
  string(REGEX MATCHALL "\\| `${id}` \\|[^\n]*" rows "${table}")
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()
