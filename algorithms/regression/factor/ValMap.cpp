// Validation segment map: the segment (pass) of every calibration sample for
// interleaved (CROSS), contiguous (STEP) and class-variable (CLASSVAR)
// validation, and the extraction of a segment's rows or of the rows outside
// it.
#include "algorithms/regression/factor/ValMap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "algorithms/framework/AlgBase.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

// Row (1-based) of the sorted class table whose value equals x exactly; 0
// when none does. The values are ascending except for a trailing class of
// values that are not numbers, which never equal anything.
ULONG FindClassRow(const Matrix* info, float x) {
  // Works on column 1 of the table, the class values. A NaN x ends at 0: every comparison with it
  // is false, so neither the binary search nor the scan can match.
  const ULONG rows = info->GetRows();
  const float* values = info->ColPtr(1);
  const float* end = values + rows;
  const float* it = std::lower_bound(values, end, x);
  if (it != end && *it == x) return static_cast<ULONG>(it - values) + 1;
  for (ULONG r = 0; r < rows; ++r)  // fallback for a table not fully ordered
    if (values[r] == x) return r + 1;
  return 0;
}

}  // namespace

// An early return leaves the object without a usable segment vector; HasMap then makes the lookups
// and extractions return 0 instead of reading it.
ValMap::ValMap(ULONG method, ULONG samples, ULONG leaveOut, ULONG remainder, Vector* classes)
    : m_ulMethod(method), m_ulSamples(samples), m_ulLeaveOut(leaveOut), m_ulRemainder(remainder) {
  m_pSegments = new (std::nothrow) Vector(samples);
  if (m_pSegments == nullptr) return;
  m_pSegments->AddRef();
  if (m_pSegments->Size() != samples) {
    Release(m_pSegments);
    return;
  }
  float* seg = m_pSegments->Data();
  const ULONG n = samples, L = leaveOut, r = remainder;
  switch (method) {
    // With n = 10, L = 3, r = 1 (s = 3) the runs are 1 2 3 4, 1 2 3, 1 2 3. Segment 1 thus holds
    // samples 1, 5 and 8, and segment 4 only sample 4. Segments 1 to s get one sample from each
    // run, so L samples; segment s + 1 gets r.
    case CROSS: {
      if (L == 0) break;
      const ULONG s = n / L;
      ULONG i = 0;
      for (ULONG j = 1; j <= L && i < n; ++j) {
        for (ULONG k = 1; k <= s && i < n; ++k) seg[i++] = static_cast<float>(k);
        if (j <= r && i < n) seg[i++] = static_cast<float>(s + 1);
      }
      // With the remainder n mod L every sample has its segment.
      VM_ASSERT(r != n % L || i == n);
      break;
    }
    // With n = 10, L = 3, r = 1 samples 1-3 get segment 1, 4-6 segment 2, 7-9 segment 3 and sample
    // 10 segment 4.
    case STEP: {
      if (L == 0) break;
      const ULONG s = n / L;
      for (ULONG j = 1; j <= s; ++j)
        for (ULONG i = (j - 1) * L; i < j * L && i < n; ++i) seg[i] = static_cast<float>(j);
      // The start is clamped to 0 because n - r is unsigned and would wrap for r > n.
      if (r > 0)
        for (ULONG i = n > r ? n - r : 0; i < n; ++i) seg[i] = static_cast<float>(s + 1);
      break;
    }
    case CLASSVAR:
      MakeMapFromClassVar(classes);
      break;
    default:
      break;
  }
}

ValMap::~ValMap() {
  Release(m_pSegments);
  Release(m_pClassInfo);
}

// Runs only from the constructor, after the segment vector was allocated, so m_pSegments is not
// null here.
void ValMap::MakeMapFromClassVar(Vector* classes) {
  Release(m_pClassInfo);
  Matrix* info = classes ? GetQrlClassInfo(classes) : nullptr;
  // Two columns are needed: the class value in column 1 for FindClassRow and the class size in
  // column 2 for GetSegmentSize.
  if (info == nullptr || info->GetCols() < 2) {
    if (info) info->Shake();
    err_PostMessage("ValMap::MakeMapFromClassVar failed to create m_pSortedClassInfo.");
    return;
  }
  // The table must be in place before the loop, which looks the classes up in m_pClassInfo.
  Replace(m_pClassInfo, info);
  float* seg = m_pSegments->Data();
  // The shorter length bounds the loop, so neither vector is read or written past its end.
  const ULONG n = std::min(m_ulSamples, classes->Size());
  for (ULONG i = 1; i <= n; ++i) seg[i - 1] = static_cast<float>(FindClassRow(m_pClassInfo, classes->Get(i)));
}

// Looks at the vector and the method only. A CLASSVAR map whose class table could not be built
// still passes here, but has 0 segments in GetNumSegments.
bool ValMap::HasMap() const {
  return m_pSegments != nullptr && (m_ulMethod == CROSS || m_ulMethod == STEP || m_ulMethod == CLASSVAR);
}

ULONG ValMap::GetSegment(ULONG sample) const {
  if (!HasMap() || sample == 0 || sample > m_pSegments->Size()) return 0;
  return static_cast<ULONG>(m_pSegments->Get(sample));
}

ULONG ValMap::GetNumSegments() const {
  switch (m_ulMethod) {
    case CROSS:
    case STEP:
      if (m_ulLeaveOut == 0) return 0;
      // For 10 samples, L = 3 and r = 1 this is 3 + 1 = 4 segments.
      return m_ulSamples / m_ulLeaveOut + (m_ulRemainder > 0 ? 1 : 0);
    case CLASSVAR:
      return m_pClassInfo ? m_pClassInfo->GetRows() : 0;
    default:
      return 0;
  }
}

ULONG ValMap::GetSegmentSize(ULONG k) const {
  switch (m_ulMethod) {
    case CROSS:
    case STEP: {
      // Rejecting k above the segment count means the remainder is returned below only for the
      // existing last segment: with 10 samples and L = 3, k = 4 gives 1 and k = 5 gives 0.
      if (m_ulLeaveOut == 0 || k == 0 || k > GetNumSegments()) return 0;
      const ULONG s = m_ulSamples / m_ulLeaveOut;
      return k <= s ? m_ulLeaveOut : m_ulRemainder;
    }
    case CLASSVAR: {
      if (m_pClassInfo == nullptr || k == 0 || k > m_pClassInfo->GetRows()) return 0;
      const float count = m_pClassInfo->Get(2, k);
      return count > 0.0f ? static_cast<ULONG>(count) : 0;
    }
    default:
      return 0;
  }
}

ULONG ValMap::ExtractInRows(Matrix* src, Matrix* dst, ULONG k) const { return Extract(src, dst, k, true); }

ULONG ValMap::ExtractOutRows(Matrix* src, Matrix* dst, ULONG k) const { return Extract(src, dst, k, false); }

// First collects the matching rows as runs, then copies run by run in every column. The total is
// thus known before the first write, and a failure leaves dst untouched.
ULONG ValMap::Extract(Matrix* src, Matrix* dst, ULONG k, bool inSegment) const {
  if (!HasMap() || src == nullptr || dst == nullptr) return 0;
  const ULONG rows = src->GetRows(), cols = src->GetCols();
  const ULONG n = std::min(rows, m_pSegments->Size());
  const float* seg = m_pSegments->Data();
  // The runs of consecutive rows to copy: (first row, count), 0-based.
  std::vector<std::pair<ULONG, ULONG>> runs;
  ULONG total = 0;
  try {
    for (ULONG i = 0; i < rows; ++i) {
      // Rows of src beyond the segment vector belong to no segment, so they are left out of an
      // in-segment copy and included in an out-of-segment one.
      const bool member = i < n && seg[i] == static_cast<float>(k);
      if (member != inSegment) continue;
      // A row that directly follows the last run extends it. For 10 samples in STEP with L = 3,
      // segment 2 is the single run (3, 3) and its complement the runs (0, 3) and (6, 4); CROSS
      // yields mostly short runs.
      if (!runs.empty() && runs.back().first + runs.back().second == i)
        ++runs.back().second;
      else
        runs.emplace_back(i, 1);
      ++total;
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // The caller sizes the destination; one too small receives nothing.
  if (dst->GetRows() < total || dst->GetCols() < cols) return 0;
  for (ULONG c = 1; c <= cols; ++c) {
    const float* from = src->ColPtr(c);
    float* to = dst->ColPtr(c);
    ULONG at = 0;
    for (const auto& run : runs) {
      std::memcpy(to + at, from + run.first, sizeof(float) * run.second);
      at += run.second;
    }
  }
  // This is the row count of src, not the number of rows copied: a k that matches no row still
  // returns it. Callers can only use 0 as the sign of failure.
  return rows;
}

Vector* GenClassIndices(Vector* classes, Vector* values, bool keep) {
  if (classes == nullptr || values == nullptr) return nullptr;
  Held<Matrix> info(GetQrlClassInfo(classes));
  if (!info || info->GetCols() < 2) return nullptr;
  const ULONG n = values->Size();
  Held<Vector> out(new (std::nothrow) Vector(n));
  if (!out || out->Size() != n) return nullptr;
  for (ULONG i = 1; i <= n; ++i) {
    // Values are looked up in the table built from classes, so both vectors may differ in length
    // and values may contain classes the table lacks.
    const ULONG row = FindClassRow(info.get(), values->Get(i));
    if (row != 0 || keep) out->Set(i, static_cast<float>(row));
  }
  return out.release();
}
