// The fields of a model record read from a file checked against the file:
// the field each contradiction names, and the bounds at which a record
// still fits (counts of these sizes load today).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "models/ModelChecks.h"
#include "tests/models/ModelKindsSupport.h"

namespace {

using namespace kindtest;

// A PCA record of 10 X variables (none excluded), 3 factors, in a file of
// `kFileBytes` bytes.
constexpr ULONGLONG kFileBytes = 400;

// The caller owns the returned record. As built it has to pass the check, because each case below
// changes one thing and puts the result down to that change: 10 X variables are well under the
// 3200 that fit and 3 factors under the 100.
ModelPCA* FittingPca() {
  auto* m = new ModelPCA;
  m->SetTotalXCount(10);
  m->SetIncludedXCount(10);
  m->SetFactorCount(3);
  m->SetSampleCount(20);
  m->SetModelVersion(500);
  m->SetOptimalFactors(2);
  return m;
}

TEST(ModelChecksTest, EachContradictionNamesItsField) {
  struct Case {
    const char* what;
    std::function<void(ModelPCA*)> change;
    const char* field;  // null: the record fits
  };
  // Values with the top bit set, such as 0x80000008, are negative when read as signed 32-bit
  // numbers. The bounds follow from the 400 bytes: 8 * 400 = 3200 X variables fit and 3201 do not,
  // 400 / 4 = 100 factors fit and 101 do not. In the mark cases the X count stays 10, so a mark of
  // 9 contradicts it. ASSERT_TRUE in a lambda leaves only that lambda, and the check in the loop
  // still runs.
  const Case cases[] = {
      {"intact", [](ModelPCA*) {}, nullptr},
      {"a kind no PCA record holds", [](ModelPCA* m) { m->m_uKind = IDPLS; }, "kind"},
      {"a kind that is none", [](ModelPCA* m) { m->m_uKind = 0xFFFFFF82u; }, "kind"},
      {"a negative X count", [](ModelPCA* m) { m->SetTotalXCount(0x80000008u); }, "total X count"},
      {"a negative included count", [](ModelPCA* m) { m->SetIncludedXCount(0xFFFFFFFFu); }, "included X count"},
      {"a negative sample count", [](ModelPCA* m) { m->SetSampleCount(0x80000014u); }, "sample count"},
      {"a negative transfer flag", [](ModelPCA* m) { m->SetCalTransferInfo(0x80000000u); }, "transfer flag"},
      {"a negative best setting", [](ModelPCA* m) { m->SetOptimalFactors(0x80000002u); }, "best number of factors"},
      {"X variables at eight a byte", [](ModelPCA* m) { m->SetTotalXCount(8 * kFileBytes); }, nullptr},
      {"one X variable more", [](ModelPCA* m) { m->SetTotalXCount(8 * kFileBytes + 1); }, "total X count"},
      {"factors at one per four bytes", [](ModelPCA* m) { m->SetFactorCount(kFileBytes / 4); }, nullptr},
      {"one factor more", [](ModelPCA* m) { m->SetFactorCount(kFileBytes / 4 + 1); }, "factor count"},
      {"a mark shorter than the X count",
       [](ModelPCA* m) { ASSERT_TRUE(m->m_Slots[ModelBase::kChildXMark].Assign(new NMark(1, 1, 9u))); },
       "total X count"},
      {"a mark as long as the X count",
       [](ModelPCA* m) { ASSERT_TRUE(m->m_Slots[ModelBase::kChildXMark].Assign(new NMark(1, 1, 10u))); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new record for each case keeps one change from reaching the next.
    Owned<ModelPCA> m(FittingPca());
    c.change(m.get());
    const char* field = models::ContradictedField(m.get(), kFileBytes);
    // Null becomes "fits" on both sides, since a std::string must not be built from a null
    // pointer.
    EXPECT_EQ(field != nullptr ? std::string(field) : "fits", c.field != nullptr ? c.field : "fits");
  }
}

TEST(ModelChecksTest, TheFieldsOfEachKindAndItsSubRecordsAreChecked) {
  Owned<ModelALS> als(new ModelALS);
  EXPECT_EQ(models::ContradictedField(als.get(), kFileBytes), nullptr);
  als->SetNumSources(0xFFFFFFFDu);
  EXPECT_STREQ(models::ContradictedField(als.get(), kFileBytes), "number of sources");
  // The source count is put right first, as it could otherwise still be the field that is named.
  als->SetNumSources(3);
  als->m_bFlagOutOfRange = 1;  // a flag byte read as 0x80
  EXPECT_STREQ(models::ContradictedField(als.get(), kFileBytes), "constraint flag");

  Owned<ModelFBReg> pls(new ModelFBReg("m", IDPLS));
  ASSERT_TRUE(pls->CreateComponents(2));
  EXPECT_EQ(models::ContradictedField(pls.get(), kFileBytes), nullptr);
  pls->GetComponent(1)->SetBestFactorCount(0x80000003u);
  EXPECT_STREQ(models::ContradictedField(pls.get(), kFileBytes), "best number of factors of a Y");
  // IDPLS contradicts a PCA record in the table above, so the kinds that fit depend on the class
  // of the record. The factor count is repaired too, so that the kind is the only thing left to
  // object to.
  pls->m_uKind = IDPCR;  // the regression record holds PLS, PCR and PLS-DA
  pls->GetComponent(1)->SetBestFactorCount(3);
  EXPECT_EQ(models::ContradictedField(pls.get(), kFileBytes), nullptr);

  Owned<ModelSIMCA> simca(new ModelSIMCA);
  ASSERT_TRUE(simca->CreateClassModels(2));
  EXPECT_EQ(models::ContradictedField(simca.get(), kFileBytes), nullptr);
  // The setter accepts the negative maximum, which leaves it to ContradictedField to find. Index 1
  // is the second of two classes, so the check has to go past the first.
  ASSERT_TRUE(simca->SetClassSettings(1, 0x80000004u, 1.0f, 5, 10, 0, 2, 1.0f, 0, 0));
  EXPECT_STREQ(models::ContradictedField(simca.get(), kFileBytes), "maximum factors of a class");
}

}  // namespace
