// The PCA tests' reference data: the gasoline and wine tables of
// tests/data/core as matrices, and the fixture lines of
// fixtures/pca_reference.txt and varimax_r_reference.txt ("<key>: <values>").
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/Matrix.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace pcaref {

using Lines = std::map<std::string, std::vector<double>>;

// Every "<key>: <values>" line of the fixture `name`.
inline const Lines& Fixture(const std::string& name) {
  static std::map<std::string, Lines> cache;
  auto found = cache.find(name);
  if (found != cache.end()) return found->second;
  Lines lines;
  std::ifstream in(std::string(ALG_FIXTURES) + "/" + name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    lines[line.substr(0, colon)] = algtest::ReadNumbers(rest);
  }
  return cache[name] = lines;
}

inline const std::vector<double>& Values(const std::string& key, const std::string& name = "pca_reference.txt") {
  static const std::vector<double> none;
  const Lines& lines = Fixture(name);
  auto it = lines.find(key);
  return it != lines.end() ? it->second : none;
}

// A new matrix (count 0) of the gasoline absorbances (401 by 60) or the
// wine measurements (13 by 178), as 4-byte floats.
inline Matrix* LoadSet(const std::string& set) {
  std::vector<std::vector<float>> rows;
  if (set == "gasoline") {
    for (const auto& r : algtest::LoadGasolineTable().rows) rows.emplace_back(r.begin() + 1, r.end());
  } else {
    std::string folder = testsupport::TestDataFolder();
    if (folder.empty()) folder = "tests/data";
    std::ifstream in(folder + "/core/" + set + ".csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      std::vector<float> row;
      std::stringstream cells(line);
      std::string field;
      while (std::getline(cells, field, ',')) row.push_back(static_cast<float>(std::strtod(field.c_str(), nullptr)));
      row.pop_back();  // the class
      rows.push_back(row);
    }
  }
  if (rows.empty()) return nullptr;
  const ULONG n = static_cast<ULONG>(rows.size()), m = static_cast<ULONG>(rows[0].size());
  Matrix* X = new Matrix(m, n);
  for (ULONG i = 1; i <= n; ++i)
    for (ULONG j = 1; j <= m; ++j) X->Set(j, i, rows[i - 1][j - 1]);
  return X;
}

// The largest magnitude of `v`.
inline double MaxAbs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Whether eigenvalue a (1-based) lies within `fraction` (10 %) of a
// neighbour: NIPALS's 101 iterations leave such a factor short of full
// convergence.
inline bool CloseToNeighbour(const std::vector<double>& eig, size_t a, double fraction = 0.1) {
  auto close = [&](size_t b) {
    return b >= 1 && b <= eig.size() && std::fabs(eig[a - 1] - eig[b - 1]) < fraction * eig[a - 1];
  };
  return close(a - 1) || close(a + 1);
}

}  // namespace pcaref
