// Products, cross-products, inversion and distance tables of Matrix.
//
// Every operation writes its result into the matrix it is called on
// (resizing it). The result is computed into a separate buffer first, so an
// operand may also be the result. Sums accumulate in double.
#include "core/MatrixAlgebra.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"

namespace numerics {
namespace {

typedef double v4d __attribute__((vector_size(32)));

constexpr size_t kMr = 4;    // rows of a register tile
constexpr size_t kNr = 4;    // columns of a register tile
constexpr size_t kKc = 256;  // summation block
constexpr size_t kMc = 128;  // rows of a packed block of A

// tile (4 x 4, column-major) += Ap (4 x kb panel) * Bp (kb x 4 panel).
__attribute__((target_clones("avx2", "default"))) void Kernel4x4(size_t kb, const double* ap, const double* bp,
                                                                  double* tile) {
  v4d c0, c1, c2, c3;
  std::memcpy(&c0, tile + 0, sizeof(v4d));
  std::memcpy(&c1, tile + 4, sizeof(v4d));
  std::memcpy(&c2, tile + 8, sizeof(v4d));
  std::memcpy(&c3, tile + 12, sizeof(v4d));
  for (size_t k = 0; k < kb; ++k) {
    v4d a;
    std::memcpy(&a, ap + k * kMr, sizeof(v4d));
    const double* bk = bp + k * kNr;
    c0 += a * bk[0];
    c1 += a * bk[1];
    c2 += a * bk[2];
    c3 += a * bk[3];
  }
  std::memcpy(tile + 0, &c0, sizeof(v4d));
  std::memcpy(tile + 4, &c1, sizeof(v4d));
  std::memcpy(tile + 8, &c2, sizeof(v4d));
  std::memcpy(tile + 12, &c3, sizeof(v4d));
}

// Packs rows [i0, i0 + ib) x columns [k0, k0 + kb) of A into panels of kMr
// rows: ap[(g * kb + k) * kMr + r] = A(i0 + g * kMr + r, k0 + k), zero past ib.
template <class T>
void PackA(const T* a, size_t ais, size_t aks, size_t i0, size_t ib, size_t k0, size_t kb, double* ap) {
  const size_t groups = (ib + kMr - 1) / kMr;
  for (size_t g = 0; g < groups; ++g) {
    double* panel = ap + g * kb * kMr;
    for (size_t r = 0; r < kMr; ++r) {
      const size_t i = g * kMr + r;
      if (i >= ib) {
        for (size_t k = 0; k < kb; ++k) panel[k * kMr + r] = 0.0;
        continue;
      }
      const T* src = a + (i0 + i) * ais + k0 * aks;
      for (size_t k = 0; k < kb; ++k) panel[k * kMr + r] = static_cast<double>(src[k * aks]);
    }
  }
}

// Packs rows [k0, k0 + kb) of B into panels of kNr columns:
// bp[(g * kb + k) * kNr + c] = B(k0 + k, g * kNr + c), zero past q.
template <class T>
void PackB(const T* b, size_t bks, size_t bjs, size_t k0, size_t kb, size_t q, double* bp) {
  const size_t groups = (q + kNr - 1) / kNr;
  for (size_t g = 0; g < groups; ++g) {
    double* panel = bp + g * kb * kNr;
    for (size_t c = 0; c < kNr; ++c) {
      const size_t j = g * kNr + c;
      if (j >= q) {
        for (size_t k = 0; k < kb; ++k) panel[k * kNr + c] = 0.0;
        continue;
      }
      const T* src = b + k0 * bks + j * bjs;
      for (size_t k = 0; k < kb; ++k) panel[k * kNr + c] = static_cast<double>(src[k * bks]);
    }
  }
}

}  // namespace

template <class TA, class TB>
bool Gemm(size_t m, size_t n, size_t q, const TA* a, size_t ais, size_t aks, const TB* b, size_t bks, size_t bjs,
          double* c, size_t ldc) {
  if (m == 0 || q == 0) return true;
  const size_t kc = n < kKc ? (n == 0 ? 1 : n) : kKc;
  const size_t qGroups = (q + kNr - 1) / kNr;
  std::unique_ptr<double[]> ap(new (std::nothrow) double[kMc * kc]);
  std::unique_ptr<double[]> bp(new (std::nothrow) double[qGroups * kNr * kc]);
  if (!ap || !bp) return false;
  for (size_t j = 0; j < q; ++j) std::memset(c + j * ldc, 0, m * sizeof(double));

  for (size_t k0 = 0; k0 < n; k0 += kc) {
    const size_t kb = (n - k0) < kc ? (n - k0) : kc;
    PackB(b, bks, bjs, k0, kb, q, bp.get());
    for (size_t i0 = 0; i0 < m; i0 += kMc) {
      const size_t ib = (m - i0) < kMc ? (m - i0) : kMc;
      PackA(a, ais, aks, i0, ib, k0, kb, ap.get());
      const size_t iGroups = (ib + kMr - 1) / kMr;
      for (size_t jg = 0; jg < qGroups; ++jg) {
        const double* bpanel = bp.get() + jg * kb * kNr;
        for (size_t ig = 0; ig < iGroups; ++ig) {
          double tile[kMr * kNr];
          const size_t rows = (ib - ig * kMr) < kMr ? (ib - ig * kMr) : kMr;
          const size_t cols = (q - jg * kNr) < kNr ? (q - jg * kNr) : kNr;
          for (size_t cc = 0; cc < kNr; ++cc)
            for (size_t r = 0; r < kMr; ++r)
              tile[cc * kMr + r] = (r < rows && cc < cols) ? c[i0 + ig * kMr + r + (jg * kNr + cc) * ldc] : 0.0;
          Kernel4x4(kb, ap.get() + ig * kb * kMr, bpanel, tile);
          for (size_t cc = 0; cc < cols; ++cc)
            for (size_t r = 0; r < rows; ++r) c[i0 + ig * kMr + r + (jg * kNr + cc) * ldc] = tile[cc * kMr + r];
        }
      }
    }
  }
  return true;
}

template bool Gemm<float, float>(size_t, size_t, size_t, const float*, size_t, size_t, const float*, size_t, size_t,
                                 double*, size_t);
template bool Gemm<double, double>(size_t, size_t, size_t, const double*, size_t, size_t, const double*, size_t,
                                   size_t, double*, size_t);

}  // namespace numerics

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
  for (ULONG r = 0; r < rows; ++r) o[r] = static_cast<float>(acc[r]);
  return true;
}

// Symmetric cross-product result: checks the diagonal, then the rest, for
// overflow (sources "... 1" and "... 2"), then stores it.
bool StoreCrossProduct(Matrix* dst, const double* c, ULONG n, const char* diagSource, const char* offSource) {
  for (ULONG i = 0; i < n; ++i)
    if (c[i + static_cast<size_t>(i) * n] >= kMissingAsDouble) {
      dst->Resize(0, 0);
      err_Declare(diagSource, ERR_SEV_ERROR, kErrOverflow, 0);
      return false;
    }
  for (size_t i = 0; i < static_cast<size_t>(n) * n; ++i)
    if (TooLarge(c[i])) {
      dst->Resize(0, 0);
      err_Declare(offSource, ERR_SEV_ERROR, kErrOverflow, 0);
      return false;
    }
  return Store(dst, c, n, n);
}

}  // namespace

bool Matrix::Mul(Matrix* a, Matrix* b) {
  if (a == nullptr || b == nullptr) return false;
  if (a->GetCols() != b->GetRows()) {
    err_Declare("Matrix::Mul (Matrix *, Matrix *)", ERR_SEV_ERROR, kErrSizeMismatch, 0);
    return false;
  }
  const ULONG m = a->GetRows(), n = a->GetCols(), q = b->GetCols();
  std::unique_ptr<double[]> c = NewBuffer(static_cast<size_t>(m) * q);
  const View va = ViewOf(a), vb = ViewOf(b);
  if (!c || !numerics::Gemm(m, n, q, va.p, 1, va.ld, vb.p, 1, vb.ld, c.get(), m)) return false;
  if (!Resize(q, m)) return false;
  for (ULONG j = 0; j < q; ++j) {
    const double* s = c.get() + static_cast<size_t>(j) * m;
    float* col = ColPtr(j + 1);
    for (ULONG i = 0; i < m; ++i) {
      if (TooLarge(s[i])) {
        err_Declare("Vector::Prod (Matrix *, Vector *)", ERR_SEV_ERROR, kErrOverflow, 0);
        return false;
      }
      col[i] = static_cast<float>(s[i]);
    }
  }
  return true;
}

bool Matrix::mTm(Matrix* m) {
  if (m == nullptr) return false;
  const ULONG n = m->GetCols(), r = m->GetRows();
  std::unique_ptr<double[]> c = NewBuffer(static_cast<size_t>(n) * n);
  const View v = ViewOf(m);
  if (!c || !numerics::Gemm(n, r, n, v.p, v.ld, 1, v.p, 1, v.ld, c.get(), n)) return false;
  return StoreCrossProduct(this, c.get(), n, "Matrix::mTm (Matrix *) 1", "Matrix::mTm (Matrix *) 2");
}

bool Matrix::mmT(Matrix* m) {
  if (m == nullptr) return false;
  const ULONG n = m->GetCols(), r = m->GetRows();
  std::unique_ptr<double[]> c = NewBuffer(static_cast<size_t>(r) * r);
  const View v = ViewOf(m);
  if (!c || !numerics::Gemm(r, n, r, v.p, 1, v.ld, v.p, v.ld, 1, c.get(), r)) return false;
  return StoreCrossProduct(this, c.get(), r, "Matrix::mmT (Matrix *) 1", "Matrix::mmT (Matrix *) 2");
}

bool Matrix::mTa(Matrix* a, Matrix* b) {
  if (a == nullptr || b == nullptr || a->GetRows() != b->GetRows()) return false;
  const ULONG m = a->GetCols(), n = b->GetRows(), q = b->GetCols();
  std::unique_ptr<double[]> c = NewBuffer(static_cast<size_t>(m) * q);
  const View va = ViewOf(a), vb = ViewOf(b);
  if (!c || !numerics::Gemm(m, n, q, va.p, va.ld, 1, vb.p, 1, vb.ld, c.get(), m)) return false;
  for (size_t i = 0; i < static_cast<size_t>(m) * q; ++i)
    if (c[i] >= kMissingAsDouble) return false;
  return Store(this, c.get(), q, m);
}

bool Matrix::maT(Matrix* a, Matrix* b) {
  if (a == nullptr || b == nullptr || a->GetCols() != b->GetCols()) return false;
  const ULONG m = a->GetRows(), n = a->GetCols(), q = b->GetRows();
  std::unique_ptr<double[]> c = NewBuffer(static_cast<size_t>(m) * q);
  const View va = ViewOf(a), vb = ViewOf(b);
  if (!c || !numerics::Gemm(m, n, q, va.p, 1, va.ld, vb.p, vb.ld, 1, c.get(), m)) return false;
  // No overflow test; a value beyond the float range is stored as the
  // missing-value mark.
  for (size_t i = 0; i < static_cast<size_t>(m) * q; ++i)
    if (TooLarge(c[i])) c[i] = c[i] > 0 ? kMissingAsDouble : -kMissingAsDouble;
  return Store(this, c.get(), q, m);
}

bool Matrix::RowMul(Vector* v, Vector* out) { return RowProduct(this, v, out); }

bool Matrix::RowMulNoT(Vector* v, Vector* out) { return RowProduct(this, v, out); }

bool Matrix::Invert() {
  const ULONG n = GetCols();
  if (n != GetRows()) {
    err_Declare("Matrix::Invert ()", ERR_SEV_ERROR, kErrSizeMismatch, 0);
    return false;
  }
  const size_t nn = static_cast<size_t>(n) * n;
  std::unique_ptr<double[]> a = NewBuffer(nn), inv = NewBuffer(nn), f = NewBuffer(n);
  if (!a || !inv || !f) return false;
  double largest = 0.0;
  for (ULONG c = 0; c < n; ++c) {
    const float* col = ColPtr(c + 1);
    for (ULONG r = 0; r < n; ++r) {
      a[r + c * static_cast<size_t>(n)] = col[r];
      inv[r + c * static_cast<size_t>(n)] = (r == c) ? 1.0 : 0.0;
      if (std::fabs(col[r]) > largest) largest = std::fabs(col[r]);
    }
  }
  // A pivot this small relative to the largest element means the matrix is
  // singular to working precision.
  double tiny = largest * static_cast<double>(n) * 2.220446049250313e-16;
  if (tiny < kZeroTolerance) tiny = kZeroTolerance;

  // Gauss-Jordan elimination with partial pivoting; element (row r, col c)
  // is at [r + c * n]. Work proceeds column by column.
  auto at = [n](double* m, ULONG r, ULONG c) -> double& { return m[r + c * static_cast<size_t>(n)]; };
  for (ULONG k = 0; k < n; ++k) {
    ULONG pivotRow = k;
    for (ULONG r = k + 1; r < n; ++r)
      if (std::fabs(at(a.get(), r, k)) > std::fabs(at(a.get(), pivotRow, k))) pivotRow = r;
    const double p = at(a.get(), pivotRow, k);
    if (std::fabs(p) <= tiny) {
      err_Declare("Matrix::Invert ()", ERR_SEV_ERROR, kErrSingular, 0);
      return false;  // this matrix is untouched
    }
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
  for (size_t i = 0; i < nn; ++i)
    if (TooLarge(inv[i])) {
      err_Declare("Matrix::Invert ()", ERR_SEV_ERROR, kErrSingular, 0);
      return false;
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
