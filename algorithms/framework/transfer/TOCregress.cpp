// Model-transfer adjustment of the regression models (PLS, PCR, CLS):
// repeats are paired with the model's calibration-transfer samples by
// their Y values, and the paired X rows give the transfer function.
#include "algorithms/framework/transfer/TOCregress.h"

#include <cmath>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/transfer/AdjustedX.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "models/ModelCLS.h"
#include "models/ModelFBReg.h"

using numerics::Held;

namespace {

constexpr char kSource[] = "TOCregress";
// Largest mean relative difference of the Ys of a pair.
constexpr double kMatchTolerance = 1e-5;

// A new matrix (unheld) copying `store`; null without one.
Matrix* CopyOf(NVectorFloat* store) { return store != nullptr ? new (std::nothrow) Matrix(store, false) : nullptr; }

// A new matrix (unheld) taking over a freshly made store.
Matrix* TakeOver(NVectorFloat* fresh) {
  // The copy is made before the fresh store is let go. The store is let go even when no matrix
  // came out, so a failed allocation does not leak it.
  Matrix* m = CopyOf(fresh);
  if (fresh != nullptr) fresh->DeleteIfUntagged();
  return m;
}

bool RowHasMissing(const Matrix& m, ULONG row) {
  for (ULONG c = 1; c <= m.GetCols(); ++c)
    if (m.Get(c, row) == kMissing) return true;
  return false;
}

// A new n x p matrix (unheld) of the rows of `src` named in column `which`
// of the pair table; null when a row lies outside src.
Matrix* PairedRows(Matrix* src, Matrix* pairs, ULONG which) {
  const ULONG n = pairs->GetRows(), p = src->GetCols();
  Held<Matrix> out(new (std::nothrow) Matrix(p, n));
  // A matrix that came out with another size than asked for is treated as a failed allocation. The
  // Held wrapper frees it on this and every later early return.
  if (!out || out->GetRows() != n || out->GetCols() != p) return nullptr;
  for (ULONG i = 1; i <= n; ++i) {
    // The table keeps its 1-based row numbers as floats, so they are cast back before use. Column
    // 1 names transfer rows and column 2 repeat rows, and the caller must pass the `which` that
    // belongs to `src`.
    const ULONG row = static_cast<ULONG>(pairs->Get(which, i));
    if (row < 1 || row > src->GetRows()) {
      err_Declare(kSource, ERR_SEV_ERROR, kErrIndexRange, 0);
      return nullptr;
    }
    for (ULONG c = 1; c <= p; ++c) out->Set(c, i, src->Get(c, row));
  }
  return out.release();
}

}  // namespace

TOCregress::~TOCregress() { Clear(); }

// Drops the attached model along with the repeats and the pair table, so no pair table outlives
// the model it was made for.
void TOCregress::Clear() {
  ClearBase();
  Release(m_pYRepeats);
  Release(m_pXRepeats);
  Release(m_pPairs);
}

ULONG TOCregress::ModelYCount() const {
  if (m_pModel == nullptr) return 0;
  // The type test decides the cast. Whatever is not CLS is taken as ModelFBReg, which holds only
  // because CanAdjust lets AttachModel refuse kinds outside the regression ones.
  if (m_pModel->GetType() == TAGREF_TYPE_MODEL_CLS) return static_cast<ModelCLS*>(m_pModel)->GetNumPures();
  return static_cast<ModelFBReg*>(m_pModel)->GetNumYs();
}

Matrix* TOCregress::GenTransferX() const {
  if (m_pModel == nullptr) return nullptr;
  if (m_pModel->GetType() == TAGREF_TYPE_MODEL_CLS) return CopyOf(static_cast<ModelCLS*>(m_pModel)->GetArray(ModelCLS::kChildExtra1));
  // CopyTransferX makes a fresh store that has to be disposed of, hence TakeOver. The arrays read
  // through GetArray stay with the model and go through CopyOf.
  return TakeOver(static_cast<ModelFBReg*>(m_pModel)->CopyTransferX());
}

Matrix* TOCregress::GenTransferY() const {
  if (m_pModel == nullptr) return nullptr;
  if (m_pModel->GetType() == TAGREF_TYPE_MODEL_CLS) return CopyOf(static_cast<ModelCLS*>(m_pModel)->GetArray(ModelCLS::kChildExtra2));
  return CopyOf(static_cast<ModelFBReg*>(m_pModel)->GetArray(ModelFBReg::kChildTransferY));
}

bool TOCregress::CanAdjust(VmADJUST type, ULONG windowSize, ModelBase* model, Matrix* xRepeats, Matrix* yRepeats) {
  // State from an earlier call goes first, so a refusal leaves the adjuster empty rather than
  // ready with old pairs.
  Clear();
  if (!AttachModel(model, type, algkinds::TransferRegression, kSource)) return false;
  const char* missing = nullptr;
  if (xRepeats == nullptr) {
    missing = "X repeat matrix";
  } else if (xRepeats->Contains(kMissing, static_cast<float>(kZeroTolerance))) {
    ClearBase();
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_HAS_MISSING_VALUES, 1, ERR_PARAM_STRING, "X repeat matrix");
    return false;
  } else if (yRepeats == nullptr) {
    missing = "Y repeat matrix";
  }
  if (missing != nullptr) {
    // ClearBase is enough in these early refusals: the repeats and pairs were released at the
    // start and nothing has been stored since.
    ClearBase();
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, missing);
    return false;
  }
  if (xRepeats->GetRows() != yRepeats->GetRows()) {
    ClearBase();
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_TOC_XY_REPEAT_ROWS, 0);
    return false;
  }
  // MatchRepeats reads the stored Y repeats and the attached model, so both must be in place
  // before it is called.
  Replace(m_pXRepeats, xRepeats);
  Replace(m_pYRepeats, yRepeats);
  // The error state is noted before matching and compared afterwards. A change means MatchRepeats
  // has already declared a reason, and the general "no match" error is then left out.
  void* pending = err_IsError();
  m_pPairs = MatchRepeats();
  if (m_pPairs == nullptr) {
    // MatchRepeats declares its own refusal of the Y repeat shape.
    if (err_IsError() == pending) err_Declare(kSource, ERR_SEV_ERROR, ALGERR_TOC_NO_MATCH, 0);
    Clear();
    return false;
  }
  // MatchRepeats returns the table unheld. This reference makes it the adjuster's own, so that
  // Clear can release it, also when the window test below fails.
  m_pPairs->AddRef();
  m_eType = type;
  m_ulWindow = windowSize;
  if (!CheckWindow(type, windowSize, xRepeats->GetCols())) {
    Clear();
    return false;
  }
  m_ulPairs = m_pPairs->GetRows();
  // Set last, after every refusal has been passed, because GenAdjustedXData relies on the pairs
  // and repeats once the adjuster is ready.
  m_bReady = 1;
  return true;
}

Matrix* TOCregress::MatchRepeats() {
  if (m_pModel == nullptr || m_pYRepeats == nullptr) return nullptr;
  const ULONG q = ModelYCount();
  Matrix* Yrep = m_pYRepeats;
  if (Yrep->GetCols() != q) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_TOC_Y_REPEAT_COLUMNS, 2, ERR_PARAM_INT,
                static_cast<int>(Yrep->GetCols()), ERR_PARAM_INT, static_cast<int>(q));
    return nullptr;
  }
  Held<Matrix> T(GenTransferY());
  if (!T || q == 0 || T->GetCols() < q) return nullptr;
  const ULONG transfers = T->GetRows(), repeats = Yrep->GetRows();
  // A repeat with a missing Y never pairs.
  std::vector<char> open(repeats + 1, 1);
  // Index 0 is unused so that the flags follow the 1-based rows. A flag is also cleared once its
  // repeat is paired, so a repeat serves one transfer sample at most.
  for (ULONG b = 1; b <= repeats; ++b) open[b] = !RowHasMissing(*Yrep, b);
  std::vector<ULONG> pairs;  // (a, b) after each other
  for (ULONG a = 1; a <= transfers; ++a) {
    for (ULONG b = 1; b <= repeats; ++b) {
      if (!open[b]) continue;
      double sum = 0.0;
      for (ULONG i = 1; i <= q; ++i) {
        const double t = T->Get(i, a);
        const double diff = std::fabs(t - static_cast<double>(Yrep->Get(i, b)));
        // A reference of either sign scales the difference by its size.
        sum += std::fabs(t) > kZeroTolerance ? diff / std::fabs(t) : diff;
      }
      // With two Ys, T = (2, 0) and Yrep = (2.00001, 0.000001), the terms are about 0.000005
      // (relative) and 0.000001 (plain). Their mean of 0.000003 is below 0.00001, so the rows
      // pair.
      if (sum / q < kMatchTolerance) {
        pairs.push_back(a);
        pairs.push_back(b);
        open[b] = 0;
        // The first match wins, even if a later repeat lies closer. The order of the repeat rows
        // therefore affects the pairing.
        break;
      }
    }
  }
  const ULONG n = static_cast<ULONG>(pairs.size() / 2);
  if (n == 0) return nullptr;
  Held<Matrix> table(new (std::nothrow) Matrix(2, n));
  if (!table || table->GetRows() != n) return nullptr;
  for (ULONG i = 1; i <= n; ++i) {
    // If sample 1 took repeat 3 and sample 2 took repeat 1, the list is 1, 3, 2, 1 and the table
    // rows become (1, 3) and (2, 1).
    table->Set(1, i, static_cast<float>(pairs[2 * (i - 1)]));
    table->Set(2, i, static_cast<float>(pairs[2 * (i - 1) + 1]));
  }
  return table.release();
}

Matrix* TOCregress::GenAdjustedXData(Matrix* X, float svdTolerance) {
  if (!IsReady()) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_TOC_NOT_READY, 0);
    return nullptr;
  }
  VM_ASSERT(m_pPairs != nullptr && m_pXRepeats != nullptr && m_ulPairs == m_pPairs->GetRows());
  Held<Matrix> transferX(GenTransferX());
  if (!transferX) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Transfer X matrix");
    return nullptr;
  }
  // M and R are built from the same table in the same order, so row i of one belongs to row i of
  // the other. Transfer samples and repeats without a partner appear in neither.
  Held<Matrix> M(PairedRows(transferX.get(), m_pPairs, 1));
  if (!M) return nullptr;
  Held<Matrix> R(PairedRows(m_pXRepeats, m_pPairs, 2));
  if (!R) return nullptr;
  return GenAdjustedX(m_eType, M.get(), R.get(), X, m_ulWindow, svdTolerance);
}
