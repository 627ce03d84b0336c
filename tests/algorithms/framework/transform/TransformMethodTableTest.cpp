// The method table (models/TransformMethods.def) as its two users expand it:
// every code of the table has a name, a text id and a description in the
// recipe record, and a check, a helper need and a step in the engine, the
// two expansions row for row; a code outside the table is no method: no
// name, no text, no row, and the engine skips it as it always has.
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/transform/Transform.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "models/TransformMethods.h"
#include "models/TransformOptions.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using numerics::Held;

class TransformMethodTableTest : public testsupport::ErrorScopeTest {};

// A 12 x 4 X whose cells are all different.
Matrix* SmallX() {
  Matrix* x = new Matrix(12, 4);
  for (ULONG c = 1; c <= 12; ++c)
    for (ULONG r = 1; r <= 4; ++r) x->Set(c, r, 1.0f + static_cast<float>(c) + 0.5f * static_cast<float>(r * c % 5));
  return x;
}

// The description of `code` in a default recipe that lists it.
std::string Describe(ULONG code) {
  TransformOptions recipe;
  char text[kTransformDescriptionBytes];
  text[0] = 'x';
  text[1] = '\0';
  recipe.DescribeMethod(code, text, sizeof text);
  testsupport::ClearErrors();  // two descriptions post a plain message
  return text;
}

TEST_F(TransformMethodTableTest, EveryMethodHasANameATextACheckANeedAndAStep) {
  ASSERT_EQ(kTransformMethodCodes, 14u);
  std::set<std::string> names;
  std::set<ULONG> textIds;
  for (ULONG code = 1; code <= kTransformMethodCodes; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(kTransformMethodList[code - 1], code);
    EXPECT_TRUE(IsTransformMethod(code));
    const std::string name = TransformOptions::MethodName(code);
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(names.insert(name).second) << name << " names two methods";
    EXPECT_TRUE(textIds.insert(TransformOptions::MethodTextId(code)).second);
    EXPECT_NE(TransformOptions::MethodTextId(code), 0u);
    EXPECT_EQ(Describe(code).rfind(name, 0), 0u) << Describe(code) << " does not open with " << name;

    const Transform::MethodSteps* steps = Transform::StepsOf(code);
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(steps->code, code);
    EXPECT_NE(steps->check, nullptr);
    EXPECT_NE(steps->needs, nullptr);
    EXPECT_NE(steps->apply, nullptr);
  }
}

TEST_F(TransformMethodTableTest, ACodeOutsideTheTableIsNoMethod) {
  const LONGLONG outside[] = {0, kTransformMethodCodes + 1, 99, -1, std::numeric_limits<LONG>::min(), 0xFFFFFFFFll};
  for (LONGLONG code : outside) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(IsTransformMethod(code));
    EXPECT_EQ(Transform::StepsOf(code), nullptr);
    const auto asCode = static_cast<ULONG>(code);
    EXPECT_STREQ(TransformOptions::MethodName(asCode), "");
    EXPECT_EQ(TransformOptions::MethodTextId(asCode), 0u);
    EXPECT_EQ(Describe(asCode), "");
  }
}

// The engine skips a code outside the table, in the check and in the run,
// with and without the prediction flag: the result is the X it was given.
TEST_F(TransformMethodTableTest, TheEngineSkipsCodesOutsideTheTable) {
  const LONG outside[] = {0, static_cast<LONG>(kTransformMethodCodes) + 1, -1, std::numeric_limits<LONG>::max()};
  for (LONG code : outside) {
    for (bool prediction : {false, true}) {
      SCOPED_TRACE(testing::Message() << code << (prediction ? " in prediction" : ""));
      Held<Matrix> x(SmallX());
      Transform t;
      const LONG list[] = {code, code};
      ASSERT_TRUE(t.Initialize(2, list, nullptr));
      ASSERT_TRUE(t.SetXData(x.get()));
      EXPECT_TRUE(t.HasMethod(code));
      Held<Matrix> r(t.CheckAndRun(prediction));
      ASSERT_NE(r.get(), nullptr) << testsupport::DescribeErrors();
      ASSERT_EQ(r->GetCols(), 12u);
      ASSERT_EQ(r->GetRows(), 4u);
      for (ULONG c = 1; c <= 12; ++c)
        for (ULONG row = 1; row <= 4; ++row) EXPECT_EQ(r->Get(c, row), x->Get(c, row));
      EXPECT_FALSE(testsupport::HasAnyError());
    }
  }
}

// The recipe's side and the engine's side of a row belong to one method: a
// recipe of one code, handed to the engine through its options record, is
// checked by that code's check (each refuses a zeroed record with its own
// message) and is applied by its step.
TEST_F(TransformMethodTableTest, TheRecipeAndTheEngineReadOneRowPerCode) {
  const char kCheck[] = "Transform :: AlgRunErrorCheck";
  struct Case {
    ULONG code;
    ULONG error;         // the check's refusal of the code's fields left 0 (0: none)
    const char* source;  // of that refusal
  };
  const Case cases[] = {
      {tmDeriv1st, ALGERR_VALUE_RANGE, kCheck},
      {tmDerivative2nd, ALGERR_VALUE_RANGE, kCheck},
      {tmSmooth, ALGERR_VALUE_RANGE, kCheck},
      {tmLog10, 0, ""},
      {tmMultiplyBy, ALGERR_XFORM_MULTIPLY_BY_ZERO, kCheck},
      {tmNormVecLenTo, ALGERR_XFORM_NORMALIZE_TO, kCheck},
      {tmSubtract, 0, ""},
      {tmMSC, ALGERR_MISSING_OBJECT, kCheck},  // the ideal spectrum
      {tmDivideBy, 0, ""},
      {tmBaselineCorrect, ALGERR_MISSING_OBJECT, kCheck},  // the vector to subtract
      {tmSNV, 0, ""},
      {tmReserved, ALGERR_XFORM_UNSUPPORTED, kCheck},
      {tmAlign, ALGERR_MISSING_OBJECT, "Transform :: CheckOptionsForAlignXblock"},  // the profile
      {tmWhittaker, ALGERR_INVALID_OPTION, kCheck},
  };
  ASSERT_EQ(std::size(cases), kTransformMethodCodes);
  for (const Case& k : cases) {
    SCOPED_TRACE(TransformOptions::MethodName(k.code));
    testsupport::ClearErrors();
    TransformOptions recipe;
    ASSERT_TRUE(recipe.SetMethodList(1, &k.code));
    // Zero the fields the method takes: the record then holds zeros only.
    TransformOpts zeros{};
    recipe.SetTransformOpts(&zeros);
    TransformOpts opts;
    recipe.GetTransformOpts(&opts);
    Held<Matrix> x(SmallX());
    Transform t;
    const LONG list[] = {static_cast<LONG>(k.code)};
    ASSERT_TRUE(t.Initialize(1, list, &opts));
    ASSERT_TRUE(t.SetXData(x.get()));
    Held<Matrix> r(t.CheckAndRun(false));
    if (k.error == 0) {
      EXPECT_NE(r.get(), nullptr) << testsupport::DescribeErrors();
      EXPECT_FALSE(testsupport::HasAnyError());
    } else {
      EXPECT_EQ(r.get(), nullptr);
      EXPECT_EQ(testsupport::FindError(k.error).source, k.source) << testsupport::DescribeErrors();
    }
  }
}

}  // namespace
