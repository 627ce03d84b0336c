// The column loops of the factor regressions over the float store: X'v, the
// shared pass of X w and X'(X w), projections of rows and their residual sums
// of squares, each written once over GCC vector types as a template over the
// lane type (four doubles, eight doubles) and compiled per instruction set:
// four doubles for AVX2 with FMA and for the baseline, eight doubles for
// AVX-512 (the products with several vectors and the residual sums).
#include "algorithms/regression/factor/FactorKernels.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace factork {
namespace {

// The lane types: W doubles per vector, the float vector a load widens, and
// the register tile of X'R: TileColumns columns of X against TileLanes
// columns of R, with TileColumns x TileLanes accumulators, so that every
// loaded element of X serves the tile's lanes and every loaded element of R
// its columns.
template <int W, int TileColumns, int TileLanes>
struct Lanes {
  static constexpr int kWidth = W;
  typedef double V __attribute__((vector_size(W * sizeof(double))));
  // Unaligned, aliasing views of the stores for loads and stores.
  typedef double Vu __attribute__((vector_size(W * sizeof(double)), aligned(8), may_alias));
  typedef float Fu __attribute__((vector_size(W * sizeof(float)), aligned(4), may_alias));
  static constexpr int kTileColumns = TileColumns;
  static constexpr int kTileLanes = TileLanes;
};

// Four doubles (AVX2, the baseline): a 3 x 4 tile leaves room in the 16
// vector registers of AVX2 for the loaded operands.
using Lanes4 = Lanes<4, 3, 4>;
// Eight doubles (AVX-512): with 32 vector registers a tile holds 5 columns x
// 5 lanes, so each element of R read from the cache serves five columns
// instead of three: the products with several vectors are bound by
// arithmetic and cache traffic, not by memory, and run about half again as
// fast as over four doubles.
using Lanes8 = Lanes<8, 5, 5>;

#define FK_INLINE __attribute__((always_inline)) inline
// Loops over a compile-time count of lanes or columns are unrolled, so their
// accumulators live in registers.
#if defined(__clang__)
#define FK_UNROLL _Pragma("unroll")
#else
#define FK_UNROLL _Pragma("GCC unroll 16")
#endif
// Vector helpers as macros over the lane type L: no vector value crosses a
// function boundary (its passing would depend on the instruction set).
#define LoadF(L, p) __builtin_convertvector(*reinterpret_cast<const typename L::Fu*>(p), typename L::V)
#define LoadD(L, p) (*reinterpret_cast<const typename L::Vu*>(p))
#define StoreD(L, p, v) (*reinterpret_cast<typename L::Vu*>(p) = (v))
#define Splat(L, d) (typename L::V{} + static_cast<double>(d))

// The sum of lanes Lo..Lo+N-1 of v in halves: ((v0 + v1) + (v2 + v3)) + ...
template <int Lo, int N, class V>
FK_INLINE double HSumOf(const V& v) {
  if constexpr (N == 1)
    return v[Lo];
  else
    return HSumOf<Lo, N / 2>(v) + HSumOf<Lo + N / 2, N / 2>(v);
}
template <class L>
FK_INLINE double HSum(const typename L::V& v) {
  return HSumOf<0, L::kWidth>(v);
}

// Columns of X per step of the single-vector loops: eight streams keep the
// memory busy, and z is read and written once per eight columns.
constexpr int kStreamColumns = 8;

// out[c] = X(:, j + c) . v for c < C
template <class L, int C>
FK_INLINE void DotsColumnsOne(const float* x, size_t ld, size_t n, const double* v, double* out) {
  constexpr size_t W = L::kWidth;
  typename L::V s[C];
  FK_UNROLL for (int c = 0; c < C; ++c) s[c] = Splat(L, 0);
  size_t i = 0;
  for (; i + W <= n; i += W) {
    const typename L::V vv = LoadD(L, v + i);
    FK_UNROLL for (int c = 0; c < C; ++c) s[c] += LoadF(L, x + c * ld + i) * vv;
  }
  FK_UNROLL for (int c = 0; c < C; ++c) {
    double t = HSum<L>(s[c]);
    for (size_t q = i; q < n; ++q) t += static_cast<double>(x[c * ld + q]) * v[q];
    out[c] = t;
  }
}

// out[j] = X(:, j) . v
template <class L>
FK_INLINE void ColumnDotsBody(const float* x, size_t ld, size_t n, size_t m, const double* v, double* out) {
  size_t j = 0;
  for (; j + kStreamColumns <= m; j += kStreamColumns)
    DotsColumnsOne<L, kStreamColumns>(x + j * ld, ld, n, v, out + j);
  for (; j < m; ++j) DotsColumnsOne<L, 1>(x + j * ld, ld, n, v, out + j);
}

// zb[0..nb) += sum over c < C of w[c] X(i, c)
template <class L, int C>
FK_INLINE void AddColumns(const float* x, size_t ld, size_t nb, const double* w, double* zb) {
  constexpr size_t W = L::kWidth;
  typename L::V wv[C];
  FK_UNROLL for (int c = 0; c < C; ++c) wv[c] = Splat(L, w[c]);
  size_t i = 0;
  for (; i + W <= nb; i += W) {
    typename L::V acc = LoadD(L, zb + i);
    FK_UNROLL for (int c = 0; c < C; ++c) acc += LoadF(L, x + c * ld + i) * wv[c];
    StoreD(L, zb + i, acc);
  }
  for (; i < nb; ++i) {
    double t = zb[i];
    FK_UNROLL for (int c = 0; c < C; ++c) t += x[c * ld + i] * w[c];
    zb[i] = t;
  }
}

// z = X w, streaming every column once from top to bottom (z stays in the
// cache), kStreamColumns columns at a time.
template <class L>
FK_INLINE void ProductBody(const float* x, size_t ld, size_t n, size_t m, const double* w, double* z) {
  std::fill(z, z + n, 0.0);
  size_t j = 0;
  for (; j + kStreamColumns <= m; j += kStreamColumns) AddColumns<L, kStreamColumns>(x + j * ld, ld, n, w + j, z);
  for (; j < m; ++j) AddColumns<L, 1>(x + j * ld, ld, n, w + j, z);
}

constexpr size_t kProjectionRows = 256;

template <class L>
FK_INLINE void ResidualSumsBody(const float* x, size_t ld, size_t n, size_t m, const double* t, size_t ldt,
                                const double* p, size_t ldp, size_t k, const float* scale, double* rss,
                                size_t ldr, double* e) {
  constexpr size_t W = L::kWidth;
  for (size_t f = 0; f < k; ++f) std::fill(rss + f * ldr, rss + f * ldr + n, 0.0);
  for (size_t i0 = 0; i0 < n; i0 += kProjectionRows) {
    const size_t nb = std::min(kProjectionRows, n - i0);
    for (size_t j = 0; j < m; ++j) {
      const float* c = x + j * ld + i0;
      const double sc = scale ? scale[j] : 1.0;
      const typename L::V sv = Splat(L, sc);
      size_t i = 0;
      for (; i + W <= nb; i += W) StoreD(L, e + i, LoadF(L, c + i));
      for (; i < nb; ++i) e[i] = c[i];
      for (size_t f = 0; f < k; ++f) {
        const double pf = p[j + f * ldp];
        const typename L::V pv = Splat(L, pf);
        const double* tb = t + f * ldt + i0;
        double* rb = rss + f * ldr + i0;
        i = 0;
        for (; i + W <= nb; i += W) {
          const typename L::V ev = LoadD(L, e + i) - LoadD(L, tb + i) * pv;
          StoreD(L, e + i, ev);
          const typename L::V sev = ev * sv;
          StoreD(L, rb + i, LoadD(L, rb + i) + sev * sev);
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
// A register tile of X'R: C columns of X against F columns of R over all
// rows.
template <class L, int C, int F>
FK_INLINE void DotsTile(const float* x, size_t ld, size_t n, const double* r, size_t ldr, double* h, size_t ldh) {
  constexpr size_t W = L::kWidth;
  typename L::V s[C][F];
  FK_UNROLL for (int c = 0; c < C; ++c)
    FK_UNROLL for (int f = 0; f < F; ++f) s[c][f] = Splat(L, 0);
  size_t i = 0;
  for (; i + W <= n; i += W) {
    typename L::V xv[C];
    FK_UNROLL for (int c = 0; c < C; ++c) xv[c] = LoadF(L, x + c * ld + i);
    FK_UNROLL for (int f = 0; f < F; ++f) {
      const typename L::V rv = LoadD(L, r + f * ldr + i);
      FK_UNROLL for (int c = 0; c < C; ++c) s[c][f] += xv[c] * rv;
    }
  }
  FK_UNROLL for (int c = 0; c < C; ++c)
    FK_UNROLL for (int f = 0; f < F; ++f) {
      double t = HSum<L>(s[c][f]);
      for (size_t q = i; q < n; ++q) t += x[c * ld + q] * r[f * ldr + q];
      h[c + f * ldh] = t;
    }
}

// C columns of X against all K lanes, in groups of the tile's lanes (and the
// rest).
template <class L, int C, int K>
FK_INLINE void DotsColumns(const float* x, size_t ld, size_t n, const double* r, size_t ldr, double* h, size_t ldh) {
  constexpr int F = L::kTileLanes;
  int f = 0;
  for (; f + F <= K; f += F) DotsTile<L, C, F>(x, ld, n, r + f * ldr, ldr, h + f * ldh, ldh);
  if constexpr (K % F != 0) DotsTile<L, C, K % F>(x, ld, n, r + f * ldr, ldr, h + f * ldh, ldh);
}

// Several vectors at once (k <= kMaxLanes): each column of X is read from
// memory once for all of them.
template <class L, int K>
FK_INLINE void MultiColumnDotsK(const float* x, size_t ld, size_t n, size_t m, const double* r, size_t ldr,
                                double* h, size_t ldh) {
  constexpr int C = L::kTileColumns;
  size_t j = 0;
  for (; j + C <= m; j += C) DotsColumns<L, C, K>(x + j * ld, ld, n, r, ldr, h + j, ldh);
  for (; j < m; ++j) DotsColumns<L, 1, K>(x + j * ld, ld, n, r, ldr, h + j, ldh);
}

// Z(:, f) += sum over c < C of X(:, j + c) W(j + c, f) for every lane f.
template <class L, int C, int K>
FK_INLINE void AddColumnsLanes(const float* x, size_t ld, size_t n, const double* w, size_t ldw, double* z,
                               size_t ldz) {
  constexpr size_t W = L::kWidth;
  typename L::V wb[K][C];
  FK_UNROLL for (int f = 0; f < K; ++f) FK_UNROLL for (int c = 0; c < C; ++c) wb[f][c] = Splat(L, w[c + f * ldw]);
  size_t i = 0;
  for (; i + W <= n; i += W) {
    typename L::V xv[C];
    FK_UNROLL for (int c = 0; c < C; ++c) xv[c] = LoadF(L, x + c * ld + i);
    FK_UNROLL for (int f = 0; f < K; ++f) {
      double* zf = z + f * ldz + i;
      typename L::V acc = LoadD(L, zf);
      FK_UNROLL for (int c = 0; c < C; ++c) acc += xv[c] * wb[f][c];
      StoreD(L, zf, acc);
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
template <class L, int K>
FK_INLINE void MultiProductK(const float* x, size_t ld, size_t n, size_t m, const double* w, size_t ldw, double* z,
                             size_t ldz) {
  FK_UNROLL for (int f = 0; f < K; ++f) std::fill(z + f * ldz, z + f * ldz + n, 0.0);
  size_t j = 0;
  for (; j + kStreamColumns <= m; j += kStreamColumns)
    AddColumnsLanes<L, kStreamColumns, K>(x + j * ld, ld, n, w + j, ldw, z, ldz);
  for (; j < m; ++j) AddColumnsLanes<L, 1, K>(x + j * ld, ld, n, w + j, ldw, z, ldz);
}

// The ordered cross products: the factors are the lanes (kCrossBlock at a
// time, a vector of eight doubles whatever the instruction set splits it
// into), J columns of X share each loaded row of the packed T. Each lane's
// sum runs in row order, products rounded before the add, so the results
// do not depend on the lane width or the grouping.
constexpr size_t kCrossBlock = 8;
typedef double Cross8 __attribute__((vector_size(kCrossBlock * sizeof(double))));
typedef float Cross8Fu __attribute__((vector_size(kCrossBlock * sizeof(float)), aligned(4), may_alias));

// Columns x .. x + (J - 1) ld against the packed block tp (n rows of
// kCrossBlock floats): out(c, f) for f < lanes; with Squares, also the
// columns' sums of squares ss[c].
template <int J, bool Squares>
FK_INLINE void CrossColumns(const float* x, size_t ld, size_t n, const float* tp, size_t lanes, double* ss,
                            double* out, size_t ldc) {
  Cross8 acc[J];
  double sq[J];
  FK_UNROLL for (int c = 0; c < J; ++c) {
    acc[c] = Cross8{};
    sq[c] = 0.0;
  }
  for (size_t i = 0; i < n; ++i) {
    const Cross8 tv = __builtin_convertvector(*reinterpret_cast<const Cross8Fu*>(tp + i * kCrossBlock), Cross8);
    FK_UNROLL for (int c = 0; c < J; ++c) {
      const double xi = x[c * ld + i];
      // Two statements: the product is rounded before the add.
      const Cross8 product = tv * xi;
      acc[c] += product;
      if constexpr (Squares) {
        const double square = xi * xi;
        sq[c] += square;
      }
    }
  }
  FK_UNROLL for (int c = 0; c < J; ++c) {
    for (size_t f = 0; f < lanes; ++f) out[c + f * ldc] = acc[c][f];
    if constexpr (Squares) ss[c] = sq[c];
  }
}

// J columns of X against every packed block (blocks of kCrossBlock factors,
// `k` in all): the columns stay in the cache between the blocks; the squares
// come with the first block.
template <int J>
FK_INLINE void CrossGroup(const float* x, size_t ld, size_t n, const float* tp, size_t blocks, size_t k, double* ss,
                          double* c, size_t ldc) {
  for (size_t b = 0; b < blocks; ++b) {
    const size_t first = std::min(k, b * kCrossBlock);
    const size_t lanes = std::min(kCrossBlock, k - first);
    if (b == 0)
      CrossColumns<J, true>(x, ld, n, tp, lanes, ss, c, ldc);
    else
      CrossColumns<J, false>(x, ld, n, tp + b * n * kCrossBlock, lanes, ss, c + first * ldc, ldc);
  }
}

// Every column of X, J at a time.
template <int J>
FK_INLINE void CrossBody(const float* x, size_t ld, size_t n, size_t m, const float* tp, size_t blocks, size_t k,
                         double* ss, double* c, size_t ldc) {
  size_t j = 0;
  for (; j + J <= m; j += J) CrossGroup<J>(x + j * ld, ld, n, tp, blocks, k, ss + j, c + j, ldc);
  for (; j < m; ++j) CrossGroup<1>(x + j * ld, ld, n, tp, blocks, k, ss + j, c + j, ldc);
}

// Calls body<L, K> for the k given (1..kMaxLanes).
#define FK_DISPATCH(body, L, k, ...)          \
  switch (k) {                                \
    case 1: body<L, 1>(__VA_ARGS__); break;   \
    case 2: body<L, 2>(__VA_ARGS__); break;   \
    case 3: body<L, 3>(__VA_ARGS__); break;   \
    case 4: body<L, 4>(__VA_ARGS__); break;   \
    case 5: body<L, 5>(__VA_ARGS__); break;   \
    case 6: body<L, 6>(__VA_ARGS__); break;   \
    case 7: body<L, 7>(__VA_ARGS__); break;   \
    case 8: body<L, 8>(__VA_ARGS__); break;   \
    case 9: body<L, 9>(__VA_ARGS__); break;   \
    case 10: body<L, 10>(__VA_ARGS__); break; \
    case 11: body<L, 11>(__VA_ARGS__); break; \
    default: body<L, 12>(__VA_ARGS__); break; \
  }

// ---- the compilations of the loops, one per instruction set ----
// The target attribute makes the instruction set of each entry; the bodies,
// inlined into it, are compiled for it.

// The products with several vectors and the residual sums: AVX-512 over
// eight doubles, AVX2 and the baseline over four.
#define FK_MULTI_ENTRIES(Isa, Target, L)                                                                          \
  Target void MultiColumnDots##Isa(const float* x, size_t ld, size_t n, size_t m, const double* r, size_t ldr,    \
                                   size_t k, double* h, size_t ldh) {                                             \
    FK_DISPATCH(MultiColumnDotsK, L, k, x, ld, n, m, r, ldr, h, ldh)                                              \
  }                                                                                                               \
  Target void MultiProduct##Isa(const float* x, size_t ld, size_t n, size_t m, const double* w, size_t ldw,       \
                                size_t k, double* z, size_t ldz) {                                                \
    FK_DISPATCH(MultiProductK, L, k, x, ld, n, m, w, ldw, z, ldz)                                                 \
  }                                                                                                               \
  Target void ResidualSums##Isa(const float* x, size_t ld, size_t n, size_t m, const double* t, size_t ldt,       \
                                const double* p, size_t ldp, size_t k, const float* scale, double* rss,           \
                                size_t ldr, double* e) {                                                          \
    ResidualSumsBody<L>(x, ld, n, m, t, ldt, p, ldp, k, scale, rss, ldr, e);                                      \
  }
// The single-vector loops, bound by memory: AVX2 and the baseline.
#define FK_SINGLE_ENTRIES(Isa, Target, L)                                                                         \
  Target void ColumnDots##Isa(const float* x, size_t ld, size_t n, size_t m, const double* v, double* out) {     \
    ColumnDotsBody<L>(x, ld, n, m, v, out);                                                                       \
  }                                                                                                               \
  Target void Product##Isa(const float* x, size_t ld, size_t n, size_t m, const double* w, double* z) {          \
    ProductBody<L>(x, ld, n, m, w, z);                                                                            \
  }

// The ordered cross products: eight columns per step where 32 vector
// registers hold their sums, four with AVX2, two otherwise.
#define FK_CROSS_ENTRY(Isa, Target, J)                                                                           \
  Target void Cross##Isa(const float* x, size_t ld, size_t n, size_t m, const float* tp, size_t blocks, size_t k, \
                         double* ss, double* c, size_t ldc) {                                                    \
    CrossBody<J>(x, ld, n, m, tp, blocks, k, ss, c, ldc);                                                        \
  }

#define FK_AVX512 __attribute__((target("avx512f")))
#define FK_AVX2 __attribute__((target("avx2,fma")))
#define FK_BASELINE

FK_MULTI_ENTRIES(Avx512, FK_AVX512, Lanes8)
FK_MULTI_ENTRIES(Avx2, FK_AVX2, Lanes4)
FK_MULTI_ENTRIES(Base, FK_BASELINE, Lanes4)
FK_CROSS_ENTRY(Avx512, FK_AVX512, 8)
FK_CROSS_ENTRY(Avx2, FK_AVX2, 4)
FK_CROSS_ENTRY(Base, FK_BASELINE, 2)
FK_SINGLE_ENTRIES(Avx2, FK_AVX2, Lanes4)
FK_SINGLE_ENTRIES(Base, FK_BASELINE, Lanes4)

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

void OrderedCrossProducts(const float* x, size_t ld, size_t n, size_t m, const float* t, size_t ldt, size_t k,
                          double* ss, double* c, size_t ldc) {
  // T row by row, kCrossBlock factors side by side (zeros past k; one block
  // of zeros when k is 0, for the squares).
  const size_t blocks = std::max<size_t>(1, (k + kCrossBlock - 1) / kCrossBlock);
  std::vector<float> tp(blocks * n * kCrossBlock, 0.0f);
  for (size_t f = 0; f < k; ++f) {
    float* to = tp.data() + (f / kCrossBlock) * n * kCrossBlock + f % kCrossBlock;
    const float* from = t + f * ldt;
    for (size_t i = 0; i < n; ++i) to[i * kCrossBlock] = from[i];
  }
  (UseAvx512() ? CrossAvx512 : UseAvx2() ? CrossAvx2 : CrossBase)(x, ld, n, m, tp.data(), blocks, k, ss, c, ldc);
}

}  // namespace factork
