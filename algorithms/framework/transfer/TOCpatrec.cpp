// Model-transfer adjustment of the pattern-recognition models (PCA, KNN,
// SIMCA): PCA repeats pair with the transfer rows by position, KNN and SIMCA
// repeats class by class with the model's reference rows of their class.
#include "algorithms/framework/transfer/TOCpatrec.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/transfer/AdjustedX.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Scaling.h"
#include "core/Selection.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "models/ModelKNN.h"
#include "models/ModelPCA.h"
#include "models/ModelSIMCA.h"

using numerics::Held;

namespace {

constexpr char kCanSource[] = "CanAdjustPatRec";
constexpr char kSource[] = "TOCpatrec";
constexpr char kGenSource[] = "GenAdjustedXDataPatRec";

// A new matrix (unheld) taking over a freshly made store; null without one.
Matrix* TakeOver(NVectorFloat* fresh) {
  // Null passes straight through, so callers can wrap the result of a model's copy call and test
  // only the matrix.
  if (fresh == nullptr) return nullptr;
  Matrix* m = new (std::nothrow) Matrix(fresh, false);
  // When the matrix could not be allocated nothing has tagged the store, and this call frees it
  // instead of leaking it. A store the matrix holds survives the call.
  fresh->DeleteIfUntagged();
  return m;
}

bool IsMissing(float v) { return v >= kMissing - static_cast<float>(kZeroTolerance) && v <= kMissing; }

// Row `dest` of `out` := the column means of `rows` (summed in double).
void SetMeanRow(Matrix* out, ULONG dest, Matrix* rows) {
  // Columns come from the target and rows from the source, so the source needs at least as many
  // columns as the target. Values 1, 2 and 6 in a column give 3; a source without rows gives 0
  // instead of a division by zero.
  for (ULONG c = 1; c <= out->GetCols(); ++c) {
    double s = 0.0;
    for (ULONG r = 1; r <= rows->GetRows(); ++r) s += rows->Get(c, r);
    out->Set(c, dest, rows->GetRows() ? static_cast<float>(s / rows->GetRows()) : 0.0f);
  }
}

// Rows `order` (1-based row numbers, the first `count`) of `src` into `out`
// from row `dest` on.
void CopyRowsInOrder(Matrix* out, ULONG dest, Matrix* src, const std::vector<ULONG>& order, ULONG count) {
  // With order {3, 1}, dest 5 and count 2, source row 3 lands in row 5 and source row 1 in row 6.
  // The second bound stops the copy when the list is shorter than count.
  for (ULONG i = 0; i < count && i < order.size(); ++i)
    for (ULONG c = 1; c <= out->GetCols(); ++c) out->Set(c, dest + i, src->Get(c, order[i]));
}

}  // namespace

TOCpatrec::~TOCpatrec() { Clear(); }

// The cached rows per class must go with the repeats it was computed from; otherwise
// GetRowsPerClass would return the old count for a new set.
void TOCpatrec::Clear() {
  ClearBase();
  Release(m_pXRepeats);
  Release(m_pCRepeats);
  m_ulRowsPerClass = 0;
}

// The casts rely on AttachModel, which has matched the record type to the kind. A PCA model gives
// 0, so loops over model classes do not run for it.
ULONG TOCpatrec::ModelClassCount() const {
  if (m_pModel->GetType() == TAGREF_TYPE_MODEL_KNN) return static_cast<ModelKNN*>(m_pModel)->GetNumClasses();
  if (m_pModel->GetType() == TAGREF_TYPE_MODEL_SIMCA) return static_cast<ModelSIMCA*>(m_pModel)->GetClassCount();
  return 0;
}

// Class numbers count from 0 here and in the other per-class helpers, unlike matrix rows and
// columns, which count from 1.
float TOCpatrec::ModelClassValue(ULONG c) const {
  if (m_pModel->GetType() == TAGREF_TYPE_MODEL_KNN) return static_cast<ModelKNN*>(m_pModel)->GetClassValue(c);
  if (m_pModel->GetType() == TAGREF_TYPE_MODEL_SIMCA) return static_cast<ModelSIMCA*>(m_pModel)->GetClassValue(c);
  return kMissing;
}

ULONG TOCpatrec::ModelClassRows(ULONG c) const {
  // KNN: the members of the class; SIMCA: the rows of its transfer X.
  NVectorFloat* info = nullptr;
  if (m_pModel->GetType() == TAGREF_TYPE_MODEL_KNN) info = static_cast<ModelKNN*>(m_pModel)->GenClassInfo();
  if (m_pModel->GetType() == TAGREF_TYPE_MODEL_SIMCA) info = static_cast<ModelSIMCA*>(m_pModel)->GenClassInfoFromTransferX();
  Held<Matrix> table(TakeOver(info));
  // Class c sits in table column c + 1 with its row count in row 2. No table, or a class past its
  // end, counts as 0 rows.
  if (!table || c >= table->GetCols() || table->GetRows() < 2) return 0;
  return static_cast<ULONG>(table->Get(c + 1, 2));
}

Matrix* TOCpatrec::GenClassRows(ULONG c) const {
  if (m_pModel->GetType() == TAGREF_TYPE_MODEL_KNN) return TakeOver(static_cast<ModelKNN*>(m_pModel)->GenClassX(c));
  if (m_pModel->GetType() == TAGREF_TYPE_MODEL_SIMCA) return TakeOver(static_cast<ModelSIMCA*>(m_pModel)->CopyClassTransferX(c));
  return nullptr;
}

// Checks run from the model to the repeats and then the window, and the ready flag is set last.
// Refusals before the repeats are stored need only ClearBase; once Replace has run, Clear must
// release them too.
bool TOCpatrec::CanAdjustPatRec(VmADJUST type, ULONG windowSize, ModelBase* model, Matrix* xRepeats, Vector* cRepeats) {
  Clear();
  if (!AttachModel(model, type, algkinds::TransferClasses, kCanSource)) return false;
  // Class models pair repeats with their class; the others by position.
  const bool classes = algkinds::ByKind(m_ulKind)->classModel;
  const char* missing = xRepeats == nullptr              ? "X repeat matrix"
                        : classes && cRepeats == nullptr ? "C repeat vector"
                                                         : nullptr;
  if (missing != nullptr) {
    ClearBase();
    err_Declare(classes ? kCanSource : kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, missing);
    return false;
  }
  if (xRepeats->Contains(kMissing, static_cast<float>(kZeroTolerance))) {
    ClearBase();
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_HAS_MISSING_VALUES, 1, ERR_PARAM_STRING, "X repeat matrix");
    return false;
  }
  if (classes) {
    if (xRepeats->GetRows() != cRepeats->Size()) {
      ClearBase();
      err_Declare(kCanSource, ERR_SEV_ERROR, ALGERR_TOC_XC_REPEAT_ROWS, 0);
      return false;
    }
    Replace(m_pCRepeats, cRepeats);
  }
  // The repeats must be stored before the class check, since CheckClassRepeats reads the members
  // and not the arguments.
  Replace(m_pXRepeats, xRepeats);
  if (classes && !CheckClassRepeats()) {
    Clear();
    return false;
  }
  m_eType = type;
  m_ulWindow = windowSize;
  if (!CheckWindow(type, windowSize, xRepeats->GetCols())) {
    Clear();
    return false;
  }
  m_bReady = 1;
  return true;
}

bool TOCpatrec::CheckClassRepeats() {
  if (m_pCRepeats == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "C repeat vector");
    return false;
  }
  const ULONG n = m_pCRepeats->Size();
  for (ULONG i = 1; i <= n; ++i) {
    if (IsMissing(m_pCRepeats->Get(i))) {
      err_Declare(kSource, ERR_SEV_ERROR, ALGERR_HAS_MISSING_VALUES, 1, ERR_PARAM_STRING, "C repeat vector");
      return false;
    }
  }
  // Matching starts only after the whole vector has passed the missing-value scan, so a missing
  // entry anywhere is reported as missing and not as an unknown class.
  const ULONG classes = ModelClassCount();
  for (ULONG i = 1; i <= n; ++i) {
    const double v = m_pCRepeats->Get(i);
    bool found = false;
    // The search ends at the first model class within the tolerance; the first repeat value
    // without one ends the whole check and is named in the error.
    for (ULONG c = 0; c < classes && !found; ++c) found = std::fabs(v - ModelClassValue(c)) <= kZeroTolerance;
    if (!found) {
      err_Declare(kSource, ERR_SEV_ERROR, ALGERR_TOC_CLASS_NOT_IN_MODEL, 1, ERR_PARAM_DOUBLE, v);
      return false;
    }
  }
  return true;
}

ULONG TOCpatrec::GetRowsPerClass() {
  // A nonzero result is kept until Clear. Zero doubles as "not computed yet", and is also what
  // comes back when no class repeats are held.
  if (m_ulRowsPerClass != 0 || m_pCRepeats == nullptr || m_pModel == nullptr) return m_ulRowsPerClass;
  Held<Matrix> info(GetQrlClassInfo(m_pCRepeats));
  if (!info || info->GetRows() == 0) return 0;
  // The largest ULONG is the neutral start for a running minimum. Repeat counts of 5 and 3 against
  // 4 and 6 reference rows give k = 3, which every class can supply on both sides.
  ULONG k = 0xFFFFFFFF;
  for (ULONG r = 1; r <= info->GetRows(); ++r) k = std::min(k, static_cast<ULONG>(info->Get(2, r)));
  const ULONG classes = ModelClassCount();
  for (ULONG r = 1; r <= info->GetRows(); ++r) {
    const float v = info->Get(1, r);
    // The model's reference rows limit k as well, because GenAdjustedXDataPatRec refuses a class
    // with fewer than k of them.
    for (ULONG c = 0; c < classes; ++c)
      if (ModelClassValue(c) == v) k = std::min(k, ModelClassRows(c));
  }
  m_ulRowsPerClass = k;
  return k;
}

Matrix* TOCpatrec::GenAdjustedXDataPatRec(Matrix* X, float svdTolerance, bool useMean) {
  if (!IsReady()) {
    err_Declare(kGenSource, ERR_SEV_ERROR, ALGERR_TOC_NOT_READY, 0);
    return nullptr;
  }
  VM_ASSERT(m_pXRepeats != nullptr && m_pModel != nullptr);
  const ULONG p = m_pXRepeats->GetCols();
  if (m_pModel->GetType() == TAGREF_TYPE_MODEL_PCA) {
    // Repeats pair with the transfer rows by position, both cut to the
    // shorter of the two.
    Held<Matrix> transferX(TakeOver(static_cast<ModelPCA*>(m_pModel)->CopyTransferX()));
    if (!transferX) {
      err_Declare(kGenSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Transfer X matrix");
      return nullptr;
    }
    const ULONG n = std::min(transferX->GetRows(), m_pXRepeats->GetRows());
    // The cut is made on copies, so the held repeats keep all their rows for a later call. With 8
    // transfer rows and 5 repeats, the first 5 of each are paired.
    Held<Matrix> m(new (std::nothrow) Matrix(transferX.get()));
    Held<Matrix> r(new (std::nothrow) Matrix(m_pXRepeats));
    if (!m || !r || !m->LimitRows(n) || !r->LimitRows(n)) return nullptr;
    m_ulPairs = n;
    return GenAdjustedX(m_eType, m.get(), r.get(), X, m_ulWindow, svdTolerance);
  }

  // KNN and SIMCA: one block per distinct class of the repeats, ascending.
  Held<Matrix> info(GetQrlClassInfo(m_pCRepeats));
  if (!info || info->GetRows() == 0) return nullptr;
  const ULONG classes = info->GetRows();
  // With means each class contributes a single pair; otherwise all classes contribute the same k
  // rows, which keeps the blocks equally long.
  const ULONG k = useMean ? 1 : GetRowsPerClass();
  const ULONG rows = classes * k;
  Held<Matrix> master(new (std::nothrow) Matrix(p, rows));
  Held<Matrix> slave(new (std::nothrow) Matrix(p, rows));
  if (!master || !slave || master->GetRows() != rows || slave->GetRows() != rows) return nullptr;
  const ULONG modelClasses = ModelClassCount();
  for (ULONG ci = 0; ci < classes && k > 0; ++ci) {
    const float value = info->Get(1, ci + 1);
    // Blocks lie one after another: with k = 4 the third class (ci = 2) starts at row 9. Master
    // and slave use the same start, so their rows stay paired by class.
    const ULONG dest = ci * k + 1;
    // Master rows: the reference rows of the model's class of this value
    // (rows stay zero when the model has none).
    for (ULONG c = 0; c < modelClasses; ++c) {
      if (ModelClassValue(c) != value) continue;
      Held<Matrix> ref(GenClassRows(c));
      if (!ref) break;
      // In mean mode k is 1, so apart from the width only a class without reference rows is
      // refused here.
      if (ref->GetCols() != p || ref->GetRows() < k) {
        err_Declare(kGenSource, ERR_SEV_ERROR, kErrSizeMismatch, 0);
        return nullptr;
      }
      if (useMean) {
        SetMeanRow(master.get(), dest, ref.get());
      } else {
        std::vector<ULONG> first(k);
        // Reference rows are taken in their stored order, 1 to k; only the slave side is ranked by
        // leverage.
        for (ULONG i = 0; i < k; ++i) first[i] = i + 1;
        CopyRowsInOrder(master.get(), dest, ref.get(), first, k);
      }
      break;
    }
    // Slave rows: the repeats of this class, their mean or the first k by
    // leverage order.
    std::vector<ULONG> members;
    for (ULONG i = 1; i <= m_pCRepeats->Size(); ++i)
      if (m_pCRepeats->Get(i) == value) members.push_back(i);
    // The class's repeats are gathered into their own matrix so that the leverage ranking sees
    // this class alone.
    Held<Matrix> own(new (std::nothrow) Matrix(p, static_cast<ULONG>(members.size())));
    if (!own || own->GetRows() != members.size()) return nullptr;
    CopyRowsInOrder(own.get(), 1, m_pXRepeats, members, static_cast<ULONG>(members.size()));
    if (useMean) {
      SetMeanRow(slave.get(), dest, own.get());
    } else {
      // All members are ranked, and k never exceeds their number because GetRowsPerClass took the
      // minimum over the repeat counts.
      Held<Vector> order(SelectLEV(own.get(), own->GetRows()));
      if (!order || order->Size() < k) return nullptr;
      std::vector<ULONG> picks(k);
      // The ranking holds 1-based row numbers of own, not of the full repeat matrix, so the copy
      // below must read from own.
      for (ULONG i = 0; i < k; ++i) picks[i] = static_cast<ULONG>(order->Get(i + 1));
      CopyRowsInOrder(slave.get(), dest, own.get(), picks, k);
    }
  }
  // Set before the transfer is computed, so the pair count stands even when GenAdjustedX returns
  // null. Three classes with k = 4 give 12 pairs.
  m_ulPairs = rows;
  return GenAdjustedX(m_eType, master.get(), slave.get(), X, m_ulWindow, svdTolerance);
}
