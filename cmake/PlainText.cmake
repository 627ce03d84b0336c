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
