// The preprocessing engine: recipe, helper slots, masks, the checks of a
// recipe against the data, the run over the method list and the result of
// the included cells. Each method's check, helper needs and step are its
// row of the method table (models/TransformMethods.def, expanded below);
// the steps themselves are in TransformMethods.cpp.
#include "algorithms/framework/transform/Transform.h"

#include <cmath>
#include <iterator>
#include <new>
#include <string>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "core/FloatKernels.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "models/TransformMethods.h"

namespace {

const char kSrcInitialize[] = "Transform :: Initialize";
const char kSrcSetHelper[] = "Transform :: SetHelper";
const char kSrcRun[] = "Transform :: CheckAndRun";
const char kSrcMissingCell[] = "Transform::MissingValInIncludedXCell";
const char kSrcCheck[] = "Transform :: AlgRunErrorCheck";
const char kSrcRowBlock[] = "Transform :: CheckForMissingValuesInRowXblock";
const char kSrcDivVar[] = "Transform :: CheckOptionsForDivideByVarNo";
const char kSrcDivVec[] = "Transform :: CheckOptionsForDivideByVec";
const char kSrcAlignX[] = "Transform :: CheckOptionsForAlignXblock";
const char kSrcAnchors[] = "Transform :: CheckAnchors";
const char kSrcAlignTo[] = "Transform :: CheckAlignToAnchors";
const char kSrcHelpers[] = "Transform :: CheckHelpersPresent";
const char kSrcResult[] = "Transform :: GenResult";

// The smallest Savitzky-Golay window a run takes.
constexpr LONG kSmallestWindow = 5;

inline bool IsMissing(float v) { return v == kMissing; }
// Only -1, the COM value for true, counts. A flag of 1 is not true here, which is why the MSC code
// also tests its flag against 0.
inline bool IsTrue(VARIANT_BOOL b) { return b == -1; }

// The kind of object each helper slot holds.
VarType SlotKind(ULONG slot) {
  // Expects a slot as SlotOf returns it, not a raw item number. A new helper that is not a vector
  // needs a case here, or SetHelper will refuse its object.
  switch (slot) {
    case thiMSCMask:
    case thiDivideByMask:
    case thiBLCMask:
      return vtBitMap;
    case thiAlignAnchors:
      return vtMatrix;
    default:
      return vtVector;
  }
}

// How the messages name a helper item.
const char* HelperName(ULONG item) {
  switch (item) {
    case thiMSCIdeal: return "MSC ideal spectrum";
    case thiMSCMask: return "MSC mask";
    case thiDivideByMask: return "Divide-by mask";
    case thiBLCMask: return "Baseline mask";
    case thiBLCSubtractThis: return "Baseline subtract vector";
    case thiDivideByThis: return "Divide-by vector";
    case thiAlignToProfile: return "Align To profile";
    case thiAlignAnchors: return "Anchor matrix";
    case thiMultiplyByThis: return "Multiply-by vector";
    default: return "Transform helper item";
  }
}

// Whether runs of set entries that a clear entry ends are all at least
// `least` long (a run that reaches the end passes whatever its length).
bool RunsLongEnough(const std::vector<bool>& bits, ULONG least) {
  // With `least` 2, the bits 1 1 0 1 pass: the first run has length 2 and no clear entry ends the
  // last one. The bits 1 0 1 1 fail at the second entry, where a run of length 1 ends.
  ULONG run = 0;
  for (bool b : bits) {
    if (b) {
      ++run;
    } else {
      if (run > 0 && run < least) return false;
      run = 0;
    }
  }
  return true;
}

// A helper mask that a method reads must select a column (else 20722).
bool MaskHasSetBit(const std::vector<bool>& bits) {
  for (bool b : bits)
    if (b) return true;
  err_DeclareCode(kSrcCheck, ALGERR_XFORM_MASK_EMPTY);
  return false;
}

}  // namespace

Transform::Transform() = default;

Transform::~Transform() {
  // DropX knows whether X is owned or lent. A plain release here would give up a reference that
  // the engine never took on a lent X.
  DropX();
  ::Release(m_pRowMask);
  ::Release(m_pColMask);
  ::Release(m_pAlignedAnchors);
  for (DataType*& h : m_helpers) ::Release(h);
}

bool Transform::Initialize(LONG count, const LONG* codes, const TransformOpts* opts) {
  if (count < 0) {
    err_Declare(kSrcInitialize, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "Transform method count",
                ERR_PARAM_INT, 0, ERR_PARAM_INT, 0x7FFFFFFF);
    return false;
  }
  if (count > 0 && codes == nullptr) {
    err_Declare(kSrcInitialize, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Transform method list");
    return false;
  }
  try {
    // An empty recipe is valid: a count of 0 may come with a null list and clears the methods. The
    // argument refusals above leave the previous recipe in place, while running out of memory
    // empties it.
    m_methods.assign(codes, codes + count);
  } catch (const std::bad_alloc&) {
    m_methods.clear();
    err_DeclareCode(kSrcInitialize, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // Without options the default-constructed ones apply, so nothing carries over from an earlier
  // recipe.
  m_opts = opts ? *opts : TransformOpts{};
  return true;
}

// Maps an item number to its place in m_helpers. Two items are aliases that share a slot with
// another item, so setting one replaces the other. kHelperSlots itself, one past the last slot,
// means "no such item".
ULONG Transform::SlotOf(ULONG item) {
  if (item == thiAlignToAnchorsOriginal) return thiAlignToAnchors;
  if (item == thiDivideBySampleVector) return thiDivideByThis;
  return item < kHelperSlots ? item : kHelperSlots;
}

bool Transform::SetHelper(ULONG item, DataType* object) {
  const ULONG slot = SlotOf(item);
  if (slot == kHelperSlots) return true;  // unknown items are ignored
  // A null object skips the type test and empties the slot. An object of the wrong kind is refused
  // before the slot is touched, so the old helper stays.
  if (object && object->GetType() != SlotKind(slot)) {
    err_DeclareCode(kSrcSetHelper, ERR_CODE_TAG_WRONG_TYPE);
    return false;
  }
  ::Replace(m_helpers[slot], object);
  return true;
}

DataType* Transform::GetHelper(ULONG item) const {
  const ULONG slot = SlotOf(item);
  return slot == kHelperSlots ? nullptr : m_helpers[slot];
}

Vector* Transform::HelperVector(ULONG item) const {
  DataType* h = GetHelper(item);
  // The type is tested before the cast, so a caller gets null both for an empty slot and for an
  // item whose slot holds another kind of object.
  return h && h->GetType() == vtVector ? static_cast<Vector*>(h) : nullptr;
}

DataBitmap* Transform::HelperBitmap(ULONG item) const {
  DataType* h = GetHelper(item);
  return h && h->GetType() == vtBitMap ? static_cast<DataBitmap*>(h) : nullptr;
}

Matrix* Transform::HelperMatrix(ULONG item) const {
  DataType* h = GetHelper(item);
  return h && h->GetType() == vtMatrix ? static_cast<Matrix*>(h) : nullptr;
}

Vector* Transform::GetAlignToAnchors() const { return HelperVector(thiAlignToAnchorsRefined); }

// Lends X first and then turns the loan into a private copy, so the caller may change or free its
// matrix afterwards. Setting null just drops the current X and succeeds.
bool Transform::SetXData(Matrix* x) {
  LendXData(x);
  if (x == nullptr || OwnX()) return true;
  // Without this the engine would go on pointing at the caller's matrix although the call failed.
  DropX();
  return false;
}

bool Transform::LendXData(Matrix* x) {
  DropX();
  // Not referenced: the caller keeps a lent X alive (and unheld, it would
  // otherwise be deleted with the engine's reference).
  m_pX = x;
  return true;
}

// Releases only an X the engine holds a reference to. A lent X is merely forgotten, since its
// lifetime is the caller's business.
void Transform::DropX() {
  if (m_bOwnX) {
    ::Release(m_pX);
  } else {
    m_pX = nullptr;
  }
  m_bOwnX = false;
}

bool Transform::OwnX() {
  // Nothing to do when the copy is already private. Without any X the answer is false and no error
  // is declared.
  if (m_bOwnX || m_pX == nullptr) return m_pX != nullptr;
  Matrix* copy = new (std::nothrow) Matrix(m_pX);
  if (copy == nullptr || copy->GetCols() != m_pX->GetCols() || copy->GetRows() != m_pX->GetRows()) {
    delete copy;
    err_DeclareCode("Transform :: SetXData", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // KeepWritten swaps the copy in for the lent X and marks it as owned.
  KeepWritten(copy);
  return true;
}

// Gives a step the matrix to write into. While X is lent this is a new matrix, and the step reads
// m_pX and writes the target. Once X is owned both are the same matrix and the step works in
// place. The step then passes the target to KeepWritten. This way the caller's X stays untouched,
// and a lent X needs no separate copy before the first step.
Matrix* Transform::WriteTarget(const char* source) {
  VM_ASSERT(m_pX != nullptr);
  if (m_bOwnX) return m_pX;
  // Every step writes every cell of its block: no zero fill first.
  Matrix* out = Matrix::GenForOverwrite(Cols(), Rows());
  if (out == nullptr) {
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  return out;
}

void Transform::KeepWritten(Matrix* target) {
  // Either the step wrote in place, or X was still lent and the target is new. A second matrix
  // beside an owned X would mean that the step bypassed WriteTarget.
  VM_ASSERT(target != nullptr && (target == m_pX || !m_bOwnX));
  if (target == m_pX) return;
  // The lent pointer must be gone before Replace runs, because Replace would otherwise release a
  // matrix the engine holds no reference to.
  DropX();
  ::Replace(m_pX, target);
  m_bOwnX = true;
}

void Transform::SetRowMask(DataBitmap* mask) { ::Replace(m_pRowMask, mask); }
void Transform::SetColumnMask(DataBitmap* mask) { ::Replace(m_pColMask, mask); }

bool Transform::HasMethod(LONG code) const {
  for (LONG m : m_methods)
    if (m == code) return true;
  return false;
}

// ---- Shape and masks ----

bool Transform::MaskBit(DataBitmap* mask, ULONG i) {
  if (mask == nullptr || i == 0) return false;
  // Turns a 1-based position into a bit number of the mask. With base index 1, position 1 is bit
  // 1; with base index 0 it is bit 0. Positions the mask does not cover, and a null mask, read as
  // clear.
  const ULONG index = mask->GetBaseIndex() + i - 1;
  return mask->IsBit(index) && mask->TestBit(index);
}

// In the row and column masks a set bit excludes, so without a mask everything is included. The
// helper masks work the other way round: there a set bit selects the column.
bool Transform::ColIncluded(ULONG c) const { return !MaskBit(m_pColMask, c); }
bool Transform::RowIncluded(ULONG r) const { return !MaskBit(m_pRowMask, r); }
ULONG Transform::Cols() const { return m_pX ? m_pX->GetCols() : 0; }
ULONG Transform::Rows() const { return m_pX ? m_pX->GetRows() : 0; }

ULONG Transform::IncludedRowCount() const {
  ULONG n = 0;
  for (ULONG r = 1; r <= Rows(); ++r) n += RowIncluded(r) ? 1 : 0;
  return n;
}

ULONG Transform::IncludedColCount() const {
  ULONG n = 0;
  for (ULONG c = 1; c <= Cols(); ++c) n += ColIncluded(c) ? 1 : 0;
  return n;
}

std::vector<char> Transform::IncludedRowFlags() const {
  std::vector<char> flags(Rows(), 0);
  for (ULONG r = 1; r <= Rows(); ++r) flags[r - 1] = RowIncluded(r) ? 1 : 0;
  return flags;
}

void Transform::GetRow(ULONG r, float* buf) const {
  // The data lie column by column, so a row is gathered one value per column. `buf` needs room for
  // Cols() values, excluded columns among them.
  for (ULONG c = 1; c <= Cols(); ++c) buf[c - 1] = m_pX->ColPtr(c)[r - 1];
}

void Transform::PutRow(ULONG r, const float* buf) {
  VM_ASSERT(m_bOwnX);  // a lent X is never written
  for (ULONG c = 1; c <= Cols(); ++c) m_pX->ColPtr(c)[r - 1] = buf[c - 1];
}

void Transform::WriteCell(float* rowBuf, ULONG c, float value) const {
  // A missing value in an excluded column stays missing instead of being replaced by a computed
  // number. Included columns are always written.
  if (!ColIncluded(c) && IsMissing(rowBuf[c - 1])) return;
  rowBuf[c - 1] = value;
}

// Counts missing cells, not rows or columns, in the included rows. With null `columns` every
// column is searched, including excluded ones; otherwise only those flagged in the 0-based vector,
// which needs Cols() entries.
ULONG Transform::MissingInIncludedRows(const std::vector<bool>* columns) const {
  ULONG count = 0;
  for (ULONG c = 1; c <= Cols(); ++c) {
    if (columns && !(*columns)[c - 1]) continue;
    const float* col = m_pX->ColPtr(c);
    // Jumps from one missing value to the next. With 5 rows and missing values at offsets 1 and 3,
    // r takes the values 1, 2 + 1 = 3 and 4 + 1 = 5. The last equals the row count and ends the
    // loop.
    for (size_t r = fk::FindEqual(col, Rows(), kMissing); r < Rows();
         r = r + 1 + fk::FindEqual(col + r + 1, Rows() - r - 1, kMissing))
      if (RowIncluded(static_cast<ULONG>(r + 1))) ++count;
  }
  return count;
}

std::vector<bool> Transform::HelperMaskBits(ULONG item) const {
  std::vector<bool> bits(Cols(), false);
  DataBitmap* mask = HelperBitmap(item);
  // Without a mask in the slot all bits stay false. Callers therefore ask NeedHelper for the mask
  // first, so that an absent mask is reported as such and not as an empty one.
  for (ULONG c = 1; c <= Cols(); ++c) bits[c - 1] = MaskBit(mask, c);
  return bits;
}

std::vector<bool> Transform::IncludedColumns() const {
  std::vector<bool> bits(Cols(), false);
  for (ULONG c = 1; c <= Cols(); ++c) bits[c - 1] = ColIncluded(c);
  return bits;
}

// ---- Helper items ----

bool Transform::NeedHelper(ULONG item, const char* source) const {
  DataType* h = GetHelper(item);
  const ULONG cols = Cols();
  // Stays 0 for an absent helper, which is reported separately below. A helper longer than the X
  // has columns is accepted; only a shorter one is refused.
  ULONG size = 0;
  if (h) {
    switch (h->GetType()) {
      case vtVector: size = static_cast<Vector*>(h)->Size(); break;
      case vtBitMap: size = static_cast<DataBitmap*>(h)->NumBits(); break;
      default: size = cols; break;  // the anchor matrix is sized by its own checks
    }
  }
  if (h == nullptr) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, HelperName(item));
    return false;
  }
  // A mask is addressed from its base index; its bits must cover every column.
  if (size < cols) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_XFORM_HELPER_SHORT, 3, ERR_PARAM_STRING, HelperName(item), ERR_PARAM_INT,
                static_cast<LONG>(size), ERR_PARAM_INT, static_cast<LONG>(cols));
    return false;
  }
  return true;
}

bool Transform::NeedsMultiplyBy(const char* source) const {
  // Multiplying by a fixed value needs no vector. Any other choice does.
  return m_opts.eMultiplyByChoice == mbByValue || NeedHelper(thiMultiplyByThis, source);
}

bool Transform::NeedsMSC(const char* source) const {
  if (!NeedHelper(thiMSCIdeal, source)) return false;
  // The step reads the mask when the flag is -1; the check whenever it is set.
  if (IsTrue(m_opts.vbMSCUsesMask) || (!m_bPrediction && m_opts.vbMSCUsesMask != 0))
    return NeedHelper(thiMSCMask, source);
  return true;
}

bool Transform::NeedsDivideBy(const char* source) const {
  // The mask matters only for the choices that compute a figure from the sample itself, and only
  // when the options ask for it.
  if (m_opts.eDivideByChoice >= dbSample1Norm && m_opts.eDivideByChoice <= dbSampleRange &&
      IsTrue(m_opts.vbDivideByUsesMask))
    return NeedHelper(thiDivideByMask, source);
  if (m_opts.eDivideByChoice == dbSampleVector || m_opts.eDivideByChoice == dbSubsetMean)
    return NeedHelper(thiDivideByThis, source);
  return true;
}

bool Transform::NeedsBaseline(const char* source) const {
  // The subtract vector and the mask belong to different choices, so at most one of them is
  // required. The remaining choices need no helper.
  if (m_opts.eBLCChoice == blcSubtractSample) return NeedHelper(thiBLCSubtractThis, source);
  if (m_opts.eBLCChoice >= blcLinearFit && m_opts.eBLCChoice <= blcCubicFit && IsTrue(m_opts.vbBLCUsesMask))
    return NeedHelper(thiBLCMask, source);
  return true;
}

bool Transform::NeedsAlign(const char* source) const {
  // In prediction the profile is not used; anchors are checked by CheckAnchors.
  return m_bPrediction || NeedHelper(thiAlignToProfile, source);
}

// The prediction counterpart of AlgRunErrorCheck: it asks only whether the helpers exist and are
// long enough, and leaves option ranges and helper contents alone. It stops at the first method
// that lacks something.
bool Transform::CheckHelpersPresent() {
  for (LONG code : m_methods) {
    const MethodSteps* steps = StepsOf(code);
    if (steps != nullptr && !(this->*steps->needs)(kSrcHelpers)) return false;
  }
  return true;
}

// ---- The run ----

Matrix* Transform::CheckAndRun(bool prediction) {
  // Stored before anything else because the helper and anchor checks branch on it.
  m_bPrediction = prediction;
  Matrix* result = nullptr;
  try {
    result = RunChecked();
  } catch (const std::bad_alloc&) {
    err_DeclareCode(kSrcRun, ERR_CODE_HEAP_ALLOCATION);
    result = nullptr;
  }
  // X is dropped after success and failure alike, so each run needs a new SetXData or LendXData.
  // This also resets the ownership flag that is still set when RunChecked has handed the matrix
  // over. Recipe, helpers and masks stay for the next run.
  DropX();
  return result;
}

// Runs in a fixed order: missing values in included cells, then the checks for the mode, then the
// steps in recipe order, each working on the output of the one before. All checks see X as it was
// given, since no step runs until every check has passed.
Matrix* Transform::RunChecked() {
  if (m_pX == nullptr) {
    err_Declare(kSrcRun, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Transform X matrix");
    return nullptr;
  }
  if (MissingValInIncludedXCell()) return nullptr;
  if (m_bPrediction) {
    // Any stored profile is emptied from its slot, since prediction aligns by anchors. A later run
    // that is not a prediction needs the profile set again if its recipe aligns.
    SetHelper(thiAlignToProfile, nullptr);
    if (HasMethod(tmAlign) && !CheckAnchors()) return nullptr;
    if (!CheckHelpersPresent()) return nullptr;
  } else if (!AlgRunErrorCheck()) {
    // Adds a general error only when the failing check left none, so the specific message is not
    // covered up.
    algerr::DeclareUnlessPending(kSrcRun, ALGERR_STEP_FAILED, "Transform :: AlgRunErrorCheck");
    return nullptr;
  }
  for (LONG code : m_methods) {
    const MethodSteps* steps = StepsOf(code);  // tmReserved and unknown codes are skipped
    // A failing step ends the run at once. The half-processed X never reaches the caller, because
    // CheckAndRun drops it.
    if (steps != nullptr && !(this->*steps->apply)()) return nullptr;
  }
  // With nothing excluded the working copy, which nobody else holds, is the
  // result as it stands: it is handed over (unheld, as a new matrix is)
  // instead of copied.
  // A lent X that no step changed is copied like an X with exclusions.
  if (m_bOwnX && IncludedColCount() == Cols() && IncludedRowCount() == Rows() && m_pX->StoreCols() == Cols() &&
      m_pX->StoreRows() == Rows() && m_pX->GetRefCount() == 1) {
    Matrix* out = m_pX;
    m_pX = nullptr;
    // Gives up the engine's reference without deleting the matrix. m_pX is cleared first so that
    // DropX cannot release it a second time.
    out->DecRef();
    return out;
  }
  return GenResult();
}

Matrix* Transform::GenResult() {
  if (m_pX == nullptr) {
    err_Declare(kSrcResult, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Transform X matrix");
    return nullptr;
  }
  // The result has one column per included column and one row per included row, so its positions
  // differ from those of X as soon as something is excluded.
  const ULONG cols = IncludedColCount(), rows = IncludedRowCount();
  Matrix* out = new (std::nothrow) Matrix(cols, rows);
  if (out == nullptr || out->GetCols() != cols || out->GetRows() != rows) {
    delete out;
    err_DeclareCode(kSrcResult, ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  ULONG oc = 0;
  for (ULONG c = 1; c <= Cols(); ++c) {
    if (!ColIncluded(c)) continue;
    const float* src = m_pX->ColPtr(c);
    // `oc` counts only the columns kept. With column 2 of 4 excluded, columns 1, 3 and 4 of X
    // become columns 1, 2 and 3 of the result.
    float* dst = out->ColPtr(++oc);
    ULONG orow = 0;
    for (ULONG r = 1; r <= Rows(); ++r)
      if (RowIncluded(r)) dst[orow++] = src[r - 1];
    VM_ASSERT(orow == rows);
  }
  VM_ASSERT(oc == cols);
  return out;
}

// ---- Checks ----

bool Transform::MissingValInIncludedXCell() {
  if (m_pX == nullptr) return false;
  std::string columns;
  int found = 0;
  // The message names at most three columns, so the search ends after the third. Missing values in
  // columns 2, 5, 9 and 12 give "2, 5, 9".
  for (ULONG c = 1; c <= Cols() && found < 3; ++c) {
    if (!ColIncluded(c)) continue;
    const float* col = m_pX->ColPtr(c);
    for (size_t r = fk::FindEqual(col, Rows(), kMissing); r < Rows();
         r = r + 1 + fk::FindEqual(col + r + 1, Rows() - r - 1, kMissing)) {
      if (RowIncluded(static_cast<ULONG>(r + 1))) {
        if (found++ > 0) columns += ", ";
        columns += std::to_string(c);
        // One missing value is enough to name the column, and going on would list it twice.
        break;
      }
    }
  }
  if (found == 0) return false;
  err_Declare(kSrcMissingCell, ERR_SEV_ERROR, ALGERR_XFORM_MISSING_IN_CELLS, 1, ERR_PARAM_STRING, columns.c_str());
  return true;
}

bool Transform::CheckForMissingValuesInRowXblock() {
  // Stricter than MissingValInIncludedXCell: excluded columns count as well. It serves the methods
  // whose windows or fits run across the whole row, where a missing value in an excluded column
  // would spread into included ones.
  const ULONG count = MissingInIncludedRows(nullptr);
  if (count == 0) return true;
  err_Declare(kSrcRowBlock, ERR_SEV_ERROR, ALGERR_XFORM_MISSING_IN_ROWS, 1, ERR_PARAM_INT, static_cast<LONG>(count));
  return false;
}

bool Transform::CheckMissingInMaskedColumns(const std::vector<bool>& columns, const char* source) const {
  const ULONG count = MissingInIncludedRows(&columns);
  if (count == 0) return true;
  err_Declare(source, ERR_SEV_ERROR, ALGERR_XFORM_MISSING_IN_ROWS, 1, ERR_PARAM_INT, static_cast<LONG>(count));
  return false;
}

bool Transform::CheckMissingAtVariable(LONG var, ULONG code, const char* source) const {
  // The caller has to check the range of `var` first, because it indexes the flags directly below.
  VM_ASSERT(var >= 1 && var <= static_cast<LONG>(Cols()));
  std::vector<bool> column(Cols(), false);
  column[static_cast<size_t>(var) - 1] = true;
  const ULONG count = MissingInIncludedRows(&column);
  if (count == 0) return true;
  err_Declare(source, ERR_SEV_ERROR, code, 1, ERR_PARAM_INT, static_cast<LONG>(count));
  return false;
}

bool Transform::CheckOptionsForDivideByVarNo() {
  const LONG cols = static_cast<LONG>(Cols());
  const LONG var = m_opts.lDivideByValueAtVar;
  // The range test comes first because `var` selects the column read below. The variable may be an
  // excluded one, whose missing values the general cell check does not see.
  if (var < 1 || var > cols) {
    err_DeclareCode(kSrcDivVar, ALGERR_XFORM_DIVIDE_VAR_RANGE);
    return false;
  }
  const float* col = m_pX->ColPtr(static_cast<ULONG>(var));
  LONG missing = 0, zeros = 0;
  for (ULONG r = 1; r <= Rows(); ++r) {
    if (!RowIncluded(r)) continue;
    if (IsMissing(col[r - 1])) ++missing;
    // Only an exact zero counts here, whereas CheckOptionsForDivideByVec also refuses values
    // within kZeroTolerance of zero.
    if (col[r - 1] == 0.0f) ++zeros;
  }
  if (missing > 0) {
    err_Declare(kSrcDivVar, ERR_SEV_ERROR, ALGERR_XFORM_DIVIDE_VAR_MISSING, 1, ERR_PARAM_INT, missing);
    return false;
  }
  if (zeros > 0) {
    err_Declare(kSrcDivVar, ERR_SEV_ERROR, ALGERR_XFORM_DIVIDE_VAR_ZERO, 1, ERR_PARAM_INT, zeros);
    return false;
  }
  return true;
}

bool Transform::CheckOptionsForDivideByVec() {
  if (!NeedHelper(thiDivideByThis, kSrcDivVec)) return false;
  const float* v = HelperVector(thiDivideByThis)->Data();
  LONG missing = 0, zeros = 0;
  for (ULONG c = 1; c <= Cols(); ++c) {
    const float x = v[c - 1];
    // Missing values count in every column, zeros only in included ones. A zero divisor is thus
    // accepted at an excluded column, but a missing one is not.
    if (IsMissing(x)) ++missing;
    if (ColIncluded(c) && x >= -kZeroTolerance && x <= kZeroTolerance) ++zeros;
  }
  if (missing > 0) {
    err_Declare(kSrcDivVec, ERR_SEV_ERROR, ALGERR_XFORM_DIVIDE_VEC_MISSING, 1, ERR_PARAM_INT, missing);
    return false;
  }
  if (zeros > 0) {
    err_Declare(kSrcDivVec, ERR_SEV_ERROR, ALGERR_XFORM_DIVIDE_VEC_ZERO, 1, ERR_PARAM_INT, zeros);
    return false;
  }
  return true;
}

bool Transform::CheckOptionsForAlignXblock() {
  const LONG cols = static_cast<LONG>(Cols());
  const LONG w = m_opts.lAlignWindow;
  // A window of 0 is allowed and skips these limits; CheckAnchors then applies the stricter anchor
  // rule. With 21 columns cols / 2 is 10, so 5, 7 and 9 pass, while 11 is too wide and 8 is even.
  if (w != 0 && (w % 2 == 0 || w < 5 || w > cols / 2)) {
    err_Declare(kSrcAlignX, ERR_SEV_ERROR, ALGERR_XFORM_ALIGN_WINDOW, 1, ERR_PARAM_INT, cols / 2);
    return false;
  }
  if (!CheckForMissingValuesInRowXblock()) return false;
  // Must come before the profile is read: it makes sure that the vector exists and has a value for
  // every column.
  if (!NeedHelper(thiAlignToProfile, kSrcAlignX)) return false;
  const float* p = HelperVector(thiAlignToProfile)->Data();
  LONG missing = 0;
  for (LONG c = 0; c < cols; ++c) missing += IsMissing(p[c]) ? 1 : 0;
  if (missing > 0) {
    err_Declare(kSrcAlignX, ERR_SEV_ERROR, ALGERR_XFORM_PROFILE_MISSING, 1, ERR_PARAM_INT, missing);
    return false;
  }
  return true;
}

// Checks the anchor matrix, which has one row per included sample and one column per anchor,
// together with its target positions. Outside prediction the original targets are required. In
// prediction the refined ones are required, and the original ones are checked only if present.
bool Transform::CheckAnchors() {
  Matrix* anchors = HelperMatrix(thiAlignAnchors);
  if (anchors == nullptr) {
    err_DeclareCode(kSrcAnchors, ALGERR_XFORM_NO_ANCHORS);
    return false;
  }
  const LONG included = static_cast<LONG>(IncludedRowCount());
  // The rows are counted against the included samples, not all rows of X. Changing the row mask
  // therefore calls for a matching anchor matrix.
  if (static_cast<LONG>(anchors->GetRows()) != included) {
    err_Declare(kSrcAnchors, ERR_SEV_ERROR, ALGERR_XFORM_ANCHOR_ROWS, 2, ERR_PARAM_INT,
                static_cast<LONG>(anchors->GetRows()), ERR_PARAM_INT, included);
    return false;
  }
  Vector* original = HelperVector(thiAlignToAnchorsOriginal);
  if (!m_bPrediction) {
    if (original == nullptr) {
      err_Declare(kSrcAnchors, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Original Align To anchors");
      return false;
    }
    if (!CheckAlignToAnchors(original)) return false;
  } else {
    if (original && !CheckAlignToAnchors(original)) return false;
    Vector* refined = HelperVector(thiAlignToAnchorsRefined);
    if (refined == nullptr) {
      err_Declare(kSrcAnchors, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Refined Align To anchors");
      return false;
    }
    if (!CheckAlignToAnchors(refined)) return false;
  }
  LONG missing = 0, invalid = 0;
  const LONG cols = static_cast<LONG>(Cols());
  for (ULONG j = 1; j <= anchors->GetCols(); ++j) {
    const float* col = anchors->ColPtr(j);
    for (ULONG k = 0; k < anchors->GetRows(); ++k) {
      const float a = col[k];
      if (IsMissing(a)) {
        ++missing;
        continue;
      }
      // Positions may be fractional and are judged by their whole part. With 100 columns, 100.7
      // floors to 100 and passes, while 0.9 floors to 0 and fails. An exact 0 passes only when an
      // align window is set.
      const double f = std::floor(static_cast<double>(a));
      const bool valid = (f >= 1 && f <= cols) || (m_opts.lAlignWindow != 0 && a == 0.0f);
      if (!valid) ++invalid;
    }
  }
  if (missing > 0) {
    err_Declare(kSrcAnchors, ERR_SEV_ERROR, ALGERR_XFORM_ANCHORS_MISSING, 1, ERR_PARAM_INT, missing);
    return false;
  }
  if (invalid > 0) {
    // The two messages differ because a 0 entry is acceptable with a window and an error without
    // one.
    if (m_opts.lAlignWindow == 0)
      err_Declare(kSrcAnchors, ERR_SEV_ERROR, ALGERR_XFORM_ANCHOR_RANGE_FIXED, 2, ERR_PARAM_INT, invalid, ERR_PARAM_INT,
                  cols);
    else
      err_Declare(kSrcAnchors, ERR_SEV_ERROR, ALGERR_XFORM_ANCHOR_RANGE, 2, ERR_PARAM_INT, invalid, ERR_PARAM_INT,
                  cols);
    return false;
  }
  return true;
}

bool Transform::CheckAlignToAnchors(Vector* target) {
  Matrix* anchors = HelperMatrix(thiAlignAnchors);
  const LONG size = target ? static_cast<LONG>(target->Size()) : 0;
  const LONG count = anchors ? static_cast<LONG>(anchors->GetCols()) : 0;
  // Each anchor column needs exactly one target position, so the sizes must agree. An absent
  // target is reported with size 0.
  if (target == nullptr || size != count) {
    err_Declare(kSrcAlignTo, ERR_SEV_ERROR, ALGERR_XFORM_TARGET_COUNT, 2, ERR_PARAM_INT, size, ERR_PARAM_INT, count);
    return false;
  }
  const float* t = target->Data();
  const LONG cols = static_cast<LONG>(Cols());
  LONG missing = 0, zeros = 0, outside = 0;
  bool increasing = true;
  for (LONG j = 0; j < size; ++j) {
    if (IsMissing(t[j])) ++missing;
    // A zero also counts as outside the range. The tests below run from the most specific finding
    // to the most general, so the user reads "zero" rather than "out of range".
    if (t[j] == 0.0f) ++zeros;
    if (!(t[j] >= 1.0f && t[j] <= static_cast<float>(cols))) ++outside;  // a NaN lies outside too
    // Targets must rise strictly: 10, 20, 30 passes, while 10, 20, 20 fails at the third value.
    // Writing the test as a negated comparison makes a NaN fail as well.
    if (j > 0 && !(t[j] > t[j - 1])) increasing = false;
  }
  if (missing > 0) {
    err_Declare(kSrcAlignTo, ERR_SEV_ERROR, ALGERR_XFORM_TARGET_MISSING, 1, ERR_PARAM_INT, missing);
    return false;
  }
  if (zeros > 0) {
    err_Declare(kSrcAlignTo, ERR_SEV_ERROR, ALGERR_XFORM_TARGET_ZERO, 1, ERR_PARAM_INT, zeros);
    return false;
  }
  if (outside > 0) {
    err_Declare(kSrcAlignTo, ERR_SEV_ERROR, ALGERR_XFORM_TARGET_RANGE, 2, ERR_PARAM_INT, outside, ERR_PARAM_INT, cols);
    return false;
  }
  if (!increasing) {
    err_DeclareCode(kSrcAlignTo, ALGERR_XFORM_TARGET_ORDER);
    return false;
  }
  return true;
}

// The full check outside prediction: options, helpers and data of each method in recipe order, up
// to the first failure. An empty recipe passes without an X.
bool Transform::AlgRunErrorCheck() {
  if (m_methods.empty()) return true;
  if (m_pX == nullptr) {
    err_Declare(kSrcCheck, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Transform X matrix");
    return false;
  }
  const LONG cols = static_cast<LONG>(Cols());
  for (LONG code : m_methods) {
    const MethodSteps* steps = StepsOf(code);  // unknown codes need nothing
    if (steps != nullptr && !(this->*steps->check)(cols)) return false;
  }
  return true;
}

// ---- The method table ----

namespace {

// Each row of the .def file becomes one entry with its code and three member pointers: the check,
// the helper test and the step. The check and needs columns give only the ending of the method
// name, so "Align" stands for CheckAlign and NeedsAlign.
constexpr Transform::MethodSteps kMethodSteps[] = {
#define TRANSFORM_METHOD(code, name, textId, parameters, check, needs, apply) \
  {code, &Transform::Check##check, &Transform::Needs##needs, &Transform::apply},
#include "models/TransformMethods.def"
#undef TRANSFORM_METHOD
};

// Row code - 1 is the method `code`, as in the recipe's expansion of the table.
constexpr bool StepsCoverEveryMethod() {
  // Evaluated by the compiler. StepsOf indexes the table by code, so a row that is missing or out
  // of order would run another method's step; here it stops the build instead.
  if (std::size(kMethodSteps) != kTransformMethodCodes) return false;
  for (ULONG i = 0; i < kTransformMethodCodes; ++i)
    if (kMethodSteps[i].code != kTransformMethodList[i] || kMethodSteps[i].check == nullptr ||
        kMethodSteps[i].needs == nullptr || kMethodSteps[i].apply == nullptr)
      return false;
  return true;
}
static_assert(StepsCoverEveryMethod(), "every method of TransformMethods.def has a check, needs and a step");

}  // namespace

const Transform::MethodSteps* Transform::StepsOf(LONGLONG code) {
  // IsTransformMethod guards the index, and a null result tells the callers to skip the code.
  return IsTransformMethod(code) ? &kMethodSteps[code - 1] : nullptr;
}

bool Transform::CheckWindow(LONG w, const char* what, LONG cols) {
  // The smallest window (5 points) needs one variable more than it spans:
  // on fewer there is no window to choose, and no range to name.
  if (cols - 1 < kSmallestWindow) {
    err_Declare(kSrcCheck, ERR_SEV_ERROR, ALGERR_XFORM_TOO_FEW_FOR_WINDOW, 3, ERR_PARAM_STRING, what, ERR_PARAM_INT,
                cols, ERR_PARAM_INT, kSmallestWindow + 1);
    return false;
  }
  // With 10 columns the range is 5 to 9, and the odd test below leaves 5, 7 and 9.
  if (w < kSmallestWindow || w > cols - 1) {
    err_Declare(kSrcCheck, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, what, ERR_PARAM_INT,
                kSmallestWindow, ERR_PARAM_INT, cols - 1);
    return false;
  }
  if (w % 2 == 0) {
    err_Declare(kSrcCheck, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, "The window size must be odd.");
    return false;
  }
  // The window slides over excluded columns too, so the whole row has to be free of missing
  // values, not only its included part.
  return CheckForMissingValuesInRowXblock();
}

bool Transform::CheckDerivativeWindow(LONG cols) {
  return CheckWindow(m_opts.lDerivativeWindow, "Derivative window", cols);
}

bool Transform::CheckSmoothWindow(LONG cols) { return CheckWindow(m_opts.lSmoothWindow, "Smooth window", cols); }

bool Transform::CheckMultiplyBy(LONG cols) {
  if (m_opts.eMultiplyByChoice == mbByValue) {
    // A factor of zero would wipe out all the data. The vector below is refused for the same
    // reason, but only when every one of its entries is zero.
    if (m_opts.fMultiplyByVal == 0.0f) {
      err_DeclareCode(kSrcCheck, ALGERR_XFORM_MULTIPLY_BY_ZERO);
      return false;
    }
    return true;
  }
  if (!NeedHelper(thiMultiplyByThis, kSrcCheck)) return false;
  const float* v = HelperVector(thiMultiplyByThis)->Data();
  bool allZero = true;
  LONG missing = 0;
  for (LONG c = 1; c <= cols; ++c) {
    if (v[c - 1] != 0.0f) allZero = false;
    // Missing entries matter only at included columns, whereas the all-zero test looks at all
    // columns.
    if (ColIncluded(static_cast<ULONG>(c)) && IsMissing(v[c - 1])) ++missing;
  }
  if (allZero) {
    err_Declare(kSrcCheck, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, "Multiply vector is all zeros");
    return false;
  }
  if (missing > 0) {
    err_Declare(kSrcCheck, ERR_SEV_ERROR, ALGERR_XFORM_MULTIPLY_VEC_MISSING, 1, ERR_PARAM_INT, missing);
    return false;
  }
  return true;
}

bool Transform::CheckNormalizeTo(LONG cols) {
  // Written as a negation so that a NaN is refused together with zero and negative values.
  if (!(m_opts.fNormalizeTo > 0.0f)) {
    err_DeclareCode(kSrcCheck, ALGERR_XFORM_NORMALIZE_TO);
    return false;
  }
  return true;
}

bool Transform::CheckSubtract(LONG cols) {
  // Only subtraction of the value at a variable depends on an option that can be out of range. The
  // other choices pass unchecked.
  if (m_opts.eSubtractChoice != scAtVariable) return true;
  const LONG var = m_opts.lSubtractValueAtVar;
  if (var < 1 || var > cols) {
    err_DeclareCode(kSrcCheck, ALGERR_XFORM_SUBTRACT_VAR_RANGE);
    return false;
  }
  // Reached only with `var` in range, as CheckMissingAtVariable requires. The variable may lie in
  // an excluded column, which the general cell check skips.
  return CheckMissingAtVariable(var, ALGERR_XFORM_SUBTRACT_VAR_MISSING, kSrcCheck);
}

bool Transform::CheckMSC(LONG cols) {
  if (IncludedColCount() == 0) {
    err_DeclareCode(kSrcCheck, ALGERR_XFORM_NO_VARIABLES);
    return false;
  }
  if (!NeedsMSC(kSrcCheck)) return false;
  // Any nonzero flag has the mask itself checked, but only -1 makes the step read it. The search
  // for missing values under the mask is therefore limited to that case.
  if (m_opts.vbMSCUsesMask != 0) {
    const std::vector<bool> bits = HelperMaskBits(thiMSCMask);
    if (!MaskHasSetBit(bits)) return false;
    if (!RunsLongEnough(bits, 2)) {
      err_DeclareCode(kSrcCheck, ALGERR_XFORM_MSC_MASK_RUNS);
      return false;
    }
    // A missing value in a masked column of an included row would enter the fit.
    if (IsTrue(m_opts.vbMSCUsesMask)) return CheckMissingInMaskedColumns(bits, kSrcCheck);
    return true;
  }
  // Without a mask the included columns take its place. An excluded column ends a run, so a single
  // included column between two excluded ones is refused.
  if (!RunsLongEnough(IncludedColumns(), 2)) {
    err_Declare(kSrcCheck, ERR_SEV_ERROR, ALGERR_XFORM_MSC_VAR_RUNS, 1, ERR_PARAM_INT, 2);
    return false;
  }
  return true;
}

bool Transform::CheckDivideBy(LONG cols) {
  const LONG choice = m_opts.eDivideByChoice;
  if (choice >= dbSample1Norm && choice <= dbSampleRange) {
    // Without the mask there is no further helper or data to check for these choices.
    if (!IsTrue(m_opts.vbDivideByUsesMask)) return true;
    if (!NeedHelper(thiDivideByMask, kSrcCheck)) return false;
    const std::vector<bool> bits = HelperMaskBits(thiDivideByMask);
    if (!MaskHasSetBit(bits)) return false;
    // The masked columns may be excluded ones; none may hold a missing value.
    return CheckMissingInMaskedColumns(bits, kSrcCheck);
  }
  // The divisor comes from the X column itself here, and from a helper vector in the next case, so
  // each has its own check for missing values and zeros.
  if (choice == dbValueAtVariable) return CheckOptionsForDivideByVarNo();
  if (choice == dbSampleVector || choice == dbSubsetMean) return CheckOptionsForDivideByVec();
  return true;  // other choices fail in the step
}

bool Transform::CheckBaseline(LONG cols) {
  const LONG choice = m_opts.eBLCChoice;
  if (choice == blcSubtractSample) {
    if (!NeedHelper(thiBLCSubtractThis, kSrcCheck)) return false;
    const float* v = HelperVector(thiBLCSubtractThis)->Data();
    LONG missing = 0;
    // A missing entry at an excluded column is tolerated; only included columns count.
    for (LONG c = 1; c <= cols; ++c) missing += (ColIncluded(static_cast<ULONG>(c)) && IsMissing(v[c - 1])) ? 1 : 0;
    if (missing > 0) {
      err_Declare(kSrcCheck, ERR_SEV_ERROR, ALGERR_XFORM_BLC_VEC_MISSING, 1, ERR_PARAM_INT, missing);
      return false;
    }
    return true;
  }
  if (choice < blcLinearFit || choice > blcCubicFit) return true;
  // The choice value doubles as the order of the fit. A polynomial of order k has k + 1
  // coefficients and needs at least that many columns: for k = 2, three columns pass and two are
  // refused.
  const LONG k = choice;
  if (!IsTrue(m_opts.vbBLCUsesMask)) {
    if (static_cast<LONG>(IncludedColCount()) <= k) {
      err_DeclareCode(kSrcCheck, ALGERR_XFORM_BLC_TOO_FEW_VARS);
      return false;
    }
    return true;
  }
  if (!NeedHelper(thiBLCMask, kSrcCheck)) return false;
  const std::vector<bool> bits = HelperMaskBits(thiBLCMask);
  LONG ones = 0;
  for (bool b : bits) ones += b ? 1 : 0;
  // The same k + 1 rule, counted over the mask instead of the included columns. The masked columns
  // may be excluded ones, so they are searched for missing values separately below.
  if (ones < k + 1) {
    err_Declare(kSrcCheck, ERR_SEV_ERROR, ALGERR_XFORM_BLC_MASK_ONES, 1, ERR_PARAM_INT, k);
    return false;
  }
  return CheckMissingInMaskedColumns(bits, kSrcCheck);
}

// Refuses every recipe that contains a method whose table row names this check, whatever the
// options or data.
bool Transform::CheckUnsupported(LONG cols) {
  err_DeclareCode(kSrcCheck, ALGERR_XFORM_UNSUPPORTED);
  return false;
}

// The order matters for the message: window, X and profile are reported before anything about the
// anchors, which are not looked at if the first check fails.
bool Transform::CheckAlign(LONG cols) { return CheckOptionsForAlignXblock() && CheckAnchors(); }

bool Transform::CheckWhittaker(LONG cols) {
  // Both limits are inclusive, and the negated form refuses a NaN, which would slip through a test
  // for "too small or too large". The same holds for P below.
  if (!(m_opts.fWhittakerLam >= 1000.0f && m_opts.fWhittakerLam <= 1e9f)) {
    err_Declare(kSrcCheck, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Lambda");
    return false;
  }
  if (!(m_opts.fWhittakerP >= 0.001f && m_opts.fWhittakerP <= 0.3f)) {
    err_Declare(kSrcCheck, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "P");
    return false;
  }
  // Every column of an included row enters the smoother.
  return CheckForMissingValuesInRowXblock();
}
