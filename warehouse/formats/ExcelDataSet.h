// ExcelDataSet: the data set that both of ExcelIO's readers build from a
// sheet: each column a variable, classified by its name's prefix ('*' C,
// '$' Y, anything else or no name X; the prefix dropped), the blocks in
// sheet order, every value missing until set, then stored below the target.
//
//   ExcelDataSet set;
//   if (!set.Classify(columns, [&](ULONG j) { return nameOf(j); }) || !set.Allocate(samples)) fail;
//   set.SetSampleName(s, name);  set.SetValue(j, s, value);
//   ok = set.Commit(io, storeEmptyX);
//
// Records the warehouse did not take are freed with the object.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platwin/types.h"

class BaseIO;
class NStringChar;
class NVectorFloat;

class ExcelDataSet {
 public:
  enum Block : BYTE { kX = 0, kC = 1, kY = 2 };

  ExcelDataSet() = default;
  ~ExcelDataSet();
  ExcelDataSet(const ExcelDataSet&) = delete;
  ExcelDataSet& operator=(const ExcelDataSet&) = delete;

  // Classifies `columns` variables by the names that `nameOf` gives and
  // stores the names without their prefixes; false when memory fails.
  bool Classify(ULONG columns, const std::function<std::string(ULONG)>& nameOf);
  // The value arrays for `samples` samples (all missing) and the sample
  // name list; false when memory fails.
  bool Allocate(ULONG samples);
  bool SetSampleName(ULONG sample, const char* name);
  bool SetValue(ULONG column, ULONG sample, float value);
  // The values of all samples of a column at once (`samples` of them).
  bool SetColumn(ULONG column, const float* values, ULONG samples);
  // Stores the blocks (X also without variables when `storeEmptyX`), their
  // names and the sample names; false when any store failed.
  bool Commit(BaseIO* io, bool storeEmptyX);

  ULONG Count(Block b) const { return m_counts[b]; }

  // Makes every value of a two-dimensional array the missing value.
  static void FillMissing(NVectorFloat* values);

 private:
  std::vector<BYTE> m_kind;    // per column
  std::vector<ULONG> m_slot;   // per column: index within its block
  ULONG m_counts[3] = {};
  NVectorFloat* m_data[3] = {};
  NStringChar* m_names[3] = {};
  NStringChar* m_samples = nullptr;
};
