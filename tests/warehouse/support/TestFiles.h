// Files of the warehouse tests: each test's own fresh folder, and whole
// files read and written as bytes.
#pragma once

#include <string>
#include <vector>

namespace whtest {

// Makes a fresh, empty folder for the running test, named
// "<suite>.<test>" ('/' of parameterised names turned into '_') under
// `under` (relative to the working folder; "" for the working folder
// itself), and returns its path.
std::string FreshTestFolder(const std::string& under);

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// Names of the files in a folder, sorted.
std::vector<std::string> FilesIn(const std::string& dir);

}  // namespace whtest
