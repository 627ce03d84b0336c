// Model kinds, model save types and the model items that the algorithm
// suite's model objects answer, shared by the model records, the servers and
// their clients.
#pragma once

#include "platwin/types.h"

// Model kinds: the algorithm that built a model (the kind word of every
// model record).
enum ALGO_ID : ULONG {
  NO_ALGO = 0,
  IDHCA = 1,
  IDPCA = 2,
  IDKNN = 3,
  IDSIMCA = 4,
  IDPLS = 5,
  IDPCR = 6,
  IDXFORM = 7,
  IDLIN = 8,
  IDCLS = 9,
  IDCRES = 10,
  IDALS = 11,
  IDPLSDA = 12,
  IDLWR = 13,
  IDMAX = 14,  // end of the range, not a kind
};

// The file kinds a model is saved as.
enum ModelSaveType : ULONG {
  mstQDX = 1,  // binary model
  mstMDL = 2,
  mstCAL = 3,
  mstMD2 = 4,
  mstPGW = 5,
};

// Items a model answers (the suffix names the value's type).
enum ModelItem : ULONG {
  miAlgNameBSTR = 1,
  miCreationDateBSTR = 2,
  miDataSourceFileBSTR = 3,
  miExclusionSetBSTR = 4,
  miAuthorizationIdBSTR = 5,
  miAuthorizationSourceBSTR = 6,
  miCreationLoginBSTR = 7,
  miPreprocessingBSTR = 8,
  miModelNameBSTR = 9,
  miValidationTypeBSTR = 10,
  miVersionFLOAT = 11,
  miXVarsTotalLONG = 12,
  miXVarsIncludedLONG = 13,
  miNumberOfTransformMethodsLONG = 14,
  miNumberOfSubResultsLONG = 15,
  miBestSettingLONG = 16,
  miTransformMethodDescBSTR = 17,
  miSubResultNameBSTR = 18,
  miBestSettingMaxLONG = 19,
  miClassVarNameBSTR = 20,
  miFirstXVarNameBSTR = 21,
  miLastXVarNameBSTR = 22,
  miSampleCountBSTR = 23,
  miNumberOfOSCFactorsLONG = 24,
  miProbabilityFLOAT = 25,
  miConstraintsDescBSTR = 26,
  miIncludedXVarMapBSTR = 27,
  miXVarNameBSTR = 28,
  miAlignAnchorCountLONG = 29,
};
