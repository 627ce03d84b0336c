// The preprocessing engine: the included part of X, every check of a recipe
// with its message code and parameters, prediction mode, helper items, and
// the steps and numerical helpers on small cases whose answers are known in
// closed form. (The comparison with independent numerical references on
// real spectra is TransformReferenceTest.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/transform/Transform.h"
#include "core/DataBitmap.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Vector.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using numerics::Held;
using testsupport::ErrorSeen;

// The tests plant this value as a missing cell. Some of them compare it with EXPECT_EQ, so a step
// has to carry it through bit for bit instead of scaling or shifting it.
constexpr float kMiss = 1e38f;

// X with cols columns and rows rows; element (c, r) = f(c, r).
Matrix* MakeX(ULONG cols, ULONG rows, const std::function<float(ULONG, ULONG)>& f) {
  // The new matrix is returned as a raw pointer, and the caller has to wrap it in a Held, which
  // brings its reference count to 1. Element positions are 1-based, columns first.
  Matrix* x = new Matrix(cols, rows);
  for (ULONG c = 1; c <= cols; ++c)
    for (ULONG r = 1; r <= rows; ++r) x->Set(c, r, f(c, r));
  return x;
}

// The remainder applies to the product r * c: (3, 4) gives 12 % 7 = 5, so 1 + 3 + 1.25 = 5.25.
// Values are multiples of 0.25 and exact in a float, and at least 2, so log10 and the divisions
// are defined. Two cells can hold the same value, for example (1, 4) and (2, 7), both 3.
float Distinct(ULONG c, ULONG r) { return 1.0f + static_cast<float>(c) + 0.25f * static_cast<float>(r * c % 7); }

// A bitmap of n entries (base `base`) with the 1-based positions set.
DataBitmap* Bits(ULONG n, const std::vector<ULONG>& set, ULONG base = 1) {
  // Position i lands on bit base - 1 + i: with base 5, position 3 is bit 7. With base 0 the
  // unsigned subtraction wraps and the addition wraps back, so position 1 is bit 0. An empty set
  // gives a mask without a single one.
  DataBitmap* b = new DataBitmap(n, false, base);
  for (ULONG i : set) b->SetBit(base - 1 + i);
  return b;
}

// Copies a 0-based std::vector into a 1-based engine Vector, hence the i - 1. The result is a raw
// pointer that the caller has to hold.
Vector* Vec(const std::vector<float>& v) {
  Vector* out = new Vector(static_cast<ULONG>(v.size()));
  for (ULONG i = 1; i <= v.size(); ++i) out->Set(i, v[i - 1]);
  return out;
}

Vector* Filled(ULONG n, float value) { return Vec(std::vector<float>(n, value)); }

// One engine with its inputs, kept alive for the test.
struct Engine {
  // Declared first and therefore destroyed last: the holds on X and on the helpers are dropped
  // while the engine still exists.
  Transform t;
  Held<Matrix> x;
  // A case's setup fills the recipe and the options, and Run hands both to the engine afterwards.
  // The order of the codes is the order of the steps.
  std::vector<LONG> methods;
  // Value-initialised to zeros, and many cases rely on it: a setup that names just a method tests
  // it with a factor of 0, a length of 0 or a variable number of 0.
  TransformOpts opts{};
  Held<DataBitmap> rowMask, colMask;
  // Holds on the objects passed to Helper, including those later replaced in their slot. They last
  // until the Engine is destroyed, so a pointer obtained from a setup stays valid for the whole
  // case.
  std::vector<Held<DataType>*> helpers;

  Engine(ULONG cols, ULONG rows) : x(MakeX(cols, rows, Distinct)) {}
  // The holds were allocated one by one in Helper. Deleting them here drops the test's references,
  // and the engine's own go when t is destroyed after this body.
  ~Engine() {
    for (auto* h : helpers) delete h;
  }
  // Takes a freshly made object, holds it for the life of the Engine and puts it in the slot. The
  // object has to be of the kind the slot accepts, or the expectation fails. Calling it again for
  // the same item replaces what the engine reads.
  void Helper(ULONG item, DataType* object) {
    helpers.push_back(new Held<DataType>(object));
    EXPECT_TRUE(t.SetHelper(item, object));
  }
  // The local hold ends with this method while the mask is read later, in Run, so the engine has
  // to keep a reference of its own. ColMask works the same way.
  void RowMask(DataBitmap* b) {
    Held<DataBitmap> h(b);
    t.SetRowMask(b);
  }
  void ColMask(DataBitmap* b) {
    Held<DataBitmap> h(b);
    t.SetColumnMask(b);
  }
  // Setups place helpers and masks before this call, so Initialize must leave those slots as they
  // are. An empty recipe passes a count of 0 with whatever pointer an empty vector gives. The
  // caller holds the returned matrix, which is null when a check or a step refuses.
  Matrix* Run(bool prediction) {
    EXPECT_TRUE(t.Initialize(static_cast<LONG>(methods.size()), methods.data(), &opts));
    EXPECT_TRUE(t.SetXData(x.get()));
    return t.CheckAndRun(prediction);
  }
};

// googletest builds the fixture once per test, not once per case, so the loops over cases below
// call ClearErrors themselves to keep one case's errors out of the next.
class TransformTest : public testsupport::ErrorScopeTest {};

// ---- A lent X ----

// The bits of every visible cell, column by column.
std::vector<std::uint32_t> CellBits(Matrix* m) {
  // Comparing bit patterns is stricter than comparing floats: 0 and -0 count as different, and a
  // NaN equals itself. The list carries no dimensions, so callers compare columns and rows
  // separately.
  std::vector<std::uint32_t> bits;
  for (ULONG c = 1; c <= m->GetCols(); ++c)
    for (ULONG r = 1; r <= m->GetRows(); ++r) {
      const float v = m->Get(c, r);
      std::uint32_t b;
      // Copying the bytes is the defined way to read a float's bits; a pointer cast would break
      // the aliasing rules.
      std::memcpy(&b, &v, sizeof b);
      bits.push_back(b);
    }
  return bits;
}

// A lent X is read, never written, and the run gives to the last bit what
// a run on a private copy gives: for the steps that write from X into a
// block of their own in one pass and for Log10, which copies X first, alone
// and after another step, with and without excluded rows and columns. The
// result is never the lent matrix.
TEST_F(TransformTest, ALentXIsOnlyReadAndGivesWhatAPrivateCopyGives) {
  struct Case {
    const char* name;
    std::vector<LONG> methods;
  };
  const Case cases[] = {
      {"SNV", {tmSNV}},
      {"MSC", {tmMSC}},
      {"smooth", {tmSmooth}},
      {"first derivative", {tmDeriv1st}},
      {"second derivative", {tmDerivative2nd}},
      {"multiply", {tmMultiplyBy}},
      {"normalise", {tmNormVecLenTo}},
      {"subtract", {tmSubtract}},
      {"divide by the 1-norm", {tmDivideBy}},
      {"baseline spectrum", {tmBaselineCorrect}},
      {"log10", {tmLog10}},
      {"SNV then MSC", {tmSNV, tmMSC}},
      {"log10 then smooth", {tmLog10, tmSmooth}},
      {"smooth then first derivative", {tmSmooth, tmDeriv1st}},
  };
  struct Exclusion {
    std::vector<ULONG> rows, cols;
  };
  // From the 12 x 9 matrix these leave 12 x 9, 12 x 8, 11 x 9 and 10 x 7 cells: nothing left out,
  // one row, one column, and two of each.
  const Exclusion exclusions[] = {{{}, {}}, {{3}, {}}, {{}, {4}}, {{2, 7}, {5, 11}}};
  constexpr ULONG kCols = 12, kRows = 9;
  for (const Case& k : cases) {
    for (const Exclusion& e : exclusions) {
      SCOPED_TRACE(testing::Message() << k.name << ", " << e.rows.size() << " rows and " << e.cols.size()
                                      << " columns excluded");
      // Index 0 takes the run on a private copy and index 1 the run on the lent matrix. Both
      // outlive the inner loop, so they can be compared after the two engines are gone.
      Held<Matrix> results[2];
      Held<Matrix> lent(MakeX(kCols, kRows, Distinct));
      // Taken before either run, so that a write into the lent block shows up even when both
      // results agree.
      const std::vector<std::uint32_t> before = CellBits(lent.get());
      for (int lend = 0; lend < 2; ++lend) {
        Transform t;
        TransformOpts o{};
        // Each recipe gets the same options and reads the ones it needs. The factor and the length
        // must not be 0, since the option check of a normal run refuses both.
        o.lSmoothWindow = 5;
        o.lDerivativeWindow = 5;
        o.fMultiplyByVal = 2;
        o.fNormalizeTo = 1;
        o.fSubtractValue = 0.5f;
        // Makes the baseline step subtract the helper vector set below, instead of fitting a
        // baseline.
        o.eBLCChoice = blcSubtractSample;
        ASSERT_TRUE(t.Initialize(static_cast<LONG>(k.methods.size()), k.methods.data(), &o));
        std::vector<float> ideal(kCols);
        // The ideal spectrum must vary over the columns, because MSC fits a line against it and a
        // constant one would leave the slope undetermined. c is 0-based here, so the first value
        // is 2.
        for (ULONG c = 0; c < kCols; ++c) ideal[c] = 2.0f + std::sin(0.7f * static_cast<float>(c)) + 0.1f * c;
        Held<Vector> idealVector(Vec(ideal));
        Held<Vector> baseline(Filled(kCols, 0.25f));
        ASSERT_TRUE(t.SetHelper(thiMSCIdeal, idealVector.get()));
        ASSERT_TRUE(t.SetHelper(thiBLCSubtractThis, baseline.get()));
        Held<DataBitmap> rows(Bits(kRows, e.rows)), cols(Bits(kCols, e.cols));
        t.SetRowMask(rows.get());
        t.SetColumnMask(cols.get());
        // Built from the same function as the lent matrix, so the two runs start from equal cells.
        Held<Matrix> copied(MakeX(kCols, kRows, Distinct));
        if (lend) {
          ASSERT_TRUE(t.LendXData(lent.get()));
        } else {
          ASSERT_TRUE(t.SetXData(copied.get()));
        }
        results[lend].reset(t.CheckAndRun(false));
        ASSERT_NE(results[lend].get(), nullptr) << testsupport::DescribeErrors();
        EXPECT_NE(results[lend].get(), lent.get());
        // A different Matrix object could still share the lent block, so the data pointers are
        // compared as well.
        EXPECT_NE(results[lend]->ShareData(), lent->ShareData());
        // After a run the engine has let go of X, whether it was lent or set.
        EXPECT_EQ(t.GetX(), nullptr);
      }
      EXPECT_EQ(CellBits(lent.get()), before) << "the lent X was written";
      // Equal bit lists could come from different shapes, so the dimensions are settled first, and
      // a mismatch ends the test here.
      ASSERT_EQ(results[1]->GetCols(), results[0]->GetCols());
      ASSERT_EQ(results[1]->GetRows(), results[0]->GetRows());
      EXPECT_EQ(CellBits(results[1].get()), CellBits(results[0].get()));
      EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
    }
  }
}

// A step called on its own writes into the engine's block too: the lent X
// stays as it was and GetX gives the step's result.
TEST_F(TransformTest, AStepCalledOnItsOwnLeavesALentXAlone) {
  Held<Matrix> lent(MakeX(6, 4, Distinct));
  const std::vector<std::uint32_t> before = CellBits(lent.get());
  // One step that writes from X into a block of its own and one that copies X first. Both are
  // called through member pointers without Initialize and without masks, so the steps must work
  // with no recipe set.
  for (auto step : {&Transform::SNV, &Transform::Log10}) {
    Transform t;
    ASSERT_TRUE(t.LendXData(lent.get()));
    // Before the first step GetX hands out the lent matrix itself; after it, the engine's own
    // block.
    EXPECT_EQ(t.GetX(), lent.get());
    ASSERT_TRUE((t.*step)()) << testsupport::DescribeErrors();
    ASSERT_NE(t.GetX(), nullptr);
    EXPECT_NE(t.GetX(), lent.get());
    // Guards against a step that merely copies X: the cells must have changed while the lent ones
    // have not.
    EXPECT_NE(CellBits(t.GetX()), before);
    EXPECT_EQ(CellBits(lent.get()), before);
  }
  // A run in which no step changed X copies the lent X for its result.
  Transform t;
  // The reserved method passes in prediction, where it is skipped, whereas the check of a normal
  // run refuses it. That gives a run that succeeds without changing a cell.
  const LONG reserved = tmReserved;
  ASSERT_TRUE(t.Initialize(1, &reserved, nullptr));
  ASSERT_TRUE(t.LendXData(lent.get()));
  Held<Matrix> r(t.CheckAndRun(true));
  ASSERT_NE(r.get(), nullptr) << testsupport::DescribeErrors();
  EXPECT_NE(r.get(), lent.get());
  EXPECT_EQ(CellBits(r.get()), before);
  // t is still in scope, so its destructor has not run yet: the count of 1 shows that CheckAndRun
  // itself released the lent X. The engines of the loop above must have released theirs too.
  EXPECT_EQ(lent->GetRefCount(), 1u);
}

// ---- The included part ----

TEST_F(TransformTest, EmptyRecipeGivesTheIncludedPartOfX) {
  // The same column and row are excluded under three base indices, so an engine that assumed one
  // fixed base would drop the wrong ones or none.
  for (ULONG base : {0u, 1u, 5u}) {
    SCOPED_TRACE(base);
    Engine e(5, 12);
    e.ColMask(Bits(5, {3}, base));
    e.RowMask(Bits(12, {2}, base));
    Held<Matrix> r(e.Run(false));
    ASSERT_NE(r.get(), nullptr) << testsupport::DescribeErrors();
    ASSERT_EQ(r->GetCols(), 4u);
    ASSERT_EQ(r->GetRows(), 11u);
    const ULONG keptCols[] = {1, 2, 4, 5};
    for (ULONG oc = 1; oc <= 4; ++oc)
      for (ULONG orow = 1; orow <= 11; ++orow) {
        // Maps an output row back to its source around the excluded row 2: output row 1 is row 1,
        // output row 2 is row 3 and output row 11 is row 12.
        const ULONG row = orow < 2 ? orow : orow + 1;
        EXPECT_EQ(r->Get(oc, orow), Distinct(keptCols[oc - 1], row)) << oc << "," << orow;
      }
    EXPECT_FALSE(testsupport::HasAnyError());
  }
}

TEST_F(TransformTest, MasksAbsentOrShortIncludeEverything) {
  Engine e(4, 3);
  // Columns 3 and 4 lie beyond the end of this mask and count as included. No row mask is set at
  // all, which likewise keeps the three rows.
  e.ColMask(Bits(2, {}));  // covers columns 1 and 2 only
  Held<Matrix> r(e.Run(false));
  ASSERT_NE(r.get(), nullptr);
  EXPECT_EQ(r->GetCols(), 4u);
  EXPECT_EQ(r->GetRows(), 3u);
  EXPECT_FALSE(testsupport::HasAnyError());
}

TEST_F(TransformTest, XIsReleasedAfterEveryRun) {
  Engine e(4, 3);
  Held<Matrix> first(e.Run(false));
  ASSERT_NE(first.get(), nullptr);
  // Called on the same engine without a new SetXData. The first run has released X, so this one
  // must report the missing object and not reuse old cells.
  Held<Matrix> second(e.t.CheckAndRun(false));
  EXPECT_EQ(second.get(), nullptr);
  const ErrorSeen err = testsupport::FindError(ALGERR_MISSING_OBJECT);
  EXPECT_EQ(err.source, "Transform :: CheckAndRun");
  EXPECT_EQ(err.param, "Transform X matrix");
}

TEST_F(TransformTest, MissingValuesOutsideTheIncludedCellsDoNotStopARun) {
  Engine e(6, 5);
  e.x->Set(2, 1, kMiss);  // excluded column
  e.x->Set(4, 3, kMiss);  // excluded row
  e.ColMask(Bits(6, {2}));
  e.RowMask(Bits(5, {3}));
  // SNV takes its mean and deviation from the included columns, so neither planted value can enter
  // the statistics, and the run gives the 5 x 4 included part.
  e.methods = {tmSNV};
  Held<Matrix> r(e.Run(false));
  ASSERT_NE(r.get(), nullptr) << testsupport::DescribeErrors();
  EXPECT_EQ(r->GetCols(), 5u);
  EXPECT_EQ(r->GetRows(), 4u);
}

TEST_F(TransformTest, MissingValuesInIncludedCellsNameAtMostThreeColumns) {
  Engine e(8, 4);
  // Four included columns have a gap in row 2, but the message stops after three names: "2, 4, 5"
  // without 7.
  for (ULONG c : {2u, 4u, 5u, 7u}) e.x->Set(c, 2, kMiss);
  e.x->Set(3, 3, kMiss);  // in an excluded column: not named
  e.ColMask(Bits(8, {3}));
  // Run as a prediction, which shows that the test of the included cells is made there too, unlike
  // the option checks.
  Held<Matrix> r(e.Run(true));
  EXPECT_EQ(r.get(), nullptr);
  ASSERT_NO_FATAL_FAILURE(
      testsupport::ExpectNewestError(ALGERR_XFORM_MISSING_IN_CELLS, 2, "Transform::MissingValInIncludedXCell"));
  EXPECT_EQ(testsupport::FindError(ALGERR_XFORM_MISSING_IN_CELLS).param, "2, 4, 5");
}

// ---- Every check: code, source and parameters ----

struct CheckCase {
  // One recipe expected to fail and the exact error it has to declare. The setup works on an
  // Engine of 10 columns and 6 rows, which is where the limits in the expected words come from.
  const char* name;
  std::function<void(Engine&)> setup;
  ULONG code;
  const char* source;
  // One letter per parameter in order: s for a text, found in strings, and i for a number, found
  // in words. So "sii" goes with one string and two numbers.
  std::string types;
  std::vector<std::string> strings;
  std::vector<unsigned long long> words;
};

// Sources the engine gives for its errors. The row-block check is shared by the derivative,
// alignment and Whittaker cases, so its source does not tell which method asked for it.
const char* const kCheck = "Transform :: AlgRunErrorCheck";
const char* const kAnchors = "Transform :: CheckAnchors";
const char* const kAlignTo = "Transform :: CheckAlignToAnchors";
const char* const kAlignX = "Transform :: CheckOptionsForAlignXblock";
const char* const kRowBlock = "Transform :: CheckForMissingValuesInRowXblock";

// An Align recipe that passes every check (10 columns, 6 rows).
void AlignSetup(Engine& e) {
  e.methods = {tmAlign};
  // With 10 columns half the width is 5, which is also the size that passes; the cases below show
  // 3 and 7 refused.
  e.opts.lAlignWindow = 5;
  e.Helper(thiAlignToProfile, Filled(10, 1.0f));
  // Two target anchors, increasing and within 1 to 10. This item and thiAlignToAnchors are one
  // slot, so later cases replace or clear the vector through the other name.
  e.Helper(thiAlignToAnchorsOriginal, Vec({3, 7}));
  // One column per anchor and one row per included sample. The values equal the targets, so a case
  // can spoil a single cell and know the count it should get.
  Matrix* anchors = new Matrix(2, 6);
  for (ULONG r = 1; r <= 6; ++r) {
    anchors->Set(1, r, 3);
    anchors->Set(2, r, 7);
  }
  e.Helper(thiAlignAnchors, anchors);
}

std::vector<CheckCase> CheckCases() {
  // Builds a setup for a single derivative or smoothing step. The window goes to the option
  // belonging to the method, so the other window stays 0.
  auto deriv = [](LONG code, LONG window) {
    // Captures by value because the returned function outlives this call and its parameters.
    return [=](Engine& e) {
      e.methods = {code};
      (code == tmSmooth ? e.opts.lSmoothWindow : e.opts.lDerivativeWindow) = window;
    };
  };
  // Window limits come from the 10 columns: at least 5, and fewer than the number of columns, so 9
  // is the largest odd one. Windows 6 and 8 lie within the range and fail for being even, which is
  // a separate error.
  return {
      {"derivative window too small", deriv(tmDeriv1st, 4),
       ALGERR_VALUE_RANGE, kCheck, "sii", {"Derivative window"}, {5, 9}},
      {"derivative window too large", deriv(tmDerivative2nd, 11),
       ALGERR_VALUE_RANGE, kCheck, "sii", {"Derivative window"}, {5, 9}},
      {"derivative window even", deriv(tmDerivative2nd, 6),
       ERR_CODE_GENERAL, kCheck, "s", {"The window size must be odd."}, {}},
      {"smooth window too small", deriv(tmSmooth, 3), ALGERR_VALUE_RANGE, kCheck, "sii", {"Smooth window"}, {5, 9}},
      {"smooth window even", deriv(tmSmooth, 8), ERR_CODE_GENERAL, kCheck, "s", {"The window size must be odd."}, {}},
      {"derivative over a missing value in an excluded column",
       [deriv](Engine& e) {
         // Builds the setup and applies it at once. Window 5 is valid, so the check gets as far as
         // the missing values.
         deriv(tmDeriv1st, 5)(e);
         e.x->Set(4, 2, kMiss);
         e.x->Set(4, 5, kMiss);
         e.x->Set(4, 6, kMiss);  // excluded row: not counted
         // Column 4 is excluded, so the test of included cells passes. The derivative window still
         // covers excluded neighbours, so rows 2 and 5 are counted and the expected word is 2.
         e.ColMask(Bits(10, {4}));
         e.RowMask(Bits(6, {6}));
       },
       ALGERR_XFORM_MISSING_IN_ROWS, kRowBlock, "i", {}, {2}},
      {"multiply by zero", [](Engine& e) { e.methods = {tmMultiplyBy}; },
       ALGERR_XFORM_MULTIPLY_BY_ZERO, kCheck, "", {}, {}},
      {"multiply vector all zeros",
       [](Engine& e) {
         e.methods = {tmMultiplyBy};
         // Selects the helper vector as the factor, so fMultiplyByVal may stay 0 without raising
         // the multiply-by-zero error.
         e.opts.eMultiplyByChoice = mbBySample;
         e.Helper(thiMultiplyByThis, Filled(10, 0.0f));
       },
       ERR_CODE_GENERAL, kCheck, "s", {"Multiply vector is all zeros"}, {}},
      {"multiply vector with missing values",
       [](Engine& e) {
         e.methods = {tmMultiplyBy};
         e.opts.eMultiplyByChoice = mbBySample;
         // Gaps stand at 2, 4 and 9. Column 9 is excluded below, so two are counted.
         e.Helper(thiMultiplyByThis, Vec({1, kMiss, 1, kMiss, 1, 1, 1, 1, kMiss, 1}));
         e.ColMask(Bits(10, {9}));
       },
       ALGERR_XFORM_MULTIPLY_VEC_MISSING, kCheck, "i", {}, {2}},
      {"multiply vector absent",
       [](Engine& e) {
         e.methods = {tmMultiplyBy};
         // The choice asks for a vector and none is set, which must be reported as a missing
         // object before anything is read from it.
         e.opts.eMultiplyByChoice = mbBySample;
       },
       ALGERR_MISSING_OBJECT, kCheck, "s", {"Multiply-by vector"}, {}},
      {"normalise to zero", [](Engine& e) { e.methods = {tmNormVecLenTo}; },
       ALGERR_XFORM_NORMALIZE_TO, kCheck, "", {}, {}},
      {"normalise to a negative length",
       [](Engine& e) {
         e.methods = {tmNormVecLenTo};
         e.opts.fNormalizeTo = -1;
       },
       ALGERR_XFORM_NORMALIZE_TO, kCheck, "", {}, {}},
      {"subtract variable 0",
       [](Engine& e) {
         e.methods = {tmSubtract};
         // lSubtractValueAtVar stays 0, just below the first variable, 1. The next case uses 11,
         // just past the last one, 10.
         e.opts.eSubtractChoice = scAtVariable;
       },
       ALGERR_XFORM_SUBTRACT_VAR_RANGE, kCheck, "", {}, {}},
      {"subtract variable past the end",
       [](Engine& e) {
         e.methods = {tmSubtract};
         e.opts.eSubtractChoice = scAtVariable;
         e.opts.lSubtractValueAtVar = 11;
       },
       ALGERR_XFORM_SUBTRACT_VAR_RANGE, kCheck, "", {}, {}},
      {"subtract variable with a missing value",
       [](Engine& e) {
         e.methods = {tmSubtract};
         e.opts.eSubtractChoice = scAtVariable;
         e.opts.lSubtractValueAtVar = 4;
         e.x->Set(4, 3, kMiss);
         // Excluding column 4 keeps the gap out of the test of included cells, yet the step would
         // subtract that variable in its row. One row is affected, hence the word 1.
         e.ColMask(Bits(10, {4}));
       },
       ALGERR_XFORM_SUBTRACT_VAR_MISSING, kCheck, "i", {}, {1}},
      {"MSC without included variables",
       [](Engine& e) {
         e.methods = {tmMSC};
         e.Helper(thiMSCIdeal, Filled(10, 1));
         // With no column left there is nothing to fit. The ideal spectrum is supplied and long
         // enough, so the failure can only come from the mask.
         e.ColMask(Bits(10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
       },
       ALGERR_XFORM_NO_VARIABLES, kCheck, "", {}, {}},
      {"MSC ideal absent", [](Engine& e) { e.methods = {tmMSC}; },
       ALGERR_MISSING_OBJECT, kCheck, "s", {"MSC ideal spectrum"}, {}},
      {"MSC ideal too short",
       [](Engine& e) {
         e.methods = {tmMSC};
         // The words are the length found and the length needed: 9 and 10.
         e.Helper(thiMSCIdeal, Filled(9, 1));
       },
       ALGERR_XFORM_HELPER_SHORT, kCheck, "sii", {"MSC ideal spectrum"}, {9, 10}},
      {"MSC mask of zeros",
       [](Engine& e) {
         e.methods = {tmMSC};
         e.opts.vbMSCUsesMask = -1;
         e.Helper(thiMSCIdeal, Filled(10, 1));
         e.Helper(thiMSCMask, Bits(10, {}));
       },
       ALGERR_XFORM_MASK_EMPTY, kCheck, "", {}, {}},
      {"MSC mask with a lone one (any nonzero flag)",
       [](Engine& e) {
         e.methods = {tmMSC};
         e.opts.vbMSCUsesMask = 1;
         e.Helper(thiMSCIdeal, Filled(10, 1));
         // The ones form the run 2 to 3 and a lone one at 6. A line cannot be fitted through one
         // point, so the mask is refused. The flag of 1 also shows that the option counts as set
         // for values other than -1.
         e.Helper(thiMSCMask, Bits(10, {2, 3, 6}));
       },
       ALGERR_XFORM_MSC_MASK_RUNS, kCheck, "", {}, {}},
      {"MSC mask too short",
       [](Engine& e) {
         e.methods = {tmMSC};
         e.opts.vbMSCUsesMask = -1;
         e.Helper(thiMSCIdeal, Filled(10, 1));
         e.Helper(thiMSCMask, Bits(8, {1, 2}));
       },
       ALGERR_XFORM_HELPER_SHORT, kCheck, "sii", {"MSC mask"}, {8, 10}},
      {"MSC mask over an excluded column holding a missing value",
       [](Engine& e) {
         e.methods = {tmMSC};
         e.opts.vbMSCUsesMask = -1;
         e.Helper(thiMSCIdeal, Filled(10, 1));
         // The mask, not the column mask, decides which columns enter the fit, so the excluded
         // column 4 is read and its gap in row 2 spoils that row.
         e.Helper(thiMSCMask, Bits(10, {3, 4, 5}));
         e.x->Set(4, 2, kMiss);
         e.ColMask(Bits(10, {4}));
       },
       ALGERR_XFORM_MISSING_IN_ROWS, kCheck, "i", {}, {1}},
      {"MSC run of one included variable",
       [](Engine& e) {
         e.methods = {tmMSC};
         e.Helper(thiMSCIdeal, Filled(10, 1));
         // Excluding column 2 cuts the variables into the run 1 to 1 and the run 3 to 10. The
         // first has a single point, too few for a line.
         e.ColMask(Bits(10, {2}));
       },
       ALGERR_XFORM_MSC_VAR_RUNS, kCheck, "i", {}, {2}},
      {"divide by a mask of zeros",
       [](Engine& e) {
         e.methods = {tmDivideBy};
         e.opts.vbDivideByUsesMask = -1;
         e.opts.eDivideByChoice = dbSampleRange;
         e.Helper(thiDivideByMask, Bits(10, {}));
       },
       ALGERR_XFORM_MASK_EMPTY, kCheck, "", {}, {}},
      {"divide-by mask over an excluded column holding a missing value",
       [](Engine& e) {
         e.methods = {tmDivideBy};
         e.opts.vbDivideByUsesMask = -1;
         // The mask names the excluded column 7, so the divisor would be computed from its gaps in
         // rows 1 and 2, which gives the word 2.
         e.Helper(thiDivideByMask, Bits(10, {1, 7}));
         e.x->Set(7, 1, kMiss);
         e.x->Set(7, 2, kMiss);
         e.ColMask(Bits(10, {7}));
       },
       ALGERR_XFORM_MISSING_IN_ROWS, kCheck, "i", {}, {2}},
      {"divide by variable 0",
       [](Engine& e) {
         e.methods = {tmDivideBy};
         // The variable number stays 0 and is below the first column, so the range error comes
         // before any cell is looked at.
         e.opts.eDivideByChoice = dbValueAtVariable;
       },
       ALGERR_XFORM_DIVIDE_VAR_RANGE, "Transform :: CheckOptionsForDivideByVarNo", "", {}, {}},
      {"divide by a variable with a missing value",
       [](Engine& e) {
         e.methods = {tmDivideBy};
         e.opts.eDivideByChoice = dbValueAtVariable;
         e.opts.lDivideByValueAtVar = 10;
         e.x->Set(10, 1, kMiss);
         e.ColMask(Bits(10, {10}));
       },
       ALGERR_XFORM_DIVIDE_VAR_MISSING, "Transform :: CheckOptionsForDivideByVarNo", "i", {}, {1}},
      {"divide by a variable with zeros",
       [](Engine& e) {
         e.methods = {tmDivideBy};
         e.opts.eDivideByChoice = dbValueAtVariable;
         e.opts.lDivideByValueAtVar = 2;
         // Three rows hold a zero divisor, but row 6 is excluded just below, so two are counted.
         for (ULONG r : {1u, 4u, 6u}) e.x->Set(2, r, 0.0f);
         e.RowMask(Bits(6, {6}));
       },
       ALGERR_XFORM_DIVIDE_VAR_ZERO, "Transform :: CheckOptionsForDivideByVarNo", "i", {}, {2}},
      {"divide-by vector with missing values",
       [](Engine& e) {
         e.methods = {tmDivideBy};
         e.opts.eDivideByChoice = dbSampleVector;
         e.Helper(thiDivideByThis, Vec({1, kMiss, 1, 1, 1, 1, 1, 1, kMiss, 1, kMiss}));  // element 11 is not read
       },
       ALGERR_XFORM_DIVIDE_VEC_MISSING, "Transform :: CheckOptionsForDivideByVec", "i", {}, {2}},
      {"divide-by vector with zeros",
       [](Engine& e) {
         e.methods = {tmDivideBy};
         e.opts.eDivideByChoice = dbSubsetMean;
         // Zeros stand at 2 and 8 and a 1e-25 at 5. Column 8 is excluded, so the count of 2 means
         // that the tiny value at 5 is treated as zero as well.
         e.Helper(thiDivideBySampleVector, Vec({1, 0, 1, 1, 1e-25f, 1, 1, 0, 1, 1}));
         e.ColMask(Bits(10, {8}));
       },
       ALGERR_XFORM_DIVIDE_VEC_ZERO, "Transform :: CheckOptionsForDivideByVec", "i", {}, {2}},
      {"baseline vector with a missing value",
       [](Engine& e) {
         e.methods = {tmBaselineCorrect};
         e.opts.eBLCChoice = blcSubtractSample;
         // Gaps stand at 3 and 10, and the excluded column 10 does not count, which leaves 1.
         e.Helper(thiBLCSubtractThis, Vec({1, 1, kMiss, 1, 1, 1, 1, 1, 1, kMiss}));
         e.ColMask(Bits(10, {10}));
       },
       ALGERR_XFORM_BLC_VEC_MISSING, kCheck, "i", {}, {1}},
      {"quadratic baseline over two variables",
       [](Engine& e) {
         e.methods = {tmBaselineCorrect};
         e.opts.eBLCChoice = blcQuadraticFit;
         // Leaves columns 9 and 10. A quadratic has three coefficients, so two points cannot
         // determine it.
         e.ColMask(Bits(10, {1, 2, 3, 4, 5, 6, 7, 8}));
       },
       ALGERR_XFORM_BLC_TOO_FEW_VARS, kCheck, "", {}, {}},
      {"cubic baseline mask with three ones",
       [](Engine& e) {
         e.methods = {tmBaselineCorrect};
         e.opts.eBLCChoice = blcCubicFit;
         e.opts.vbBLCUsesMask = -1;
         // A cubic has four coefficients and the mask offers three points. The word reports the
         // ones found, 3.
         e.Helper(thiBLCMask, Bits(10, {1, 5, 9}));
       },
       ALGERR_XFORM_BLC_MASK_ONES, kCheck, "i", {}, {3}},
      {"baseline mask over an excluded column holding a missing value",
       [](Engine& e) {
         e.methods = {tmBaselineCorrect};
         e.opts.eBLCChoice = blcLinearFit;
         e.opts.vbBLCUsesMask = -1;
         // The fit takes its points from this mask, so the excluded column 3 still enters it, and
         // its gap in row 4 makes one row unusable.
         e.Helper(thiBLCMask, Bits(10, {1, 2, 3}));
         e.x->Set(3, 4, kMiss);
         e.ColMask(Bits(10, {3}));
       },
       ALGERR_XFORM_MISSING_IN_ROWS, kCheck, "i", {}, {1}},
      {"reserved method", [](Engine& e) { e.methods = {tmReserved}; }, ALGERR_XFORM_UNSUPPORTED, kCheck, "", {}, {}},
      {"align window 3",
       [](Engine& e) {
         AlignSetup(e);
         e.opts.lAlignWindow = 3;
       },
       ALGERR_XFORM_ALIGN_WINDOW, kAlignX, "i", {}, {5}},
      {"align window above cols / 2",
       [](Engine& e) {
         AlignSetup(e);
         e.opts.lAlignWindow = 7;
       },
       ALGERR_XFORM_ALIGN_WINDOW, kAlignX, "i", {}, {5}},
      {"align over a missing value in an excluded column",
       [](Engine& e) {
         AlignSetup(e);
         // The gap lies in an excluded column, but resampling a shifted row reads neighbouring
         // variables whether excluded or not, so the row is refused.
         e.x->Set(1, 1, kMiss);
         e.ColMask(Bits(10, {1}));
       },
       ALGERR_XFORM_MISSING_IN_ROWS, kRowBlock, "i", {}, {1}},
      {"align without a profile",
       [](Engine& e) {
         AlignSetup(e);
         // Passing null empties the slot that AlignSetup filled; the object itself lives on
         // through the Engine's hold.
         e.t.SetHelper(thiAlignToProfile, nullptr);
       },
       ALGERR_MISSING_OBJECT, kAlignX, "s", {"Align To profile"}, {}},
      {"align profile with missing values",
       [](Engine& e) {
         AlignSetup(e);
         e.Helper(thiAlignToProfile, Vec({1, kMiss, 1, 1, 1, 1, kMiss, 1, 1, 1}));
       },
       ALGERR_XFORM_PROFILE_MISSING, kAlignX, "i", {}, {2}},
      {"align without anchors",
       [](Engine& e) {
         AlignSetup(e);
         e.t.SetHelper(thiAlignAnchors, nullptr);
       },
       ALGERR_XFORM_NO_ANCHORS, kAnchors, "", {}, {}},
      {"anchor rows against included rows",
       [](Engine& e) {
         AlignSetup(e);
         // Anchor rows belong to included samples, not to rows of X. Two excluded rows leave 4
         // samples against 6 rows of anchors, reported in that order as 6 and 4.
         e.RowMask(Bits(6, {2, 3}));
       },
       ALGERR_XFORM_ANCHOR_ROWS, kAnchors, "ii", {}, {6, 4}},
      {"align without original align-to anchors",
       [](Engine& e) {
         AlignSetup(e);
         // Clears the original anchors, since both item codes address the same slot.
         e.t.SetHelper(thiAlignToAnchors, nullptr);
       },
       ALGERR_MISSING_OBJECT, kAnchors, "s", {"Original Align To anchors"}, {}},
      {"align-to anchors of another count",
       [](Engine& e) {
         AlignSetup(e);
         // Three targets against the two columns of the anchor matrix give the words 3 and 2.
         e.Helper(thiAlignToAnchorsOriginal, Vec({2, 5, 8}));
       },
       ALGERR_XFORM_TARGET_COUNT, kAlignTo, "ii", {}, {3, 2}},
      {"align-to anchors with a missing value",
       [](Engine& e) {
         AlignSetup(e);
         e.Helper(thiAlignToAnchors, Vec({3, kMiss}));
       },
       ALGERR_XFORM_TARGET_MISSING, kAlignTo, "i", {}, {1}},
      {"align-to anchors with a zero",
       [](Engine& e) {
         AlignSetup(e);
         e.Helper(thiAlignToAnchors, Vec({0, 4}));
       },
       ALGERR_XFORM_TARGET_ZERO, kAlignTo, "i", {}, {1}},
      {"align-to anchors past the end",
       [](Engine& e) {
         AlignSetup(e);
         // A fractional anchor is allowed, but 10.5 is past the last variable. The words are the
         // number of anchors outside the range, 1, and the number of columns, 10.
         e.Helper(thiAlignToAnchors, Vec({3, 10.5f}));
       },
       ALGERR_XFORM_TARGET_RANGE, kAlignTo, "ii", {}, {1, 10}},
      {"an align-to anchor that is not a number",
       [](Engine& e) {
         AlignSetup(e);
         // Every ordered comparison with a NaN is false, so a test for "below 1 or above 10" would
         // let it pass. The check has to count it as out of range.
         e.Helper(thiAlignToAnchors, Vec({std::nanf("")}));
         // A single anchor column to match the single target; otherwise the counts would differ
         // and that error would come instead.
         e.Helper(thiAlignAnchors, new Matrix(1, 6));
         static_cast<Matrix*>(e.t.GetHelper(thiAlignAnchors))->Set(3.0f);
       },
       ALGERR_XFORM_TARGET_RANGE, kAlignTo, "ii", {}, {1, 10}},
      {"align-to anchors not increasing",
       [](Engine& e) {
         AlignSetup(e);
         // Equal anchors leave a stretch of zero length between them, so the order has to be
         // strictly increasing.
         e.Helper(thiAlignToAnchors, Vec({7, 7}));
       },
       ALGERR_XFORM_TARGET_ORDER, kAlignTo, "", {}, {}},
      {"anchor data with a missing value",
       [](Engine& e) {
         AlignSetup(e);
         // GetHelper returns the matrix the engine holds, not a copy, so this changes the input of
         // the coming run.
         static_cast<Matrix*>(e.t.GetHelper(thiAlignAnchors))->Set(2, 4, kMiss);
       },
       ALGERR_XFORM_ANCHORS_MISSING, kAnchors, "i", {}, {1}},
      {"anchor 0 with the anchors taken as given",
       [](Engine& e) {
         AlignSetup(e);
         // A window of 0 means that the anchors are used as given. A 0 then no longer asks for a
         // search, so both the 0 and the 11 of row 2 are counted.
         e.opts.lAlignWindow = 0;
         static_cast<Matrix*>(e.t.GetHelper(thiAlignAnchors))->Set(1, 2, 0);
         static_cast<Matrix*>(e.t.GetHelper(thiAlignAnchors))->Set(2, 2, 11);
       },
       ALGERR_XFORM_ANCHOR_RANGE_FIXED, kAnchors, "ii", {}, {2, 10}},
      {"anchor past the end with a search window",
       [](Engine& e) {
         AlignSetup(e);
         static_cast<Matrix*>(e.t.GetHelper(thiAlignAnchors))->Set(1, 2, 0);  // valid: searched
         static_cast<Matrix*>(e.t.GetHelper(thiAlignAnchors))->Set(2, 2, 11);
         // Three unusual cells, two of them counted: 11 is past the end and 0.5 lies between the
         // special value 0 and the first variable.
         static_cast<Matrix*>(e.t.GetHelper(thiAlignAnchors))->Set(2, 3, 0.5f);
       },
       ALGERR_XFORM_ANCHOR_RANGE, kAnchors, "ii", {}, {2, 10}},
      {"Whittaker lambda too small",
       [](Engine& e) {
         e.methods = {tmWhittaker};
         e.opts.fWhittakerLam = 999;
         // P is within its bounds, so the lambda alone can cause the error. In the two cases on P
         // it is the other way round.
         e.opts.fWhittakerP = 0.01f;
       },
       ALGERR_INVALID_OPTION, kCheck, "s", {"Lambda"}, {}},
      {"Whittaker lambda too large",
       [](Engine& e) {
         e.methods = {tmWhittaker};
         e.opts.fWhittakerLam = 2e9f;
         e.opts.fWhittakerP = 0.01f;
       },
       ALGERR_INVALID_OPTION, kCheck, "s", {"Lambda"}, {}},
      {"Whittaker p too small",
       [](Engine& e) {
         e.methods = {tmWhittaker};
         e.opts.fWhittakerLam = 1e5f;
         e.opts.fWhittakerP = 0.0005f;
       },
       ALGERR_INVALID_OPTION, kCheck, "s", {"P"}, {}},
      {"Whittaker p too large",
       [](Engine& e) {
         e.methods = {tmWhittaker};
         e.opts.fWhittakerLam = 1e5f;
         // Just above 0.3, which ChecksPassAtTheirBounds shows to be accepted.
         e.opts.fWhittakerP = 0.31f;
       },
       ALGERR_INVALID_OPTION, kCheck, "s", {"P"}, {}},
      {"Whittaker over a missing value in an excluded column",
       [](Engine& e) {
         e.methods = {tmWhittaker};
         e.opts.fWhittakerLam = 1e5f;
         e.opts.fWhittakerP = 0.01f;
         e.x->Set(5, 3, kMiss);
         e.ColMask(Bits(10, {5}));
       },
       ALGERR_XFORM_MISSING_IN_ROWS, kRowBlock, "i", {}, {1}},
      {"the first failure in list order",
       [](Engine& e) {
         // Two methods would fail here, since the length and the factor are both 0. Log10 raises
         // no error, so normalising comes first in the list and its error is the one expected.
         e.methods = {tmLog10, tmNormVecLenTo, tmMultiplyBy};
         e.opts.fMultiplyByVal = 0;
       },
       ALGERR_XFORM_NORMALIZE_TO, kCheck, "", {}, {}},
  };
}

TEST_F(TransformTest, EveryCheckDeclaresItsCodeAndParameters) {
  for (const CheckCase& c : CheckCases()) {
    SCOPED_TRACE(c.name);
    testsupport::ClearErrors();
    Engine e(10, 6);
    c.setup(e);
    // A normal run, because a prediction skips the option checks.
    Held<Matrix> r(e.Run(false));
    EXPECT_EQ(r.get(), nullptr);
    const std::vector<ErrorSeen> pending = testsupport::PendingErrors();
    ASSERT_FALSE(pending.empty());
    // Just the front entry is compared, so further errors declared after the first failure do not
    // disturb a case.
    const ErrorSeen& err = pending.front();
    EXPECT_EQ(err.code, c.code) << testsupport::DescribeErrors();
    EXPECT_EQ(err.severity, 2u);
    EXPECT_EQ(err.source, c.source);
    EXPECT_EQ(err.types, c.types);
    EXPECT_EQ(err.strings, c.strings);
    EXPECT_EQ(err.words, c.words);
  }
}

// The passing neighbours of the failing cases above.
TEST_F(TransformTest, ChecksPassAtTheirBounds) {
  // A setup that must get through the option check. Whether the steps would then succeed is left
  // open.
  struct Pass {
    const char* name;
    std::function<void(Engine&)> setup;
  };
  const std::vector<Pass> cases = {
      {"derivative window 9 of 10 columns",
       [](Engine& e) {
         e.methods = {tmDeriv1st};
         e.opts.lDerivativeWindow = 9;
       }},
      {"MSC mask whose last run reaches the end",
       [](Engine& e) {
         e.methods = {tmMSC};
         e.opts.vbMSCUsesMask = -1;
         e.Helper(thiMSCIdeal, Vec({1, 4, 9, 16, 25, 36, 49, 64, 81, 100}));
         // The runs are 2 to 4 and a lone 10. A lone one is accepted when it sits at the last
         // column, unlike the 6 in the failing case.
         e.Helper(thiMSCMask, Bits(10, {2, 3, 4, 10}));
       }},
      {"MSC included run of one at the end",
       [](Engine& e) {
         e.methods = {tmMSC};
         e.Helper(thiMSCIdeal, Filled(10, 1));
         // Leaves 1 to 8 and a lone 10, again a single variable at the end.
         e.ColMask(Bits(10, {9}));
       }},
      {"align with searched anchors of 0", [](Engine& e) {
         AlignSetup(e);
         // With the window of 5 set by AlignSetup, a 0 asks for a search around the target anchor,
         // so it is not out of range.
         static_cast<Matrix*>(e.t.GetHelper(thiAlignAnchors))->Set(1, 2, 0);
       }},
      {"Whittaker at its bounds",
       [](Engine& e) {
         e.methods = {tmWhittaker};
         e.opts.fWhittakerLam = 1e9f;
         e.opts.fWhittakerP = 0.3f;
       }},
      {"divide-by choice 7 is not checked (the step fails)",
       [](Engine& e) {
         e.methods = {tmDivideBy};
         // A value outside the choices used elsewhere. The check lets it through and the step
         // itself refuses it, as AnUnhandledDivideByChoiceFailsTheStep shows.
         e.opts.eDivideByChoice = static_cast<DivideByChoice>(7);
       }},
  };
  for (const Pass& p : cases) {
    SCOPED_TRACE(p.name);
    Engine e(10, 6);
    p.setup(e);
    EXPECT_TRUE(e.t.Initialize(static_cast<LONG>(e.methods.size()), e.methods.data(), &e.opts));
    EXPECT_TRUE(e.t.SetXData(e.x.get()));
    // Calls the check directly instead of CheckAndRun, so no step runs and a failing step cannot
    // be mistaken for a failing check.
    EXPECT_TRUE(e.t.AlgRunErrorCheck()) << testsupport::DescribeErrors();
    testsupport::ClearErrors();
  }
}

TEST_F(TransformTest, DerivativeWindowOfFivePassesOnSixColumnsOnly) {
  {
    // Six columns are the fewest that window 5 accepts, since the window has to be smaller than
    // the number of columns.
    Engine e(6, 3);
    e.methods = {tmDeriv1st};
    e.opts.lDerivativeWindow = 5;
    Held<Matrix> r(e.Run(false));
    EXPECT_NE(r.get(), nullptr) << testsupport::DescribeErrors();
  }
  // On five variables no window fits: the refusal says how many the
  // smallest window needs, not an empty range.
  Engine e(5, 3);
  e.methods = {tmDeriv1st};
  e.opts.lDerivativeWindow = 5;
  Held<Matrix> r(e.Run(false));
  EXPECT_EQ(r.get(), nullptr);
  // FindError gives a code of 0 when no such error is pending, so this asserts that the range
  // error was not declared.
  EXPECT_EQ(testsupport::FindError(ALGERR_VALUE_RANGE).code, 0u);
  const ErrorSeen err = testsupport::FindError(ALGERR_XFORM_TOO_FEW_FOR_WINDOW);
  // The variables present, 5, and the number the smallest window needs, 6.
  EXPECT_EQ(err.words, (std::vector<unsigned long long>{5, 6}));
}

TEST_F(TransformTest, AnUnhandledDivideByChoiceFailsTheStep) {
  Engine e(6, 3);
  e.methods = {tmDivideBy};
  e.opts.eDivideByChoice = static_cast<DivideByChoice>(7);
  Held<Matrix> r(e.Run(false));
  EXPECT_EQ(r.get(), nullptr);
}

// ---- Prediction ----

TEST_F(TransformTest, PredictionRunsNoOptionCheckAndSkipsTheReservedMethod) {
  Engine e(6, 4);
  // A normal run would refuse both entries. In prediction the first is skipped and the second
  // multiplies by the zeroed factor, so zeros in the result prove that the step did run.
  e.methods = {tmReserved, tmMultiplyBy};  // multiply by 0
  Held<Matrix> r(e.Run(true));
  ASSERT_NE(r.get(), nullptr) << testsupport::DescribeErrors();
  for (ULONG c = 1; c <= 6; ++c)
    for (ULONG row = 1; row <= 4; ++row) EXPECT_EQ(r->Get(c, row), 0.0f);
}

TEST_F(TransformTest, PredictionRefusesAbsentOrShortHelpers) {
  // Failures that prediction must still catch: without the option check the steps would otherwise
  // read a helper that is absent or ends before the last column.
  struct Case {
    const char* name;
    std::function<void(Engine&)> setup;
    ULONG code;
    std::vector<std::string> strings;
  };
  const std::vector<Case> cases = {
      {"MSC ideal absent", [](Engine& e) { e.methods = {tmMSC}; }, ALGERR_MISSING_OBJECT, {"MSC ideal spectrum"}},
      {"MSC ideal short",
       [](Engine& e) {
         e.methods = {tmMSC};
         e.Helper(thiMSCIdeal, Filled(5, 1));
       },
       ALGERR_XFORM_HELPER_SHORT, {"MSC ideal spectrum"}},
      {"MSC mask absent",
       [](Engine& e) {
         e.methods = {tmMSC};
         e.opts.vbMSCUsesMask = -1;
         e.Helper(thiMSCIdeal, Filled(8, 1));
       },
       ALGERR_MISSING_OBJECT, {"MSC mask"}},
      {"divide-by mask short",
       [](Engine& e) {
         e.methods = {tmDivideBy};
         e.opts.vbDivideByUsesMask = -1;
         // Seven flags for the eight columns of this Engine, so column 8 would be read past the
         // end of the mask.
         e.Helper(thiDivideByMask, Bits(7, {1, 2}));
       },
       ALGERR_XFORM_HELPER_SHORT, {"Divide-by mask"}},
      {"divide-by vector absent",
       [](Engine& e) {
         e.methods = {tmDivideBy};
         e.opts.eDivideByChoice = dbSampleVector;
       },
       ALGERR_MISSING_OBJECT, {"Divide-by vector"}},
      {"baseline mask absent",
       [](Engine& e) {
         e.methods = {tmBaselineCorrect};
         e.opts.eBLCChoice = blcLinearFit;
         e.opts.vbBLCUsesMask = -1;
       },
       ALGERR_MISSING_OBJECT, {"Baseline mask"}},
      {"baseline vector short",
       [](Engine& e) {
         e.methods = {tmBaselineCorrect};
         // eBLCChoice keeps its zero value, under which the step reads the subtract vector, here 3
         // values for 8 columns.
         e.Helper(thiBLCSubtractThis, Filled(3, 1));
       },
       ALGERR_XFORM_HELPER_SHORT, {"Baseline subtract vector"}},
      {"multiply vector absent",
       [](Engine& e) {
         e.methods = {tmMultiplyBy};
         e.opts.eMultiplyByChoice = mbBySample;
       },
       ALGERR_MISSING_OBJECT, {"Multiply-by vector"}},
      {"refined align-to anchors absent",
       [](Engine& e) {
         e.methods = {tmAlign};
         // The sample anchors are present, so the error names the other input a prediction needs:
         // the target anchors refined when the model was made.
         e.Helper(thiAlignAnchors, new Matrix(2, 5));
       },
       ALGERR_MISSING_OBJECT, {"Refined Align To anchors"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ClearErrors();
    Engine e(8, 5);
    c.setup(e);
    Held<Matrix> r(e.Run(true));
    EXPECT_EQ(r.get(), nullptr);
    // Looks the error up by code, wherever it stands among the pending ones.
    const ErrorSeen err = testsupport::FindError(c.code);
    EXPECT_EQ(err.code, c.code) << testsupport::DescribeErrors();
    EXPECT_EQ(err.strings, c.strings);
  }
}

// Subtract and DivideBy at a variable read that variable in every included
// row, excluded or not; a missing value there would spread over the whole
// row. In prediction (no option check) the step refuses it with the
// check's code.
TEST_F(TransformTest, PredictionRefusesAMissingValueAtTheVariableSubtractedOrDividedBy) {
  struct Case {
    LONG method;
    ULONG code;
    const char* source;
  };
  const Case cases[] = {
      {tmSubtract, ALGERR_XFORM_SUBTRACT_VAR_MISSING, "Transform :: Subtract"},
      {tmDivideBy, ALGERR_XFORM_DIVIDE_VAR_MISSING, "Transform :: DivideBy"},
  };
  for (const Case& c : cases)
    for (bool prediction : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.source << (prediction ? ", prediction" : ", run"));
      testsupport::ClearErrors();
      Engine e(8, 5);
      e.methods = {c.method};
      // Options for both methods are set together; each step reads its own pair.
      e.opts.eSubtractChoice = scAtVariable;
      e.opts.lSubtractValueAtVar = 8;
      e.opts.eDivideByChoice = dbValueAtVariable;
      e.opts.lDivideByValueAtVar = 8;
      e.x->Set(8, 2, kMiss);
      e.x->Set(8, 4, kMiss);
      // Column 8 is excluded, so the test of included cells passes and the gaps in rows 2 and 4
      // are left for the step or the option check to find.
      e.ColMask(Bits(8, {8}));
      Held<Matrix> r(e.Run(prediction));
      EXPECT_EQ(r.get(), nullptr);
      const ErrorSeen seen = testsupport::FindError(c.code);
      EXPECT_EQ(seen.code, c.code) << testsupport::DescribeErrors();
      // In a normal run the option check declares the error first and under its own source, so the
      // step's name can be expected in prediction alone.
      if (prediction) {
        EXPECT_EQ(seen.source, c.source);
      }
      EXPECT_EQ(seen.words, std::vector<unsigned long long>{2});  // two included rows
    }
}

TEST_F(TransformTest, PredictionRefusesMissingValuesThatWouldEnterAFit) {
  {
    Engine e(8, 5);
    e.methods = {tmWhittaker};
    e.opts.fWhittakerLam = 1e4f;
    e.opts.fWhittakerP = 0.05f;
    // The gap sits in a column excluded just below. The baseline is fitted over the full row, so
    // it would still spread, and the step itself has to refuse.
    e.x->Set(3, 2, kMiss);
    e.ColMask(Bits(8, {3}));
    Held<Matrix> r(e.Run(true));
    EXPECT_EQ(r.get(), nullptr);
    EXPECT_TRUE(testsupport::HasError(ALGERR_XFORM_MISSING_IN_ROWS, "Transform :: Whittaker"));
  }
  {
    Engine e(8, 5);
    e.methods = {tmAlign};
    Held<Vector> refined(Vec({3, 6}));
    // Prediction takes the target anchors from the refined slot, so no original anchors or profile
    // are set.
    e.t.SetHelper(thiAlignToAnchorsRefined, refined.get());
    Matrix* anchors = new Matrix(2, 5);
    for (ULONG r = 1; r <= 5; ++r) {
      anchors->Set(1, r, 3);
      anchors->Set(2, r, 6);
    }
    e.Helper(thiAlignAnchors, anchors);
    // lAlignWindow is 0 and the anchors equal the targets, yet the row is refused: the test for
    // gaps does not depend on how far a row would move.
    e.x->Set(8, 5, kMiss);
    e.ColMask(Bits(8, {8}));
    Held<Matrix> r(e.Run(true));
    EXPECT_EQ(r.get(), nullptr);
    EXPECT_TRUE(testsupport::HasError(ALGERR_XFORM_MISSING_IN_ROWS, "Transform :: Align"));
  }
  for (bool divide : {true, false}) {
    Engine e(8, 5);
    e.methods = {static_cast<LONG>(divide ? tmDivideBy : tmBaselineCorrect)};
    // Both mask flags are set for both passes; only the one belonging to the chosen method
    // matters. The mask names the excluded column 8, where row 1 has its gap.
    e.opts.vbDivideByUsesMask = -1;
    e.opts.vbBLCUsesMask = -1;
    e.opts.eBLCChoice = blcLinearFit;
    e.Helper(divide ? thiDivideByMask : thiBLCMask, Bits(8, {1, 2, 8}));
    e.x->Set(8, 1, kMiss);
    e.ColMask(Bits(8, {8}));
    Held<Matrix> r(e.Run(true));
    EXPECT_EQ(r.get(), nullptr);
    EXPECT_TRUE(testsupport::HasError(ALGERR_XFORM_MISSING_IN_ROWS,
                                      divide ? "Transform :: DivideBy" : "Transform :: BaselineCorrect"));
  }
  Engine e(8, 5);
  e.methods = {tmMSC};
  e.opts.vbMSCUsesMask = -1;
  e.Helper(thiMSCIdeal, Filled(8, 1));
  // The excluded column 3 lies inside the masked run 2 to 4, so its gap in row 2 would enter the
  // line fit.
  e.Helper(thiMSCMask, Bits(8, {2, 3, 4}));
  e.x->Set(3, 2, kMiss);
  e.ColMask(Bits(8, {3}));
  Held<Matrix> r(e.Run(true));
  EXPECT_EQ(r.get(), nullptr);
  EXPECT_TRUE(testsupport::HasError(ALGERR_XFORM_MISSING_IN_ROWS, "Transform :: MSC"));
}

// ---- Helper slots ----

TEST_F(TransformTest, HelperSlotsTakeTheirKindOnly) {
  Transform t;
  Held<Vector> v(Filled(3, 1));
  Held<DataBitmap> b(Bits(3, {1}));
  EXPECT_FALSE(t.SetHelper(thiMSCMask, v.get()));
  EXPECT_EQ(testsupport::LastErrorCode(), ERR_CODE_TAG_WRONG_TYPE);
  EXPECT_FALSE(t.SetHelper(thiMSCIdeal, b.get()));
  EXPECT_TRUE(t.SetHelper(thiMSCMask, b.get()));
  EXPECT_TRUE(t.SetHelper(99, v.get()));  // unknown: ignored
  EXPECT_TRUE(t.SetHelper(thiAlignToAnchorsOriginal, v.get()));
  // The original and the current align-to anchors share a slot: what is set under one item is read
  // back under the other. The two divide-by vector items below share one in the same way.
  EXPECT_EQ(t.GetHelper(thiAlignToAnchors), v.get());
  EXPECT_TRUE(t.SetHelper(thiDivideBySampleVector, v.get()));
  EXPECT_EQ(t.GetHelper(thiDivideByThis), v.get());
  // One reference is the test's hold and two come from the filled slots. The refused mask slot and
  // the unknown item 99 must not add any.
  EXPECT_EQ(v->GetRefCount(), 3u);
  EXPECT_TRUE(t.SetHelper(thiAlignToAnchors, nullptr));
  EXPECT_EQ(v->GetRefCount(), 2u);
}

TEST_F(TransformTest, InitializeRefusesABadList) {
  Transform t;
  // A negative count and a count without a list are refused. A null options pointer, as in the
  // third call, is accepted.
  EXPECT_FALSE(t.Initialize(-1, nullptr, nullptr));
  EXPECT_FALSE(t.Initialize(2, nullptr, nullptr));
  const LONG codes[] = {tmSNV, tmLog10};
  EXPECT_TRUE(t.Initialize(2, codes, nullptr));
  EXPECT_TRUE(t.HasMethod(tmLog10));
  EXPECT_FALSE(t.HasMethod(tmMSC));
}

// ---- Steps on known answers ----

// Runs one recipe on X (all included) and hands the result back.
Matrix* RunOn(Matrix* x, std::vector<LONG> methods, const TransformOpts& opts,
              const std::function<void(Transform&)>& more = nullptr) {
  // The engine ends with this function while the result goes on living, so the result may not
  // depend on it. The caller holds the returned matrix.
  Transform t;
  EXPECT_TRUE(t.Initialize(static_cast<LONG>(methods.size()), methods.data(), &opts));
  // Called between Initialize and the run to set masks and helpers. Objects that the callback
  // holds locally are released before CheckAndRun, so the engine's own references have to keep
  // them alive.
  if (more) more(t);
  EXPECT_TRUE(t.SetXData(x));
  return t.CheckAndRun(false);
}

TEST_F(TransformTest, SmoothingAConstantRowLeavesItConstant) {
  // Each row has its own constant, 3.5 and 7, so mixing up rows would show. Smoothing weights sum
  // to 1, which returns the constant.
  Held<Matrix> x(MakeX(15, 2, [](ULONG, ULONG r) { return 3.5f * r; }));
  TransformOpts o{};
  o.lSmoothWindow = 7;
  Held<Matrix> r(RunOn(x.get(), {tmSmooth}, o));
  ASSERT_NE(r.get(), nullptr);
  for (ULONG c = 1; c <= 15; ++c)
    for (ULONG row = 1; row <= 2; ++row) EXPECT_NEAR(r->Get(c, row), 3.5f * row, 1e-5) << c;
}

TEST_F(TransformTest, DerivativesOfPolynomialsAreExactAtTheEdgesToo) {
  Held<Matrix> x(MakeX(12, 3, [](ULONG c, ULONG r) { return static_cast<float>(c) + r; }));
  TransformOpts o{};
  o.lDerivativeWindow = 5;
  Held<Matrix> d1(RunOn(x.get(), {tmDeriv1st}, o));
  ASSERT_NE(d1.get(), nullptr);
  // Columns 1, 2, 11 and 12 have no full five-point window around them, and the slope of 1 must
  // come out there as well.
  for (ULONG c = 1; c <= 12; ++c) EXPECT_NEAR(d1->Get(c, 2), 1.0f, 1e-5) << c;
  // A quadratic: second derivative 2 and smoothing leaves it as it is.
  Held<Matrix> q(MakeX(12, 1, [](ULONG c, ULONG) { return 0.5f * c * c - 3.0f * c + 1.0f; }));
  Held<Matrix> d2(RunOn(q.get(), {tmDerivative2nd}, o));
  ASSERT_NE(d2.get(), nullptr);
  // For 0.5c² - 3c + 1 the slope is c - 3, which rises by 1 per column, so the second derivative
  // is 1 throughout, edges included.
  for (ULONG c = 1; c <= 12; ++c) EXPECT_NEAR(d2->Get(c, 1), 1.0f, 1e-4) << c;
  o.lSmoothWindow = 5;
  Held<Matrix> s(RunOn(q.get(), {tmSmooth}, o));
  // The local fit reproduces polynomials up to its own degree, so a quadratic comes back
  // unchanged.
  for (ULONG c = 1; c <= 12; ++c) EXPECT_NEAR(s->Get(c, 1), q->Get(c, 1), 1e-4) << c;
}

TEST_F(TransformTest, SavitzkyGolayWeightsOfAFivePointWindow) {
  // The weights come as a flat table of 5 rows of 5, and index 2 * 5 + i reads the middle row, the
  // one for the centre of the window.
  const std::vector<double> s = Transform::SavGolWeights(5, 0);
  const std::vector<double> d1 = Transform::SavGolWeights(5, 1);
  const std::vector<double> d2 = Transform::SavGolWeights(5, 2);
  // The weights can be checked by hand with x = -2 to 2: the smoothing ones sum to 35 / 35 = 1,
  // the first derivative of x gives 10 / 10 = 1, and the second derivative of x² gives (8 - 1 - 1
  // + 8) / 7 = 2.
  const double smooth[] = {-3, 12, 17, 12, -3}, first[] = {-2, -1, 0, 1, 2}, second[] = {2, -1, -2, -1, 2};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(s[2 * 5 + i], smooth[i] / 35, 1e-12);
    EXPECT_NEAR(d1[2 * 5 + i], first[i] / 10, 1e-12);
    EXPECT_NEAR(d2[2 * 5 + i], second[i] / 7, 1e-12);
  }
  EXPECT_EQ(Transform::GenFact(5, 0), 1.0);
  // The product of the three factors 5 * 4 * 3. With no factors, as in the call above, it is 1.
  EXPECT_EQ(Transform::GenFact(5, 3), 60.0);
}

TEST_F(TransformTest, DivideByRangeOfAConstantRowWritesZeros) {
  Held<Matrix> x(MakeX(6, 2, [](ULONG, ULONG) { return 4.0f; }));
  TransformOpts o{};
  // The range of a constant row is 4 - 4 = 0. The step must write zeros instead of dividing, which
  // would give infinities.
  o.eDivideByChoice = dbSampleRange;
  Held<Matrix> r(RunOn(x.get(), {tmDivideBy}, o));
  ASSERT_NE(r.get(), nullptr);
  for (ULONG c = 1; c <= 6; ++c) EXPECT_EQ(r->Get(c, 1), 0.0f);
}

TEST_F(TransformTest, StepsKeepAMissingValueOfAnExcludedColumn) {
  Held<Matrix> x(MakeX(6, 2, Distinct));
  x->Set(2, 1, kMiss);
  Held<DataBitmap> cols(Bits(6, {2}));
  TransformOpts o{};
  o.fNormalizeTo = 1;
  o.fMultiplyByVal = 2;
  o.fSubtractValue = 1;
  Transform t;
  const LONG methods[] = {tmMultiplyBy, tmNormVecLenTo, tmSubtract, tmSNV, tmDivideBy};
  ASSERT_TRUE(t.Initialize(5, methods, &o));
  t.SetColumnMask(cols.get());
  ASSERT_TRUE(t.SetXData(x.get()));
  // The options are valid and the gap lies in an excluded column, so the check passes. The steps
  // are then called one by one, which allows a look at X after each.
  ASSERT_TRUE(t.AlgRunErrorCheck());
  for (auto step : {&Transform::MultiplyBy, &Transform::NormVecLenTo, &Transform::Subtract, &Transform::SNV,
                    &Transform::DivideBy}) {
    ASSERT_TRUE((t.*step)());
    // Exact equality: multiplying, subtracting or scaling the marker would turn it into an
    // ordinary number that later steps no longer recognise.
    EXPECT_EQ(t.GetX()->Get(2, 1), kMiss);
    // The excluded column is still transformed where it holds data, so row 2 must not be
    // overwritten with the marker.
    EXPECT_NE(t.GetX()->Get(2, 2), kMiss);
  }
  // Builds the included part from the engine's X, so the result has 5 columns, without column 2.
  Held<Matrix> r(t.GenResult());
  ASSERT_NE(r.get(), nullptr);
  // SNV then dividing by the 1-norm: included columns of row 1 sum to 0.
  double sum = 0;
  for (ULONG c = 1; c <= 5; ++c) sum += r->Get(c, 1);
  EXPECT_NEAR(sum, 0.0, 1e-5);
  // The steps changed the engine's cells five times over, and the matrix given to SetXData has to
  // keep its own.
  EXPECT_EQ(x->Get(1, 1), Distinct(1, 1));  // the caller's X is not touched
}

TEST_F(TransformTest, SNVAndNormaliseUseTheIncludedColumns) {
  Held<Matrix> x(MakeX(7, 3, Distinct));
  x->Set(4, 2, 1000.0f);  // excluded: does not enter the statistics
  Held<DataBitmap> cols(Bits(7, {4}));
  TransformOpts o{};
  Held<Matrix> snv(RunOn(x.get(), {tmSNV}, o, [&](Transform& t) { t.SetColumnMask(cols.get()); }));
  ASSERT_NE(snv.get(), nullptr);
  for (ULONG row = 1; row <= 3; ++row) {
    double s = 0, q = 0;
    for (ULONG c = 1; c <= 6; ++c) {
      s += snv->Get(c, row);
      q += static_cast<double>(snv->Get(c, row)) * snv->Get(c, row);
    }
    EXPECT_NEAR(s, 0.0, 1e-5);
    // Six columns remain, so the sum of squares around the mean of 0 is divided by 5.
    EXPECT_NEAR(q / 5, 1.0, 1e-5);  // sample variance (n - 1)
  }
  o.fNormalizeTo = 3;
  Held<Matrix> norm(RunOn(x.get(), {tmNormVecLenTo}, o, [&](Transform& t) { t.SetColumnMask(cols.get()); }));
  for (ULONG row = 1; row <= 3; ++row) {
    double q = 0;
    for (ULONG c = 1; c <= 6; ++c) q += static_cast<double>(norm->Get(c, row)) * norm->Get(c, row);
    EXPECT_NEAR(std::sqrt(q), 3.0, 1e-5);
  }
}

TEST_F(TransformTest, MSCRecoversTheIdealFromAScaledShiftedRow) {
  const std::vector<float> ideal = {1, 3, 2, 5, 4, 7, 6, 9};
  // Row 1 is 0.5 + 2 * ideal and row 2 is 0.5 + 4 * ideal. Taking off the offset and dividing by
  // the slope gives the ideal for both: in row 1, column 1, (2.5 - 0.5) / 2 = 1.
  Held<Matrix> x(MakeX(8, 2, [&](ULONG c, ULONG r) { return 0.5f + r * 2.0f * ideal[c - 1]; }));
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked);
    TransformOpts o{};
    o.vbMSCUsesMask = masked ? -1 : 0;
    Held<Matrix> r(RunOn(x.get(), {tmMSC}, o, [&](Transform& t) {
      Held<Vector> v(Vec(ideal));
      // The masked fit sees columns 1 to 4, but its slope and offset correct the whole row, so the
      // comparison below covers all 8 columns. In the unmasked pass the mask is supplied and the
      // flag is off.
      Held<DataBitmap> mask(Bits(8, {1, 2, 3, 4}, 0));
      t.SetHelper(thiMSCIdeal, v.get());
      t.SetHelper(thiMSCMask, mask.get());
    }));
    ASSERT_NE(r.get(), nullptr) << testsupport::DescribeErrors();
    for (ULONG c = 1; c <= 8; ++c)
      for (ULONG row = 1; row <= 2; ++row) EXPECT_NEAR(r->Get(c, row), ideal[c - 1], 1e-4) << c;
  }
}

TEST_F(TransformTest, MaskedMSCWithASlopeWithinTheToleranceLeavesTheRow) {
  std::vector<float> ideal(10);
  for (ULONG c = 1; c <= 10; ++c) ideal[c - 1] = 100.0f * (c - 1);
  // The row is 1e-8 times the ideal, so the fitted slope is about 1e-8. Dividing by so small a
  // slope would blow up noise, and the step leaves the row as it is.
  Held<Matrix> x(MakeX(10, 1, [&](ULONG c, ULONG) { return 1e-8f * ideal[c - 1]; }));
  TransformOpts o{};
  o.vbMSCUsesMask = -1;
  Held<Matrix> r(RunOn(x.get(), {tmMSC}, o, [&](Transform& t) {
    Held<Vector> v(Vec(ideal));
    Held<DataBitmap> mask(Bits(10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    t.SetHelper(thiMSCIdeal, v.get());
    t.SetHelper(thiMSCMask, mask.get());
  }));
  ASSERT_NE(r.get(), nullptr);
  // Exact equality, since an untouched row must not even pass through a correction with slope 1.
  for (ULONG c = 1; c <= 10; ++c) EXPECT_EQ(r->Get(c, 1), x->Get(c, 1));
}

// A missing value of the ideal spectrum where it enters a line fit would
// leave every row uncorrected: the step refuses it (in prediction too);
// elsewhere it does no harm.
TEST_F(TransformTest, MSCRefusesAMissingIdealValueThatEntersAFit) {
  struct Case {
    const char* name;
    VARIANT_BOOL usesMask;
    // Column 8 is excluded and the mask covers columns 1 to 4. A gap at 3 or 2 therefore enters
    // the fit of its case, while one at 8 or 7 does not.
    ULONG missingAt;  // column of the ideal holding 1e38
    bool refused;
  };
  const Case cases[] = {
      {"included column, runs", 0, 3, true},
      {"excluded column, runs", 0, 8, false},
      {"masked column", -1, 2, true},
      {"column outside the mask", -1, 7, false},
  };
  const std::vector<float> ideal = {1, 3, 2, 5, 4, 7, 6, 9};
  Held<Matrix> x(MakeX(8, 2, [&](ULONG c, ULONG r) { return 0.5f + r * 2.0f * ideal[c - 1]; }));
  for (const Case& c : cases)
    for (bool prediction : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (prediction ? ", prediction" : ", run"));
      testsupport::ClearErrors();
      std::vector<float> withGap = ideal;
      withGap[c.missingAt - 1] = kMiss;
      TransformOpts o{};
      o.vbMSCUsesMask = c.usesMask;
      Transform t;
      const LONG methods[] = {tmMSC};
      ASSERT_TRUE(t.Initialize(1, methods, &o));
      Held<Vector> v(Vec(withGap));
      Held<DataBitmap> mask(Bits(8, {1, 2, 3, 4}, 0));
      Held<DataBitmap> columns(Bits(8, {8}));
      ASSERT_TRUE(t.SetHelper(thiMSCIdeal, v.get()));
      ASSERT_TRUE(t.SetHelper(thiMSCMask, mask.get()));
      t.SetColumnMask(columns.get());
      ASSERT_TRUE(t.SetXData(x.get()));
      Held<Matrix> r(t.CheckAndRun(prediction));
      if (c.refused) {
        EXPECT_EQ(r.get(), nullptr);
        const ErrorSeen e = testsupport::FindError(ALGERR_HAS_MISSING_VALUES);
        // The step is the source in both modes, so this error does not come from the option check.
        EXPECT_EQ(e.source, "Transform :: MSC");
        EXPECT_EQ(e.param, "MSC ideal spectrum");
      } else {
        ASSERT_NE(r.get(), nullptr) << testsupport::DescribeErrors();
        EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
        // The result has 7 columns because column 8 is excluded. The correction works here
        // although the ideal has a gap elsewhere.
        for (ULONG col = 1; col <= 7; ++col) EXPECT_NEAR(r->Get(col, 1), ideal[col - 1], 1e-4) << col;
      }
    }
}

// Column c of a helper mask is bit base - 1 + c, whatever the base: a mask
// built from the host's bytes (base 0, byte c - 1 for column c) and one of
// base 1 select the same columns for all three masked steps.
TEST_F(TransformTest, HelperMasksReadColumnCAtBitBaseMinusOnePlusC) {
  // Linear baseline on columns 1..5, a bump on 6..9, linear again on 10.
  Held<Matrix> x(MakeX(10, 1, [](ULONG c, ULONG) { return 2.0f + 0.5f * c + ((c >= 6 && c <= 9) ? 10.0f : 0.0f); }));
  for (ULONG base : {0u, 1u, 3u}) {
    SCOPED_TRACE(base);
    TransformOpts o{};
    o.eBLCChoice = blcLinearFit;
    o.vbBLCUsesMask = -1;
    Held<Matrix> blc(RunOn(x.get(), {tmBaselineCorrect}, o, [&](Transform& t) {
      // The six masked columns lie exactly on 2 + 0.5c, so the fit removes that line: column 7 is
      // 15.5 - 5.5 = 10. A mask read one column off would pull the bump into the fit and bend the
      // line.
      Held<DataBitmap> mask(Bits(10, {1, 2, 3, 4, 5, 10}, base));
      t.SetHelper(thiBLCMask, mask.get());
    }));
    ASSERT_NE(blc.get(), nullptr) << testsupport::DescribeErrors();
    for (ULONG c = 1; c <= 10; ++c) EXPECT_NEAR(blc->Get(c, 1), (c >= 6 && c <= 9) ? 10.0f : 0.0f, 1e-4) << c;

    TransformOpts d{};
    d.eDivideByChoice = dbSampleMax;
    d.vbDivideByUsesMask = -1;
    Held<Matrix> div(RunOn(x.get(), {tmDivideBy}, d, [&](Transform& t) {
      // Column 5 holds 4.5, so dividing by itself gives 1. Read one column late the divisor would
      // be 15, and one early it would be 4.
      Held<DataBitmap> mask(Bits(10, {5}, base));  // the max over column 5 alone
      t.SetHelper(thiDivideByMask, mask.get());
    }));
    ASSERT_NE(div.get(), nullptr);
    EXPECT_NEAR(div->Get(5, 1), 1.0f, 1e-6);

    // MSC fitted on columns 1..5 only, where the row is 2 + 0.5 * ideal.
    TransformOpts m{};
    m.vbMSCUsesMask = -1;
    std::vector<float> ideal(10);
    // With ideal(c) = c the fit finds offset 2 and slope 0.5, so column 3 becomes (3.5 - 2) / 0.5
    // = 3.
    for (ULONG c = 1; c <= 10; ++c) ideal[c - 1] = static_cast<float>(c);
    Held<Matrix> msc(RunOn(x.get(), {tmMSC}, m, [&](Transform& t) {
      Held<Vector> v(Vec(ideal));
      Held<DataBitmap> mask(Bits(10, {1, 2, 3, 4, 5}, base));
      t.SetHelper(thiMSCIdeal, v.get());
      t.SetHelper(thiMSCMask, mask.get());
    }));
    ASSERT_NE(msc.get(), nullptr);
    for (ULONG c = 1; c <= 5; ++c) EXPECT_NEAR(msc->Get(c, 1), static_cast<float>(c), 1e-4);
  }
}

TEST_F(TransformTest, AutoBaselineRemovesALinearBaselineUnderPeaks) {
  Held<Matrix> x(MakeX(40, 1, [](ULONG c, ULONG) {
    const double peak = 5.0 * std::exp(-0.5 * std::pow((c - 20.0) / 2.0, 2));
    return static_cast<float>(1.0 + 0.1 * c + peak);
  }));
  TransformOpts o{};
  o.eBLCChoice = blcLinearFit;
  Held<Matrix> r(RunOn(x.get(), {tmBaselineCorrect}, o));
  ASSERT_NE(r.get(), nullptr);
  EXPECT_NEAR(r->Get(1, 1), 0.0f, 0.05);
  EXPECT_NEAR(r->Get(40, 1), 0.0f, 0.05);
  EXPECT_NEAR(r->Get(20, 1), 5.0f, 0.1);
}

TEST_F(TransformTest, WhittakerOfAStraightLineIsZero) {
  Held<Matrix> x(MakeX(30, 2, [](ULONG c, ULONG r) { return 3.0f + 0.25f * c * r; }));
  TransformOpts o{};
  o.fWhittakerLam = 1e5f;
  o.fWhittakerP = 0.01f;
  Held<Matrix> r(RunOn(x.get(), {tmWhittaker}, o));
  ASSERT_NE(r.get(), nullptr);
  // A straight line has second differences of 0, so the smoothness penalty costs nothing and the
  // fitted baseline equals the row whatever the weights. Row 2 is 3 + 0.5c.
  for (ULONG c = 1; c <= 30; ++c) EXPECT_NEAR(r->Get(c, 2), 0.0f, 1e-3) << c;
}

TEST_F(TransformTest, WhittakerNeedsThreeValues) {
  const double y[2] = {1, 2};
  double z[2];
  // The penalty works on second differences, which need three values, so two are refused.
  EXPECT_FALSE(Transform::asysm(y, 2, 1e4, 0.01, z));
  Held<Matrix> x(MakeX(2, 2, Distinct));
  TransformOpts o{};
  o.fWhittakerLam = 1e4f;
  o.fWhittakerP = 0.01f;
  // Lambda and P are within their bounds, so the two columns are what stops this run.
  Held<Matrix> r(RunOn(x.get(), {tmWhittaker}, o));
  EXPECT_EQ(r.get(), nullptr);
}

TEST_F(TransformTest, AlignWithGivenAnchorsShiftsRowsButNotTheLastVariable) {
  const ULONG cols = 20;
  Held<Matrix> x(MakeX(cols, 2, [](ULONG c, ULONG r) { return static_cast<float>(c * c + r); }));
  TransformOpts o{};
  // Window 0 switches off the refinement, so the anchors enter the shift exactly as given and can
  // be compared exactly afterwards.
  o.lAlignWindow = 0;
  Held<Vector> target(Vec({5, 15}));
  Held<Vector> profile(Filled(cols, 1));
  Held<Matrix> anchors(new Matrix(2, 2));
  // Row 1 has its anchors one variable to the right of the targets 5 and 15, and row 2 has them on
  // the targets.
  anchors->Set(1, 1, 6);
  anchors->Set(2, 1, 16);
  anchors->Set(1, 2, 5);
  anchors->Set(2, 2, 15);
  Transform t;
  const LONG methods[] = {tmAlign};
  ASSERT_TRUE(t.Initialize(1, methods, &o));
  t.SetHelper(thiAlignToAnchorsOriginal, target.get());
  t.SetHelper(thiAlignToProfile, profile.get());
  t.SetHelper(thiAlignAnchors, anchors.get());
  ASSERT_TRUE(t.SetXData(x.get()));
  Held<Matrix> r(t.CheckAndRun(false));
  ASSERT_NE(r.get(), nullptr) << testsupport::DescribeErrors();
  // The given anchors are used as they are.
  ASSERT_NE(t.GetAlignToAnchors(), nullptr);
  EXPECT_EQ(t.GetAlignToAnchors()->Get(1), 5.0f);
  EXPECT_EQ(t.GetAlignToAnchors()->Get(2), 15.0f);
  ASSERT_NE(t.GetAlignedAnchors(), nullptr);
  EXPECT_EQ(t.GetAlignedAnchors()->Get(1, 1), 6.0f);
  EXPECT_EQ(t.GetAlignedAnchors()->Get(2, 2), 15.0f);
  // Row 2 already sits on the target: only the running shift of the first
  // stretch (slope 0) applies, so it is unchanged; row 1 moves.
  for (ULONG c = 1; c <= cols; ++c) EXPECT_EQ(r->Get(c, 2), x->Get(c, 2)) << c;
  // The last variable always gets a shift of 0, even in the row that moves.
  EXPECT_EQ(r->Get(cols, 1), x->Get(cols, 1));
  std::vector<float> shift(cols);
  const float t1[] = {5, 15}, s1[] = {6, 16};
  Transform::ShiftFromAnchors(t1, s1, 2, cols, shift.data());
  std::vector<float> row(cols), expect(cols);
  for (ULONG c = 1; c <= cols; ++c) row[c - 1] = x->Get(c, 1);
  Transform::InterpolateShift(row.data(), shift.data(), cols, expect.data());
  // The expected row comes from the same two functions the step uses, so equality is exact. This
  // proves that Align feeds them properly; their own values are checked in
  // ShiftAndInterpolationByHand.
  for (ULONG c = 1; c <= cols; ++c) EXPECT_EQ(r->Get(c, 1), expect[c - 1]) << c;
}

TEST_F(TransformTest, AlignRefinesTargetAndSampleAnchorsOnTheirPeaks) {
  const ULONG cols = 30;
  // Parabolic peaks (exact for the five-point fit) at 6 and 20.3.
  auto peaks = [](double c, double shift) {
    const double a = 10 - (c - 6 - shift) * (c - 6 - shift), b = 10 - (c - 20.3 - shift) * (c - 20.3 - shift);
    return static_cast<float>(std::max({a, b, 0.0}));
  };
  // Row 2 is the profile moved 2 variables to the right, so its peaks are at 8 and 22.3.
  Held<Matrix> x(MakeX(cols, 2, [&](ULONG c, ULONG r) { return peaks(c, r == 1 ? 0 : 2); }));
  std::vector<float> p(cols);
  for (ULONG c = 1; c <= cols; ++c) p[c - 1] = peaks(c, 0);
  Held<Vector> profile(Vec(p));
  // The second target is 0.3 off its peak on purpose, so that refining has something to correct.
  Held<Vector> original(Vec({6, 20}));
  Held<Matrix> anchors(new Matrix(2, 2));
  anchors->Set(1, 1, 0);  // searched around the target's anchors
  anchors->Set(2, 1, 0);
  anchors->Set(1, 2, 8);
  anchors->Set(2, 2, 22);
  TransformOpts o{};
  // Around 20 the window takes variables 18 to 22, at most 2.3 from the vertex. There the peak is
  // at least 10 - 5.29 = 4.71, so no point touches the clipped zero and the fit is exact.
  o.lAlignWindow = 5;
  Transform t;
  const LONG methods[] = {tmAlign};
  ASSERT_TRUE(t.Initialize(1, methods, &o));
  t.SetHelper(thiAlignToAnchorsOriginal, original.get());
  t.SetHelper(thiAlignToProfile, profile.get());
  t.SetHelper(thiAlignAnchors, anchors.get());
  ASSERT_TRUE(t.SetXData(x.get()));
  Held<Matrix> r(t.CheckAndRun(false));
  ASSERT_NE(r.get(), nullptr) << testsupport::DescribeErrors();
  Vector* refined = t.GetAlignToAnchors();
  ASSERT_NE(refined, nullptr);
  EXPECT_NEAR(refined->Get(1), 6.0f, 1e-4);
  EXPECT_NEAR(refined->Get(2), 20.3f, 1e-4);
  Matrix* aligned = t.GetAlignedAnchors();
  ASSERT_NE(aligned, nullptr);
  EXPECT_NEAR(aligned->Get(1, 1), 6.0f, 1e-4);
  EXPECT_NEAR(aligned->Get(2, 1), 20.3f, 1e-4);
  EXPECT_NEAR(aligned->Get(1, 2), 8.0f, 1e-4);
  EXPECT_NEAR(aligned->Get(2, 2), 22.3f, 1e-4);
  // The profile row sits on the target already.
  for (ULONG c = 1; c <= cols; ++c) EXPECT_NEAR(r->Get(c, 1), x->Get(c, 1), 1e-5) << c;
}

TEST_F(TransformTest, ShiftAndInterpolationByHand) {
  const float target[] = {5}, sample[] = {6};
  float d[10];
  Transform::ShiftFromAnchors(target, sample, 1, 10, d);
  // The sample is 1 variable late at target 5, a slope of (6 - 5) / 5 = 0.2 per variable. The
  // shift starts at 0, reaches 0.6 at variable 4, is carried on unchanged up to 9 and is 0 at the
  // last.
  const float expect[] = {0, 0.2f, 0.4f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0};
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(d[i], expect[i], 1e-6) << i;

  float row[6], out[6];
  for (int i = 0; i < 6; ++i) row[i] = 10.0f * (i + 1);
  // Each output i is read at i plus its shift: 3 + 0.5 = 3.5 gives 35 and 4 - 0.25 = 3.75 gives
  // 37.5. A position outside 1 to 6 keeps the variable's own value.
  const float shift[] = {-1.5f, 0, 0.5f, -0.25f, 0.5f, 0.5f};
  Transform::InterpolateShift(row, shift, 6, out);
  EXPECT_EQ(out[0], 10.0f);  // position -0.5: outside
  EXPECT_EQ(out[1], 20.0f);
  EXPECT_NEAR(out[2], 35.0f, 1e-5);
  EXPECT_NEAR(out[3], 37.5f, 1e-5);
  EXPECT_NEAR(out[4], 55.0f, 1e-5);
  EXPECT_EQ(out[5], 60.0f);  // position 6.5: beyond the last

  // A target anchor at 0 or a shift that is not a number moves nothing.
  const float zero[] = {0}, nan[] = {std::nanf(""), 0, 0, 0, 0, 0};
  // The target position is the divisor of the slope, so a 0 would otherwise give an infinite
  // shift.
  Transform::ShiftFromAnchors(zero, sample, 1, 10, d);
  for (float v : d) EXPECT_TRUE(std::isfinite(v));
  Transform::InterpolateShift(row, nan, 6, out);
  // A NaN position cannot be turned into an index, so the variable keeps its own value.
  EXPECT_EQ(out[0], 10.0f);
}

TEST_F(TransformTest, InterpolationReadsTheRowAtIPlusTheShift) {
  // On a ramp row(c) = c the value resampled at i + D is i + D itself,
  // whatever D: whole shifts back, and shifts so small (or so close to a
  // whole one) that i + D rounds to a whole position in single precision.
  constexpr ULONG kCols = 2000;
  std::vector<float> row(kCols), shift(kCols), out(kCols);
  // On the ramp a value names the position it was read from, so a neighbour taken from the wrong
  // side shows up as an error of about 1.
  for (ULONG c = 1; c <= kCols; ++c) row[c - 1] = static_cast<float>(c);
  struct Case {
    ULONG i;
    float d;
  };
  const Case cases[] = {
      {12, -1.0f},        {14, -2.0f},        {1500, -7.0f},     {9, -0.5f},         {9, 2.0f},
      {1500, -3e-5f},     {1999, -1e-5f},     {1500, 0.99999994f}, {1500, -0.99999994f}, {1500, 2.25f},
      {1500, -3.75f},     {2, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "i " << c.i << " D " << c.d);
    std::fill(shift.begin(), shift.end(), 0.0f);
    // One variable is shifted at a time. Near 1500 neighbouring floats are about 1.2e-4 apart, so
    // 1500 - 3e-5 rounds to 1500: taking the whole part and the fraction from differently rounded
    // sums would read the wrong neighbour.
    shift[c.i - 1] = c.d;
    Transform::InterpolateShift(row.data(), shift.data(), kCols, out.data());
    // The expected position is summed in double, so it does not suffer the same rounding as a
    // single-precision sum.
    EXPECT_NEAR(out[c.i - 1], static_cast<double>(c.i) + c.d, 1e-3);
  }
}

TEST_F(TransformTest, QuadraticPeakRefinesToTheVertex) {
  // A symmetric peak at 7 refines to 7.
  float sym[12];
  for (int i = 0; i < 12; ++i) sym[i] = 10.0f - static_cast<float>((i + 1 - 7) * (i + 1 - 7));
  EXPECT_NEAR(Transform::QuadraticPeak(sym, 12, 7), 7.0f, 1e-5);
  // A parabola with its vertex at 6.3.
  float par[12];
  for (int i = 0; i < 12; ++i) par[i] = 4.0f - 0.5f * static_cast<float>((i + 1 - 6.3) * (i + 1 - 6.3));
  // The start index 6 is the highest sample, and the fit moves it by 0.3 to the true vertex
  // between two samples.
  EXPECT_NEAR(Transform::QuadraticPeak(par, 12, 6), 6.3f, 1e-4);
  // Near the start: start is 1.
  float early[8];
  for (int i = 0; i < 8; ++i) early[i] = -static_cast<float>((i + 1 - 2) * (i + 1 - 2));
  // Two points to the left of index 2 would begin at 0, before the row, so the points are cut off
  // at 1 and the vertex must still come out right.
  EXPECT_NEAR(Transform::QuadraticPeak(early, 8, 2), 2.0f, 1e-5);
  // Too close to the end for three points, or a vertex outside the
  // points: idx itself.
  EXPECT_EQ(Transform::QuadraticPeak(sym, 12, 12), 12.0f);
  // The points around 11 lie on the falling side of the peak, and their parabola has its vertex at
  // 7, outside them, so the index is returned as it was.
  EXPECT_EQ(Transform::QuadraticPeak(sym, 12, 11), 11.0f);
}

TEST_F(TransformTest, PolyFitRecoversACubicOverManyPoints) {
  std::vector<double> xs, ys, coef;
  for (int c = 1; c <= 401; ++c) {
    xs.push_back(c);
    ys.push_back(2e-6 * c * c * c - 1e-3 * c * c + 0.5 * c - 7.0);
  }
  ASSERT_TRUE(Transform::PolyFit(xs, ys, 3, coef));
  // A cubic has four coefficients. Horner evaluates them below, so the test does not depend on
  // their order.
  ASSERT_EQ(coef.size(), 4u);
  for (int c = 1; c <= 401; c += 50)
    EXPECT_NEAR(Transform::Horner(coef, c), ys[c - 1], 1e-6 * (1 + std::fabs(ys[c - 1])));
  // Without points there is nothing to solve, and the function must report it rather than return
  // coefficients.
  EXPECT_FALSE(Transform::PolyFit({}, {}, 1, coef));
}

TEST_F(TransformTest, RunsOfSetBits) {
  // Runs are reported as first and last position, 1-based and inclusive, so the single flag at
  // index 3 is (4, 4). The last run has no cleared flag after it and must be closed by the end of
  // the list.
  const auto runs = Transform::RunsOfSetBits({true, true, false, true, false, false, true, true, true});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (std::pair<ULONG, ULONG>(1, 2)));
  EXPECT_EQ(runs[1], (std::pair<ULONG, ULONG>(4, 4)));
  EXPECT_EQ(runs[2], (std::pair<ULONG, ULONG>(7, 9)));
  EXPECT_TRUE(Transform::RunsOfSetBits({false, false}).empty());
}

}  // namespace
