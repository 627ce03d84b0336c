// The warehouse data object of the algorithm suite (class CoWarehouseData):
// a host that keeps its data in arrays, not in warehouse nodes of its own,
// puts one run's data into the suite's data warehouse with it.
//
// IForAlgRun ("To accumulate data and transform info for one alg run."):
// SupplyAlgRunData stores X, Y and the class vector as a DATASET with a
// SUBSET (named "FullData") and returns the handle of the ALGRUN_OPTIONS
// node under that subset; AddTransformOptions attaches the preprocessing
// recipe; the Add...Helpers methods fill its helper items. The handle is
// what a run interface's RunDW takes. The order is fixed: SupplyAlgRunData,
// AddTransformOptions, any helpers, then RunDW on a run object. The data
// stay in the warehouse while the object lives.
//
// IForRanvik ("To manage data and results for the Ranvik algorithm."):
// stores matrices as datasets for profile alignment, removes datasets and
// alignment results, and reads the aligned data and their quality figures
// back.
//
// Every method clears the pending errors first; on failure it returns
// E_FAIL with the error texts as the thread's COM error information.
// Matrices cross as one-dimensional SAFEARRAYs of 4-byte floats, column
// after column, with separate column and row counts (columns are variables,
// rows samples).
#pragma once

#include "interfaces/Calvex.h"
#include "interfaces/TransformOpts.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// Which quality figure of an alignment GetAlignQualifier returns.
enum AlignmentQualifier : LONG {
  aqSimilarity = 0,
  aqBestShift = 1,
  aqBestShiftCorrelation = 2,
};

static_assert(sizeof(AlignmentQualifier) == 4);

// ---- Interface identifiers ------------------------------------------------------

// {5C8F01D8-1B64-4D9F-93CD-64C8F5234C97}
inline constexpr IID IID_IForAlgRun = {0x5C8F01D8, 0x1B64, 0x4D9F, {0x93, 0xCD, 0x64, 0xC8, 0xF5, 0x23, 0x4C, 0x97}};
// {5C8F01D7-1B64-4D9F-93CD-64C8F5234C97}
inline constexpr IID IID_IForRanvik = {0x5C8F01D7, 0x1B64, 0x4D9F, {0x93, 0xCD, 0x64, 0xC8, 0xF5, 0x23, 0x4C, 0x97}};

// ---- IForAlgRun ------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IForAlgRun : IUnknown {
  // X (NumXs by NumSamples), Y (NumYs by NumSamples; none when NumYs is 0)
  // and the class vector C (one column; none when null or empty) become
  // the run's dataset; *pHandle gets the ALGRUN_OPTIONS node (0 on
  // failure). Once per object.
  virtual HRESULT STDMETHODCALLTYPE SupplyAlgRunData(SAFEARRAY** X, SAFEARRAY** Y, SAFEARRAY** C, LONG NumSamples,
                                                     LONG NumXs, LONG NumYs, LONG* pHandle) = 0;
  // The run's preprocessing recipe: TransformMethods codes and the options
  // record. After SupplyAlgRunData, once.
  virtual HRESULT STDMETHODCALLTYPE AddTransformOptions(SAFEARRAY** MethodList, TransformOpts* Options) = 0;
  // Helper items thiMSCIdeal, thiDivideByThis and thiBLCSubtractThis (float
  // arrays of NumXs values; null or empty: none).
  virtual HRESULT STDMETHODCALLTYPE AddCommonHelpers(SAFEARRAY** MSCIdeal, SAFEARRAY** DivideByThis,
                                                     SAFEARRAY** BLCSubtractThis) = 0;
  // Helper items thiMSCMask, thiDivideByMask and thiBLCMask (byte masks,
  // one byte per X variable, non-zero: the variable takes part).
  virtual HRESULT STDMETHODCALLTYPE AddMaskHelpers(SAFEARRAY** MSCMask, SAFEARRAY** DivideByMask,
                                                   SAFEARRAY** BLCMask) = 0;
  // Helper items thiAlignToProfile (NumXs values), thiAlignToAnchorsOriginal
  // (NumAnchors values) and thiAlignAnchors (NumAnchors by NumSamples).
  virtual HRESULT STDMETHODCALLTYPE AddAlignHelpers(SAFEARRAY** AlignToProfile, SAFEARRAY** AlignToAnchors,
                                                    SAFEARRAY** Anchors, LONG NumAnchors) = 0;
};

// ---- IForRanvik ------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IForRanvik : IUnknown {
  // A new DATASET holding the matrix (NumCols by NumRows) as its X;
  // *pDatasetID gets its node.
  virtual HRESULT STDMETHODCALLTYPE AddAsDataset(SAFEARRAY** Matrix, LONG NumCols, LONG NumRows,
                                                 LONG* pDatasetID) = 0;
  // ResultID 0: removes the dataset; otherwise removes the alignment result
  // ResultID of that dataset.
  virtual HRESULT STDMETHODCALLTYPE Remove(LONG DatasetID, LONG ResultID) = 0;
  // The aligned data of result ResultID of the dataset.
  virtual HRESULT STDMETHODCALLTYPE GetAlignedData(LONG DatasetID, LONG ResultID, LONG* NumCols, LONG* NumRows,
                                                   SAFEARRAY** ppsaData) = 0;
  // One quality figure of that result; left unchanged (S_OK) when the result
  // carries none.
  virtual HRESULT STDMETHODCALLTYPE GetAlignQualifier(LONG DatasetID, LONG ResultID, AlignmentQualifier eWhich,
                                                      float* pfValue) = 0;
};
