// What the tests of the PLS-DA run and predict objects share: iris and wine
// (tests/data/core, classes shifted to 1..3; samples whose number is a
// multiple of 5 held out), the R reference (fixtures/make_plsda_reference.R
// -> plsda_reference.txt) and the numpy class lists
// (fixtures/make_plsda_classes.py -> plsda_classes.txt), the run options
// record, the warehouse nodes of a run and the reading of result tables.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/IPLSDA.h"
#include "interfaces/IPLSDAPredict.h"
#include "models/AlgOptions.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"

namespace plsdatest {

// One data set: its calibration and held-out samples (rows of X), their
// classes (1..3), and the counts of the reference.
struct DataSet {
  std::string name;
  std::vector<std::vector<float>> cal, held;
  std::vector<float> calClasses, heldClasses;
  ULONG p = 0, A = 0, K = 0, best = 0;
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
    if ((i + 1) % 5 != 0) {
      d.cal.push_back(x);
      d.calClasses.push_back(c);
    } else {
      d.held.push_back(x);
      d.heldClasses.push_back(c);
    }
  }
  d.p = t.names.empty() ? 0 : static_cast<ULONG>(t.names.size() - 1);
  d.A = name == "iris" ? 3 : 8;
  d.K = 3;
  d.best = name == "iris" ? 3 : 7;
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

// A fixture file's lines by their first words: "iris coef 1 2" (set, key,
// class, factors), "iris runlist 7" (set, key, sample), ...
inline std::map<std::string, std::vector<double>> ReadKeyed(const std::string& file, int keyWords) {
  std::map<std::string, std::vector<double>> t;
  const std::string problem = algtest::ReadFixtureLines(ALG_FIXTURES, file, [&](const std::string& first,
                                                                               std::istream& s) {
    std::string key = first, w;
    for (int i = 1; i < keyWords && s >> w; ++i) key += " " + w;
    t[key] = algtest::ReadNumbers(s);
  });
  if (!problem.empty()) t["problem"] = {};
  return t;
}
inline const std::map<std::string, std::vector<double>>& Reference() {
  static const auto t = ReadKeyed("plsda_reference.txt", 4);
  return t;
}
inline const std::map<std::string, std::vector<double>>& Classes() {
  static const auto t = ReadKeyed("plsda_classes.txt", 3);
  return t;
}
inline const std::vector<double>& Ref(const std::string& set, const std::string& key, ULONG k, ULONG a) {
  static const std::vector<double> none;
  auto it = Reference().find(set + " " + key + " " + std::to_string(k) + " " + std::to_string(a));
  return it == Reference().end() ? none : it->second;
}
inline std::vector<double> ClassLine(const std::string& set, const std::string& key, ULONG i) {
  auto it = Classes().find(set + " " + key + " " + std::to_string(i));
  return it == Classes().end() ? std::vector<double>{} : it->second;
}

inline ROptPLSDAstruct Options(ScalingChoice scaling, LONG factors, ValidationChoice validation, LONG leaveOut,
                               float probability = 0.9999f) {
  ROptPLSDAstruct r{};
  r.eScalingChoice = scaling;
  r.lNumFactorsToExtract = factors;
  r.fModelingProb = probability;
  r.eValidationChoice = validation;
  r.lLeaveOutNum = leaveOut;
  return r;
}

// A DATASET with a SUBSET of X (rows) and a C block of `classes` (one
// column), and an ALGRUN_OPTIONS child of the subset holding PLS-DA options
// of `record`; the options node. The DATASET goes into *dataset.
inline EXTERN_DATA_WAREHOUSE_ID RunNodes(IShareData* dw, const std::vector<std::vector<float>>& rows,
                                         const std::vector<float>& classes, const ROptPLSDAstruct& record,
                                         EXTERN_DATA_WAREHOUSE_ID* dataset) {
  const ULONG p = static_cast<ULONG>(rows[0].size()), n = static_cast<ULONG>(rows.size());
  NVectorFloat* x = cobasetest::MakeFloats(p, n, [&](ULONG c, ULONG r) { return rows[r - 1][c - 1]; });
  NVectorFloat* c = cobasetest::MakeFloats(1, n, [&](ULONG, ULONG r) { return classes[r - 1]; });
  return cobasetest::RunOptionsNode(dw, x, nullptr, new PLSDAOptions(&record), dataset, c);
}

// Whether an error of `code` is pending whose first (string) parameter is
// `text` (any parameter when null).
inline bool Seen(ULONG code, const char* text = nullptr) {
  const testsupport::ErrorSeen e = testsupport::FindError(code);
  return e.code == code && (text == nullptr || e.param == text);
}

// One answer of GetResultMatrix or GetSummaryResultMatrix.
struct Table {
  HRESULT hr = E_FAIL;
  LONG cols = -1, rows = -1;
  std::vector<float> v;
  std::vector<float> Column(LONG c) const {
    if (c < 1 || c > cols) return {};
    return std::vector<float>(v.begin() + static_cast<size_t>(c - 1) * rows, v.begin() + static_cast<size_t>(c) * rows);
  }
  float At(LONG c, LONG r) const { return v[static_cast<size_t>(c - 1) * rows + static_cast<size_t>(r - 1)]; }
};

template <class Object, class Which>
Table Get(Object* o, Which which, LONG child = 1, LONG best = 0) {
  Table t;
  SAFEARRAY* sa = nullptr;
  t.hr = o->GetResultMatrix(which, child, best, &t.cols, &t.rows, &sa);
  t.v = algtest::TakeFloats(sa);
  return t;
}
template <class Object, class Which>
Table Summary(Object* o, Which which, const std::vector<float>& best = {}) {
  Table t;
  SAFEARRAY* sa = nullptr;
  algtest::FloatArg b(best);
  t.hr = o->GetSummaryResultMatrix(which, best.empty() ? nullptr : &b, &t.cols, &t.rows, &sa);
  t.v = algtest::TakeFloats(sa);
  return t;
}

// `got` equals `want` to `tol` times the largest element of `want`.
inline void ExpectClose(const std::vector<float>& got, const std::vector<double>& want, double tol,
                        const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  double largest = 0.0;
  for (double w : want) largest = std::max(largest, std::fabs(w));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol * largest) << what << " " << i;
}

// A class-list table (c by n) equals the numpy lines `key` 1..n (each
// padded with 0 to the table's width).
inline void ExpectClassLists(const Table& t, const std::string& set, const std::string& key, ULONG n) {
  ASSERT_EQ(t.hr, S_OK);
  ASSERT_EQ(t.rows, static_cast<LONG>(n));
  for (ULONG i = 1; i <= n; ++i) {
    std::vector<double> want = ClassLine(set, key, i);
    want.resize(static_cast<size_t>(t.cols), 0.0);
    for (LONG c = 1; c <= t.cols; ++c) EXPECT_EQ(t.At(c, static_cast<LONG>(i)), want[c - 1]) << key << " " << i;
  }
}
// A misclassification table (cols by rows) equals the numpy lines `key`.
inline void ExpectCounts(const Table& t, const std::string& set, const std::string& key) {
  ASSERT_EQ(t.hr, S_OK);
  for (LONG r = 1; r <= t.rows; ++r) {
    const std::vector<double> want = ClassLine(set, key, static_cast<ULONG>(r));
    ASSERT_EQ(want.size(), static_cast<size_t>(t.cols)) << key << " row " << r;
    for (LONG c = 1; c <= t.cols; ++c) EXPECT_EQ(t.At(c, r), want[c - 1]) << key << " " << r << "," << c;
  }
}

}  // namespace plsdatest
