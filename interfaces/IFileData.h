// The file data object of the algorithm suite (class CoFileData): the data
// warehouse's file readers and writers for a client without warehouse
// access of its own. IUFileData loads a file of a given FileType and hands
// out its X, Y and class data and its names; IUFileData1 its time stamps;
// IUFileDataOut collects data and names and saves them as a new file.
//
// Every method clears the pending errors first; on failure it returns
// E_FAIL with the error texts as the thread's COM error information (the
// source is "CCoFileData::<method>"). Data cross as SAFEARRAYs of 4-byte
// floats with separate column and row counts (element k is column k / rows,
// row k % rows; columns are variables, rows samples), names as SAFEARRAYs
// of BSTR. A BOOL answer is -1 for true, 0 for false.
#pragma once

#include "interfaces/Calvex.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The suite's file kinds. CanReadType and CanWriteType tell which of them
// this object reads and writes.
enum FileType : LONG {
  ftNATIVE = 0,
  ftASCII = 1,
  ftLOTUS = 2,
  ftCHEMSTATION = 3,
  ftGOLD = 4,
  ftMATLAB = 5,
  ftEXCEL = 6,
  ftAIA_RAW = 7,
  ftJCAMP = 8,
  ftSSI_PEAK_AREA = 9,
  ftANALECT = 10,
  ftNIRSYSTEMS = 11,
  ftBRIMROSE = 12,
  ftWATERS_AREA = 13,
  ftGALACTIC = 14,
  ftGUIDEDWAVE_ASC = 15,
  ftHP = 16,
  ftLTINDUSTRIES = 17,
  ftPERKINELMER = 18,
  ftMATTSON_ABS = 19,
  ftOPUS = 20,
  ftPIONIR = 21,
  ftAIA_PEAK_HEIGHT = 22,
  ftAIA_PEAK_AREA = 23,
  ftAIA_NAMED_PEAK_AREA = 24,
  ftAIA_NAMED_PEAK_HEIGHT = 25,
  ftAIA_RAW_PLUS_MARKER = 26,
  ftMATTSON_DRT = 27,
  ftMATTSON_RAS = 28,
  ftWATERS_HEIGHT = 29,
  ftGUIDEDWAVE_ED = 30,
  ftSSI_PEAK_HEIGHT = 31,
  ftSSI_NORM_PEAK_AREA = 32,
  ftSSI_NORM_PEAK_HEIGHT = 33,
  ftSSI_STD_PEAK_AREA = 34,
  ftSSI_STD_PEAK_HEIGHT = 35,
  ftASD_INDICO = 36,
};

// What GetData / SetData (the three data blocks) and GetNames / SetNames
// (the names) address.
enum FileItem : LONG {
  fiXVAR_DATA = 2,
  fiYVAR_DATA = 3,
  fiCVAR_DATA = 4,
  fiSAMP_NAMES = 6,
  fiXVAR_NAMES = -20,
  fiYVAR_NAMES = -21,
  fiCVAR_NAMES = -22,
};

// What GetMetaData returns.
enum MDItem : LONG {
  mdTimeStamp = 0,
};

static_assert(sizeof(FileType) == 4 && sizeof(FileItem) == 4 && sizeof(MDItem) == 4);

// ---- Interface identifiers ------------------------------------------------------

// {2F5C9D19-6F2C-4C4C-B863-7059C65A8A8B}
inline constexpr IID IID_IUFileData = {0x2F5C9D19, 0x6F2C, 0x4C4C, {0xB8, 0x63, 0x70, 0x59, 0xC6, 0x5A, 0x8A, 0x8B}};
// {2F5C9D18-6F2C-4C4C-B863-7059C65A8A8B}
inline constexpr IID IID_IUFileData1 = {0x2F5C9D18, 0x6F2C, 0x4C4C, {0xB8, 0x63, 0x70, 0x59, 0xC6, 0x5A, 0x8A, 0x8B}};
// {2F5C9D17-6F2C-4C4C-B863-7059C65A8A8B}
inline constexpr IID IID_IUFileDataOut = {0x2F5C9D17, 0x6F2C, 0x4C4C, {0xB8, 0x63, 0x70, 0x59, 0xC6, 0x5A, 0x8A, 0x8B}};

// ---- IUFileData ------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IUFileData : IUnknown {
  // Loads the file (replacing the file loaded before) with the reader of
  // eWhich.
  virtual HRESULT STDMETHODCALLTYPE Load(BSTR DataFileName, FileType eWhich) = 0;
  // One data block (fiXVAR_DATA, fiYVAR_DATA or fiCVAR_DATA) of the loaded
  // file.
  virtual HRESULT STDMETHODCALLTYPE GetData(FileItem eWhich, LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaData) = 0;
  // The variable names of a block (fiXVAR_NAMES, fiYVAR_NAMES,
  // fiCVAR_NAMES) or the sample names (fiSAMP_NAMES) of the loaded file.
  virtual HRESULT STDMETHODCALLTYPE GetNames(FileItem eWhich, SAFEARRAY** ppsaNames) = 0;
  // Whether Load accepts the file kind; always S_OK.
  virtual HRESULT STDMETHODCALLTYPE CanReadType(FileType eWhich, BOOL* pbCanRead) = 0;
};

// ---- IUFileData1 -----------------------------------------------------------------

struct IUFileData1 : IUnknown {
  // mdTimeStamp: the six parts of the loaded file's stored time stamp, each
  // as a decimal text.
  virtual HRESULT STDMETHODCALLTYPE GetMetaData(MDItem eWhich, SAFEARRAY** ppsaMetaData) = 0;
};

// ---- IUFileDataOut ---------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IUFileDataOut : IUnknown {
  // Writes the data and names collected so far as a new file (an existing
  // file is never overwritten); samples without names are named s1, s2, ...
  virtual HRESULT STDMETHODCALLTYPE Save(BSTR DataFileName, FileType eWhich) = 0;
  // Adds a data block (fiXVAR_DATA, fiYVAR_DATA or fiCVAR_DATA) of NumCols
  // variables by NumRows samples.
  virtual HRESULT STDMETHODCALLTYPE SetData(FileItem eWhich, LONG NumCols, LONG NumRows, SAFEARRAY** ppsaData) = 0;
  // Names of a block's variables or of the samples; after SetData only.
  virtual HRESULT STDMETHODCALLTYPE SetNames(FileItem eWhich, SAFEARRAY** ppsaNames) = 0;
  // Whether Save accepts the file kind; always S_OK.
  virtual HRESULT STDMETHODCALLTYPE CanWriteType(FileType eWhich, BOOL* pbCanWrite) = 0;
};
