// What the tests of the PCR run and predict objects share: the gasoline
// table (the first 50 samples calibrate, the other 10 are predicted), the R
// reference of fixtures/make_copcr_reference.R (copcr_reference.txt), the
// run options record, the warehouse nodes of a run and the reading of
// result tables.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/regression/pcr/CCoPCR.h"
#include "interfaces/IDoPCR.h"
#include "models/AlgOptions.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"

namespace pcrtest {

using algtest::MaxAbs;
using algtest::WorstDiff;

constexpr ULONG kCal = 50, kVars = 401, kFactors = 10, kNew = 10;

// Absorbance of sample i (1-based, 1..60) at variable j (1-based).
inline float X(ULONG i, ULONG j) { return algtest::LoadGasolineTable().rows[i - 1][j]; }
inline float Octane(ULONG i) { return algtest::LoadGasolineTable().rows[i - 1][0]; }

// Samples first..first+n-1 as a column-after-column array (p x n).
inline std::vector<float> XBlock(ULONG first, ULONG n) {
  std::vector<float> x;
  for (ULONG j = 1; j <= kVars; ++j)
    for (ULONG i = 0; i < n; ++i) x.push_back(X(first + i, j));
  return x;
}
inline std::vector<float> OctaneBlock(ULONG first, ULONG n) {
  std::vector<float> y;
  for (ULONG i = 0; i < n; ++i) y.push_back(Octane(first + i));
  return y;
}

// The R reference: every line by its key and factor count ("coef 3",
// "cvpred6 2", "predict 10", "xmean", "ymean").
inline const std::map<std::string, std::vector<double>>& Reference() {
  static const std::map<std::string, std::vector<double>> table = [] {
    std::map<std::string, std::vector<double>> t;
    const std::string problem = algtest::ReadFixtureLines(ALG_FIXTURES, "copcr_reference.txt",
                                                          [&](const std::string& key, std::istream& s) {
                                                            if (key == "xmean" || key == "ymean" || key == "dims") {
                                                              t[key] = algtest::ReadNumbers(s);
                                                              return;
                                                            }
                                                            int a = 0;
                                                            s >> a;
                                                            t[key + " " + std::to_string(a)] = algtest::ReadNumbers(s);
                                                          });
    if (!problem.empty()) t["problem"] = {};
    return t;
  }();
  return table;
}
inline const std::vector<double>& Ref(const std::string& key, int a) {
  static const std::vector<double> none;
  auto it = Reference().find(key + " " + std::to_string(a));
  return it == Reference().end() ? none : it->second;
}



inline ROptPCRstruct Options(ScalingChoice scaling, LONG factors, ValidationChoice validation, LONG leaveOut) {
  ROptPCRstruct r{};
  r.eScalingChoice = scaling;
  r.lNumFactorsToExtract = factors;
  r.fModelingProb = 0.95f;
  r.eValidationChoice = validation;
  r.lLeaveOutNum = leaveOut;
  return r;
}

// One answer of GetResultMatrix.
struct Table {
  HRESULT hr = E_FAIL;
  LONG cols = -1, rows = -1;
  std::vector<float> v;
  std::vector<float> Column(LONG c) const {
    if (c < 1 || c > cols) return {};
    return std::vector<float>(v.begin() + static_cast<size_t>(c - 1) * rows, v.begin() + static_cast<size_t>(c) * rows);
  }
};

inline Table Get(IDoPCR* pcr, LONG which, LONG child = 1, LONG best = 0) {
  Table t;
  SAFEARRAY* sa = nullptr;
  t.hr = pcr->GetResultMatrix(static_cast<PCRResult>(which), child, best, &t.cols, &t.rows, &sa);
  t.v = algtest::TakeFloats(sa);
  return t;
}

inline std::vector<float> BestIs(IDoPCR* pcr) {
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(pcr->GetBestIForAllY(&sa), S_OK);
  return algtest::TakeFloats(sa);
}

// A DATASET with a SUBSET of the first 50 samples (X and octane), made by
// WarehouseData, and an ALGRUN_OPTIONS child of the subset holding PCR
// options of `record`; the options node. The DATASET goes into *dataset.
inline EXTERN_DATA_WAREHOUSE_ID RunNodes(IShareData* dw, const ROptPCRstruct& record,
                                         EXTERN_DATA_WAREHOUSE_ID* dataset) {
  NVectorFloat* x = cobasetest::MakeFloats(kVars, kCal, [](ULONG c, ULONG r) { return X(r, c); });
  NVectorFloat* y = cobasetest::MakeFloats(1, kCal, [](ULONG, ULONG r) { return Octane(r); });
  return cobasetest::RunOptionsNode(dw, x, y, new PCROptions(&record), dataset);
}

}  // namespace pcrtest
