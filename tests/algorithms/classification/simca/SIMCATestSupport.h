// What the tests of the SIMCA run and predict objects share: iris and wine
// (tests/data/core, classes shifted to 1..3; every third sample held out),
// the numpy transcription (fixtures/make_simca_reference.py ->
// simca_reference.txt) and the run options record; the warehouse nodes of
// a run and the reading of result tables come from ClassRunTestSupport.h.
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
#include "tests/algorithms/ClassRunTestSupport.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"

namespace simcatest {

using classtest::Block;
using classtest::Seen;
using classtest::Table;

struct DataSet : classtest::ClassSplit {
  LONG factors = 0;
};

inline const DataSet& Data(const std::string& name) {
  static std::map<std::string, DataSet> sets;
  auto it = sets.find(name);
  if (it != sets.end()) return it->second;
  DataSet d;
  classtest::SplitClasses(name, [](size_t i) { return i % 3 == 2; }, &d);
  d.factors = name == "iris" ? 3 : 8;
  return sets.emplace(name, d).first->second;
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

// A warehouse test making SIMCA run nodes (X, a C block, SIMCA options).
using SIMCARunTest = classtest::ClassRunTest<ROptSIMCAstruct, SIMCAOptions>;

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
