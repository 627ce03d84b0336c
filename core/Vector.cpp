// Vector: the core's one-dimensional float array, a view of one matrix
// column, with its element-wise arithmetic and statistics.
#include "core/Vector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/FloatKernels.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/NVector.h"

namespace {

// Passed with each declared error. The shared helpers below take one as a parameter, so that the
// error names the public method and not the helper.
constexpr const char* kSrcAdd = "Vector::Add (Vector *)";
constexpr const char* kSrcSub = "Vector::Sub (Vector *)";
constexpr const char* kSrcMulValue = "Vector::Mul (float)";
constexpr const char* kSrcMulVector = "Vector::Mul (Vector *)";
constexpr const char* kSrcMulMatrix = "Vector::Mul (Vector *, Matrix *)";
constexpr const char* kSrcProdMatrix = "Vector::Prod (Matrix *, Vector *)";
constexpr const char* kSrcDivValue = "Vector :: Div (float, float)";
constexpr const char* kSrcDivVector = "Vector::Div (Vector *)";
constexpr const char* kSrcMag = "Vector::Mag (unsigned long, unsigned long)";
constexpr const char* kSrcNormalize = "Vector::Normalize (unsigned long, unsigned long)";
constexpr const char* kSrcProduct = "Vector::Product (unsigned long, unsigned long)";
constexpr const char* kSrcRange = "Vector::Range (float &, float &, unsigned long, unsigned long)";
constexpr const char* kSrcDistance = "Vector::Distance (Vector *, unsigned long, unsigned long): uEndIndex";

// The squares are float products while the square of the sum is exact, so
// for (nearly) constant data q - s*s/n can come out a few roundings below
// zero; a variance is never negative. NaN stays NaN.
double NotNegative(double variance) { return variance < 0 ? 0.0 : variance; }

// Stricter on the negative side than BeyondFloat: -2e38 is an overflow here but is kept there. NaN
// fails both comparisons and is not an overflow.
bool IsOverflow(double r) { return r >= kMissingAsDouble || r <= -kMissingAsDouble; }

// The overflow rule of products and sums stored as floats: 1e38 or more, or
// a negative value that no float holds (it would be stored as -infinity).
// Negative values a float does hold are kept as they are.
bool BeyondFloat(double r) { return r >= kMissingAsDouble || r < -static_cast<double>(FLT_MAX); }

// d[i] += sign * s[i] in double, stopping at the first result beyond +-1e38
// (10178 declared; the earlier elements stay changed).
bool AddElements(const char* source, float* d, const float* s, ULONG n, double sign) {
  for (ULONG i = 0; i < n; ++i) {
    // The sum is tested in double before it is narrowed. 6e37 + 6e37 = 1.2e38 would fit a float,
    // yet it is refused because values from 1e38 up collide with the missing mark.
    double r = static_cast<double>(d[i]) + sign * s[i];
    if (IsOverflow(r)) {
      err_DeclareCode(source, kErrOverflow);
      return false;
    }
    d[i] = static_cast<float>(r);
  }
  return true;
}

// Resizes v to the sums and stores them; a sum of 1e38 or more, or one below
// the float range, declares 10178 and ends the copy with false.
bool StoreSums(Vector& v, const std::vector<double>& sums, const char* source) {
  // The sums are complete before v is resized, so v may itself be the operand they were computed
  // from. After an overflow at k, the elements before k already hold their new values.
  if (!v.Resize(static_cast<ULONG>(sums.size()))) return false;
  float* d = v.Data();
  for (size_t k = 0; k < sums.size(); ++k) {
    if (BeyondFloat(sums[k])) {
      err_DeclareCode(source, kErrOverflow);
      return false;
    }
    d[k] = static_cast<float>(sums[k]);
  }
  return true;
}

// d[i] *= factor(i) in double; a product of 1e38 or more is stored as 1e38,
// the missing mark, and so is a negative one below the float range, which
// would otherwise leave -infinity behind a successful call. The pass always
// finishes; then 10178 is declared when any was clamped.
template <class Factor>
bool MulElements(const char* source, float* d, ULONG n, Factor factor) {
  bool clamped = false;
  for (ULONG i = 0; i < n; ++i) {
    double r = static_cast<double>(d[i]) * factor(i);
    if (BeyondFloat(r)) {
      d[i] = kMissing;
      clamped = true;
    } else {
      d[i] = static_cast<float>(r);
    }
  }
  if (clamped) {
    err_DeclareCode(source, kErrOverflow);
    return false;
  }
  return true;
}

// Merge sort of n floats (and their indices when idx is set) with the tie
// rule of the core: a pair is swapped only when strictly out of order, and a
// merge takes the second part's element when it is <= (ascending) or >=
// (descending) the first part's, so equal values come out second part
// first.
void MergeSort(float* a, ULONG* idx, size_t n, float* sa, ULONG* si, bool desc) {
  // The scratch arrays need n entries and serve the whole recursion, since both halves are
  // finished before the merge writes to them. With equal values marked a and b, (2a, 5, 2b) splits
  // into (2a, 5) and (2b) and comes out as 2b, 2a, 5.
  if (n < 2) return;
  if (n == 2) {
    bool swap = desc ? a[0] < a[1] : a[0] > a[1];
    if (swap) {
      std::swap(a[0], a[1]);
      if (idx) std::swap(idx[0], idx[1]);
    }
    return;
  }
  // The first part takes the odd element: 5 splits into 3 and 2.
  size_t h = (n + 1) / 2;
  MergeSort(a, idx, h, sa, si, desc);
  MergeSort(a + h, idx ? idx + h : nullptr, n - h, sa, si, desc);
  size_t i = 0, j = h, k = 0;
  while (i < h && j < n) {
    bool second = desc ? a[j] >= a[i] : a[j] <= a[i];
    size_t from = second ? j++ : i++;
    sa[k] = a[from];
    if (idx) si[k] = idx[from];
    ++k;
  }
  while (i < h) {
    sa[k] = a[i];
    if (idx) si[k] = idx[i];
    ++k, ++i;
  }
  while (j < n) {
    sa[k] = a[j];
    if (idx) si[k] = idx[j];
    ++k, ++j;
  }
  // The merged run goes back into a, where the calling level expects its sorted halves.
  std::memcpy(a, sa, n * sizeof(float));
  if (idx) std::memcpy(idx, si, n * sizeof(ULONG));
}

// Allocates the scratch space once for the whole sort. If that fails, nothing has been moved and
// the result is false; fewer than two elements succeed without any allocation.
bool SortRange(float* a, ULONG* idx, size_t n, bool desc) {
  if (n < 2) return true;
  float* sa = static_cast<float*>(i_malloc(static_cast<ULONG>(n * sizeof(float)), nullptr));
  ULONG* si = idx ? static_cast<ULONG*>(i_malloc(static_cast<ULONG>(n * sizeof(ULONG)), nullptr)) : nullptr;
  if (!sa || (idx && !si)) {
    if (sa) i_free(sa);
    if (si) i_free(si);
    return false;
  }
  MergeSort(a, idx, n, sa, si, desc);
  i_free(sa);
  if (si) i_free(si);
  return true;
}

}  // namespace

// ------------------------------------------------------------ construction

Vector::Vector() : DataType(vtVector), m_bOwnsMatrix(true), m_pMatrix(new Matrix(false)) {
  // An owning vector holds one reference on its private matrix, and the destructor gives it back.
  m_pMatrix->AddRef();
}

// The elements live in a matrix of one column and size rows. The second argument has no effect.
Vector::Vector(ULONG size, ULONG) : DataType(vtVector), m_bOwnsMatrix(true), m_pMatrix(new Matrix(1, size, false)) {
  m_pMatrix->AddRef();
}

// Starts as an empty owning vector, so a null src leaves it empty. Copy takes the visible
// elements, not a hidden tail.
Vector::Vector(Vector* src) : Vector() {
  if (src) Copy(src);
}

Vector::Vector(NVectorFloat* store, bool share) : DataType(vtVector), m_bOwnsMatrix(true) {
  // A store can serve directly only if it is two-dimensional, of float type and with a high mark
  // of 1 in dimension 0, the shape of a single column. If sharing was asked for and the store does
  // not fit, the vector stays empty; it does not fall back to copying.
  bool shareable = share && store && store->GetType() == TAGREF_TYPE_NVECTOR_FLOAT && store->GetNumDims() == 2 &&
                   store->GetHighMark(0) == 1;
  m_pMatrix = shareable ? new Matrix(store, true, false) : new Matrix(false);
  m_pMatrix->AddRef();
  if (!share && store && store->GetNumDims() == 1) Copy(store);
}

Vector::Vector(const BYTE*, const BYTE* data) : Vector() {
  if (data) Restore(data);
}

// A view takes no reference, so the matrix must outlive it. The column argument is 1-based and
// kept 0-based: 3 becomes 2, and 0 is taken as the first column.
Vector::Vector(Matrix* m, ULONG column)
    : DataType(vtVector), m_bOwnsMatrix(false), m_pMatrix(m), m_ulColumn(column ? column - 1 : 0) {}

// A view must not release a matrix it never added a reference to.
Vector::~Vector() {
  if (m_bOwnsMatrix && m_pMatrix) m_pMatrix->Release();
}

DataType* Vector::Instantiate(const BYTE* kindField, const BYTE* data) { return new Vector(kindField, data); }

// ----------------------------------------------------------------- archive

// A block beyond the 32-bit size word reports the largest size, which no
// real block has (sizes are 16 + a multiple of 4); Archive then refuses it.
ULONG Vector::GetArchiveSize() {
  unsigned long long need = 16ull + 4ull * TrueSize();
  return need > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(need);
}

// Uses the same layout as SVector: visible size, true size, the constants 1 and 0 where SVector
// has base and grow step, then all true elements. Three elements make 16 + 12 = 28 bytes. On
// failure size is set to 0.
BYTE* Vector::Archive(ULONG& size) {
  size = GetArchiveSize();
  BYTE* block = size == 0xFFFFFFFFu ? nullptr : static_cast<BYTE*>(i_malloc0(size, nullptr));
  if (!block) {
    size = 0;
    return nullptr;
  }
  ULONG t = TrueSize();
  DT_Write32(block, Size());
  DT_Write32(block + 4, t);
  DT_Write32(block + 8, 1);
  DT_Write32(block + 12, 0);
  if (t) std::memcpy(block + 16, Data(), 4 * static_cast<size_t>(t));
  return block;
}

// The visible size is applied last, because Resize and the copy work on the true size. With words
// 2 and 5, five floats are copied, two stay visible and the result points 36 bytes past the start.
// The caller must know that the block is complete, for instance from ArchiveBlockSize.
const BYTE* Vector::Restore(const BYTE* block) {
  if (!block) return nullptr;
  ULONG size = DT_Read32(block), t = DT_Read32(block + 4);
  if (!Resize(t)) return nullptr;
  if (t) std::memcpy(Data(), block + 16, 4 * static_cast<size_t>(t));
  LimitSize(size);
  return block + 16 + 4 * static_cast<size_t>(t);
}

// Measures a block without restoring it, and 0 means refused. The need is computed in 64 bits so
// that a huge true size cannot wrap round to a small one.
size_t Vector::ArchiveBlockSize(const BYTE* data, size_t available) {
  if (!data || available < 16) return 0;
  ULONG size = DT_Read32(data), t = DT_Read32(data + 4);
  unsigned long long need = 16ull + 4ull * t;
  if (size > t || need > available) return 0;
  return static_cast<size_t>(need);
}

// ---------------------------------------------------------- element access

float* Vector::Data() { return m_pMatrix ? m_pMatrix->ColPtr(m_ulColumn + 1) : nullptr; }
// The stored column is 0-based while the matrix counts columns from 1, hence the + 1.
const float* Vector::Data() const { return m_pMatrix ? m_pMatrix->ColPtr(m_ulColumn + 1) : nullptr; }

// A column view whose column the matrix no longer has (the matrix shrank
// while someone still held the view) has no elements.
ULONG Vector::Size() const { return HasColumn() ? m_pMatrix->GetRows() : 0; }
ULONG Vector::TrueSize() const { return HasColumn() ? m_pMatrix->StoreRows() : 0; }
bool Vector::HasColumn() const { return m_pMatrix && m_ulColumn < m_pMatrix->StoreCols(); }

// Indices start at 1. An index outside the vector gives the same value as a missing element, so a
// caller that must tell them apart checks Size().
float Vector::Get(ULONG i) const {
  if (i == 0 || i > Size()) return kMissing;
  return Data()[i - 1];
}

// Never grows the vector; an index outside the visible size is refused.
bool Vector::Set(ULONG i, float value) {
  if (i == 0 || i > Size()) return false;
  Data()[i - 1] = value;
  return true;
}

bool Vector::Set(float value, ULONG start, ULONG end) {
  if (!GoodRange(start, end)) return false;
  // The 1-based inclusive range becomes a half-open one: start 2 and end 4 fill array positions 1
  // to 3.
  std::fill(Data() + start - 1, Data() + end, value);
  return true;
}

float* Vector::ShareRef(ULONG i) { return m_pMatrix ? m_pMatrix->ShareRef(m_ulColumn + 1, i) : nullptr; }

// Acts on the whole matrix, so resizing a column view changes the row count of every other column
// too. The column count is kept, but raised to 1 for a matrix that has none yet.
bool Vector::Resize(ULONG n) { return m_pMatrix && m_pMatrix->Resize(std::max<ULONG>(m_pMatrix->StoreCols(), 1), n); }

// The visible row count belongs to the matrix, so for a view this limits its neighbours as well.
bool Vector::LimitSize(ULONG n) { return m_pMatrix && m_pMatrix->LimitRows(n); }

bool Vector::IsActual() const { return Size() == TrueSize(); }

bool Vector::Actualize() { return LimitSize(TrueSize()); }

// An end of 0 means the last element, and an end past the last is pulled back to it.
void Vector::FixEndIndex(ULONG& end) const {
  if (end == 0 || end > Size()) end = Size();
}

// Writes the resolved end back for the caller's loop. For 5 elements, (2, 0) and (2, 9) both
// become 2 to 5, while (6, 0) fails. An empty vector always fails, as end becomes 0 and start must
// be at least 1, so callers need no separate test for it.
bool Vector::GoodRange(ULONG start, ULONG& end) const {
  FixEndIndex(end);
  return start >= 1 && start <= end;
}

// The visible elements go into a new one-dimensional store that is handed to the caller; an empty
// vector gives null, not an empty store.
NVectorFloat* Vector::GenCopy() const {
  ULONG n = Size();
  if (n == 0) return nullptr;
  NVectorFloat* copy = new NVectorFloat(1, n);
  if (!copy) return nullptr;
  if (BYTE* d = copy->GetData()) std::memcpy(d, Data(), 4 * static_cast<size_t>(n));
  return copy;
}

// ----------------------------------------------------------------- copying

bool Vector::Copy(const float* src, ULONG start, ULONG end) {
  if (!src) return false;
  FixEndIndex(end);
  if (start == 0 || start > end) return false;
  // The vector is not resized, and src must hold as many floats as the resolved range: for 10
  // elements with start 3 and end 0 that is 8. memmove allows src to lie within this vector's own
  // data.
  std::memmove(Data() + start - 1, src, 4 * static_cast<size_t>(end - start + 1));
  return true;
}

bool Vector::CopyContents(float* dst, ULONG start, ULONG end) const {
  if (!dst) return false;
  // An end beyond the last element is refused here and not pulled back, so a successful call has
  // filled dst with the full count that was asked for.
  if (end == 0) end = Size();
  if (start == 0 || start > end || end > Size()) return false;
  std::memmove(dst, Data() + start - 1, 4 * static_cast<size_t>(end - start + 1));
  return true;
}

// Both addresses are fetched after Resize, since src may be a view of the same matrix, whose
// storage Resize can move. Copying onto itself changes nothing, and any hidden tail stays.
bool Vector::Copy(Vector* src) {
  if (!src) return false;
  if (src == this) return true;
  ULONG n = src->Size();
  if (!Resize(n)) return false;
  if (n) std::memmove(Data(), src->Data(), 4 * static_cast<size_t>(n));
  return true;
}

// The vector takes its new size before any element is read, so a failure further on leaves it
// resized.
bool Vector::Copy(NVectorFloat* src) {
  if (!src) return false;
  ULONG n = src->GetNumElements();
  if (src->GetNumDims() == 0) n = 0;
  if (!Resize(n)) return false;
  if (n == 0) return true;
  // Only a plain float store can be copied as one block; an overlay, a permuted store or another
  // element type goes through the traversal below.
  if (src->GetType() == TAGREF_TYPE_NVECTOR_FLOAT && !src->IsOverlay() && !src->IsPermuted() && src->GetData()) {
    std::memcpy(Data(), src->GetData(), 4 * static_cast<size_t>(n));
    return true;
  }
  // Element by element in row-major order through the converting getter.
  ULONG dims = src->GetNumDims();
  std::vector<ULONG> index(dims, 0);
  float* d = Data();
  if (!src->TraversalBegin(nullptr, nullptr)) return false;
  ULONG k = 0;
  do {
    for (ULONG i = 0; i < dims; ++i) index[i] = src->TraversalIndex(i);
    // The bound keeps writes within the vector should the traversal yield more than n elements,
    // and the final comparison reports one that yields fewer.
    if (k < n) d[k++] = NVectorFloat::GetFrom(src, index.data(), dims);
  } while (src->TraversalNext());
  src->TraversalEnd();
  return k == n;
}

// -------------------------------------------------------------- arithmetic

bool Vector::Add(float value, ULONG start, ULONG end) {
  if (!GoodRange(start, end)) return false;
  fk::Add(Data() + start - 1, end - start + 1, value);
  return true;
}

// Negating a float is exact, so adding -value rounds just as subtracting value would.
bool Vector::Sub(float value) { return Add(-value); }

// Works on the common length: the surplus of a longer vector is ignored in b and left unchanged in
// this one.
bool Vector::Add(Vector* b) { return b && AddElements(kSrcAdd, Data(), b->Data(), std::min(Size(), b->Size()), 1.0); }

bool Vector::Sub(Vector* b) { return b && AddElements(kSrcSub, Data(), b->Data(), std::min(Size(), b->Size()), -1.0); }

bool Vector::Add(Vector* a, Vector* b) {
  if (!a || !b) return false;
  // b may be this very vector, and Copy(a) would overwrite it before it is added, so it is guarded
  // first. The result has the shorter length: sizes 5 and 3 give 3, and so do 3 and 5.
  UnaliasedSource<Vector> other(b, this);
  return Copy(a) && (Size() <= other->Size() || Resize(other->Size())) && Add(other.get());
}

bool Vector::Sub(Vector* a, Vector* b) {
  if (!a || !b) return false;
  UnaliasedSource<Vector> other(b, this);
  return Copy(a) && (Size() <= other->Size() || Resize(other->Size())) && Sub(other.get());
}

bool Vector::Mul(float value) {
  float* d = Data();
  ULONG n = Size();
  // Without a float product of 1e38 or more, or of -FLT_MAX or less (negating
  // the factor is exact), no exact product passes either limit, and the
  // float products are the exact ones rounded: multiply in float.
  if (!fk::AnyProductAtLeast(d, n, value, kMissing) && !fk::AnyProductAtLeast(d, n, -value, FLT_MAX)) {
    fk::Scale(d, n, value);
    return true;
  }
  // The slower path, taken when some product may pass a limit. With value 3, an element of 5e37
  // would become 1.5e38 and is stored as 1e38, while the remaining elements are still multiplied.
  return MulElements(kSrcMulValue, d, n, [value](ULONG) { return value; });
}

bool Vector::Mul(Vector* b) {
  if (!b) return false;
  const float* s = b->Data();
  // Each factor is read before the element at the same position is written, so b may be this
  // vector and the result is then its squares.
  return MulElements(kSrcMulVector, Data(), std::min(Size(), b->Size()), [s](ULONG i) { return s[i]; });
}

bool Vector::Mul(float value, Vector* src) { return src && Copy(src) && Mul(value); }
bool Vector::Mul(Vector* src, float value) { return Mul(value, src); }

bool Vector::Mul(Vector* a, Vector* b) {
  if (!a || !b) return false;
  // Copying the shorter operand gives the result its final length at once, with no cut afterwards
  // as in Add. The longer one is guarded because it may be this vector.
  Vector* shorter = (a->Size() <= b->Size()) ? a : b;
  UnaliasedSource<Vector> other((shorter == a) ? b : a, this);
  return Copy(shorter) && Mul(other.get());
}

bool Vector::Mul(Vector* v, Matrix* m) {
  if (!v || !m) return false;
  ULONG rows = m->GetRows(), cols = m->GetCols();
  if (v->Size() != rows) {
    err_DeclareCode(kSrcMulMatrix, kErrSizeMismatch);
    return false;
  }
  std::vector<double> out(cols);
  const float* x = v->Data();
  // Row vector times matrix: each result is v against one column. For v = (1, 2) and the columns
  // (3, 4) and (5, 6) the results are 3 + 8 = 11 and 5 + 12 = 17.
  for (ULONG j = 0; j < cols; ++j) {
    const float* c = m->ColPtr(j + 1);
    double s = 0;
    for (ULONG i = 0; i < rows; ++i) s += c[i] * x[i];
    out[j] = s;
  }
  return StoreSums(*this, out, kSrcMulMatrix);
}

bool Vector::Prod(Matrix* m, Vector* v) {
  if (!v || !m) return false;
  ULONG rows = m->GetRows(), cols = m->GetCols();
  if (v->Size() != cols) {
    err_DeclareCode(kSrcProdMatrix, kErrSizeMismatch);
    return false;
  }
  std::vector<double> out(rows, 0.0);
  const float* x = v->Data();
  // Matrix times column vector, accumulated column by column so that memory is read in sequence
  // and not across rows. For the columns (3, 4) and (5, 6) and v = (1, 2) the results are 3 + 10 =
  // 13 and 4 + 12 = 16.
  for (ULONG j = 0; j < cols; ++j) {
    const float* c = m->ColPtr(j + 1);
    float xj = x[j];
    for (ULONG i = 0; i < rows; ++i) out[i] += c[i] * xj;
  }
  return StoreSums(*this, out, kSrcProdMatrix);
}

bool Vector::Div(float value, float tolerance) {
  // The limits themselves count as zero, so a tolerance of 0 still refuses an exact 0. The test
  // comes before the loop and a refusal changes nothing.
  if (value >= -tolerance && value <= tolerance) {
    err_DeclareCode(kSrcDivValue, kErrDivideByZero);
    return false;
  }
  float* d = Data();
  ULONG n = Size();
  for (ULONG i = 0; i < n; ++i) d[i] /= value;
  return true;
}

// Sizes must match, unlike in Mul. Divisors are tested as the loop reaches them, so a zero at
// position i leaves the elements before it already divided.
bool Vector::Div(Vector* b, float tolerance) {
  if (!b || b->Size() != Size()) return false;
  float* d = Data();
  const float* s = b->Data();
  ULONG n = Size();
  for (ULONG i = 0; i < n; ++i) {
    if (s[i] >= -tolerance && s[i] <= tolerance) {
      err_DeclareCode(kSrcDivVector, kErrDivideByZero);
      return false;
    }
    d[i] /= s[i];
  }
  return true;
}

bool Vector::Div(Vector* a, Vector* b, float tolerance) {
  if (!a || !b || a->Size() != b->Size()) return false;
  // The divisor is guarded before Copy(a) overwrites this vector, since b may be the same object.
  UnaliasedSource<Vector> divisor(b, this);
  return Copy(a) && Div(divisor.get(), tolerance);
}

// The range determines the magnitude, but the division covers the whole vector. (3, 4) has
// magnitude 5 and becomes (0.6, 0.8); an all-zero range fails with the division's error.
bool Vector::Norm2(ULONG start, ULONG end) {
  float m = Mag(start, end);
  if (m >= kMissing) return false;
  return Div(m, static_cast<float>(kZeroTolerance));
}

// Scales by the sum: (1, 3) becomes (0.25, 0.75). As in Norm2, the range limits what is summed and
// not what is divided.
bool Vector::Normalize(ULONG start, ULONG end) {
  double s = Sum(start, end);
  // Tested before the sum is narrowed to float; an infinite divisor would turn finite elements
  // into zeros and report success.
  if (BeyondFloat(s)) {
    err_DeclareCode(kSrcNormalize, kErrOverflow);
    return false;
  }
  return Div(static_cast<float>(s), kFloatEps);
}

bool Vector::RangeScale() {
  float lo, hi;
  if (!Range(lo, hi, 1, 0)) return false;
  // The divisor is tested before anything changes: a constant vector fails
  // with the division's error and keeps its values.
  const float range = hi - lo, tolerance = static_cast<float>(kZeroTolerance);
  if (range >= -tolerance && range <= tolerance) return Div(range, tolerance);
  // Shifting comes first, so that the minimum lands on 0 and the maximum on 1: (2, 4, 6) becomes
  // (0, 2, 4) and, divided by 4, (0, 0.5, 1).
  Sub(lo);
  return Div(range, tolerance);
}

void Vector::Trunc() {
  float* d = Data();
  ULONG n = Size();
  for (ULONG i = 0; i < n; ++i)
    if (d[i] != kMissing) d[i] = std::trunc(d[i]);
}

// NaN is unequal to everything, itself included, so Replace cannot find it and isnan is needed.
// The result tells whether anything was replaced.
bool Vector::ReplaceNAN(float value) {
  float* d = Data();
  ULONG n = Size();
  bool any = false;
  for (ULONG i = 0; i < n; ++i) {
    if (std::isnan(d[i])) {
      d[i] = value;
      any = true;
    }
  }
  return any;
}

ULONG Vector::Replace(float value, float newValue, ComparisonType type, float tolerance, ULONG start, ULONG end) {
  if (!GoodRange(start, end)) return 0;
  float* d = Data();
  ULONG count = 0;
  for (ULONG i = start - 1; i < end; ++i) {
    float x = d[i];
    bool hit = false;
    // The tolerance widens the inclusive comparisons and narrows the strict ones, so less, equal
    // and greater do not overlap. For value 5 and tolerance 0.5, less is below 4.5, equal is 4.5
    // to 5.5 and greater is above 5.5. An unknown type matches nothing.
    switch (type) {
      case ctLess: hit = x < value - tolerance; break;
      case ctLessEqual: hit = x <= value + tolerance; break;
      case ctEqual: hit = x >= value - tolerance && x <= value + tolerance; break;
      case ctGreaterEqual: hit = x >= value - tolerance; break;
      case ctGreater: hit = x > value + tolerance; break;
      default: break;
    }
    if (hit) {
      d[i] = newValue;
      ++count;
    }
  }
  return count;
}

// -------------------------------------------------------------- statistics

double Vector::Sum(ULONG start, ULONG end) const {
  if (!m_pMatrix) return kMissingD;
  return m_pMatrix->ColSum(m_ulColumn + 1, start, end);
}

double Vector::SumOfSquares(ULONG start, ULONG end) const {
  if (!m_pMatrix) return kMissingD;
  return m_pMatrix->ColSumOfSquares(m_ulColumn + 1, start, end);
}

float Vector::Mean(ULONG start, ULONG end) const {
  if (!m_pMatrix) return kMissing;
  return m_pMatrix->ColMean(m_ulColumn + 1, start, end);
}

double Vector::SumAbs(ULONG start, ULONG end) const {
  if (!GoodRange(start, end)) return kMissingD;
  const float* d = Data();
  double s = 0;
  for (ULONG i = start - 1; i < end; ++i) s += std::fabs(d[i]);
  return s;
}

double Vector::Variance(ULONG start, ULONG end) const {
  FixEndIndex(end);
  // start > end is tested before the subtraction, which is unsigned and would wrap. One element is
  // not enough, as the divisor n - 1 would be 0.
  if (start == 0 || start > end || end - start + 1 < 2) return kMissingD;
  double n = end - start + 1;
  double s = Sum(start, end), q = SumOfSquares(start, end);
  // The missing mark is checked before it enters the formula, where it would turn into an
  // ordinary-looking number.
  if (s == kMissingD || q == kMissingD) return kMissingD;
  // For (1, 2, 3, 4), s = 10 and q = 30, so 30 - 100 / 4 = 5, and 5 / 3 is about 1.667.
  return NotNegative((q - s * s / n) / (n - 1));
}

double Vector::VariancePop(ULONG start, ULONG end) const {
  FixEndIndex(end);
  if (start == 0 || start > end) return kMissingD;  // empty range: no division by zero
  double n = end - start + 1;
  double s = Sum(start, end), q = SumOfSquares(start, end);
  if (s == kMissingD || q == kMissingD) return kMissingD;
  // Divides by n, so (1, 2, 3, 4) gives 5 / 4 = 1.25, and a single element is allowed.
  return NotNegative((q - s * s / n) / n);
}

double Vector::StdDev(ULONG start, ULONG end) const {
  double v = Variance(start, end);
  // The root of the missing mark would no longer equal the mark, and callers could not recognise
  // it.
  if (v == kMissingD) return kMissingD;
  return std::sqrt(v);
}

float Vector::Mag(ULONG start, ULONG end) const {
  double q = SumOfSquares(start, end);
  if (q == kMissingD) return kMissing;
  double r = std::sqrt(q);
  // The root is tested in double, before narrowing, so an infinite one is caught here too.
  if (r >= kMissingAsDouble) {
    err_DeclareCode(kSrcMag, kErrOverflow);
    return kMissing;
  }
  return static_cast<float>(r);
}

// The plain double product, without an overflow check; Product adds that. An end beyond the last
// element is refused.
double Vector::Prod(ULONG start, ULONG end) const {
  if (end == 0) end = Size();
  if (start == 0 || start > end || end > Size()) return kMissingD;
  const float* d = Data();
  double p = 1;
  for (ULONG i = start - 1; i < end; ++i) p *= d[i];
  return p;
}

float Vector::Product(ULONG start, ULONG end) const {
  double p = Prod(start, end);
  // Only the final product is tested. Factors of 1e30, 1e20 and 1e-40 pass through 1e50 in double
  // and still give a valid 1e10.
  if (BeyondFloat(p)) {
    err_DeclareCode(kSrcProduct, kErrOverflow);
    return kMissing;
  }
  return static_cast<float>(p);
}

double Vector::Dot(Vector* b, ULONG start, ULONG end) const {
  // The end is resolved against this vector and must then lie within b. With 5 elements here and 3
  // in b, end 0 becomes 5 and fails, while end 3 works.
  if (!b || !GoodRange(start, end) || end > b->Size()) return kMissingD;
  const float* x = Data();
  const float* y = b->Data();
  double s = 0;
  for (ULONG i = start - 1; i < end; ++i) s += static_cast<double>(x[i]) * y[i];
  return s;
}

float Vector::Distance(Vector* b, ULONG start, ULONG end) const {
  if (!b) return kMissing;
  if (Size() == 0) {
    err_DeclareCode(kSrcDistance, kErrIndexRange);
    return kMissing;
  }
  if (b->Size() != Size() || !GoodRange(start, end)) return kMissing;
  const float* x = Data();
  const float* y = b->Data();
  double s = 0;
  for (ULONG i = start - 1; i < end; ++i) {
    // Must stay the same arithmetic as PairDistance in core/TriMatrix.cpp, a float difference with
    // its square summed in double, or the distance tables would no longer agree with this method.
    float d = x[i] - y[i];
    s += static_cast<double>(d) * d;
  }
  return static_cast<float>(std::sqrt(s));
}

float Vector::MeanIgnoreValue(float value) const {
  const float* d = Data();
  ULONG n = Size(), k = 0;
  double s = 0;
  for (ULONG i = 0; i < n; ++i) {
    // Compares exactly, with no tolerance. Ignoring -1 in (2, -1, 4) gives 6 / 2 = 3; if every
    // element is ignored the result is the missing mark.
    if (d[i] != value) {
      s += d[i];
      ++k;
    }
  }
  return k ? static_cast<float>(s / k) : kMissing;
}

float Vector::Median(bool sortedHint) const {
  ULONG n = Size();
  if (n == 0) return kMissing;
  const float* d = Data();
  if (n == 1) return d[0];
  auto middle = [n](const float* s) {
    // The middle pair is added in double so that two large floats cannot overflow. With n = 5 the
    // result is s[2], with n = 4 the mean of s[1] and s[2].
    return (n % 2) ? s[(n + 1) / 2 - 1] : static_cast<float>((static_cast<double>(s[n / 2 - 1]) + s[n / 2]) / 2);
  };
  // The hint is verified and not relied on: either direction will do, as both have the same
  // middle, and unsorted data falls through to the sort.
  if (sortedHint) {
    bool up = true, down = true;
    for (ULONG i = 1; i < n && (up || down); ++i) {
      if (d[i] < d[i - 1]) up = false;
      if (d[i] > d[i - 1]) down = false;
    }
    if (up || down) return middle(d);
  }
  // Sorts a copy, because the vector's own order must survive a const call.
  std::vector<float> copy(d, d + n);
  if (!SortRange(copy.data(), nullptr, n, false)) return 0;
  return middle(copy.data());
}

bool Vector::Range(float& min, float& max, ULONG start, ULONG end) const {
  if (end == 0) end = Size();
  if (start == 0 || start > end || end > Size()) {
    err_DeclareCode(kSrcRange, kErrIndexRange);
    return false;
  }
  // Each limit starts at the far end, so that an ordinary first element replaces both. Missing
  // marks are not skipped: a 1e38 in the range becomes the maximum. NaN fails both comparisons and
  // is ignored.
  min = kMissing;
  max = -kMissing;
  const float* d = Data();
  for (ULONG i = start - 1; i < end; ++i) {
    if (d[i] < min) min = d[i];
    if (d[i] > max) max = d[i];
  }
  return true;
}

float Vector::Max(ULONG start, ULONG end) const {
  float lo, hi;
  return Range(lo, hi, start, end) ? hi : kMissing;
}

float Vector::Min(ULONG start, ULONG end) const {
  float lo, hi;
  return Range(lo, hi, start, end) ? lo : -kMissing;
}

float Vector::MaxNoMT(ULONG start, ULONG end) const {
  float lo = 0, hi = 0;
  // Unlike Max, this goes through fk::RangePresent with the missing mark, pulls an end that is too
  // large back, and declares no error for a bad range.
  bool any = GoodRange(start, end) && fk::RangePresent(Data() + start - 1, end - start + 1, kMissing, lo, hi);
  return any ? hi : kMissing;
}

float Vector::MinNoMT(ULONG start, ULONG end) const {
  float lo = 0, hi = 0;
  bool any = GoodRange(start, end) && fk::RangePresent(Data() + start - 1, end - start + 1, kMissing, lo, hi);
  return any ? lo : kMissing;
}

ULONG Vector::IndexOfMax(ULONG start, ULONG end) const {
  if (!GoodRange(start, end)) return 0;
  const float* d = Data();
  // The strict comparison keeps the first of equal elements: (3, 7, 7) gives 2. The result counts
  // from the start of the vector, not of the range.
  ULONG best = start;
  for (ULONG i = start + 1; i <= end; ++i)
    if (d[i - 1] > d[best - 1]) best = i;
  return best;
}

ULONG Vector::IndexOfMin(ULONG start, ULONG end) const {
  if (!GoodRange(start, end)) return 0;
  const float* d = Data();
  ULONG best = start;
  for (ULONG i = start + 1; i <= end; ++i)
    if (d[i - 1] < d[best - 1]) best = i;
  return best;
}

bool Vector::IsInvariant(float tolerance) const {
  ULONG n = Size();
  if (n == 0) return true;
  double t = std::max(static_cast<double>(tolerance), kZeroTolerance);
  const float* d = Data();
  // Elements are compared with the first one, not with each other, so the whole spread can reach
  // twice the tolerance: with 0.25, the values 5, 4.75 and 5.25 pass.
  double lo = d[0] - t, hi = d[0] + t;
  for (ULONG i = 1; i < n; ++i)
    if (d[i] < lo || d[i] > hi) return false;
  return true;
}

bool Vector::Contains(float value, float tolerance) const {
  ULONG n = Size();
  const float* d = Data();
  for (ULONG i = 0; i < n; ++i)
    if (d[i] >= value - tolerance && d[i] <= value + tolerance) return true;
  return false;
}

bool Vector::AllNonEmptyValues() const { return m_pMatrix && m_pMatrix->ColAllNonEmptyValues(m_ulColumn + 1); }

ULONG Vector::CountMatching(float value, ULONG start, ULONG end) const {
  // Zero is a valid count, so a bad range needs a different answer.
  if (!GoodRange(start, end)) return 0xFFFFFFFFu;
  const float* d = Data();
  ULONG k = 0;
  for (ULONG i = start - 1; i < end; ++i)
    if (std::fabs(static_cast<double>(d[i]) - value) <= kZeroTolerance) ++k;
  return k;
}

// The position is 1-based within the whole vector, which leaves 0 free to mean either no match or
// a bad range.
ULONG Vector::FindFirst(float value, ULONG start, ULONG end, float tolerance) const {
  if (!GoodRange(start, end)) return 0;
  const float* d = Data();
  for (ULONG i = start - 1; i < end; ++i)
    if (d[i] >= value - tolerance && d[i] <= value + tolerance) return i + 1;
  return 0;
}

Vector* Vector::GenIndicesMatching(float value, ULONG start, ULONG end) const {
  if (!GoodRange(start, end)) return nullptr;
  std::vector<float> hits;
  const float* d = Data();
  for (ULONG i = start - 1; i < end; ++i)
    if (std::fabs(static_cast<double>(d[i]) - value) <= kZeroTolerance) hits.push_back(static_cast<float>(i + 1));
  if (hits.empty()) return nullptr;
  Vector* v = new Vector(static_cast<ULONG>(hits.size()));
  // End 0 stands for the whole new vector, which has exactly as many elements as there are hits.
  // The caller receives the vector; no hits at all give null.
  v->Copy(hits.data(), 1, 0);
  return v;
}

// ----------------------------------------------------------------- sorting

bool Vector::Sort(SortOrder order, ULONG start, ULONG end) {
  if (!GoodRange(start, end)) return false;
  return SortRange(Data() + start - 1, nullptr, end - start + 1, order == soDescending);
}

bool Vector::SortPlusIdx(SortOrder order, ULONG* idx, ULONG start, ULONG end) {
  if (!idx) return false;
  ULONG size = Size();
  if (!GoodRange(start, end)) return false;
  // idx needs Size() + 1 entries, as entry 0 is written too and positions count from 1. Sorting
  // (30, 10, 20) upwards as a whole leaves idx as 0, 2, 3, 1: the smallest value was at position
  // 2.
  for (ULONG k = 0; k <= size; ++k) idx[k] = k;
  return SortRange(Data() + start - 1, idx + 1, end - start + 1, order == soDescending);
}

bool Vector::SortIdx(SortOrder order, ULONG* idx, ULONG start, ULONG end) const {
  // The sort runs on a copy, so this vector keeps its order and only idx is written. The
  // const_cast merely fits the constructor's parameter, as Copy just reads its source.
  Vector copy(const_cast<Vector*>(this));
  copy.AddRef();  // a stack object: keep its count above 0
  return copy.SortPlusIdx(order, idx, start, end);
}
