// RankBase: the common part of sample and variable ranking: the data, the
// count to rank (a number, or a percentage of the rows or columns), the
// checks every ranking makes before it runs, and the ranking result (the
// 1-based numbers of the chosen rows or columns, as floats).
#pragma once

#include "core/Held.h"
#include "platwin/types.h"

class Matrix;
class Vector;

class RankBase {
 public:
  // lngMaxToRank counts rows or columns (NUMBER_LIMIT) or a percentage of
  // them (PERCENT_LIMIT).
  static constexpr LONG kNumberLimit = 0;
  static constexpr LONG kPercentLimit = 1;

  RankBase() = default;
  virtual ~RankBase() = default;
  RankBase(const RankBase&) = delete;
  RankBase& operator=(const RankBase&) = delete;

  // Ranks X by the options; the result is then GetResult(). False with the
  // reason declared, or (an unknown method, a selection that gave nothing)
  // with no error of its own.
  virtual bool Run() = 0;

  void SetX(Matrix* X) { m_X.reset(X); }
  void SetMaxToRank(LONG value) { m_lMaxToRank = value; }
  void SetDuplexValMaxToRank(LONG value) { m_lDuplexValMaxToRank = value; }
  void SetLimitType(LONG type) { m_lLimitType = type; }
  // The ranking of the last successful Run (null before).
  Vector* GetResult() const { return m_result.get(); }

 protected:
  // The checks of every ranking (source "RankBase::CanRun"): the counts
  // (percentages 1..98, for Duplex both and together at most 100; numbers
  // at least 1), X present without missing values, at least 2 rows and 2
  // columns.
  bool CanRun(bool duplex);
  // The count `value` stands for out of `total` rows or columns: the value
  // itself, or with the percent limit trunc(value * total * 0.01) in float
  // arithmetic (at least 1). Variables take their percentage as
  // value * 0.01 * total (the product's order is the ranking's own).
  ULONG SampleCount(LONG value) const;
  ULONG VariableCount(LONG value) const;
  // Takes a reference on `result` and lets the former result go.
  void SetResult(Vector* result) { m_result.reset(result); }

  Matrix* X() const { return m_X.get(); }
  LONG MaxToRank() const { return m_lMaxToRank; }
  LONG DuplexValMaxToRank() const { return m_lDuplexValMaxToRank; }

 private:
  numerics::Held<Matrix> m_X;
  LONG m_lMaxToRank = 1;
  LONG m_lDuplexValMaxToRank = 0;
  LONG m_lLimitType = kNumberLimit;
  numerics::Held<Vector> m_result;
};
