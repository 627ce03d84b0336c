// The system's folders as the user set them up: the keys of section
// "Velmarin Locations" in "Velmarin.ini" (in the profile folder): LogFile,
// TerseLogFile, Common Files.
#pragma once

#include <string>

// The value of `key` in "Velmarin Locations" ("" when it is not set).
std::string VelmarinLocation(const char* key);

// The "Common Files" folder, or "" when the key is missing or too short to
// name a folder (fewer than 3 characters), which callers report as not
// installed.
std::string CommonFilesFolder();
