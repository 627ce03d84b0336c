// The PCA tests' reference data: the gasoline and wine tables of
// tests/data/core as matrices, and the fixture lines of
// fixtures/pca_reference.txt, varimax_r_reference.txt and
// pca_pairs_reference.txt ("<key>: <values>"), and the comparison of a
// factor up to its sign.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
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

// Column c of M.
inline std::vector<double> Column(Matrix* M, ULONG c) {
  std::vector<double> v;
  for (ULONG r = 1; r <= M->GetRows(); ++r) v.push_back(M->Get(c, r));
  return v;
}

// Each element of `actual` within `rel` of the largest expected magnitude,
// after the sign that brings the two together (a factor's sign is free).
template <class T>
void ExpectUpToSign(const std::vector<T>& actual, const std::vector<double>& expected, double rel,
                    const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  double dot = 0.0;
  for (size_t i = 0; i < actual.size(); ++i) dot += actual[i] * expected[i];
  const double sign = dot < 0.0 ? -1.0 : 1.0, largest = MaxAbs(expected);
  for (size_t i = 0; i < actual.size(); ++i)
    ASSERT_NEAR(sign * actual[i], expected[i], rel * largest) << what << " element " << i + 1;
}

// The tables with near-equal eigenvalue pairs and their exact factors,
// Q and T2 (fixtures/make_pca_pairs_reference.py).
inline constexpr const char* kPairs = "pca_pairs_reference.txt";
inline const char* const kPairTables[] = {"pair0.1", "pair1", "pair2"};

inline const std::vector<double>& Pairs(const std::string& name, const std::string& what) {
  return Values(name + " " + what, kPairs);
}

// A new matrix (count 0) of the pair table `name` as the script stored it;
// the gasoline spectra for "gasoline".
inline Matrix* LoadPairTable(const std::string& name) {
  if (name == "gasoline") return LoadSet(name);
  const auto& shape = Pairs(name, "shape");
  const auto& cells = Pairs(name, "table");
  if (shape.size() != 3) return nullptr;
  const ULONG n = static_cast<ULONG>(shape[0]), m = static_cast<ULONG>(shape[1]);
  if (cells.size() != static_cast<size_t>(n) * m) return nullptr;
  Matrix* X = new Matrix(m, n);
  for (ULONG i = 1; i <= n; ++i)
    for (ULONG j = 1; j <= m; ++j) X->Set(j, i, static_cast<float>(cells[(i - 1) * m + (j - 1)]));
  return X;
}

}  // namespace pcaref
