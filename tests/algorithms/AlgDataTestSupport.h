// Test data of the algorithm suite, for every area: matrices from listed
// values, the lines and numbers of a fixture and the gasoline table
// (tests/data/core/gasoline.csv).
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Matrix.h"
#include "tests/support/PlatformTestSupport.h"

namespace algtest {

// A new matrix (reference count 0) of `cols` x `rows` from values listed
// column after column.
inline Matrix* MakeMatrix(ULONG cols, ULONG rows, const std::vector<double>& values) {
  Matrix* M = new Matrix(cols, rows);
  for (ULONG c = 1; c <= cols; ++c)
    for (ULONG r = 1; r <= rows; ++r) M->Set(c, r, static_cast<float>(values[(c - 1) * rows + r - 1]));
  return M;
}

// The numbers left on a fixture line (decimal or exponent notation).
inline std::vector<double> ReadNumbers(std::istream& in) {
  std::vector<double> v;
  std::string tok;
  while (in >> tok) v.push_back(std::strtod(tok.c_str(), nullptr));
  return v;
}

// Reads the fixture `folder`/`name`: every line but the empty ones and the
// comments ('#') goes to read(key, rest), its first word and a stream at
// the rest of it. "" when the file was read, else "cannot read <name>".
template <class Read>
std::string ReadFixtureLines(const std::string& folder, const std::string& name, Read&& read) {
  std::ifstream in(folder + "/" + name);
  if (!in) return "cannot read " + name;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream rest(line);
    std::string key;
    rest >> key;
    read(key, rest);
  }
  return "";
}

// The gasoline table: a header of quoted names ("octane", then the 401
// wavelengths), then one sample a line.
struct GasolineTable {
  std::vector<std::string> names;        // unquoted; octane first
  std::vector<std::vector<float>> rows;  // one per sample: octane, then the absorbances
};

// A table of tests/data/core (`file`: a header of names, quoted or not,
// then one sample a line of numbers): from the test data folder, or from
// tests/data below the working folder when no folder is given; empty when
// the file cannot be read.
inline GasolineTable ReadCoreTable(const std::string& file) {
  GasolineTable g;
  std::string folder = testsupport::TestDataFolder();
  if (folder.empty()) folder = "tests/data";
  std::ifstream in(folder + "/core/" + file);
  std::string line;
  if (!std::getline(in, line)) return g;
  std::stringstream header(line);
  std::string field;
  while (std::getline(header, field, ',')) {
    if (field.size() >= 2 && field.front() == '"') field = field.substr(1, field.size() - 2);
    g.names.push_back(field);
  }
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<float> row;
    std::stringstream cells(line);
    while (std::getline(cells, field, ',')) row.push_back(static_cast<float>(std::strtod(field.c_str(), nullptr)));
    g.rows.push_back(row);
  }
  return g;
}

// The gasoline table as read once.
inline const GasolineTable& LoadGasolineTable() {
  static const GasolineTable table = ReadCoreTable("gasoline.csv");
  return table;
}

}  // namespace algtest
