// What a test of the running test program started again in a fresh process
// (testsupport::RunSelfInFreshProcess: a model saved here and loaded there,
// with nothing of this process's state) writes back: numbers, one a line.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace algtest {

// The numbers of a file, in order (none when it cannot be read).
inline std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream in(path);
  std::vector<float> v;
  float x = 0.0f;
  while (in >> x) v.push_back(x);
  return v;
}

}  // namespace algtest
