// FactorPrediction: the model's side of a factor-regression prediction taken
// once per bound model, the direct scaled X of a caller's float block, and
// the scores and predicted Y of every Y from one product over X.
#include "algorithms/regression/factor/FactorPrediction.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/IncludedData.h"
#include "algorithms/regression/factor/Calibration.h"
#include "algorithms/regression/factor/FactorKernels.h"
#include "core/DataBitmap.h"
#include "foundation/Assert.h"
#include "foundation/NMark.h"
#include "models/ModelFBReg.h"
#include "models/TransformOptions.h"

using numerics::Held;

namespace {

// The prediction X's missing-value mark and its tolerance (a value within
// it refuses a prediction without a recipe).
constexpr float kMissingMark = 1e38f;
// Near 1e38 neighbouring floats lie about 1e31 apart, so adding or subtracting this tolerance
// leaves the mark unchanged, and the band tested in FillScaledX is that one float value.
constexpr float kMissingTolerance = 1e-24f;
// Divisors this close to zero are refused by the scaling.
constexpr float kScaleTolerance = 1e-23f;
// Fewer samples than this are projected sample by sample.
constexpr ULONG kFewSamples = 8;

// Whether Matrix::Mul stores a sum: 1e38 or more, or below the float range,
// ends a product.
bool StorableSum(double v) { return v < static_cast<double>(kMissingMark) && v >= -static_cast<double>(FLT_MAX); }

}  // namespace

void FactorPrediction::Reset() {
  m_offsets.reset();
  m_divisors.reset();
  m_direct = false;
  m_totalX = 0;
  m_included.clear();
  m_work.reset();
  m_lanes.clear();
  m_kept.clear();
  m_products.clear();
  m_products.shrink_to_fit();
}

// Reset leaves m_direct false and the last statement sets it, so an early return in between simply
// leaves the direct road closed without declaring an error here.
void FactorPrediction::Bind(ModelFBReg* model, bool adjusts) {
  Reset();
  if (model == nullptr) return;
  // Taken before the first test that can rule out the direct road, because PredictUsingDW scales
  // with these same vectors through Offsets() and Divisors().
  m_offsets.reset(VectorOfRecord(model->GetArray(ModelFBReg::kChildXOffset)));
  m_divisors.reset(VectorOfRecord(model->GetArray(ModelFBReg::kChildXFactor)));
  m_totalX = model->GetTotalXCount();
  TransformOptions* recipe = model->GetTransformOptions();
  if (adjusts || (recipe != nullptr && recipe->GetCount() > 0) || m_totalX == 0 || !m_offsets || !m_divisors) return;

  NMark* mark = model->GetXExclusionMark();
  Held<DataBitmap> excluded(mark != nullptr ? GenBitmapFromExclusionMark(mark) : nullptr);
  // A mark that yields no bitmap, or one of another width, cannot say which columns to skip, so
  // the direct road stays closed.
  if (mark != nullptr && (!excluded || excluded->NumBits() != m_totalX)) return;
  try {
    // Reserving the full width here keeps push_back in the loop from reallocating, so this is the
    // one place where filling the list can run out of memory.
    m_included.reserve(m_totalX);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (ULONG c = 0; c < m_totalX; ++c) {
    // The bitmap numbers its bits from its own base index while c starts at 0: with base 1, column
    // 0 is bit 1. A set bit excludes the column.
    const ULONG bit = excluded ? excluded->GetBaseIndex() + c : 0;
    if (!excluded || !(excluded->IsBit(bit) && excluded->TestBit(bit))) m_included.push_back(c);
  }
  const ULONG included = static_cast<ULONG>(m_included.size());
  // Offsets and divisors are stored per included column. With 5 columns and 0-based column 2
  // excluded, m_included is {0, 1, 3, 4} and both vectors must hold 4 entries, since FillScaledX
  // pairs them by position.
  if (included == 0 || included != model->GetIncludedXCount() || m_offsets->Size() != included ||
      m_divisors->Size() != included)
    return;
  for (ULONG c = 1; c <= included; ++c) {
    const float d = m_divisors->Get(c);
    if (d >= -kScaleTolerance && d <= kScaleTolerance) return;
  }
  m_direct = true;
}

Matrix* FactorPrediction::FillScaledX(const float* x, ULONG cols, ULONG rows) {
  if (!m_direct || x == nullptr || cols != m_totalX || rows == 0) return nullptr;
  const ULONG included = static_cast<ULONG>(m_included.size());
  // A count of 1 means that m_work is the sole holder. Overwriting a matrix that a calibration
  // still held would change that calibration's X under it.
  const bool reuse = m_work && m_work->GetRefCount() == 1 && m_work->GetCols() == included &&
                     m_work->GetRows() == rows && m_work->StoreRows() == rows;
  if (!reuse) {
    m_work.reset();
    Held<Matrix> fresh(new (std::nothrow) Matrix(included, rows));
    if (!fresh || fresh->GetCols() != included || fresh->GetRows() != rows || fresh->StoreRows() != rows) return nullptr;
    m_work.reset(fresh.get());
  }
  const float* offsets = m_offsets->Data();
  const float* divisors = m_divisors->Data();
  const float low = kMissingMark - kMissingTolerance, high = kMissingMark + kMissingTolerance;
  float* to = m_work->ColPtr(1);
  VM_ASSERT(to != nullptr);
  // Stepping by rows from column to column relies on StoreRows() == rows, which both the reused
  // and the fresh matrix have passed.
  for (ULONG k = 0; k < included; ++k, to += rows) {
    // Widened before multiplying: 50,000 columns of 100,000 rows exceed 32 bits.
    const float* from = x + static_cast<size_t>(m_included[k]) * rows;
    bool missing = false;
    for (ULONG i = 0; i < rows; ++i) missing |= low <= from[i] && from[i] <= high;
    // Columns before this one are already overwritten in m_work; the next successful call fills
    // all of them again.
    if (missing) return nullptr;
    // As ApplyScalingVectors: shifted, then divided unless the divisor is 1.
    const float o = offsets[k], d = divisors[k];
    if (d != 1.0f) {
      for (ULONG i = 0; i < rows; ++i) to[i] = (from[i] - o) / d;
    } else {
      for (ULONG i = 0; i < rows; ++i) to[i] = from[i] - o;
    }
  }
  return m_work.get();
}

// The working matrix can return at the same address with new samples, so the pointer test in
// PredictedY would accept an old Y if the target were not cleared. The lanes stay, as they depend
// on the calibration and not on the samples.
void FactorPrediction::ForgetPredictions() {
  for (Kept& kept : m_kept) {
    kept.target = nullptr;
    kept.y.clear();
  }
}

bool FactorPrediction::LanesFor(ULONG j, Calibration* c, Lanes*& lanes) {
  if (m_lanes.size() < j) m_lanes.resize(j);
  lanes = &m_lanes[j - 1];
  const Matrix* V = c->GetV();
  const ULONG k = c->GetBestFactors();
  // The lanes are reused while the calibration has the same V object and the same factor count; a
  // changed count needs another regression vector.
  if (lanes->v == V && lanes->k == k && !lanes->w.empty()) return true;
  // Cleared before the rebuild, so that leaving midway cannot leave an entry that looks current.
  lanes->v = nullptr;
  lanes->w.clear();
  lanes->rows.clear();
  if (V == nullptr || V->GetCols() == 0 || V->GetRows() == 0) return false;
  const ULONG m = V->GetRows(), factors = V->GetCols();
  // The regression vector of the count in force, as the calibration's
  // predicted Y takes it (none when there is no count).
  Held<Matrix> b(c->GenRegressionVector(0));
  const bool withY = b && b->GetCols() == 1 && b->GetRows() == m;
  const size_t count = factors + (withY ? 1 : 0);
  lanes->w.resize(static_cast<size_t>(m) * count);
  lanes->rows.resize(static_cast<size_t>(m) * count);
  // The same numbers are stored in two orders. With m = 3 and count = 2, variable 2 of lane 0 goes
  // to w[2] and to rows[4].
  for (ULONG f = 0; f < count; ++f) {
    const float* from = f < factors ? V->ColPtr(f + 1) : b->ColPtr(1);
    double* column = lanes->w.data() + static_cast<size_t>(f) * m;
    for (ULONG r = 0; r < m; ++r) {
      column[r] = from[r];
      lanes->rows[static_cast<size_t>(r) * count + f] = from[r];
    }
  }
  lanes->v = V;
  lanes->k = k;
  lanes->factors = factors;
  lanes->withY = withY;
  return true;
}

bool FactorPrediction::Project(ULONG j, Calibration* c, Matrix* X) {
  VM_ASSERT(j >= 1 && c != nullptr);
  if (X == nullptr || c == nullptr || j == 0) return false;
  Lanes* lanes = nullptr;
  if (!LanesFor(j, c, lanes)) return false;
  const ULONG n = X->GetRows(), m = X->GetCols();
  if (m != lanes->v->GetRows() || n == 0) return false;
  const ULONG factors = lanes->factors;
  const size_t count = factors + (lanes->withY ? 1 : 0);
  try {
    m_products.resize(static_cast<size_t>(n) * count);
    if (m_kept.size() < j) m_kept.resize(j);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const float* x = X->ColPtr(1);
  const size_t ld = X->StoreRows();
  double* z = m_products.data();
  // For few samples the lanes are read variable after variable, so one value of X feeds all lanes
  // from adjacent memory.
  if (n < kFewSamples) {
    // Sample by sample over the variables, every lane summed in ascending
    // order of the variables from the lanes stored variable after variable.
    std::fill(z, z + static_cast<size_t>(n) * count, 0.0);
    for (ULONG i = 0; i < n; ++i) {
      double* zi = z + i;
      for (ULONG r = 0; r < m; ++r) {
        const double xv = x[i + r * ld];
        const double* w = lanes->rows.data() + static_cast<size_t>(r) * count;
        // Results lie lane after lane, n apart: with n = 2, sample 1 of lane 2 is z[5].
        for (size_t f = 0; f < count; ++f) zi[f * n] += xv * w[f];
      }
    }
  } else {
    factork::MultiProduct(x, ld, n, m, lanes->w.data(), m, count, z, n);
  }

  Held<Matrix> T(new (std::nothrow) Matrix(factors, n));
  if (!T || T->GetCols() != factors || T->GetRows() != n) return false;
  for (ULONG f = 0; f < factors; ++f) {
    const double* from = z + static_cast<size_t>(f) * n;
    float* to = T->ColPtr(f + 1);
    for (ULONG i = 0; i < n; ++i) {
      // A NaN fails both comparisons in StorableSum and is refused as well. The calibration is
      // touched after this loop, so a refused score leaves its former scores in place.
      if (!StorableSum(from[i])) return false;
      to[i] = static_cast<float>(from[i]);
    }
  }
  c->SetLoadings(c->GetV());
  c->SetProjectedScores(T.get());

  Kept& kept = m_kept[j - 1];
  // Cleared first, so that the early return below leaves nothing for PredictedY to match.
  kept.target = nullptr;
  kept.y.clear();
  if (lanes->withY) {
    try {
      kept.y.resize(n);
    } catch (const std::bad_alloc&) {
      return true;  // the calibration computes it when asked
    }
    const double* from = z + static_cast<size_t>(factors) * n;
    const float scale = c->GetYScale(), offset = c->GetYOffset();
    // The sum is narrowed to float before scaling, which matters for the last bit. A sum of 0.5
    // with scale 4 and offset 10 gives 12.
    for (ULONG i = 0; i < n; ++i) kept.y[i] = static_cast<float>(from[i]) * scale + offset;
    kept.target = X;
    kept.k = lanes->k;
  }
  return true;
}

// The caller owns the matrix returned. Null is a normal answer, for instance when Y was kept for 3
// factors and the calibration's count is now 2; the result source then asks the calibration.
Matrix* FactorPrediction::PredictedY(ULONG j, Calibration* c) const {
  if (c == nullptr || j == 0 || j > m_kept.size()) return nullptr;
  const Kept& kept = m_kept[j - 1];
  if (kept.target == nullptr || kept.target != c->GetTargetX() || kept.k != c->GetBestFactors() || kept.y.empty())
    return nullptr;
  const ULONG n = static_cast<ULONG>(kept.y.size());
  Matrix* out = new (std::nothrow) Matrix(1, n);
  if (out == nullptr || out->GetRows() != n || out->GetCols() != 1) {
    if (out != nullptr) out->Shake();
    return nullptr;
  }
  std::copy(kept.y.begin(), kept.y.end(), out->ColPtr(1));
  return out;
}
