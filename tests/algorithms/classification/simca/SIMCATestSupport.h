// What the tests of the SIMCA run and predict objects share: iris and wine
// (tests/data/core, classes shifted to 1..3; every third sample held out),
// the numpy transcription (fixtures/make_simca_reference.py ->
// simca_reference.txt), the run options record, the warehouse nodes of a
// run and the reading of result tables.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/IDoSIMCA.h"
#include "interfaces/ISIMCAPredict.h"
#include "models/AlgOptions.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"

namespace simcatest {

struct DataSet {
  std::string name;
  std::vector<std::vector<float>> cal, held;
  std::vector<float> calClasses, heldClasses;
  LONG factors = 0;
};

inline const DataSet& Data(const std::string& name) {
  static std::map<std::string, DataSet> sets;
  auto it = sets.find(name);
  if (it != sets.end()) return it->second;
  DataSet d;
  d.name = name;
  const algtest::GasolineTable t = algtest::ReadCoreTable(name + ".csv");
  for (size_t i = 0; i < t.rows.size(); ++i) {
    std::vector<float> x(t.rows[i].begin(), t.rows[i].end() - 1);
    const float c = t.rows[i].back() + 1.0f;
    if (i % 3 != 2) {
      d.cal.push_back(x);
      d.calClasses.push_back(c);
    } else {
      d.held.push_back(x);
      d.heldClasses.push_back(c);
    }
  }
  d.factors = name == "iris" ? 3 : 8;
  return sets.emplace(name, d).first->second;
}

// Rows as a column-after-column array (p x n).
inline std::vector<float> Block(const std::vector<std::vector<float>>& rows) {
  std::vector<float> x;
  if (rows.empty()) return x;
  for (size_t j = 0; j < rows[0].size(); ++j)
    for (const auto& r : rows) x.push_back(r[j]);
  return x;
}

// The fixture's lines by their key ("iris LOCAL MCENTER distances 0").
inline const std::map<std::string, std::vector<double>>& Reference() {
  static const std::map<std::string, std::vector<double>> t = [] {
    std::map<std::string, std::vector<double>> m;
    const std::string problem =
        algtest::ReadFixtureLines(ALG_FIXTURES, "simca_reference.txt", [&](const std::string& first, std::istream& s) {
          std::string key = first, w;
          for (int i = 1; i < 5 && s >> w; ++i) key += " " + w;
          if (!key.empty() && key.back() == ':') key.pop_back();
          m[key] = algtest::ReadNumbers(s);
        });
    if (!problem.empty()) m["problem"] = {};
    return m;
  }();
  return t;
}
inline const std::vector<double>& Ref(const std::string& run, const std::string& table, int cls = 0) {
  static const std::vector<double> none;
  auto it = Reference().find(run + " " + table + " " + std::to_string(cls));
  return it == Reference().end() ? none : it->second;
}

inline ROptSIMCAstruct Options(ScalingChoice scaling, LONG factors, ScopeChoice scope, float probability = 0.95f) {
  ROptSIMCAstruct r{};
  r.eScalingChoice = scaling;
  r.lNumFactorsToExtract = factors;
  r.fModelingProb = probability;
  r.eScopeChoice = scope;
  return r;
}

// A DATASET with a SUBSET of X (rows) and a C block of `classes`, and an
// ALGRUN_OPTIONS child of the subset holding SIMCA options of `record`; the
// options node. The DATASET goes into *dataset.
inline EXTERN_DATA_WAREHOUSE_ID RunNodes(IShareData* dw, const std::vector<std::vector<float>>& rows,
                                         const std::vector<float>& classes, const ROptSIMCAstruct& record,
                                         EXTERN_DATA_WAREHOUSE_ID* dataset) {
  const ULONG p = static_cast<ULONG>(rows[0].size()), n = static_cast<ULONG>(rows.size());
  NVectorFloat* x = cobasetest::MakeFloats(p, n, [&](ULONG c, ULONG r) { return rows[r - 1][c - 1]; });
  NVectorFloat* c = cobasetest::MakeFloats(1, n, [&](ULONG, ULONG r) { return classes[r - 1]; });
  return cobasetest::RunOptionsNode(dw, x, nullptr, new SIMCAOptions(&record), dataset, c);
}

inline bool Seen(ULONG code, const char* text = nullptr) {
  const testsupport::ErrorSeen e = testsupport::FindError(code);
  return e.code == code && (text == nullptr || e.param == text);
}

struct Table {
  HRESULT hr = E_FAIL;
  LONG cols = -1, rows = -1;
  std::vector<float> v;
  float At(LONG c, LONG r) const { return v[static_cast<size_t>(c - 1) * rows + static_cast<size_t>(r - 1)]; }
};

// `got` equals `want` to `tol` times the largest element of `want`; with
// `signs`, each column of `rows` elements may be negated as a whole (the
// sign of a singular vector is free).
inline void ExpectClose(const std::vector<float>& got, const std::vector<double>& want, double tol,
                        const std::string& what, LONG signRows = 0) {
  ASSERT_EQ(got.size(), want.size()) << what;
  double largest = 0.0;
  for (double w : want) largest = std::max(largest, std::fabs(w));
  std::vector<double> ref(want);
  if (signRows > 0)
    for (size_t start = 0; start + signRows <= ref.size(); start += static_cast<size_t>(signRows)) {
      double dot = 0.0;
      for (size_t i = start; i < start + static_cast<size_t>(signRows); ++i) dot += got[i] * ref[i];
      if (dot < 0)
        for (size_t i = start; i < start + static_cast<size_t>(signRows); ++i) ref[i] = -ref[i];
    }
  double worst = 0.0;
  size_t at = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (std::fabs(got[i] - ref[i]) > worst) worst = std::fabs(got[i] - ref[i]), at = i;
  EXPECT_LE(worst, tol * largest) << what << ": element " << at << " is " << got[at] << ", want " << ref[at];
}

}  // namespace simcatest
