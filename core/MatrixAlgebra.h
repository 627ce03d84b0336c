// Dense kernels behind the matrix products of Matrix (Mul, mTm, mmT, mTa,
// maT) and the singular value decomposition, and a small holder for
// reference-counted temporaries.
//
// Matrices here are raw column-major arrays addressed through strides, so a
// kernel can read a matrix, its transpose or a float or double store alike.
// Every product accumulates in double, in ascending order of the summation
// index, so a result does not depend on the blocking: it equals the plain
// triple loop summed in double.
#pragma once

#include <cstddef>

namespace numerics {

// C(i, j) = sum over k < n of A(i, k) B(k, j) for i < m, j < q, with
//   A(i, k) = a[i * ais + k * aks],  B(k, j) = b[k * bks + j * bjs],
//   C(i, j) = c[i + j * ldc] (overwritten).
// False when the work buffers cannot be allocated (c is then untouched).
template <class TA, class TB>
bool Gemm(size_t m, size_t n, size_t q, const TA* a, size_t ais, size_t aks, const TB* b, size_t bks, size_t bjs,
          double* c, size_t ldc);

// Holds one reference on a data object for the lifetime of a scope; a
// fresh object (count 0) is deleted when the scope ends.
template <class T>
class Held {
 public:
  explicit Held(T* p = nullptr) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  ~Held() {
    if (m_p) m_p->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // Gives up the reference without deleting the object.
  T* release() {
    T* p = m_p;
    m_p = nullptr;
    if (p) p->DecRef();
    return p;
  }

 private:
  T* m_p;
};

}  // namespace numerics
