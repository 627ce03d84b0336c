// What the tests of the CLS run and predict objects share: the reference
// data sets in the warehouse (a DATASET with a SUBSET of X and Y, the class
// vector in the options), the run options record and the reading of result
// tables.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/regression/cls/CCoCLS.h"
#include "interfaces/IDoCLS.h"
#include "models/AlgOptions.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/algorithms/regression/cls/CLSReference.h"
#include "tests/support/FoundationTestSupport.h"

namespace clstest {

inline ROptCLSstruct Options(ValidationChoice validation, LONG leaveOut, float probability = 0.95f) {
  ROptCLSstruct r{};
  r.eScalingChoice = NOSCALE;
  r.fModelingProb = probability;
  r.eValidationChoice = validation;
  r.lLeaveOutNum = leaveOut;
  return r;
}

// The options node of a run on reference set `d`: its X and Y in a subset,
// CLS options of `record` holding the class vector. *dataset gets the
// DATASET node.
inline EXTERN_DATA_WAREHOUSE_ID RunNodes(IShareData* dw, const clsref::DataSet& d, const ROptCLSstruct& record,
                                         EXTERN_DATA_WAREHOUSE_ID* dataset) {
  NVectorFloat* x = cobasetest::MakeFloats(d.p, d.n, [&](ULONG c, ULONG r) { return d.x[(r - 1) * d.p + (c - 1)]; });
  NVectorFloat* y = cobasetest::MakeFloats(d.m, d.n, [&](ULONG c, ULONG r) { return d.y[(r - 1) * d.m + (c - 1)]; });
  auto* options = new CLSOptions(&record);
  auto* classes = new NVectorFloat(1, d.n);
  for (ULONG r = 0; r < d.n; ++r) classes->Set(static_cast<float>(d.classes[r]), r);
  EXPECT_TRUE(options->SetDataSlot1(classes));
  return cobasetest::RunOptionsNode(dw, x, y, options, dataset);
}

// One answer of GetResultMatrix.
struct Table {
  HRESULT hr = E_FAIL;
  LONG cols = -1, rows = -1;
  std::vector<float> v;
};

inline Table Get(IDoCLS* cls, LONG which, LONG child = 1, LONG best = 0) {
  Table t;
  SAFEARRAY* sa = nullptr;
  t.hr = cls->GetResultMatrix(static_cast<CLSResult>(which), child, best, &t.cols, &t.rows, &sa);
  t.v = algtest::TakeFloats(sa);
  return t;
}

inline LONG BestBaseline(IDoCLS* cls) {
  LONG best = -1;
  EXPECT_EQ(cls->GetBestBaseline(&best), S_OK);
  return best;
}

// The selector of a reference table name.
inline LONG Selector(const std::string& name) {
  static const std::pair<const char*, CLSResult> names[] = {
      {"clsPures", clsPures},
      {"clsKhat", clsKhat},
      {"clsErrors", clsErrors},
      {"clsXResiduals", clsXResiduals},
      {"clsModelResiduals", clsModelResiduals},
      {"clsValidatedPredictedY", clsValidatedPredictedY},
      {"clsValidatedXResiduals", clsValidatedXResiduals},
      {"clsPerY_YFit", clsPerY_YFit},
      {"clsPerY_BoundedPures", clsPerY_BoundedPures},
      {"clsPerY_OutlierDiagnostics", clsPerY_OutlierDiagnostics},
      {"clsOutlierDiagnosticCutoffs", clsOutlierDiagnosticCutoffs},
      {"clsPerY_RegressionVector", clsPerY_RegressionVector},
  };
  for (const auto& [n, s] : names)
    if (name == n) return s;
  return -1;
}

}  // namespace clstest
