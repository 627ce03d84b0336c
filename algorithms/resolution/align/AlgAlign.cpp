// AlgAlign: segment-wise warping of a profile onto a target (dynamic
// programming over segment lengths, correlation benefit), with the
// pre-alignment by cross-correlation and the noise padding at the ends.
#include "algorithms/resolution/align/AlgAlign.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "core/Matrix.h"
#include "core/Selection.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/MessageCodes.h"
#include "platwin/win32.h"

namespace {

// Source name for errors of both Align and Warp, so a caller sees one origin whichever of the two
// rejects the input.
constexpr const char* kSrcAlign = "AlgAlign :: Align";
constexpr const char* kSrcShift = "AlgAlign::ComputeBestShift";
// Marks an end position that no chain of segments reaches. It lies far below any real sum of
// correlations, which cannot fall much under -N for N segments.
constexpr float kUnreached = -1e38f;
// Added before truncation to find the upper neighbour of a position. A whole position stays its
// own neighbour (2.0 gives 2), while 2.25 gives 3. With a plain 1.0, a point exactly on the
// segment's far end would read one column beyond it.
constexpr double kNextPosition = 0.99999999999;
constexpr double kTraceCellLimit = 1e9;
constexpr ULONG kEdgeColumns = 20;
constexpr ULONG kLeastPaddedColumns = 40;
// The three uses of the noise, mixed into their seeds.
constexpr unsigned kNoiseOfShift = 1;
constexpr unsigned kNoiseOfTargetPadding = 2;
// Shift and sample padding are both seeded from the same input hash. Without distinct use numbers
// they would draw the identical noise sequence.
constexpr unsigned kNoiseOfSamplePadding = 3;

// A new copy of m (reference count 0), or null.
Matrix* CopyOf(const Matrix& m) {
  auto* copy = new (std::nothrow) Matrix(m.GetCols(), m.GetRows());
  if (copy == nullptr) return nullptr;
  // The dimensions are compared as well as the pointer, because a matrix object can exist without
  // having got its storage. Shake then disposes of the unusable copy.
  if (copy->GetCols() != m.GetCols() || copy->GetRows() != m.GetRows() || !copy->Copy(const_cast<Matrix*>(&m))) {
    copy->Shake();
    return nullptr;
  }
  return copy;
}

// The sample position and interpolation weight of pair k of a segment of
// s sample columns spread over u target steps.
struct SamplePoint {
  LONG lo, hi;  // positions back from the segment's end
  double f;     // weight of hi
};
// Maps step k of u target steps back onto s sample columns, linearly. For s = 10, u = 8, k = 3 the
// position is 3.75, so lo = 3, hi = 4 and f = 0.75: a quarter of the value comes from lo and three
// quarters from hi. The multiplication is done in double, so k * s cannot overflow. A u of 0 gives
// the segment's end itself.
SamplePoint PointOf(LONG k, LONG s, LONG u) {
  double p = u != 0 ? static_cast<double>(k) * s / u : 0.0;
  // Rounding in the division must not push the position outside the segment, since lo and hi are
  // used as column offsets without a further check.
  p = std::clamp(p, 0.0, static_cast<double>(s));
  const double lo = std::trunc(p);
  return {static_cast<LONG>(lo), static_cast<LONG>(std::trunc(p + kNextPosition)), p - lo};
}

// The value of the sample in `row` (0-based) at position `pos` (0-based).
double At(const Matrix& m, ULONG row, LONG pos) { return m.ColPtr(static_cast<ULONG>(pos) + 1)[row]; }

}  // namespace

// ---------------------------------------------------------------- pieces

double AlignSegmentBenefit(const Matrix& target, const Matrix& sample, LONG i, LONG s, LONG x, LONG u) {
  VM_ASSERT(u >= 1 && x - u + 1 >= 0 && i * s <= static_cast<LONG>(sample.GetCols()) - 1);
  const ULONG rows = sample.GetRows();
  double st = 0, ss = 0, stt = 0, sss = 0, sts = 0, n = 0;
  // Segment i ends at sample position i * s, and both profiles are walked backwards from their
  // ends.
  const LONG end = i * s;
  // Stops before k = u: that pair is the segment's start, which the previous segment already
  // counts as its own end.
  for (LONG k = 0; k < u; ++k) {
    const SamplePoint pt = PointOf(k, s, u);
    for (ULONG r = 0; r < rows; ++r) {
      const double t = At(target, r, x - k);
      const double v = (1.0 - pt.f) * At(sample, r, end - pt.lo) + pt.f * At(sample, r, end - pt.hi);
      st += t, ss += v, stt += t * t, sss += v * v, sts += t * v, n += 1;
    }
  }
  // Sums of squared deviations, not divided by n. The divisor would cancel in the correlation
  // below.
  const double vt = stt - st * st / n, vs = sss - ss * ss / n;
  // Written as a negated comparison so that a NaN product also takes this branch instead of
  // spreading into the path sums.
  if (!(vt * vs > 0)) return 1.0;
  return (sts - st * ss / n) / std::sqrt(vt * vs);
}

void AlignResampleSegment(const Matrix& sample, Matrix& result, LONG e, LONG s, LONG x, LONG u) {
  if (u < 0) return;
  const ULONG rows = sample.GetRows();
  // Runs to k = u inclusive, so u + 1 columns are written. The first of them, x - u, is also the
  // end column of the segment before; both calls take it from the same sample position, so the
  // order of the calls does not change its value.
  for (LONG k = 0; k <= u; ++k) {
    const SamplePoint pt = PointOf(k, s, u);
    float* out = result.ColPtr(static_cast<ULONG>(x - k) + 1);
    VM_ASSERT(out != nullptr && e - pt.hi >= 0);
    for (ULONG r = 0; r < rows; ++r)
      out[r] = static_cast<float>((1.0 - pt.f) * At(sample, r, e - pt.lo) + pt.f * At(sample, r, e - pt.hi));
  }
}

// Feeds the word lowest byte first by shifting, so the hash does not depend on the machine's byte
// order.
uint64_t AlignHashWord(uint64_t hash, uint64_t word) {
  for (int byte = 0; byte < 8; ++byte, word >>= 8) hash = (hash ^ (word & 0xFFu)) * 1099511628211ull;
  return hash;
}

uint64_t AlignHashMatrix(uint64_t hash, const Matrix& m) {
  // The shape goes in before the values. Otherwise a 2 by 3 and a 3 by 2 matrix with the same run
  // of values would hash alike.
  hash = AlignHashWord(AlignHashWord(hash, m.GetCols()), m.GetRows());
  for (ULONG c = 1; c <= m.GetCols(); ++c) {
    const float* column = m.ColPtr(c);
    for (ULONG r = 0; r < m.GetRows(); ++r) {
      uint32_t bits = 0;
      // Copies the bit pattern because reading a float through an integer pointer is undefined
      // behaviour. Equal values with different bits, such as 0.0 and -0.0, therefore hash
      // differently.
      std::memcpy(&bits, column + r, sizeof bits);
      hash = AlignHashWord(hash, bits);
    }
  }
  return hash;
}

// Works row by row, so each row's noise has its own level and spread. On a false return, rows
// before the failing one have already been filled.
bool AlignFillWithNoise(Matrix& m, ULONG first, ULONG count, ULONG statsFirst, AlignNoise& noise) {
  const ULONG rows = m.GetRows(), cols = m.GetCols();
  VM_ASSERT(first >= 1 && first + count - 1 <= cols && statsFirst >= 1 && statsFirst <= cols);
  const ULONG statsCount = std::min(kEdgeColumns, cols - statsFirst + 1);
  Vector edge(statsCount);
  for (ULONG r = 1; r <= rows; ++r) {
    for (ULONG j = 0; j < statsCount; ++j) edge.Set(j + 1, m.Get(statsFirst + j, r));
    const double variance = edge.Variance();
    if (variance == kMissingD) return false;
    const double sd = std::sqrt(variance);
    const float median = edge.Median();
    // Next() / 32767 runs from 0 to 1. With sd = 0.289 and a median of 5, the values therefore run
    // from 5 to 6. The order of these loops fixes which draw lands in which cell, so changing it
    // changes the results for a given seed.
    for (ULONG c = first; c < first + count; ++c)
      m.Set(c, r, static_cast<float>(static_cast<double>(noise.Next()) / 32767.0 * sd / 0.289 + median));
  }
  return true;
}

bool AlignPadWithNoise(Matrix& m, ULONG pad, AlignNoise& noise) {
  const ULONG cols = m.GetCols();
  if (pad == 0 || cols < kLeastPaddedColumns) return true;
  // After this the original columns sit at pad + 1 to pad + cols. With 100 columns and pad 30, the
  // left fill covers 1 to 30 from columns 31 to 50, and the right fill covers 131 to 160 from
  // columns 111 to 130. Both fills draw on one generator, left side first.
  if (!m.PadWithColumns(pad, pad)) return false;
  return AlignFillWithNoise(m, 1, pad, pad + 1, noise) &&
         AlignFillWithNoise(m, pad + cols + 1, pad, pad + cols - kEdgeColumns + 1, noise);
}

// ---------------------------------------------------------------- AlgAlign

AlgAlign::AlgAlign(Matrix* target, LONG segmentSize, LONG warpFactor)
    : m_target(target), m_lSegmentSize(segmentSize), m_lWarpFactor(warpFactor), m_hHeap(HeapCreate(0, 0, 0)) {}

// The heap handle is null when HeapCreate failed. The constructor does not report that; Warp does,
// as an allocation error.
AlgAlign::~AlgAlign() {
  if (m_hHeap != nullptr) HeapDestroy(m_hHeap);
}

// The padded copy goes even when the same matrix is handed in again, so the next padded run builds
// it anew.
void AlgAlign::SetTarget(Matrix* target) {
  m_target.reset(target);
  m_padded.reset();
}

// Setting the same number again keeps the padded target. The segment size, the other factor of the
// padding width, is fixed at construction.
void AlgAlign::SetSegmentsToPad(LONG segments) {
  if (segments != m_lSegmentsToPad) m_padded.reset();
  m_lSegmentsToPad = segments;
}

void AlgAlign::SetPadType(LONG type) {
  if (type != m_lPadType) m_padded.reset();
  m_lPadType = type;
}

// The start of the hash chain: Align continues it over the target and then over the sample, so a
// change of these settings also changes the noise.
uint64_t AlgAlign::SettingsHash() const {
  uint64_t hash = kAlignHashStart;
  for (const LONG setting : {m_lSegmentSize, m_lWarpFactor, m_lShiftPoints, m_lSegmentsToPad})
    hash = AlignHashWord(hash, static_cast<uint32_t>(setting));
  return hash;
}

// A fixed seed ignores both the hash and the use. Otherwise the upper half of the hash is folded
// onto the lower, so that all 64 bits influence the 32-bit seed.
unsigned AlgAlign::NoiseSeed(uint64_t inputHash, unsigned use) const {
  if (m_bSeeded) return m_uSeed;
  const uint64_t hash = AlignHashWord(inputHash, use);
  return static_cast<unsigned>(hash ^ (hash >> 32));
}

// Relies on Align having limited m_lShiftPoints to between 1 and half the shorter profile.
// `sample` is changed in place, so it must be a working copy, not the caller's matrix.
bool AlgAlign::ComputeBestShift(Matrix* sample, unsigned noiseSeed) {
  m_lBestShift = 0;
  m_fBestShiftCorrelation = 0.0f;
  Matrix* target = m_target.get();
  if (target->GetRows() != sample->GetRows()) {
    err_DeclareCode(kSrcShift, ALGERR_SHIFT_ROWS);
    return false;
  }
  const LONG n = m_lShiftPoints;
  const ULONG common = std::min(target->GetCols(), sample->GetCols());
  // Scaling and trimming are needed only to find the lag. They act on copies so that the shifted
  // sample keeps its own scale and width.
  numerics::Held<Matrix> a(CopyOf(*target)), b(CopyOf(*sample));
  if (!a || !b) {
    err_DeclareCode(kSrcShift, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // A profile without range cannot be scaled: no shift.
  if (!a->TotalRangeScale() || !b->TotalRangeScale()) return true;
  if (!a->TrimColumns(0, a->GetCols() - common) || !b->TrimColumns(0, b->GetCols() - common)) return false;
  // Gives 1 up to 99 shift points, 2 from 100 to 999 and 3 from 1000.
  const ULONG step = n > 99 ? static_cast<ULONG>(std::trunc(std::log10(static_cast<double>(n)))) : 1;
  numerics::Held<Vector> r(MatrixCrossCorrelation(a.get(), b.get(), static_cast<ULONG>(n), step));
  if (!r) return false;
  // The strict comparison keeps the first of equal maxima, which is the lowest lag.
  ULONG best = 1;
  for (ULONG i = 2; i <= r->Size(); ++i)
    if (r->Get(i) > r->Get(best)) best = i;
  m_fBestShiftCorrelation = r->Get(best);
  // Without a positive correlation the sample stays where it is, though the value found is still
  // reported.
  if (m_fBestShiftCorrelation <= 0) return true;
  // Entry n + 1 stands for lag 0. With n = 10, a best entry of 14 means a lag of 3: the sample
  // moves 3 columns towards the start and its last 3 columns are refilled.
  const LONG shift = static_cast<LONG>(best) - n - 1;
  m_lBestShift = shift;
  if (shift == 0) return true;
  // The sample moves by -shift; the columns it leaves take noise from the
  // 20 columns beside them.
  const ULONG cols = sample->GetCols();
  const ULONG vacated = static_cast<ULONG>(shift > 0 ? shift : -shift);
  // The slide must come before the fill, because the noise is measured on columns at their new
  // places. With 100 columns and a lag of 5, columns 96 to 100 are filled from the statistics of
  // 76 to 95.
  if (!sample->SlideColumns(-shift)) return false;
  AlignNoise noise(noiseSeed);
  const bool filled =
      shift > 0 ? AlignFillWithNoise(*sample, cols - vacated + 1, vacated,
                                     cols - vacated > kEdgeColumns ? cols - vacated - kEdgeColumns + 1 : 1, noise)
                : AlignFillWithNoise(*sample, 1, vacated, vacated + 1, noise);
  if (!filled) algerr::DeclareText(kSrcShift, "The shifted sample has too few columns to fill.");
  return filled;
}

Matrix* AlgAlign::Warp(Matrix* sample, Matrix* target, float* quality, LONG mode) {
  const LONG nS = static_cast<LONG>(sample->GetCols()), nT = static_cast<LONG>(target->GetCols());
  const LONG s = m_lSegmentSize, t = m_lWarpFactor;
  if (nS < 2) {
    err_DeclareCode(kSrcAlign, ALGERR_ALIGN_SAMPLE_COLUMNS);
    return nullptr;
  }
  if (s < 2) {
    err_DeclareCode(kSrcAlign, ALGERR_ALIGN_SEGMENT_SIZE);
    return nullptr;
  }
  // Together with the check above, this guarantees a division by at least 2 and at least one whole
  // segment below.
  if (s >= nS) {
    char text[128];
    std::snprintf(text, sizeof text, "The segment size (%i) must be less than the number of sample columns (%i)",
                  static_cast<int>(s), static_cast<int>(nS));
    algerr::DeclareText(kSrcAlign, text);
    return nullptr;
  }
  // Only whole segments take part in the search. For 104 sample columns, 124 target columns and a
  // size of 10, N is 10 and three sample columns are left over. The same three are taken off the
  // target, so lenT = 100 - 103 + 123 = 120, and L becomes 12, the length around which segments
  // may vary.
  const LONG N = (nS - 1) / s;
  const LONG lenT = N * s - (nS - 1) + (nT - 1);
  const LONG L = s + static_cast<LONG>(std::trunc(static_cast<float>(lenT) / static_cast<float>(N) -
                                                  static_cast<float>(s) + 0.5f));
  // A negative warp factor leaves no lengths either (and the most negative
  // one would overflow the bounds below).
  if (t < 0 || t >= L || lenT < 0) {
    err_DeclareCode(kSrcAlign, ALGERR_WARP_FACTOR);
    return nullptr;
  }
  // The trace holds segment lengths up to L + t in 16 bits.
  if (static_cast<double>(L) + t > INT16_MAX || static_cast<double>(lenT + 1) * N > kTraceCellLimit) {
    err_DeclareCode(kSrcAlign, DWERR_OBJECT_TOO_LARGE);
    return nullptr;
  }
  const size_t width = static_cast<size_t>(lenT) + 1;
  // One row per segment and one cell per end position, holding the length chosen there. The block
  // is not cleared, so a cell has meaning only where the search wrote it.
  auto* trace = static_cast<int16_t*>(m_hHeap != nullptr
                                          ? HeapAlloc(m_hHeap, 0, width * static_cast<size_t>(N) * sizeof(int16_t))
                                          : nullptr);
  if (trace == nullptr) {
    err_DeclareCode(kSrcAlign, ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  // Frees the trace on each way out, including an exception from the vectors allocated next.
  struct TraceRelease {
    HANDLE heap;
    void* block;
    ~TraceRelease() { HeapFree(heap, 0, block); }
  } release{m_hHeap, trace};
  // prev[x] is the best sum with which the first i - 1 segments can end at target position x; cur
  // is the same for i segments. Only position 0 is open at first, which pins the starts of both
  // profiles together.
  std::vector<float> prev(width, kUnreached), cur(width, kUnreached);
  prev[0] = 0.0f;
  for (LONG i = 1; i <= N; ++i) {
    std::fill(cur.begin(), cur.end(), kUnreached);
    // Limits the ends to those reachable from the start and from which the remaining segments can
    // still reach lenT. With N = 10, lenT = 120, L = 12 and t = 2, segment 1 may end at 10 to 14,
    // segment 9 at 106 to 110 and segment 10 only at 120.
    const LONG from = std::max(i * (L - t), lenT - (N - i) * (L + t));
    const LONG to = std::min(lenT - (N - i) * (L - t), i * (L + t));
    for (LONG x = std::max<LONG>(from, 0); x <= to && x <= lenT; ++x) {
      for (LONG u = L - t; u <= L + t; ++u) {
        // Skips starts before the target and unreached cells. At most N - 1 correlations have been
        // summed here, each no lower than -1, so a reached cell lies above -N.
        if (x - u < 0 || !(prev[static_cast<size_t>(x - u)] > static_cast<float>(-N))) continue;
        const double benefit = mode == kModeCorrelation ? AlignSegmentBenefit(*target, *sample, i, s, x, u) : 0.0;
        const double candidate = prev[static_cast<size_t>(x - u)] + benefit;
        // Strictly greater, so among equal sums the shortest length wins.
        if (candidate > cur[static_cast<size_t>(x)]) {
          cur[static_cast<size_t>(x)] = static_cast<float>(candidate);
          trace[static_cast<size_t>(i - 1) * width + static_cast<size_t>(x)] = static_cast<int16_t>(u);
        }
      }
    }
    // After the last pass prev, not cur, holds the row of segment N.
    prev.swap(cur);
  }
  // No path reaches the end of the target (a warp factor that leaves no
  // lengths): no cell of the trace may be read.
  if (!(prev[static_cast<size_t>(lenT)] > kUnreached)) {
    err_DeclareCode(kSrcAlign, ALGERR_WARP_FACTOR);
    return nullptr;
  }
  *quality = prev[static_cast<size_t>(lenT)] / static_cast<float>(N);

  auto* result = new (std::nothrow) Matrix(static_cast<ULONG>(nT), sample->GetRows());
  if (result == nullptr || result->GetCols() != static_cast<ULONG>(nT)) {
    if (result) result->Shake();
    err_DeclareCode(kSrcAlign, ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  // The sample's tail beyond the last whole segment goes onto the target's
  // tail; then the path, from the end back.
  if (nS != N * s + 1 && nT != lenT + 1)
    AlignResampleSegment(*sample, *result, nS - 1, nS - N * s - 1, nT - 1, nT - lenT - 1);
  // Each trace cell gives the length of the segment ending at x; subtracting it gives the end of
  // the segment before. The walk must run from N down, because only the final end, lenT, is known
  // in advance.
  LONG x = lenT;
  for (LONG i = N; i >= 1; --i) {
    const LONG u = trace[static_cast<size_t>(i - 1) * width + static_cast<size_t>(x)];
    AlignResampleSegment(*sample, *result, i * s, s, x, u);
    x -= u;
  }
  VM_ASSERT(x == 0);
  return result;
}

// Stages run in a fixed order: check, copy, shift, pad, warp, trim. m_result is replaced only on
// success, so after a failure GetAlignedResult still returns the result of an earlier run.
bool AlgAlign::Align(Matrix* sample, float* quality, LONG mode) {
  VM_ASSERT(quality != nullptr);
  if (sample == nullptr) {
    algerr::DeclareMissing(kSrcAlign, "Align sample");
    return false;
  }
  if (!m_target) {
    algerr::DeclareMissing(kSrcAlign, "Target sample");
    return false;
  }
  if (mode != kModeNone && mode != kModeCorrelation) {
    err_Declare(kSrcAlign, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Alignment Mode");
    return false;
  }
  if (sample->GetRows() != m_target->GetRows()) {
    err_DeclareCode(kSrcAlign, ALGERR_ALIGN_ROWS);
    return false;
  }
  numerics::Held<Matrix> work(CopyOf(*sample));
  if (!work) {
    err_DeclareCode(kSrcAlign, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // Cleared here too because ComputeBestShift is skipped without shift points, and the getters
  // would then report the previous run's shift.
  m_lBestShift = 0;
  m_fBestShiftCorrelation = 0.0f;
  // The noise of each use is seeded from what that use depends on; the
  // padded target, kept between runs, from the target and the settings.
  const uint64_t targetHash = AlignHashMatrix(SettingsHash(), *m_target.get());
  const uint64_t inputHash = AlignHashMatrix(targetHash, *sample);
  if (m_lShiftPoints > 0) {
    const ULONG smaller = std::min(work->GetCols(), m_target->GetCols());
    // At most half of the shorter profile: with 101 columns, 50 points pass and 51 are refused.
    if (static_cast<double>(m_lShiftPoints) > std::trunc(smaller * 0.5)) {
      err_Declare(kSrcAlign, ERR_SEV_ERROR, ALGERR_SHIFT_POINTS, 2, ERR_PARAM_INT, m_lShiftPoints, ERR_PARAM_INT,
                  static_cast<LONG>(smaller));
      return false;
    }
    if (!ComputeBestShift(work.get(), NoiseSeed(inputHash, kNoiseOfShift))) return false;
  }
  // Without warping, the result is the working copy, shifted if asked. It keeps the sample's
  // number of columns, not the target's.
  if (m_lWarpFactor == 0 || mode == kModeNone) {
    *quality = m_lShiftPoints > 0 ? m_fBestShiftCorrelation : -1.0f;
    m_result.reset(work.get());
    return true;
  }

  // Multiplied in 64 bits, so that large settings reach the size check below instead of wrapping.
  const long long padding = m_lSegmentSize > 0 && m_lSegmentsToPad > 0
                                ? static_cast<long long>(m_lSegmentsToPad) * m_lSegmentSize
                                : 0;
  // A profile that takes padding (at each end) must stay within the column
  // index; short ones take none.
  auto padded = [](ULONG cols) { return cols >= kLeastPaddedColumns ? cols : 0; };
  const long long widest = std::max(padded(work->GetCols()), padded(m_target->GetCols()));
  if (padding > 0 && widest > 0 && widest + 2 * padding > INT32_MAX) {
    err_DeclareCode(kSrcAlign, DWERR_OBJECT_TOO_LARGE);
    return false;
  }
  const LONG pad = static_cast<LONG>(padding);
  Matrix* target = m_target.get();
  if (pad > 0) {
    // Built on first need and reused until a setter drops it. Its seed leaves the sample out, so
    // the padding does not depend on which sample happened to come first.
    if (!m_padded) {
      numerics::Held<Matrix> padded(CopyOf(*target));
      AlignNoise noise(NoiseSeed(targetHash, kNoiseOfTargetPadding));
      if (!padded || !AlignPadWithNoise(*padded.get(), static_cast<ULONG>(pad), noise)) {
        algerr::DeclareUnlessPending(kSrcAlign, ERR_CODE_HEAP_ALLOCATION);
        return false;
      }
      m_padded.reset(padded.get());
    }
    target = m_padded.get();
    // A generator separate from the target's, so the sample's noise is the same whether the padded
    // target was just built or reused.
    AlignNoise noise(NoiseSeed(inputHash, kNoiseOfSamplePadding));
    if (!AlignPadWithNoise(*work.get(), static_cast<ULONG>(pad), noise)) {
      algerr::DeclareUnlessPending(kSrcAlign, ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
  }
  // A local value keeps *quality untouched when Warp or the trimming fails.
  float q = 0.0f;
  numerics::Held<Matrix> result(Warp(work.get(), target, &q, mode));
  if (!result) return false;
  // The result has the target's width, so this test tells whether the target took padding. One
  // under 40 columns took none and has nothing to lose; a padded one has at least 40 plus both
  // pads.
  if (pad > 0 && result->GetCols() >= kLeastPaddedColumns &&
      !result->TrimColumns(static_cast<ULONG>(pad), static_cast<ULONG>(pad)))
    return false;
  *quality = q;
  m_result.reset(result.get());
  return true;
}
