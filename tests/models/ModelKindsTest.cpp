// The model kinds: defaults, per-Y and per-class accessors, names, class
// information, queries that stay inside the stored arrays (a read beyond an
// array would grow it), the stored parts of each kind and version with the
// blocks they refuse, children by index and type, and a half-read model
// that goes without touching its stored keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/Vector.h"
#include "foundation/LittleEndian.h"
#include "tests/models/ModelKindsSupport.h"

namespace {

using namespace kindtest;
using modeltest::ClearErrors;
using modeltest::LastErrorCode;
using modeltest::LastErrorSource;
using modeltest::LastErrorText;

// Builds model records in memory, fills them through their setters and checks what the getters
// return where the data runs short. In the cases that look at errors, an index outside the model's
// count raises error 20000, while missing data for a valid index gives null, 0 or kNone without an
// error. The later tests write a record's parts as bytes and read them into an empty record, whose
// child slots then hold stored keys until SetChild puts objects over them. Heap block counts taken
// around a scope check that such records release what they hold. kNone is the float the getters
// return for "no value".
constexpr float kNone = 1e38f;

class ModelKindsTest : public testsupport::ErrorScopeTest {};

// ---- defaults and types ----

TEST_F(ModelKindsTest, EachKindHasItsTypeKindAndChildren) {
  struct Case {
    const char* what;
    std::function<ModelBase*()> make;
    // The children column is written as base children plus the kind's own, so 3 + 8 means three
    // base slots followed by eight own slots. The regression and SIMCA rows have no per-Y or
    // per-class records yet; those would add further slots at the end.
    ULONG type, kind, parts, children;
    const char* name;
  };
  const Case cases[] = {
      {"PLS", [] { return new ModelFBReg("m", IDPLS); }, 23, 5, 5, 3 + 8, "m"},
      {"made by the reader", [] { return new ModelFBReg; }, 23, 0, 5, 3 + 8, "Unnamed"},
      {"PCA", [] { return new ModelPCA; }, 20, 2, 4, 3 + 8, "Unnamed"},
      {"SIMCA", [] { return new ModelSIMCA; }, 21, 4, 5, 3 + 4, "Unnamed"},
      {"KNN", [] { return new ModelKNN; }, 19, 3, 4, 3 + 9, "Unnamed"},
      {"CLS", [] { return new ModelCLS; }, 18, 9, 4, 3 + 8, "Unnamed"},
      {"ALS", [] { return new ModelALS; }, 16, 11, 4, 3 + 3, "Unnamed"},
      {"SMCR", [] { return new ModelSMCR; }, 17, 10, 4, 3 + 4, "Unnamed"},
      {"LWR", [] { return new ModelLWR; }, 53, 13, 4, 3 + 3, "Unnamed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned<ModelBase> m(c.make());
    EXPECT_EQ(m->GetType(), c.type);
    EXPECT_EQ(m->GetVersion(), 8u);
    EXPECT_EQ(m->GetKind(), c.kind);
    EXPECT_EQ(m->GetPartCount(), c.parts);
    EXPECT_EQ(m->GetChildCount(), c.children);
    // The count is one past the last valid index, so this is the nearest index that must give
    // null.
    EXPECT_EQ(m->GetChild(c.children), nullptr);
    EXPECT_STREQ(m->GetName(), c.name);
  }
  Owned<ModelSIMCA> simca(new ModelSIMCA);
  EXPECT_EQ(simca->GetProbThreshold(), -1.0f);
  EXPECT_STREQ(simca->GetName(), "Unnamed");
  Owned<FBRegComponent> component(new FBRegComponent);
  EXPECT_EQ(component->GetType(), 24u);
  EXPECT_EQ(component->GetChildCount(), 8u);
  EXPECT_EQ(component->GetPartCount(), 2u);
  Owned<SIMCAClassModel> cls(new SIMCAClassModel);
  EXPECT_EQ(cls->GetType(), 22u);
  EXPECT_EQ(cls->GetChildCount(), 7u);
}

// ---- regression ----

TEST_F(ModelKindsTest, RegressionComponentsAreCreatedOnce) {
  Owned<ModelFBReg> m(new ModelFBReg("m", IDPLS));
  EXPECT_EQ(m->GetComponent(0), nullptr);
  EXPECT_EQ(m->GetOptimalFactors(1), 1u);
  ASSERT_TRUE(m->CreateComponents(3));
  // A second call is refused whatever its count, so the model keeps the three components it has
  // and the pointers handed out for them stay valid.
  EXPECT_FALSE(m->CreateComponents(5));
  EXPECT_EQ(m->GetNumYs(), 3u);
  EXPECT_EQ(m->GetChildCount(), 3u + 8 + 3);
  // Child slots run base (0 to 2), own arrays (3 to 10), then one component per Y, so the first
  // component sits at 3 + 8 = 11.
  EXPECT_EQ(m->GetChild(11), m->GetComponent(0));
  // Per-Y accessors of the model count Ys from 1, while GetComponent counts from 0. With three Ys,
  // 0 and 4 are the nearest indices outside; setting them changes nothing and reading them gives
  // the default of 1 factor.
  m->SetBestFactorCount(2, 7);
  m->SetBestFactorCount(0, 9);  // outside: nothing
  m->SetBestFactorCount(4, 9);
  EXPECT_EQ(m->GetOptimalFactors(2), 7u);
  EXPECT_EQ(m->GetOptimalFactors(0), 1u);
  EXPECT_EQ(m->GetOptimalFactors(4), 1u);
  EXPECT_TRUE(m->SetUY(3, Floats({1, 2})));
  EXPECT_EQ(m->GetUY(3)->GetHighMark(0), 2u);
  Owned<NVectorFloat> spare(Floats({1}));
  EXPECT_FALSE(m->SetDOSCWeights(0, spare.get()));
  EXPECT_EQ(m->GetDOSCWeights(4), nullptr);
  EXPECT_EQ(err_IsError(), nullptr);
}

TEST_F(ModelKindsTest, RegressionNamesAndClasses) {
  Owned<ModelFBReg> m(new ModelFBReg("m", IDPLSDA));
  ASSERT_TRUE(m->CreateComponents(3));
  EXPECT_EQ(m->GetSubResultName(1), nullptr);  // no Y names
  EXPECT_EQ(m->GetCNameLong(1), 0);
  ASSERT_TRUE(m->SetYNames(Names({"12", "x", "-3"})));
  EXPECT_STREQ(m->GetSubResultName(3), "-3");
  // A class value is the Y name read as a whole number. A name that is no number, such as "x",
  // gives 0, the same result as having no names, so 0 alone does not tell the two apart.
  EXPECT_EQ(m->GetCNameLong(1), 12);
  EXPECT_EQ(m->GetCNameLong(2), 0);
  EXPECT_EQ(m->GetCNameLong(3), -3);
  EXPECT_EQ(m->GetCSize(2), 0u);  // no sizes
  // Two sizes for three classes: size 5.7 is cut to 5, and class 3 is a valid index with no stored
  // size, which gives 0 without an error. The high mark of 2 checked below shows that asking for
  // class 3 left the vector alone.
  ASSERT_TRUE(m->SetClassSizes(Floats({4, 5.7f})));
  EXPECT_EQ(m->GetCSize(2), 5u);
  EXPECT_EQ(m->GetCSize(3), 0u);  // beyond the sizes: read nothing
  EXPECT_EQ(m->GetArray(ModelFBReg::kChildClassSizes)->GetHighMark(0), 2u);
  EXPECT_EQ(err_IsError(), nullptr);
  struct Bad {
    const char* source;
    std::function<bool()> call;
  };
  // With three Ys the valid range is 1 to 3, and the rows try 0 or 4. Unlike the missing data
  // above, these raise an error and also return the empty value of their type.
  const Bad bad[] = {
      {"ModelFBReg::GetSubResultName", [&] { return m->GetSubResultName(4) == nullptr; }},
      {"ModelFBReg::GetCNameLong", [&] { return m->GetCNameLong(0) == 0; }},
      {"ModelFBReg::GetCSize", [&] { return m->GetCSize(4) == 0; }},
      {"ModelFBReg::GetYMinLimit", [&] { return m->GetYMinLimit(0) == kNone; }},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.source);
    EXPECT_TRUE(b.call());
    EXPECT_EQ(LastErrorCode(), 20000u);
    EXPECT_EQ(LastErrorSource(), b.source);
    // Cleared after each row so that the next row's checks see the error of its own call and not
    // this one.
    ClearErrors();
  }
  // Component 1 belongs to Y 2, so limits set on the component must come back through the model's
  // index 2.
  m->GetComponent(1)->SetYLimits(-2.0f, 8.0f);
  EXPECT_EQ(m->GetYMinLimit(2), -2.0f);
  EXPECT_EQ(m->GetYMaxLimit(2), 8.0f);
  // Another kind has no class values.
  Owned<ModelFBReg> pls(new ModelFBReg("m", IDPLS));
  ASSERT_TRUE(pls->CreateComponents(1));
  pls->SetYNames(Names({"7"}));
  EXPECT_EQ(pls->GetCNameLong(1), 0);
}

TEST_F(ModelKindsTest, ComponentErrorsAndEigenvaluesStayInsideTheirArrays) {
  Owned<FBRegComponent> c(new FBRegComponent);
  EXPECT_EQ(c->GetErrorValue(1), kNone);
  EXPECT_EQ(c->GetEigenvalue(1), kNone);
  // Six columns: column 3; otherwise column 0.
  ASSERT_TRUE(c->SetArray(FBRegComponent::kChildError, Grid(6, 2, {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15})));
  ASSERT_TRUE(c->SetArray(FBRegComponent::kChildEigenvalues, Floats({9, 4})));
  // The first dimension of a Grid varies fastest, so factor 1 holds 0 to 5 and factor 2 holds 10
  // to 15. Column 3 of these rows gives 3 and 13. With the two-column table set further down,
  // column 0 is read instead, which gives 17 for factor 2.
  EXPECT_EQ(c->GetErrorValue(1), 3.0f);
  EXPECT_EQ(c->GetErrorValue(2), 13.0f);
  EXPECT_EQ(c->GetEigenvalue(2), 4.0f);
  for (ULONG f : {0u, 3u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(c->GetErrorValue(f), kNone);  // f - 1 of f = 0 is no index
    EXPECT_EQ(c->GetEigenvalue(f), kNone);
  }
  EXPECT_EQ(Shape(c->GetArray(FBRegComponent::kChildError)), (std::vector<ULONG>{6, 2}));
  EXPECT_EQ(Shape(c->GetArray(FBRegComponent::kChildEigenvalues)), (std::vector<ULONG>{2}));
  ASSERT_TRUE(c->SetArray(FBRegComponent::kChildError, Grid(2, 2, {7, 8, 17, 18})));
  EXPECT_EQ(c->GetErrorValue(2), 17.0f);
  ASSERT_TRUE(c->SetArray(FBRegComponent::kChildError, Floats({1, 2})));  // no columns at all
  EXPECT_EQ(c->GetErrorValue(1), kNone);
}

// ---- PCA ----

TEST_F(ModelKindsTest, ResidualDeviationsPerFactorCount) {
  Owned<ModelPCA> m(new ModelPCA);
  m->SetSampleCount(10);
  m->SetIncludedXCount(3);
  m->SetFactorCount(4);
  m->SetScalingChoice(0);
  Vector r(4);
  // Vector is filled from index 1 here, while the resulting array is read from 0, so factor count
  // k ends up in entry k - 1.
  for (ULONG k = 1; k <= 4; ++k) r.Set(k, 8.0f * k);
  ASSERT_TRUE(m->ComputeResidualStdDevs(&r));
  NVectorFloat* sd = m->GetArray(ModelPCA::kChildResidualSD);
  ASSERT_NE(sd, nullptr);
  ASSERT_EQ(sd->GetHighMark(0), 4u);
  // The deviation for k factors is sqrt(r(k) / ((v - k) * (n - k))) with v = 3 included variables
  // and n = 10 samples. For k = 1 that is 8 / (2 * 9), for k = 2 it is 16 / (1 * 8). At k = 3 the
  // divisor is 0, and at k = 4 an unsigned v - k would wrap, so both entries must be set to 0.
  EXPECT_FLOAT_EQ(sd->Get(0), std::sqrt(8.0f / (2 * 9)));
  EXPECT_FLOAT_EQ(sd->Get(1), std::sqrt(16.0f / (1 * 8)));
  EXPECT_EQ(sd->Get(2), 0.0f);  // k = v
  EXPECT_EQ(sd->Get(3), 0.0f);
  EXPECT_FALSE(m->ComputeResidualStdDevs(nullptr));
  // The sample residual reads entry k only inside the vector.
  m->SetOptimalFactors(6);
  EXPECT_EQ(m->GetCutoffSmpResid(0.95f), kNone);
  // Factor count 0 has no entry: the index k - 1 would wrap to a huge number. Like 6, which lies
  // past the four entries, it must give kNone and leave the vector at its size.
  m->SetOptimalFactors(0);
  EXPECT_EQ(m->GetCutoffSmpResid(0.95f), kNone);
  EXPECT_EQ(m->GetArray(ModelPCA::kChildResidualSD)->GetHighMark(0), 4u);
  EXPECT_EQ(m->GetSubResultName(1), nullptr);
}

// ---- SIMCA ----

TEST_F(ModelKindsTest, SIMCAClassesInformationAndNames) {
  Owned<ModelSIMCA> m(FilledSIMCA());
  // The three classes have the values 1, 2, 3 and the sizes 10, 11, 12. The GetClass calls count
  // classes from 0, so class 3 is already outside, while GetSubResultName counts from 1 and
  // accepts 3.
  EXPECT_EQ(m->GetTotalSampleCount(), 10u + 11 + 12);
  EXPECT_EQ(m->GetClassOptimalFactors(1), 2u);
  EXPECT_EQ(m->GetClassNumVariables(2), 4u);
  EXPECT_EQ(m->GetClassMaxFactors(0), 5u);
  EXPECT_EQ(m->GetClassTotalVariance(1), 31.0f);
  EXPECT_EQ(m->GetClassSize(3), 0u);  // no class 3
  EXPECT_EQ(m->GetClassValue(3), 0.0f);
  Owned<NVectorFloat> info(m->GenClassInfo());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Shape(info.get()), (std::vector<ULONG>{3, 2}));
  // All class values come first, then all sizes, because the table is 3 classes by 2 columns with
  // the class index running fastest.
  EXPECT_EQ(Elements(info.get()), (std::vector<float>{1, 2, 3, 10, 11, 12}));
  Owned<NVectorFloat> transfer(m->GenClassInfoFromTransferX());
  // Here the sizes come from the sample rows of the class transfer arrays and not from the class
  // settings: class 2 has a 4 x 3 array, hence size 3 and not 12.
  EXPECT_EQ(Elements(transfer.get()), (std::vector<float>{1, 2, 3, 1, 2, 3}));
  Owned<NVectorFloat> copy(m->CopyClassTransferX(2));
  EXPECT_EQ(Shape(copy.get()), (std::vector<ULONG>{4, 3}));
  // The copy must be a new object, since the caller releases it while the model goes on using its
  // own array.
  EXPECT_NE(copy.get(), m->GetClassArray(2, SIMCAClassModel::kChildTransferX));
  EXPECT_EQ(m->CopyClassTransferX(3), nullptr);
  EXPECT_STREQ(m->GetSubResultName(3), "3");
  EXPECT_EQ(m->GetSubResultName(0), nullptr);
  EXPECT_EQ(LastErrorCode(), 20000u);
  EXPECT_EQ(LastErrorText(), "Supplied index (0) is out of range.");
  EXPECT_EQ(LastErrorSource(), "ModelSIMCA::GetSubResultName");
  ClearErrors();
  Owned<ModelSIMCA> none(new ModelSIMCA);
  EXPECT_EQ(none->GenClassInfo(), nullptr);
  EXPECT_FALSE(none->SetClassSettings(0, 1, 1, 1, 1, 1, 1, 1, 1, 1));
}

TEST_F(ModelKindsTest, SIMCAResidualsReadOnlyTheDiagonalThereIs) {
  Owned<ModelSIMCA> m(new ModelSIMCA);
  ASSERT_TRUE(m->CreateClassModels(1));
  m->SetClassSettings(0, 5, 1.0f, 12, 6, 0, 2, 30.0f, 0, 0);
  ASSERT_TRUE(m->SetClassUSV(0, Floats({1}), Grid(2, 2, {3, 0, 0, 2}), Floats({1})));
  // The residual takes the variance the factors explain off the total: 30 - (3 * 3 + 2 * 2) = 17.
  // The divisor is (6 - 2) * 12, from the 6, the factor count 2 and the 12 in the settings.
  EXPECT_NEAR(m->ComputeModelResidual(0), std::sqrt((30.0 - 13.0) / (4 * 12)), 1e-6);
  // Three factors over a 2 x 2 S: no residual, and S keeps its size.
  m->SetClassSettings(0, 5, 1.0f, 12, 6, 0, 3, 30.0f, 0, 0);
  // A third factor would need S(2, 2), which a 2 x 2 matrix does not have. The cutoff is built on
  // the residual and so has no value either.
  EXPECT_EQ(m->ComputeModelResidual(0), kNone);
  EXPECT_EQ(m->GetCutoffClassDist(0.95f, 1), kNone);
  EXPECT_EQ(Shape(m->GetClassArray(0, SIMCAClassModel::kChildS)), (std::vector<ULONG>{2, 2}));
  EXPECT_EQ(err_IsError(), nullptr);
}

TEST_F(ModelKindsTest, ASIMCAModelWithoutClassModelsReadsNone) {
  Owned<ModelSIMCA> m(new ModelSIMCA);
  // With a class count of 0 even index 0 is outside, and the largest ULONG guards against a range
  // check that wraps when it adds one.
  for (ULONG c : {0u, 1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(m->ComputeModelResidual(c), kNone);
    EXPECT_EQ(LastErrorCode(), 20000u);
    EXPECT_EQ(LastErrorSource(), "ModelSIMCA::ComputeModelResidual");
    ClearErrors();
  }
  // A count read from a file without its class models behaves the same.
  m->m_uClassCount = 4;
  EXPECT_EQ(m->ComputeModelResidual(2), kNone);
  EXPECT_EQ(m->GetCutoffClassDist(0.95f, 2), kNone);
  EXPECT_EQ(m->GetClassOptimalFactors(2), 0u);
  EXPECT_EQ(m->GetChildCount(), 3u + 4);  // the missing class models are no children
  // Puts the count back in line with the class models the model really has before it is released.
  m->m_uClassCount = 0;
}

// ---- KNN ----

TEST_F(ModelKindsTest, KNNClassTableAndMembersStayInsideTheirArrays) {
  Owned<ModelKNN> m(new ModelKNN);
  EXPECT_EQ(m->GetNumClasses(), 0u);
  // With no class table the smallest size comes back as 1024, not 0, so a caller has to look at
  // GetNumClasses before using it.
  EXPECT_EQ(m->GetSmallestClassSize(), 1024u);
  EXPECT_EQ(m->GenClassInfo(), nullptr);
  EXPECT_EQ(m->CopyClassInfo(), nullptr);
  ASSERT_TRUE(m->SetClassInfo(Grid(3, 2, {1, 2, 5, 4, 2, 6})));
  // Training sample n, counted from 1, holds the pair (n, 10n), so the rows picked out below show
  // which samples were taken.
  ASSERT_TRUE(m->SetAlgRunX(Grid(2, 7, {1, 10, 2, 20, 3, 30, 4, 40, 5, 50, 6, 60, 7, 70})));
  // Two membership rows for three classes.
  ASSERT_TRUE(m->SetClassIndexMatrix(Grid(3, 2, {3, 0, 7, 1, 2, 1e-8f})));
  EXPECT_EQ(m->GetNumClasses(), 3u);
  EXPECT_EQ(m->GetClassValue(2), 5.0f);
  // The class table lists the values 1, 2, 5 and then the sizes 4, 2, 6. Classes are counted from
  // 0, so index 1 has size 2, which is also the smallest.
  EXPECT_EQ(m->GetClassSize(1), 2u);
  EXPECT_EQ(m->GetSmallestClassSize(), 2u);
  EXPECT_EQ(m->GetClassValue(3), kNone);
  EXPECT_EQ(m->GetClassSize(3), 0u);
  EXPECT_EQ(m->GetClassValue(0xFFFFFFFFu), kNone);
  Owned<NVectorFloat> info(m->GenClassInfo());
  // The sizes here are counted from the membership rows, not taken from the table's 4, 2, 6. Class
  // 0 has members 3 and 7, as its 0 is an empty place. Class 1 has 1 and 2, as 1e-8 also counts as
  // empty. Class 2 has no row and gets 0.
  EXPECT_EQ(Elements(info.get()), (std::vector<float>{1, 2, 5, 2, 2, 0}));
  // Members 3, 0, 7: the training rows 3 and 7.
  Owned<NVectorFloat> x0(m->GenClassX(0));
  EXPECT_EQ(Shape(x0.get()), (std::vector<ULONG>{2, 2}));
  EXPECT_EQ(Elements(x0.get()), (std::vector<float>{3, 30, 7, 70}));
  Owned<NVectorFloat> x1(m->GenClassX(1));
  EXPECT_EQ(Elements(x1.get()), (std::vector<float>{1, 10, 2, 20}));
  EXPECT_EQ(m->GenClassX(2), nullptr);  // no membership row
  EXPECT_EQ(Shape(m->GetArray(ModelKNN::kChildClassInfo)), (std::vector<ULONG>{3, 2}));
  EXPECT_EQ(Shape(m->GetArray(ModelKNN::kChildMembers)), (std::vector<ULONG>{3, 2}));
  // A member that names no training sample.
  ASSERT_TRUE(m->SetClassIndexMatrix(Grid(1, 1, {8})));
  // There are seven training samples, so member 8 makes the whole result null instead of a table
  // with a row missing. The training array must still be 2 x 7 afterwards.
  EXPECT_EQ(m->GenClassX(0), nullptr);
  EXPECT_EQ(Shape(m->GetArray(ModelKNN::kChildAlgRunX)), (std::vector<ULONG>{2, 7}));
  Owned<NVectorFloat> copy(m->CopyClassInfo());
  // CopyClassInfo returns the stored table with its own sizes 4, 2, 6, unlike GenClassInfo, which
  // counts members.
  EXPECT_EQ(Elements(copy.get()), (std::vector<float>{1, 2, 5, 4, 2, 6}));
}

TEST_F(ModelKindsTest, KNNNamesAndTheirRange) {
  Owned<ModelKNN> m(new ModelKNN);
  ASSERT_TRUE(m->SetClassInfo(Grid(3, 2, {1.9f, -2.5f, 3, 4, 4, 4})));
  // Class values are cut toward zero to form the name: 1.9 gives "1" and -2.5 gives "-2", not
  // "-3".
  EXPECT_STREQ(m->GetSubResultName(1), "1");
  EXPECT_STREQ(m->GetSubResultName(2), "-2");
  EXPECT_EQ(m->GetSubResultName(5), nullptr);
  EXPECT_EQ(LastErrorCode(), 20000u);
  EXPECT_EQ(LastErrorText(), "Class index (5) is out of range.");
  EXPECT_EQ(LastErrorSource(), "ModelKNN::GetSubResultName");
  ClearErrors();
  EXPECT_EQ(Texts(m->GetClassNames()), (std::vector<std::string>{"1", "-2", "3"}));
}

// ---- CLS ----

TEST_F(ModelKindsTest, CLSResidualAtTheBaselineChoiceIsReadInsideTheVector) {
  Owned<ModelCLS> m(new ModelCLS);
  m->SetSampleCount(20);
  m->SetNumPures(2);
  m->SetIncludedXCount(30);
  ASSERT_TRUE(m->SetModelResiduals(Floats({1, 2})));
  // The baseline choice picks the residual entry, and with two residuals stored, choice 4 has
  // none. The largest ULONG then checks that the bounds test does not wrap round to a low index.
  m->SetBaselineChoice(4);
  EXPECT_EQ(m->GetCutoffSmpResid(0.95f), kNone);
  m->SetBaselineChoice(0xFFFFFFFFu);
  EXPECT_EQ(m->GetCutoffSmpResid(0.95f), kNone);
  EXPECT_EQ(m->GetArray(ModelCLS::kChildResiduals)->GetHighMark(0), 2u);
  m->SetBaselineChoice(1);
  // Choice 1 lies inside the two residuals, so a real cutoff comes out. The test does not fix its
  // value, just that it is below kNone.
  EXPECT_LT(m->GetCutoffSmpResid(0.95f), kNone);
  EXPECT_EQ(err_IsError(), nullptr);
  // Y limits and names.
  ASSERT_TRUE(m->SetYLimits(Grid(2, 2, {0, 10, -1, 20})));
  // The limits are stored as a minimum and maximum pair per Y: 0 to 10 for the first and -1 to 20
  // for the second.
  EXPECT_EQ(m->GetYMinLimit(2), -1.0f);
  EXPECT_EQ(m->GetYMaxLimit(1), 10.0f);
  // Raising the count to 3 makes Y 3 a valid index although limits and names cover two, so the
  // calls below give empty results and raise no error.
  m->SetNumPures(3);
  EXPECT_EQ(m->GetYMaxLimit(3), kNone);  // beyond the limits
  EXPECT_EQ(Shape(m->GetArray(ModelCLS::kChildYLimits)), (std::vector<ULONG>{2, 2}));
  EXPECT_EQ(m->GetSubResultName(1), nullptr);
  ASSERT_TRUE(m->SetYNames(Names({"A", "B"})));
  EXPECT_STREQ(m->GetSubResultName(2), "B");
  EXPECT_EQ(m->GetSubResultName(3), nullptr);  // inside the count, beyond the names
  EXPECT_EQ(err_IsError(), nullptr);
  EXPECT_EQ(ModelCLS::BaselineName(4), "Cubic");
  EXPECT_EQ(ModelCLS::BaselineName(5), "Illegal value=5");
}

// ---- ALS and SMCR ----

TEST_F(ModelKindsTest, SourceNamesAndConstraints) {
  Owned<ModelALS> als(new ModelALS);
  als->SetFactorCount(3);
  EXPECT_STREQ(als->GetSubResultName(3), "3");
  EXPECT_EQ(als->GetSubResultName(4), nullptr);
  EXPECT_EQ(LastErrorText(), "Source index (4) is out of range.");
  EXPECT_EQ(LastErrorSource(), "ModelALS::GetSubResultName");
  ClearErrors();
  // Arguments one and three are the unimodality flags, two and four the non-negativity flags, and
  // the last is the closure choice. Both flags of the first pair are set and both of the second
  // are clear, which gives "Amounts & Profiles" and "None".
  als->SetConstraints(1, 0, 1, 0, 2);
  EXPECT_STREQ(als->GetConstraintsText(),
               "Closure Choice: Profiles\r\nNon-negativity constraints: None\r\nUnimodality constraints: Amounts & "
               "Profiles");
  Owned<ModelSMCR> smcr(new ModelSMCR);
  smcr->SetFactorCount(2);
  EXPECT_EQ(smcr->GetSubResultName(0), nullptr);
  EXPECT_EQ(LastErrorText(), "Source index (0) is out of range.");
  EXPECT_EQ(LastErrorSource(), "ModelSMCR::GetSubResultName");
  ClearErrors();
  EXPECT_STREQ(smcr->GetSubResultName(2), "2");
  struct Fraction {
    ULONG optimal, count;
    float fraction;
  };
  // The fraction is the place of the optimal solution on a scale from 0 to 1: (optimal - 1) /
  // (count - 1), so 11 of 21 gives 10 / 20 = 0.5. Counts of 1 and 0 must be caught first, because
  // the divisor would be 0 or wrap.
  for (const Fraction& f : {Fraction{11, 21, 0.5f}, Fraction{1, 1, 0.0f}, Fraction{0, 0, 0.0f}, Fraction{3, 5, 0.5f},
                            Fraction{5, 5, 1.0f}}) {
    smcr->SetOptimalSolution(f.optimal);
    smcr->SetSolutionCount(f.count);
    EXPECT_EQ(smcr->GetSolutionFraction(), f.fraction);
  }
}

// ---- LWR ----

TEST_F(ModelKindsTest, LWRYNameAndRange) {
  Owned<ModelLWR> m(new ModelLWR);
  EXPECT_EQ(m->GetYName(), nullptr);
  EXPECT_EQ(m->GetYMinLimit(), kNone);
  EXPECT_EQ(m->CopyAlgRunY(), nullptr);
  ASSERT_TRUE(m->SetYName("Octane"));
  ASSERT_TRUE(m->SetYName("Density"));
  EXPECT_STREQ(m->GetYName(), "Density");
  ASSERT_TRUE(m->SetAlgRunY(Floats({3, -1, 7})));
  // No limits are stored for this kind; they are the smallest and largest of the training Y values
  // 3, -1, 7, and kNone as long as there are none.
  EXPECT_EQ(m->GetYMinLimit(), -1.0f);
  EXPECT_EQ(m->GetYMaxLimit(), 7.0f);
  Owned<NVectorFloat> y(m->CopyAlgRunY());
  EXPECT_EQ(Elements(y.get()), (std::vector<float>{3, -1, 7}));
  // Null takes the name away, so the getter returns null again and not an empty text.
  ASSERT_TRUE(m->SetYName(nullptr));
  EXPECT_EQ(m->GetYName(), nullptr);
  EXPECT_EQ(ModelLWR::RegressionAlgName(5), "PLS");
  EXPECT_EQ(ModelLWR::RegressionAlgName(13), "Illegal value=13");
}

// ---- stored parts ----

// Every own part of `from` written and read into `to` (the children stay
// stored keys); the own part's size for the record's version.
struct PartCase {
  const char* what;
  std::function<TagRef*()> filled;
  std::function<TagRef*()> empty;
  std::vector<ULONG> ownSizes;  // sizes of the parts after the base's
};

std::vector<PartCase> PartCases() {
  // Where a row has two sizes, the second part is the list of child keys at 4 bytes each: two
  // components make 8 for PLS-DA, three class models make 12 for SIMCA. Adding an entry to the
  // filled records changes these numbers.
  return {
      {"PLS-DA", [] { return FilledFBReg(); }, [] { return new ModelFBReg; }, {48, 8}},
      {"PCA", [] { return FilledPCA(); }, [] { return new ModelPCA; }, {40}},
      {"SIMCA", [] { return FilledSIMCA(); }, [] { return new ModelSIMCA; }, {25, 12}},
      {"KNN", [] { return FilledKNN(); }, [] { return new ModelKNN; }, {40}},
      {"CLS", [] { return FilledCLS(); }, [] { return new ModelCLS; }, {48}},
      {"ALS", [] { return FilledALS(); }, [] { return new ModelALS; }, {21}},
      {"SMCR", [] { return FilledSMCR(); }, [] { return new ModelSMCR; }, {24}},
      {"LWR", [] { return FilledLWR(); }, [] { return new ModelLWR; }, {28}},
      {"regression component",
       [] {
         auto* c = new FBRegComponent;
         c->SetBestFactorCount(4);
         c->SetYLimits(1, 2);
         // One array is set and the others stay null, so the round trip covers both filled and
         // empty child slots.
         c->SetArray(3, Floats({1}));
         return c;
       },
       [] { return new FBRegComponent; },
       {44}},
      {"SIMCA class model",
       [] {
         auto* c = new SIMCAClassModel;
         c->SetSettings(1, 2, 3, 4, 5, 6, 7, 8, 9);
         c->SetArray(6, Floats({1}));
         return c;
       },
       [] { return new SIMCAClassModel; },
       {58}},
  };
}

TEST_F(ModelKindsTest, PartsRoundTripWithTheirChildKeys) {
  for (const PartCase& c : PartCases()) {
    SCOPED_TRACE(c.what);
    Owned<TagRef> from(c.filled());
    Owned<TagRef> to(c.empty());
    // The base's parts come first, so the kind's own start at the total less their number: for
    // PLS-DA 5 - 2 = 3.
    const ULONG first = from->GetPartCount() - static_cast<ULONG>(c.ownSizes.size());
    for (ULONG i = 0; i < c.ownSizes.size(); ++i) EXPECT_EQ(from->GetPartSize(first + i), c.ownSizes[i]);
    ASSERT_TRUE(parttest::CopyParts(from.get(), to.get()));
    ASSERT_EQ(to->GetChildCount(), from->GetChildCount());
    for (ULONG i = 0; i < from->GetChildCount(); ++i) {
      SCOPED_TRACE(i);
      TagRef* child = from->GetChild(i);
      // After the copy a slot of `to` carries the key of the child in `from`, not an object. The
      // pointer GetChild returns there must not be followed until SetChild has replaced it.
      EXPECT_EQ(TagRef::ChildAsStoredKey(to->GetChild(i)), TagRef::ChildKey(child));
      EXPECT_EQ(child == nullptr, to->GetChild(i) == nullptr);
      if (child != nullptr) {
        EXPECT_TRUE(TagRef::IsStoredKey(to->GetChild(i)));
        EXPECT_TRUE(to->SetChild(i, child));  // the reader attaches the object over the key
        EXPECT_EQ(to->GetChild(i), child);
      }
    }
    // The comparisons run after the loop, when objects have taken the place of the keys and the
    // arrays of `to` can be read.
    if (c.what == std::string("SIMCA")) {
      ExpectSameSIMCA(static_cast<ModelSIMCA*>(from.get()), static_cast<ModelSIMCA*>(to.get()));
    }
    if (c.what == std::string("PLS-DA")) {
      ExpectSameFBReg(static_cast<ModelFBReg*>(from.get()), static_cast<ModelFBReg*>(to.get()));
    }
  }
}

TEST_F(ModelKindsTest, ShortBlocksAndVersionZeroAreRefused) {
  for (const PartCase& c : PartCases()) {
    SCOPED_TRACE(c.what);
    Owned<TagRef> from(c.filled());
    const ULONG first = from->GetPartCount() - static_cast<ULONG>(c.ownSizes.size());
    for (ULONG i = 0; i < c.ownSizes.size(); ++i) {
      const ULONG part = first + i;
      const std::string bytes = parttest::WritePart(from.get(), part);
      ASSERT_EQ(bytes.size(), c.ownSizes[i]);
      Owned<TagRef> to(c.empty());
      // The second own part is a key list whose length depends on the count in the first, so the
      // first must be read before it or even a full block would not fit.
      if (i == 1) {
        ASSERT_TRUE(parttest::ReadPart(to.get(), first, parttest::WritePart(from.get(), first)));
      }
      // One byte too few must be refused, and the same record must still take the full block
      // afterwards.
      EXPECT_FALSE(parttest::ReadPart(to.get(), part, bytes.substr(0, bytes.size() - 1))) << "part " << part;
      EXPECT_TRUE(parttest::ReadPart(to.get(), part, bytes)) << "part " << part;
      // The full block was accepted just before, so the refusal that follows can come from the
      // version alone.
      to->m_uVersion = 0;
      EXPECT_FALSE(parttest::ReadPart(to.get(), part, bytes)) << "version 0, part " << part;
    }
  }
}

TEST_F(ModelKindsTest, PCAPartsOfEachVersion) {
  Owned<ModelPCA> from(FilledPCA());
  struct Version {
    ULONG version, size;
    float probability;
    bool q;
  };
  // Version 1 stores 32 bytes and no probability, which then reads as 0. Version 2 has 4 bytes
  // more and brings the probability back, and version 3 has another 4 and fills the Q threshold
  // slot. Version 8 has the same size as version 3.
  for (const Version& v : {Version{1, 32, 0.0f, false}, Version{2, 36, 0.95f, false}, Version{3, 40, 0.95f, true},
                           Version{8, 40, 0.95f, true}}) {
    SCOPED_TRACE(v.version);
    from->m_uVersion = v.version;
    EXPECT_EQ(from->GetPartSize(3), v.size);
    // Version 1 has two base children and later ones three, which shifts the index of the own
    // children. The eight own slots exist in all versions, even where the Q threshold slot stays
    // null.
    EXPECT_EQ(from->GetChildCount(), (v.version < 2 ? 2u : 3u) + 8);
    Owned<ModelPCA> to(new ModelPCA);
    ASSERT_TRUE(parttest::CopyParts(from.get(), to.get()));
    EXPECT_EQ(to->GetOptimalFactors(), 2u);
    EXPECT_EQ(to->GetProbability(), v.probability);
    // The index is worked out from the base count because that differs by version. Q thresholds
    // are own child 7 and loadings own child 3, hence q - 4 below.
    const ULONG q = ModelBase::BaseChildCount(to.get()) + ModelPCA::kChildQThresholds;
    EXPECT_EQ(to->GetChild(q) != nullptr, v.q);
    EXPECT_EQ(TagRef::ChildAsStoredKey(to->GetChild(q - 4)), TagRef::ChildKey(from->GetArray(ModelPCA::kChildLoadings)));
  }
}

TEST_F(ModelKindsTest, ChildrenOfTheWrongTypeOrIndexAreRefused) {
  Owned<ModelFBReg> m(new ModelFBReg("m", IDPLS));
  // With two Ys, slots 3 to 10 take arrays and names, 11 and 12 take components, and 13 is past
  // the end.
  ASSERT_TRUE(m->CreateComponents(2));
  Owned<NVectorFloat> floats(Floats({1}));
  Owned<NStringChar> names(Names({"a"}));
  Owned<FBRegComponent> component(new FBRegComponent);
  EXPECT_FALSE(m->SetChild(3, floats.get()));  // child 0 takes names
  EXPECT_TRUE(m->SetChild(3, names.get()));
  EXPECT_FALSE(m->SetChild(4, names.get()));
  EXPECT_TRUE(m->SetChild(10, floats.get()));
  EXPECT_FALSE(m->SetChild(11, floats.get()));
  EXPECT_TRUE(m->SetChild(12, component.get()));
  EXPECT_FALSE(m->SetChild(13, component.get()));  // beyond the Ys
  EXPECT_FALSE(m->SetChild(4, nullptr));
  EXPECT_EQ(m->GetComponent(1), component.get());

  // PCA child 7 takes any float array and keeps a two-dimensional one.
  Owned<ModelPCA> pca(new ModelPCA);
  Owned<NVectorFloat> table(Grid(2, 3, {1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(pca->SetChild(10, floats.get()));
  // True from SetChild means that the type was accepted, not that the array was kept: the
  // one-dimensional vector is dropped and the slot stays null.
  EXPECT_FALSE(pca->HasQThresholds());
  EXPECT_EQ(pca->GetChild(10), nullptr);
  EXPECT_TRUE(pca->SetChild(10, table.get()));
  EXPECT_TRUE(pca->HasQThresholds());
  EXPECT_FALSE(pca->SetChild(10, names.get()));
  EXPECT_FALSE(pca->SetChild(11, floats.get()));

  Owned<ModelKNN> knn(new ModelKNN);
  EXPECT_FALSE(knn->SetChild(11, floats.get()));
  EXPECT_TRUE(knn->SetChild(11, names.get()));
  Owned<ModelLWR> lwr(new ModelLWR);
  EXPECT_TRUE(lwr->SetChild(5, names.get()));
  EXPECT_STREQ(lwr->GetYName(), "a");
}

TEST_F(ModelKindsTest, AFlagByteOf255IsStoredAsOne) {
  Owned<ModelALS> m(FilledALS());
  const std::string part = parttest::WritePart(m.get(), 3);
  ASSERT_EQ(part.size(), 21u);
  // The length is given because the expected bytes start with a zero, where a plain C string would
  // end.
  EXPECT_EQ(part.substr(4, 5), std::string("\0\1\1\1\2", 5));
  std::string changed = part;
  changed[4] = static_cast<char>(0x80);
  changed[8] = static_cast<char>(0xFE);
  Owned<ModelALS> to(new ModelALS);
  ASSERT_TRUE(parttest::ReadPart(to.get(), 3, changed));
  EXPECT_TRUE(to->UnimodalAmounts());
  // Byte 4 is the flag for unimodal amounts. Any value other than 0 must read as exactly 1, so
  // 0x80 does not survive in the field. Byte 8 is the closure choice, a signed byte, which is why
  // 0xFE becomes 0xFFFFFFFE.
  EXPECT_EQ(to->m_bUniAmounts, 1);
  EXPECT_EQ(to->GetClosureChoice(), 0xFFFFFFFEu);
  Owned<ModelSIMCA> simca(FilledSIMCA());
  const std::string classPart = parttest::WritePart(simca->GetClassModel(0), 1);
  EXPECT_EQ(static_cast<BYTE>(classPart[29]), 0xFF);
  Owned<SIMCAClassModel> read(new SIMCAClassModel);
  ASSERT_TRUE(parttest::ReadPart(read.get(), 1, classPart));
  EXPECT_EQ(read->GetFlag2(), 0xFFFFFFFFu);  // sign-extended
}

TEST_F(ModelKindsTest, KeysPerEntryMustFitTheirBlock) {
  Owned<ModelSIMCA> from(FilledSIMCA());
  std::string head = parttest::WritePart(from.get(), 3);
  const std::string keys = parttest::WritePart(from.get(), 4);
  // A class count of some billion with a block of three keys.
  le_Store32(reinterpret_cast<BYTE*>(head.data()), 0x40000001u);
  Owned<ModelSIMCA> to(new ModelSIMCA);
  // The first part alone is accepted whatever its count says, as the count can be checked only
  // against the key block that follows.
  ASSERT_TRUE(parttest::ReadPart(to.get(), 3, head));
  // At 4 bytes a key, 0x40000001 keys need 0x100000004 bytes, which wraps to 4 in 32 bits and
  // would seem to fit the 12-byte block. The size check must therefore not rest on a 32-bit
  // product.
  EXPECT_FALSE(parttest::ReadPart(to.get(), 4, keys));
  EXPECT_EQ(to->GetChildCount(), 3u + 4);
  EXPECT_FALSE(to->FinalizeRead());  // a count without its keys
  EXPECT_EQ(to->GetClassModel(0), nullptr);
}

// The reader attaches the children last first and abandons the record at the
// first refused one: then some slots hold objects, the others keys.
TEST_F(ModelKindsTest, AHalfReadModelReleasesOnlyAttachedChildren) {
  // Counted before the inner scopes open and compared after they close, so everything made inside
  // has to be gone by then. A key treated as an object would more likely crash during release than
  // change the count.
  const unsigned long before = modeltest::RecordHeapBlocks();
  {
    Owned<ModelFBReg> from(FilledFBReg());
    Owned<ModelFBReg> m(new ModelFBReg);
    ASSERT_TRUE(parttest::CopyParts(from.get(), m.get()));
    const ULONG count = m->GetChildCount();
    ASSERT_EQ(count, 3u + 8 + 2);
    // Slot 12 is the component of Y 2, so this one holds an object while slot 11 and the arrays
    // before it still hold keys.
    ASSERT_TRUE(m->SetChild(count - 1, new FBRegComponent));
    ASSERT_TRUE(m->GetComponent(1)->SetArray(0, Floats({1, 2})));
    Owned<NVectorFloat> wrong(Floats({1}));
    EXPECT_FALSE(m->SetChild(count - 2, wrong.get()));
    // A refused child must leave the slot as it was, so the key is still there.
    EXPECT_TRUE(TagRef::IsStoredKey(m->GetChild(count - 2)));
    EXPECT_TRUE(TagRef::IsStoredKey(m->GetChild(3)));
    // The typed getters must take a key for "not there" and return null or the default, as these
    // calls would otherwise follow a pointer to no object.
    EXPECT_EQ(m->GetYNames(), nullptr);
    EXPECT_EQ(m->GetComponent(0), nullptr);
    EXPECT_EQ(m->GetOptimalFactors(1), 1u);
    EXPECT_EQ(m->GetSubResultName(1), nullptr);
  }
  {
    Owned<ModelSIMCA> from(FilledSIMCA());
    Owned<ModelSIMCA> m(new ModelSIMCA);
    ASSERT_TRUE(parttest::CopyParts(from.get(), m.get()));
    EXPECT_EQ(m->ComputeModelResidual(0), kNone);  // class model 0 is still a key
    ClearErrors();
    EXPECT_EQ(m->GetClassValue(0), 0.0f);
  }
  EXPECT_EQ(modeltest::RecordHeapBlocks(), before);
}

TEST_F(ModelKindsTest, ModelsWithEveryTextLeaveNothingBehind) {
  const unsigned long before = modeltest::RecordHeapBlocks();
  {
    Owned<ModelFBReg> reg(FilledFBReg());
    Owned<ModelSIMCA> simca(FilledSIMCA());
    Owned<ModelKNN> knn(FilledKNN());
    Owned<ModelALS> als(FilledALS());
    Owned<ModelSMCR> smcr(FilledSMCR());
    Owned<ModelLWR> lwr(FilledLWR());
    Owned<ModelCLS> cls(FilledCLS());
    Owned<ModelPCA> pca(FilledPCA());
    for (ModelBase* m : std::initializer_list<ModelBase*>{reg.get(), simca.get(), knn.get(), als.get(), smcr.get(),
                                                          lwr.get(), cls.get(), pca.get()}) {
      // The returned description is not used; the call makes the model build its texts, which must
      // be released together with it.
      Described(m);
    }
    // These names are built from the index on request, so they are a further text that must be
    // gone when the blocks are counted.
    EXPECT_STREQ(als->GetSubResultName(1), "1");
    EXPECT_STREQ(smcr->GetSubResultName(1), "1");
    ClearErrors();
  }
  EXPECT_EQ(modeltest::RecordHeapBlocks(), before);
}

}  // namespace
