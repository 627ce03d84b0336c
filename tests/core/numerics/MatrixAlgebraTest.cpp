#include <gtest/gtest.h>

#include <cmath>

#include "NumericsTestUtil.h"
#include "core/Matrix.h"
#include "core/Vector.h"

namespace {
using namespace numtest;

class MatrixAlgebra : public ErrorScope {};

// Element (row r, col c) of a product computed the plain way, summed in
// double in ascending order.
double NaiveProduct(Matrix* a, Matrix* b, ULONG r, ULONG c) {
  double s = 0.0;
  for (ULONG k = 1; k <= a->GetCols(); ++k) s += static_cast<double>(a->Get(k, r)) * b->Get(c, k);
  return s;
}

void ExpectShape(Matrix* m, ULONG rows, ULONG cols) {
  EXPECT_EQ(m->GetRows(), rows);
  EXPECT_EQ(m->GetCols(), cols);
}

TEST_F(MatrixAlgebra, MulSmallByHand) {
  MatrixRef a = Make(2, 2, {1, 2, 3, 4}), b = Make(2, 2, {5, 6, 7, 8});
  MatrixRef c = Own(new Matrix());
  ASSERT_TRUE(c->Mul(a.get(), b.get()));
  ExpectShape(c.get(), 2, 2);
  EXPECT_EQ(c->Get(1, 1), 19.0f);
  EXPECT_EQ(c->Get(2, 1), 22.0f);
  EXPECT_EQ(c->Get(1, 2), 43.0f);
  EXPECT_EQ(c->Get(2, 2), 50.0f);
}

TEST_F(MatrixAlgebra, MulMatchesPlainDoubleSumAcrossBlocks) {
  // Shapes that are not multiples of the kernel's tiles and an inner size
  // larger than one summation block.
  struct {
    ULONG m, n, q;
  } shapes[] = {{1, 1, 1}, {7, 3, 5}, {37, 300, 29}, {130, 9, 4}, {5, 513, 3}};
  unsigned seed = 1;
  for (auto& s : shapes) {
    MatrixRef a = Random(s.m, s.n, seed++), b = Random(s.n, s.q, seed++);
    MatrixRef c = Own(new Matrix());
    ASSERT_TRUE(c->Mul(a.get(), b.get()));
    ExpectShape(c.get(), s.m, s.q);
    for (ULONG r = 1; r <= s.m; ++r)
      for (ULONG col = 1; col <= s.q; ++col)
        ASSERT_EQ(c->Get(col, r), static_cast<float>(NaiveProduct(a.get(), b.get(), r, col)))
            << s.m << "x" << s.n << "x" << s.q << " at " << r << "," << col;
  }
}

TEST_F(MatrixAlgebra, MulWithOperandAsResult) {
  MatrixRef a = Random(6, 6, 11), b = Random(6, 6, 12);
  MatrixRef fresh = Own(new Matrix());
  ASSERT_TRUE(fresh->Mul(a.get(), b.get()));
  MatrixRef left = Own(new Matrix(a.get())), right = Own(new Matrix(b.get()));
  ASSERT_TRUE(left->Mul(left.get(), b.get()));
  ASSERT_TRUE(right->Mul(a.get(), right.get()));
  MatrixRef sq = Own(new Matrix(a.get())), sqRef = Own(new Matrix());
  ASSERT_TRUE(sqRef->Mul(a.get(), a.get()));
  ASSERT_TRUE(sq->Mul(sq.get(), sq.get()));
  for (ULONG r = 1; r <= 6; ++r)
    for (ULONG c = 1; c <= 6; ++c) {
      EXPECT_EQ(left->Get(c, r), fresh->Get(c, r));
      EXPECT_EQ(right->Get(c, r), fresh->Get(c, r));
      EXPECT_EQ(sq->Get(c, r), sqRef->Get(c, r));
    }
}

TEST_F(MatrixAlgebra, MulRejectsMismatchedShapes) {
  MatrixRef a = Random(3, 4, 1), b = Random(3, 2, 2);
  MatrixRef c = Own(new Matrix());
  EXPECT_FALSE(c->Mul(a.get(), b.get()));
  EXPECT_EQ(LastErrorCode(), 10181u);
}

TEST_F(MatrixAlgebra, MulOverflowDeclares10178) {
  MatrixRef a = Make(1, 2, {1e30f, 1e30f}), b = Make(2, 1, {1e10f, 1e10f});
  MatrixRef c = Own(new Matrix());
  EXPECT_FALSE(c->Mul(a.get(), b.get()));
  EXPECT_EQ(LastErrorCode(), 10178u);
}

TEST_F(MatrixAlgebra, CrossProducts) {
  // 3 rows, 2 columns.
  MatrixRef m = Make(3, 2, {1, 2, 3, 4, 5, 6});
  MatrixRef t = Own(new Matrix());
  ASSERT_TRUE(t->mTm(m.get()));
  ExpectShape(t.get(), 2, 2);
  EXPECT_EQ(t->Get(1, 1), 35.0f);  // 1 + 9 + 25: column 1's sum of squares
  EXPECT_EQ(t->Get(2, 2), 56.0f);  // 4 + 16 + 36
  EXPECT_EQ(t->Get(1, 2), 44.0f);
  EXPECT_EQ(t->Get(2, 1), 44.0f);

  ASSERT_TRUE(t->mmT(m.get()));
  ExpectShape(t.get(), 3, 3);
  const float expected[3][3] = {{5, 11, 17}, {11, 25, 39}, {17, 39, 61}};
  for (ULONG r = 1; r <= 3; ++r)
    for (ULONG c = 1; c <= 3; ++c) EXPECT_EQ(t->Get(c, r), expected[r - 1][c - 1]);

  // mTm on itself.
  MatrixRef self = Own(new Matrix(m.get()));
  ASSERT_TRUE(self->mTm(self.get()));
  EXPECT_EQ(self->Get(2, 1), 44.0f);
}

TEST_F(MatrixAlgebra, TransposedProductsMatchPlainSums) {
  MatrixRef a = Random(40, 7, 3), b = Random(40, 5, 4);
  MatrixRef t = Own(new Matrix());
  ASSERT_TRUE(t->mTa(a.get(), b.get()));  // a' b: 7 x 5
  ExpectShape(t.get(), 7, 5);
  for (ULONG i = 1; i <= 7; ++i)
    for (ULONG j = 1; j <= 5; ++j) {
      double s = 0.0;
      for (ULONG k = 1; k <= 40; ++k) s += static_cast<double>(a->Get(i, k)) * b->Get(j, k);
      EXPECT_EQ(t->Get(j, i), static_cast<float>(s));
    }
  MatrixRef c = Random(9, 7, 5);
  MatrixRef u = Own(new Matrix());
  ASSERT_TRUE(u->maT(a.get(), c.get()));  // a c': 40 x 9
  ExpectShape(u.get(), 40, 9);
  for (ULONG i = 1; i <= 40; ++i)
    for (ULONG j = 1; j <= 9; ++j) {
      double s = 0.0;
      for (ULONG k = 1; k <= 7; ++k) s += static_cast<double>(a->Get(k, i)) * c->Get(k, j);
      EXPECT_EQ(u->Get(j, i), static_cast<float>(s));
    }
}

TEST_F(MatrixAlgebra, CrossProductOverflowEmptiesResult) {
  MatrixRef m = Make(2, 2, {1e20f, 1.0f, 1e20f, 1.0f});
  MatrixRef t = Own(new Matrix());
  EXPECT_FALSE(t->mTm(m.get()));
  EXPECT_EQ(LastErrorCode(), 10178u);
  ExpectShape(t.get(), 0, 0);
}

TEST_F(MatrixAlgebra, RowMul) {
  MatrixRef m = Make(2, 3, {1, 2, 3, 4, 5, 6});
  VectorRef v = MakeVector({1, 0, -1}), out = Own(new Vector());
  ASSERT_TRUE(m->RowMul(v.get(), out.get()));
  ASSERT_EQ(out->Size(), 2u);
  EXPECT_EQ(out->Get(1), -2.0f);
  EXPECT_EQ(out->Get(2), -2.0f);
  ASSERT_TRUE(m->RowMulNoT(v.get(), out.get()));
  EXPECT_EQ(out->Get(2), -2.0f);
  VectorRef shortV = MakeVector({1, 2});
  EXPECT_FALSE(m->RowMul(shortV.get(), out.get()));
  EXPECT_FALSE(m->RowMul(nullptr, out.get()));
}

TEST_F(MatrixAlgebra, InvertExchangesRowsAtZeroPivot) {
  MatrixRef m = Make(2, 2, {0, 1, 1, 0});
  ASSERT_TRUE(m->Invert());
  EXPECT_EQ(m->Get(1, 1), 0.0f);
  EXPECT_EQ(m->Get(2, 1), 1.0f);
  EXPECT_EQ(m->Get(1, 2), 1.0f);
  EXPECT_EQ(m->Get(2, 2), 0.0f);
}

TEST_F(MatrixAlgebra, InvertPivotsPastTinyPivots) {
  // Inverse of [[e, 1], [1, 1]] is [[-1, 1], [1, -e]] / (1 - e).
  const float e = 1e-9f;
  MatrixRef m = Make(2, 2, {e, 1, 1, 1});
  ASSERT_TRUE(m->Invert());
  const double d = 1.0 - e;
  EXPECT_NEAR(m->Get(1, 1), -1.0 / d, 1e-6);
  EXPECT_NEAR(m->Get(2, 1), 1.0 / d, 1e-6);
  EXPECT_NEAR(m->Get(1, 2), 1.0 / d, 1e-6);
  EXPECT_NEAR(m->Get(2, 2), -e / d, 1e-6);
}

TEST_F(MatrixAlgebra, InverseTimesMatrixIsIdentity) {
  MatrixRef a = Random(12, 12, 77);
  MatrixRef inv = Own(new Matrix(a.get()));
  ASSERT_TRUE(inv->Invert());
  MatrixRef prod = Own(new Matrix());
  ASSERT_TRUE(prod->Mul(a.get(), inv.get()));
  for (ULONG r = 1; r <= 12; ++r)
    for (ULONG c = 1; c <= 12; ++c) EXPECT_NEAR(prod->Get(c, r), r == c ? 1.0 : 0.0, 1e-4);
}

TEST_F(MatrixAlgebra, FailedInversionLeavesMatrixUnchanged) {
  MatrixRef m = Make(3, 3, {1, 0, 2, 3, 0, 4, 5, 0, 6});  // zero column
  MatrixRef before = Own(new Matrix(m.get()));
  EXPECT_FALSE(m->Invert());
  EXPECT_EQ(LastErrorCode(), 10180u);
  for (ULONG r = 1; r <= 3; ++r)
    for (ULONG c = 1; c <= 3; ++c) EXPECT_EQ(m->Get(c, r), before->Get(c, r));
  ClearErrors();
  MatrixRef dependent = Make(2, 2, {1, 2, 2, 4});
  EXPECT_FALSE(dependent->Invert());
  EXPECT_EQ(LastErrorCode(), 10180u);
  ClearErrors();
  MatrixRef notSquare = Random(2, 3, 1);
  EXPECT_FALSE(notSquare->Invert());
  EXPECT_EQ(LastErrorCode(), 10181u);
}

TEST_F(MatrixAlgebra, Distances) {
  MatrixRef a = Make(3, 2, {0, 0, 3, 4, 1, 1});
  MatrixRef d = Own(new Matrix());
  ASSERT_TRUE(d->Distance(a.get(), a.get()));
  ExpectShape(d.get(), 3, 3);
  for (ULONG i = 1; i <= 3; ++i) EXPECT_EQ(d->Get(i, i), 0.0f);
  EXPECT_EQ(d->Get(2, 1), 5.0f);
  EXPECT_EQ(d->Get(1, 2), 5.0f);
  EXPECT_FLOAT_EQ(d->Get(3, 2), static_cast<float>(std::sqrt(13.0)));
  MatrixRef b = Make(1, 2, {0, 1});
  ASSERT_TRUE(d->Distance(a.get(), b.get()));  // rows of a against the one row of b
  ExpectShape(d.get(), 3, 1);
  EXPECT_FLOAT_EQ(d->Get(1, 2), static_cast<float>(std::sqrt(18.0)));
  MatrixRef wrong = Make(1, 3, {0, 1, 2});
  EXPECT_FALSE(d->Distance(a.get(), wrong.get()));
  // The result may be one of the operands.
  ASSERT_TRUE(a->Distance(a.get(), a.get()));
  EXPECT_EQ(a->Get(2, 1), 5.0f);
}

TEST_F(MatrixAlgebra, GenEigValsIsDiagonalOfCrossProduct) {
  MatrixRef m = Make(3, 2, {1, 2, 3, 4, 5, 6});
  VectorRef e = Own(m->GenEigVals(2));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Size(), 2u);
  EXPECT_EQ(e->Get(1), 35.0f);
  EXPECT_EQ(e->Get(2), 56.0f);
}

TEST_F(MatrixAlgebra, ColumnCovariance) {
  MatrixRef m = Make(3, 2, {1, 2, 2, 4, 3, 7});
  MatrixRef c = Own(new Matrix());
  ASSERT_TRUE(c->ColCov(m.get()));
  ExpectShape(c.get(), 2, 2);
  EXPECT_FLOAT_EQ(c->Get(1, 1), 1.0f);
  EXPECT_FLOAT_EQ(c->Get(2, 2), 114.0f / 18.0f);
  EXPECT_FLOAT_EQ(c->Get(1, 2), 2.5f);
  EXPECT_FLOAT_EQ(c->Get(2, 1), 2.5f);
  MatrixRef one = Make(1, 2, {1, 2});
  EXPECT_FALSE(c->ColCov(one.get()));
  EXPECT_EQ(LastErrorCode(), 10177u);
}

}  // namespace
