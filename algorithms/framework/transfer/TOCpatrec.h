// TOCpatrec: the model-transfer adjuster of the pattern-recognition models
// (PCA, KNN, SIMCA). PCA repeats pair with the model's transfer rows by
// position; KNN and SIMCA repeats carry a class value each and pair class
// by class with the model's reference rows of that class (KNN: the class's
// training rows; SIMCA: the class's transfer X).
#pragma once

#include "algorithms/framework/transfer/TOCbase.h"

class Matrix;
class Vector;

class TOCpatrec : public TOCbase {
 public:
  TOCpatrec() = default;
  ~TOCpatrec();
  TOCpatrec(const TOCpatrec&) = delete;
  TOCpatrec& operator=(const TOCpatrec&) = delete;

  // Validates (sources "CanAdjustPatRec", "TOCpatrec", "TOCbase").
  // `xRepeats`: repeats by X variables, transformed like the model's X;
  // `cRepeats`: the class value of each repeat (KNN and SIMCA only; PCA
  // ignores it). References are taken, nothing is changed. Refusals: no
  // model or a missing argument (20050), a kind other than PCA, KNN, SIMCA
  // (20988), a type outside 1..4 (20032), no transfer data (20986), missing
  // values in the X repeats (20035), X repeat rows other than the C length
  // (20990), CheckClassRepeats, the window test (20987).
  bool CanAdjustPatRec(VmADJUST type, ULONG windowSize, ModelBase* model, Matrix* xRepeats, Vector* cRepeats);

  // A new adjusted X (unheld), or null: not ready (20992) or the transfer
  // failed. `useMean`: KNN and SIMCA pair one mean row per class instead
  // of k rows per class.
  Matrix* GenAdjustedXDataPatRec(Matrix* X, float svdTolerance, bool useMean);

  // Source "TOCpatrec": the C vector holds no missing value (20035 "C
  // repeat vector") and every value is one of the model's class values
  // (20993 with the first that is not).
  bool CheckClassRepeats();
  // k, the rows per class: the smallest repeat count of a class of the C
  // vector, lowered to the smallest reference row count of the matching
  // model classes. Computed once and kept (0 until then).
  ULONG GetRowsPerClass();

  // No new reference; null before a successful CanAdjustPatRec.
  Matrix* GetXRepeats() const { return m_pXRepeats; }
  Vector* GetCRepeats() const { return m_pCRepeats; }

 private:
  void Clear();
  // The model's classes (0-based, model order): count, value, and the
  // reference row count (KNN: members; SIMCA: rows of its transfer X).
  ULONG ModelClassCount() const;
  float ModelClassValue(ULONG c) const;
  ULONG ModelClassRows(ULONG c) const;
  // A new copy (unheld) of the reference rows of model class c; null
  // without them.
  Matrix* GenClassRows(ULONG c) const;

  Matrix* m_pXRepeats = nullptr;
  Vector* m_pCRepeats = nullptr;
  ULONG m_ulRowsPerClass = 0;
};
