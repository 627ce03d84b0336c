// TOCregress: the model-transfer adjuster of the regression models (PLS,
// PCR: ModelFBReg; CLS: ModelCLS). The host's repeat measurements are paired
// with the model's calibration-transfer samples by their Y values; the
// paired rows (transfer X row, X repeat row) feed GenAdjustedX.
#pragma once

#include "algorithms/framework/transfer/TOCbase.h"

class Matrix;

class TOCregress : public TOCbase {
 public:
  TOCregress() = default;
  ~TOCregress();
  TOCregress(const TOCregress&) = delete;
  TOCregress& operator=(const TOCregress&) = delete;

  // Validates and pairs (sources "TOCregress" and "TOCbase"). `xRepeats`:
  // repeats by X variables, already transformed like the model's X;
  // `yRepeats`: repeats by model Ys. The adjuster takes a reference to
  // each (it never changes them). Refusals: no model or no repeats (20050),
  // a kind other than PLS, PCR, CLS (20988), a type outside 1..4 (20032), no
  // transfer data (20986), missing values in the X repeats (20035),
  // different repeat row counts (20989), Y repeat columns other than the
  // model's Y count (20991), no pair (20980), the window test (20987).
  bool CanAdjust(VmADJUST type, ULONG windowSize, ModelBase* model, Matrix* xRepeats, Matrix* yRepeats);

  // A new adjusted X (unheld), or null: not ready (20992) or GenAdjustedX
  // failed. X is the prediction X, transformed like the model's.
  Matrix* GenAdjustedXData(Matrix* X, float svdTolerance);

  // Pairs the Y repeats with the model's transfer Y: for each transfer
  // sample a in order, the first free repeat b without a missing Y whose
  // mean over the Ys of |T(a,i) - Yrep(b,i)| / |T(a,i)| (the plain
  // difference where |T(a,i)| <= 1e-24) is below 1e-5. A new 2-column
  // table (a, b, 1-based) of one row per pair (unheld), or null: no pair,
  // no transfer Y, or the Y repeats do not have one column per model Y
  // (20991). Needs the model and the Y repeats stored by CanAdjust.
  Matrix* MatchRepeats();

  // No new reference; null before a successful CanAdjust.
  Matrix* GetPairTable() const { return m_pPairs; }
  Matrix* GetXRepeats() const { return m_pXRepeats; }
  Matrix* GetYRepeats() const { return m_pYRepeats; }

 private:
  void Clear();
  // New copies of the model's transfer X and Y (unheld), null without them.
  Matrix* GenTransferX() const;
  Matrix* GenTransferY() const;
  // The model's Y count.
  ULONG ModelYCount() const;

  Matrix* m_pYRepeats = nullptr;
  Matrix* m_pXRepeats = nullptr;
  Matrix* m_pPairs = nullptr;
};
