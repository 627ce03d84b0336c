// The model base record: defaults, readers, built texts, checks with their
// texts, the distance cutoff against scipy, the save-dialog filters, the
// common description byte for byte, the stored parts of each version with
// the blocks they refuse, and the release of children after a half read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "models/ModelBase.h"
#include "tests/models/ModelsTestSupport.h"
#include "tests/models/TestModel.h"

namespace {

using namespace modeltest;
// The tests drive a model through its setters and readers, and then through its stored parts: a
// filled model writes each part to a byte string, a second model reads the bytes, and the two are
// compared. After such a read the children are only stored keys until SetChild attaches objects.
// Objects are held in Owned, which releases them at the end of the scope, and heap block counts
// before and after show that nothing stays behind. Recorded errors outlive a call, so the loops
// that provoke them clear them after each case.
template <class T>
using Owned = TagRefPtr<T>;

class ModelBaseTest : public testsupport::ErrorScopeTest {};

// The length from GetData ends the string, not a terminator, so zero bytes that DescribeModel
// writes are compared as well.
std::string Description(ModelBase* m) {
  Owned<ByteBuffer> out(new ByteBuffer);
  EXPECT_TRUE(m->DescribeModel(out.get()));
  ULONG n = 0;
  const BYTE* p = out->GetData(0, &n);
  return std::string(reinterpret_cast<const char*>(p), n);
}

TEST_F(ModelBaseTest, ANewModelHasTheDefaults) {
  Owned<TestModel> m(new TestModel("Calibration A", IDPLS));
  EXPECT_STREQ(m->GetName(), "Calibration A");
  // IDPLS has the value 5; the constructor's code comes back unchanged.
  EXPECT_EQ(m->GetKind(), 5u);
  EXPECT_EQ(m->GetModelVersion(), 203u);
  EXPECT_STREQ(m->GetStoredFirstXName(), "n/a");
  EXPECT_STREQ(m->GetStoredLastXName(), "n/a");
  // Without an X names array these two readers fall back to the stored names checked just above.
  EXPECT_STREQ(m->GetFirstXName(), "n/a");
  EXPECT_STREQ(m->GetLastXName(), "n/a");
  for (const char* s : {m->GetSourceFile(), m->GetCreationDate(), m->GetExclusionSet(), m->GetClassVarName(),
                        m->GetIDSource(), m->GetUserID(), m->GetWindowsLogin()}) {
    // An unset text is null, not empty, so callers must test it before use. The description prints
    // such texts as "(null)" or "unknown date/time".
    EXPECT_EQ(s, nullptr);
  }
  // One sum stands for eight readers. A failure here does not tell which of them was not zero.
  EXPECT_EQ(m->GetIncludedXCount() + m->GetFactorCount() + m->GetTotalXCount() + m->GetLeaveOut() +
                m->GetSampleCount() + m->GetCalTransferInfo() + m->GetScalingChoice() + m->GetValidationChoice(),
            0u);
  EXPECT_FALSE(m->IsLinked());
  EXPECT_EQ(m->GetXNames(), nullptr);
  EXPECT_EQ(m->GetXExclusionMark(), nullptr);
  EXPECT_EQ(m->GetTransformOptions(), nullptr);
  EXPECT_EQ(m->GetTransformCount(), 0u);
  EXPECT_EQ(m->GetAnchorCount(), 0u);
  // The save type list exists with its five entries before GenDlgFilters has run.
  auto* types = m->m_SaveTypes.As<NVectorUShort>();
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types->GetHighMark(0), 5u);
  // This counts slots, not objects held, since all three are still empty: 0 is the exclusion mark,
  // 1 the recipe, 2 the X names.
  EXPECT_EQ(m->GetChildCount(), 3u);
  EXPECT_EQ(m->GetPartCount(), 3u);
  // The base entry alone describes nothing.
  Owned<ByteBuffer> out(new ByteBuffer);
  EXPECT_FALSE(ModelBase::BaseDescribeEntry(m.get(), out.get()));
  EXPECT_EQ(out->GetLength(), 0u);
}

TEST_F(ModelBaseTest, AlgorithmAndPreprocessingNames) {
  // The index is the kind code, so the order matters: 2 is PCA, 5 is PLS, 12 is PLS-DA. Codes
  // without a model, such as 1 and 14, read "None".
  const char* const algorithms[] = {"None", "None", "PCA", "KNN", "SIMCA",  "PLS", "PCR", "None",
                                    "None", "CLS",  "MCR", "ALS", "PLS-DA", "LWR", "None"};
  for (ULONG k = 0; k < std::size(algorithms); ++k) {
    SCOPED_TRACE(k);
    EXPECT_STREQ(ModelBase::AlgorithmName(k), algorithms[k]);
    Owned<TestModel> m(new TestModel("m", k));
    EXPECT_STREQ(m->GetAlgorithmName(), algorithms[k]);
  }
  // The index is the scaling choice. Choice 6 is past the last one and gives an empty text,
  // neither null nor "None".
  const char* const scalings[] = {"None", "Autoscale", "Mean-center", "Range scale", "Variance scale", "Pareto", ""};
  for (ULONG c = 0; c < std::size(scalings); ++c) {
    SCOPED_TRACE(c);
    Owned<TestModel> m(new TestModel);
    m->SetScalingChoice(c);
    EXPECT_STREQ(m->GetPreprocessingText(), scalings[c]);
  }
  // The index is the save type. Types 0 and 6 lie outside 1 to 5 and give null, so a caller must
  // test the result.
  const char* const extensions[] = {nullptr, "*.QDX", "*.MDL", "*.CAL", "*.MD2", "*.PGW", nullptr};
  for (ULONG t = 0; t < std::size(extensions); ++t) {
    EXPECT_EQ(ModelBase::GetExtensionFromSaveType(t) == nullptr, extensions[t] == nullptr);
    if (extensions[t] != nullptr) {
      EXPECT_STREQ(ModelBase::GetExtensionFromSaveType(t), extensions[t]);
    }
  }
}

TEST_F(ModelBaseTest, ValidationTexts) {
  struct Case {
    ULONG choice, leaveOut;
    const char* classVar;
    const char* text;
  };
  // Choices 1 and 2 show the leave-out count, choice 3 the class variable when there is one.
  // Choice 0 ignores the leave-out of 3, and an unknown choice is named by its number.
  for (const Case& c : {Case{0, 3, nullptr, "None"}, Case{1, 3, nullptr, "Cross(3)"}, Case{2, 4, nullptr, "Step(4)"},
                        Case{3, 0, "Grade", "Active Class(Grade)"}, Case{3, 0, nullptr, "Active Class"},
                        Case{9, 0, nullptr, "Illegal value=9"}}) {
    SCOPED_TRACE(c.text);
    Owned<TestModel> m(new TestModel);
    m->SetValidationChoice(c.choice);
    m->SetLeaveOut(c.leaveOut);
    m->SetClassVarName(c.classVar);
    // The first call fixes the text, so choice, leave-out and class variable must be set before
    // it. After it, choice 0 no longer turns "Cross(3)" into "None".
    EXPECT_STREQ(m->GetValidationText(), c.text);
    // Built once and kept.
    m->SetValidationChoice(0);
    EXPECT_STREQ(m->GetValidationText(), c.text);
  }
  EXPECT_EQ(err_IsError(), nullptr);  // the illegal value is a plain message, no error
}

TEST_F(ModelBaseTest, CheckTextsAndBounds) {
  struct Case {
    float p;
    bool ok;
    const char* text;
  };
  // Both limits, 0.0001 and 0.9999, belong to the range; 0.99995 and 0.00009 lie just outside it.
  // The message prints the value with six decimals.
  for (const Case& c : {Case{0.0001f, true, ""}, Case{0.9999f, true, ""}, Case{0.5f, true, ""},
                        Case{0.99995f, false, "Supplied probability (0.999950) is out of range."},
                        Case{0.00009f, false, "Supplied probability (0.000090) is out of range."},
                        Case{-1.0f, false, "Supplied probability (-1.000000) is out of range."}}) {
    SCOPED_TRACE(c.p);
    // The second argument names the calling method and becomes the source of the recorded error.
    EXPECT_EQ(ModelBase::CheckProbability(c.p, "ModelPCA::GetCutoffQ"), c.ok);
    if (!c.ok) {
      EXPECT_EQ(LastErrorCode(), 20000u);
      EXPECT_EQ(LastErrorSource(), "ModelPCA::GetCutoffQ");
      EXPECT_EQ(LastErrorText(), c.text);
      ULONG severity = 0;
      err_GetSeverity(err_IsError(), severity);
      EXPECT_EQ(severity, 2u);
    } else {
      EXPECT_EQ(err_IsError(), nullptr);
    }
    // An error left here would fail the err_IsError check of a later valid case.
    ClearErrors();
  }
  struct IndexCase {
    ULONG i, low, high;
    bool ok;
    const char* text;
  };
  // Both bounds are valid indexes. The message prints the index as a signed number, so 0xFFFFFFFF
  // reads as -1.
  for (const IndexCase& c : {IndexCase{1, 1, 3, true, ""}, IndexCase{3, 1, 3, true, ""},
                             IndexCase{0, 1, 3, false, "Supplied index (0) is out of range."},
                             IndexCase{4, 1, 3, false, "Supplied index (4) is out of range."},
                             IndexCase{0xFFFFFFFFu, 0, 5, false, "Supplied index (-1) is out of range."}}) {
    SCOPED_TRACE(c.i);
    EXPECT_EQ(ModelBase::CheckIndex(c.i, c.low, c.high, "ModelSIMCA::GetSubResultName"), c.ok);
    if (!c.ok) {
      EXPECT_EQ(LastErrorCode(), 20000u);
      EXPECT_EQ(LastErrorSource(), "ModelSIMCA::GetSubResultName");
      EXPECT_EQ(LastErrorText(), c.text);
    }
    // Without this, a refused index that recorded no error could still pass on the error of the
    // case before.
    ClearErrors();
  }
}

TEST_F(ModelBaseTest, DistanceCutoffsMatchScipy) {
  std::ifstream in(std::string(MODELS_FIXTURES) + "/mdist_cutoffs.txt");
  ASSERT_TRUE(in.good());
  float p = 0;
  ULONG n = 0, k = 0;
  double expected = 0;
  int cases = 0;
  // Each case is read as probability, n, k and the expected cutoff; the loop ends at the first
  // value that cannot be read.
  while (in >> p >> n >> k >> expected) {
    SCOPED_TRACE(std::to_string(p) + " " + std::to_string(n) + " " + std::to_string(k));
    // The tolerance is relative, one part in a thousand: an expected cutoff of 20 may be off by
    // 0.02.
    EXPECT_NEAR(ModelBase::MDistCutoff(p, n, k), expected, 1e-3 * expected);
    ++cases;
  }
  // A missing or damaged line ends the loop early without a failure, so the number of cases is
  // checked too.
  EXPECT_EQ(cases, 7);
  // With n not above k, as in (3, 3) and (2, 5), the cutoff is 0 and not the missing-value mark.
  EXPECT_EQ(ModelBase::MDistCutoff(0.95f, 3, 3), 0.0f);
  EXPECT_EQ(ModelBase::MDistCutoff(0.95f, 2, 5), 0.0f);
  // Without an F quantile (no degree of freedom, p outside (0, 1)) the
  // cutoff is the missing-value mark, never infinite.
  EXPECT_EQ(ModelBase::MDistCutoff(0.95f, 10, 0), 1e38f);
  EXPECT_EQ(ModelBase::MDistCutoff(1.5f, 10, 2), 1e38f);
}

// One filter as the dialog shows it, with the save type it stands for. These are the codes
// GetExtensionFromSaveType takes: type 4 gives "*.MD2".
struct FilterRow {
  const char* description;
  const char* pattern;
  ULONG type;
};
const FilterRow kQDX = {"Quorlane Binary Models (*.QDX)", "*.QDX", 1};
const FilterRow kMD2 = {"Enhanced ASCII Models (*.MD2)", "*.MD2", 4};
const FilterRow kMDL = {"ASCII Models (*.MDL)", "*.MDL", 2};
const FilterRow kCAL = {"Galactic Models (*.CAL)", "*.CAL", 3};
const FilterRow kPGW = {"Guided Wave Models (*.PGW)", "*.PGW", 5};

TEST_F(ModelBaseTest, SaveDialogFiltersByKind) {
  struct Case {
    const char* what;
    ULONG kind;
    bool linked;
    ULONG arrayRows;  // rows of the string array (null list: 0)
    // The filters expected, in order. There can be fewer than arrayRows: PLS not linked has four
    // array rows but three filters, and its last row stays null.
    std::vector<FilterRow> rows;
    // Pairs of save type and dialog row, counted from 1; row 0 means that the type is not offered.
    std::vector<std::pair<ULONG, ULONG>> rowOfType;  // DlgCBoxIdx_FromMST
  };
  // Linking matters only for PLS and PCR here: both gain the *.CAL filter, and PLS also *.PGW.
  const Case cases[] = {
      {"PLS not linked", IDPLS, false, 4, {kQDX, kMD2, kMDL}, {{1, 1}, {4, 2}, {2, 3}, {3, 0}, {5, 0}}},
      {"PLS linked", IDPLS, true, 5, {kQDX, kMD2, kMDL, kCAL, kPGW}, {{3, 4}, {5, 5}}},
      {"PCR linked", IDPCR, true, 4, {kQDX, kMD2, kMDL, kCAL}, {{3, 4}, {5, 0}}},
      {"PCR not linked", IDPCR, false, 4, {kQDX, kMD2, kMDL}, {{3, 0}}},
      {"PCA", IDPCA, true, 1, {kQDX}, {{1, 1}, {4, 0}}},
      {"KNN", IDKNN, false, 2, {kQDX, kMD2}, {{4, 2}}},
      {"SIMCA", IDSIMCA, false, 2, {kQDX, kMD2}, {{2, 0}}},
      {"CLS", IDCLS, false, 1, {kQDX}, {}},
      {"MCR", IDCRES, false, 1, {kQDX}, {}},
      {"ALS", IDALS, false, 1, {kQDX}, {}},
      {"PLS-DA", IDPLSDA, true, 1, {kQDX}, {{4, 0}}},
      {"LWR", IDLWR, false, 1, {kQDX}, {}},
      {"no algorithm", NO_ALGO, false, 0, {}, {{1, 0}}},
      {"HCA", IDHCA, false, 0, {}, {}},
      {"kind 99", 99, false, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned<TestModel> m(new TestModel("m", c.kind));
    // The link state must be set before GenDlgFilters, which chooses the filters by it and records
    // their types for the two row lookups below.
    m->SetLinked(c.linked);
    // The caller owns the returned list, so it is held here to be released after each case.
    Owned<NStringChar> list(m->GenDlgFilters());
    if (c.arrayRows == 0) {
      EXPECT_EQ(list, nullptr);
    } else {
      ASSERT_NE(list, nullptr);
      // The first dimension is the column, 0 for the description and 1 for the pattern; the second
      // is the filter row.
      ASSERT_EQ(list->GetNumDims(), 2u);
      EXPECT_EQ(list->GetHighMark(0), 2u);
      EXPECT_EQ(list->GetHighMark(1), c.arrayRows);
      for (ULONG r = 0; r < c.arrayRows; ++r) {
        const char* d = *list->Ref(0, r);
        const char* pattern = *list->Ref(1, r);
        if (r < c.rows.size()) {
          EXPECT_STREQ(d, c.rows[r].description);
          EXPECT_STREQ(pattern, c.rows[r].pattern);
        } else {
          EXPECT_EQ(d, nullptr);  // a row beyond the offered filters
          EXPECT_EQ(pattern, nullptr);
        }
      }
    }
    for (ULONG r = 1; r <= 5; ++r) {
      // Dialog rows count from 1 and the expected rows from 0. For PLS not linked, row 2 is
      // rows[1], the *.MD2 filter, and gives type 4.
      EXPECT_EQ(m->MST_FromDlgCBoxIdx(r), r <= c.rows.size() ? c.rows[r - 1].type : 0u);
    }
    for (const auto& [type, row] : c.rowOfType) EXPECT_EQ(m->DlgCBoxIdx_FromMST(type), row) << "type " << type;
    // Rows 0 and above 5 are outside the table: 0, and the table keeps its
    // five entries.
    EXPECT_EQ(m->MST_FromDlgCBoxIdx(0), 0u);
    EXPECT_EQ(m->MST_FromDlgCBoxIdx(6), 0u);
    EXPECT_EQ(m->MST_FromDlgCBoxIdx(0xFFFFFFFFu), 0u);
    EXPECT_EQ(m->DlgCBoxIdx_FromMST(0), 0u);
    EXPECT_EQ(m->m_SaveTypes.As<NVectorUShort>()->GetHighMark(0), 5u);
  }
}

TEST_F(ModelBaseTest, AnotherListClearsTheRecordedSaveTypes) {
  Owned<TestModel> m(new TestModel("m", IDPLS));
  m->SetLinked(true);
  Owned<NStringChar> five(m->GenDlgFilters());
  EXPECT_EQ(m->MST_FromDlgCBoxIdx(5), 5u);
  m->SetLinked(false);
  Owned<NStringChar> three(m->GenDlgFilters());
  // The linked list had type 3 in row 4 and type 5 in row 5. The shorter list has three rows, so
  // stale entries would still show up here.
  EXPECT_EQ(m->MST_FromDlgCBoxIdx(4), 0u);
  EXPECT_EQ(m->MST_FromDlgCBoxIdx(5), 0u);
  EXPECT_EQ(m->DlgCBoxIdx_FromMST(5), 0u);
}

TEST_F(ModelBaseTest, IncludedXMapReadsTheMarkOnlyInsideItsBounds) {
  struct Case {
    const char* what;
    ULONG total, included;
    ULONG markSize;  // 0: no mark
    std::vector<ULONG> set;
    const char* map;
  };
  // The map has one character for each X variable, '1' for included. In the case with total 6, the
  // mark covers three entries with 0 and 2 set, which gives "010"; the three entries beyond it
  // count as included, which gives "010111". Without a mark all count as included, even if the
  // included count is lower.
  const Case cases[] = {
      {"entry 2 excluded", 5, 4, 5, {2}, "11011"},
      {"counts equal: the mark is not consulted", 5, 5, 5, {2}, "11111"},
      {"no mark", 4, 2, 0, {}, "1111"},
      {"a mark shorter than the total", 6, 4, 3, {0, 2}, "010111"},
      {"no X variables", 0, 0, 3, {1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned<TestModel> m(new TestModel);
    if (c.markSize != 0) {
      auto* mark = new NMark(1, 1, c.markSize);
      for (ULONG i : c.set) mark->Set(1, i);
      ASSERT_TRUE(m->SetXExclusionMark(mark));  // the total is still 0: no resize
    }
    // The total comes after the mark on purpose. Set first, it would make SetXExclusionMark resize
    // the mark, and the short mark could not be tested.
    m->SetTotalXCount(c.total);
    m->SetIncludedXCount(c.included);
    EXPECT_STREQ(m->GetIncludedXMap(), c.map);
    if (c.markSize != 0) {
      // Neither the later total nor reading the map may change the size of the mark.
      EXPECT_EQ(m->GetXExclusionMark()->GetHighMark(0), c.markSize);
    }
  }
}

TEST_F(ModelBaseTest, TheExclusionMarkIsSizedToTheTotalXCount) {
  Owned<TestModel> m(new TestModel);
  m->SetTotalXCount(7);
  // The total is already 7, so the mark of 3 entries is enlarged when it is attached.
  ASSERT_TRUE(m->SetXExclusionMark(new NMark(1, 1, 3)));
  EXPECT_EQ(m->GetXExclusionMark()->GetHighMark(0), 7u);
  EXPECT_TRUE(m->SetXExclusionMark(nullptr));
  EXPECT_EQ(m->GetXExclusionMark(), nullptr);
}

TEST_F(ModelBaseTest, XNamesAreReadOnlyInsideTheArray) {
  Owned<TestModel> m(new TestModel);
  m->SetFirstXName("first stored");
  m->SetLastXName("last stored");
  EXPECT_EQ(m->GetXName(1), nullptr);
  EXPECT_STREQ(m->GetFirstXName(), "first stored");
  ASSERT_TRUE(m->SetXNames(Names({"w1", "w2", "w3"})));
  EXPECT_EQ(m->GetXName(0), nullptr);  // k - 1 for k = 0 is no index
  EXPECT_STREQ(m->GetXName(1), "w1");
  EXPECT_STREQ(m->GetXName(3), "w3");
  EXPECT_EQ(m->GetXName(4), nullptr);
  // The position is unsigned, so the largest value must fail the upper bound and not wrap round to
  // an entry.
  EXPECT_EQ(m->GetXName(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(m->GetXNames()->GetHighMark(0), 3u);
  // Once an array is held, its first entry goes before the stored name.
  EXPECT_STREQ(m->GetFirstXName(), "w1");
  EXPECT_STREQ(m->GetLastXName(), "last stored");  // the total X count is 0
  m->SetTotalXCount(3);
  // The last name is the entry at the total X count: 3 gives "w3", while 0 and 5 name no entry of
  // the three and fall back to the stored name.
  EXPECT_STREQ(m->GetLastXName(), "w3");
  m->SetTotalXCount(5);  // beyond the names
  EXPECT_STREQ(m->GetLastXName(), "last stored");
  // Asking beyond the end must not enlarge the array.
  EXPECT_EQ(m->GetXNames()->GetHighMark(0), 3u);
  // A new array replaces the one held.
  EXPECT_TRUE(m->SetXNames(Names({"x"})));
  EXPECT_STREQ(m->GetXName(1), "x");
}

TEST_F(ModelBaseTest, TransformReadersAndHelpers) {
  Owned<TestModel> m(new TestModel);
  EXPECT_EQ(TakeText(m->GenTransformDescription(1)), WithZero("None"));
  EXPECT_FALSE(m->SetTransformHelper(thiMSCIdeal, nullptr));  // no recipe
  EXPECT_EQ(m->GetTransformHelper(thiMSCIdeal), nullptr);
  ASSERT_TRUE(m->SetTransformOptions(new TransformOptions));
  EXPECT_EQ(TakeText(m->GenTransformDescription(0)), WithZero("None"));  // an empty recipe
  ASSERT_TRUE(m->SetTransformOptions(SmoothThenDivide()));
  EXPECT_EQ(m->GetTransformCount(), 2u);
  // Steps count from 1, so with two steps positions 0 and 3 give no text. "None" is kept for a
  // missing or empty recipe.
  EXPECT_EQ(TakeText(m->GenTransformDescription(1)), WithZero("Smooth(7)"));
  EXPECT_EQ(TakeText(m->GenTransformDescription(2)), WithZero("Divide By [Sample range]"));
  EXPECT_EQ(TakeText(m->GenTransformDescription(0)), "<null>");
  EXPECT_EQ(TakeText(m->GenTransformDescription(3)), "<null>");

  // Item 6 is stored as item 12.
  auto* anchors = new NVectorFloat(1, 3);
  ASSERT_TRUE(m->SetTransformHelper(thiAlignToAnchors, anchors));
  EXPECT_EQ(m->GetTransformOptions()->GetHelperItem(thiAlignToAnchorsRefined), anchors);
  EXPECT_EQ(m->GetTransformHelper(thiAlignToAnchors), anchors);
  EXPECT_EQ(m->GetTransformHelper(thiAlignToAnchorsRefined), anchors);
  // A refused helper stays with the caller, so this holder keeps the vector through the three
  // refusals below.
  Owned<NVectorFloat> profile(new NVectorFloat(1, 2));
  EXPECT_FALSE(m->SetTransformHelper(thiAlignToProfile, profile.get()));
  EXPECT_FALSE(m->SetTransformHelper(thiAlignAnchors, profile.get()));
  EXPECT_FALSE(m->SetTransformHelper(14, profile.get()));
  EXPECT_EQ(m->GetTransformHelper(thiAlignToProfile), nullptr);
  EXPECT_EQ(m->GetTransformHelper(14), nullptr);
  // This item is accepted, so release hands the vector over and the local holder no longer frees
  // it.
  ASSERT_TRUE(m->SetTransformHelper(thiMSCIdeal, profile.release()));
  EXPECT_NE(m->GetTransformHelper(thiMSCIdeal), nullptr);
  // Holding an anchors helper is not enough: the count stays 0 although the recipe now has a
  // vector of anchors.
  EXPECT_EQ(m->GetAnchorCount(), 0u);  // method 13 is not listed
}

TEST_F(ModelBaseTest, SharedReaders) {
  Owned<TestModel> m(new TestModel);
  m->SetCalTransferInfo(1);
  m->SetScalingChoice(5);
  ASSERT_TRUE(m->SetTransformOptions(SmoothThenDivide()));
  ASSERT_TRUE(m->SetXNames(Names({"a", "b"})));
  EXPECT_EQ(m->GetCalTransferInfo(), 1u);
  EXPECT_EQ(m->GetScalingChoice(), 5u);
  EXPECT_EQ(m->GetTransformCount(), 2u);
  EXPECT_STREQ(m->GetXName(2), "b");
}

// ---- the common description ----

const char kFilledPLS[] =
    "PLS (v. 5.00)\r\n"
    "\r\n"
    "Created: 12/01/2024 10:00\r\n"
    "User ID: u1\r\n"
    "ID Source: Local\r\n"
    "Windows Login: analyst\r\n"
    "\r\n"
    "Source file: C:\\data\\a.dat\r\n"
    "Exclusion set: Set 2\r\n"
    "\r\n"
    "Sample count: 25\r\n"
    "X variable count\r\n"
    "  Total: 5\r\n"
    "  Included: 4\r\n"
    "First X name: w1\r\n"
    "Last X name: w5\r\n"
    "Contains Calibration Transfer Info\r\n"
    "\r\n"
    "Transforms:\r\n"
    "   Smooth(7)\r\n"
    "   Divide By [Sample range]\r\n"
    "\r\n"
    "Preprocessing: Mean-center\r\n"
    "Validation: Cross(3)\r\n";

// The default version 203 prints as 2.03, and texts never set print as "(null)". The class text
// takes the place of the sample count and starts on a line of its own. Without transfer info its
// line is left out.
const char kSIMCAClasses[] =
    "SIMCA (v. 2.03)\r\n"
    "\r\n"
    "Created: unknown date/time\r\n"
    "User ID: (null)\r\n"
    "ID Source: (null)\r\n"
    "Windows Login: (null)\r\n"
    "\r\n"
    "Source file: (null)\r\n"
    "Exclusion set: (null)\r\n"
    "\r\n"
    "Sample count:\r\n"
    "1 (10), 2 (12), 3 (9)\r\n"
    "X variable count\r\n"
    "  Total: 2\r\n"
    "  Included: 2\r\n"
    "First X name: n/a\r\n"
    "Last X name: n/a\r\n"
    "\r\n"
    "Transforms:\r\n"
    "None\r\n"
    "\r\n"
    "Preprocessing: Autoscale\r\n"
    "Validation: Active Class(Grade)\r\n";

TEST_F(ModelBaseTest, TheCommonDescriptionIsByteExact) {
  struct Case {
    const char* what;
    ULONG kind;
    // Fills the new model before it is described; an empty function leaves the defaults.
    std::function<void(TestModel*)> set;
    std::string text;
  };
  const Case cases[] = {
      {"a new PCA model", IDPCA, [](TestModel*) {}, CommonText("PCA")},
      {"a filled PLS model", IDPLS,
       [](TestModel* m) {
         m->SetModelVersion(500);
         m->SetCreationDate("12/01/2024 10:00");
         m->SetUserID("u1");
         m->SetIDSource("Local");
         m->SetWindowsLogin("analyst");
         m->SetSourceFile("C:\\data\\a.dat");
         m->SetExclusionSet("Set 2");
         m->SetSampleCount(25);
         m->SetTotalXCount(5);
         m->SetIncludedXCount(4);
         // With a total of 5 these names supply both lines of the description, w1 as the first and
         // w5 as the last.
         m->SetXNames(Names({"w1", "w2", "w3", "w4", "w5"}));
         m->SetCalTransferInfo(1);
         m->SetTransformOptions(SmoothThenDivide());
         m->SetScalingChoice(2);
         m->SetValidationChoice(1);
         m->SetLeaveOut(3);
       },
       kFilledPLS},
      {"a SIMCA model with its class text", IDSIMCA,
       [](TestModel* m) {
         m->m_pszClassText = "1 (10), 2 (12), 3 (9)";
         m->SetTotalXCount(2);
         m->SetIncludedXCount(2);
         m->SetScalingChoice(1);
         m->SetValidationChoice(3);
         m->SetClassVarName("Grade");
       },
       kSIMCAClasses},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned<TestModel> m(new TestModel("m", c.kind));
    c.set(m.get());
    EXPECT_EQ(Description(m.get()), WithZero(c.text));
  }
}

// ---- stored parts ----

TEST_F(ModelBaseTest, AnUnlinkedModelWritesNoPart) {
  Owned<TestModel> m(new TestModel);
  for (ULONG p = 0; p < 3; ++p) {
    // The flag starts as the opposite of what is expected, so a WritePart that never sets it is
    // caught.
    bool ok = true;
    EXPECT_EQ(parttest::WritePart(m.get(), p, &ok), "");
    EXPECT_FALSE(ok);
  }
  m->SetLinked(true);
  // Part 2 holds ten strings, each behind a 4-byte length word, which makes 40 bytes. "Unnamed"
  // adds 8 and each "n/a" adds 4, zero bytes included, so 56 in all. A null text costs only its
  // length word.
  const ULONG sizes[3] = {4, 43, 40 + 8 + 4 + 4};  // "Unnamed", "n/a", "n/a"
  for (ULONG p = 0; p < 3; ++p) {
    bool ok = false;
    EXPECT_EQ(parttest::WritePart(m.get(), p, &ok).size(), sizes[p]);
    EXPECT_TRUE(ok);
    // The announced size must equal the bytes really written.
    EXPECT_EQ(m->GetPartSize(p), sizes[p]);
  }
  bool ok = true;
  // Parts are numbered 0 to 2, so part 3 is refused even for a linked model.
  parttest::WritePart(m.get(), 3, &ok);
  EXPECT_FALSE(ok);
}

TEST_F(ModelBaseTest, PartsRoundTripFieldByField) {
  Owned<TestModel> from = FilledModel();
  const std::string counts = parttest::WritePart(from.get(), 1);
  ASSERT_EQ(counts.size(), 43u);
  ULONG key = 0;
  // Offset 28 holds the key of the exclusion mark, 36 to 38 the kind, scaling and validation
  // bytes, and 39 the key of the X names. Offset 39 is not aligned for a word, hence memcpy.
  std::memcpy(&key, counts.data() + 28, 4);
  EXPECT_EQ(key, TagRef::ChildKey(from->GetXExclusionMark()));
  std::memcpy(&key, counts.data() + 39, 4);
  EXPECT_EQ(key, TagRef::ChildKey(from->GetXNames()));
  EXPECT_EQ(counts[36], 5);  // kind
  Owned<TestModel> to(new TestModel);
  ASSERT_TRUE(parttest::CopyParts(from.get(), to.get()));
  ExpectSameFields(*from, *to);
  EXPECT_EQ(to->GetChildCount(), 3u);
  for (ULONG c = 0; c < 3; ++c) {
    EXPECT_TRUE(TagRef::IsStoredKey(to->GetChild(c)));
    // The key read back must be the one the source object had, since it is all that ties the slot
    // to its object until the child is attached.
    EXPECT_EQ(TagRef::ChildAsStoredKey(to->GetChild(c)), TagRef::ChildKey(from->GetChild(c)));
  }
  EXPECT_EQ(to->GetXNames(), nullptr);  // a key is no object
  EXPECT_EQ(to->GetTransformCount(), 0u);
  // No array is attached yet, so this name comes from the strings of part 2.
  EXPECT_STREQ(to->GetFirstXName(), "w1");
}

TEST_F(ModelBaseTest, ChoiceBytesReadBackSignExtended) {
  Owned<TestModel> from = FilledModel();
  std::string counts = parttest::WritePart(from.get(), 1);
  // Each choice is stored in one signed byte and widened on reading: 0x85 becomes 0xFFFFFF85,
  // while 0x7F stays 0x7F. Only codes up to 127 come back unchanged.
  counts[36] = static_cast<char>(0xFF);
  counts[37] = static_cast<char>(0x85);
  counts[38] = 0x7F;
  Owned<TestModel> to(new TestModel);
  ASSERT_TRUE(parttest::ReadPart(to.get(), 1, counts));
  EXPECT_EQ(to->GetKind(), 0xFFFFFFFFu);
  EXPECT_EQ(to->GetScalingChoice(), 0xFFFFFF85u);
  EXPECT_EQ(to->GetValidationChoice(), 0x7Fu);
}

TEST_F(ModelBaseTest, VersionOneHasThirtyNineBytesAndTwoChildren) {
  Owned<TestModel> from = FilledModel();
  from->m_uVersion = 1;
  // Version 1 lacks the 4-byte key of the X names at the end of the part: 43 less 4 is 39.
  EXPECT_EQ(from->GetPartSize(1), 39u);
  EXPECT_EQ(from->GetChildCount(), 2u);
  EXPECT_EQ(from->GetChild(2), nullptr);
  Owned<TestModel> to(new TestModel);
  ASSERT_TRUE(parttest::CopyParts(from.get(), to.get()));
  EXPECT_EQ(to->GetVersion(), 1u);
  EXPECT_EQ(to->GetChildCount(), 2u);
  ExpectSameFields(*from, *to);
  EXPECT_EQ(to->GetChild(2), nullptr);
  Owned<NStringChar> names(Names({"a"}));
  EXPECT_FALSE(to->SetChild(2, names.get()));  // no X names child before version 2
}

TEST_F(ModelBaseTest, ShortOrDamagedBlocksAreRefused) {
  Owned<TestModel> full = FilledModel();
  const std::string counts = parttest::WritePart(full.get(), 1);
  const std::string strings = parttest::WritePart(full.get(), 2);
  // The block is taken by value, so the changed length word does not reach the bytes that the
  // other cases share.
  auto withWord = [&](std::string s, size_t at, ULONG word) {
    std::memcpy(s.data() + at, &word, 4);
    return s;
  };
  // The name ("Filled\0", 7 bytes) is the first string: its length word at
  // 0 and its zero byte at 10.
  std::string unterminated = strings;
  unterminated[10] = 'x';
  struct Case {
    const char* what;
    ULONG version;
    ULONG part;
    std::string bytes;
    // The number of bytes the reader is told it has; the block is cut to it as well.
    ULONG available;
    bool ok;
  };
  // The version 1 layout is the beginning of the later one, so the same bytes serve both: 39 are
  // enough for version 1, while version 8 refuses 42.
  const Case cases[] = {
      {"part 0 of 3 bytes", 8, 0, std::string(4, '\x08'), 3, false},
      {"part 1 of version 8 with 42 bytes", 8, 1, counts, 42, false},
      {"part 1 of version 8", 8, 1, counts, 43, true},
      {"part 1 of version 1 with 38 bytes", 1, 1, counts, 38, false},
      {"part 1 of version 1", 1, 1, counts, 39, true},
      {"part 2 complete", 8, 2, strings, static_cast<ULONG>(strings.size()), true},
      {"part 2 one byte short", 8, 2, strings, static_cast<ULONG>(strings.size() - 1), false},
      {"part 2 ending inside a length word", 8, 2, strings.substr(0, 2), 2, false},
      {"a string longer than the block", 8, 2, withWord(strings, 0, 0x7FFFFFFF), static_cast<ULONG>(strings.size()),
       false},
      {"a string without its zero byte", 8, 2, unterminated, static_cast<ULONG>(strings.size()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned<TestModel> m(new TestModel("Untouched", IDPCA));
    // The version must be set before the read, since it decides how many bytes part 1 needs.
    m->m_uVersion = c.version;
    const std::string bytes = c.bytes.substr(0, c.available);
    EXPECT_EQ(parttest::ReadPart(m.get(), c.part, bytes, c.available), c.ok);
    if (!c.ok && c.part == 2) {
      // A bad string must leave all of them as they were. In the block one byte short, the name at
      // its start is intact, yet it must not be taken over.
      EXPECT_STREQ(m->GetName(), "Untouched");  // nothing changed
      EXPECT_STREQ(m->GetStoredFirstXName(), "n/a");
    }
    if (!c.ok && c.part == 1) {
      EXPECT_EQ(m->GetKind(), 2u);
    }
  }
}

TEST_F(ModelBaseTest, AHalfReadModelReleasesOnlyAttachedChildren) {
  Owned<TestModel> full = FilledModel();
  const std::string counts = parttest::WritePart(full.get(), 1);
  // Counted after the source model and its bytes exist, so only what the inner scope creates can
  // change the number.
  const unsigned long before = modeltest::RecordHeapBlocks();
  {
    Owned<TestModel> m(new TestModel);
    ASSERT_TRUE(parttest::ReadPart(m.get(), 1, counts));
    // The reader attaches the children last first; the recipe is refused,
    // so the mark is still a key when the model goes.
    ASSERT_TRUE(m->SetChild(2, Names({"a", "b"})));
    Owned<NStringChar> wrong(Names({"c"}));
    EXPECT_FALSE(m->SetChild(1, wrong.get()));
    EXPECT_TRUE(TagRef::IsStoredKey(m->GetChild(1)));
    EXPECT_TRUE(TagRef::IsStoredKey(m->GetChild(0)));
    // The typed readers give null for a slot that holds only a key, so a key is never used as an
    // object.
    EXPECT_EQ(m->GetXExclusionMark(), nullptr);
    EXPECT_EQ(m->GetTransformOptions(), nullptr);
    EXPECT_STREQ(m->GetXName(2), "b");
  }
  // An equal count shows that the attached names were freed and that the two remaining keys did
  // not disturb the release.
  EXPECT_EQ(modeltest::RecordHeapBlocks(), before);
}

TEST_F(ModelBaseTest, SetChildReleasesTheObjectItReplaces) {
  Owned<TestModel> m(new TestModel);
  auto* old = new TransformOptions;
  ASSERT_TRUE(m->SetChild(1, old));
  const ULONG mine = old->Tag();
  ASSERT_TRUE(m->SetChild(1, new TransformOptions));
  // Tags are numbered in sequence, so the one the model took just before ours is mine - 1. It must
  // be gone, while our own tag keeps the object alive for this check.
  EXPECT_FALSE(parttest::TagLive(old, mine - 1));
  old->Untag(mine);
  Owned<NMark> mark(new NMark(1, 1, 2));
  // Slot 1 refuses a mark, slot 3 does not exist, and null is no child. The mark survives these
  // refusals and is handed to slot 0 at the end.
  EXPECT_FALSE(m->SetChild(1, mark.get()));
  EXPECT_FALSE(m->SetChild(3, mark.get()));
  EXPECT_FALSE(m->SetChild(0, nullptr));
  EXPECT_TRUE(m->SetChild(0, mark.release()));
}

TEST_F(ModelBaseTest, AModelWithAllItsTextsLeavesNothingBehind) {
  const unsigned long before = modeltest::RecordHeapBlocks();
  {
    Owned<TestModel> m = FilledModel();
    m->SetValidationChoice(3);
    m->SetTotalXCount(5);
    m->SetIncludedXCount(3);
    // Called for what it builds inside the model, so that those texts take part in the heap count;
    // the result is not needed.
    Description(m.get());
    EXPECT_NE(m->GetIncludedXMap(), nullptr);
    Owned<NStringChar> filters(m->GenDlgFilters());
    // Replaces the sample count text after a description was made, so the count also covers a text
    // set late.
    m->SetSampleCountText("1 (2)");
  }
  EXPECT_EQ(modeltest::RecordHeapBlocks(), before);
}

}  // namespace
