// Products, cross-products, inversion and distance tables of Matrix.
//
// Every operation writes its result into the matrix it is called on
// (resizing it); an operand may also be the result (the products then read
// a copy of it, the other operations compute into a separate buffer first).
// Sums accumulate in double.
#include "core/MatrixAlgebra.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

// Column-major view of a matrix's visible block.
struct View {
  const float* p;
  size_t ld;
};

View ViewOf(const Matrix* m) {
  if (m->GetCols() == 0 || m->GetRows() == 0) return {nullptr, 1};
  return {m->ColPtr(1), m->StoreRows()};
}

std::unique_ptr<double[]> NewBuffer(size_t n) { return std::unique_ptr<double[]>(new (std::nothrow) double[n ? n : 1]); }

// Moves a column-major double block (rows x cols, leading dimension rows)
// into the matrix, resizing it.
bool Store(Matrix* dst, const double* src, ULONG cols, ULONG rows) {
  if (!dst->Resize(cols, rows)) return false;
  for (ULONG c = 1; c <= cols; ++c) {
    float* col = dst->ColPtr(c);
    const double* s = src + static_cast<size_t>(c - 1) * rows;
    for (ULONG r = 0; r < rows; ++r) col[r] = static_cast<float>(s[r]);
  }
  return true;
}

bool TooLarge(double v) { return std::fabs(v) >= kMissingAsDouble; }

// this v into out, capped at 1e38 after every addition; shared by RowMul
// and RowMulNoT.
bool RowProduct(const Matrix* m, Vector* v, Vector* out) {
  if (v == nullptr || out == nullptr || v->Size() != m->GetCols()) return false;
  const ULONG cols = m->GetCols(), rows = m->GetRows();
  std::unique_ptr<double[]> acc = NewBuffer(rows);
  if (!acc) return false;
  for (ULONG r = 0; r < rows; ++r) acc[r] = 0.0;
  const float* x = v->Data();
  for (ULONG c = 1; c <= cols; ++c) {
    const float* col = m->ColPtr(c);
    const double xc = x[c - 1];
    for (ULONG r = 0; r < rows; ++r) {
      double s = acc[r] + static_cast<double>(col[r]) * xc;
      acc[r] = s > kMissingAsDouble ? kMissingAsDouble : s;
    }
  }
  if (!out->Resize(rows)) return false;
  float* o = out->Data();
  // A sum below the float range is stored as the mark, never as -infinity.
  for (ULONG r = 0; r < rows; ++r)
    o[r] = acc[r] < -static_cast<double>(FLT_MAX) ? kMissing : static_cast<float>(acc[r]);
  return true;
}

// The operand a product reads: the matrix itself, or a copy of it when it
// is also the result (get() is then null when the copy cannot be made).
class Operand {
 public:
  Operand(const Matrix* result, Matrix* x)
      : m_copy(x == result ? new (std::nothrow) Matrix(x) : nullptr), m_p(x == result ? m_copy.get() : x) {}
  Matrix* get() const { return m_p; }

 private:
  Held<Matrix> m_copy;
  Matrix* m_p;
};

// Destination of a product: the result matrix's columns, resized to the
// product's shape, written block by block as the product kernel finishes
// them (numerics::BlockSink).
struct FloatTarget {
  float* base;
  size_t ld;
  const char* source;  // error source of an overflow (null: none declared)

  bool Bind(Matrix* dst, ULONG cols, ULONG rows) {
    if (!dst->Resize(cols, rows)) return false;
    base = (cols && rows) ? dst->ColPtr(1) : nullptr;
    ld = dst->StoreRows();
    return true;
  }
  float& At(size_t i, size_t j) const { return base[i + j * ld]; }
  bool Overflow() const {
    if (source) err_Declare(source, ERR_SEV_ERROR, kErrOverflow, 0);
    return false;
  }
};

// How a product value becomes an element of the result; false ends the
// product.
using ValueRule = bool (*)(const FloatTarget& t, double v, float& out);

// |value| of 1e38 or more: error `source`, product ended (mTm, mmT).
bool Checked(const FloatTarget& t, double v, float& out) {
  if (TooLarge(v)) return t.Overflow();
  out = static_cast<float>(v);
  return true;
}

// The rule of Vector::Prod, of which Mul is the column-by-column form: 1e38
// or more, or a negative value no float holds, ends the product with error
// `source`; other negative values are kept.
bool ColumnProduct(const FloatTarget& t, double v, float& out) {
  if (v >= kMissingAsDouble || v < -static_cast<double>(FLT_MAX)) return t.Overflow();
  out = static_cast<float>(v);
  return true;
}

// A value of 1e38 or more ends the product without an error record (mTa).
bool BelowLimit(const FloatTarget&, double v, float& out) {
  if (v >= kMissingAsDouble) return false;
  out = v > -kMissingAsDouble ? static_cast<float>(v) : -kMissing;  // below the float range
  return true;
}

// No overflow test; a value beyond the float range is stored as the
// missing-value mark (maT).
bool Saturated(const FloatTarget&, double v, float& out) {
  out = TooLarge(v) ? (v > 0 ? kMissing : -kMissing) : static_cast<float>(v);
  return true;
}

template <ValueRule kRule>
bool PutBlock(void* context, size_t i0, size_t j0, size_t rows, size_t cols, const double* block, size_t ld) {
  const FloatTarget& t = *static_cast<const FloatTarget*>(context);
  for (size_t j = 0; j < cols; ++j)
    for (size_t i = 0; i < rows; ++i)
      if (!kRule(t, block[i + j * ld], t.At(i0 + i, j0 + j))) return false;
  return true;
}

// Symmetric result: each value on or above the diagonal is written to both
// places (mTm, mmT).
bool PutSymmetric(void* context, size_t i0, size_t j0, size_t rows, size_t cols, const double* block, size_t ld) {
  const FloatTarget& t = *static_cast<const FloatTarget*>(context);
  for (size_t j = 0; j < cols; ++j)
    for (size_t i = 0; i < rows && i0 + i <= j0 + j; ++i) {
      if (!Checked(t, block[i + j * ld], t.At(i0 + i, j0 + j))) return false;
      t.At(j0 + j, i0 + i) = t.At(i0 + i, j0 + j);
    }
  return true;
}

// result = op(a) op(b), op transposing the operand when asked (shapes
// checked by the caller), written block by block through `sink`; an
// overflow the sink reports is declared with `source`. An operand that is
// the result itself is read from a copy, so the product can be written
// straight into the result.
bool Product(Matrix* result, Matrix* a, bool transA, Matrix* b, bool transB, numerics::BlockSink sink,
             const char* source) {
  Operand left(result, a), right(result, b);
  if (left.get() == nullptr || right.get() == nullptr) return false;
  const ULONG m = transA ? a->GetCols() : a->GetRows(), n = transA ? a->GetRows() : a->GetCols();
  const ULONG q = transB ? b->GetRows() : b->GetCols();
  const View va = ViewOf(left.get()), vb = ViewOf(right.get());
  // A(i, k) = a[i * ais + k * aks], B(k, j) = b[k * bks + j * bjs].
  const size_t ais = transA ? va.ld : 1, aks = transA ? 1 : va.ld;
  const size_t bks = transB ? vb.ld : 1, bjs = transB ? 1 : vb.ld;
  FloatTarget target{nullptr, 0, source};
  if (!target.Bind(result, q, m)) return false;
  return numerics::GemmBlocks(m, n, q, va.p, ais, aks, vb.p, bks, bjs, sink, &target);
}

// Cross-product m-transposed m (byColumns) or m m-transposed of the
// operand into `result`. The diagonal is checked first (error "... 1"),
// then the other values (error "... 2"); after an overflow the result is
// 0 x 0.
bool CrossProduct(Matrix* result, Matrix* m, bool byColumns, const char* diagSource, const char* offSource) {
  Operand op(result, m);
  Matrix* x = op.get();
  if (x == nullptr) return false;
  const ULONG cols = x->GetCols(), rows = x->GetRows();
  const ULONG order = byColumns ? cols : rows;
  const size_t ld = x->StoreRows();
  const float* p = (cols && rows) ? x->ColPtr(1) : nullptr;
  // Element k of the diagonal, summed as the product kernel sums it.
  for (ULONG k = 0; k < order; ++k) {
    double s = 0.0;
    if (byColumns)
      for (ULONG i = 0; i < rows; ++i) s += static_cast<double>(p[k * ld + i]) * p[k * ld + i];
    else
      for (ULONG j = 0; j < cols; ++j) s += static_cast<double>(p[j * ld + k]) * p[j * ld + k];
    if (s >= kMissingAsDouble) {
      result->Resize(0, 0);
      err_Declare(diagSource, ERR_SEV_ERROR, kErrOverflow, 0);
      return false;
    }
  }
  FloatTarget target{nullptr, 0, offSource};
  if (!target.Bind(result, order, order)) return false;
  const bool done = byColumns ? numerics::SymmetricBlocks(order, rows, p, ld, 1, PutSymmetric, &target)
                              : numerics::SymmetricBlocks(order, cols, p, 1, ld, PutSymmetric, &target);
  if (!done) result->Resize(0, 0);
  return done;
}

}  // namespace

bool Matrix::Mul(Matrix* a, Matrix* b) {
  if (a == nullptr || b == nullptr) return false;
  if (a->GetCols() != b->GetRows()) {
    err_Declare("Matrix::Mul (Matrix *, Matrix *)", ERR_SEV_ERROR, kErrSizeMismatch, 0);
    return false;
  }
  return Product(this, a, false, b, false, PutBlock<ColumnProduct>, "Vector::Prod (Matrix *, Vector *)");
}

bool Matrix::mTm(Matrix* m) {
  if (m == nullptr) return false;
  return CrossProduct(this, m, true, "Matrix::mTm (Matrix *) 1", "Matrix::mTm (Matrix *) 2");
}

bool Matrix::mmT(Matrix* m) {
  if (m == nullptr) return false;
  return CrossProduct(this, m, false, "Matrix::mmT (Matrix *) 1", "Matrix::mmT (Matrix *) 2");
}

bool Matrix::mTa(Matrix* a, Matrix* b) {
  if (a == nullptr || b == nullptr || a->GetRows() != b->GetRows()) return false;
  return Product(this, a, true, b, false, PutBlock<BelowLimit>, nullptr);
}

bool Matrix::maT(Matrix* a, Matrix* b) {
  if (a == nullptr || b == nullptr || a->GetCols() != b->GetCols()) return false;
  return Product(this, a, false, b, true, PutBlock<Saturated>, nullptr);
}

bool Matrix::RowMul(Vector* v, Vector* out) { return RowProduct(this, v, out); }

bool Matrix::RowMulNoT(Vector* v, Vector* out) { return RowProduct(this, v, out); }

bool Matrix::Invert() {
  const ULONG n = GetCols();
  if (n != GetRows()) {
    err_Declare("Matrix::Invert ()", ERR_SEV_ERROR, kErrSizeMismatch, 0);
    return false;
  }
  auto singular = []() {
    err_Declare("Matrix::Invert ()", ERR_SEV_ERROR, kErrSingular, 0);
    return false;  // this matrix is untouched
  };
  const size_t nn = static_cast<size_t>(n) * n;
  std::unique_ptr<double[]> a = NewBuffer(nn), inv = NewBuffer(nn), f = NewBuffer(n), rowScale = NewBuffer(n),
                            colScale = NewBuffer(n);
  if (!a || !inv || !f || !rowScale || !colScale) return false;
  // Element (row r, col c) is at [r + c * n].
  auto at = [n](double* m, ULONG r, ULONG c) -> double& { return m[r + c * static_cast<size_t>(n)]; };
  for (ULONG c = 0; c < n; ++c) {
    const float* col = ColPtr(c + 1);
    for (ULONG r = 0; r < n; ++r) {
      at(a.get(), r, c) = col[r];
      at(inv.get(), r, c) = (r == c) ? 1.0 : 0.0;
    }
  }
  // Equilibration: rows, then columns, are scaled by powers of two (exact)
  // so that each one's largest magnitude lies in [0.5, 1). The elimination
  // then works on B = R A C, and the inverse is C B^-1 R, so neither the
  // units of the variables nor the pivot threshold below depend on how the
  // matrix is scaled. A zero row or column makes the matrix singular.
  auto powerOfTwoInverse = [](double largest) {
    int e = 0;
    std::frexp(largest, &e);
    return std::ldexp(1.0, -e);
  };
  for (ULONG r = 0; r < n; ++r) {
    double largest = 0.0;
    for (ULONG c = 0; c < n; ++c) largest = std::max(largest, std::fabs(at(a.get(), r, c)));
    if (!(largest > 0.0) || !std::isfinite(largest)) return singular();
    rowScale[r] = powerOfTwoInverse(largest);
    for (ULONG c = 0; c < n; ++c) at(a.get(), r, c) *= rowScale[r];
  }
  for (ULONG c = 0; c < n; ++c) {
    double largest = 0.0;
    for (ULONG r = 0; r < n; ++r) largest = std::max(largest, std::fabs(at(a.get(), r, c)));
    if (!(largest > 0.0)) return singular();
    colScale[c] = powerOfTwoInverse(largest);
    for (ULONG r = 0; r < n; ++r) at(a.get(), r, c) *= colScale[c];
  }
  // A pivot this small against elements of at most 1 means the matrix is
  // singular to working precision.
  const double tiny = static_cast<double>(n) * 2.220446049250313e-16;

  // Gauss-Jordan elimination with partial pivoting, column by column.
  for (ULONG k = 0; k < n; ++k) {
    ULONG pivotRow = k;
    for (ULONG r = k + 1; r < n; ++r)
      if (std::fabs(at(a.get(), r, k)) > std::fabs(at(a.get(), pivotRow, k))) pivotRow = r;
    const double p = at(a.get(), pivotRow, k);
    if (!(std::fabs(p) > tiny)) return singular();
    if (pivotRow != k)
      for (ULONG c = 0; c < n; ++c) {
        std::swap(at(a.get(), k, c), at(a.get(), pivotRow, c));
        std::swap(at(inv.get(), k, c), at(inv.get(), pivotRow, c));
      }
    for (ULONG c = 0; c < n; ++c) {
      at(a.get(), k, c) /= p;
      at(inv.get(), k, c) /= p;
    }
    for (ULONG r = 0; r < n; ++r) f[r] = (r == k) ? 0.0 : at(a.get(), r, k);
    for (double* m : {a.get(), inv.get()})
      for (ULONG c = 0; c < n; ++c) {
        double* col = m + c * static_cast<size_t>(n);
        const double pivotValue = col[k];
        if (pivotValue == 0.0) continue;
        for (ULONG r = 0; r < n; ++r) col[r] -= f[r] * pivotValue;
      }
  }
  for (ULONG c = 0; c < n; ++c)
    for (ULONG r = 0; r < n; ++r) {
      double& v = at(inv.get(), r, c);
      v *= colScale[r] * rowScale[c];
      if (TooLarge(v)) return singular();
    }
  return Store(this, inv.get(), n, n);
}

bool Matrix::Distance(Matrix* a, Matrix* b) {
  if (a == nullptr || b == nullptr || a->GetCols() != b->GetCols()) return false;
  const ULONG vars = a->GetCols(), m = a->GetRows(), q = b->GetRows();
  std::unique_ptr<double[]> d = NewBuffer(static_cast<size_t>(m) * q);
  if (!d) return false;
  for (ULONG j = 0; j < q; ++j) {
    double* acc = d.get() + static_cast<size_t>(j) * m;
    for (ULONG i = 0; i < m; ++i) acc[i] = 0.0;
    for (ULONG c = 1; c <= vars; ++c) {
      const float* col = a->ColPtr(c);
      const float bj = b->ColPtr(c)[j];
      for (ULONG i = 0; i < m; ++i) {
        const double diff = static_cast<float>(col[i] - bj);
        acc[i] += diff * diff;
      }
    }
    for (ULONG i = 0; i < m; ++i) {
      acc[i] = std::sqrt(acc[i]);
      if (acc[i] >= kMissingAsDouble) {
        err_Declare("Matrix::Distance (Matrix *, Matrix *)", ERR_SEV_ERROR, kErrOverflow, 0);
        return false;
      }
    }
  }
  return Store(this, d.get(), q, m);
}

Vector* Matrix::GenEigVals(ULONG n) {
  // The diagonal of this-transposed this: the column sums of squares.
  Vector* v = new (std::nothrow) Vector(n);
  if (v == nullptr) return nullptr;
  for (ULONG k = 1; k <= n; ++k) {
    if (k > GetCols()) {
      v->Set(k, kMissing);
      continue;
    }
    const float* col = ColPtr(k);
    double s = 0.0;
    for (ULONG r = 0; r < GetRows(); ++r) s += static_cast<double>(col[r]) * col[r];
    if (s >= kMissingAsDouble) {
      Held<Vector> drop(v);
      return nullptr;
    }
    v->Set(k, static_cast<float>(s));
  }
  return v;
}

bool Matrix::ColCov() {
  const ULONG rows = GetRows();
  Held<Matrix> centred(new (std::nothrow) Matrix(this));
  if (!centred || !centred->ColMeanCenter() || !mTm(centred.get())) return false;
  const float divisor = static_cast<float>(rows) - 1.0f;
  for (ULONG c = 1; c <= GetCols(); ++c)
    if (!GetCol(c)->Div(divisor, kFloatEps)) return false;
  return true;
}

bool Matrix::ColCov(Matrix* src) {
  if (src == nullptr || !Copy(src)) return false;
  return ColCov();
}
