// SIMCA on classes whose eigenvalues come in near-equal pairs: the three
// pair tables of fixtures/pca_pairs_reference.txt stacked as classes 1, 2
// and 3 (local scope, mean-centred). Each class model's eigenvalues,
// loadings, scores and residual Q at every factor count, and the global
// PCA's loadings (whose first eigenvalues lie 2.8 % apart), equal numpy's
// SVD.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algorithms/classification/simca/SIMCA.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "tests/algorithms/classification/pca/PcaReference.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using numerics::Held;
using pcaref::Pairs;
using SIMCAPairsTest = testsupport::ErrorScopeTest;

using pcaref::Column;
using pcaref::ExpectUpToSign;

TEST_F(SIMCAPairsTest, ClassModelsAndGlobalPcaOfNearEqualPairsEqualTheSVD) {
  // Every table needs at least this many factors in its reference, because the loops below read
  // entries 1 to 6 of each.
  constexpr LONG kK = 6;
  Held<Matrix> tables[3];
  ULONG rows = 0;
  for (size_t q = 0; q < 3; ++q) {
    tables[q].reset(pcaref::LoadPairTable(pcaref::kPairTables[q]));
    ASSERT_TRUE(tables[q]);
    // The total must be known before X and the class vector are allocated, so all three tables are
    // loaded first.
    rows += tables[q]->GetRows();
  }
  const ULONG m = tables[0]->GetCols();
  const Held<Matrix> X(new Matrix(m, rows));
  const Held<Vector> classes(new Vector(rows));
  // This runs on through all three tables and is raised before use, so table q fills the rows
  // right after table q - 1 and the first sample lands in row 1.
  ULONG row = 0;
  for (size_t q = 0; q < 3; ++q)
    for (ULONG i = 1; i <= tables[q]->GetRows(); ++i) {
      ++row;
      for (ULONG j = 1; j <= m; ++j) X->Set(j, row, tables[q]->Get(j, i));
      classes->Set(row, static_cast<float>(q + 1));
    }
  SIMCASET set;
  set.SetX(X.get());
  set.SetClassVector(classes.get());
  set.SetOptions(MCENTER, LOCAL, kK, 0.95f);
  ASSERT_TRUE(set.Run()) << testsupport::DescribeErrors();
  ASSERT_EQ(set.GetNumClasses(), 3u);

  for (LONG q = 1; q <= 3; ++q) {
    const std::string name = pcaref::kPairTables[q - 1];
    SCOPED_TRACE(name);
    SIMCA* model = set.GetClass(q);
    ASSERT_NE(model, nullptr);
    const Held<Matrix> eig(model->GenEigenvalues()), T(model->GenScores());
    ASSERT_TRUE(eig && T);
    const auto& expected = Pairs(name, "eigenvalues");
    for (LONG a = 1; a <= kK; ++a) {
      const std::string f = std::to_string(a);
      // The tolerance is relative, so two near-equal eigenvalues that changed places would fail as
      // soon as they differ by more than 1e-5 of their size.
      EXPECT_NEAR(eig->Get(1, a), expected[a - 1], 1e-5 * expected[a - 1]) << "eigenvalue " << a;
      ExpectUpToSign(Column(model->GetV(), a), Pairs(name, "loadings " + f), 1e-4, "loading " + f);
      ExpectUpToSign(Column(T.get(), a), Pairs(name, "scores " + f), 1e-4, "score " + f);
    }
    // The loop below overwrites the model's own factor count, so it is kept here and put back
    // afterwards.
    const ULONG best = model->GetBestI();
    for (LONG k = 1; k <= kK; ++k) {
      // GenOwnResiduals takes no factor count; it is chosen through the model's state, which makes
      // this call necessary before each residual matrix.
      model->SetBestI(static_cast<ULONG>(k));
      const Held<Matrix> E(model->GenOwnResiduals());
      ASSERT_TRUE(E);
      const auto& reference = Pairs(name, "q " + std::to_string(k));
      ASSERT_EQ(E->GetRows(), reference.size());
      for (ULONG i = 1; i <= E->GetRows(); ++i) {
        double q2 = 0.0;
        // Q of a sample is the sum of its squared residuals over the variables. The sum runs in
        // double so that adding up adds no float rounding of its own.
        for (ULONG j = 1; j <= E->GetCols(); ++j) q2 += static_cast<double>(E->Get(j, i)) * E->Get(j, i);
        ASSERT_NEAR(q2, reference[i - 1], 1e-4 * reference[i - 1]) << "Q at " << k << " sample " << i;
      }
    }
    model->SetBestI(best);
  }

  // The loadings stay with the set, so they go into a plain pointer, unlike the Gen results above,
  // which are put in Held.
  Matrix* P = set.GetGPCALoadings();
  ASSERT_NE(P, nullptr);
  ASSERT_EQ(P->GetCols(), 3u);
  for (ULONG a = 1; a <= 3; ++a)
    ExpectUpToSign(Column(P, a), Pairs("simca", "gpca loadings " + std::to_string(a)), 1e-4,
                   "global loading " + std::to_string(a));
}

}  // namespace
