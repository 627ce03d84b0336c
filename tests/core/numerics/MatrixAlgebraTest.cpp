// Tests of the matrix algebra: products, cross products, inversion,
// distances and covariance, checked against plain double sums.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "NumericsTestUtil.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Vector.h"

namespace {
using namespace numtest;

// Checks matrix results against sums and small cases worked out independently, mostly with exact
// equality, so a changed summation order shows up as a failure. The Matrix tests address elements
// as Get(column, row), counted from 1, although Make and Random take rows first. The kernel tests
// further down work on flat zero-based arrays, where two strides per operand say how it is stored;
// they run once per kernel the processor offers, with a guard that puts the automatic choice back.
class MatrixAlgebra : public ErrorScopeTest {};

// Element (row r, col c) of a product computed the plain way, summed in
// double in ascending order.
double NaiveProduct(Matrix* a, Matrix* b, ULONG r, ULONG c) {
  double s = 0.0;
  // The product of two floats is exact in double (24 + 24 significant bits fit in 53), so only the
  // additions round. The order of k therefore decides the last bits, and the callers' exact
  // comparisons depend on it.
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
  // Get(2, 1) is row 1, column 2: 1 x 6 + 2 x 8 = 22. With the arguments swapped it would read 43,
  // so the unsymmetric result also pins the index order.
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
    // The two initialisers run in order, so a takes the first seed and b the next, and each shape
    // gets the same values in every run.
    MatrixRef a = Random(s.m, s.n, seed++), b = Random(s.n, s.q, seed++);
    MatrixRef c = Own(new Matrix());
    ASSERT_TRUE(c->Mul(a.get(), b.get()));
    ExpectShape(c.get(), s.m, s.q);
    // Equality is exact: where the inner size of 300 or 513 is split into blocks, each block has
    // to carry on the running double sum, with a single rounding to float at the end. Rounding
    // between blocks could change the last bit.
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
  // The operands are copied because the products below overwrite them. An element written to the
  // result before its row or column has been fully read would spoil later sums, and the comparison
  // with the separately stored product would show it.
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
  // The inner sizes differ: a has 4 columns and b has 3 rows.
  MatrixRef a = Random(3, 4, 1), b = Random(3, 2, 2);
  MatrixRef c = Own(new Matrix());
  EXPECT_FALSE(c->Mul(a.get(), b.get()));
  EXPECT_EQ(LastErrorCode(), 10181u);
}

TEST_F(MatrixAlgebra, MulOverflowDeclares10178) {
  // The only element is 1e40 + 1e40 = 2e40, far above the largest float of about 3.4e38, though
  // the double sum holds it easily.
  MatrixRef a = Make(1, 2, {1e30f, 1e30f}), b = Make(2, 1, {1e10f, 1e10f});
  MatrixRef c = Own(new Matrix());
  EXPECT_FALSE(c->Mul(a.get(), b.get()));
  EXPECT_EQ(LastErrorCode(), 10178u);
  // The record of the expected failure has to go first, since the check for no error below would
  // otherwise find it.
  ClearErrors();
  // Negative sums follow the matrix-vector product: kept while a float holds
  // them (-2e38), an overflow below that (-6e38), never -infinity.
  MatrixRef minus = Make(1, 2, {-1e38f, -1e38f}), ones = Make(2, 1, {1, 1}), threes = Make(2, 1, {3, 3});
  ASSERT_TRUE(c->Mul(minus.get(), ones.get()));
  // Exact equality is sound here: the sum doubles -1e38f, and doubling a float in this range does
  // not round.
  EXPECT_EQ(c->Get(1, 1), -2e38f);
  EXPECT_EQ(err_IsError(), nullptr);
  EXPECT_FALSE(c->Mul(minus.get(), threes.get()));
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
  // Each entry is the dot product of two rows of (1, 2), (3, 4), (5, 6); for example rows 1 and 3
  // give 1 x 5 + 2 x 6 = 17.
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
      // The shared index k runs down the 40 rows, so both operands are read column by column; a
      // must have as many rows as b. Element (i, j) of the product is then read back as Get(j, i).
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
      // Here the shared index runs across the 7 columns, which a and c must have in common, and
      // the result has one row per row of a and one column per row of c.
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
  // Row 1 gives 1 - 3 = -2 and row 2 gives 4 - 6 = -2. The vector needs one element per column, so
  // the two-element one further down is refused, as is a null one.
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
  // The first pivot is zero although the matrix is regular, so elimination can start only after
  // the rows are exchanged. An exchange matrix is its own inverse, hence the unchanged expected
  // values.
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
  // Dividing by the pivot 1e-9 would turn the second row's 1 into 1 - 1e9, which single precision
  // rounds to -1e9; element (1, 1) of the inverse would then come out as 0 instead of about -1.
  // Taking the larger pivot avoids this.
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
  // The inverse is stored rounded to float, so the product only comes near the identity and needs
  // a tolerance, unlike the exact product tests.
  for (ULONG r = 1; r <= 12; ++r)
    for (ULONG c = 1; c <= 12; ++c) EXPECT_NEAR(prod->Get(c, r), r == c ? 1.0 : 0.0, 1e-4);
}

TEST_F(MatrixAlgebra, FailedInversionLeavesMatrixUnchanged) {
  // Column 1 has usable pivots and the failure appears only at column 2. An inversion working
  // directly in the matrix would have changed it by then, which the element comparison would
  // catch.
  MatrixRef m = Make(3, 3, {1, 0, 2, 3, 0, 4, 5, 0, 6});  // zero column
  MatrixRef before = Own(new Matrix(m.get()));
  EXPECT_FALSE(m->Invert());
  EXPECT_EQ(LastErrorCode(), 10180u);
  for (ULONG r = 1; r <= 3; ++r)
    for (ULONG c = 1; c <= 3; ++c) EXPECT_EQ(m->Get(c, r), before->Get(c, r));
  ClearErrors();
  // Row 2 is twice row 1, so eliminating column 1 leaves 4 - 2 x 2 = 0 as the second pivot. No row
  // or column is zero here.
  MatrixRef dependent = Make(2, 2, {1, 2, 2, 4});
  EXPECT_FALSE(dependent->Invert());
  EXPECT_EQ(LastErrorCode(), 10180u);
  ClearErrors();
  MatrixRef notSquare = Random(2, 3, 1);
  EXPECT_FALSE(notSquare->Invert());
  EXPECT_EQ(LastErrorCode(), 10181u);
}

TEST_F(MatrixAlgebra, Distances) {
  // Each row is a point: (0, 0), (3, 4) and (1, 1). Result element (row i, column j) is the
  // distance from row i of the first operand to row j of the second, so Get(3, 2) is the length of
  // (2, 3), the root of 13.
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
  // These are the sums of squares of the columns, 1 + 9 + 25 and 4 + 16 + 36. The eigenvalues of
  // the cross product [[35, 44], [44, 56]] would be about 90.7 and 0.3, so callers get the
  // diagonal whatever the name suggests.
  EXPECT_EQ(e->Get(1), 35.0f);
  EXPECT_EQ(e->Get(2), 56.0f);
}

TEST_F(MatrixAlgebra, ColumnCovariance) {
  MatrixRef m = Make(3, 2, {1, 2, 2, 4, 3, 7});
  MatrixRef c = Own(new Matrix());
  ASSERT_TRUE(c->ColCov(m.get()));
  ExpectShape(c.get(), 2, 2);
  EXPECT_FLOAT_EQ(c->Get(1, 1), 1.0f);
  // Column 2 is 2, 4, 7 with mean 13/3, and its squared deviations sum to 38/3. Divided by rows -
  // 1 = 2 this is 19/3 = 114/18. A single row would make that divisor zero and is refused with
  // 10177.
  EXPECT_FLOAT_EQ(c->Get(2, 2), 114.0f / 18.0f);
  EXPECT_FLOAT_EQ(c->Get(1, 2), 2.5f);
  EXPECT_FLOAT_EQ(c->Get(2, 1), 2.5f);
  MatrixRef one = Make(1, 2, {1, 2});
  EXPECT_FALSE(c->ColCov(one.get()));
  EXPECT_EQ(LastErrorCode(), 10177u);
}

// ------------------------------------------------------------ product kernel

// Every micro-kernel the processor offers (each one only once).
std::vector<numerics::GemmKernel> AvailableKernels() {
  std::vector<numerics::GemmKernel> kinds;
  for (numerics::GemmKernel k :
       {numerics::GemmKernel::Portable, numerics::GemmKernel::Avx2, numerics::GemmKernel::Avx512}) {
    // The call returns the kernel that really took effect, which may not be the one asked for.
    // Only the last entry is compared, so a repeat is dropped when it follows directly, as when a
    // request for Avx512 comes back as Avx2. The last kernel selected stays active, so callers
    // declare an AutoKernel first.
    numerics::GemmKernel got = numerics::SelectGemmKernel(k);
    if (kinds.empty() || kinds.back() != got) kinds.push_back(got);
  }
  return kinds;
}

struct AutoKernel {
  // The selection outlasts the call that makes it and would leak into later tests. A destructor
  // restores it even when a failed ASSERT leaves the test early.
  ~AutoKernel() { numerics::SelectGemmKernel(numerics::GemmKernel::Auto); }
};

template <class T>
std::vector<T> RandomValues(size_t n, unsigned seed) {
  std::vector<T> v(n);
  unsigned s = seed;
  for (T& x : v) {
    s = s * 1664525u + 1013904223u;
    // The top 24 bits of s give a value in [-1, 1), for instance s >> 8 = 0 gives -1. Dividing by
    // 3 then fills the significant bits, so products of doubles really have to round and
    // differences in rounding become visible.
    x = static_cast<T>(static_cast<double>(s >> 8) / 8388608.0 - 1.0) / static_cast<T>(3);
  }
  return v;
}

// The plain loop: products rounded to double, summed in ascending order.
template <class T>
double PlainSum(size_t n, const T* a, size_t ais, size_t aks, size_t i, const T* b, size_t bks, size_t bjs, size_t j) {
  double s = 0.0;
  for (size_t k = 0; k < n; ++k) {
    // The volatile store keeps the compiler from fusing the multiplication and the addition into
    // one step with a single rounding. For double operands that could differ in the last bit from
    // a product rounded before it is added. For floats the product is exact either way.
    volatile double p = static_cast<double>(a[i * ais + k * aks]) * static_cast<double>(b[k * bks + j * bjs]);
    s += p;
  }
  return s;
}

// Runs Gemm over each shape and compares it exactly with PlainSum. A failed ASSERT returns from
// this helper only, so the caller still goes on to its next element type.
template <class T>
void CheckGemmShapes() {
  // Shapes crossing the row, summation and column blocks of every kernel,
  // with A read directly and transposed.
  struct {
    size_t m, n, q;
  } shapes[] = {{1, 1, 1}, {7, 3, 5}, {150, 800, 20}, {30, 5, 1600}, {25, 0, 3}};
  unsigned seed = 5;
  for (auto& sh : shapes) {
    for (bool transposed : {false, true}) {
      const std::vector<T> a = RandomValues<T>(sh.m * sh.n, seed++), b = RandomValues<T>(sh.n * sh.q, seed++);
      // The strides are the distances between neighbouring rows and neighbouring columns of A. For
      // 7 x 3, element (2, 1) lies at 2 + 1 x 7 = 9 when stored by columns and at 2 x 3 + 1 = 7
      // when stored by rows.
      const size_t ais = transposed ? sh.n : 1, aks = transposed ? 1 : sh.m;
      const size_t ldc = sh.m + 3;
      // Three spare rows per column hold -7, so a write past row m is noticed. In the shape with n
      // = 0 every sum is empty, and the -7 inside the result must be replaced by 0.
      std::vector<double> c(ldc * sh.q, -7.0);
      ASSERT_TRUE(numerics::Gemm(sh.m, sh.n, sh.q, a.data(), ais, aks, b.data(), 1, sh.n, c.data(), ldc));
      for (size_t j = 0; j < sh.q; ++j)
        for (size_t i = 0; i < ldc; ++i) {
          const double want = i < sh.m ? PlainSum(sh.n, a.data(), ais, aks, i, b.data(), 1, sh.n, j) : -7.0;
          ASSERT_EQ(c[i + j * ldc], want) << sh.m << "x" << sh.n << "x" << sh.q << " at " << i << "," << j
                                          << (transposed ? " transposed" : "");
        }
    }
  }
}

TEST_F(MatrixAlgebra, EveryKernelGivesThePlainDoubleSum) {
  AutoKernel restore;
  for (numerics::GemmKernel kind : AvailableKernels()) {
    SCOPED_TRACE(static_cast<int>(kind));
    ASSERT_EQ(numerics::SelectGemmKernel(kind), kind);
    CheckGemmShapes<float>();
    CheckGemmShapes<double>();
  }
}

TEST_F(MatrixAlgebra, SymmetricProductMirrorsTheFullProduct) {
  AutoKernel restore;
  struct {
    size_t order, n;
  } shapes[] = {{1, 4}, {9, 13}, {170, 40}, {1600, 1}};
  for (numerics::GemmKernel kind : AvailableKernels()) {
    SCOPED_TRACE(static_cast<int>(kind));
    numerics::SelectGemmKernel(kind);
    unsigned seed = 40;
    for (auto& sh : shapes) {
      const std::vector<float> a = RandomValues<float>(sh.order * sh.n, seed++);
      std::vector<double> full(sh.order * sh.order), sym(sh.order * sh.order);
      // A A-transposed for A stored by rows (order x n, leading dimension n).
      ASSERT_TRUE(
          numerics::Gemm(sh.order, sh.n, sh.order, a.data(), sh.n, 1, a.data(), 1, sh.n, full.data(), sh.order));
      ASSERT_TRUE(numerics::SymmetricProduct(sh.order, sh.n, a.data(), sh.n, 1, sym.data(), sh.order));
      for (size_t j = 0; j < sh.order; ++j)
        for (size_t i = 0; i < sh.order; ++i) {
          // The loops cover both triangles, so a wrongly mirrored half fails too. The full product
          // is itself exactly symmetric, as swapping i and j only swaps the factors of each
          // product and keeps the order of the sum.
          ASSERT_EQ(sym[i + j * sh.order], full[i + j * sh.order]) << sh.order << " at " << i << "," << j;
          ASSERT_EQ(sym[i + j * sh.order], PlainSum(sh.n, a.data(), sh.n, 1, i, a.data(), 1, sh.n, j));
        }
    }
  }
}

TEST_F(MatrixAlgebra, ProductsWithAPackedOperandEqualGemmsBitForBit) {
  AutoKernel restore;
  // Shapes crossing the row and summation blocks of every kernel; A read
  // directly, transposed, and as the symmetric matrix of its upper triangle.
  struct {
    size_t m, n, q;
  } shapes[] = {{1, 1, 1}, {7, 3, 5}, {150, 800, 20}, {300, 300, 16}, {200, 200, 1}};
  for (numerics::GemmKernel kind : AvailableKernels()) {
    SCOPED_TRACE(static_cast<int>(kind));
    numerics::SelectGemmKernel(kind);
    unsigned seed = 70;
    for (auto& sh : shapes) {
      std::vector<double> a = RandomValues<double>(sh.m * sh.n, seed++);
      const std::vector<double> b = RandomValues<double>(sh.n * sh.q, seed++);
      const size_t ldc = sh.m + 2;
      for (int road = 0; road < 3; ++road) {
        // The symmetric form needs a square A, so the 7 x 3 and 150 x 800 shapes run only the
        // first two ways.
        if (road == 2 && sh.m != sh.n) continue;
        const size_t ais = road == 1 ? sh.n : 1, aks = road == 1 ? 1 : sh.m;
        // The reference product needs the whole symmetric matrix, so for road 2 each element below
        // the diagonal is replaced by its mirror image; (2, 0) takes the value of (0, 2), for
        // example.
        std::vector<double> full = a;
        if (road == 2)  // the symmetric matrix the packing will read
          for (size_t k = 0; k < sh.n; ++k)
            for (size_t i = k + 1; i < sh.m; ++i) full[i + k * sh.m] = a[k + i * sh.m];
        std::vector<double> want(ldc * sh.q, -7.0), got(ldc * sh.q, -7.0);
        ASSERT_TRUE(numerics::Gemm(sh.m, sh.n, sh.q, full.data(), ais, aks, b.data(), size_t{1}, sh.n, want.data(), ldc));
        numerics::PackedLeft packed;
        // The lower triangle keeps its own random values, which differ from the mirrored ones in
        // the reference, so packing that read them would change the product.
        std::vector<double> upper = a;  // lower triangle arbitrary: not read
        ASSERT_TRUE(road == 2 ? packed.PackSymmetric(sh.n, upper.data(), sh.m)
                              : packed.Pack(sh.m, sh.n, a.data(), ais, aks));
        numerics::SelectGemmKernel(numerics::GemmKernel::Portable);  // the packed kernel stays A's
        ASSERT_TRUE(numerics::Gemm(packed, sh.q, b.data(), size_t{1}, sh.n, got.data(), ldc));
        // The reference product of the next road must run with the kernel under test again, not
        // with Portable.
        numerics::SelectGemmKernel(kind);
        for (size_t i = 0; i < want.size(); ++i)
          ASSERT_EQ(got[i], want[i]) << sh.m << "x" << sh.n << "x" << sh.q << " road " << road << " at " << i;
      }
    }
  }
}

TEST_F(MatrixAlgebra, BlockSinkCanStopTheProduct) {
  const std::vector<float> a = RandomValues<float>(300 * 20, 1), b = RandomValues<float>(20 * 40, 2);
  size_t calls = 0, covered = 0;
  struct Count {
    size_t* calls;
    size_t* covered;
  } count{&calls, &covered};
  // The lambda captures nothing so that it can serve as a plain callback; its counters reach it
  // through the context pointer.
  auto counting = [](void* ctx, size_t, size_t, size_t rows, size_t cols, const double*, size_t) {
    Count& c = *static_cast<Count*>(ctx);
    ++*c.calls;
    *c.covered += rows * cols;
    return true;
  };
  ASSERT_TRUE(numerics::GemmBlocks(300, 20, 40, a.data(), 1, 300, b.data(), 1, 20, counting, &count));
  EXPECT_EQ(covered, 300u * 40u);  // every element exactly once
  // The stopping check below means something only if a full run takes several calls; with a single
  // block, one call would prove nothing.
  ASSERT_GT(calls, 1u);
  calls = 0;
  auto stopping = [](void* ctx, size_t, size_t, size_t, size_t, const double*, size_t) {
    ++*static_cast<size_t*>(ctx);
    return false;
  };
  EXPECT_FALSE(numerics::GemmBlocks(300, 20, 40, a.data(), 1, 300, b.data(), 1, 20, stopping, &calls));
  EXPECT_EQ(calls, 1u);
}

TEST_F(MatrixAlgebra, CrossProductsOfLargerMatricesMatchPlainSums) {
  AutoKernel restore;
  for (numerics::GemmKernel kind : AvailableKernels()) {
    SCOPED_TRACE(static_cast<int>(kind));
    numerics::SelectGemmKernel(kind);
    MatrixRef m = Random(200, 150, 9);  // 200 rows, 150 columns
    MatrixRef t = Own(new Matrix());
    ASSERT_TRUE(t->mTm(m.get()));
    ExpectShape(t.get(), 150, 150);
    for (ULONG j = 1; j <= 150; ++j)
      for (ULONG k = 1; k <= 150; ++k) {
        double s = 0.0;
        for (ULONG i = 1; i <= 200; ++i) s += static_cast<double>(m->Get(j, i)) * m->Get(k, i);
        ASSERT_EQ(t->Get(j, k), static_cast<float>(s)) << j << "," << k;
      }
    ASSERT_TRUE(t->mmT(m.get()));
    ExpectShape(t.get(), 200, 200);
    // Every seventh row is enough to sample the result and keeps the plain sums affordable. Each
    // sum is compared at both (i, k) and (k, i), so the mirrored half is covered as well.
    for (ULONG i = 1; i <= 200; i += 7)
      for (ULONG k = 1; k <= 200; ++k) {
        double s = 0.0;
        for (ULONG j = 1; j <= 150; ++j) s += static_cast<double>(m->Get(j, i)) * m->Get(j, k);
        ASSERT_EQ(t->Get(i, k), static_cast<float>(s)) << i << "," << k;
        ASSERT_EQ(t->Get(k, i), static_cast<float>(s)) << k << "," << i;
      }
    // The operand may be the result.
    MatrixRef self = Own(new Matrix(m.get()));
    ASSERT_TRUE(self->mmT(self.get()));
    for (ULONG i = 1; i <= 200; i += 19) EXPECT_EQ(self->Get(i, 5), t->Get(i, 5));
  }
}

TEST_F(MatrixAlgebra, ProductsIntoAnOperandOfAnotherShape) {
  MatrixRef a = Random(3, 2, 21), b = Random(2, 4, 22);
  MatrixRef fresh = Own(new Matrix());
  ASSERT_TRUE(fresh->Mul(a.get(), b.get()));
  MatrixRef left = Own(new Matrix(a.get()));
  // The 3 x 2 operand has to become the 3 x 4 result. Resizing it before its values were read
  // would lose them, which the square case with equal shapes cannot reveal.
  ASSERT_TRUE(left->Mul(left.get(), b.get()));
  ExpectShape(left.get(), 3, 4);
  MatrixRef right = Own(new Matrix(b.get()));
  ASSERT_TRUE(right->Mul(a.get(), right.get()));
  ExpectShape(right.get(), 3, 4);
  MatrixRef ta = Own(new Matrix()), selfTa = Own(new Matrix(a.get()));
  ASSERT_TRUE(ta->mTa(a.get(), a.get()));
  ASSERT_TRUE(selfTa->mTa(selfTa.get(), selfTa.get()));
  ExpectShape(selfTa.get(), 2, 2);
  MatrixRef at = Own(new Matrix()), selfAt = Own(new Matrix(a.get()));
  ASSERT_TRUE(at->maT(a.get(), a.get()));
  ASSERT_TRUE(selfAt->maT(selfAt.get(), selfAt.get()));
  ExpectShape(selfAt.get(), 3, 3);
  for (ULONG r = 1; r <= 3; ++r) {
    for (ULONG c = 1; c <= 4; ++c) {
      EXPECT_EQ(left->Get(c, r), fresh->Get(c, r));
      EXPECT_EQ(right->Get(c, r), fresh->Get(c, r));
    }
    for (ULONG c = 1; c <= 3; ++c) EXPECT_EQ(selfAt->Get(c, r), at->Get(c, r));
  }
  for (ULONG r = 1; r <= 2; ++r)
    for (ULONG c = 1; c <= 2; ++c) EXPECT_EQ(selfTa->Get(c, r), ta->Get(c, r));
}

TEST_F(MatrixAlgebra, ErrorSourcesAndOverflowRules) {
  MatrixRef c = Own(new Matrix());
  MatrixRef a = Random(3, 4, 1), b = Random(3, 2, 2);
  EXPECT_FALSE(c->Mul(a.get(), b.get()));
  EXPECT_EQ(LastErrorSource(), "Matrix::Mul (Matrix *, Matrix *)");
  ClearErrors();

  MatrixRef big = Make(1, 2, {1e30f, 1e30f}), tall = Make(2, 1, {1e10f, 1e10f});
  EXPECT_FALSE(c->Mul(big.get(), tall.get()));
  EXPECT_EQ(LastErrorCode(), 10178u);
  // An overflow inside Mul is reported under the name of the matrix-vector product, while a shape
  // mismatch carries Mul's own name.
  EXPECT_EQ(LastErrorSource(), "Vector::Prod (Matrix *, Vector *)");
  ClearErrors();

  // Column 1 has the sum of squares 2e40: the diagonal check fails first.
  MatrixRef m = Make(2, 2, {1e20f, 1.0f, 1e20f, 1.0f});
  EXPECT_FALSE(c->mTm(m.get()));
  EXPECT_EQ(LastErrorSource(), "Matrix::mTm (Matrix *) 1");
  ExpectShape(c.get(), 0, 0);
  ClearErrors();
  MatrixRef rows = Make(2, 2, {1e20f, 1e20f, 1.0f, 1.0f});  // row 1's sum of squares is 2e40
  // The result starts as a filled 2 x 2 matrix, so the 0 x 0 shape afterwards shows that the
  // failure really emptied it.
  c = Random(2, 2, 3);
  EXPECT_FALSE(c->mmT(rows.get()));
  EXPECT_EQ(LastErrorCode(), 10178u);
  EXPECT_EQ(LastErrorSource(), "Matrix::mmT (Matrix *) 1");
  ExpectShape(c.get(), 0, 0);
  ClearErrors();

  // mTa: a sum of 1e38 or more is refused without an error record.
  MatrixRef col = Make(2, 1, {1e20f, 1e20f});
  // The sum is 2e40. As no error is recorded, the return value is the only sign of this failure.
  EXPECT_FALSE(c->mTa(col.get(), col.get()));
  EXPECT_EQ(err_IsError(), nullptr);
  // maT has no overflow test: the value is kept as the 1e38 mark.
  ASSERT_TRUE(c->maT(big.get(), big.get()));
  ExpectShape(c.get(), 1, 1);
  EXPECT_EQ(c->Get(1, 1), kMissing);
  EXPECT_EQ(err_IsError(), nullptr);

  MatrixRef notSquare = Random(2, 3, 1);
  EXPECT_FALSE(notSquare->Invert());
  EXPECT_EQ(LastErrorSource(), "Matrix::Invert ()");
}

TEST_F(MatrixAlgebra, RowMulCapsTheRunningSum) {
  // 1e30 * 1e9 = 1e39 is capped at 1e38 before the 1 is added.
  MatrixRef m = Make(2, 2, {1e30f, 1, 2, 3});
  VectorRef v = MakeVector({1e9f, 1}), out = Own(new Vector());
  ASSERT_TRUE(m->RowMul(v.get(), out.get()));
  EXPECT_EQ(out->Get(1), kMissing);
  // Floats near 2e9 are 128 apart, so the 3 is lost in rounding on both sides and exact equality
  // holds.
  EXPECT_EQ(out->Get(2), 2e9f + 3.0f);
  ASSERT_TRUE(m->RowMulNoT(v.get(), out.get()));
  EXPECT_EQ(out->Get(1), kMissing);
  // A sum below the float range is the mark as well, never -infinity.
  MatrixRef n = Make(1, 2, {-3e38f, -3e38f});
  VectorRef ones = MakeVector({1, 1});
  // The sum of -6e38 still counts as success here and yields the positive mark, whereas Mul fails
  // with 10178 on a sum that low. Callers of RowMul have to look for the mark themselves.
  ASSERT_TRUE(n->RowMul(ones.get(), out.get()));
  EXPECT_EQ(out->Get(1), kMissing);
}

TEST_F(MatrixAlgebra, InversionDoesNotDependOnScaling) {
  struct Case {
    float m[4];        // row-major 2 x 2
    double expect[4];  // row-major inverse, by the 2 x 2 formula
  } cases[] = {
      {{1e10f, 0, 0, 1e-10f}, {1e-10, 0, 0, 1e10}},
      // Columns in very different units; determinant 5.
      {{2e10f, 3e-10f, 1e10f, 4e-10f}, {4e-10 / 5, -3e-10 / 5, -1e10 / 5, 2e10 / 5}},
      // Rows in very different units; determinant 5e-20.
      {{2e-10f, 3e-10f, 1e-10f, 4e-10f}, {4e-10 / 5e-20, -3e-10 / 5e-20, -1e-10 / 5e-20, 2e-10 / 5e-20}},
  };
  // Elements near 1e-10 are valid pivots in these matrices, so a fixed smallest pivot would
  // wrongly reject them; the singularity test has to be relative to the scale of the rows and
  // columns.
  for (const Case& c : cases) {
    MatrixRef m = Make(2, 2, {c.m[0], c.m[1], c.m[2], c.m[3]});
    ASSERT_TRUE(m->Invert());
    for (ULONG r = 1; r <= 2; ++r)
      for (ULONG col = 1; col <= 2; ++col) {
        const double want = c.expect[(r - 1) * 2 + (col - 1)];
        // The tolerance follows each element, since one inverse holds values near 1e-10 beside
        // values near 1e10. Where the expected value is 0 the tolerance is 0 too, so the result
        // must be exactly zero.
        EXPECT_NEAR(m->Get(col, r), want, std::fabs(want) * 1e-6) << r << "," << col;
      }
  }
  // Singular to working precision although no pivot is exactly zero.
  MatrixRef s = Make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_FALSE(s->Invert());
  EXPECT_EQ(LastErrorCode(), 10180u);
  EXPECT_EQ(s->Get(3, 3), 9.0f);
  ClearErrors();
  // Here a whole row is zero, where the earlier failure had a zero column; scaling a row by its
  // largest element would mean dividing by zero.
  MatrixRef zeroRow = Make(2, 2, {1, 2, 0, 0});
  EXPECT_FALSE(zeroRow->Invert());
  EXPECT_EQ(LastErrorCode(), 10180u);
}

}  // namespace
