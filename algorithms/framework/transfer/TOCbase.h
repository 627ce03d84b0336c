// TOCbase: the part shared by the two model-transfer adjusters (TOCregress
// for the regression models, TOCpatrec for the pattern-recognition models):
// the adjustment type, the piecewise window, the attached model and its
// kind, the pair count and the ready flag, and the checks both make.
//
// An adjuster is used once per prediction: construct, CanAdjust (or
// CanAdjustPatRec), on success GenAdjustedXData (or ...PatRec), destroy.
// Only a successful CanAdjust sets the ready flag; every refusal declares
// its error (severity 2) and leaves the adjuster not ready.
#pragma once

#include "interfaces/Calvex.h"
#include "models/AlgorithmKinds.h"
#include "platwin/types.h"

class ModelBase;

class TOCbase {
 public:
  TOCbase() = default;
  ~TOCbase() = default;
  TOCbase(const TOCbase&) = delete;
  TOCbase& operator=(const TOCbase&) = delete;

  bool IsReady() const { return m_bReady != 0; }
  ULONG GetPairCount() const { return m_ulPairs; }
  VmADJUST GetAdjustType() const { return m_eType; }
  ULONG GetWindowSize() const { return m_ulWindow; }
  // The attached model (not owned; it must outlive the adjuster) and its
  // kind (ALGO_ID), 0 before one is attached.
  ModelBase* GetModel() const { return m_pModel; }
  ULONG GetModelKind() const { return m_ulKind; }

  // The window test (source "TOCbase"): only the piecewise type checks its
  // window, which must be odd, above 2 and at most columns / 2 (error 20987
  // with the window size and that limit). Other types pass.
  static bool CheckWindow(VmADJUST type, ULONG windowSize, ULONG columns);

 protected:
  // Clears every member of the shared part.
  void ClearBase();
  // The attachment checks of both adjusters: a model (20050 "Model
  // pointer"), of a kind whose predictions take `transfer` (the kinds
  // table; else 20988 with the names of those kinds, "PLS, PCR, CLS."), a
  // type within 1..4 (20032 "Adjustment type"), all with `source`;
  // calibration-transfer data (20986, source "TOCbase"); and the model
  // record of its kind (else 20988 as above). On success the model and
  // its kind are attached.
  bool AttachModel(ModelBase* model, VmADJUST type, algkinds::Transfer transfer, const char* source);

  ULONG m_ulPairs = 0;
  VmADJUST m_eType = adjNONE;
  ULONG m_ulWindow = 0;
  ModelBase* m_pModel = nullptr;
  ULONG m_ulKind = 0;
  BYTE m_bReady = 0;
};
