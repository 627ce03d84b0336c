// The column loops of the factor regressions over the float store: X'v, the
// shared pass of X w and X'(X w), projections of rows and their residual sums
// of squares, each written once over GCC vector types and compiled for AVX2
// with FMA and for the baseline instruction set; the products with several
// vectors and the residual sums also over eight doubles for AVX-512.
#include "algorithms/regression/factor/FactorKernels.h"

#include <algorithm>
#include <cstring>

namespace factork {
namespace {

typedef double V4 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
// Unaligned, aliasing views of the stores for loads and stores.
typedef double V4u __attribute__((vector_size(32), aligned(8), may_alias));
typedef float F4u __attribute__((vector_size(16), aligned(4), may_alias));

#define FK_INLINE __attribute__((always_inline)) inline
// Loops over a compile-time count of lanes or columns are unrolled, so their
// accumulators live in registers.
#if defined(__clang__)
#define FK_UNROLL _Pragma("unroll")
#else
#define FK_UNROLL _Pragma("GCC unroll 16")
#endif
// Vector helpers as macros: no 256-bit value crosses a function boundary.
#define LoadF(p) __builtin_convertvector(*reinterpret_cast<const F4u*>(p), V4)
#define LoadD(p) (*reinterpret_cast<const V4u*>(p))
#define StoreD(p, v) (*reinterpret_cast<V4u*>(p) = (v))
#define Splat(d) (V4{} + static_cast<double>(d))
#define HSum(v) (((v)[0] + (v)[1]) + ((v)[2] + (v)[3]))

// Columns of X per step of the single-vector loops: eight streams keep the
// memory busy, and z is read and written once per eight columns.
constexpr int kStreamColumns = 8;

// out[c] = X(:, j + c) . v for c < C
template <int C>
FK_INLINE void DotsColumnsOne(const float* x, size_t ld, size_t n, const double* v, double* out) {
  V4 s[C];
  FK_UNROLL for (int c = 0; c < C; ++c) s[c] = Splat(0);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const V4 vv = LoadD(v + i);
    FK_UNROLL for (int c = 0; c < C; ++c) s[c] += LoadF(x + c * ld + i) * vv;
  }
  FK_UNROLL for (int c = 0; c < C; ++c) {
    double t = HSum(s[c]);
    for (size_t q = i; q < n; ++q) t += static_cast<double>(x[c * ld + q]) * v[q];
    out[c] = t;
  }
}

// out[j] = X(:, j) . v
FK_INLINE void ColumnDotsBody(const float* x, size_t ld, size_t n, size_t m, const double* v, double* out) {
  size_t j = 0;
  for (; j + kStreamColumns <= m; j += kStreamColumns) DotsColumnsOne<kStreamColumns>(x + j * ld, ld, n, v, out + j);
  for (; j < m; ++j) DotsColumnsOne<1>(x + j * ld, ld, n, v, out + j);
}

// zb[0..nb) += sum over c < C of w[c] X(i, c)
template <int C>
FK_INLINE void AddColumns(const float* x, size_t ld, size_t nb, const double* w, double* zb) {
  V4 wv[C];
  FK_UNROLL for (int c = 0; c < C; ++c) wv[c] = Splat(w[c]);
  size_t i = 0;
  for (; i + 4 <= nb; i += 4) {
    V4 acc = LoadD(zb + i);
    FK_UNROLL for (int c = 0; c < C; ++c) acc += LoadF(x + c * ld + i) * wv[c];
    StoreD(zb + i, acc);
  }
  for (; i < nb; ++i) {
    double t = zb[i];
    FK_UNROLL for (int c = 0; c < C; ++c) t += x[c * ld + i] * w[c];
    zb[i] = t;
  }
}

// zb[0..nb) += sum over j of w[j] X(i, j), kStreamColumns columns at a time
FK_INLINE void BlockProduct(const float* x, size_t ld, size_t nb, size_t m, const double* w, double* zb) {
  size_t j = 0;
  for (; j + kStreamColumns <= m; j += kStreamColumns) AddColumns<kStreamColumns>(x + j * ld, ld, nb, w + j, zb);
  for (; j < m; ++j) AddColumns<1>(x + j * ld, ld, nb, w + j, zb);
}

// z = X w, streaming every column once from top to bottom (z stays in the
// cache).
FK_INLINE void ProductBody(const float* x, size_t ld, size_t n, size_t m, const double* w, double* z) {
  std::fill(z, z + n, 0.0);
  BlockProduct(x, ld, n, m, w, z);
}

constexpr size_t kProjectionRows = 256;

FK_INLINE void ResidualSumsBody(const float* x, size_t ld, size_t n, size_t m, const double* t, size_t ldt,
                                const double* p, size_t ldp, size_t k, const float* scale, double* rss,
                                size_t ldr, double* e) {
  for (size_t f = 0; f < k; ++f) std::fill(rss + f * ldr, rss + f * ldr + n, 0.0);
  for (size_t i0 = 0; i0 < n; i0 += kProjectionRows) {
    const size_t nb = std::min(kProjectionRows, n - i0);
    for (size_t j = 0; j < m; ++j) {
      const float* c = x + j * ld + i0;
      const double sc = scale ? scale[j] : 1.0;
      const V4 sv = Splat(sc);
      size_t i = 0;
      for (; i + 4 <= nb; i += 4) StoreD(e + i, LoadF(c + i));
      for (; i < nb; ++i) e[i] = c[i];
      for (size_t f = 0; f < k; ++f) {
        const double pf = p[j + f * ldp];
        const V4 pv = Splat(pf);
        const double* tb = t + f * ldt + i0;
        double* rb = rss + f * ldr + i0;
        i = 0;
        for (; i + 4 <= nb; i += 4) {
          const V4 ev = LoadD(e + i) - LoadD(tb + i) * pv;
          StoreD(e + i, ev);
          const V4 sev = ev * sv;
          StoreD(rb + i, LoadD(rb + i) + sev * sev);
        }
        for (; i < nb; ++i) {
          e[i] -= tb[i] * pf;
          const double se = e[i] * sc;
          rb[i] += se * se;
        }
      }
    }
  }
}

// Several vectors at once (k <= kMaxLanes): every element of X read from
// memory serves all of them.
// A register tile of X'R: C columns of X against L columns of R over all
// rows, C x L accumulators (3 x 4 leaves room in the 16 vector registers of
// AVX2 for the loaded operands); every loaded element of X serves L lanes and
// every loaded element of R serves C columns.
template <int C, int L>
FK_INLINE void DotsTile(const float* x, size_t ld, size_t n, const double* r, size_t ldr, double* h, size_t ldh) {
  V4 s[C][L];
  FK_UNROLL for (int c = 0; c < C; ++c)
    FK_UNROLL for (int f = 0; f < L; ++f) s[c][f] = Splat(0);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    V4 xv[C];
    FK_UNROLL for (int c = 0; c < C; ++c) xv[c] = LoadF(x + c * ld + i);
    FK_UNROLL for (int f = 0; f < L; ++f) {
      const V4 rv = LoadD(r + f * ldr + i);
      FK_UNROLL for (int c = 0; c < C; ++c) s[c][f] += xv[c] * rv;
    }
  }
  FK_UNROLL for (int c = 0; c < C; ++c)
    FK_UNROLL for (int f = 0; f < L; ++f) {
      double t = HSum(s[c][f]);
      for (size_t q = i; q < n; ++q) t += x[c * ld + q] * r[f * ldr + q];
      h[c + f * ldh] = t;
    }
}

// C columns of X against all K lanes, in lane groups of L (and the rest).
template <int C, int K>
FK_INLINE void DotsColumns(const float* x, size_t ld, size_t n, const double* r, size_t ldr, double* h, size_t ldh) {
  constexpr int L = 4;
  int f = 0;
  for (; f + L <= K; f += L) DotsTile<C, L>(x, ld, n, r + f * ldr, ldr, h + f * ldh, ldh);
  if constexpr (K % L != 0) DotsTile<C, K % L>(x, ld, n, r + f * ldr, ldr, h + f * ldh, ldh);
}

// Several vectors at once (k <= kMaxLanes): each column of X is read from
// memory once for all of them.
template <int K>
FK_INLINE void MultiColumnDotsK(const float* x, size_t ld, size_t n, size_t m, const double* r, size_t ldr,
                                double* h, size_t ldh) {
  constexpr int C = 3;
  size_t j = 0;
  for (; j + C <= m; j += C) DotsColumns<C, K>(x + j * ld, ld, n, r, ldr, h + j, ldh);
  for (; j < m; ++j) DotsColumns<1, K>(x + j * ld, ld, n, r, ldr, h + j, ldh);
}

// Z(:, f) += sum over c < C of X(:, j + c) W(j + c, f) for every lane f.
template <int C, int K>
FK_INLINE void AddColumnsLanes(const float* x, size_t ld, size_t n, const double* w, size_t ldw, double* z,
                               size_t ldz) {
  V4 wb[K][C];
  FK_UNROLL for (int f = 0; f < K; ++f) FK_UNROLL for (int c = 0; c < C; ++c) wb[f][c] = Splat(w[c + f * ldw]);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    V4 xv[C];
    FK_UNROLL for (int c = 0; c < C; ++c) xv[c] = LoadF(x + c * ld + i);
    FK_UNROLL for (int f = 0; f < K; ++f) {
      double* zf = z + f * ldz + i;
      V4 acc = LoadD(zf);
      FK_UNROLL for (int c = 0; c < C; ++c) acc += xv[c] * wb[f][c];
      StoreD(zf, acc);
    }
  }
  for (; i < n; ++i)
    for (int f = 0; f < K; ++f) {
      double t = z[f * ldz + i];
      for (int c = 0; c < C; ++c) t += x[c * ld + i] * w[c + f * ldw];
      z[f * ldz + i] = t;
    }
}

// Z = X W, kStreamColumns columns of X at a time for all the vectors.
template <int K>
FK_INLINE void MultiProductK(const float* x, size_t ld, size_t n, size_t m, const double* w, size_t ldw, double* z,
                             size_t ldz) {
  FK_UNROLL for (int f = 0; f < K; ++f) std::fill(z + f * ldz, z + f * ldz + n, 0.0);
  size_t j = 0;
  for (; j + kStreamColumns <= m; j += kStreamColumns)
    AddColumnsLanes<kStreamColumns, K>(x + j * ld, ld, n, w + j, ldw, z, ldz);
  for (; j < m; ++j) AddColumnsLanes<1, K>(x + j * ld, ld, n, w + j, ldw, z, ldz);
}

// ---- The multi-vector products over eight doubles (AVX-512) ----
// With 32 vector registers a tile of X'R holds 5 columns x 5 lanes, so each
// element of R read from the cache serves five columns instead of three: the
// products with several vectors are bound by arithmetic and cache traffic,
// not by memory, and run about half again as fast as over four doubles.
typedef double V8 __attribute__((vector_size(64)));
typedef double V8u __attribute__((vector_size(64), aligned(8), may_alias));
typedef float F8u __attribute__((vector_size(32), aligned(4), may_alias));
#define LoadF8(p) __builtin_convertvector(*reinterpret_cast<const F8u*>(p), V8)
#define LoadD8(p) (*reinterpret_cast<const V8u*>(p))
#define StoreD8(p, v) (*reinterpret_cast<V8u*>(p) = (v))
#define Splat8(d) (V8{} + static_cast<double>(d))
#define HSum8(v) ((((v)[0] + (v)[1]) + ((v)[2] + (v)[3])) + (((v)[4] + (v)[5]) + ((v)[6] + (v)[7])))

template <int C, int L>
FK_INLINE void DotsTile8(const float* x, size_t ld, size_t n, const double* r, size_t ldr, double* h, size_t ldh) {
  V8 s[C][L];
  FK_UNROLL for (int c = 0; c < C; ++c)
    FK_UNROLL for (int f = 0; f < L; ++f) s[c][f] = Splat8(0);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    V8 xv[C];
    FK_UNROLL for (int c = 0; c < C; ++c) xv[c] = LoadF8(x + c * ld + i);
    FK_UNROLL for (int f = 0; f < L; ++f) {
      const V8 rv = LoadD8(r + f * ldr + i);
      FK_UNROLL for (int c = 0; c < C; ++c) s[c][f] += xv[c] * rv;
    }
  }
  FK_UNROLL for (int c = 0; c < C; ++c)
    FK_UNROLL for (int f = 0; f < L; ++f) {
      double t = HSum8(s[c][f]);
      for (size_t q = i; q < n; ++q) t += x[c * ld + q] * r[f * ldr + q];
      h[c + f * ldh] = t;
    }
}

template <int C, int K>
FK_INLINE void DotsColumns8(const float* x, size_t ld, size_t n, const double* r, size_t ldr, double* h,
                            size_t ldh) {
  constexpr int L = 5;
  int f = 0;
  for (; f + L <= K; f += L) DotsTile8<C, L>(x, ld, n, r + f * ldr, ldr, h + f * ldh, ldh);
  if constexpr (K % L != 0) DotsTile8<C, K % L>(x, ld, n, r + f * ldr, ldr, h + f * ldh, ldh);
}

template <int K>
FK_INLINE void MultiColumnDotsK8(const float* x, size_t ld, size_t n, size_t m, const double* r, size_t ldr,
                                 double* h, size_t ldh) {
  constexpr int C = 5;
  size_t j = 0;
  for (; j + C <= m; j += C) DotsColumns8<C, K>(x + j * ld, ld, n, r, ldr, h + j, ldh);
  for (; j < m; ++j) DotsColumns8<1, K>(x + j * ld, ld, n, r, ldr, h + j, ldh);
}

template <int C, int K>
FK_INLINE void AddColumnsLanes8(const float* x, size_t ld, size_t n, const double* w, size_t ldw, double* z,
                                size_t ldz) {
  V8 wb[K][C];
  FK_UNROLL for (int f = 0; f < K; ++f) FK_UNROLL for (int c = 0; c < C; ++c) wb[f][c] = Splat8(w[c + f * ldw]);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    V8 xv[C];
    FK_UNROLL for (int c = 0; c < C; ++c) xv[c] = LoadF8(x + c * ld + i);
    FK_UNROLL for (int f = 0; f < K; ++f) {
      double* zf = z + f * ldz + i;
      V8 acc = LoadD8(zf);
      FK_UNROLL for (int c = 0; c < C; ++c) acc += xv[c] * wb[f][c];
      StoreD8(zf, acc);
    }
  }
  for (; i < n; ++i)
    for (int f = 0; f < K; ++f) {
      double t = z[f * ldz + i];
      for (int c = 0; c < C; ++c) t += x[c * ld + i] * w[c + f * ldw];
      z[f * ldz + i] = t;
    }
}

template <int K>
FK_INLINE void MultiProductK8(const float* x, size_t ld, size_t n, size_t m, const double* w, size_t ldw, double* z,
                              size_t ldz) {
  FK_UNROLL for (int f = 0; f < K; ++f) std::fill(z + f * ldz, z + f * ldz + n, 0.0);
  size_t j = 0;
  for (; j + kStreamColumns <= m; j += kStreamColumns)
    AddColumnsLanes8<kStreamColumns, K>(x + j * ld, ld, n, w + j, ldw, z, ldz);
  for (; j < m; ++j) AddColumnsLanes8<1, K>(x + j * ld, ld, n, w + j, ldw, z, ldz);
}

// The residual sums of squares over eight doubles.
FK_INLINE void ResidualSumsBody8(const float* x, size_t ld, size_t n, size_t m, const double* t, size_t ldt,
                                const double* p, size_t ldp, size_t k, const float* scale, double* rss,
                                size_t ldr, double* e) {
  for (size_t f = 0; f < k; ++f) std::fill(rss + f * ldr, rss + f * ldr + n, 0.0);
  for (size_t i0 = 0; i0 < n; i0 += kProjectionRows) {
    const size_t nb = std::min(kProjectionRows, n - i0);
    for (size_t j = 0; j < m; ++j) {
      const float* c = x + j * ld + i0;
      const double sc = scale ? scale[j] : 1.0;
      const V8 sv = Splat8(sc);
      size_t i = 0;
      for (; i + 8 <= nb; i += 8) StoreD8(e + i, LoadF8(c + i));
      for (; i < nb; ++i) e[i] = c[i];
      for (size_t f = 0; f < k; ++f) {
        const double pf = p[j + f * ldp];
        const V8 pv = Splat8(pf);
        const double* tb = t + f * ldt + i0;
        double* rb = rss + f * ldr + i0;
        i = 0;
        for (; i + 8 <= nb; i += 8) {
          const V8 ev = LoadD8(e + i) - LoadD8(tb + i) * pv;
          StoreD8(e + i, ev);
          const V8 sev = ev * sv;
          StoreD8(rb + i, LoadD8(rb + i) + sev * sev);
        }
        for (; i < nb; ++i) {
          e[i] -= tb[i] * pf;
          const double se = e[i] * sc;
          rb[i] += se * se;
        }
      }
    }
  }
}

// Calls body<K> for the k given (1..kMaxLanes).
#define FK_DISPATCH(body, k, ...)          \
  switch (k) {                             \
    case 1: body<1>(__VA_ARGS__); break;   \
    case 2: body<2>(__VA_ARGS__); break;   \
    case 3: body<3>(__VA_ARGS__); break;   \
    case 4: body<4>(__VA_ARGS__); break;   \
    case 5: body<5>(__VA_ARGS__); break;   \
    case 6: body<6>(__VA_ARGS__); break;   \
    case 7: body<7>(__VA_ARGS__); break;   \
    case 8: body<8>(__VA_ARGS__); break;   \
    case 9: body<9>(__VA_ARGS__); break;   \
    case 10: body<10>(__VA_ARGS__); break; \
    case 11: body<11>(__VA_ARGS__); break; \
    default: body<12>(__VA_ARGS__); break; \
  }

// ---- the two compilations of every loop ----

__attribute__((target("avx2,fma"))) void ColumnDotsAvx2(const float* x, size_t ld, size_t n, size_t m,
                                                         const double* v, double* out) {
  ColumnDotsBody(x, ld, n, m, v, out);
}
void ColumnDotsBase(const float* x, size_t ld, size_t n, size_t m, const double* v, double* out) {
  ColumnDotsBody(x, ld, n, m, v, out);
}
__attribute__((target("avx2,fma"))) void ProductAvx2(const float* x, size_t ld, size_t n, size_t m,
                                                      const double* w, double* z) {
  ProductBody(x, ld, n, m, w, z);
}
void ProductBase(const float* x, size_t ld, size_t n, size_t m, const double* w, double* z) {
  ProductBody(x, ld, n, m, w, z);
}
__attribute__((target("avx2,fma"))) void ResidualSumsAvx2(const float* x, size_t ld, size_t n, size_t m,
                                                           const double* t, size_t ldt, const double* p,
                                                           size_t ldp, size_t k, const float* scale, double* rss,
                                                           size_t ldr, double* e) {
  ResidualSumsBody(x, ld, n, m, t, ldt, p, ldp, k, scale, rss, ldr, e);
}
void ResidualSumsBase(const float* x, size_t ld, size_t n, size_t m, const double* t, size_t ldt, const double* p,
                      size_t ldp, size_t k, const float* scale, double* rss, size_t ldr, double* e) {
  ResidualSumsBody(x, ld, n, m, t, ldt, p, ldp, k, scale, rss, ldr, e);
}

__attribute__((target("avx2,fma"))) void MultiColumnDotsAvx2(const float* x, size_t ld, size_t n, size_t m,
                                                              const double* r, size_t ldr, size_t k, double* h,
                                                              size_t ldh) {
  FK_DISPATCH(MultiColumnDotsK, k, x, ld, n, m, r, ldr, h, ldh)
}
void MultiColumnDotsBase(const float* x, size_t ld, size_t n, size_t m, const double* r, size_t ldr, size_t k,
                         double* h, size_t ldh) {
  FK_DISPATCH(MultiColumnDotsK, k, x, ld, n, m, r, ldr, h, ldh)
}
__attribute__((target("avx2,fma"))) void MultiProductAvx2(const float* x, size_t ld, size_t n, size_t m,
                                                           const double* w, size_t ldw, size_t k, double* z,
                                                           size_t ldz) {
  FK_DISPATCH(MultiProductK, k, x, ld, n, m, w, ldw, z, ldz)
}
void MultiProductBase(const float* x, size_t ld, size_t n, size_t m, const double* w, size_t ldw, size_t k, double* z,
                      size_t ldz) {
  FK_DISPATCH(MultiProductK, k, x, ld, n, m, w, ldw, z, ldz)
}

__attribute__((target("avx512f"))) void MultiColumnDotsAvx512(const float* x, size_t ld, size_t n, size_t m,
                                                          const double* r, size_t ldr, size_t k, double* h,
                                                          size_t ldh) {
  FK_DISPATCH(MultiColumnDotsK8, k, x, ld, n, m, r, ldr, h, ldh)
}
__attribute__((target("avx512f"))) void MultiProductAvx512(const float* x, size_t ld, size_t n, size_t m,
                                                       const double* w, size_t ldw, size_t k, double* z,
                                                       size_t ldz) {
  FK_DISPATCH(MultiProductK8, k, x, ld, n, m, w, ldw, z, ldz)
}

__attribute__((target("avx512f"))) void ResidualSumsAvx512(const float* x, size_t ld, size_t n, size_t m,
                                                       const double* t, size_t ldt, const double* p, size_t ldp,
                                                       size_t k, const float* scale, double* rss, size_t ldr,
                                                       double* e) {
  ResidualSumsBody8(x, ld, n, m, t, ldt, p, ldp, k, scale, rss, ldr, e);
}

bool UseAvx512() {
  static const bool avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return avx512;
}

bool UseAvx2() {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return avx2;
}

}  // namespace

void ColumnDots(const float* x, size_t ld, size_t n, size_t m, const double* v, double* out) {
  (UseAvx2() ? ColumnDotsAvx2 : ColumnDotsBase)(x, ld, n, m, v, out);
}

void Product(const float* x, size_t ld, size_t n, size_t m, const double* w, double* z) {
  (UseAvx2() ? ProductAvx2 : ProductBase)(x, ld, n, m, w, z);
}

void RowProjections(const float* x, size_t ld, size_t n, size_t m, const double* p, size_t ldp, size_t k,
                    double* t, size_t ldt) {
  MultiProduct(x, ld, n, m, p, ldp, k, t, ldt);
}

void ResidualSumsOfSquares(const float* x, size_t ld, size_t n, size_t m, const double* t, size_t ldt,
                           const double* p, size_t ldp, size_t k, const float* scale, double* rss, size_t ldr) {
  double e[kProjectionRows];
  (UseAvx512() ? ResidualSumsAvx512 : UseAvx2() ? ResidualSumsAvx2 : ResidualSumsBase)(x, ld, n, m, t, ldt, p, ldp,
                                                                                      k, scale, rss, ldr, e);
}

void MultiColumnDots(const float* x, size_t ld, size_t n, size_t m, const double* r, size_t ldr, size_t k, double* h,
                     size_t ldh) {
  for (size_t f0 = 0; f0 < k; f0 += kMaxLanes) {
    const size_t kk = std::min(kMaxLanes, k - f0);
    (UseAvx512() ? MultiColumnDotsAvx512 : UseAvx2() ? MultiColumnDotsAvx2 : MultiColumnDotsBase)(
        x, ld, n, m, r + f0 * ldr, ldr, kk, h + f0 * ldh, ldh);
  }
}

void MultiProduct(const float* x, size_t ld, size_t n, size_t m, const double* w, size_t ldw, size_t k, double* z,
                  size_t ldz) {
  for (size_t f0 = 0; f0 < k; f0 += kMaxLanes) {
    const size_t kk = std::min(kMaxLanes, k - f0);
    (UseAvx512() ? MultiProductAvx512 : UseAvx2() ? MultiProductAvx2 : MultiProductBase)(
        x, ld, n, m, w + f0 * ldw, ldw, kk, z + f0 * ldz, ldz);
  }
}

}  // namespace factork
