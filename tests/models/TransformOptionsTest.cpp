// The preprocessing recipe: defaults, method list, options record, helper
// items and needs, the texts byte for byte, the stored parts of each version
// with the blocks they refuse, and the release of children and tag bitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "models/TransformOptions.h"
#include "tests/models/ModelsTestSupport.h"

namespace {

using namespace modeltest;
// Owned holds a tag on a record object and drops it at scope end. The tests keep objects that a
// setter is expected to refuse in an Owned, because a refused object stays with the caller.
// Accepted ones are passed as plain pointers or with release(), as the recipe then holds them.
template <class T>
using Owned = TagRefPtr<T>;

class TransformOptionsTest : public testsupport::ErrorScopeTest {};

TEST_F(TransformOptionsTest, ANewRecordHasTheDefaults) {
  Owned<TransformOptions> t(new TransformOptions);
  EXPECT_EQ(t->GetType(), 15u);
  EXPECT_EQ(t->GetVersion(), 8u);
  EXPECT_EQ(t->GetLayoutMarker(), 32761u);
  EXPECT_EQ(t->GetCount(), 0u);
  // With nothing listed, all 14 method codes count as unused.
  EXPECT_EQ(t->GetUnusedCount(), 14u);
  EXPECT_EQ(t->GenMethodList(), nullptr);
  EXPECT_EQ(t->GenDescriptionList(), nullptr);
  EXPECT_EQ(t->GetDerivativeWindow(), 0u);
  EXPECT_EQ(t->GetSmoothWindow(), 0u);
  EXPECT_EQ(t->GetNormalizeTo(), 100.0f);
  EXPECT_EQ(t->GetMultiplyChoice(), 0);
  EXPECT_EQ(t->GetMultiplyValue(), 1.0f);
  EXPECT_EQ(t->GetMultiplyRow(), 1u);
  EXPECT_EQ(t->GetSubtractChoice(), 0);
  EXPECT_EQ(t->GetSubtractValue(), 0.0f);
  EXPECT_EQ(t->GetSubtractVariable(), 1u);
  EXPECT_EQ(t->GetDivideByChoice(), 3);
  EXPECT_EQ(t->GetDivideByVariable(), 1u);
  EXPECT_EQ(t->GetDivideByMaskRow(), 1u);
  EXPECT_FALSE(t->GetDivideByUsesMask());
  EXPECT_EQ(t->GetBaselineChoice(), 1);
  EXPECT_EQ(t->GetBaselineSubtractSample(), 1u);
  EXPECT_EQ(t->GetBaselineMaskRow(), 1u);
  EXPECT_FALSE(t->GetBaselineUsesMask());
  EXPECT_EQ(t->GetBaselineFitOrder(), 0u);
  EXPECT_EQ(t->GetMSCMaskRow(), 1u);
  EXPECT_FALSE(t->GetMSCUsesMask());
  EXPECT_EQ(t->GetReservedWindow(), 5u);
  EXPECT_EQ(t->GetAlignWindow(), 5u);
  EXPECT_EQ(t->GetAlignTarget(), 1u);
  EXPECT_EQ(t->GetDivideBySampleRow(), 1u);
  EXPECT_EQ(t->GetWhittakerLambda(), 100000.0f);
  EXPECT_EQ(t->GetWhittakerP(), 0.01f);
  EXPECT_EQ(t->GetChildCount(), 12u);
  // The loop runs one past the 12 children on purpose: asking for slot 12 must give null and not
  // read behind the slots.
  for (ULONG i = 0; i < 13; ++i) EXPECT_EQ(t->GetChild(i), nullptr);
}

TEST_F(TransformOptionsTest, ANewRecordStoresThePartsOfVersionEight) {
  Owned<TransformOptions> t(new TransformOptions);
  EXPECT_EQ(t->GetPartCount(), 3u);
  // The sizes are those of version 8. Parts 0 and 1 are fixed blocks, so part 1 takes its 84 bytes
  // even here, where no method is listed.
  const ULONG sizes[3] = {12, 84, 128};
  for (ULONG p = 0; p < 3; ++p) {
    bool ok = false;
    const std::string bytes = parttest::WritePart(t.get(), p, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(t->GetPartSize(p), sizes[p]);
    EXPECT_EQ(bytes.size(), sizes[p]);
  }
  const std::string settings = parttest::WritePart(t.get(), 2);
  EXPECT_EQ(settings[60], 3);                                 // divide-by kind
  EXPECT_EQ(settings[61], 1);                                 // baseline kind
  EXPECT_EQ(settings[62], 1);                                 // subtract by value
  // The 49 bytes run from 67 to 115: ten 4-byte keys up to byte 106, the multiply choice in byte
  // 107, then two more keys from 108 and 112. An empty slot is stored as key 0, and the default
  // multiply choice is 0 too, so the whole range is zero.
  EXPECT_EQ(settings.substr(67, 49), std::string(49, '\0'));  // keys of slots 0 to 9, choice, keys 10 and 11
  ULONG row = 0;
  float lambda = 0, p = 0;
  // The last 12 bytes, from 116 to 127, are the fields that only version 8 stores: multiply row,
  // lambda and p. They are copied out with memcpy because a char buffer can't be read through a
  // ULONG or float pointer.
  std::memcpy(&row, settings.data() + 116, 4);
  std::memcpy(&lambda, settings.data() + 120, 4);
  std::memcpy(&p, settings.data() + 124, 4);
  EXPECT_EQ(row, 1u);
  EXPECT_EQ(lambda, 100000.0f);
  EXPECT_EQ(p, 0.01f);
}

TEST_F(TransformOptionsTest, TheMethodListHoldsAtMostTwentyCodes) {
  std::vector<ULONG> codes(21);
  // The codes run from 1 to 14 and then start again at 1, so the list repeats methods. Repeats are
  // accepted; only the length is limited.
  for (ULONG i = 0; i < 21; ++i) codes[i] = 1 + i % 14;
  Owned<TransformOptions> t = Recipe({3, 9});
  EXPECT_FALSE(t->SetMethodList(21, codes.data()));
  EXPECT_EQ(LastErrorCode(), 10158u);
  EXPECT_EQ(LastErrorSource(), "TransformOptions::SetMethodList");
  // A refused list must leave the old one in place, here the two methods 3 and 9.
  EXPECT_EQ(t->GetCount(), 2u);
  ClearErrors();
  // A count of 1 without an array is refused. A count of 0 with a null array is valid and empties
  // the list, as the helper item test does.
  EXPECT_FALSE(t->SetMethodList(1, nullptr));
  ClearErrors();
  ASSERT_TRUE(t->SetMethodList(20, codes.data()));
  EXPECT_EQ(t->GetCount(), 20u);
  EXPECT_EQ(t->GetUnusedCount(), 0u);
  // Positions count from one, so method 20 is codes[19] = 1 + 19 % 14 = 6. Position 0 and
  // positions behind the list give 0, which is no method code.
  EXPECT_EQ(t->GetMethod(20), 6u);
  EXPECT_EQ(t->GetMethod(21), 0u);
  EXPECT_EQ(t->GetMethod(0), 0u);
  ULONG* list = t->GenMethodList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::vector<ULONG>(list, list + 20), std::vector<ULONG>(codes.begin(), codes.begin() + 20));
  // GenMethodList hands out a new array that the caller must free with i_free.
  i_free(list);
}

TEST_F(TransformOptionsTest, UnusedMethodsAreCountedFromOne) {
  Owned<TransformOptions> t = Recipe({3, 9});
  EXPECT_TRUE(t->ContainsMethod(9));
  EXPECT_FALSE(t->ContainsMethod(4));
  EXPECT_EQ(t->GetUnusedCount(), 12u);
  // The argument n is a position among the methods not listed, not a method code. With 3 and 9
  // listed, position 3 is code 4, position 7 is code 8 and position 8 is code 10, as 9 is skipped.
  // Twelve remain, so 13 and 0 are out of range and give an empty name and text id 0.
  struct Case {
    ULONG n;
    const char* name;
    ULONG id;
  };
  // Unused: 1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14.
  for (const Case& c :
       {Case{1, "1st Derivative", 1271}, Case{3, "Log10", 1274}, Case{7, "MSC", 1278},
        Case{8, "Baseline Correct", 1280}, Case{12, "Whittaker", 1284}, Case{13, "", 0}, Case{0, "", 0}}) {
    SCOPED_TRACE(c.n);
    EXPECT_STREQ(t->UnusedMethodName(c.n), c.name);
    EXPECT_EQ(t->UnusedMethodTextId(c.n), c.id);
  }
}

TEST_F(TransformOptionsTest, NamesAndTextIds) {
  // The value is signed so that the choice tables can be asked for -1, which must give the same
  // empty name and id 0 as a value past the end.
  struct Case {
    const char* table;
    LONG value;
    const char* name;
    ULONG id;
  };
  // The text ids have to be looked up, not computed from the value: divide-by choice 0 has 1288
  // but choice 1 has 1287, and the multiply choices 0 and 1 have 1266 and 1265. A change that
  // derives them by adding the value to a base would fail here.
  const Case cases[] = {
      {"method", 1, "1st Derivative", 1271},
      {"method", 2, "2nd Derivative", 1272},
      {"method", 3, "Smooth", 1273},
      {"method", 4, "Log10", 1274},
      {"method", 5, "Multiply", 1275},
      {"method", 6, "Normalize", 1276},
      {"method", 7, "Subtract", 1277},
      {"method", 8, "MSC", 1278},
      {"method", 9, "Divide By", 1279},
      {"method", 10, "Baseline Correct", 1280},
      {"method", 11, "SNV", 1281},
      {"method", 12, "Was Cal Transfer; now reserved", 1282},
      {"method", 13, "Align", 1283},
      {"method", 14, "Whittaker", 1284},
      {"method", 0, "", 0},
      {"method", 15, "", 0},
      {"divide", 0, "Sample 1-norm", 1288},
      {"divide", 1, "Sample 2-norm", 1287},
      {"divide", 2, "Sample max", 1289},
      {"divide", 3, "Sample range", 1290},
      {"divide", 4, "Value at variable", 1291},
      {"divide", 5, "Sample vector", 1292},
      {"divide", 6, "Subset Mean", 1293},
      {"divide", 7, "", 0},
      {"divide", -1, "", 0},
      {"baseline", 0, "Subtract sample", 1295},
      {"baseline", 1, "Linear fit", 1296},
      {"baseline", 2, "Quadratic fit", 1297},
      {"baseline", 3, "Cubic fit", 1298},
      {"baseline", 4, "", 0},
      {"baseline", -1, "", 0},
      {"multiply", 0, "By Value", 1266},
      {"multiply", 1, "By Sample", 1265},
      {"multiply", 2, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.value));
    const std::string table = c.table;
    if (table == "method") {
      EXPECT_STREQ(TransformOptions::MethodName(static_cast<ULONG>(c.value)), c.name);
      EXPECT_EQ(TransformOptions::MethodTextId(static_cast<ULONG>(c.value)), c.id);
      EXPECT_EQ(TakeText(TransformOptions::GetMethodName(static_cast<ULONG>(c.value))), WithZero(c.name));
    } else if (table == "divide") {
      EXPECT_STREQ(TransformOptions::DivideByChoiceName(c.value), c.name);
      EXPECT_EQ(TransformOptions::DivideByChoiceTextId(c.value), c.id);
    } else if (table == "baseline") {
      EXPECT_STREQ(TransformOptions::BaselineChoiceName(c.value), c.name);
      EXPECT_EQ(TransformOptions::BaselineChoiceTextId(c.value), c.id);
    } else {
      EXPECT_STREQ(TransformOptions::MultiplyChoiceName(c.value), c.name);
      EXPECT_EQ(TransformOptions::MultiplyChoiceTextId(c.value), c.id);
    }
  }
}

// Every description form, byte for byte with its closing zero byte.
TEST_F(TransformOptionsTest, DescriptionsAreByteExact) {
  // Each case names the method to describe, the settings that differ from the defaults, and the
  // expected text. The method need not be in the list, because GetMethodDescription works from the
  // code and the settings alone.
  struct Case {
    ULONG code;
    std::function<void(TransformOptions*)> set;
    const char* text;
  };
  // Numbers are written with six decimals up to a magnitude of 10000 and in exponent form above
  // it. So 10000 and -10000 stay fixed, while -10000.5 becomes -1.000050e+04 and the default
  // lambda of 100000 becomes 1.000000e+05. An unknown choice leaves its brackets empty but still
  // gives a text; an unknown method code gives an empty one.
  const Case cases[] = {
      {3, [](TransformOptions* t) { t->SetSmoothWindow(7); }, "Smooth(7)"},
      {9, [](TransformOptions*) {}, "Divide By [Sample range]"},
      {1, [](TransformOptions* t) { t->SetDerivativeWindow(9); }, "1st Derivative(9)"},
      {2, [](TransformOptions* t) { t->SetDerivativeWindow(11); }, "2nd Derivative(11)"},
      {4, [](TransformOptions*) {}, "Log10"},
      {11, [](TransformOptions*) {}, "SNV"},
      {5, [](TransformOptions* t) { t->SetMultiplyValue(20000.0f); }, "Multiply [By Value](2.000000e+04)"},
      {5, [](TransformOptions* t) { t->SetMultiplyValue(12.5f); }, "Multiply [By Value](12.500000)"},
      {5, [](TransformOptions* t) { t->SetMultiplyValue(-10000.0f); }, "Multiply [By Value](-10000.000000)"},
      {5, [](TransformOptions* t) { t->SetMultiplyValue(10000.0f); }, "Multiply [By Value](10000.000000)"},
      {5, [](TransformOptions* t) { t->SetMultiplyValue(-10000.5f); }, "Multiply [By Value](-1.000050e+04)"},
      {5,
       [](TransformOptions* t) {
         // By sample, the text shows the row and not the multiply value. Any other choice shows
         // the value, even the unknown choice 2 in the next case.
         t->SetMultiplyChoice(1);
         t->SetMultiplyRow(4);
       },
       "Multiply [By Sample](4)"},
      {5, [](TransformOptions* t) { t->SetMultiplyChoice(2); }, "Multiply [](1.000000)"},
      {6, [](TransformOptions*) {}, "Normalize(100.000000)"},
      {6, [](TransformOptions* t) { t->SetNormalizeTo(1e6f); }, "Normalize(1.000000e+06)"},
      {7, [](TransformOptions* t) { t->SetSubtractValue(2.5f); }, "Subtract Value(2.500000)"},
      {7, [](TransformOptions* t) { t->SetSubtractValue(-20000.0f); }, "Subtract Value(-2.000000e+04)"},
      {7,
       [](TransformOptions* t) {
         t->SetSubtractChoice(1);
         t->SetSubtractVariable(5);
       },
       "Subtract Variable(5)"},
      {8, [](TransformOptions*) {}, "MSC"},
      {8,
       [](TransformOptions* t) {
         t->SetMSCUsesMask(true);
         t->SetMSCMaskRow(2);
       },
       "MSC (row mask = 2)"},
      {9,
       [](TransformOptions* t) {
         // Choice 4 shows its variable and leaves the row mask out although the flag is set. A
         // mask is shown only for choices that work over a range of the sample, such as the 1-norm
         // below.
         t->SetDivideByChoice(4);
         t->SetDivideByVariable(12);
         t->SetDivideByUsesMask(true);
       },
       "Divide By [Value at variable](12)"},
      {9,
       [](TransformOptions* t) {
         t->SetDivideByChoice(5);
         t->SetDivideBySampleRow(3);
       },
       "Divide By [Sample vector](3)"},
      {9,
       [](TransformOptions* t) {
         t->SetDivideByChoice(0);
         t->SetDivideByUsesMask(true);
         t->SetDivideByMaskRow(4);
       },
       "Divide By [Sample 1-norm](row mask = 4)"},
      {9, [](TransformOptions* t) { t->SetDivideByChoice(9); }, "Divide By []"},
      {10,
       [](TransformOptions* t) {
         // Subtracting a sample shows the sample's number and ignores the mask flag; the fits show
         // the mask row instead, as in the next case.
         t->SetBaselineChoice(0);
         t->SetBaselineSubtractSample(2);
         t->SetBaselineUsesMask(true);
       },
       "Baseline Correct [Subtract sample](2)"},
      {10,
       [](TransformOptions* t) {
         t->SetBaselineChoice(2);
         t->SetBaselineUsesMask(true);
         t->SetBaselineMaskRow(3);
       },
       "Baseline Correct [Quadratic fit](row mask = 3)"},
      {10, [](TransformOptions*) {}, "Baseline Correct [Linear fit]"},
      {10, [](TransformOptions* t) { t->SetBaselineChoice(7); }, "Baseline Correct []"},
      {12, [](TransformOptions*) {}, "Was Cal Transfer; now reserved (window = 5)"},
      {13, [](TransformOptions* t) { t->SetAlignTarget(3); }, "Aligned to 3 (window = 5)"},
      {14, [](TransformOptions*) {}, "Whittaker Lambda(1.000000e+05) P(0.010000)"},
      {14, [](TransformOptions* t) { t->SetWhittakerLambda(50.0f); }, "Whittaker Lambda(50.000000) P(0.010000)"},
      {0, [](TransformOptions*) {}, ""},
      {15, [](TransformOptions*) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new record for each case keeps settings of one case from showing up in the text of the
    // next.
    Owned<TransformOptions> t(new TransformOptions);
    c.set(t.get());
    EXPECT_EQ(TakeText(t->GetMethodDescription(c.code)), WithZero(c.text));
  }
}

TEST_F(TransformOptionsTest, TheDescriptionListIndentsEachMethod) {
  Owned<TransformOptions> t = Recipe({3, 9});
  t->SetSmoothWindow(7);
  // The generated list is a new object owned by the caller, so it is held in an Owned. Its high
  // mark is the number of entries, one for each listed method in list order.
  Owned<NStringChar> list(t->GenDescriptionList());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetNumDims(), 1u);
  ASSERT_EQ(list->GetHighMark(0), 2u);
  EXPECT_STREQ(*list->Ref(0), "   Smooth(7)");
  EXPECT_STREQ(*list->Ref(1), "   Divide By [Sample range]");
}

TEST_F(TransformOptionsTest, TheOptionsRecordCarriesOnlyListedMethods) {
  Owned<TransformOptions> t = Recipe({8});
  t->SetDivideByUsesMask(true);
  t->SetMSCUsesMask(true);
  t->SetSmoothWindow(7);
  TransformOpts o;
  // The record is filled with 0x5A first, so a field that GetTransformOpts leaves unwritten shows
  // up as a wrong value and not as a lucky zero.
  std::memset(&o, 0x5A, sizeof o);
  t->GetTransformOpts(&o);
  EXPECT_EQ(+o.vbDivideByUsesMask, 0);  // method 9 is not listed
  EXPECT_EQ(+o.vbMSCUsesMask, VARIANT_TRUE);
  // The window is 7 in the recipe, but Smooth (3) is not listed, so the record carries 0. In the
  // same way the default of 100 for Normalize must not get through.
  EXPECT_EQ(+o.lSmoothWindow, 0);
  EXPECT_EQ(+o.fNormalizeTo, 0.0f);

  struct MaskCase {
    ULONG method;
    LONG kind;
    VARIANT_BOOL expected;
  };
  // A mask flag reaches the record only if the method is listed and its choice can use a mask.
  // Divide-by choice 3 takes one, while 4 (a variable) and 5 (a sample vector) do not; baseline
  // choice 2 is a fit and takes one, while 0 subtracts a sample and does not.
  for (const MaskCase& c : {MaskCase{9, 3, VARIANT_TRUE}, MaskCase{9, 4, 0}, MaskCase{9, 5, 0},
                            MaskCase{10, 2, VARIANT_TRUE}, MaskCase{10, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.method) + "/" + std::to_string(c.kind));
    Owned<TransformOptions> r = Recipe({c.method});
    r->SetDivideByUsesMask(true);
    r->SetBaselineUsesMask(true);
    r->SetDivideByChoice(c.kind);
    // The field is written directly to go round SetBaselineChoice, so the fit order is still the
    // default 0 when GetTransformOpts runs.
    r->m_lBaselineChoice = c.kind;  // the fit order is derived when the record is produced
    r->GetTransformOpts(&o);
    EXPECT_EQ(c.method == 9 ? +o.vbDivideByUsesMask : +o.vbBLCUsesMask,
              c.expected);  // + reads the packed field by value
    if (c.method == 10) {
      EXPECT_EQ(+o.eBLCChoice, c.kind);
      // Producing the record also updates the recipe itself: the fit order becomes 2 for the
      // quadratic fit and stays 0 for subtracting a sample.
      EXPECT_EQ(r->GetBaselineFitOrder(), c.kind == 2 ? 2u : 0u);
    }
  }
}

TEST_F(TransformOptionsTest, TheOptionsRecordRoundTripsThroughEveryMethod) {
  // The list has to name each method whose settings are compared below, since the record leaves
  // out the settings of methods that are not listed.
  Owned<TransformOptions> from = Recipe({1, 3, 5, 6, 7, 8, 9, 10, 13, 14});
  from->SetDerivativeWindow(9);
  from->SetSmoothWindow(7);
  from->SetMultiplyValue(2.5f);
  from->SetMultiplyChoice(1);
  from->SetNormalizeTo(3.0f);
  from->SetSubtractChoice(1);
  from->SetSubtractValue(-1.5f);
  from->SetSubtractVariable(4);
  from->SetMSCUsesMask(true);
  from->SetDivideByChoice(2);
  from->SetDivideByVariable(6);
  from->SetDivideByUsesMask(true);
  from->SetBaselineChoice(3);
  from->SetBaselineUsesMask(true);
  from->SetAlignWindow(11);
  from->SetWhittakerLambda(123.0f);
  from->SetWhittakerP(0.5f);
  TransformOpts o;
  from->GetTransformOpts(&o);
  EXPECT_EQ(+o.lDerivativeWindow, 9);
  EXPECT_EQ(+o.lSmoothWindow, 7);
  EXPECT_EQ(+o.eMultiplyByChoice, 1);
  EXPECT_EQ(+o.eSubtractChoice, 1);
  EXPECT_EQ(+o.lSubtractValueAtVar, 4);
  EXPECT_EQ(+o.eDivideByChoice, 2);
  EXPECT_EQ(+o.vbDivideByUsesMask, VARIANT_TRUE);
  EXPECT_EQ(+o.eBLCChoice, 3);
  EXPECT_EQ(+o.vbBLCUsesMask, VARIANT_TRUE);
  EXPECT_EQ(+o.lAlignWindow, 11);
  EXPECT_EQ(+o.fWhittakerLam, 123.0f);
  EXPECT_EQ(+o.lReserved1, 0);

  Owned<TransformOptions> to = Recipe({1, 3, 5, 6, 7, 8, 9, 10, 13, 14});
  to->SetTransformOpts(&o);
  TransformOpts back;
  to->GetTransformOpts(&back);
  // Both records start uninitialised, so comparing them as raw bytes relies on GetTransformOpts
  // writing the whole structure, including fields of methods that are not listed.
  EXPECT_EQ(std::memcmp(&o, &back, sizeof o), 0);
  EXPECT_EQ(to->GetSubtractChoice(), 1);
  // The subtract choice is kept as two flag bytes and not as one number. Choice 1 clears the
  // by-value flag and sets the at-variable flag; both must change together, because both are
  // stored in part 2.
  EXPECT_EQ(to->m_bySubtractByValue, 0);
  EXPECT_EQ(to->m_bySubtractAtVariable, 1);
  EXPECT_EQ(to->GetBaselineFitOrder(), 3u);
  // A vb flag counts only as -1; methods not listed take nothing.
  o.vbMSCUsesMask = 1;
  o.lReserved1 = 99;
  // Smooth is not in this list, so its window keeps the default 0 although the record holds 7.
  // Method 12 is listed, yet the 99 in lReserved1 is not taken and the reserved window stays 5.
  // MSC is listed, but its flag of 1 is not VARIANT_TRUE (-1) and counts as false.
  Owned<TransformOptions> few = Recipe({8, 4, 11, 12});
  few->SetTransformOpts(&o);
  EXPECT_FALSE(few->GetMSCUsesMask());
  EXPECT_EQ(few->GetSmoothWindow(), 0u);
  EXPECT_EQ(few->GetReservedWindow(), 5u);
}

TEST_F(TransformOptionsTest, HelperItemsMapToTheirSlots) {
  Owned<TransformOptions> t = Recipe({13});
  NVectorFloat* divide = Floats({1, 2});
  ASSERT_TRUE(t->SetHelperItem(thiDivideByThis, divide));
  NVectorFloat* vector = Floats({3, 4});
  // Two item numbers lead to slot 7, so setting the second replaces the first array. The pointer
  // divide must not be used after this line, because the recipe may have held its only tag.
  ASSERT_TRUE(t->SetHelperItem(thiDivideBySampleVector, vector));  // the same slot as item 7
  EXPECT_EQ(t->GetHelperItem(thiDivideByThis), vector);
  EXPECT_EQ(t->GetChild(7), vector);
  Owned<NVectorFloat> ignored(Floats({1}));
  // This item has no slot: setting it is refused and reading it gives null. Anchors go in through
  // the refined item below, which leads to slot 6. Item 14 lies past the last item and is refused
  // even with null.
  EXPECT_FALSE(t->SetHelperItem(thiAlignToAnchors, ignored.get()));
  EXPECT_EQ(t->GetHelperItem(thiAlignToAnchors), nullptr);
  EXPECT_FALSE(t->SetHelperItem(14, nullptr));
  EXPECT_EQ(t->GetHelperItem(14), nullptr);
  NVectorFloat* anchors = new NVectorFloat(1, 4);
  ASSERT_TRUE(t->SetHelperItem(thiAlignToAnchorsRefined, anchors));
  EXPECT_EQ(t->GetChild(6), anchors);
  // The anchor count is the length of the one-dimensional array in slot 6, but only while Align
  // (13) is listed. Emptying the list below brings it to 0 although the array was not taken out.
  EXPECT_EQ(t->GetAnchorCount(), 4u);
  ASSERT_TRUE(t->SetMethodList(0, nullptr));
  EXPECT_EQ(t->GetAnchorCount(), 0u);
  // A slot takes only its own kind of array.
  Owned<NVectorFloat> wrongFloat(Floats({1}));
  EXPECT_FALSE(t->SetHelperItem(thiMSCMask, wrongFloat.get()));
  EXPECT_EQ(LastErrorCode(), 10157u);
  ClearErrors();
  Owned<NMark> wrongMark(new NMark(1, 1, 3));
  EXPECT_FALSE(t->SetHelperItem(thiMSCIdeal, wrongMark.get()));
  ClearErrors();
  // The mark array refused by the ideal slot is accepted by the mask slot. release() gives up the
  // tag without freeing the object, so that the recipe and the Owned do not both let go of it.
  ASSERT_TRUE(t->SetHelperItem(thiMSCMask, wrongMark.release()));
  // Null is a valid helper item and empties the slot. SetChild differs here and refuses null.
  ASSERT_TRUE(t->SetHelperItem(thiMSCMask, nullptr));
  EXPECT_EQ(t->GetHelperItem(thiMSCMask), nullptr);
  // A two-dimensional array is no anchor list.
  ASSERT_TRUE(t->SetMethodList(1, std::vector<ULONG>{13}.data()));
  ASSERT_TRUE(t->SetHelperItem(thiAlignToAnchorsRefined, new NVectorFloat(2, 4, 2)));
  EXPECT_EQ(t->GetAnchorCount(), 0u);
}

TEST_F(TransformOptionsTest, HelperNeedsFollowTheListedMethods) {
  struct Case {
    const char* what;
    std::vector<ULONG> list;
    std::function<void(TransformOptions*)> set;
    // The expected answers stand in the order of the calls in the loop below. The last one, any,
    // is for NeedsHelpers, which can be true while all the others are false: SNV, Align and
    // Whittaker count as needing helpers without asking for a mask or a sample.
    bool multiply, divideMask, divideThis, blcMask, blcThis, mscMask, any;
  };
  const Case cases[] = {
      {"multiply by value", {5}, [](TransformOptions*) {}, false, false, false, false, false, false, false},
      {"multiply by sample",
       {5},
       [](TransformOptions* t) { t->SetMultiplyChoice(1); },
       true,
       false,
       false,
       false,
       false,
       false,
       true},
      {"divide with mask",
       {9},
       [](TransformOptions* t) { t->SetDivideByUsesMask(true); },
       false,
       true,
       false,
       false,
       false,
       false,
       true},
      {"divide by sample vector",
       {9},
       [](TransformOptions* t) {
         // Choice 5 divides by a stored vector, so it asks for the vector and not for a mask, even
         // with the mask flag set.
         t->SetDivideByChoice(5);
         t->SetDivideByUsesMask(true);
       },
       false,
       false,
       true,
       false,
       false,
       false,
       true},
      {"baseline fit with mask",
       {10},
       [](TransformOptions* t) { t->SetBaselineUsesMask(true); },
       false,
       false,
       false,
       true,
       false,
       false,
       true},
      {"baseline subtract sample",
       {10},
       [](TransformOptions* t) { t->SetBaselineChoice(0); },
       false,
       false,
       false,
       false,
       true,
       false,
       true},
      {"msc with mask",
       {8},
       [](TransformOptions* t) { t->SetMSCUsesMask(true); },
       false,
       false,
       false,
       false,
       false,
       true,
       true},
      {"flags without methods",
       {3, 4},
       [](TransformOptions* t) {
         // All these settings would ask for a helper if their methods were listed. With only
         // Smooth and Log10 in the list, nothing may be asked for.
         t->SetMSCUsesMask(true);
         t->SetDivideByUsesMask(true);
         t->SetBaselineChoice(0);
         t->SetMultiplyChoice(1);
       },
       false,
       false,
       false,
       false,
       false,
       false,
       false},
      {"snv", {11}, [](TransformOptions*) {}, false, false, false, false, false, false, true},
      {"align", {13}, [](TransformOptions*) {}, false, false, false, false, false, false, true},
      {"whittaker", {14}, [](TransformOptions*) {}, false, false, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned<TransformOptions> t(new TransformOptions);
    ASSERT_TRUE(t->SetMethodList(static_cast<ULONG>(c.list.size()), c.list.data()));
    c.set(t.get());
    EXPECT_EQ(t->NeedsMultiplyByThis(), c.multiply);
    EXPECT_EQ(t->NeedsDivideByMask(), c.divideMask);
    EXPECT_EQ(t->NeedsDivideByThis(), c.divideThis);
    EXPECT_EQ(t->NeedsBLCMask(), c.blcMask);
    EXPECT_EQ(t->NeedsBLCSubtractThis(), c.blcThis);
    EXPECT_EQ(t->NeedsMSCMask(), c.mscMask);
    EXPECT_EQ(t->NeedsHelpers(), c.any);
  }
  // These are item numbers for SetHelperItem. Item 7 is the slot that divide-by-this and the
  // sample vector share.
  EXPECT_EQ(TransformOptions::DivideByMaskItem(), 2u);
  EXPECT_EQ(TransformOptions::DivideByThisItem(), 7u);
  EXPECT_EQ(TransformOptions::BLCSubtractThisItem(), 4u);
}

TEST_F(TransformOptionsTest, PartsRoundTripEverySettingIncludingTheLaterOnes) {
  Owned<TransformOptions> from = FullRecipe();
  Owned<TransformOptions> to(new TransformOptions);
  ASSERT_TRUE(parttest::CopyParts(from.get(), to.get()));
  EXPECT_EQ(to->GetVersion(), 8u);
  ExpectSameSettings(*from, *to);
  // The recipe transforms as saved: the same options record.
  TransformOpts a, b;
  from->GetTransformOpts(&a);
  to->GetTransformOpts(&b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  // The multiply row is stored at byte 116, in the part that only version 8 has. A text with row 6
  // and not the default 1 shows that it came through.
  EXPECT_EQ(TakeText(to->GetMethodDescription(5)), WithZero("Multiply [By Sample](6)"));
}

// The expected size of part 2 and number of children for a version. The sizes grow by what each
// version adds: 67 + 10 keys of 4 bytes = 107; version 5 adds the choice byte and key 10, giving
// 112; version 6 adds key 11, giving 116; version 8 adds three 4-byte values, giving 128. The
// child counts 10, 11 and 12 follow the keys.
struct OlderVersion {
  ULONG version;
  ULONG part2;
  ULONG children;
};

TEST_F(TransformOptionsTest, OlderVersionsStoreAndReadTheirOwnLayout) {
  for (const OlderVersion& v : {OlderVersion{4, 107, 10}, OlderVersion{5, 112, 11}, OlderVersion{6, 116, 12},
                                OlderVersion{7, 116, 12}, OlderVersion{1, 107, 10}}) {
    SCOPED_TRACE(v.version);
    // The recipe is built anew in each round because the next line changes its version, which
    // decides what it writes.
    Owned<TransformOptions> from = FullRecipe();
    from->m_uVersion = v.version;  // writes the layout of that version
    EXPECT_EQ(from->GetPartSize(2), v.part2);
    Owned<TransformOptions> to(new TransformOptions);
    ASSERT_TRUE(parttest::CopyParts(from.get(), to.get()));
    // The reader takes over the version found in part 0 and so reads part 2 with the right layout.
    // It keeps that version afterwards, so saving the record again writes the old layout.
    EXPECT_EQ(to->GetVersion(), v.version);
    EXPECT_EQ(to->GetChildCount(), v.children);
    EXPECT_EQ(to->GetSmoothWindow(), 13u);
    EXPECT_EQ(to->GetDivideByChoice(), 6);
    // Below version 5 there is no multiply choice; below 8 nothing behind
    // byte 116: those keep the defaults.
    EXPECT_EQ(to->GetMultiplyChoice(), v.version >= 5 ? 1 : 0);
    EXPECT_EQ(to->GetMultiplyRow(), 1u);
    EXPECT_EQ(to->GetWhittakerLambda(), 100000.0f);
    EXPECT_EQ(to->GetWhittakerP(), 0.01f);
  }
}

TEST_F(TransformOptionsTest, VersionBelowFiveClearsTheMultiplyChoiceAndSlotTen) {
  Owned<TransformOptions> t(new TransformOptions);
  // The slot and the choice are filled before reading, to show that an old block resets them. If
  // the reader merely skipped what version 4 lacks, the old values would stay behind in a reused
  // record.
  ASSERT_TRUE(t->SetHelperItem(thiMultiplyByThis, Floats({1})));
  t->SetMultiplyChoice(1);
  t->m_uVersion = 4;
  // The first 107 bytes are laid out alike in the versions, so a cut version 8 block serves as one
  // of version 4. The version is set by hand above because part 0, which would bring it, is not
  // read here.
  const std::string part2 = parttest::WritePart(FullRecipe().get(), 2).substr(0, 107);
  ASSERT_TRUE(parttest::ReadPart(t.get(), 2, part2));
  EXPECT_EQ(t->GetMultiplyChoice(), 0);
  EXPECT_EQ(t->GetChild(10), nullptr);
  EXPECT_EQ(t->GetChild(11), nullptr);
}

// Flag bytes other than 0 and 1 (a file of another writer) keep their
// meaning and their bytes through a save: a subtract-by-value byte of 2 or
// 255 subtracts at a variable before the save and after it.
TEST_F(TransformOptionsTest, FlagBytesOtherThanOneKeepTheirMeaningThroughASave) {
  // Part 2 does not hold the method list, so each record that reads it gets the list set again.
  // Without it the options records compared below would carry nothing for Subtract and MSC and
  // would be equal whatever the flags.
  const ULONG list[] = {tmSubtract, tmMSC};
  Owned<TransformOptions> base(new TransformOptions);
  ASSERT_TRUE(base->SetMethodList(2, list));
  base->SetSubtractChoice(scAtVariable);
  const std::string settings = parttest::WritePart(base.get(), 2);
  struct Case {
    ULONG offset;  // the flag byte
    BYTE value;
  };
  for (const Case& c : {Case{62, 2}, Case{62, 255}, Case{63, 255}, Case{64, 2}, Case{65, 255}, Case{66, 7}}) {
    SCOPED_TRACE(testing::Message() << "byte " << c.offset << " = " << int{c.value});
    std::string stored = settings;
    stored[c.offset] = static_cast<char>(c.value);
    Owned<TransformOptions> read(new TransformOptions);
    ASSERT_TRUE(parttest::ReadPart(read.get(), 2, stored));
    ASSERT_TRUE(read->SetMethodList(2, list));
    const LONG choice = read->GetSubtractChoice();
    EXPECT_EQ(choice, scAtVariable);
    TransformOpts before;
    read->GetTransformOpts(&before);
    // Saved and read again: the same bytes, the same recipe.
    EXPECT_EQ(parttest::WritePart(read.get(), 2), stored);
    // Reading the saved bytes into a fresh record checks the meaning as well as the bytes: the
    // choice and the whole options record must match those from before the save.
    Owned<TransformOptions> again(new TransformOptions);
    ASSERT_TRUE(parttest::ReadPart(again.get(), 2, parttest::WritePart(read.get(), 2)));
    ASSERT_TRUE(again->SetMethodList(2, list));
    EXPECT_EQ(again->GetSubtractChoice(), choice);
    TransformOpts after;
    again->GetTransformOpts(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  }
}

TEST_F(TransformOptionsTest, ShortBlocksAreRefused) {
  Owned<TransformOptions> full = FullRecipe();
  const std::string head = parttest::WritePart(full.get(), 0);
  const std::string list = parttest::WritePart(full.get(), 1);
  const std::string settings = parttest::WritePart(full.get(), 2);
  // Builds a part 0 with a chosen version in bytes 0 to 3 and a chosen method count in bytes 8 to
  // 11, leaving the rest as written.
  auto headWith = [&](ULONG version, ULONG count) {
    std::string h = head;
    std::memcpy(h.data(), &version, 4);
    std::memcpy(h.data() + 8, &count, 4);
    return h;
  };
  struct Case {
    const char* what;
    ULONG version;  // the version read before (parts 1 and 2)
    ULONG part;
    std::string bytes;
    ULONG available;
    bool ok;
  };
  // Each limit is tried one byte short and then exact. Part 0 also checks its contents: version 0
  // and a count of 21 are refused even at full length, while 20 passes. Version 8 accepts a part 2
  // of 116 bytes, the length of version 6, and the three later values then keep their defaults.
  const Case cases[] = {
      {"part 0 with 4 bytes after the version", 8, 0, head, 8, false},
      {"part 0 with 7 bytes after the version", 8, 0, head, 11, false},
      {"part 0 complete", 8, 0, head, 12, true},
      {"part 0 of version 0", 8, 0, headWith(0, 2), 12, false},
      {"part 0 with 21 methods", 8, 0, headWith(8, 21), 12, false},
      {"part 0 with 20 methods", 8, 0, headWith(8, 20), 12, true},
      {"part 1 of 83 bytes", 8, 1, list, 83, false},
      {"part 1 complete", 8, 1, list, 84, true},
      {"part 2 of version 4 with 106 bytes", 4, 2, settings, 106, false},
      {"part 2 of version 4", 4, 2, settings, 107, true},
      {"part 2 of version 5 with 111 bytes", 5, 2, settings, 111, false},
      {"part 2 of version 5", 5, 2, settings, 112, true},
      {"part 2 of version 6 with 115 bytes", 6, 2, settings, 115, false},
      {"part 2 of version 6", 6, 2, settings, 116, true},
      {"part 2 of version 8 with 115 bytes", 8, 2, settings, 115, false},
      {"part 2 of version 8 with 116 bytes (older writer)", 8, 2, settings, 116, true},
      {"part 2 of version 8", 8, 2, settings, 128, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned<TransformOptions> t(new TransformOptions);
    t->m_uVersion = c.version;
    // The block is cut to the available length as well as announced with it, so the reader is not
    // given bytes behind the end it was told about.
    EXPECT_EQ(parttest::ReadPart(t.get(), c.part, c.bytes.substr(0, c.available), c.available), c.ok);
  }
}

TEST_F(TransformOptionsTest, AHalfReadRecordReleasesOnlyAttachedChildren) {
  // Part 2 with a key in every slot; some children are attached, the others
  // still hold their keys when the record goes.
  std::string settings = parttest::WritePart(FullRecipe().get(), 2);
  // The keys 0x100 to 0x109 go into slots 0 to 9 from byte 67 on. Slot 9 ends at byte 106, and
  // byte 107 is the multiply choice, which is why keys 10 and 11 are written separately at 108 and
  // 112.
  for (ULONG s = 0; s < 10; ++s) {
    const ULONG key = 0x100 + s;
    std::memcpy(settings.data() + 67 + 4 * s, &key, 4);
  }
  const ULONG k10 = 0x10A, k11 = 0x10B;
  std::memcpy(settings.data() + 108, &k10, 4);
  std::memcpy(settings.data() + 112, &k11, 4);
  const unsigned long before = modeltest::RecordHeapBlocks();
  {
    Owned<TransformOptions> t(new TransformOptions);
    ASSERT_TRUE(parttest::ReadPart(t.get(), 2, settings));
    // A slot holds either a stored key or an object pointer in the same place, so a child must be
    // tested with IsStoredKey before it is used as an object. GetHelperItem does this and gives
    // null for a key. Slot 6 is asked for through item 12, as item 6 has no slot.
    for (ULONG s = 0; s < 12; ++s) {
      EXPECT_TRUE(TagRef::IsStoredKey(t->GetChild(s)));
      EXPECT_EQ(TagRef::ChildAsStoredKey(t->GetChild(s)), 0x100 + s);
      EXPECT_EQ(t->GetHelperItem(s == 6 ? 12 : s), nullptr);  // a key is no object
    }
    ASSERT_TRUE(t->SetChild(11, Floats({1, 2})));
    ASSERT_TRUE(t->SetChild(2, new NMark(1, 1, 3)));
    Owned<NVectorFloat> refused(Floats({1}));
    EXPECT_FALSE(t->SetChild(1, refused.get()));  // slot 1 takes a mark array
    // A refused child leaves the slot as it was, so the key is still there for a later attach.
    EXPECT_TRUE(TagRef::IsStoredKey(t->GetChild(1)));
  }
  // The count is back where it started: the record let go of the two attached objects, and the ten
  // remaining keys were not treated as pointers. The refused array was freed by its own Owned.
  EXPECT_EQ(modeltest::RecordHeapBlocks(), before);
}

TEST_F(TransformOptionsTest, SetChildReleasesTheObjectItReplaces) {
  Owned<TransformOptions> t(new TransformOptions);
  NVectorFloat* old = Floats({1});
  ASSERT_TRUE(t->SetChild(0, old));
  // The test takes a tag of its own to keep the array alive after the recipe lets go; without it
  // the check below would touch freed memory. Tags are handed out in order, so the recipe's tag is
  // the one just before: if mine is 2, held is 1.
  const ULONG mine = old->Tag();
  const ULONG held = mine - 1;
  ASSERT_TRUE(t->SetChild(0, Floats({2})));
  EXPECT_FALSE(parttest::TagLive(old, held));
  // This drops the last tag, which frees the replaced array.
  old->Untag(mine);
  Owned<NVectorFloat> beyond(Floats({3}));
  // The slots run from 0 to 11, so 12 is refused and the array stays with its Owned. Null is
  // refused too: SetChild only attaches, and emptying a slot goes through SetHelperItem.
  EXPECT_FALSE(t->SetChild(12, beyond.get()));
  EXPECT_FALSE(t->SetChild(0, nullptr));
}

TEST_F(TransformOptionsTest, DestructionFreesTheTagBitmapAndRaisesNoSkipFlag) {
  const unsigned long before = modeltest::RecordHeapBlocks();
  auto* tagged = new TransformOptions;
  // The first Tag call allocates the bitmap, which is why the heap then shows two blocks for one
  // record. It returns tag 1, the one that Untag(1) gives back below to destroy the record.
  ASSERT_NE(tagged->Tag(), 0u);
  EXPECT_EQ(modeltest::RecordHeapBlocks(), before + 2);  // the record and its tag bitmap
  tagged->Untag(1);                                      // destroyed with its bitmap
  EXPECT_EQ(modeltest::RecordHeapBlocks(), before);
  (new TransformOptions)->DeleteIfUntagged();  // never tagged
  // An allocation that has nothing to do with the record must still be freed normally. If
  // destroying the records left a skip flag raised, this free would be passed over and the final
  // count would be one too high.
  void* unrelated = TagRef::TagRefMalloc(16);
  TagRef::TagRefFree(unrelated);  // freed, not swallowed by a raised flag
  EXPECT_EQ(modeltest::RecordHeapBlocks(), before);
}

TEST_F(TransformOptionsTest, DuplicatesAreIndependent) {
  Owned<TransformOptions> from = FullRecipe();
  ASSERT_TRUE(from->SetHelperItem(thiMSCIdeal, Floats({1, 2, 3})));
  auto* mask = new NMark(1, 1, 4);
  // The value comes first and the index second: this sets mark 2 to 1.
  mask->Set(1, 2);
  ASSERT_TRUE(from->SetHelperItem(thiBLCMask, mask));
  Owned<TransformOptions> copy(from->Duplicate());
  ASSERT_NE(copy, nullptr);
  ExpectSameSettings(*from, *copy);
  auto* ideal = static_cast<NVectorFloat*>(copy->GetHelperItem(thiMSCIdeal));
  auto* copiedMask = static_cast<NMark*>(copy->GetHelperItem(thiBLCMask));
  ASSERT_NE(ideal, nullptr);
  ASSERT_NE(copiedMask, nullptr);
  // Different pointers show that the children were copied and are not shared through tags.
  EXPECT_NE(ideal, from->GetHelperItem(thiMSCIdeal));
  EXPECT_NE(copiedMask, mask);
  // The source is changed only after the copy was made. The copy must still read 1 and 3 in its
  // vector and 1 in its mark, so later edits to one recipe can't alter the other.
  static_cast<NVectorFloat*>(from->GetHelperItem(thiMSCIdeal))->Set(9.0f, 0);
  mask->Set(0, 2);
  EXPECT_EQ(ideal->Get(0), 1.0f);
  EXPECT_EQ(ideal->Get(2), 3.0f);
  EXPECT_EQ(copiedMask->Get(2), 1u);
  // A slot without an object stays empty in the copy.
  EXPECT_EQ(copy->GetHelperItem(thiDivideByMask), nullptr);
}

}  // namespace
