// The profile alignment object of the algorithm suite (class CoRanvik):
// aligns profiles (chromatograms, spectra; one row each, all rows of a
// sample warped alike) to a target by segment-wise warping.
//
// IURanvik1 aligns a warehouse dataset to another in one call and leaves
// the result under the sample's X node. IURanvik2 keeps targets in the
// warehouse (WarehouseTarget, RemoveTarget) and aligns arrays handed over
// one after the other (Initialize once, then Run and GetAlignedData). Every
// method answers E_FAIL with the thread's COM error information when it
// fails.
#pragma once

#include "interfaces/Calvex.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// What a segment's fit is measured by (eMode).
enum ALIGNMENT_ALG : LONG {
  ALIGN_NO_ALG = 0,    // no warping: the sample as the pre-alignment left it
  ALIGN_COPH_COR = 1,  // the correlation of each segment with the target
};

#pragma pack(push, 2)
// The options of IURanvik1::RunDW: the sample columns per segment, the
// largest change of a segment's length (0: no warping), the largest whole
// shift tried before warping (0: none), the segments of noise padded at
// each end while warping, a pad type (kept, not used) and the mode.
struct ROptRanvikstruct {
  LONG lSegmentSize;
  LONG lWarpFactor;
  LONG lNumShiftPoints;
  LONG lNumSegmentsToPad;
  LONG lPadType;
  ALIGNMENT_ALG eMode;
  LONG lReserved;
};
#pragma pack(pop)

static_assert(sizeof(ROptRanvikstruct) == 28);

// {B3438605-3EFF-432D-BFFA-2B6F79ADE948}
inline constexpr IID IID_IURanvik1 = {0xB3438605, 0x3EFF, 0x432D, {0xBF, 0xFA, 0x2B, 0x6F, 0x79, 0xAD, 0xE9, 0x48}};
// {B3438606-3EFF-432D-BFFA-2B6F79ADE948}
inline constexpr IID IID_IURanvik2 = {0xB3438606, 0x3EFF, 0x432D, {0xBF, 0xFA, 0x2B, 0x6F, 0x79, 0xAD, 0xE9, 0x48}};

// Slot order after the three IUnknown methods; never reorder.
struct IURanvik1 : IUnknown {
  // Aligns the X of dataset SampleToAlignDataset to the X of TargetDataset
  // (DATASET nodes with an XVAR_DATA child, as CoWarehouseData's
  // AddAsDataset makes them). The aligned X goes into a new RESULT child of
  // the sample's X node, with a RESULT child "Qualifiers" holding the
  // quality, the best shift and its correlation (AlignmentQualifier order;
  // 1e38 for the two without shift points); *pAligned gets the result node.
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG SampleToAlignDataset, LONG TargetDataset, ROptRanvikstruct* Options,
                                          LONG* pAligned) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE CancelRun() = 0;
};

struct IURanvik2 : IUnknown {
  // Makes a new aligner (the pad type is not used); S_OK.
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG lngSegmentSz, LONG lngWarpFactor, LONG lngNumShiftPoints,
                                               LONG lngNumSegmentsToPad, LONG lngPadType) = 0;
  // Stores a target (NumXVars by NumXRows, column after column) as a new
  // dataset; *pTargetID gets its X node.
  virtual HRESULT STDMETHODCALLTYPE WarehouseTarget(SAFEARRAY** ppsaTarget, LONG NumXVars, LONG NumXRows,
                                                    LONG* pTargetID) = 0;
  // Aligns the sample (NumXCols by NumXRows) to the target of node
  // dwhTargetId; *pfQuality gets the quality (-2 after a failure, which
  // also ends the aligner: Initialize again).
  virtual HRESULT STDMETHODCALLTYPE Run(LONG dwhTargetId, SAFEARRAY** ppsaSample, LONG NumXCols, LONG NumXRows,
                                        ALIGNMENT_ALG eMode, float* pfQuality) = 0;
  // The aligned sample of the last Run as a new VT_R4 array with its counts.
  virtual HRESULT STDMETHODCALLTYPE GetAlignedData(LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // Removes the dataset of a target that WarehouseTarget stored.
  virtual HRESULT STDMETHODCALLTYPE RemoveTarget(LONG TargetID) = 0;
};
