// The SIMCA predictor of the algorithm suite (class CoSIMCAPredict):
// classifies new samples with a SIMCA model (a model record of kind 4, or
// the MODEL node of a SIMCA run): each new sample gets a class distance, a
// probability and a cut-off test against every class, and the list of the
// classes whose cut-off it satisfies, nearest first. The vtable interface
// IUSIMCAPredict holds every method; the dual IDSIMCAPredict reaches
// Initialize, Predict and GetResultMatrixDC.
//
// Conventions as for the PCA predictor (interfaces/IPCAPredict.h): error
// information of the thread on E_FAIL, float arrays column after column.
// The temporary dataset of Predict and EZPredict is removed in every case.
#pragma once

#include "interfaces/Calvex.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (shapes columns by rows; Q classes, m' new
// samples, p variables, k the factor count of the class ChildIdx, which the
// per-class tables read and which must lie in 1..Q).
enum SIMCAPredResult : LONG {
  simcapredClassPredicted = 0,           // (most fitting classes, at least 1) by m': class values, nearest first; 0 none
  simcapredClassPredictedIndex = 1,      // the same as 1-based class indices
  simcapredClassDistances = 2,           // Q by m'
  simcapredClassDistanceCutoffs = 3,     // 1 by Q
  simcapredClassProbabilities = 4,       // Q by m'
  simcapredPerClassScores = 5,           // k by m'
  simcapredPerClassScoreCutoffs = 6,     // 2 by k: the training scores' maximum and minimum per factor
  simcapredPerClassXResiduals = 7,       // p by m', times the class's divisors
  simcapredPerClassXReconstructed = 8,   // p by m', in data units
  simcapredAdjustedX = 9,                // p by m'; after an adjusted prediction only
  simcapredPerClassModelScoreStats = 10, // k by 2: mean, standard deviation of the training scores
};

static_assert(sizeof(SIMCAPredResult) == 4);

// ---- Interface identifiers ----------------------------------------------------------
// Derived from the class identifier of CoSIMCAPredict ({A135B46B-...}) as
// those of the PCA predictor are from CoPCAPredict's: the vtable interface
// two below it, the dual one below.

// {A135B469-D801-44B1-BE6C-2211B7BA38F7}
inline constexpr IID IID_IUSIMCAPredict = {0xA135B469,
                                           0xD801,
                                           0x44B1,
                                           {0xBE, 0x6C, 0x22, 0x11, 0xB7, 0xBA, 0x38, 0xF7}};
// {A135B46A-D801-44B1-BE6C-2211B7BA38F7}
inline constexpr IID IID_IDSIMCAPredict = {0xA135B46A,
                                           0xD801,
                                           0x44B1,
                                           {0xBE, 0x6C, 0x22, 0x11, 0xB7, 0xBA, 0x38, 0xF7}};

enum : DISPID {
  DISPID_IDSIMCAPREDICT_INITIALIZE = 1,
  DISPID_IDSIMCAPREDICT_PREDICT = 2,
  DISPID_IDSIMCAPREDICT_GETRESULTMATRIXDC = 3,
};

// ---- IUSIMCAPredict -------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IUSIMCAPredict : IUnknown {
  // Binds the model with a model-transfer adjustment: eTOCtype adjNONE
  // needs no repeats; otherwise ppsaXrepeats holds TOC_NumRepeats rows of
  // all the model's X variables, ppsaCrepeats the class value of each, and
  // vbTOCUseMean (-1: true) pairs one mean row per class.
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eTOCtype, LONG TOC_WindowSize,
                                               float TOC_SVDtolerance, LONG TOC_NumRepeats, SAFEARRAY** ppsaXrepeats,
                                               SAFEARRAY** ppsaCrepeats, VARIANT_BOOL vbTOCUseMean) = 0;
  // Classifies the samples of a warehouse subset. A probability of 0 keeps
  // the one in force; a non-zero AugmentSampleResidual adds the score-range
  // term to the distances, 0 leaves it out.
  virtual HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float PredProb, float AugmentSampleResidual) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(SIMCAPredResult eWhich, LONG ChildIdx, LONG* NumCols,
                                                    LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // The last new X's scores (3 by m') on a global PCA given by its offset
  // and divisor vectors (p floats each) and loadings (3 by p).
  virtual HRESULT STDMETHODCALLTYPE GetGPCAScores(SAFEARRAY** ppsaOffset, SAFEARRAY** ppsaFactor,
                                                  SAFEARRAY** ppsaLoadings, LONG* NumCols, LONG* NumRows,
                                                  SAFEARRAY** ppsaResult) = 0;
  // The (Q + 1) by (Q + 1) table of predicted (columns) against known
  // (rows) classes of the last prediction; ppsaClassVar holds one known
  // class value per new sample (1e38: unknown); the last column and row
  // count the samples of no class and of classes the model does not know.
  virtual HRESULT STDMETHODCALLTYPE GetMisclassifications(SAFEARRAY** ppsaClassVar, LONG* NumCols, LONG* NumRows,
                                                          SAFEARRAY** ppsaResult) = 0;
  // Classifies the samples of X (NumXCols by NumXRows); the anchors are the
  // alignment anchors of models that align their data (NumAnchorCols by
  // NumXRows).
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProb,
                                            float AugmentSampleResidual, SAFEARRAY** ppsaAnchorData,
                                            LONG NumAnchorCols) = 0;
  // GetResultMatrix with the table as a VARIANT of type VT_ARRAY | VT_R4.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(SIMCAPredResult eWhich, LONG ChildIdx, LONG* NumCols,
                                                      LONG* NumRows, VARIANT* pvarResult) = 0;
  // Initialize without an adjustment.
  virtual HRESULT STDMETHODCALLTYPE EZInitialize(LONG dwhModel) = 0;
  // Predict without anchors.
  virtual HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows,
                                              float PredProbability, float AugmentSampleResidual) = 0;
};

// ---- IDSIMCAPredict (dual) ------------------------------------------------------------

struct IDSIMCAPredict : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eTOCtype, LONG TOC_WindowSize,
                                               float TOC_SVDtolerance, LONG TOC_NumRepeats, SAFEARRAY** ppsaXrepeats,
                                               SAFEARRAY** ppsaCrepeats, VARIANT_BOOL vbTOCUseMean) = 0;
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProb,
                                            float AugmentSampleResidual, SAFEARRAY** ppsaAnchorData,
                                            LONG NumAnchorCols) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(SIMCAPredResult eWhich, LONG ChildIdx, LONG* NumCols,
                                                      LONG* NumRows, VARIANT* pvarResult) = 0;
};
