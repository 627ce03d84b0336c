// The dense product kernel behind Matrix::Mul, mTm, mmT, mTa, maT, the SVD
// and the reconstructions of the scaling helpers.
//
// Layout (a three-level blocking of a cache-friendly product):
//  - for each block of NC columns of C, B is packed (converted to double)
//    into micro-panels of NR columns over all summation indices;
//  - for each block of MC rows, A is packed KC summation indices at a time
//    into micro-panels of MR rows, and a register-tiled micro-kernel adds
//    each MR x NR tile over those KC indices, streaming the A micro-panels
//    from L2 while the B micro-panel stays in L1;
//  - the MC x NC block of C, held in double until its sums are complete,
//    then goes to the caller's sink (which converts and stores it), so no
//    product needs a double copy of its whole result.
//
// Every element of C is one chain of additions in ascending summation order
// starting from 0 (the tile is carried from one KC block to the next), so
// the blocking never changes a result: it equals the plain loop summed in
// double. Products of float operands are exact in double, so for them the
// kernel may fuse multiply and add without any change in the result; for
// double operands it multiplies and adds separately.
//
// The micro-kernel is chosen once at run time from what the processor
// offers: AVX-512 (24 x 8 tiles), AVX2 with FMA (8 x 6 tiles), or portable
// code (4 x 4 tiles).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "core/MatrixAlgebra.h"
#include "foundation/Assert.h"
#include "platwin/win32.h"

namespace numerics {
namespace {

#if defined(__clang__)
#define VM_UNROLL _Pragma("unroll")
#else
#define VM_UNROLL _Pragma("GCC unroll 8")
#endif

// C (mr x nr, column-major, leading dimension ldc) = (first ? 0 : C) +
// sum over k < kb of Ap(:, k) Bp(k, :), one addition per product in
// ascending k. ap holds kb groups of mr values, bp kb groups of nr values.
using MicroKernel = void (*)(size_t kb, const double* ap, const double* bp, double* c, size_t ldc, bool first);

struct KernelChoice {
  GemmKernel kind;
  size_t mr, nr;  // register tile
  size_t mc, kc;  // rows of a packed A block, summation block
  MicroKernel fused, separate;
};

constexpr size_t kNc = 1536;  // columns of a packed B block (a multiple of 4, 6 and 8)

// One register tile, written once over GCC vector types: V holds `lanes`
// doubles, the tile is kRowVectors vectors high and kCols columns wide. It
// is inlined into the wrappers below, each compiled for its instruction
// set, where the vector operations become that set's instructions (the
// multiply and add fuse into one instruction where the set has one, unless
// kFused is false: the empty asm, or clang's contraction pragma, then keeps
// the rounded product).
template <class V, int kRowVectors, int kCols, bool kFused>
__attribute__((always_inline)) inline void Tile(size_t kb, const double* ap, const double* bp, double* c, size_t ldc,
                                                bool first) {
  constexpr int kLanes = sizeof(V) / sizeof(double);
  V acc[kRowVectors][kCols];
  VM_UNROLL for (int j = 0; j < kCols; ++j) {
    VM_UNROLL for (int i = 0; i < kRowVectors; ++i) {
      acc[i][j] = V{} * 0.0;
      if (!first) std::memcpy(&acc[i][j], c + kLanes * i + j * ldc, sizeof(V));
    }
  }
  for (size_t k = 0; k < kb; ++k) {
    V a[kRowVectors];
    VM_UNROLL for (int i = 0; i < kRowVectors; ++i) std::memcpy(&a[i], ap + kLanes * i, sizeof(V));
    VM_UNROLL for (int j = 0; j < kCols; ++j) {
      const double b = bp[j];
      VM_UNROLL for (int i = 0; i < kRowVectors; ++i) {
        if constexpr (kFused) {
          acc[i][j] += a[i] * b;
        } else {
#if defined(__clang__)
          // clang checks an asm operand where Tile is written, for the
          // baseline instruction set, before inlining, so a 256- or 512-bit
          // register operand is refused there; it takes the pragma instead,
          // which forbids the fused instruction in this block.
#pragma clang fp contract(off)
          acc[i][j] += a[i] * b;
#else
          V p = a[i] * b;
          __asm__("" : "+v"(p));
          acc[i][j] += p;
#endif
        }
      }
    }
    ap += kLanes * kRowVectors;
    bp += kCols;
  }
  VM_UNROLL for (int j = 0; j < kCols; ++j) {
    VM_UNROLL for (int i = 0; i < kRowVectors; ++i) std::memcpy(c + kLanes * i + j * ldc, &acc[i][j], sizeof(V));
  }
}

typedef double V2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));
typedef double V8 __attribute__((vector_size(64)));

// AVX-512: 24 x 8 tiles (24 accumulators of 8 doubles).
template <bool kFused>
__attribute__((target("avx512f"))) void Kernel24x8(size_t kb, const double* ap, const double* bp, double* c,
                                                   size_t ldc, bool first) {
  Tile<V8, 3, 8, kFused>(kb, ap, bp, c, ldc, first);
}

// AVX2 with FMA: 8 x 6 tiles (12 accumulators of 4 doubles).
template <bool kFused>
__attribute__((target("avx2,fma"))) void Kernel8x6(size_t kb, const double* ap, const double* bp, double* c,
                                                   size_t ldc, bool first) {
  Tile<V4, 2, 6, kFused>(kb, ap, bp, c, ldc, first);
}

// Portable: 4 x 4 tiles; the baseline instruction set has no fused
// multiply-add, so one form serves both.
void Kernel4x4(size_t kb, const double* ap, const double* bp, double* c, size_t ldc, bool first) {
  Tile<V2, 2, 4, false>(kb, ap, bp, c, ldc, first);
}

// ------------------------------------------------------------ selection

const KernelChoice kChoices[] = {
    {GemmKernel::Portable, 4, 4, 128, 256, Kernel4x4, Kernel4x4},
    {GemmKernel::Avx2, 8, 6, 96, 256, Kernel8x6<true>, Kernel8x6<false>},
    {GemmKernel::Avx512, 24, 8, 144, 384, Kernel24x8<true>, Kernel24x8<false>},
};

GemmKernel BestSupported() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return GemmKernel::Avx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return GemmKernel::Avx2;
  return GemmKernel::Portable;
}

std::atomic<const KernelChoice*> g_choice{nullptr};

const KernelChoice& Choice() {
  const KernelChoice* choice = g_choice.load(std::memory_order_relaxed);
  if (!choice) {
    choice = &kChoices[static_cast<int>(BestSupported())];
    g_choice.store(choice, std::memory_order_relaxed);
  }
  return *choice;
}

// ------------------------------------------------------------ packing

// Eight panel indices by eight summation indices of X(p, k) = x[p * ps + k]
// (each index p's eight values contiguous) to d[t * w + c] = X(c, t): loaded
// as eight vectors, converted to double and transposed in registers by
// three rounds of two-source shuffles.
template <class T>
__attribute__((target("avx512f"))) void Transpose8x8(const T* x, size_t ps, double* d, size_t w) {
  typedef T Row __attribute__((vector_size(8 * sizeof(T))));
  V8 r[8];
  VM_UNROLL for (int c = 0; c < 8; ++c) {
    Row row;
    std::memcpy(&row, x + c * ps, sizeof row);
    r[c] = __builtin_convertvector(row, V8);
  }
  V8 a[8], b[8];
  VM_UNROLL for (int c = 0; c < 8; c += 2) {
    a[c] = __builtin_shufflevector(r[c], r[c + 1], 0, 8, 2, 10, 4, 12, 6, 14);
    a[c + 1] = __builtin_shufflevector(r[c], r[c + 1], 1, 9, 3, 11, 5, 13, 7, 15);
  }
  VM_UNROLL for (int h = 0; h < 8; h += 4) {
    b[h] = __builtin_shufflevector(a[h], a[h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    b[h + 1] = __builtin_shufflevector(a[h + 1], a[h + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    b[h + 2] = __builtin_shufflevector(a[h], a[h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    b[h + 3] = __builtin_shufflevector(a[h + 1], a[h + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  VM_UNROLL for (int t = 0; t < 4; ++t) {
    const V8 low = __builtin_shufflevector(b[t], b[t + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    const V8 high = __builtin_shufflevector(b[t], b[t + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    std::memcpy(d + t * w, &low, sizeof low);
    std::memcpy(d + (t + 4) * w, &high, sizeof high);
  }
}

// Whether the processor offers the 512-bit transposes (whatever kernel is
// selected: the packed values are the same either way).
bool HasAvx512() {
  static const bool has = BestSupported() == GemmKernel::Avx512;
  return has;
}

// Packs the summation rows [k0, k0 + kb) of the panel indices [p0, p0 + pb)
// of X(p, k) = x[p * ps + k * ks] into micro-panels of w indices:
// out[(g * kb + k) * w + r] = X(p0 + g * w + r, k0 + k), zero past pb.
// A is packed with p its rows, B with p its columns.
template <class T>
void Pack(const T* x, size_t ps, size_t ks, size_t p0, size_t pb, size_t k0, size_t kb, size_t w, double* out) {
  constexpr size_t kRun = 8;  // summation indices per pass of the transposing copy
  for (size_t g = 0; g * w < pb; ++g) {
    double* panel = out + g * kb * w;
    const size_t count = std::min(w, pb - g * w);
    const T* src = x + (p0 + g * w) * ps + k0 * ks;
    if (ps == 1) {  // the w indices of one summation row are contiguous
      for (size_t k = 0; k < kb; ++k) {
        const T* s = src + k * ks;
        double* d = panel + k * w;
        for (size_t r = 0; r < count; ++r) d[r] = static_cast<double>(s[r]);
        for (size_t r = count; r < w; ++r) d[r] = 0.0;
      }
      continue;
    }
    // Transposing copy, a few summation indices at a time so that the
    // writes stay within a few cache lines; eight by eight in registers
    // where the processor can and the panel is whole.
    size_t fast = 0;
    if (ks == 1 && count == w && w % 8 == 0 && HasAvx512()) {
      fast = kb / 8 * 8;
      for (size_t r = 0; r < w; r += 8)
        for (size_t k = 0; k < fast; k += 8) Transpose8x8(src + r * ps + k, ps, panel + k * w + r, w);
    }
    for (size_t k = fast; k < kb; k += kRun) {
      const size_t run = std::min(kRun, kb - k);
      double* d = panel + k * w;
      for (size_t r = 0; r < w; ++r) {
        if (r >= count) {
          for (size_t t = 0; t < run; ++t) d[t * w + r] = 0.0;
          continue;
        }
        const T* s = src + r * ps + k * ks;
        for (size_t t = 0; t < run; ++t) d[t * w + r] = static_cast<double>(s[t * ks]);
      }
    }
  }
}

void PrefetchTile(const double* c, size_t ldc, size_t rows, size_t cols) {
  for (size_t j = 0; j < cols; ++j)
    for (size_t r = 0; r < rows; r += 8) __builtin_prefetch(c + r + j * ldc, 1);
}

size_t RoundUp(size_t v, size_t step) { return (v + step - 1) / step * step; }

// Work buffers of the products, kept per thread between calls: fresh memory
// costs a page fault per page, which on some systems is slower than the
// product itself. Blocks above kKeepLimit doubles are given back at once.
class Workspace {
 public:
  double* Get(size_t n) {
    if (n > m_size) {
      m_buffer.reset(new (std::nothrow) double[n]);
      m_size = m_buffer ? n : 0;
    }
    return m_buffer.get();
  }
  void Trim() {
    if (m_size > kKeepLimit) {
      m_buffer.reset();
      m_size = 0;
    }
  }

 private:
  static constexpr size_t kKeepLimit = size_t{4} << 20;  // 32 MB
  std::unique_ptr<double[]> m_buffer;
  size_t m_size = 0;
};

thread_local Workspace t_workspace;

constexpr size_t kPackedBBudget = size_t{1} << 20;  // doubles (8 MB) of packed B per column block

// The blocked product. For each block of NC columns, B is packed whole;
// then for each block of MC rows the tile sums run through all summation
// blocks into a block of C held in double, which goes to `sink` when
// complete. `upper`: only the tiles that reach on or above the diagonal are
// computed (the others hold no meaningful values).
// Where the packed A of a PackedLeft (m x n) keeps the block of rows from i0
// and summation indices from k0: the row blocks before it are full (mc is
// a multiple of mr), and within its row block the summation blocks before
// k0 are kc wide.
size_t PackedOffset(const KernelChoice& kc, size_t m, size_t n, size_t i0, size_t k0) {
  const size_t mcMax = std::min(kc.mc, m);
  const size_t ib = std::min(mcMax, m - i0);
  return i0 * n + RoundUp(ib, kc.mr) * k0;
}

template <class TA, class TB>
bool Blocked(size_t m, size_t n, size_t q, const TA* a, size_t ais, size_t aks, const TB* b, size_t bks, size_t bjs,
             bool upper, BlockSink sink, void* context, const double* packedA = nullptr,
             const KernelChoice* packedKernel = nullptr) {
  if (m == 0 || q == 0) return true;
  const KernelChoice& kc = packedA != nullptr ? *packedKernel : Choice();
  constexpr bool kExact = std::is_same_v<TA, float> && std::is_same_v<TB, float>;
  const MicroKernel kernel = kExact ? kc.fused : kc.separate;
  const size_t mr = kc.mr, nr = kc.nr;
  const size_t kcMax = std::max<size_t>(1, std::min(kc.kc, n));
  const size_t mcMax = std::min(kc.mc, m);
  // Columns per block: as many as the packed-B budget allows, but at least
  // a few hundred so that A is not packed too often.
  size_t nc = std::min(kNc, kPackedBBudget / std::max<size_t>(1, n));
  nc = RoundUp(std::min(std::max<size_t>(nc, 384), q), nr);

  const size_t ldcb = RoundUp(mcMax, mr);                // leading dimension of the C block
  const size_t aSize = packedA != nullptr ? 0 : RoundUp(ldcb * kcMax, 8);  // packed A: one MC x KC block
  const size_t bSize = RoundUp(nc * std::max<size_t>(1, n), 8);  // packed B: all summation rows of NC columns
  const size_t cSize = ldcb * nc;
  double* work = t_workspace.Get(aSize + bSize + cSize);
  if (!work) return false;
  double* ap = work;
  double* bp = ap + aSize;
  double* cb = bp + bSize;

  bool ok = true;
  for (size_t j0 = 0; ok && j0 < q; j0 += nc) {
    const size_t jb = std::min(nc, q - j0);
    const size_t jbPadded = RoundUp(jb, nr);
    for (size_t k0 = 0; k0 < n; k0 += kcMax)
      Pack(b, bjs, bks, j0, jb, k0, std::min(kcMax, n - k0), nr, bp + k0 * jbPadded);
    for (size_t i0 = 0; ok && i0 < m; i0 += mcMax) {
      const size_t ib = std::min(mcMax, m - i0);
      if (upper && i0 > j0 + jb - 1) break;  // this and all later row blocks lie below the diagonal
      if (n == 0) std::fill(cb, cb + cSize, 0.0);
      for (size_t k0 = 0; k0 < n; k0 += kcMax) {
        const size_t kb = std::min(kcMax, n - k0);
        const bool first = k0 == 0;
        const double* ablock = ap;
        if (packedA != nullptr)
          ablock = packedA + PackedOffset(kc, m, n, i0, k0);
        else
          Pack(a, ais, aks, i0, ib, k0, kb, mr, ap);
        const double* bblock = bp + k0 * jbPadded;
        for (size_t jr = 0; jr < jb; jr += nr) {
          const double* bpanel = bblock + (jr / nr) * kb * nr;
          const size_t colEnd = j0 + std::min(jr + nr, jb) - 1;  // last column of the tile
          for (size_t ir = 0; ir < ib; ir += mr) {
            if (upper && i0 + ir > colEnd) break;
            double* ct = cb + ir + jr * ldcb;
            if (!first && ir + mr < ib) PrefetchTile(ct + mr, ldcb, mr, nr);
            kernel(kb, ablock + (ir / mr) * kb * mr, bpanel, ct, ldcb, first);
          }
        }
      }
      ok = sink(context, i0, j0, ib, jb, cb, ldcb);
    }
  }
  t_workspace.Trim();
  return ok;
}

struct DoubleTarget {
  double* c;
  size_t ldc;
};

bool PutBlock(void* context, size_t i0, size_t j0, size_t rows, size_t cols, const double* block, size_t ld) {
  const DoubleTarget& t = *static_cast<const DoubleTarget*>(context);
  for (size_t j = 0; j < cols; ++j) std::memcpy(t.c + i0 + (j0 + j) * t.ldc, block + j * ld, rows * sizeof(double));
  return true;
}

bool PutSymmetricBlock(void* context, size_t i0, size_t j0, size_t rows, size_t cols, const double* block,
                       size_t ld) {
  const DoubleTarget& t = *static_cast<const DoubleTarget*>(context);
  for (size_t j = 0; j < cols; ++j)
    for (size_t i = 0; i < rows && i0 + i <= j0 + j; ++i) {
      const double v = block[i + j * ld];
      t.c[(i0 + i) + (j0 + j) * t.ldc] = v;
      t.c[(j0 + j) + (i0 + i) * t.ldc] = v;
    }
  return true;
}

}  // namespace

GemmKernel SelectGemmKernel(GemmKernel kind) {
  const GemmKernel best = BestSupported();
  if (kind == GemmKernel::Auto || static_cast<int>(kind) > static_cast<int>(best)) kind = best;
  g_choice.store(&kChoices[static_cast<int>(kind)], std::memory_order_relaxed);
  return kind;
}

GemmKernel ActiveGemmKernel() { return Choice().kind; }

template <class TA, class TB>
bool GemmBlocks(size_t m, size_t n, size_t q, const TA* a, size_t ais, size_t aks, const TB* b, size_t bks,
                size_t bjs, BlockSink sink, void* context) {
  return Blocked(m, n, q, a, ais, aks, b, bks, bjs, false, sink, context);
}

template <class T>
bool SymmetricBlocks(size_t m, size_t n, const T* a, size_t ais, size_t aks, BlockSink sink, void* context) {
  return Blocked(m, n, m, a, ais, aks, a, aks, ais, true, sink, context);
}

template <class TA, class TB>
bool Gemm(size_t m, size_t n, size_t q, const TA* a, size_t ais, size_t aks, const TB* b, size_t bks, size_t bjs,
          double* c, size_t ldc) {
  DoubleTarget target{c, ldc};
  return GemmBlocks(m, n, q, a, ais, aks, b, bks, bjs, PutBlock, &target);
}

template <class T>
bool SymmetricProduct(size_t m, size_t n, const T* a, size_t ais, size_t aks, double* c, size_t ldc) {
  DoubleTarget target{c, ldc};
  return SymmetricBlocks(m, n, a, ais, aks, PutSymmetricBlock, &target);
}

void FreeDoubles::operator()(double* p) const {
  if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
}

Doubles NewDoubles(size_t count) {
  if (count > SIZE_MAX / sizeof(double)) return nullptr;
  // At least one element, so that an empty array is not taken for a failure.
  return Doubles(static_cast<double*>(HeapAlloc(GetProcessHeap(), 0, std::max<size_t>(count, 1) * sizeof(double))));
}

bool PackedLeft::Pack(size_t m, size_t n, const double* a, size_t ais, size_t aks) {
  const KernelChoice& kc = Choice();
  VM_ASSERT(kc.mc % kc.mr == 0);
  m_data.reset();
  m_rows = m_cols = 0;
  m_kernel = &kc;
  if (m == 0 || n == 0) return true;
  m_data = NewDoubles(PackedOffset(kc, m, n, (m - 1) / kc.mc * kc.mc, n));
  if (!m_data) return false;
  // Each block as a product packs it, where the product will look for it.
  const size_t mcMax = std::min(kc.mc, m), kcMax = std::max<size_t>(1, std::min(kc.kc, n));
  for (size_t i0 = 0; i0 < m; i0 += mcMax)
    for (size_t k0 = 0; k0 < n; k0 += kcMax)
      numerics::Pack(a, ais, aks, i0, std::min(mcMax, m - i0), k0, std::min(kcMax, n - k0), kc.mr,
                     m_data.get() + PackedOffset(kc, m, n, i0, k0));
  m_rows = m;
  m_cols = n;
  return true;
}

bool PackedLeft::PackSymmetric(size_t n, double* a, size_t lda) {
  // The lower triangle from the upper, a tile at a time so that both the
  // reads and the writes stay within a few pages.
  constexpr size_t kTile = 64;
  for (size_t c0 = 0; c0 < n; c0 += kTile)
    for (size_t r0 = c0; r0 < n; r0 += kTile)
      for (size_t c = c0; c < std::min(c0 + kTile, n); ++c)
        for (size_t r = std::max(r0, c + 1); r < std::min(r0 + kTile, n); ++r) a[r + c * lda] = a[c + r * lda];
  return Pack(n, n, a, size_t{1}, lda);
}

bool Gemm(const PackedLeft& a, size_t q, const double* b, size_t bks, size_t bjs, double* c, size_t ldc) {
  if (a.Rows() == 0) return true;
  DoubleTarget target{c, ldc};
  return Blocked(a.Rows(), a.Cols(), q, static_cast<const double*>(nullptr), 0, 0, b, bks, bjs, false, PutBlock,
                 &target, a.Data(), static_cast<const KernelChoice*>(a.Kernel()));
}

#define VM_GEMM_TYPES(TA, TB)                                                                                     \
  template bool Gemm<TA, TB>(size_t, size_t, size_t, const TA*, size_t, size_t, const TB*, size_t, size_t, double*, \
                             size_t);                                                                            \
  template bool GemmBlocks<TA, TB>(size_t, size_t, size_t, const TA*, size_t, size_t, const TB*, size_t, size_t,   \
                                   BlockSink, void*);
#define VM_SYMMETRIC_TYPE(T)                                                                          \
  template bool SymmetricProduct<T>(size_t, size_t, const T*, size_t, size_t, double*, size_t);        \
  template bool SymmetricBlocks<T>(size_t, size_t, const T*, size_t, size_t, BlockSink, void*);
VM_GEMM_TYPES(float, float)
VM_GEMM_TYPES(double, double)
VM_GEMM_TYPES(float, double)
VM_GEMM_TYPES(double, float)
VM_SYMMETRIC_TYPE(float)
VM_SYMMETRIC_TYPE(double)

}  // namespace numerics
