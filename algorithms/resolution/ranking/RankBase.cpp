// RankBase: the checks and counts that sample and variable ranking share.
#include "algorithms/resolution/ranking/RankBase.h"

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/AlgBase.h"
#include "algorithms/framework/MethodErrors.h"
#include "core/CoreCodes.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

namespace {

// Checks options and data before a ranking runs, and turns the caller's limit into a number of
// rows or columns. The two count methods rely on CanRun having passed: they assert that X is set
// and the value is at least 1 before a signed value becomes unsigned. A number limit is passed on
// as given, without being capped to the table's size.
constexpr const char* kSrcCanRun = "RankBase::CanRun";

// The 0 and 99 named in the messages are themselves refused; 1 and 98 are the outermost values
// that pass.
bool IsPercent(LONG value) { return value >= 1 && value <= 98; }

// The count of a percentage: the truncated float product, at least 1.
ULONG PercentCount(float product) {
  // Testing before the cast keeps a small share from becoming 0: 10 % of 5 rows is 0.5 and gives
  // 1, while 25 % of 10 rows is 2.5 and gives 2.
  const ULONG n = product >= 1.0f ? static_cast<ULONG>(product) : 1;
  VM_ASSERT(n >= 1);
  return n;
}

}  // namespace

bool RankBase::CanRun(bool duplex) {
  if (m_lLimitType == kPercentLimit) {
    if (!IsPercent(m_lMaxToRank)) {
      algerr::DeclareText(kSrcCanRun, "MaxToRank option must be between 0 and 99.");
      return false;
    }
    if (duplex && !IsPercent(m_lDuplexValMaxToRank)) {
      algerr::DeclareText(kSrcCanRun, "DuplexValMaxToRank option must be between 0 and 99.");
      return false;
    }
    // Two valid percentages can still ask for too much: 60 and 50 are refused, 60 and 40 pass.
    if (duplex && m_lMaxToRank + m_lDuplexValMaxToRank > 100) {
      algerr::DeclareText(kSrcCanRun, "DuplexValMaxToRank % plus MaxToRank % cannot exceed 100.");
      return false;
    }
  } else {
    // Counts below 1 would turn into huge unsigned counts below.
    if (m_lMaxToRank < 1) {
      algerr::DeclareText(kSrcCanRun, "MaxToRank option must be at least 1.");
      return false;
    }
    if (duplex && m_lDuplexValMaxToRank < 1) {
      algerr::DeclareText(kSrcCanRun, "DuplexValMaxToRank option must be at least 1.");
      return false;
    }
  }
  Matrix* X = m_X.get();
  if (X == nullptr) {
    err_DeclareCode(kSrcCanRun, ALGERR_NO_X_DATA);
    return false;
  }
  if (CountMissing(X, kMissing) > 0) {
    err_DeclareCode(kSrcCanRun, ALGERR_X_MISSING_VALUES);
    DeclareWhereMissing(kSrcCanRun, X, kMissing);
    return false;
  }
  if (X->GetRows() < 2) {
    err_Declare(kSrcCanRun, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING, "# of samples", ERR_PARAM_INT, 2);
    return false;
  }
  if (X->GetCols() < 2) {
    err_Declare(kSrcCanRun, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING, "# of variables", ERR_PARAM_INT, 2);
    return false;
  }
  return true;
}

ULONG RankBase::SampleCount(LONG value) const {
  VM_ASSERT(m_X && value >= 1);
  if (m_lLimitType != kPercentLimit) return static_cast<ULONG>(value);
  return PercentCount(static_cast<float>(value) * static_cast<float>(m_X->GetRows()) * 0.01f);
}

ULONG RankBase::VariableCount(LONG value) const {
  VM_ASSERT(m_X && value >= 1);
  if (m_lLimitType != kPercentLimit) return static_cast<ULONG>(value);
  // Reordering these factors to match SampleCount could change the float rounding, and truncation
  // can turn that into one variable more or less.
  return PercentCount(static_cast<float>(value) * 0.01f * static_cast<float>(m_X->GetCols()));
}
