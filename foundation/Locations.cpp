// Reads the keys of "Velmarin Locations" in "Velmarin.ini" for the log
// writer and for the file formats that need the "Common Files" folder.
#include "foundation/Locations.h"

#include "platwin/win32.h"

std::string VelmarinLocation(const char* key) {
  char buffer[2048] = {};
  GetPrivateProfileStringA("Velmarin Locations", key, "", buffer, sizeof buffer, "Velmarin.ini");
  return buffer;
}

std::string CommonFilesFolder() {
  std::string folder = VelmarinLocation("Common Files");
  if (folder.size() < 3) folder.clear();
  return folder;
}
