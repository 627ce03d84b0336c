// Each transform method on the gasoline NIR spectra (60 x 401, rows and
// columns excluded) against independent numpy/scipy results kept in
// fixtures/transform_reference.{txt,bin} (fixtures/make_transform_reference.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/framework/transform/Transform.h"
#include "core/DataBitmap.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "interfaces/TransformOpts.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/algorithms/framework/transform/TransformFixture.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using namespace transformfixture;
using testsupport::Released;

// ---- Building the engine's inputs -------------------------------------------------------

template <class T>
Released<T> Own(T* object) {
  if (object) object->AddRef();
  return Released<T>(object);
}

// Base indices of the bitmaps handed to the engine. The host's loader gives
// helper masks base 0 (column c is bit c - 1, the host's c-th byte); the
// warehouse's row and column masks have base 1.
struct Bases {
  ULONG rowsAndColumns = 1;
  ULONG helperMasks = 0;
};

Released<DataType> MakeHelper(const Fixture& f, const Helper& h, ULONG maskBase) {
  const float* v = &f.data[h.offset];
  if (h.kind == "vector") {
    Vector* out = new Vector(h.cols);
    for (ULONG i = 1; i <= h.cols; ++i) out->Set(i, v[i - 1]);
    return Released<DataType>(Own<DataType>(out).release());
  }
  if (h.kind == "mask") {
    DataBitmap* out = new DataBitmap(h.cols, false, maskBase);
    for (ULONG c = 1; c <= h.cols; ++c)
      if (v[c - 1] != 0.0f) out->SetBit(maskBase - 1 + c);
    return Released<DataType>(Own<DataType>(out).release());
  }
  Matrix* out = new Matrix(h.cols, h.rows);
  for (ULONG r = 1; r <= h.rows; ++r)
    for (ULONG c = 1; c <= h.cols; ++c) out->Set(c, r, v[(r - 1) * h.cols + (c - 1)]);
  return Released<DataType>(Own<DataType>(out).release());
}

// Row or column mask: row or column i is bit base - 1 + i.
Released<DataBitmap> MakeMask(ULONG bits, const std::vector<ULONG>& excluded, ULONG base) {
  DataBitmap* m = new DataBitmap(bits, false, base);
  for (ULONG i : excluded) m->SetBit(base - 1 + i);
  return Own(m);
}

// Runs the engine on a fixture case and compares its result, and for
// alignment its anchors, with the reference. Returns the largest difference
// as a share of its allowance.
double RunAndCompare(const RefCase& rc, Bases bases) {
  const Fixture& f = TheFixture();
  EXPECT_TRUE(f.problem.empty()) << f.problem;
  auto found = f.cases.find(rc.name);
  if (!f.problem.empty() || found == f.cases.end()) {
    ADD_FAILURE() << "case not in the fixture";
    return 0.0;
  }
  const FixtureCase& fc = found->second;

  TransformOpts opts;
  std::memset(&opts, 0, sizeof opts);
  for (const auto& [name, value] : fc.opts) EXPECT_TRUE(SetOption(opts, name, value)) << name;

  const std::vector<float> x = InputX(f, fc);
  Released<Matrix> X = Own(new Matrix(f.cols, f.rows));
  for (ULONG r = 1; r <= f.rows; ++r)
    for (ULONG c = 1; c <= f.cols; ++c) X->Set(c, r, x[(r - 1) * f.cols + (c - 1)]);

  Transform t;
  EXPECT_TRUE(t.Initialize(static_cast<LONG>(fc.methods.size()), fc.methods.data(), &opts));
  for (const Helper& h : fc.helpers) {
    Released<DataType> object = MakeHelper(f, h, bases.helperMasks);
    EXPECT_TRUE(t.SetHelper(h.item, object.get())) << "item " << h.item;
  }
  Released<DataBitmap> colMask = MakeMask(f.cols, f.excludedCols, bases.rowsAndColumns);
  Released<DataBitmap> rowMask = MakeMask(f.rows, f.excludedRows, bases.rowsAndColumns);
  t.SetColumnMask(colMask.get());
  t.SetRowMask(rowMask.get());
  EXPECT_TRUE(t.SetXData(X.get()));
  Released<Matrix> result = Own(t.CheckAndRun(false));
  if (!result) {
    ADD_FAILURE() << "no result: " << testsupport::DescribeErrors();
    return 0.0;
  }
  EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
  const double worstShare = CompareWithReference(rc, fc, x, *result);

  // Alignment also leaves the refined target anchors and the sample anchors.
  if (auto e = fc.extras.find("expect_refined_anchors"); e != fc.extras.end()) {
    Vector* refined = t.GetAlignToAnchors();
    if (refined == nullptr || refined->Size() != e->second.cols) {
      ADD_FAILURE() << "refined align-to anchors missing or of the wrong size";
    } else {
      for (ULONG j = 1; j <= e->second.cols; ++j)
        EXPECT_NEAR(refined->Get(j), f.data[e->second.offset + j - 1], kAnchorTolerance) << "target anchor " << j;
    }
  }
  CompareAlignedAnchors(fc, t.GetAlignedAnchors());
  return worstShare;
}

TEST(TransformReferenceFixture, EveryCaseHasATolerance) {
  const Fixture& f = TheFixture();
  ASSERT_TRUE(f.problem.empty()) << f.problem;
  EXPECT_EQ(f.cols, 401u);
  EXPECT_EQ(f.rows, 60u);
  std::set<std::string> listed;
  for (const RefCase& c : kCases) listed.insert(c.name);
  std::set<std::string> stored(f.order.begin(), f.order.end());
  EXPECT_EQ(listed, stored);
}

class TransformReference : public testsupport::ErrorScopeTest, public ::testing::WithParamInterface<RefCase> {};

TEST_P(TransformReference, MatchesIndependentCalculation) {
  const double share = RunAndCompare(GetParam(), Bases{});
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", share);
  RecordProperty("worst_share_of_tolerance", text);
}

// The engine reads every mask through its own base index: the masked cases
// give the same results with row and column masks of base 0 and helper
// masks of base 1.
class TransformReferenceBases : public testsupport::ErrorScopeTest {};

TEST_F(TransformReferenceBases, OtherBaseIndicesGiveTheSameResults) {
  for (const RefCase& rc : kCases) {
    const std::string name = rc.name;
    if (name.find("mask") == std::string::npos && name != "msc_runs" && name != "snv") continue;
    SCOPED_TRACE(name);
    RunAndCompare(rc, Bases{0, 1});
  }
}

INSTANTIATE_TEST_SUITE_P(GasolineSpectra, TransformReference, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RefCase>& info) { return std::string(info.param.name); });

}  // namespace
