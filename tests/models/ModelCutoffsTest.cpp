// The outlier cutoffs of the model kinds against a script's computation of
// their formulas with scipy's F and t quantiles (fixtures/
// make_model_cutoffs.py and model_cutoffs.txt; the Q limit with thetas from
// a PCA of the gasoline NIR spectra, fixtures/gasoline_thetas.R), to four
// significant digits; and the cases without degrees of freedom, counts or
// thetas, which give the missing-value mark (or 0.0 where that is the
// rule), never a wrapped count, a NaN or an infinity.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/Vector.h"
#include "tests/models/ModelKindsSupport.h"

namespace {

using namespace kindtest;
using modeltest::ClearErrors;
using modeltest::LastErrorCode;
using modeltest::LastErrorSource;

// The missing-value mark is an ordinary finite float, below the largest one of about 3.4e38, so
// isfinite and isinf do not tell it from a real cutoff; tests have to compare with it.
constexpr float kNone = 1e38f;

class ModelCutoffsTest : public testsupport::ErrorScopeTest {};

// Four significant digits.
void ExpectClose(float actual, double expected) {
  EXPECT_TRUE(std::isfinite(actual));
  // The tolerance is relative, about 0.08 for an expected 161.4; the small constant keeps it above
  // zero when the expected value is 0.
  EXPECT_NEAR(actual, expected, 5e-4 * std::fabs(expected) + 1e-12);
}

// The counts and scaling of a new model: n samples, v included variables.
template <class M>
M* Counted(M* m, ULONG n, ULONG v, ULONG scaling) {
  // Returning the same pointer with its concrete type lets the helpers below wrap a new expression
  // and go on with setters of that class. Ownership passes through to the caller.
  m->SetSampleCount(n);
  m->SetIncludedXCount(v);
  m->SetScalingChoice(scaling);
  return m;
}

// k is set as the best number of factors only. Cases that need the number of computed factors call
// SetFactorCount themselves.
ModelPCA* PCAWith(ULONG n, ULONG k, ULONG v, ULONG scaling) {
  auto* m = Counted(new ModelPCA("m"), n, v, scaling);
  m->SetOptimalFactors(k);
  return m;
}

ModelFBReg* RegressionWith(ULONG n, ULONG k, ULONG v, ULONG scaling) {
  auto* m = Counted(new ModelFBReg("m", IDPLS), n, v, scaling);
  // EXPECT_TRUE and not ASSERT_TRUE, because a fatal assertion needs a function that returns void.
  EXPECT_TRUE(m->CreateComponents(1));
  // Y variables are numbered from 1 here; with a single component, 0 and 2 are the bad indexes
  // used in the last test.
  m->SetBestFactorCount(1, k);
  return m;
}

// LWR counts its neighbours as the samples of the local model.
ModelLWR* LWRWith(ULONG neighbours, ULONG factors, ULONG v, ULONG scaling) {
  // The sample count stays 0, so a cutoff that used it in place of the neighbours would not match
  // the expected values.
  auto* m = Counted(new ModelLWR("m"), 0, v, scaling);
  m->SetBestNumNeighbors(neighbours);
  m->SetBestNumFactors(factors);
  return m;
}

// A SIMCA model of one class with the diagonal of S.
ModelSIMCA* SIMCAWith(ULONG size, ULONG k, ULONG v, ULONG scaling, float total, const std::vector<float>& diag) {
  auto* m = new ModelSIMCA("m");
  m->SetScalingChoice(scaling);
  EXPECT_TRUE(m->CreateClassModels(1));
  // The setters number classes from 0, whereas GetCutoffClassDist is asked for the same class as
  // 1.
  m->SetClassSettings(0, 5, 1.0f, size, v, 0, k, total, 0, 0);
  const ULONG d = static_cast<ULONG>(diag.size());
  // S is a square d by d matrix of which only the diagonal is written. The one-element arrays
  // passed beside it merely fill the places of the other two, as the cutoff cases vary S alone.
  auto* s = new NVectorFloat(2, d, d);
  for (ULONG i = 0; i < d; ++i) s->Set(diag[i], i, i);
  EXPECT_TRUE(m->SetClassUSV(0, Floats({1}), s, Floats({1})));
  return m;
}

ModelKNN* KNNWith(ULONG size, ULONG scaling) {
  auto* m = new ModelKNN("m");
  m->SetScalingChoice(scaling);
  // One row holding 1 and the class size, the size stored as a float like the rest of the grid.
  m->SetClassInfo(Grid(1, 2, {1, static_cast<float>(size)}));
  return m;
}

ModelCLS* CLSWith(ULONG n, ULONG pures, ULONG v, float residual, ULONG baseline = 1) {
  auto* m = Counted(new ModelCLS("m"), n, v, 0);
  m->SetNumPures(pures);
  m->SetBaselineChoice(baseline);
  // The residual under test sits between 99 and 98, so that a cutoff reading a neighbouring entry
  // would be far from the expected value.
  m->SetModelResiduals(Floats({99, residual, 98}));
  return m;
}

// Theta1..3 of 1 to 6 factors from the PCA of the gasoline spectra.
NVectorFloat* GasolineThetas() {
  std::ifstream in(std::string(MODELS_FIXTURES) + "/gasoline_thetas.txt");
  auto* thetas = new NVectorFloat(2, 6, 3);
  ULONG k = 0;
  double t1 = 0, t2 = 0, t3 = 0;
  // The file counts factors from 1 and the table rows from 0, so the line for 6 factors fills row
  // 5. k has to stay within 1 to 6, the rows allocated above.
  while (in >> k >> t1 >> t2 >> t3) {
    thetas->Set(static_cast<float>(t1), k - 1, 0);
    thetas->Set(static_cast<float>(t2), k - 1, 1);
    thetas->Set(static_cast<float>(t3), k - 1, 2);
  }
  return thetas;
}

// Each fixture line holds a case name, the probability, the inputs in an order that depends on the
// name, and last the expected cutoff. One line may be run against several model kinds that share a
// formula.
TEST_F(ModelCutoffsTest, CutoffsMatchScipy) {
  std::ifstream in(std::string(MODELS_FIXTURES) + "/model_cutoffs.txt");
  ASSERT_TRUE(in.good());
  std::map<std::string, int> seen;
  std::string line;
  while (std::getline(in, line)) {
    SCOPED_TRACE(line);
    std::istringstream s(line);
    std::string name;
    float p = 0;
    s >> name >> p;
    std::vector<double> a;
    for (double x = 0; s >> x;) a.push_back(x);
    // The expected value is taken off the end, so that a holds inputs only; the SIMCA case relies
    // on this when it reads its diagonal up to a.end(). A line needs at least one number after the
    // probability, since back() of an empty vector is undefined.
    const double expected = a.back();
    a.pop_back();
    auto u = [&](size_t i) { return static_cast<ULONG>(a[i]); };
    ++seen[name];
    // Inputs are the sample count and the factors. CLS joins in only for lines with one factor,
    // and does so with 3 pures, so its distance cutoff has to match the one-factor value whatever
    // the number of pures.
    if (name == "mdist") {
      Owned<ModelPCA> pca(PCAWith(u(0), u(1), 100, 0));
      ExpectClose(pca->GetCutoffMDist(p), expected);
      Owned<ModelFBReg> reg(RegressionWith(u(0), u(1), 100, 0));
      ExpectClose(reg->GetCutoffMDist(p, 1), expected);
      Owned<ModelLWR> lwr(LWRWith(u(0), u(1), 100, 0));
      ExpectClose(lwr->GetCutoffMDist(p), expected);
      if (u(1) == 1) {
        Owned<ModelCLS> cls(CLSWith(u(0), 3, 100, 1));
        ExpectClose(cls->GetCutoffMDist(p), expected);
      }
    } else if (name == "fratio") {
      Owned<ModelPCA> pca(PCAWith(u(0), u(1), u(2), u(3)));
      ExpectClose(pca->GetCutoffFRatio(p), expected);
      Owned<ModelFBReg> reg(RegressionWith(u(0), u(1), u(2), u(3)));
      ExpectClose(reg->GetCutoffFRatio(p, 1), expected);
      Owned<ModelLWR> lwr(LWRWith(u(0), u(1), u(2), u(3)));
      // With too few samples PCA and regression fall back to one degree of freedom while LWR gives
      // the mark, so they share an expected value only when the count exceeds the factors. Adding
      // 1 on the right avoids a subtraction that could wrap in unsigned arithmetic.
      if (u(0) >= u(1) + 1) ExpectClose(lwr->GetCutoffFRatio(p), expected);  // no negative d
    } else if (name == "pca_smpresid") {
      Owned<ModelPCA> pca(PCAWith(u(0), u(1), u(2), u(3)));
      // The residual vector has one entry for each computed factor, and only entry k, the number
      // of factors in use, is filled from the line. The residuals go into the model before the
      // cutoff is requested.
      pca->SetFactorCount(u(4));
      Vector r(u(4));
      r.Set(u(1), static_cast<float>(a[5]));
      ASSERT_TRUE(pca->ComputeResidualStdDevs(&r));
      ExpectClose(pca->GetCutoffSmpResid(p), expected);
    } else if (name == "pca_q") {
      // The thetas are the same for each line; the factors and the probability vary, and the
      // factors choose the row of the table.
      Owned<ModelPCA> pca(PCAWith(60, u(0), 401, 2));
      ASSERT_TRUE(pca->SetQcrit(GasolineThetas()));
      ExpectClose(pca->GetCutoffQ(p), expected);
    } else if (name == "simca_classdist") {
      // The diagonal has no fixed length: it is whatever follows class size, factors, variables,
      // scaling and total.
      const std::vector<float> diag(a.begin() + 5, a.end());
      Owned<ModelSIMCA> simca(SIMCAWith(u(0), u(1), u(2), u(3), static_cast<float>(a[4]), diag));
      ExpectClose(simca->GetCutoffClassDist(p, 1), expected);
    } else if (name == "knn_classfit") {
      Owned<ModelKNN> knn(KNNWith(u(0), u(1)));
      ExpectClose(knn->GetCutoffClassFit(p, 1), expected);
    } else if (name == "cls_smpresid") {
      Owned<ModelCLS> cls(CLSWith(u(0), u(1), u(2), static_cast<float>(a[3])));
      ExpectClose(cls->GetCutoffSmpResid(p), expected);
    } else if (name == "cls_fratio") {
      Owned<ModelCLS> cls(CLSWith(u(0), u(1), 100, 1));
      ExpectClose(cls->GetCutoffFRatio(p), expected);
    } else {
      ADD_FAILURE() << "unknown case";
    }
    // A valid case must leave no error behind, even when its value is right.
    EXPECT_EQ(err_IsError(), nullptr);
  }
  // Counting the cases catches a fixture that is cut short or empty, which the loop alone would
  // pass. A line added to the fixture needs its count raised here.
  EXPECT_EQ(seen, (std::map<std::string, int>{{"cls_fratio", 4},
                                              {"cls_smpresid", 4},
                                              {"fratio", 6},
                                              {"knn_classfit", 5},
                                              {"mdist", 5},
                                              {"pca_q", 7},
                                              {"pca_smpresid", 4},
                                              {"simca_classdist", 4}}));
}

// The value is 2k / n with a ceiling of 1: 2 factors over 10 samples give 0.4, while 3 over 4
// would give 1.5 and is held at 1. A count of 0 gives the mark in place of a division by zero.
TEST_F(ModelCutoffsTest, LeverageIsTwiceTheFactorsOverTheCount) {
  struct Case {
    ULONG count, factors;
    float leverage;
  };
  for (const Case& c : {Case{4, 3, 1.0f}, Case{10, 2, 0.4f}, Case{8, 5, 1.0f}, Case{20, 2, 0.2f}, Case{0, 2, kNone}}) {
    SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.factors));
    Owned<ModelFBReg> reg(RegressionWith(c.count, c.factors, 10, 0));
    EXPECT_FLOAT_EQ(reg->GetCutoffLeverage(1), c.leverage);
    Owned<ModelLWR> lwr(LWRWith(c.count, c.factors, 10, 0));
    EXPECT_FLOAT_EQ(lwr->GetCutoffLeverage(), c.leverage);
  }
}

// Each cutoff without degrees of freedom or a count, instead of wrapping
// n - k - c to some four billion or dividing by zero.
TEST_F(ModelCutoffsTest, NoDegreesOfFreedomGiveTheMissingMark) {
  struct Case {
    const char* what;
    std::function<float()> cutoff;
    float expected;
  };
  // 161.4476 is the 0.95 quantile of F with 1 and 1 degrees of freedom, the result when the
  // degrees are held at one. LWR reaches it exactly with 5 neighbours, 3 factors and 1 for
  // centring, 5 - 3 - 1 = 1, but gives the mark below that, whereas PCA with 2 samples and 5
  // factors is raised to one. The Owned temporaries live to the end of the return expression, so
  // the cutoff is read before the model goes.
  const Case cases[] = {
      {"PCA sample residual, n < k + c",
       [] {
         Owned<ModelPCA> m(PCAWith(3, 3, 10, 2));
         m->SetFactorCount(3);
         Vector r(3);
         r.Set(1.0f, 1, 3);
         m->ComputeResidualStdDevs(&r);
         return m->GetCutoffSmpResid(0.95f);
       },
       kNone},
      {"PCA sample residual without samples", [] { return Owned<ModelPCA>(PCAWith(0, 0, 10, 0))->GetCutoffSmpResid(0.95f); },
       kNone},
      {"PCA F ratio, n < k: one degree of freedom",
       [] { return Owned<ModelPCA>(PCAWith(2, 5, 10, 2))->GetCutoffFRatio(0.95f); }, 161.4476f},
      {"SIMCA class distance, class smaller than k + c",
       [] { return Owned<ModelSIMCA>(SIMCAWith(2, 2, 10, 1, 9.0f, {2, 1}))->GetCutoffClassDist(0.95f, 1); }, kNone},
      {"SIMCA class distance when the residual has no degrees (v <= k)",
       [] { return Owned<ModelSIMCA>(SIMCAWith(20, 3, 3, 0, 9.0f, {2, 1, 0.5f}))->GetCutoffClassDist(0.95f, 1); },
       kNone},
      {"CLS sample residual, n < m", [] { return Owned<ModelCLS>(CLSWith(2, 4, 50, 1.0f))->GetCutoffSmpResid(0.95f); },
       kNone},
      {"CLS sample residual, v < m", [] { return Owned<ModelCLS>(CLSWith(20, 4, 3, 1.0f))->GetCutoffSmpResid(0.95f); },
       kNone},
      {"CLS F ratio with n = m", [] { return Owned<ModelCLS>(CLSWith(3, 3, 50, 1.0f))->GetCutoffFRatio(0.95f); },
       161.4476f},
      {"LWR F ratio, k < f + c", [] { return Owned<ModelLWR>(LWRWith(3, 3, 10, 2))->GetCutoffFRatio(0.95f); }, kNone},
      {"LWR F ratio, k - f - c = 1", [] { return Owned<ModelLWR>(LWRWith(5, 3, 10, 2))->GetCutoffFRatio(0.95f); },
       161.4476f},
      {"KNN class fit of an empty class, centred",
       [] { return Owned<ModelKNN>(KNNWith(0, 1))->GetCutoffClassFit(0.95f, 1); }, kNone},
      {"KNN class fit of one sample, centred", [] { return Owned<ModelKNN>(KNNWith(1, 2))->GetCutoffClassFit(0.95f, 1); },
       kNone},
      {"KNN class fit of an empty class", [] { return Owned<ModelKNN>(KNNWith(0, 0))->GetCutoffClassFit(0.95f, 1); },
       kNone},
      {"regression F ratio with d <= 1",
       [] { return Owned<ModelFBReg>(RegressionWith(3, 5, 10, 1))->GetCutoffFRatio(0.95f, 1); }, 161.4476f},
      {"distance with n <= k", [] { return Owned<ModelPCA>(PCAWith(3, 3, 10, 0))->GetCutoffMDist(0.95f); }, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float value = c.cutoff();
    EXPECT_FALSE(std::isnan(value));
    EXPECT_FALSE(std::isinf(value));
    // The mark and 0.0 are compared exactly: a relative tolerance on 1e38 would let through values
    // off by 5e34.
    if (c.expected == kNone || c.expected == 0.0f) {
      EXPECT_EQ(value, c.expected);
    } else {
      EXPECT_NEAR(value, c.expected, 5e-4f * c.expected);
    }
  }
}

TEST_F(ModelCutoffsTest, QLimitFromDegenerateOrMissingThetas) {
  struct Case {
    const char* what;
    ULONG k;
    NVectorFloat* thetas;  // null: none
    float expected;
  };
  // Having no table gives 0.0, but a table that cannot be used gives the mark. Row k - 1 is read,
  // so k = 0 would wrap and k = 3 would pass the end of two rows. For h0 = 1 - 2 * theta1 * theta3
  // / (3 * theta2 * theta2), the thetas 1, 1 and 1.5 give 1 - 3 / 3 = 0, which cannot serve as a
  // divisor in the exponent 1 / h0.
  const Case cases[] = {
      {"no Q threshold data", 2, nullptr, 0.0f},
      {"zero factors: no row k - 1", 0, Grid(2, 3, {1, 1, 1, 1, 1, 1}), kNone},
      {"more factors than rows", 3, Grid(2, 3, {1, 1, 1, 1, 1, 1}), kNone},
      {"two thetas a row", 1, Grid(2, 2, {1, 1, 1, 1}), kNone},
      {"theta1 of 0", 1, Grid(1, 3, {0, 1, 1}), kNone},
      {"theta2 of 0", 1, Grid(1, 3, {1, 0, 1}), kNone},
      {"h0 of 0", 1, Grid(1, 3, {1, 1, 1.5f}), kNone},
      {"a negative base", 1, Grid(1, 3, {1e-6f, 1, 0}), kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned<ModelPCA> m(PCAWith(20, c.k, 10, 0));
    if (c.thetas != nullptr) {
      ASSERT_TRUE(m->SetQcrit(c.thetas));
    }
    // The shape is noted before the cutoff is computed, to be compared afterwards. This also runs
    // for the case without thetas, so Shape has to accept null.
    const std::vector<ULONG> shape = Shape(c.thetas);
    const float q = m->GetCutoffQ(0.05f);
    EXPECT_EQ(q, c.expected);
    // The thetas were only read inside their bounds.
    EXPECT_EQ(Shape(m->GetArray(ModelPCA::kChildQThresholds)), shape);
  }
  // A one-dimensional array is no Q threshold table.
  Owned<ModelPCA> m(PCAWith(20, 1, 10, 0));
  // Held in Owned because the model is expected to refuse it, unlike the accepted tables above,
  // which are handed over with no owner left in the test.
  Owned<NVectorFloat> flat(Floats({1, 2, 3}));
  EXPECT_FALSE(m->SetQcrit(flat.get()));
  EXPECT_FALSE(m->HasQThresholds());
}

TEST_F(ModelCutoffsTest, ABadProbabilityOrIndexGivesTheMarkAndAnError) {
  Owned<ModelPCA> pca(PCAWith(20, 2, 10, 0));
  ASSERT_TRUE(pca->SetQcrit(GasolineThetas()));
  struct Case {
    const char* source;
    std::function<float()> cutoff;
  };
  Owned<ModelFBReg> reg(RegressionWith(20, 2, 10, 0));
  Owned<ModelSIMCA> simca(SIMCAWith(12, 2, 6, 1, 30.0f, {3, 2}));
  Owned<ModelKNN> knn(KNNWith(10, 1));
  Owned<ModelCLS> cls(CLSWith(20, 3, 100, 0.8f));
  Owned<ModelLWR> lwr(LWRWith(20, 3, 10, 0));
  // The limits differ by method. GetCutoffQ already refuses 0.99995, though it is below 1. Indexes
  // from 1 fail at 0 and one past the count: 2 for a single Y or class, 4 for three pures.
  // ComputeModelResidual counts classes from 0, so 1 is already past the only class. The lambdas
  // capture by reference, so the models above have to outlive this table.
  const Case cases[] = {
      {"ModelPCA::GetCutoffQ", [&] { return pca->GetCutoffQ(0.99995f); }},
      {"ModelPCA::GetCutoffMDist", [&] { return pca->GetCutoffMDist(0.0f); }},
      {"ModelPCA::GetCutoffSmpResid", [&] { return pca->GetCutoffSmpResid(1.0f); }},
      {"ModelPCA::GetCutoffFRatio", [&] { return pca->GetCutoffFRatio(-0.5f); }},
      {"ModelFBReg::GetCutoffMDist", [&] { return reg->GetCutoffMDist(0.95f, 2); }},
      {"ModelFBReg::GetCutoffFRatio", [&] { return reg->GetCutoffFRatio(0.95f, 0); }},
      {"ModelFBReg::GetCutoffLeverage", [&] { return reg->GetCutoffLeverage(0); }},
      {"ModelFBReg::GetYMinLimit", [&] { return reg->GetYMinLimit(0); }},
      {"ModelFBReg::GetYMaxLimit", [&] { return reg->GetYMaxLimit(2); }},
      {"ModelSIMCA::GetCutoffClassDist", [&] { return simca->GetCutoffClassDist(0.95f, 2); }},
      {"ModelSIMCA::ComputeModelResidual", [&] { return simca->ComputeModelResidual(1); }},
      {"ModelKNN::GetCutoffClassFit", [&] { return knn->GetCutoffClassFit(0.95f, 0); }},
      {"ModelCLS::GetCutoffSmpResid", [&] { return cls->GetCutoffSmpResid(2.0f); }},
      {"ModelCLS::GetYMaxLimit", [&] { return cls->GetYMaxLimit(0); }},
      {"ModelCLS::GetYMinLimit", [&] { return cls->GetYMinLimit(4); }},
      {"ModelLWR::GetCutoffFRatio", [&] { return lwr->GetCutoffFRatio(0.0f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(c.cutoff(), kNone);
    EXPECT_EQ(LastErrorCode(), 20000u);
    EXPECT_EQ(LastErrorSource(), c.source);
    // Errors are cleared after each case, so that the next one cannot pass on the code left by
    // this one.
    ClearErrors();
  }
}

}  // namespace
