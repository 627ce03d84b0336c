// What the tests of the class-column runs (SIMCA, PLS-DA) share: a core data
// set split into calibration and held-out samples with their classes
// (shifted to 1..3), rows as a column-major block, the warehouse nodes of a
// run with a C block, the pending-error check, the reading of result tables
// and a warehouse fixture that removes the data sets it made.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"

namespace classtest {

// A data set's calibration and held-out samples (rows of X) and their
// classes.
struct ClassSplit {
  std::string name;
  std::vector<std::vector<float>> cal, held;
  std::vector<float> calClasses, heldClasses;
};

// Reads tests/data/core/<name>.csv (the class in its last column, from 0)
// into *d, sample i (from 0) held out where isHeld(i); the table read.
template <class IsHeld>
algtest::GasolineTable SplitClasses(const std::string& name, IsHeld isHeld, ClassSplit* d) {
  d->name = name;
  const algtest::GasolineTable t = algtest::ReadCoreTable(name + ".csv");
  for (size_t i = 0; i < t.rows.size(); ++i) {
    std::vector<float> x(t.rows[i].begin(), t.rows[i].end() - 1);
    const float c = t.rows[i].back() + 1.0f;
    if (!isHeld(i)) {
      d->cal.push_back(x);
      d->calClasses.push_back(c);
    } else {
      d->held.push_back(x);
      d->heldClasses.push_back(c);
    }
  }
  return t;
}

// Rows as a column-after-column array (p x n).
inline std::vector<float> Block(const std::vector<std::vector<float>>& rows) {
  std::vector<float> x;
  if (rows.empty()) return x;
  for (size_t j = 0; j < rows[0].size(); ++j)
    for (const auto& r : rows) x.push_back(r[j]);
  return x;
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

// A test on the global warehouse that makes the nodes of class-column runs
// (options record `Record`, held in the warehouse as `OptionsTag`) and
// removes their data sets after.
template <class Record, class OptionsTag>
class ClassRunTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void TearDown() override {
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }
  // A DATASET with a SUBSET of X (rows) and a C block of `classes` (one
  // column), and an ALGRUN_OPTIONS child of the subset holding the options
  // of `record`; the options node.
  EXTERN_DATA_WAREHOUSE_ID Nodes(const std::vector<std::vector<float>>& rows, const std::vector<float>& classes,
                                 const Record& record) {
    const ULONG p = static_cast<ULONG>(rows[0].size()), n = static_cast<ULONG>(rows.size());
    NVectorFloat* x = cobasetest::MakeFloats(p, n, [&](ULONG c, ULONG r) { return rows[r - 1][c - 1]; });
    NVectorFloat* c = cobasetest::MakeFloats(1, n, [&](ULONG, ULONG r) { return classes[r - 1]; });
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node =
        cobasetest::RunOptionsNode(dw_, x, nullptr, new OptionsTag(&record), &dataset, c);
    datasets_.push_back(dataset);
    return node;
  }

  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

}  // namespace classtest
