// The companion files of the readers that load a second file (LTI ".ING",
// NSAS ".CN"): its name, and whether it is there to be loaded.
#pragma once

#include <cstdio>
#include <string>

#include "platwin/win32.h"

// The file name with its extension (from the last '.' of the name, not of
// a folder) replaced by `extension`, or `extension` appended.
inline std::string CompanionFileName(const char* path, const char* extension) {
  std::string name = path != nullptr ? path : "";
  const size_t dot = name.rfind('.');
  const size_t slash = name.find_last_of("\\/");
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
  return name + extension;
}

// Whether the file can be opened for reading, under a name of either form
// ("C:\folder\name.ING" as the storage opens it, or /folder/name.ING).
inline bool CompanionFileExists(const std::string& name) {
  std::FILE* f = plat_fopen(name.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}
