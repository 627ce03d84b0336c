// ModelHeaderInfo: what a results writer gathers for the header of a new
// model (the run's column bitmap, its recipe and six counts), and
// InitModelHeader, which fills a model's header from it.
#pragma once

#include "platwin/types.h"

class ModelBase;
class NMark;
class TagRef;
class TransformOptions;

class ModelHeaderInfo {
 public:
  ModelHeaderInfo() = default;
  // Gives back both tags.
  ~ModelHeaderInfo();
  ModelHeaderInfo(const ModelHeaderInfo&) = delete;
  ModelHeaderInfo& operator=(const ModelHeaderInfo&) = delete;

  // The column bitmap: an exclusion NMark (a set entry means the variable is
  // excluded; see CoBase.h). The new record is tagged, the previous one
  // untagged; null clears. A record of another type is refused (false,
  // error 10157).
  bool SetColumnBitmap(TagRef* bitmap);
  NMark* GetColumnBitmap() const { return m_pColumnBitmap; }
  // The recipe (type 15), with the same rules.
  bool SetTransformOptions(TagRef* options);
  TransformOptions* GetTransformOptions() const { return m_pTransformOptions; }

  // The six counts, in the order the writers give them: scaling choice,
  // validation choice, leave-out number, factor count, sample count and
  // variable count (the number of X variables in all when no bitmap is
  // given).
  void SetCounts(LONG scaling, LONG validation, LONG leaveOut, LONG factors, LONG samples, LONG variables);
  LONG m_lScalingChoice = 0;
  LONG m_lValidationChoice = 0;
  LONG m_lLeaveOut = 0;
  LONG m_lFactors = 0;
  LONG m_lSamples = 0;
  LONG m_lVariables = 0;

 private:
  NMark* m_pColumnBitmap = nullptr;
  ULONG m_ulColumnBitmapTag = 0;
  TransformOptions* m_pTransformOptions = nullptr;
  ULONG m_ulTransformOptionsTag = 0;
};

// Fills the header of a new model: version 500; the recipe and the column
// bitmap of `info` (as the model's X exclusion mark); scaling and
// validation choice, leave-out number, factor count and sample count; the
// included X count (info's variable count) and the number of X variables in
// all (the bitmap's size when a bitmap is given, else info's variable
// count); the creation date, exclusion set, class-variable
// name, ID source and user ID texts "n/a"; the login text "n/a"; the source
// file text a copy of `dataSource`; the transfer flag cleared. False (with
// the reason on the error stack) for a null model or when a part cannot be
// stored.
bool InitModelHeader(ModelBase* model, ModelHeaderInfo* info, const char* dataSource);
