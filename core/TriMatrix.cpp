// SVector, STriMatrix and TriMatrix: size-limited float buffers, the
// lower-triangular store built from them, and its sample distance tables.
#include "core/TriMatrix.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"

namespace {

// Passed to err_DeclareCode with the error code, so that a declared error carries the name of the
// method that raised it.
constexpr const char* kSrcRow = "STriMatrix::operator [] (unsigned long)";
constexpr const char* kSrcSquare = "TriMatrix::MakeTriFromSquare (Matrix *)";
constexpr const char* kSrcDistance = "TriMatrix::FastDistance (Matrix *)";

// The distance between samples i and j (0-based) of the p columns: float
// differences, their squares summed in double in variable order, the root
// in double, rounded to float (as Vector::Distance).
inline float PairDistance(const float* const* cols, ULONG p, ULONG i, ULONG j) {
  // Differences of 3 and 4 in two variables sum to 9 + 16 = 25 and give 5; with no variables at
  // all (p = 0) the distance is 0.
  double s = 0;
  for (ULONG k = 0; k < p; ++k) {
    const float d = cols[k][j] - cols[k][i];
    s += static_cast<double>(d) * d;
  }
  return static_cast<float>(std::sqrt(s));
}

#if defined(__x86_64__)
// The cells of samples 1..n - 1 (0-based) against every earlier sample,
// sixteen earlier samples and four later ones at a time: each lane sums its
// own pair's squares in variable order, so every cell is PairDistance's
// float (a float difference squared in double is exact, so a fused
// multiply-add rounds as the separate product and sum do). The cells left
// over at the end of each row are PairDistance's. (GCC's own intrinsics
// trip its uninitialised-value warning.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The target attribute compiles this one function for AVX-512F whatever the rest of the build
// uses, so it may run only after the caller has tested the processor for that feature.
__attribute__((target("avx512f"))) void SampleDistancesAvx512(const float* const* cols, ULONG p, ULONG n,
                                                             float* const* rows) {
  constexpr ULONG kRowsAtOnce = 4, kLanes = 16;
  ULONG i = 1;
  // Sample 0 has no earlier sample, so the blocks of four begin at 1. With n = 10 they start at 1
  // and 5; a block at 9 would need 13 samples, so sample 9 is left to the last loop.
  for (; i + kRowsAtOnce <= n; i += kRowsAtOnce) {
    ULONG j = 0;
    // The bound is i, the shortest of the four rows, so all sixteen columns lie left of the
    // diagonal in each row. With i = 33 the blocks start at 0 and 16 and the scalar loop takes
    // over at 32.
    for (; j + kLanes <= i; j += kLanes) {
      // Sixteen floats widen to sixteen doubles, which fill two 512-bit registers, so each row
      // keeps a low and a high half.
      __m512d acc[kRowsAtOnce][2];
      for (auto& a : acc) a[0] = a[1] = _mm512_setzero_pd();
      for (ULONG k = 0; k < p; ++k) {
        const float* c = cols[k];
        const __m256 v0 = _mm256_loadu_ps(c + j), v1 = _mm256_loadu_ps(c + j + 8);
        for (ULONG r = 0; r < kRowsAtOnce; ++r) {
          const __m256 own = _mm256_broadcast_ss(c + i + r);
          const __m512d d0 = _mm512_cvtps_pd(_mm256_sub_ps(v0, own));
          const __m512d d1 = _mm512_cvtps_pd(_mm256_sub_ps(v1, own));
          acc[r][0] = _mm512_fmadd_pd(d0, d0, acc[r][0]);
          acc[r][1] = _mm512_fmadd_pd(d1, d1, acc[r][1]);
        }
      }
      for (ULONG r = 0; r < kRowsAtOnce; ++r) {
        _mm256_storeu_ps(rows[i + r] + j, _mm512_cvtpd_ps(_mm512_sqrt_pd(acc[r][0])));
        _mm256_storeu_ps(rows[i + r] + j + 8, _mm512_cvtpd_ps(_mm512_sqrt_pd(acc[r][1])));
      }
    }
    // Each row finishes at its own diagonal: for i = 33 and j = 32, row 33 still lacks cell 32
    // while row 36 lacks cells 32 to 35.
    for (ULONG r = 0; r < kRowsAtOnce; ++r)
      for (ULONG jj = j; jj < i + r; ++jj) rows[i + r][jj] = PairDistance(cols, p, i + r, jj);
  }
  // At most three rows remain here; when n is below 5 no block of four fits and every row is done
  // by this loop.
  for (; i < n; ++i)
    for (ULONG j = 0; j < i; ++j) rows[i][j] = PairDistance(cols, p, i, j);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

// ------------------------------------------------------------------ SVector

SVector::SVector() : Buffer<float>(0, 1, 0) {}

// The true size is taken from the count the base class arrived at, not from the argument, so the
// two sizes agree from the start.
SVector::SVector(ULONG size, ULONG grow) : Buffer<float>(size, 1, grow), m_bFlag(1), m_ulTrueSize(m_ulCount) {}

// Base index and grow step are handed to the base class because Copy does not carry them over.
// Copy does bring src's flag, hence the assignment of 1 after it.
SVector::SVector(const SVector& src) : Buffer<float>(0, src.m_ulBase, src.m_ulGrow) {
  Copy(src);
  m_bFlag = 1;
}

// Allocates for the true size, not the visible one, to keep the class invariant. A vector of true
// size 0 has nothing to allocate and answers false.
bool SVector::Validate() {
  if (!m_pArray && m_ulTrueSize) m_pArray = Allocate(m_ulTrueSize);
  return m_pArray != nullptr;
}

// With true size 10 and visible size 4, GrowTo(7) only reveals elements 5 to 7 with whatever they
// held. GrowTo(12) first puts the count back to 10, so that the base class resizes from the real
// array size and not from the visible one.
bool SVector::GrowTo(ULONG n) {
  if (n <= m_ulTrueSize) {
    if (!m_pArray && !Validate()) return false;
    m_ulCount = n;
    return true;
  }
  Actualize();
  Buffer<float>::Resize(n);
  m_ulTrueSize = m_ulCount;
  return m_ulCount == n;
}

// False does not mean failure, since shrinking gives it too; a caller that must know whether the
// size was reached compares Size() with n.
bool SVector::Resize(ULONG n) {
  Actualize();
  bool grew = Buffer<float>::Resize(n);
  m_ulTrueSize = m_ulCount;
  return grew;
}

// No element is touched, so the cut can be undone: at true size 8, LimitSize(3) followed by
// LimitSize(8) shows the same eight floats again.
bool SVector::LimitSize(ULONG n) {
  if (n > m_ulTrueSize) return false;
  m_ulCount = n;
  return true;
}

SVector& SVector::operator=(const float& value) {
  Buffer<float>::operator=(value);
  return *this;
}

// The new array is allocated before the old one is freed, so running out of memory leaves this
// vector as it was. A source that has sizes but no array yet passes on just the sizes, and
// Validate can allocate later.
bool SVector::Copy(const SVector& src) {
  if (&src == this) return true;
  float* a = nullptr;
  if (src.m_pArray && src.m_ulTrueSize) {
    a = Allocate(src.m_ulTrueSize);
    if (!a) return false;
    std::memcpy(a, src.m_pArray, 4 * static_cast<size_t>(src.m_ulTrueSize));
  }
  FreeArray();
  m_pArray = a;
  m_ulTrueSize = src.m_ulTrueSize;
  m_ulCount = src.m_ulCount;
  m_bFlag = src.m_bFlag;
  return true;
}

// Like Copy, this allocates before it frees. The flag stays as it was, and the hidden tail of src
// is left behind: from visible 3 and true 8 comes a vector with both sizes 3.
bool SVector::vCopy(const SVector& src) {
  if (&src == this) {
    m_ulTrueSize = m_ulCount;  // the hidden tail is dropped
    return true;
  }
  float* a = nullptr;
  if (src.m_ulCount) {
    a = Allocate(src.m_ulCount);
    if (!a) return false;
    if (src.m_pArray) std::memcpy(a, src.m_pArray, 4 * static_cast<size_t>(src.m_ulCount));
  }
  FreeArray();
  m_pArray = a;
  m_ulTrueSize = m_ulCount = src.m_ulCount;
  return true;
}

// The caller gets the vector's own array, not a copy, so the pointer must not be used after a call
// that resizes or reassigns the vector.
bool SVector::GetDataAddress(void** data, long* count) {
  if (!data || !count) return false;
  *data = m_pArray;
  *count = static_cast<long>(m_ulCount);
  return true;
}

// Sixteen bytes are the four leading words. The sum is made in 64 bits because 2^30 floats need
// 2^32 + 16 bytes, which would wrap to 16 in 32 bits; such a size is reported as 0xFFFFFFFF
// instead.
ULONG SVector::GetArchiveSize() {
  unsigned long long need = 16ull + 4ull * m_ulTrueSize;
  return need > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(need);
}

BYTE* SVector::Archive(ULONG& size) {
  BYTE* block = NewArchiveBlock(size);
  if (!block) return nullptr;
  ULONG visible = m_ulCount;
  DT_Write32(block, visible);
  m_ulCount = m_ulTrueSize;  // the buffer block of the actualized vector
  WriteBuffer(block + 4);
  // Puts the visible size back; without this, archiving would actualize the vector as a side
  // effect.
  m_ulCount = visible;
  return block;
}

// The block must be as long as its size words claim, since no length is passed. RestoreBuffer sets
// the count to the true size, which is recorded before the visible size is applied: words 3 and 5
// give three visible elements out of five.
const BYTE* SVector::Restore(const BYTE* block) {
  if (!block) return nullptr;
  ULONG visible = DT_Read32(block);
  const BYTE* end = RestoreBuffer(block + 4);
  if (!end) return nullptr;
  m_ulTrueSize = m_ulCount;
  if (visible < m_ulCount) m_ulCount = visible;
  return end;
}

size_t SVector::ArchiveBlockSize(const BYTE* data, size_t available) {
  if (!data || available < 16) return 0;
  size_t inner = Buffer<float>::ArchiveBlockSize(data + 4, available - 4);
  if (inner == 0 || DT_Read32(data) > DT_Read32(data + 4)) return 0;
  return 4 + inner;
}

BYTE* SVector::OldArchive(ULONG& size) {
  size = 0;
  if (!m_pArray || m_ulCount == 0) return nullptr;
  BYTE* block = static_cast<BYTE*>(i_malloc(m_ulCount * 4, nullptr));
  if (!block) return nullptr;
  std::memcpy(block, m_pArray, 4 * static_cast<size_t>(m_ulCount));
  size = m_ulCount * 4;
  return block;
}

// --------------------------------------------------------------- STriMatrix

STriMatrix::STriMatrix() : Buffer<SVector*>(0, 1, 0) {}

// Resize makes row i with i - 1 elements, and the loop then lengthens each by one for the
// diagonal. When Resize fails the matrix stays at order 0, which is how a caller can tell.
STriMatrix::STriMatrix(ULONG n) : Buffer<SVector*>(0, 1, 0) {
  if (!Resize(n)) return;
  for (ULONG i = 1; i <= n; ++i) m_pArray[i - 1]->Resize(i);
}

STriMatrix::STriMatrix(const STriMatrix& src) : Buffer<SVector*>(0, 1, 0) { Copy(src); }

// The rows are released while the pointer array still exists; the base class knows nothing of
// their references.
STriMatrix::~STriMatrix() { ReleaseRows(); }

// Calls the base class's Resize by name, because STriMatrix::Resize calls this method and would
// recurse. Rows that are not owned keep their reference and only the pointer array goes.
void STriMatrix::ReleaseRows() {
  if (m_pArray && m_bOwnsRows) {
    for (ULONG k = 0; k < m_ulCount; ++k) {
      if (m_pArray[k]) m_pArray[k]->Release();
      m_pArray[k] = nullptr;
    }
  }
  Buffer<SVector*>::Resize(0);
  m_ulCols = 0;
}

void STriMatrix::Invalidate() { ReleaseRows(); }

SVector* STriMatrix::Row(ULONG i) const { return (i >= 1 && i <= m_ulCols && m_pArray) ? m_pArray[i - 1] : nullptr; }

// All misses on one matrix share the scratch row, so it is emptied each time in case an earlier
// caller resized it.
SVector& STriMatrix::operator[](ULONG i) {
  if (SVector* row = Row(i)) return *row;
  err_DeclareCode(kSrcRow, kErrIndexRange);
  m_empty.Resize(0);
  return m_empty;
}

ULONG STriMatrix::GetRows(ULONG i) {
  if (!CheckBounds(i)) return 0;
  SVector* row = Row(i);
  return row ? row->Size() : 0;
}

// Old contents are not kept, even when n equals the present order. Order 0 succeeds and leaves the
// matrix empty.
bool STriMatrix::Resize(ULONG n) {
  if (!m_bOwnsRows) {
    // Someone else's rows: drop the array only, then own what comes next.
    Buffer<SVector*>::Resize(0);
    m_ulCols = 0;
    m_bOwnsRows = 1;
  } else {
    ReleaseRows();
  }
  if (n == 0) return true;
  if (!Buffer<SVector*>::Resize(n) || m_ulCount != n) {
    ReleaseRows();
    return false;
  }
  for (ULONG i = 1; i <= n; ++i) {
    SVector* row = new SVector(i - 1, 0);
    // This is the one reference the matrix holds per row, and ReleaseRows gives it back.
    row->AddRef();
    m_pArray[i - 1] = row;
    // A constructor cannot return failure, so the size reached is compared instead. Row 1 rightly
    // has size 0.
    if (row->Size() != i - 1) {
      m_ulCols = i;  // release what was made
      ReleaseRows();
      return false;
    }
  }
  m_ulCols = n;
  return true;
}

// The old rows are gone before copying starts, so a failure leaves this matrix empty and not as it
// was. Row lengths come from src: a source built with its diagonal keeps i elements in row i.
bool STriMatrix::Copy(const STriMatrix& src) {
  if (&src == this) return true;
  if (!src.m_pArray) {
    ReleaseRows();
    return true;
  }
  if (!Resize(src.m_ulCols)) return false;
  for (ULONG i = 1; i <= m_ulCols; ++i) {
    SVector* from = src.Row(i);
    if (from && !m_pArray[i - 1]->Copy(*from)) {
      ReleaseRows();
      return false;
    }
  }
  return true;
}

unsigned long long STriMatrix::Size() const {
  // Widened before the multiplication, since n(n + 1) passes 32 bits from n = 65536 on. The result
  // depends on the order alone: 15 for order 5, with or without stored diagonals.
  unsigned long long n = m_ulCols;
  return n * (n + 1) / 2;
}

unsigned long long STriMatrix::SizeOf() const { return (m_ulCols + Size()) * 4; }

bool STriMatrix::GetDataAddress(float*** rows, long* last) {
  if (!rows || !last) return false;
  // At least one slot is requested, because malloc(0) may return null and an empty matrix would
  // then look like a lack of memory. In that case last becomes -1.
  float** block = static_cast<float**>(std::malloc(sizeof(float*) * (m_ulCols ? m_ulCols : 1)));
  if (!block) return false;
  for (ULONG i = 1; i <= m_ulCols; ++i) {
    SVector* row = Row(i);
    block[i - 1] = row ? row->Data() : nullptr;
  }
  *rows = block;
  *last = static_cast<long>(m_ulCols) - 1;
  return true;
}

void STriMatrix::KillDataAddress(void* block) { std::free(block); }

// ---------------------------------------------------------------- TriMatrix

bool TriMatrix::MakeTriFromSquare(Matrix* m) {
  if (!m || m->GetCols() != m->GetRows()) {
    err_DeclareCode(kSrcSquare, kErrSizeMismatch);
    return false;
  }
  ULONG n = m->GetRows();
  if (!Resize(n)) return false;
  // Row 1 has no cell left of the diagonal. Just one triangle of m is read, so for an asymmetric m
  // the other half has no influence.
  for (ULONG i = 2; i <= n; ++i) {
    float* row = m_pArray[i - 1]->Data();
    for (ULONG j = 1; j < i; ++j) row[j - 1] = m->Get(i, j);
  }
  return true;
}

bool TriMatrix::FastDistance(Matrix* x) {
  if (!x) {
    err_DeclareCode(kSrcDistance, kErrSizeMismatch);
    return false;
  }
  if (!Resize(x->GetRows())) return false;
  // Each row has its own buffer, so the addresses are gathered for SampleDistances to write
  // straight into the rows; row i sits at index i - 1.
  std::vector<float*> rows(m_ulCols);
  for (ULONG i = 1; i <= m_ulCols; ++i) rows[i - 1] = m_pArray[i - 1]->Data();
  SampleDistances(*x, rows.data());
  return true;
}

void TriMatrix::SampleDistances(const Matrix& x, float* const* rows) {
  const ULONG n = x.GetRows(), p = x.GetCols();
  // The columns of x: each holds one variable of every sample, so a run of
  // samples is contiguous in every column.
  std::vector<const float*> cols(p);
  for (ULONG k = 1; k <= p; ++k) cols[k - 1] = x.ColPtr(k);
  // Sixteen pairs at a time where the processor can; otherwise pair by pair.
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) {
    SampleDistancesAvx512(cols.data(), p, n, rows);
    return;
  }
#endif
  for (ULONG i = 1; i < n; ++i)
    for (ULONG j = 0; j < i; ++j) rows[i][j] = PairDistance(cols.data(), p, i, j);
}

// Negative values and NaN fail the first test and are passed over. With 3 at (2, 1) and 2 at both
// (3, 1) and (3, 2), the <= lets the later cell win, giving row 3 and column 2.
float TriMatrix::MinDistance(ULONG& row, ULONG& col) {
  float best = kMissing;
  for (ULONG i = 2; i <= m_ulCols; ++i) {
    SVector* r = Row(i);
    if (!r || !r->IsValid()) continue;
    ULONG len = GetRows(i);
    const float* d = r->Data();
    for (ULONG j = 1; j <= len; ++j) {
      float v = d[j - 1];
      if (v >= 0 && v <= best) {
        best = v;
        row = i;
        col = j;
      }
    }
  }
  return best;
}
