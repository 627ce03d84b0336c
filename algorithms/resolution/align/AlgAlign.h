// AlgAlign: alignment of profiles (chromatograms, spectra) to a target by
// segment-wise warping. The sample's columns are cut into segments of a
// fixed size; dynamic programming finds the lengths (the segment size plus
// or minus the warp factor) that the segments take on the target's axis so
// that the mean correlation of the segments with the target is largest;
// the segments are then resampled onto those lengths. All rows of a sample
// share one path. Optionally the sample is first shifted as a whole by the
// lag of best cross-correlation (pre-alignment), and both profiles are
// padded at their ends with noise that the result then loses again. The
// noise comes from a generator of the aligner's own, seeded from the
// inputs, so that one input always gets the same result, in any process.
//
// Positions are 0-based inside the algorithm (position p is column p + 1).
// The sample and the target handed in are never changed: the work is done
// on copies.
#pragma once

#include <cstdint>

#include "algorithms/framework/AlgBase.h"
#include "core/Held.h"
#include "platwin/types.h"

class Matrix;

class AlgAlign : public AlgBase {
 public:
  // The benefit of a segment: ALIGN_NO_ALG (no warping: the pre-aligned
  // copy) and ALIGN_COPH_COR (correlation).
  static constexpr LONG kModeNone = 0;
  static constexpr LONG kModeCorrelation = 1;

  // A private heap for the trace tables is made here; the target may be
  // null (set later).
  AlgAlign(Matrix* target, LONG segmentSize, LONG warpFactor);
  ~AlgAlign() override;

  // Replacing the target, the padding or the pad type drops the padded
  // target kept between runs.
  void SetTarget(Matrix* target);
  void SetSegmentsToPad(LONG segments);
  void SetPadType(LONG type);
  void SetShiftPoints(LONG points) { m_lShiftPoints = points; }
  // A fixed seed of the noise of padding and shifting (tests); without one
  // each use is seeded from a hash of what it depends on: the target's
  // padding from the target and the settings, the sample's padding and the
  // columns a shift vacates from the sample, the target and the settings.
  void SetNoiseSeed(unsigned seed) {
    m_bSeeded = true;
    m_uSeed = seed;
  }

  // Aligns `sample` (rows as the target's) to the target; *quality gets the
  // mean segment correlation (without warping: the best shift correlation
  // with shift points, else -1). The result is then GetAlignedResult().
  // False with the reason declared (source "AlgAlign :: Align").
  bool Align(Matrix* sample, float* quality, LONG mode);

  Matrix* GetAlignedResult() const { return m_result.get(); }
  LONG GetBestShift() const { return m_lBestShift; }
  float GetBestShiftCorrelation() const { return m_fBestShiftCorrelation; }
  Matrix* GetTarget() const { return m_target.get(); }

 private:
  // The lag of best cross-correlation of `sample` with the target, which
  // `sample` then takes (its vacated columns filled with noise).
  bool ComputeBestShift(Matrix* sample, unsigned noiseSeed);
  // The dynamic programme and the resampling of `sample` (padded already)
  // onto `target`; the result matrix (reference count 0) or null.
  Matrix* Warp(Matrix* sample, Matrix* target, float* quality, LONG mode);
  // The seed of one use of the noise: the fixed seed, or `inputHash`
  // (AlignInputHash) with the use mixed in.
  unsigned NoiseSeed(uint64_t inputHash, unsigned use) const;
  uint64_t SettingsHash() const;

  numerics::Held<Matrix> m_target;
  numerics::Held<Matrix> m_result;
  numerics::Held<Matrix> m_padded;  // the target with its padding
  LONG m_lSegmentSize;
  LONG m_lWarpFactor;
  LONG m_lSegmentsToPad = 0;
  LONG m_lPadType = 0;
  LONG m_lShiftPoints = 0;
  LONG m_lBestShift = 0;
  float m_fBestShiftCorrelation = 0.0f;
  HANDLE m_hHeap = nullptr;
  bool m_bSeeded = false;
  unsigned m_uSeed = 0;
};

// The pieces of the alignment, exposed for the tests. Positions 0-based.

// The correlation (double precision, over every row and the u pairs) of
// target positions x, x - 1, ..., x - u + 1 with the sample values at
// i*s - p, p = k*s/u (clamped to 0..s), interpolated linearly between the
// truncated p and the next position; 1 when the product of the variances
// is not positive.
double AlignSegmentBenefit(const Matrix& target, const Matrix& sample, LONG i, LONG s, LONG x, LONG u);
// Puts the sample segment ending at position e (s columns long) onto the
// result positions x - u .. x by linear interpolation; nothing for u < 0.
void AlignResampleSegment(const Matrix& sample, Matrix& result, LONG e, LONG s, LONG x, LONG u);
// The generator of the noise: integers 0..32767, bits 16 to 30 of the state
// after state = state * 214013 + 2531011 (the C library's classic rand,
// but one per use, so no other user of the process's rand moves it).
class AlignNoise {
 public:
  explicit AlignNoise(unsigned seed) : m_state(seed) {}
  int Next() {
    m_state = m_state * 214013u + 2531011u;
    return static_cast<int>((m_state >> 16) & 0x7FFFu);
  }

 private:
  unsigned m_state;
};

// A 64-bit FNV-1a hash of a matrix's shape and float bits, continued from
// `hash` (start with kAlignHashStart); the same values give the same hash
// on every run.
constexpr uint64_t kAlignHashStart = 14695981039346656037ull;
uint64_t AlignHashMatrix(uint64_t hash, const Matrix& m);
uint64_t AlignHashWord(uint64_t hash, uint64_t word);

// Fills `count` columns from `first` (1-based) of every row with noise:
// the row's 20 columns from `statsFirst` (fewer where the matrix ends)
// give a standard deviation sd (of a sample) and a median, and the columns
// take r / 32767 * sd / 0.289 + median, r = noise.Next(), row after row,
// each row's columns in order. False when a deviation is undefined (fewer
// than two columns to measure).
bool AlignFillWithNoise(Matrix& m, ULONG first, ULONG count, ULONG statsFirst, AlignNoise& noise);
// Pads `m` with `pad` columns of noise at both ends (nothing for pad 0 or
// fewer than 40 columns): first the left columns from the first 20, then
// the right ones from the last 20. False when the matrix cannot grow or a
// deviation is undefined.
bool AlignPadWithNoise(Matrix& m, ULONG pad, AlignNoise& noise);
