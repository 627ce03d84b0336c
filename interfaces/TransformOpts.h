// The preprocessing recipe as the type library shows it: transform method
// codes, the recipe's choices, its helper items, and the TransformOpts
// options record through which clients and the transform engine read and
// set a recipe's settings.
#pragma once

#include <cstddef>

#include "platwin/types.h"

// Transform method codes, in application order within a recipe. The type
// library lists 1 to 13; 14 (Whittaker smoothing) exists only in recipes.
enum TransformMethods : ULONG {
  tmDeriv1st = 1,
  tmDerivative2nd = 2,
  tmSmooth = 3,
  tmLog10 = 4,
  tmMultiplyBy = 5,
  tmNormVecLenTo = 6,
  tmSubtract = 7,
  tmMSC = 8,
  tmDivideBy = 9,
  tmBaselineCorrect = 10,
  tmSNV = 11,
  tmReserved = 12,
  tmAlign = 13,
  tmWhittaker = 14,
};

// What a divide-by transform divides each sample by (field eDivideByChoice).
enum DivideByChoice : LONG {
  dbSample1Norm = 0,
  dbSample2Norm = 1,
  dbSampleMax = 2,
  dbSampleRange = 3,
  dbValueAtVariable = 4,
  dbSampleVector = 5,
  dbSubsetMean = 6,
};

// How a baseline correction finds the baseline (field eBLCChoice).
enum BLCChoice : LONG {
  blcSubtractSample = 0,
  blcLinearFit = 1,
  blcQuadraticFit = 2,
  blcCubicFit = 3,
};

// What a multiply transform multiplies by (field eMultiplyByChoice).
enum MultiplyByChoice : LONG {
  mbByValue = 0,
  mbBySample = 1,
};

// What a subtract transform subtracts (field eSubtractChoice).
enum SubtractChoice : LONG {
  scByValue = 0,
  scAtVariable = 1,
};

// Helper arrays a recipe carries (reference spectra, row masks, alignment
// targets and anchors). Item 6 is an older name of item 12.
enum TransformHelperItem : ULONG {
  thiMSCIdeal = 0,
  thiMSCMask = 1,
  thiDivideByMask = 2,
  thiBLCMask = 3,
  thiBLCSubtractThis = 4,
  thiTOCIdeal = 5,
  thiAlignToAnchors = 6,
  thiDivideByThis = 7,
  thiAlignToProfile = 8,
  thiAlignAnchors = 9,
  thiMultiplyByThis = 10,
  thiAlignToAnchorsOriginal = 11,
  thiAlignToAnchorsRefined = 12,
  thiDivideBySampleVector = 13,
};

// The options record: 66 bytes on 2-byte boundaries; the vb flags are
// 2-byte booleans with true = -1 (VARIANT_TRUE).
#pragma pack(push, 2)
struct TransformOpts {
  LONG lSmoothWindow;
  LONG lDerivativeWindow;
  float fMultiplyByVal;
  float fNormalizeTo;
  float fSubtractValue;
  LONG lSubtractValueAtVar;
  SubtractChoice eSubtractChoice;
  LONG lDivideByValueAtVar;
  DivideByChoice eDivideByChoice;
  VARIANT_BOOL vbDivideByUsesMask;
  LONG lReserved1;
  BLCChoice eBLCChoice;
  VARIANT_BOOL vbBLCUsesMask;
  VARIANT_BOOL vbMSCUsesMask;
  LONG lAlignWindow;
  MultiplyByChoice eMultiplyByChoice;
  float fWhittakerLam;
  float fWhittakerP;
};
#pragma pack(pop)

static_assert(sizeof(SubtractChoice) == 4 && sizeof(DivideByChoice) == 4 && sizeof(BLCChoice) == 4 &&
              sizeof(MultiplyByChoice) == 4);
static_assert(sizeof(TransformOpts) == 66);
static_assert(alignof(TransformOpts) == 2);
static_assert(offsetof(TransformOpts, lSmoothWindow) == 0);
static_assert(offsetof(TransformOpts, lDerivativeWindow) == 4);
static_assert(offsetof(TransformOpts, fMultiplyByVal) == 8);
static_assert(offsetof(TransformOpts, fNormalizeTo) == 12);
static_assert(offsetof(TransformOpts, fSubtractValue) == 16);
static_assert(offsetof(TransformOpts, lSubtractValueAtVar) == 20);
static_assert(offsetof(TransformOpts, eSubtractChoice) == 24);
static_assert(offsetof(TransformOpts, lDivideByValueAtVar) == 28);
static_assert(offsetof(TransformOpts, eDivideByChoice) == 32);
static_assert(offsetof(TransformOpts, vbDivideByUsesMask) == 36);
static_assert(offsetof(TransformOpts, lReserved1) == 38);
static_assert(offsetof(TransformOpts, eBLCChoice) == 42);
static_assert(offsetof(TransformOpts, vbBLCUsesMask) == 46);
static_assert(offsetof(TransformOpts, vbMSCUsesMask) == 48);
static_assert(offsetof(TransformOpts, lAlignWindow) == 50);
static_assert(offsetof(TransformOpts, eMultiplyByChoice) == 54);
static_assert(offsetof(TransformOpts, fWhittakerLam) == 58);
static_assert(offsetof(TransformOpts, fWhittakerP) == 62);
