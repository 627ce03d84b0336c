// The interfaces of the host guide check's fixture: a few methods of the
// real ones, enough for each disagreement the check reports.
#pragma once

// Only declarations live here: result selectors, option structures and pure virtual COM
// interfaces, with no body to run. A run object takes its data as an array with explicit column
// and row counts, or through a LONG in its DW form; GetResultMatrix then hands out the matrix an
// enum picks. Nothing is included, so IUnknown, LONG and SAFEARRAY must be known beforehand.
enum PLSResult : LONG {
  plsPerY_ESSY = 1,
};

enum PCRResult : LONG {
  // Shares the value 1 with plsPerY_ESSY; as unscoped enumerators both land in the enclosing
  // scope, so the prefixes must stay distinct.
  pcrPerY_ESSY = 1,
};

struct ROptPLSstruct {
  LONG lNumFactorsToExtract;
};

struct ROptPCRstruct {
  LONG lNumFactorsToExtract;
};

struct IDoPLS : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, ROptPLSstruct* Options) = 0;
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, ROptPLSstruct* Options) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(PLSResult eWhich, LONG* NumCols, SAFEARRAY** ppsaResult) = 0;
};

struct IDoPLSRestore : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions) = 0;
};

struct IDoPCR : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, ROptPCRstruct* Options) = 0;
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, ROptPCRstruct* Options) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(PCRResult eWhich, LONG* NumCols, SAFEARRAY** ppsaResult) = 0;
};

struct IDoKNN : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, LONG CblockInxBase1, LONG* Options) = 0;
};

struct IDoSIMCA : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetBestIForAllClasses(SAFEARRAY** ppsaResult) = 0;
};

struct IUPLSDAPredict : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel) = 0;
  virtual HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, SAFEARRAY** ppsaCvarRef, float PredProbability) = 0;
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability) = 0;
};
