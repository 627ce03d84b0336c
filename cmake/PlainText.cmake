# What the document checks share: the pattern of a name, the text they read
# and how they report what they find.
include_guard(GLOBAL)

# The pattern of a C++ name, as the document checks read names.
set(id "[A-Za-z_][A-Za-z0-9_]*")

# Text read by the document checks, made safe for CMake lists: lists split
# on semicolons and brackets keep list elements together, and neither
# carries meaning for the names and calls the checks read.
function(plain out text)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The text of the file at `path`, made plain.
function(read_plain out path)
  file(READ "${path}" text)
  plain(text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Ends a check: fails under `heading`, one mismatch of the caller's list
# `problems` a line, when there are any; else says `agreement`.
function(report_problems heading agreement)
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "${heading}:\n  ${text}")
  endif()
  message(STATUS "${agreement}")
endfunction()
