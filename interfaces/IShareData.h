// The data warehouse's vtable interfaces: IShareData, IShareData2 and
// IShareData3 of the CoForest object, the listener interface ICallback, and
// the value types shared by every server that reads or writes warehouse
// nodes.
//
// Identifiers. Node, storage and collection identifiers are 32-bit handles
// issued by the warehouse (0 = none). A handle of a removed node, a closed
// storage or a deleted collection is refused with error 10161 (nodes) or
// 10242 / 10169 (storages / collections); it is never dereferenced.
//
// Results. The IShareData* methods do not clear the error stack on entry.
// Each returns S_OK when no error is pending on the process-wide error stack,
// E_FAIL when any pending error has a severity above 1 and S_FALSE when only
// warnings (severity 1) are pending. Callers clear the stack first
// (err_ClearAll of the foundation's C interface, which the server exports:
// interfaces/FoundationC.h) when they want the result of one call alone. A
// null out-pointer is reported as error 10166 naming the parameter and
// nothing else is done.
//
// Strings are NUL-terminated 8-bit texts (UTF-8).
//
// Payloads. SetData makes the node take a tag on the record; GetData hands
// out the node's record without a tag: a caller that keeps it takes its own
// tag (TagRef::Tag).
#pragma once

#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/types.h"

class TagRef;

// ---- Value types ---------------------------------------------------------------

// Node identifier.
using EXTERN_DATA_WAREHOUSE_ID = DWORD;
inline constexpr EXTERN_DATA_WAREHOUSE_ID edwhUNDEFINED_ID = 0;

// Identifier of an open storage (file bound to a node).
using EXTERN_DATA_STORAGE_ID = DWORD;
inline constexpr EXTERN_DATA_STORAGE_ID edstUNDEFINED_ID = 0;

// Identifier of a named collection.
using EXTERN_DATA_COLLECTION_ID = DWORD;
inline constexpr EXTERN_DATA_COLLECTION_ID edciUNDEFINED_ID = 0;

// Node index value meaning "no index": the initial index of every node and
// the result of an index query that finds nothing.
inline constexpr LONG EXTERN_DATA_NO_INDEX = static_cast<LONG>(0x80000001u);

// Node flags (lDataFlags of AddChild / AddSibling). Other bits are kept and
// returned unchanged.
inline constexpr LONG edwfTRANSIENT = 1;       // not written to native files, subtree included
inline constexpr LONG edwfSTOP_NOTIFY = 2;     // no change notification starts at or passes this node

// Position argument of CollectionAdd.
inline constexpr LONG edcpAFTER = 0;   // any value other than edcpBEFORE means after
inline constexpr LONG edcpBEFORE = 1;

// Node labels. The warehouse stores any 32-bit value; only edttUNDEFINED has
// a meaning of its own (an unlabelled node). A label, once not 0, never
// changes.
enum EXTERN_DATA_TYPE_TAG : LONG {
  edttUNDEFINED = 0,
  edttDATASET = 1,
  edttXVAR_DATA = 2,
  edttYVAR_DATA = 3,
  edttCVAR_DATA = 4,
  edttVAR_NAMES = 5,
  edttSAMP_NAMES = 6,
  edttSUBSET = 7,
  edttMODELSET = 8,
  edttMODEL = 9,
  edttANCHOR_DATA = 10,
  edttALGRUN_OPTIONS = 11,
  edttALGRUN_CVAR = 12,
  edttNCDF_BUFFER = 13,
  edttNAME_DEFINED = 14,
  edttRESULT = 15,
  edttDATAMARK = 16,
  edttCHEMSTAT_BUFFER = 17,
  edttGALACTIC_BUFFER = 18,
  edttSLICE_NAMES = 19,
  edttCZSET = 20,
  edttCZCLASS = 21,
  edttPRESERVED = 22,
  edttJCAMP_BUFFER = 23,
  edttVIEWINFO = 24,
  edttVIEWSET = 25,
  edttNCDF_INJECTDATE = 26,
  edttFILE_PARAMS = 27,
  edttFILE_DLG = 28,
  edttFILTER_LOAD_DATA = 29,
  edttFILTER_SAVE_DATA = 30,
  edttAXISINFO = 31,
  edttAXISSEL = 32,
  edttMETA_DATA = 33,
  edttSAMP_DATA = 34,
  edttCLUSTER_DATA = 35,
  edttXFORM_OPTS = 36,
  edttDISPLAY_DATA = 37,
  edttNAMED_MATRIX = 38,
  edttNAMED_VECTOR = 39,
  edttPREFERENCES = 40,
  edttPREF_BOOL = 41,
  edttPREF_COLREF = 42,
  edttPREF_COLSEQ = 43,
  edttPREF_FILE_LIST = 44,
  edttPREF_FLOAT = 45,
  edttPREF_FONT = 46,
  edttPREF_INT = 47,
  edttPREF_STR = 48,
  edttPREF_UINT = 49,
  edttPREF_WINPLC = 50,
  edttPREF_XFORM = 51,
};
inline constexpr LONG EXTERN_DATA_TYPE_TAG_COUNT = 52;

// File types of storages and filters.
enum EXTERN_FILE_TYPE_TAG : LONG {
  efttUNKNOWN = 0,      // detect from the file name's extension
  efttNATIVE = 1,       // native project file
  efttASCII = 2,        // text tables
  efttEXCEL = 3,        // spreadsheets
  efttBINMOD = 4,       // model files
  efttNETCDF = 5,       // AIA/ANDI netCDF chromatograms
  efttCHEMSTAT = 6,     // ChemStation chromatograms
  efttGALACTIC = 7,     // SPC spectra
  efttINDICO = 8,
  efttANALECT = 9,
  efttHPWAV = 10,
  efttBRKOPUS = 11,
  efttPESPECTRUM = 12,
  efttUMSIMPORT = 13,   // no reader
  efttPIONIR = 14,
  efttJCAMP = 15,       // JCAMP-DX
  efttGWAV = 16,
  efttLTI = 17,
  efttBRIMROSE = 18,
  efttQRL = 19,         // the host's own older project format; no reader
  efttNSAS = 20,
  efttCSV = 21,         // comma-separated values
  efttILLEGAL = 22,     // first invalid value
};

// ---- Class and interface identifiers -------------------------------------------

// {70BAC17A-AB3A-42D6-8693-5A9A017F7B56}  "Storvik.CoForest.1"
inline constexpr CLSID CLSID_CoForest = {0x70BAC17A, 0xAB3A, 0x42D6, {0x86, 0x93, 0x5A, 0x9A, 0x01, 0x7F, 0x7B, 0x56}};
// {F0788566-0BAB-48B6-AD28-32B4E01A9665}  warehouse type library
inline constexpr GUID LIBID_Storvik = {0xF0788566, 0x0BAB, 0x48B6, {0xAD, 0x28, 0x32, 0xB4, 0xE0, 0x1A, 0x96, 0x65}};
// {AE214269-BE67-4A88-B621-4C3848A4218D}
inline constexpr IID IID_IShareData = {0xAE214269, 0xBE67, 0x4A88, {0xB6, 0x21, 0x4C, 0x38, 0x48, 0xA4, 0x21, 0x8D}};
// {47040F5D-017A-4277-80CE-A6319D0F2890}
inline constexpr IID IID_IShareData2 = {0x47040F5D, 0x017A, 0x4277, {0x80, 0xCE, 0xA6, 0x31, 0x9D, 0x0F, 0x28, 0x90}};
// {911BE1CC-1AEB-4894-B574-9CE990E88855}
inline constexpr IID IID_IShareData3 = {0x911BE1CC, 0x1AEB, 0x4894, {0xB5, 0x74, 0x9C, 0xE9, 0x90, 0xE8, 0x88, 0x55}};
// {DDBA74CE-4B20-4392-85C9-1F64F83AC26D}
inline constexpr IID IID_ICallback = {0xDDBA74CE, 0x4B20, 0x4392, {0x85, 0xC9, 0x1F, 0x64, 0xF8, 0x3A, 0xC2, 0x6D}};

// ---- Listener ------------------------------------------------------------------

// Registered with Advise on a node (or on the whole forest with node 0). The
// warehouse calls it, with its lock held and on the caller's thread, when a
// payload (DataChanged) or a child list (TreeChanged) at or below the node
// changes. The argument is the node the listener registered on (0 for a
// forest-wide listener), not the node that changed. Results are ignored.
struct ICallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE DataChanged(EXTERN_DATA_WAREHOUSE_ID edwhTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE TreeChanged(EXTERN_DATA_WAREHOUSE_ID edwhTarget) = 0;
};

// ---- IShareData ----------------------------------------------------------------
// Slot order is part of the binary contract: never reorder.

struct IShareData : IUnknown {
  // New youngest child of the target (target 0: a new root).
  virtual HRESULT STDMETHODCALLTYPE AddChild(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lDataFlags,
                                             EXTERN_DATA_WAREHOUSE_ID* pdwhChildAdded) = 0;
  // New youngest child of the target's parent (a new root for a root).
  virtual HRESULT STDMETHODCALLTYPE AddSibling(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lDataFlags,
                                               EXTERN_DATA_WAREHOUSE_ID* pdwhSiblingAdded) = 0;
  // Removes the node and its subtree (and their collection memberships).
  virtual HRESULT STDMETHODCALLTYPE Remove(EXTERN_DATA_WAREHOUSE_ID edwhTarget) = 0;
  // Raises DataChanged on the node.
  virtual HRESULT STDMETHODCALLTYPE Changed(EXTERN_DATA_WAREHOUSE_ID edwhTarget) = 0;
  // The node's payload, without a tag for the caller (null when none).
  virtual HRESULT STDMETHODCALLTYPE GetData(EXTERN_DATA_WAREHOUSE_ID edwhTarget, TagRef** ppData) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIndex(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* pIdx) = 0;
  // Index unique among siblings (10168); EXTERN_DATA_NO_INDEX removes it.
  virtual HRESULT STDMETHODCALLTYPE Index(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lIdx) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLabel(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_TYPE_TAG* pdttLabel) = 0;
  // A label can be given once (a different second label: warning 10160).
  virtual HRESULT STDMETHODCALLTYPE Label(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_TYPE_TAG edttLabel) = 0;
  // Copies the name (empty for an unnamed node); lSize must hold it with its NUL.
  virtual HRESULT STDMETHODCALLTYPE GetName(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lSize, char* pName) = 0;
  // An empty name removes the node's name.
  virtual HRESULT STDMETHODCALLTYPE Name(EXTERN_DATA_WAREHOUSE_ID edwhTarget, const char* pName) = 0;
  // The node takes a tag on the record (null drops the payload).
  virtual HRESULT STDMETHODCALLTYPE SetData(EXTERN_DATA_WAREHOUSE_ID edwhTarget, TagRef* pData) = 0;
  // Youngest child.
  virtual HRESULT STDMETHODCALLTYPE Child(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_WAREHOUSE_ID* pdwhAChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE Parent(EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                           EXTERN_DATA_WAREHOUSE_ID* pdwhTheParent) = 0;
  // Topmost ancestor (target 0: the newest root).
  virtual HRESULT STDMETHODCALLTYPE Root(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_WAREHOUSE_ID* pdwhTheRoot) = 0;
  // Next older sibling.
  virtual HRESULT STDMETHODCALLTYPE Sibling(EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                            EXTERN_DATA_WAREHOUSE_ID* pdwhASibling) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAncestor(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                 EXTERN_DATA_WAREHOUSE_ID* pdwhAnAncestor) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindChild(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                              EXTERN_DATA_WAREHOUSE_ID* pdwhAChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindDescendant(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                   EXTERN_DATA_WAREHOUSE_ID* pdwhADescendant) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindIndexChild(EXTERN_DATA_TYPE_TAG edttType, LONG lIdx,
                                                   EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                   EXTERN_DATA_WAREHOUSE_ID* pdwhAChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindSibling(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                EXTERN_DATA_WAREHOUSE_ID* pdwhASibling) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindNamedAncestor(const char* pName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                      EXTERN_DATA_WAREHOUSE_ID* pdwhAnAncestor) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindNamedChild(const char* pName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                   EXTERN_DATA_WAREHOUSE_ID* pdwhAChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindNamedDescendant(const char* pName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                        EXTERN_DATA_WAREHOUSE_ID* pdwhADescendant) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindNamedSibling(const char* pName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                     EXTERN_DATA_WAREHOUSE_ID* pdwhASibling) = 0;
  // Listener on a node (target 0: the whole forest); the warehouse holds a reference.
  virtual HRESULT STDMETHODCALLTYPE Advise(ICallback* pICallback, EXTERN_DATA_WAREHOUSE_ID edwhTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(ICallback* pICallback, EXTERN_DATA_WAREHOUSE_ID edwhTarget) = 0;
  // Storages: files bound to a node. Close first reads the payloads that
  // still lie in the file (a detected open loads native projects lazily),
  // so the nodes keep them; when one cannot be read the file stays open
  // and Close fails (10234).
  virtual HRESULT STDMETHODCALLTYPE Close(EXTERN_DATA_STORAGE_ID edstTarget) = 0;
  // A type that nothing writes (10236) is refused before any file is touched.
  virtual HRESULT STDMETHODCALLTYPE Create(EXTERN_DATA_WAREHOUSE_ID edwhTarget, const char* pFileName,
                                           EXTERN_FILE_TYPE_TAG efttFileType, EXTERN_DATA_STORAGE_ID* pdstResult) = 0;
  // *pfttFileType in: the type (efttUNKNOWN: detect); out: the type used (0 = failure).
  // Like every method here, Open sets no COM error information: why a file
  // was refused is on the error stack (err_IsError, err_GetError of
  // interfaces/FoundationC.h).
  virtual HRESULT STDMETHODCALLTYPE Open(EXTERN_DATA_WAREHOUSE_ID edwhTarget, const char* pFileName, ULONG uFlags,
                                         EXTERN_FILE_TYPE_TAG* pfttFileType, EXTERN_DATA_STORAGE_ID* pdstResult) = 0;
  // Writes the storage's node out as its file type. uFlags, by type (bits
  // that a type does not name are ignored; the native, model, CSV,
  // JCAMP-DX and SPC writers take none):
  //   efttASCII     1 writes the data lines alone, without the #D, #C and
  //                 #R lines (such a file no longer says which columns are
  //                 Y or class variables); 0 the whole table
  //   efttEXCEL     1 an xls workbook (BIFF8), 2 an xlsx workbook (2 wins
  //                 when both are set); neither is refused (10241 "Cannot
  //                 save '<file>'."): the older spreadsheet formats are not
  //                 written
  //   efttNETCDF    128 writes the file as it was read, with the pending
  //                 samples applied to a copy; without it the file is built
  //                 from the node's data
  //   efttCHEMSTAT  for a data set without a ChemStation header of its own,
  //                 the file type written: 8 type 8, 16 type 30, 32 type 31,
  //                 64 (or none of these) type 81 (a kept header writes its
  //                 own type); in type 81 files, 2 writes a full value every
  //                 3 points and 4 every 10 points (0: every point), besides
  //                 where a second difference does not fit 16 bits
  virtual HRESULT STDMETHODCALLTYPE Save(EXTERN_DATA_STORAGE_ID edstTarget, ULONG uFlags) = 0;
  // Save under a new file name, with the flags of Save.
  virtual HRESULT STDMETHODCALLTYPE SaveAs(EXTERN_DATA_STORAGE_ID edstTarget, const char* pFileName, ULONG uFlags) = 0;
};

// ---- IShareData2 ---------------------------------------------------------------
// Not derived from IShareData: FindIndexedChild and the filter methods sit in
// the middle of the table. The methods shared with IShareData behave alike.

struct IShareData2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddChild(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lDataFlags,
                                             EXTERN_DATA_WAREHOUSE_ID* pdwhChildAdded) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSibling(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lDataFlags,
                                               EXTERN_DATA_WAREHOUSE_ID* pdwhSiblingAdded) = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove(EXTERN_DATA_WAREHOUSE_ID edwhTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE Changed(EXTERN_DATA_WAREHOUSE_ID edwhTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetData(EXTERN_DATA_WAREHOUSE_ID edwhTarget, TagRef** ppData) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIndex(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* pIdx) = 0;
  virtual HRESULT STDMETHODCALLTYPE Index(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lIdx) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLabel(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_TYPE_TAG* pdttLabel) = 0;
  virtual HRESULT STDMETHODCALLTYPE Label(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_TYPE_TAG edttLabel) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetName(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lSize, char* pName) = 0;
  virtual HRESULT STDMETHODCALLTYPE Name(EXTERN_DATA_WAREHOUSE_ID edwhTarget, const char* pName) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetData(EXTERN_DATA_WAREHOUSE_ID edwhTarget, TagRef* pData) = 0;
  virtual HRESULT STDMETHODCALLTYPE Child(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_WAREHOUSE_ID* pdwhAChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE Parent(EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                           EXTERN_DATA_WAREHOUSE_ID* pdwhTheParent) = 0;
  virtual HRESULT STDMETHODCALLTYPE Root(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_WAREHOUSE_ID* pdwhTheRoot) = 0;
  virtual HRESULT STDMETHODCALLTYPE Sibling(EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                            EXTERN_DATA_WAREHOUSE_ID* pdwhASibling) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAncestor(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                 EXTERN_DATA_WAREHOUSE_ID* pdwhAnAncestor) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindChild(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                              EXTERN_DATA_WAREHOUSE_ID* pdwhAChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindDescendant(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                   EXTERN_DATA_WAREHOUSE_ID* pdwhADescendant) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindIndexChild(EXTERN_DATA_TYPE_TAG edttType, LONG lIdx,
                                                   EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                   EXTERN_DATA_WAREHOUSE_ID* pdwhAChild) = 0;
  // First child, youngest first, with that index (label ignored).
  virtual HRESULT STDMETHODCALLTYPE FindIndexedChild(LONG lIdx, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                     EXTERN_DATA_WAREHOUSE_ID* pdwhAChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindSibling(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                EXTERN_DATA_WAREHOUSE_ID* pdwhASibling) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindNamedAncestor(const char* pName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                      EXTERN_DATA_WAREHOUSE_ID* pdwhAnAncestor) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindNamedChild(const char* pName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                   EXTERN_DATA_WAREHOUSE_ID* pdwhAChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindNamedDescendant(const char* pName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                        EXTERN_DATA_WAREHOUSE_ID* pdwhADescendant) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindNamedSibling(const char* pName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                     EXTERN_DATA_WAREHOUSE_ID* pdwhASibling) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(ICallback* pICallback, EXTERN_DATA_WAREHOUSE_ID edwhTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(ICallback* pICallback, EXTERN_DATA_WAREHOUSE_ID edwhTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close(EXTERN_DATA_STORAGE_ID edstTarget) = 0;
  // File-type filters (filter numbers 0..32).
  virtual HRESULT STDMETHODCALLTYPE CountFilters(EXTERN_FILE_TYPE_TAG efttFileType, ULONG* puCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE Create(EXTERN_DATA_WAREHOUSE_ID edwhTarget, const char* pFileName,
                                           EXTERN_FILE_TYPE_TAG efttFileType, EXTERN_DATA_STORAGE_ID* pdstResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE DisplayOrder(EXTERN_FILE_TYPE_TAG efttFileType, ULONG uFilter, ULONG* puOrder) = 0;
  // Copies at most uSize characters of the filter's extension (a terminating
  // NUL is added when there is room for it).
  virtual HRESULT STDMETHODCALLTYPE ExtensionStr(EXTERN_FILE_TYPE_TAG efttFileType, ULONG uFilter, ULONG uSize,
                                                 char* pExtStr) = 0;
  virtual HRESULT STDMETHODCALLTYPE FilterStrID(EXTERN_FILE_TYPE_TAG efttFileType, ULONG uFilter, ULONG* puStrID) = 0;
  virtual HRESULT STDMETHODCALLTYPE FirstFilter(EXTERN_FILE_TYPE_TAG efttFileType, ULONG* puFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE FlagFromFilter(ULONG uFilter, ULONG* puFlag) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsLoadSupported(EXTERN_FILE_TYPE_TAG efttFileType, ULONG uFilter,
                                                    BYTE* pbSupported) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSaveObjSupported(EXTERN_FILE_TYPE_TAG efttFileType, ULONG uFilter,
                                                       BYTE* pbSupported) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSaveSupported(EXTERN_FILE_TYPE_TAG efttFileType, ULONG uFilter,
                                                    BYTE* pbSupported) = 0;
  // Next filter after uPreviousFilter, 999 when none.
  virtual HRESULT STDMETHODCALLTYPE NextFilter(EXTERN_FILE_TYPE_TAG efttFileType, ULONG uPreviousFilter,
                                               ULONG* puNextFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE Open(EXTERN_DATA_WAREHOUSE_ID edwhTarget, const char* pFileName, ULONG uFlags,
                                         EXTERN_FILE_TYPE_TAG* pfttFileType, EXTERN_DATA_STORAGE_ID* pdstResult) = 0;
  // Format-specific steps after a load and before a save of the storage.
  virtual HRESULT STDMETHODCALLTYPE QuorlanePostLoad(EXTERN_DATA_STORAGE_ID edstTarget, LONG lArgument) = 0;
  virtual HRESULT STDMETHODCALLTYPE QuorlanePreSave(EXTERN_DATA_STORAGE_ID edstTarget, LONG lArgument) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(EXTERN_DATA_STORAGE_ID edstTarget, ULONG uFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveAs(EXTERN_DATA_STORAGE_ID edstTarget, const char* pFileName, ULONG uFlags) = 0;
  // Gives the node NextIndex when it has no index; pIdx may be null. No
  // index is free when a sibling holds 2147483647: 10168, the node stays
  // without one (EXTERN_DATA_NO_INDEX).
  virtual HRESULT STDMETHODCALLTYPE AssignIndex(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* pIdx) = 0;
  // Largest / smallest index among the target's children (target 0: the
  // roots); EXTERN_DATA_NO_INDEX when none has one.
  virtual HRESULT STDMETHODCALLTYPE HighIndex(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* pIdx) = 0;
  virtual HRESULT STDMETHODCALLTYPE LowIndex(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* pIdx) = 0;
  // One more than the largest index among the target's siblings (stepping
  // over EXTERN_DATA_NO_INDEX), 0 when none; never wraps round: when a
  // sibling holds 2147483647, EXTERN_DATA_NO_INDEX with 10168.
  virtual HRESULT STDMETHODCALLTYPE NextIndex(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* pIdx) = 0;
  // Named collections. Out-pointers may be null (the result is dropped),
  // except CollectionSize's.
  virtual HRESULT STDMETHODCALLTYPE CollectionAdd(EXTERN_DATA_COLLECTION_ID dciTarget, LONG lPosition,
                                                  EXTERN_DATA_WAREHOUSE_ID dwhRelative,
                                                  EXTERN_DATA_WAREHOUSE_ID dwhMember, const char* pName) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionCopy(EXTERN_DATA_COLLECTION_ID dciSource, const char* pName,
                                                   EXTERN_DATA_COLLECTION_ID* pdciResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionDelete(EXTERN_DATA_COLLECTION_ID dciTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionGet(const char* pName, EXTERN_DATA_COLLECTION_ID* pdciResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionNew(const char* pName, EXTERN_DATA_COLLECTION_ID* pdciResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionFindMember(EXTERN_DATA_COLLECTION_ID dciToSearch,
                                                         EXTERN_DATA_WAREHOUSE_ID dwhMember,
                                                         EXTERN_DATA_WAREHOUSE_ID* pdwhResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionFindNamedMember(EXTERN_DATA_COLLECTION_ID dciToSearch, const char* pName,
                                                              EXTERN_DATA_WAREHOUSE_ID* pdwhResult) = 0;
  // First member whose node has the label (any label for edttUNDEFINED).
  virtual HRESULT STDMETHODCALLTYPE CollectionFirst(EXTERN_DATA_COLLECTION_ID dciToSearch, EXTERN_DATA_TYPE_TAG edttType,
                                                    EXTERN_DATA_WAREHOUSE_ID* pdwhResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionFlexnameMember(EXTERN_DATA_COLLECTION_ID dciTarget,
                                                             EXTERN_DATA_WAREHOUSE_ID dwhMember,
                                                             const char* pName) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionLast(EXTERN_DATA_COLLECTION_ID dciToSearch, EXTERN_DATA_TYPE_TAG edttType,
                                                   EXTERN_DATA_WAREHOUSE_ID* pdwhResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionMemberName(EXTERN_DATA_COLLECTION_ID dciToSearch,
                                                         EXTERN_DATA_WAREHOUSE_ID dwhMember, LONG lSize,
                                                         char* pName) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionNameMember(EXTERN_DATA_COLLECTION_ID dciTarget,
                                                         EXTERN_DATA_WAREHOUSE_ID dwhMember, const char* pName) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionNext(EXTERN_DATA_COLLECTION_ID dciToSearch, EXTERN_DATA_TYPE_TAG edttType,
                                                   EXTERN_DATA_WAREHOUSE_ID dwhStart,
                                                   EXTERN_DATA_WAREHOUSE_ID* pdwhResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionPrevious(EXTERN_DATA_COLLECTION_ID dciToSearch,
                                                       EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID dwhStart,
                                                       EXTERN_DATA_WAREHOUSE_ID* pdwhResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionRemove(EXTERN_DATA_COLLECTION_ID dciTarget,
                                                     EXTERN_DATA_WAREHOUSE_ID dwhMember) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionReset(EXTERN_DATA_COLLECTION_ID dciTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollectionSize(EXTERN_DATA_COLLECTION_ID dciTarget, ULONG* puSize) = 0;
};

// ---- IShareData3 ---------------------------------------------------------------

struct IShareData3 : IShareData2 {
  // Type code of the node's payload, 0 when it holds none.
  virtual HRESULT STDMETHODCALLTYPE GetTagRefType(EXTERN_DATA_WAREHOUSE_ID edwhTarget, ULONG* pTagRefType) = 0;
  virtual HRESULT STDMETHODCALLTYPE ChildCount(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* lChildCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE DescendantCount(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* lDescendantCount) = 0;
  // Number of ancestors (0 for a root).
  virtual HRESULT STDMETHODCALLTYPE TreeDepth(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* lTreeDepth) = 0;
  // Diagnostic lines posted as messages on the error stack.
  virtual HRESULT STDMETHODCALLTYPE LogNode(EXTERN_DATA_WAREHOUSE_ID edwhTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE LogTree(EXTERN_DATA_WAREHOUSE_ID edwhTarget) = 0;
};
