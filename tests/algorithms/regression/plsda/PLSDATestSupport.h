// What the tests of the PLS-DA run and predict objects share: iris and wine
// (tests/data/core, classes shifted to 1..3; samples whose number is a
// multiple of 5 held out), the R reference (fixtures/make_plsda_reference.R
// -> plsda_reference.txt) and the numpy class lists
// (fixtures/make_plsda_classes.py -> plsda_classes.txt), the run options
// record and the result-table getters; the warehouse nodes of a run come
// from ClassRunTestSupport.h.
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
#include "tests/algorithms/ClassRunTestSupport.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"

namespace plsdatest {

using classtest::Block;
using classtest::Seen;
using classtest::Table;

// One data set: its calibration and held-out samples (rows of X), their
// classes (1..3), and the counts of the reference.
struct DataSet : classtest::ClassSplit {
  ULONG p = 0, A = 0, K = 0, best = 0;
};

inline const DataSet& Data(const std::string& name) {
  static std::map<std::string, DataSet> sets;
  auto it = sets.find(name);
  if (it != sets.end()) return it->second;
  DataSet d;
  const algtest::GasolineTable t = classtest::SplitClasses(name, [](size_t i) { return (i + 1) % 5 == 0; }, &d);
  d.p = t.names.empty() ? 0 : static_cast<ULONG>(t.names.size() - 1);
  d.A = name == "iris" ? 3 : 8;
  d.K = 3;
  d.best = name == "iris" ? 3 : 7;
  return sets.emplace(name, d).first->second;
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

// A warehouse test making PLS-DA run nodes (X, a C block, PLS-DA options).
using PLSDARunTest = classtest::ClassRunTest<ROptPLSDAstruct, PLSDAOptions>;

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
