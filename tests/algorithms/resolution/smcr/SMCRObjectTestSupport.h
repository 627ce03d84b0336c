// What the tests of the SMCR run and predict objects share: the run nodes
// of the two-source mixture and the reading of result tables.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "algorithms/resolution/smcr/CCoSMCR.h"
#include "interfaces/IDoSMCR.h"
#include "models/AlgOptions.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/algorithms/resolution/smcr/SMCRReference.h"
#include "tests/support/PlatformTestSupport.h"

namespace smcrtest {

struct Table {
  HRESULT hr = E_FAIL;
  LONG cols = -1, rows = -1;
  std::vector<float> v;
};

inline Table Get(IDoSMCR* smcr, LONG which, LONG child = 0, LONG best = 0) {
  Table t;
  SAFEARRAY* sa = nullptr;
  t.hr = smcr->GetResultMatrix(static_cast<SMCRResult>(which), child, best, &t.cols, &t.rows, &sa);
  t.v = algtest::TakeFloats(sa);
  return t;
}

// A DATASET with a SUBSET of the two-source mixture and an ALGRUN_OPTIONS
// child holding SMCR options of `record`; the options node (the DATASET in
// *dataset).
inline EXTERN_DATA_WAREHOUSE_ID RunNodes(IShareData* dw, const ROptSMCRstruct& record,
                                         EXTERN_DATA_WAREHOUSE_ID* dataset) {
  const alsref::Table& X = alsref::Get().X.at(2);
  NVectorFloat* x =
      cobasetest::MakeFloats(X.cols, X.rows, [&](ULONG c, ULONG r) { return X.values[(c - 1) * X.rows + r - 1]; });
  return cobasetest::RunOptionsNode(dw, x, nullptr, new SMCROptions(&record), dataset);
}

}  // namespace smcrtest
