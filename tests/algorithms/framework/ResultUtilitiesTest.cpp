// The small shared operations: the probability check, the bad-enumeration
// error, time stamps, numbered names, class-index mapping, the recipe built
// from a caller's arrays, and the header of a new model.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ModelHeaderInfo.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/framework/transform/TransformRecipe.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "core/VmNames.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/NMark.h"
#include "foundation/NVector.h"
#include "models/ModelPCA.h"
#include "models/TransformOptions.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using testsupport::FindError;
using testsupport::HasError;
using testsupport::SafeArrayPtr;
using testsupport::TagRefPtr;

// Checks free helper functions one at a time, mostly through tables of inputs and expected
// results, together with the pending error that a refusal leaves. The later tests follow ownership
// as well: a recipe comes back untagged, ModelHeaderInfo tags the mark and recipe it is given, and
// InitModelHeader makes the model take tags of its own. Tag numbers are therefore part of what is
// expected, and the order in which the test, the header info and the model take them matters.
class ResultUtilitiesTest : public testsupport::ErrorScopeTest {};

TEST_F(ResultUtilitiesTest, ProbabilityBoundsAreInclusiveInSinglePrecision) {
  struct Case {
    float p;
    bool ok;
  };
  // Both bounds pass as floats. 0.0001f is slightly less than the double 0.0001, so a comparison
  // made in double precision would refuse the lower bound.
  const Case cases[] = {{0.0001f, true},  {0.9999f, true},   {0.5f, true},   {0.95f, true},
                        {0.99995f, false}, {0.00009f, false}, {0.0f, false}, {1.0f, false},
                        {-0.5f, false},    {1e38f, false}};
  for (const Case& c : cases) {
    testsupport::ClearErrors();
    EXPECT_EQ(IsProbabilityOK(c.p, false), c.ok) << c.p;
    // An error must be pending exactly when the value is refused; an accepted value leaves none.
    EXPECT_EQ(testsupport::HasAnyError(), !c.ok) << c.p;
  }
}

TEST_F(ResultUtilitiesTest, ProbabilityTextsNameTheValueAndTheBounds) {
  // The flag only selects the word in the text, false for modeling and true for prediction. The
  // value is printed with five decimals, so 1.5 appears as 1.50000.
  EXPECT_FALSE(IsProbabilityOK(0.99995f, false));
  testsupport::ErrorSeen e = FindError(ERR_CODE_GENERAL);
  EXPECT_EQ(e.source, "IsProbabilityOK");
  EXPECT_EQ(e.param, "The modeling probability (0.99995) is not between 0.0001 and 0.9999.");
  // Both refusals use the same error code, so the first must be cleared before the second is
  // looked up.
  testsupport::ClearErrors();
  EXPECT_FALSE(IsProbabilityOK(1.5f, true));
  e = FindError(ERR_CODE_GENERAL);
  EXPECT_EQ(e.param, "The prediction probability (1.50000) is not between 0.0001 and 0.9999.");
}

TEST_F(ResultUtilitiesTest, BadEnumValueNamesItsSource) {
  DeclareBadEnumValue("CCoPLS GetResultMatrix");
  EXPECT_TRUE(HasError(ALGERR_BAD_ENUM_VALUE, "CCoPLS GetResultMatrix"));
  testsupport::ClearErrors();
  // A null and an empty source are both replaced by the same fallback text.
  DeclareBadEnumValue(nullptr);
  EXPECT_TRUE(HasError(ALGERR_BAD_ENUM_VALUE, "Source Unknown"));
  testsupport::ClearErrors();
  DeclareBadEnumValue("");
  EXPECT_TRUE(HasError(ALGERR_BAD_ENUM_VALUE, "Source Unknown"));
}

TEST_F(ResultUtilitiesTest, TimeStampTextHasTheDateAndTimeLayout) {
  char* text = GenTimeStampText();
  ASSERT_NE(text, nullptr);
  // The text belongs to the caller, so it is copied before i_free gives the buffer back.
  const std::string s = text;
  i_free(text);
  // The pattern fixes the layout, with two spaces before the time and three digits of
  // milliseconds, and not the calendar: a day of 39 would also match.
  EXPECT_TRUE(std::regex_match(s, std::regex(R"((0[1-9]|1[0-2])/[0-3][0-9]/[0-9]{4}  [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3})")))
      << s;
}

TEST_F(ResultUtilitiesTest, NumberedNames) {
  struct Case {
    const char* prefix;
    ULONG count;
    std::vector<std::string> names;
  };
  // A null prefix behaves like an empty one and gives bare numbers. A count of 0 still gives a
  // list object, with no names in it.
  const Case cases[] = {
      {"Yvar", 3, {"Yvar1", "Yvar2", "Yvar3"}},
      {"", 3, {"1", "2", "3"}},
      {nullptr, 2, {"1", "2"}},
      {"Class ", 1, {"Class 1"}},
      {"Y", 0, {}},
  };
  for (const Case& c : cases) {
    VmNames* names = GenNumberedNames(c.count, c.prefix);
    ASSERT_NE(names, nullptr);
    names->AddRef();
    ASSERT_EQ(names->Size(), c.count);
    // The list counts from 1 and the expected vector from 0.
    for (ULONG i = 1; i <= c.count; ++i) EXPECT_STREQ(names->Get(i), c.names[i - 1].c_str());
    names->Release();
  }
  // Long prefixes and large numbers fit.
  const std::string prefix(300, 'p');
  // The longest name here has 302 characters, which a short fixed buffer would cut off.
  VmNames* names = GenNumberedNames(12, prefix.c_str());
  ASSERT_NE(names, nullptr);
  names->AddRef();
  EXPECT_EQ(std::string(names->Get(12)), prefix + "12");
  names->Release();
}

TEST_F(ResultUtilitiesTest, ClassIndicesBecomeClassValues) {
  Matrix m(2, 3);
  // The matrix and the vector below live on the stack. The reference taken here keeps a balanced
  // AddRef and Release inside the called function from bringing the count to zero.
  m.AddRef();
  const float in[2][3] = {{1, 2, 0}, {3, 2.7f, -1}};
  for (ULONG c = 0; c < 2; ++c)
    for (ULONG r = 0; r < 3; ++r) m.Set(c + 1, r + 1, in[c][r]);
  Vector values(3);
  values.AddRef();
  values.Set(1, 10.0f);
  values.Set(2, 20.0f);
  values.Set(3, 35.0f);
  ASSERT_TRUE(MapClassIndicesToValues(&m, &values));
  // Index 1 becomes 10, 2 becomes 20 and 3 becomes 35. The 2.7 is cut to index 2 and gives 20, not
  // rounded up to 35, while 0 and -1 name no class and stay as they are.
  const float expected[2][3] = {{10, 20, 0}, {35, 20, -1}};
  for (ULONG c = 0; c < 2; ++c)
    for (ULONG r = 0; r < 3; ++r) EXPECT_EQ(m.Get(c + 1, r + 1), expected[c][r]) << c << "," << r;
  EXPECT_FALSE(MapClassIndicesToValues(nullptr, &values));
  EXPECT_FALSE(MapClassIndicesToValues(&m, nullptr));
}

// ---- recipes ------------------------------------------------------------------------------

SafeArrayPtr Ints(const std::vector<LONG>& values) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values.size()));
  LONG* out = nullptr;
  SafeArrayAccessData(sa, reinterpret_cast<void**>(&out));
  for (size_t i = 0; i < values.size(); ++i) out[i] = values[i];
  // The access lock must be given back here, because SafeArrayDestroy refuses an array that is
  // still locked.
  SafeArrayUnaccessData(sa);
  return SafeArrayPtr(sa);
}

TEST_F(ResultUtilitiesTest, GenTransformInfoBuildsTheRecipe) {
  SafeArrayPtr methods = Ints({tmSmooth, tmSNV, tmMSC});
  // The braces zero every option, so only the window and the mask flag set below differ from zero.
  TransformOpts opts{};
  opts.lSmoothWindow = 7;
  opts.vbMSCUsesMask = VARIANT_TRUE;
  TagRefPtr<TransformOptions> recipe(GenTransformInfo(methods.get(), &opts));
  ASSERT_NE(recipe, nullptr) << testsupport::DescribeErrors();
  // The recipe comes back without tags: whoever receives it has to hold it or free it.
  EXPECT_FALSE(recipe->HasTags());
  ASSERT_EQ(recipe->GetCount(), 3u);
  EXPECT_EQ(recipe->GetMethod(1), static_cast<ULONG>(tmSmooth));
  EXPECT_EQ(recipe->GetMethod(2), static_cast<ULONG>(tmSNV));
  EXPECT_EQ(recipe->GetMethod(3), static_cast<ULONG>(tmMSC));
  EXPECT_EQ(recipe->GetSmoothWindow(), 7u);
  EXPECT_TRUE(recipe->GetMSCUsesMask());

  // Without a method array the result is an empty recipe, not null; null is kept for failure, as
  // with the 21 methods below.
  TagRefPtr<TransformOptions> none(GenTransformInfo(nullptr, nullptr));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->GetCount(), 0u);

  SafeArrayPtr tooMany = Ints(std::vector<LONG>(21, tmSNV));
  EXPECT_EQ(GenTransformInfo(tooMany.get(), nullptr), nullptr);
  EXPECT_EQ(FindError(ALGERR_VALUE_RANGE).source, "GenTransformInfo");
}

TEST_F(ResultUtilitiesTest, SetTransformHelperItemStoresEachKindOfItem) {
  TagRefPtr<TransformOptions> recipe(new TransformOptions);
  // Six floats can be stored as a list of 6 or as a 3 x 2 matrix, which is the difference the
  // items below show.
  SafeArrayPtr floats(SafeArrayCreateVector(VT_R4, 0, 6));
  SafeArrayPtr bytes(SafeArrayCreateVector(VT_UI1, 0, 4));
  BYTE* b = nullptr;
  SafeArrayAccessData(bytes.get(), reinterpret_cast<void**>(&b));
  b[1] = 1;
  SafeArrayUnaccessData(bytes.get());
  SAFEARRAY* f = floats.get();
  SAFEARRAY* m = bytes.get();
  // These items ignore the counts 3 and 2 and keep the array as one dimension of 6.
  for (ULONG item : {0u, 4u, 5u, 7u, 8u, 10u, 11u}) {
    ASSERT_TRUE(SetTransformHelperItem(recipe.get(), item, &f, 3, 2)) << item << testsupport::DescribeErrors();
    TagRef* held = recipe->GetHelperItem(item);
    ASSERT_NE(held, nullptr) << item;
    ASSERT_EQ(held->GetType(), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_FLOAT));
    EXPECT_EQ(static_cast<NVectorFloat*>(held)->GetNumDims(), 1u) << item;
    EXPECT_EQ(static_cast<NVectorFloat*>(held)->GetHighMark(0), 6u);
  }
  // These items take bytes and are stored as a mark with one bit per byte, so only position 1
  // reads as set.
  for (ULONG item : {1u, 2u, 3u}) {
    ASSERT_TRUE(SetTransformHelperItem(recipe.get(), item, &m, 0, 0)) << item;
    TagRef* held = recipe->GetHelperItem(item);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->GetType(), static_cast<ULONG>(TAGREF_TYPE_NMARK));
    NMark* mark = static_cast<NMark*>(held);
    // GetAt takes an array of coordinates and its length; the address of k serves as an array of
    // one.
    for (ULONG k = 0; k < 4; ++k) EXPECT_EQ(mark->GetAt(&k, 1), k == 1 ? 1u : 0u);
  }
  ASSERT_TRUE(SetTransformHelperItem(recipe.get(), thiAlignAnchors, &f, 3, 2));
  NVectorFloat* anchors = static_cast<NVectorFloat*>(recipe->GetHelperItem(thiAlignAnchors));
  ASSERT_NE(anchors, nullptr);
  // Only this item uses the counts: 3 * 2 matches the 6 floats, so it is stored with two
  // dimensions.
  ASSERT_EQ(anchors->GetNumDims(), 2u);
  EXPECT_EQ(anchors->GetHighMark(0), 3u);
  EXPECT_EQ(anchors->GetHighMark(1), 2u);
  // A matrix whose counts do not fit fails and leaves the item.
  EXPECT_FALSE(SetTransformHelperItem(recipe.get(), thiAlignAnchors, &f, 4, 2));
  // Counts of 4 and 2 would need 8 floats. The same pointer as before shows that the refusal came
  // before the stored matrix was replaced.
  EXPECT_EQ(recipe->GetHelperItem(thiAlignAnchors), anchors);
}

TEST_F(ResultUtilitiesTest, SetTransformHelperItemRefusals) {
  TagRefPtr<TransformOptions> recipe(new TransformOptions);
  SafeArrayPtr floats(SafeArrayCreateVector(VT_R4, 0, 2));
  SAFEARRAY* f = floats.get();
  EXPECT_FALSE(SetTransformHelperItem(recipe.get(), thiAlignToAnchors, &f, 0, 0));
  EXPECT_EQ(FindError(ERR_CODE_GENERAL).param, "Call to obsolete xresALIGNTO_ANCHORS; programmer error.");
  testsupport::ClearErrors();
  EXPECT_FALSE(SetTransformHelperItem(recipe.get(), thiAlignToAnchorsRefined, &f, 0, 0));
  EXPECT_EQ(FindError(ERR_CODE_GENERAL).param,
            "Inappropriate call to xresALIGNTO_ANCHORS_REFINED; programmer error.");
  EXPECT_EQ(FindError(ERR_CODE_GENERAL).source, "SetTransformHelperItem");
  testsupport::ClearErrors();
  // Unknown item numbers are refused without declaring an error, so a caller learns of them from
  // the return value alone.
  EXPECT_FALSE(SetTransformHelperItem(recipe.get(), 13, &f, 0, 0));
  EXPECT_FALSE(SetTransformHelperItem(recipe.get(), 99, &f, 0, 0));
  EXPECT_FALSE(testsupport::HasAnyError());
  EXPECT_FALSE(SetTransformHelperItem(nullptr, thiMSCIdeal, &f, 0, 0));
  EXPECT_TRUE(HasError(ALGERR_MISSING_OBJECT, "SetTransformHelperItem"));
}

// ---- the model header ---------------------------------------------------------------------

// Whether tag t of a record is live.
bool TagLive(const TagRef* record, ULONG t) {
  // Tags count from 1 and are packed 32 to a word: tag 33 is bit 0 of word 1. The range is tested
  // first, so that a tag beyond m_uRefCount reads as not live without touching the bits.
  return t >= 1 && t <= record->m_uRefCount && (record->m_pTagBits[(t - 1) / 32] >> ((t - 1) % 32) & 1u) != 0;
}

TEST_F(ResultUtilitiesTest, InitModelHeaderFillsTheHeader) {
  TagRefPtr<ModelPCA> model(new ModelPCA("PCA test"));
  // The test keeps tag 1 of the mark and the recipe.
  TagRefPtr<NMark> bitmap(new NMark(1u, 1u, 6u));
  bitmap->SetAll(0);
  const ULONG two = 2;
  bitmap->SetAt(1, &two, 1);
  TagRefPtr<TransformOptions> recipe(new TransformOptions);
  // The test must take its tags before the header info does, because the checks below rely on the
  // numbers: 1 for the test, 2 for the info, 3 for the model.
  ASSERT_EQ(bitmap->Tag(), 1u);
  ASSERT_EQ(recipe->Tag(), 1u);
  {
    // The inner block ends the life of the info before the model is examined, which shows that the
    // model does not depend on it.
    ModelHeaderInfo info;
    ASSERT_TRUE(info.SetColumnBitmap(bitmap.get()));
    ASSERT_TRUE(info.SetTransformOptions(recipe.get()));
    EXPECT_TRUE(TagLive(bitmap.get(), 2));
    EXPECT_TRUE(TagLive(recipe.get(), 2));
    // The six counts are all different, so two swapped fields would show in the getters below.
    info.SetCounts(1, 2, 3, 4, 20, 5);
    ASSERT_TRUE(InitModelHeader(model.get(), &info, "12/11/2026  10:00:00.000"));
  }
  // The header info gave its tags back; the model holds its own.
  EXPECT_FALSE(TagLive(bitmap.get(), 2));
  EXPECT_FALSE(TagLive(recipe.get(), 2));
  EXPECT_TRUE(TagLive(bitmap.get(), 3));
  EXPECT_TRUE(TagLive(recipe.get(), 3));
  EXPECT_EQ(model->GetModelVersion(), 500u);
  EXPECT_EQ(model->GetScalingChoice(), 1u);
  EXPECT_EQ(model->GetValidationChoice(), 2u);
  EXPECT_EQ(model->GetLeaveOut(), 3u);
  EXPECT_EQ(model->GetFactorCount(), 4u);
  EXPECT_EQ(model->GetSampleCount(), 20u);
  EXPECT_EQ(model->GetIncludedXCount(), 5u);
  // The total is the length of the mark, 6, which is not among the counts given; the included
  // count is the last of them, 5.
  EXPECT_EQ(model->GetTotalXCount(), 6u);
  EXPECT_EQ(model->GetXExclusionMark(), bitmap.get());
  EXPECT_EQ(model->GetTransformOptions(), recipe.get());
  // Texts that the info was not given are filled with a placeholder instead of being left null.
  for (const char* text : {model->GetCreationDate(), model->GetExclusionSet(), model->GetClassVarName(),
                           model->GetIDSource(), model->GetUserID(), model->GetWindowsLogin()})
    EXPECT_STREQ(text, "n/a");
  // The third argument of InitModelHeader ends up in the source file field.
  EXPECT_STREQ(model->GetSourceFile(), "12/11/2026  10:00:00.000");
  EXPECT_EQ(model->GetCalTransferInfo(), 0u);
  // Destroying the model must give back its tag 3 on both records; the test's tag 1 keeps them
  // alive for the checks.
  model.reset();
  EXPECT_FALSE(TagLive(bitmap.get(), 3));
  EXPECT_FALSE(TagLive(recipe.get(), 3));
  // The holder lets go first, so that ending the record is left to Untag alone and does not happen
  // twice.
  bitmap.release()->Untag(1);
  recipe.release()->Untag(1);
}

TEST_F(ResultUtilitiesTest, WithoutABitmapTheVariableCountIsTheTotal) {
  TagRefPtr<ModelPCA> model(new ModelPCA("PCA"));
  ModelHeaderInfo info;
  info.SetCounts(0, 0, 0, 2, 10, 7);
  // The text may be null, unlike the model, whose absence is an error below.
  ASSERT_TRUE(InitModelHeader(model.get(), &info, nullptr));
  // With no mark to measure, the 7 from SetCounts serves as both the total and the included count.
  EXPECT_EQ(model->GetTotalXCount(), 7u);
  EXPECT_EQ(model->GetIncludedXCount(), 7u);
  EXPECT_EQ(model->GetXExclusionMark(), nullptr);
  EXPECT_FALSE(InitModelHeader(nullptr, &info, "x"));
  EXPECT_TRUE(HasError(ALGERR_MISSING_OBJECT, "InitModelHeader"));
  // A float array is a TagRef too, so the setters accept the pointer but must refuse it by its
  // type.
  TagRefPtr<NVectorFloat> floats(new NVectorFloat(1, 2));
  EXPECT_FALSE(info.SetColumnBitmap(floats.get()));
  EXPECT_FALSE(info.SetTransformOptions(floats.get()));
}

}  // namespace
