// CCoFileData: loads data files through the warehouse's readers and hands
// out their blocks, names and time stamps; collects data and names and saves
// them as a new file through the warehouse's writers.
#include "algorithms/framework/services/CCoFileData.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "foundation/Assert.h"
#include "foundation/COMStringHelpers.h"
#include "foundation/ComBoundary.h"
#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "platwin/win32.h"

namespace {

using algerr::DeclareText;
using algerr::GuardedCall;
using algerr::kGuard;
using algerr::PendingError;

// An edge pairs the class with the interface a call came in on. Load, GetData, GetNames and
// CanReadType use the first, GetMetaData the second, and the four methods of IUFileDataOut the
// third, so a new method must pass the edge of the interface that declares it.
constexpr boundary::AutomationEdge kInEdge{CLSID_CoFileData, IID_IUFileData};
constexpr boundary::AutomationEdge kMetaEdge{CLSID_CoFileData, IID_IUFileData1};
constexpr boundary::AutomationEdge kOutEdge{CLSID_CoFileData, IID_IUFileDataOut};

// These are the sources that errors are declared under. DoLoad, DoGetData and the other Do methods
// report under the name of their public method; WarehouseFileData, PrepareForSave and DoSave
// report under their own.
constexpr const char* kSrcLoad = "CCoFileData::Load";
constexpr const char* kSrcGetData = "CCoFileData::GetData";
constexpr const char* kSrcGetNames = "CCoFileData::GetNames";
constexpr const char* kSrcCanRead = "CCoFileData::CanReadType";
constexpr const char* kSrcMeta = "CCoFileData::GetMetaData";
constexpr const char* kSrcSave = "CCoFileData::Save";
constexpr const char* kSrcSetData = "CCoFileData::SetData";
constexpr const char* kSrcSetNames = "CCoFileData::SetNames";
constexpr const char* kSrcCanWrite = "CCoFileData::CanWriteType";
constexpr const char* kSrcFileData = "CCoFileData::WarehouseFileData";
constexpr const char* kSrcPrepare = "CCoFileData::PrepareForSave";
constexpr const char* kSrcDoSave = "CCoFileData::DoSave";

constexpr const char* kNotRecognized = "Supplied FileType value is not recognized.";


// The block label of a data item (edttUNDEFINED for any other item).
EXTERN_DATA_TYPE_TAG DataLabel(LONG item) {
  switch (item) {
    case fiXVAR_DATA: return edttXVAR_DATA;
    case fiYVAR_DATA: return edttYVAR_DATA;
    case fiCVAR_DATA: return edttCVAR_DATA;
    default: return edttUNDEFINED;
  }
}

// The block label of a names item (edttUNDEFINED for any other item).
EXTERN_DATA_TYPE_TAG NamesBlockLabel(LONG item) {
  // Variable names hang below their data block, so the answer is the label of that block and not
  // of the names node. Sample names hang directly below the dataset; fiSAMP_NAMES therefore gets
  // edttUNDEFINED here, and callers test for it separately.
  switch (item) {
    case fiXVAR_NAMES: return edttXVAR_DATA;
    case fiYVAR_NAMES: return edttYVAR_DATA;
    case fiCVAR_NAMES: return edttCVAR_DATA;
    default: return edttUNDEFINED;
  }
}

// The default stands for fiSAMP_NAMES because DoSetNames, the caller, has already refused items
// that are neither block names nor sample names.
const char* NamesItemText(LONG item) {
  switch (item) {
    case fiXVAR_NAMES: return "fiXVAR_NAMES";
    case fiYVAR_NAMES: return "fiYVAR_NAMES";
    case fiCVAR_NAMES: return "fiCVAR_NAMES";
    default: return "fiSAMP_NAMES";
  }
}

// The child of `parent` labelled `label` (0 for parent 0 or none). The
// warehouse may report failure while an error is pending: only the answer
// counts.
EXTERN_DATA_WAREHOUSE_ID ChildOf(IShareData* dw, EXTERN_DATA_WAREHOUSE_ID parent, EXTERN_DATA_TYPE_TAG label) {
  EXTERN_DATA_WAREHOUSE_ID child = 0;
  // The result code is ignored on purpose; `child` keeps its 0 unless a node is found. As parent 0
  // gives 0 as well, lookups can be nested without a test between the levels.
  if (parent != 0) dw->FindChild(label, parent, &child);
  return child;
}

// The payload of a node (null for node 0 or none), not tagged for the caller.
TagRef* DataOf(IShareData* dw, EXTERN_DATA_WAREHOUSE_ID node) {
  TagRef* data = nullptr;
  if (node != 0) dw->GetData(node, &data);
  return data;
}

// The columns and rows of a block's float matrix; false when the node holds
// none.
bool BlockShape(IShareData* dw, EXTERN_DATA_WAREHOUSE_ID block, ULONG* cols, ULONG* rows) {
  TagRef* data = DataOf(dw, block);
  // The type test must come before the cast below, since a node can also hold other payloads, such
  // as strings.
  if (data == nullptr || data->GetType() != TAGREF_TYPE_NVECTOR_FLOAT) return false;
  auto* m = static_cast<NVectorFloat*>(data);
  // Dimension 0 counts the columns and dimension 1 the rows. A matrix with one dimension is taken
  // as a single row: 5 values give 5 columns and 1 row.
  if (m->GetNumDims() == 0) return false;
  *cols = m->GetHighMark(0);
  *rows = m->GetNumDims() > 1 ? m->GetHighMark(1) : 1;
  return true;
}

// Forgets `*node` when it no longer names a dataset: the host removed it (or
// the whole tree it was in). Every node this object keeps is a DATASET; the
// records the lookup of a removed node declared go with it.
void ForgetRemovedDataset(IShareData* dw, EXTERN_DATA_WAREHOUSE_ID* node) {
  if (*node == 0 || dw == nullptr) return;
  // Remembers the error pending before the lookup, so that the clean-up below stops there and a
  // caller's earlier error survives.
  void* const before = err_IsError();
  EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
  dw->GetLabel(*node, &label);
  if (label == edttDATASET) return;
  // Clears the reported record again and again until the one from before the lookup is reported,
  // or none is left. Without this, a dataset removed by the host would leave an error behind
  // although the caller simply goes on without it.
  for (void* r = err_IsError(); r != nullptr && r != before; r = err_IsError()) err_Clear(r);
  *node = 0;
}

// Whether the wide name finds a file (a folder does not count).
bool DataFileExists(BSTR name) {
  if (name == nullptr || name[0] == 0) return false;
  plat_wfinddata_t found{};
  const intptr_t handle = plat_wfindfirst(name, &found);
  if (handle == -1) return false;
  // The search handle has to be closed on the way out of a hit; `found` is already filled and
  // stays valid for the attribute test.
  plat_findclose(handle);
  return (found.attrib & _A_SUBDIR) == 0;
}

// The folder part of a path ("" when it names none).
std::string FolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  // Both separators count and the later one wins: in "C:\data/run.txt" the slash at index 7 beats
  // the backslash at index 2, which gives the folder "C:\data".
  if (back != nullptr && (slash == nullptr || back > slash)) slash = back;
  if (slash == nullptr) return std::string();
  // "/run.txt" has its separator at index 0. Cutting there would give "", which PrepareForSave
  // takes as "no folder to check", so the separator itself is returned.
  if (slash == path) return std::string(path, 1);  // the root folder
  return std::string(path, static_cast<size_t>(slash - path));
}

}  // namespace

// ---- The maps ------------------------------------------------------------------------------

CCoFileData::FileTypeEntry CCoFileData::ReadMap(LONG fileType) {
  // Several suite types can share one reader and differ just in the flags: the AIA types are all
  // efttNETCDF, with flags 1, 8, 16, 32, 64 or 256. IsReadable is derived from this map, so a case
  // added here is at once offered by CanReadType and accepted by Load.
  switch (fileType) {
    case ftASCII: return {efttASCII, 0};
    case ftCHEMSTATION: return {efttCHEMSTAT, 0};
    case ftEXCEL: return {efttEXCEL, 2};
    case ftAIA_RAW: return {efttNETCDF, 1};
    case ftJCAMP: return {efttJCAMP, 0};
    case ftANALECT: return {efttANALECT, 0};
    case ftGALACTIC: return {efttGALACTIC, 0};
    case ftGUIDEDWAVE_ASC:
    case ftGUIDEDWAVE_ED: return {efttGWAV, 0};
    case ftHP: return {efttHPWAV, 0};
    case ftLTINDUSTRIES: return {efttLTI, 0};
    case ftPERKINELMER: return {efttPESPECTRUM, 0};
    case ftOPUS: return {efttBRKOPUS, 0};
    case ftPIONIR: return {efttPIONIR, 0};
    case ftAIA_PEAK_HEIGHT: return {efttNETCDF, 16};
    case ftAIA_PEAK_AREA: return {efttNETCDF, 8};
    case ftAIA_NAMED_PEAK_AREA: return {efttNETCDF, 32};
    case ftAIA_NAMED_PEAK_HEIGHT: return {efttNETCDF, 64};
    case ftAIA_RAW_PLUS_MARKER: return {efttNETCDF, 256};
    case ftASD_INDICO: return {efttINDICO, 0};
    default: return {efttUNKNOWN, 0};
  }
}

// Types not listed here take the entry of ReadMap, so one entry serves both directions: its flags
// go to Open on a load and to Save on a save. An entry here does not make a type writable;
// IsWritable decides that, and PrepareForSave asks it first.
CCoFileData::FileTypeEntry CCoFileData::WriteMap(LONG fileType) {
  switch (fileType) {
    // Readers without a writer.
    case ftJCAMP:
    case ftGUIDEDWAVE_ASC:
    case ftGUIDEDWAVE_ED:
    case ftHP:
    case ftLTINDUSTRIES:
    case ftPERKINELMER:
    case ftOPUS:
    case ftPIONIR: return {efttUNKNOWN, 0};
    default: return ReadMap(fileType);
  }
}

bool CCoFileData::IsReadable(LONG fileType) { return ReadMap(fileType).type != efttUNKNOWN; }

// This list is kept by hand and not derived from WriteMap. A new writer needs its type here as
// well as a usable entry from WriteMap, or PrepareForSave refuses it.
bool CCoFileData::IsWritable(LONG fileType) {
  switch (fileType) {
    case ftASCII:
    case ftCHEMSTATION:
    case ftEXCEL:
    case ftAIA_RAW:
    case ftGALACTIC: return true;
    default: return false;
  }
}

// ---- Life ------------------------------------------------------------------------------------

CCoFileData::CCoFileData() : m_dwhLoaded(0), m_dwhSave(0), m_Current{efttUNKNOWN, 0} {}

CCoFileData::~CCoFileData() {
  // Both datasets go; a warehouse is never created for that.
  if (!HasGlobalDW()) return;
  IShareData* dw = GetGlobalDW();
  if (m_dwhLoaded != 0) dw->Remove(m_dwhLoaded);
  if (m_dwhSave != 0) dw->Remove(m_dwhSave);
}

bool CCoFileData::RemoveFileDataFromWarehouse() {
  if (m_dwhLoaded == 0) return true;
  IShareData* dw = GetGlobalDW();
  // A dataset the host has already removed counts as gone. Without this step the Remove below
  // would be tried on a stale node, and its failure would block the next Load.
  ForgetRemovedDataset(dw, &m_dwhLoaded);
  if (m_dwhLoaded == 0) return true;
  // The node is forgotten only after Remove has succeeded; after a failure it is kept, so a later
  // Load can try again.
  if (dw == nullptr || FAILED(dw->Remove(m_dwhLoaded))) return false;
  m_dwhLoaded = 0;
  return true;
}

// ---- Loading ---------------------------------------------------------------------------------

bool CCoFileData::WarehouseFileData(const char* name, LONG fileType) {
  IShareData* dw = RequireWarehouse(kSrcFileData);
  if (dw == nullptr) return false;
  const FileTypeEntry entry = ReadMap(fileType);
  VM_ASSERT(entry.type != efttUNKNOWN);
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  // Parent 0 makes the node a root of its own. A failed call may still have delivered a node,
  // which is why it is tested and removed separately.
  if (FAILED(dw->AddChild(0, 0, &node)) || node == 0) {
    if (node != 0) dw->Remove(node);
    DeclareText(kSrcFileData, "Add Child failed");
    return false;
  }
  // The label is more than a description: ForgetRemovedDataset takes a kept node without the
  // DATASET label as removed by the host.
  if (FAILED(dw->Label(node, edttDATASET))) {
    dw->Remove(node);
    DeclareText(kSrcFileData, "Label failed");
    return false;
  }
  if (name == nullptr) {
    dw->Remove(node);
    err_Declare(kSrcFileData, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "The ANSI string");
    return false;
  }
  // `type` goes in as the type asked for and may come back changed. A file opened as a different
  // type counts as a failure below, even if Open itself succeeded.
  EXTERN_FILE_TYPE_TAG type = entry.type;
  EXTERN_DATA_STORAGE_ID storage = 0;
  const HRESULT opened = dw->Open(node, name, entry.flags, &type, &storage);
  if (FAILED(opened) || type != entry.type) {
    // The most specific explanation is tried first. A pending "no marker peaks" error is replaced
    // by a plain text, then ExplainCannotLoad may describe the file, and the general error is
    // declared only if nothing else is pending.
    if (void* marker = PendingError(DWERR_NO_MARKER_PEAKS)) {
      err_Clear(marker);
      DeclareText(kSrcFileData, "This CDF file does not contain Marker Peak info.");
    } else if (algerr::ExplainCannotLoad(kSrcFileData, ALGERR_FORMAT_NOT_RECOGNISED, name)) {
      // The reader of the type asked for did not recognise the file (a model
      // file or a picture loaded as data).
    } else {
      algerr::DeclareUnlessPending(kSrcFileData, ERR_CODE_GENERAL, "pIDW->Open");
    }
    // Only a storage this call opened is closed; the node it added goes.
    if (SUCCEEDED(opened) && storage != 0) dw->Close(storage);
    dw->Remove(node);
    return false;
  }
  // The file is closed as soon as it is read; the getters work on the nodes below the dataset. A
  // failed close fails the whole load, and the dataset goes with it.
  if (FAILED(dw->Close(storage))) {
    algerr::DeclareUnlessPending(kSrcFileData, ERR_CODE_GENERAL, "pIDW->Close");
    dw->Remove(node);
    return false;
  }
  // The members change only here, after the last step that can fail, so m_dwhLoaded does not point
  // at a half-read dataset.
  m_dwhLoaded = node;
  m_Current = entry;
  return true;
}

bool CCoFileData::DoLoad(BSTR name, LONG fileType) {
  // The previous dataset goes before the new request is checked. A Load that fails later, for
  // example because the file is missing, therefore leaves the object with no loaded data, and
  // GetData then answers "Requested data not found."
  if (!RemoveFileDataFromWarehouse()) {
    DeclareText(kSrcLoad, "RemoveFileDataFromWarehouse failed");
    return false;
  }
  if (!IsReadable(fileType)) {
    DeclareText(kSrcLoad, "The requested file type is not currently supported for read operations.");
    return false;
  }
  // The test uses the wide name, before the conversion to ANSI, so that a missing file gets an
  // error of its own that names it instead of a reader's failure.
  if (!DataFileExists(name)) {
    algerr::DeclareNamingFile(kSrcLoad, ALGERR_DATA_FILE_NOT_FOUND, name);
    return false;
  }
  if (ReadMap(fileType).type == efttUNKNOWN) {
    DeclareText(kSrcLoad, kNotRecognized);
    return false;
  }
  boundary::AnsiArg ansi(name);
  if (!WarehouseFileData(ansi.get(), fileType)) {
    // WarehouseFileData declares the detailed cause itself; this text is a fallback for a failure
    // that left no error pending.
    algerr::DeclareUnlessPending(kSrcLoad, ERR_CODE_GENERAL, "WarehouseFileData failed");
    return false;
  }
  return true;
}

HRESULT STDMETHODCALLTYPE CCoFileData::Load(BSTR DataFileName, FileType eWhich) {
  // The body answers true or false, and an error is to be on the stack before it answers false.
  // The other interface methods keep to the same pattern.
  return GuardedCall(kInEdge, kSrcLoad, [&] { return DoLoad(DataFileName, eWhich); });
}

bool CCoFileData::DoGetData(LONG item, LONG* cols, LONG* rows, SAFEARRAY** out) {
  const EXTERN_DATA_TYPE_TAG label = DataLabel(item);
  if (label == edttUNDEFINED) {
    DeclareText(kSrcGetData, "Unrecognized FileItem");
    return false;
  }
  IShareData* dw = RequireWarehouse(kSrcGetData);
  if (dw == nullptr) return false;
  // With no file loaded, m_dwhLoaded is 0 and the chain ends in null. "Nothing loaded", "no such
  // block" and "block without data" thus share one answer.
  TagRef* data = DataOf(dw, ChildOf(dw, m_dwhLoaded, label));
  if (data == nullptr) {
    // The lookups may have declared errors of their own; they are cleared so that the client sees
    // just the text declared next.
    boundary::ClearPendingErrors();
    DeclareText(kSrcGetData, "Requested data not found.");
    return false;
  }
  *out = GenSAFromTR(data, VT_R4, cols, rows);
  if (*out == nullptr) algerr::DeclareUnlessPending(kSrcGetData, ERR_CODE_GENERAL, "Requested data not found.");
  return *out != nullptr;
}

HRESULT STDMETHODCALLTYPE CCoFileData::GetData(FileItem eWhich, LONG* NumCols, LONG* NumRows,
                                               SAFEARRAY** ppsaData) {
  // The outputs are reset before the checks, so a call refused before the conversion leaves 0, 0
  // and a null array instead of old values.
  boundary::Store(NumCols, 0);
  boundary::Store(NumRows, 0);
  boundary::Store(ppsaData, nullptr);
  return GuardedCall(kInEdge, kSrcGetData, [&] {
    if (!kGuard.Need(NumCols, kSrcGetData, "NumCols") || !kGuard.Need(NumRows, kSrcGetData, "NumRows") ||
        !kGuard.Need(ppsaData, kSrcGetData, "ppsaData"))
      return false;
    return DoGetData(eWhich, NumCols, NumRows, ppsaData);
  });
}

bool CCoFileData::DoGetNames(LONG item, SAFEARRAY** out) {
  const EXTERN_DATA_TYPE_TAG block = NamesBlockLabel(item);
  // edttUNDEFINED alone does not mean a bad item here, since fiSAMP_NAMES has no block either.
  if (block == edttUNDEFINED && item != fiSAMP_NAMES) {
    DeclareText(kSrcGetNames, "Supplied FileItem does not exist");
    return false;
  }
  IShareData* dw = RequireWarehouse(kSrcGetNames);
  if (dw == nullptr) return false;
  EXTERN_DATA_WAREHOUSE_ID names = 0;
  if (item == fiSAMP_NAMES) {
    names = ChildOf(dw, m_dwhLoaded, edttSAMP_NAMES);
    if (names == 0) {
      boundary::ClearPendingErrors();
      DeclareText(kSrcGetNames, "Sample names not found.");
      return false;
    }
  } else {
    // Two levels down: first the block, then its names. A missing block gives 0, and the lookup
    // ends in the "not found" answer below, the same as for a block without names.
    names = ChildOf(dw, ChildOf(dw, m_dwhLoaded, block), edttVAR_NAMES);
  }
  TagRef* list = DataOf(dw, names);
  if (list == nullptr) {
    boundary::ClearPendingErrors();
    DeclareText(kSrcGetNames, "Requested names not found.");
    return false;
  }
  *out = GenSAFromTR(list, VT_BSTR, nullptr, nullptr);
  if (*out == nullptr) algerr::DeclareUnlessPending(kSrcGetNames, ERR_CODE_GENERAL, "Requested names not found.");
  return *out != nullptr;
}

HRESULT STDMETHODCALLTYPE CCoFileData::GetNames(FileItem eWhich, SAFEARRAY** ppsaNames) {
  boundary::Store(ppsaNames, nullptr);
  return GuardedCall(kInEdge, kSrcGetNames, [&] {
    if (!kGuard.Need(ppsaNames, kSrcGetNames, "ppsaNames")) return false;
    return DoGetNames(eWhich, ppsaNames);
  });
}

HRESULT STDMETHODCALLTYPE CCoFileData::CanReadType(FileType eWhich, BOOL* pbCanRead) {
  return GuardedCall(kInEdge, kSrcCanRead, [&] {
    // The answer is written as -1 or 0, the Automation values for true and false, so clients
    // should test for nonzero and not for 1.
    if (!kGuard.Need(pbCanRead, kSrcCanRead, "pbCanRead")) return false;
    *pbCanRead = IsReadable(eWhich) ? -1 : 0;
    return true;
  });
}

// ---- Time stamps -----------------------------------------------------------------------------

bool CCoFileData::DoGetMetaData(LONG item, SAFEARRAY** out) {
  if (item != mdTimeStamp) {
    DeclareText(kSrcMeta, "Supplied MDItem does not exist");
    return false;
  }
  IShareData* dw = RequireWarehouse(kSrcMeta);
  if (dw == nullptr) return false;
  const EXTERN_DATA_WAREHOUSE_ID meta = ChildOf(dw, m_dwhLoaded, edttMETA_DATA);
  if (meta == 0) {
    boundary::ClearPendingErrors();
    DeclareText(kSrcMeta, "Metadata node not found.");
    return false;
  }
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  // The time stamps are found by name and not by label. As in ChildOf, the result code is ignored
  // and a node still 0 means there are none.
  dw->FindNamedChild("TimeStamps", meta, &node);
  if (node == 0) {
    boundary::ClearPendingErrors();
    DeclareText(kSrcMeta, "TimeStamps node not found.");
    return false;
  }
  TagRef* stamps = DataOf(dw, node);
  LONG cols = 0, rows = 0;
  // The stamps come as a float array that belongs to this method; it is needed only until its
  // parts have been turned into text.
  SAFEARRAY* values = stamps != nullptr ? GenSAFromTR(stamps, VT_R4, &cols, &rows) : nullptr;
  if (values == nullptr) {
    boundary::ClearPendingErrors();
    DeclareText(kSrcMeta, "TimeStamps data not found.");
    return false;
  }
  // Each part of the stamp (year, month, day, hour, minute, second) as its
  // decimal text.
  const ULONG count = static_cast<ULONG>(cols) * static_cast<ULONG>(rows);
  // The texts go into a flat array with lower bound 0, in the order in which the values are
  // stored. A matrix of 6 by 3 gives 18 strings, and the dimensions are not handed to the client.
  SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, count);
  float* parts = nullptr;
  bool ok = texts != nullptr && SUCCEEDED(SafeArrayAccessData(values, reinterpret_cast<void**>(&parts)));
  if (ok) {
    for (ULONG k = 0; ok && k < count; ++k) {
      char text[32];
      // The cast cuts off any fraction, so 59.9 becomes "59". Whole numbers such as the year 2024
      // are held exactly by a float.
      std::snprintf(text, sizeof text, "%i", static_cast<int>(parts[k]));
      BSTR part = GenBSTRFromCharPtr(text);
      LONG index = static_cast<LONG>(k);
      // SafeArrayPutElement stores a copy of the string, so `part` must be freed on each pass,
      // also after a failed one; SysFreeString accepts null.
      ok = part != nullptr && SUCCEEDED(SafeArrayPutElement(texts, &index, part));
      SysFreeString(part);
    }
    // This runs even if the loop stopped early. The array must be unlocked first, because
    // SafeArrayDestroy fails on a locked array.
    SafeArrayUnaccessData(values);
  }
  SafeArrayDestroy(values);
  if (!ok) {
    // Destroying the array also frees the strings already stored in it.
    if (texts != nullptr) SafeArrayDestroy(texts);
    err_DeclareCode(kSrcMeta, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  *out = texts;
  return true;
}

HRESULT STDMETHODCALLTYPE CCoFileData::GetMetaData(MDItem eWhich, SAFEARRAY** ppsaMetaData) {
  boundary::Store(ppsaMetaData, nullptr);
  return GuardedCall(kMetaEdge, kSrcMeta, [&] {
    if (!kGuard.Need(ppsaMetaData, kSrcMeta, "ppsaMetaData")) return false;
    return DoGetMetaData(eWhich, ppsaMetaData);
  });
}

// ---- Collecting and saving -------------------------------------------------------------------

bool CCoFileData::DoSetData(LONG item, LONG cols, LONG rows, SAFEARRAY** data) {
  const EXTERN_DATA_TYPE_TAG label = DataLabel(item);
  if (label == edttUNDEFINED) {
    DeclareText(kSrcSetData, "Unrecognized FileItem");
    return false;
  }
  // The error names the argument and the limit it must exceed: rows = 0 reports "NumRows" and 0.
  // If both are wrong, NumCols is the one reported.
  if (cols < 1 || rows < 1) {
    err_Declare(kSrcSetData, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING, cols < 1 ? "NumCols" : "NumRows",
                ERR_PARAM_INT, 0);
    return false;
  }
  IShareData* dw = RequireWarehouse(kSrcSetData);
  if (dw == nullptr) return false;
  // If the host removed the save dataset, m_dwhSave becomes 0 and this call starts a new
  // collection, just like the first SetData.
  ForgetRemovedDataset(dw, &m_dwhSave);
  // Every block of a file has one row per sample.
  for (EXTERN_DATA_TYPE_TAG other : {edttXVAR_DATA, edttYVAR_DATA, edttCVAR_DATA}) {
    ULONG c = 0, r = 0;
    // The block being set is left out of the comparison, as it is about to be replaced. With 10
    // rows of X in place, Y with 12 rows is refused; X itself may change from 10 to 12 rows as
    // long as no other block is set.
    if (other != label && BlockShape(dw, ChildOf(dw, m_dwhSave, other), &c, &r) && r != static_cast<ULONG>(rows)) {
      char text[160];
      std::snprintf(text, sizeof text, "The data have %i rows; the blocks set before have %u.", static_cast<int>(rows),
                    static_cast<unsigned>(r));
      DeclareText(kSrcSetData, text);
      return false;
    }
  }
  TagLock matrix(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, data, cols, rows));
  if (!matrix.Held() && algerr::ErrorPending()) return false;
  // A block set again replaces the one before (with its names) once the new
  // one is in place.
  const EXTERN_DATA_WAREHOUSE_ID previous = ChildOf(dw, m_dwhSave, label);
  const EXTERN_DATA_WAREHOUSE_ID dataset = WarehouseDataByBlock(m_dwhSave, label, matrix.Get(), 2);
  if (dataset == 0) {
    DeclareText(kSrcSetData, "method WarehouseDataByBlock failed.");
    return false;
  }
  // The first SetData passes 0 above and receives the dataset here; SetNames and Save refuse to
  // work until this has happened.
  m_dwhSave = dataset;
  if (previous != 0) dw->Remove(previous);
  return true;
}

HRESULT STDMETHODCALLTYPE CCoFileData::SetData(FileItem eWhich, LONG NumCols, LONG NumRows, SAFEARRAY** ppsaData) {
  return GuardedCall(kOutEdge, kSrcSetData, [&] { return DoSetData(eWhich, NumCols, NumRows, ppsaData); });
}

bool CCoFileData::DoSetNames(LONG item, SAFEARRAY** names) {
  // The test for an existing warehouse comes first so that merely checking the node does not
  // create one.
  if (HasGlobalDW()) ForgetRemovedDataset(GetGlobalDW(), &m_dwhSave);
  if (m_dwhSave == 0) {
    DeclareText(kSrcSetNames, "SetData must be called before SetNames.");
    return false;
  }
  const EXTERN_DATA_TYPE_TAG block = NamesBlockLabel(item);
  if (block == edttUNDEFINED && item != fiSAMP_NAMES) {
    DeclareText(kSrcSetNames, "Supplied FileItem does not exist");
    return false;
  }
  IShareData* dw = RequireWarehouse(kSrcSetNames);
  if (dw == nullptr) return false;
  char failed[96];
  // The text is built once because both the sample path and the variable path below can fail with
  // it.
  std::snprintf(failed, sizeof failed, "WarehouseVarNamesByType failed unexpectedly for %s.", NamesItemText(item));

  // The names belong to a block that has data, one name per column (per
  // row for the samples).
  EXTERN_DATA_WAREHOUSE_ID blockNode = 0;
  if (item == fiSAMP_NAMES) {
    // The first block found, in the order X, Y, C, is enough: DoSetData holds the blocks to the
    // same number of rows, so each gives the same sample count.
    for (EXTERN_DATA_TYPE_TAG label : {edttXVAR_DATA, edttYVAR_DATA, edttCVAR_DATA})
      if (blockNode == 0) blockNode = ChildOf(dw, m_dwhSave, label);
  } else {
    blockNode = ChildOf(dw, m_dwhSave, block);
  }
  ULONG cols = 0, rows = 0;
  if (!BlockShape(dw, blockNode, &cols, &rows)) {
    boundary::ClearPendingErrors();
    DeclareText(kSrcSetNames, "SetData must be called for this block before SetNames.");
    return false;
  }
  // For an X block of 5 columns and 20 rows, fiXVAR_NAMES needs 5 names and fiSAMP_NAMES needs 20.
  const ULONG expected = item == fiSAMP_NAMES ? rows : cols;
  const ULONG given = ElementCount(names);
  // The count is checked before anything is stored, so a wrong number of names leaves the dataset
  // and its present names as they were.
  if (given != expected) {
    char text[160];
    std::snprintf(text, sizeof text, "%u names were given for %u %s.", static_cast<unsigned>(given),
                  static_cast<unsigned>(expected), item == fiSAMP_NAMES ? "samples" : "variables");
    DeclareText(kSrcSetNames, text);
    return false;
  }

  if (item == fiSAMP_NAMES) {
    // Sample names are handed over for the whole dataset, whichever block supplied the row count
    // above.
    TagLock list(GenTRFromSA(TAGREF_TYPE_NSTRING_CHAR, names, 0, 0));
    if (!list.Held() || !WarehouseSampleNames(m_dwhSave, list.Get())) {
      DeclareText(kSrcSetNames, failed);
      return false;
    }
    return true;
  }
  // Names set again replace the ones before once the new ones are in place.
  const EXTERN_DATA_WAREHOUSE_ID previous = ChildOf(dw, blockNode, edttVAR_NAMES);
  if (WarehouseVarNamesByType(m_dwhSave, block, names != nullptr ? *names : nullptr, 2) == 0) {
    DeclareText(kSrcSetNames, failed);
    return false;
  }
  if (previous != 0) dw->Remove(previous);
  return true;
}

HRESULT STDMETHODCALLTYPE CCoFileData::SetNames(FileItem eWhich, SAFEARRAY** ppsaNames) {
  return GuardedCall(kOutEdge, kSrcSetNames, [&] { return DoSetNames(eWhich, ppsaNames); });
}

HRESULT STDMETHODCALLTYPE CCoFileData::CanWriteType(FileType eWhich, BOOL* pbCanWrite) {
  return GuardedCall(kOutEdge, kSrcCanWrite, [&] {
    if (!kGuard.Need(pbCanWrite, kSrcCanWrite, "pbCanWrite")) return false;
    *pbCanWrite = IsWritable(eWhich) ? -1 : 0;
    return true;
  });
}

bool CCoFileData::PrepareForSave(const char* name, LONG fileType) {
  // The checks that need no dataset come first; the file system is looked at last. DoSave relies
  // on this method having answered true.
  if (!IsWritable(fileType)) {
    DeclareText(kSrcPrepare, "Supplied FileType value is not currently supported for write operations.");
    return false;
  }
  if (HasGlobalDW()) ForgetRemovedDataset(GetGlobalDW(), &m_dwhSave);
  if (m_dwhSave == 0) {
    DeclareText(kSrcPrepare, "SetData must be called before Save.");
    return false;
  }
  IShareData* dw = RequireWarehouse(kSrcPrepare);
  if (dw == nullptr) return false;
  // X data are required for a save. A dataset with just Y or C blocks passes the check above but
  // is refused here.
  const EXTERN_DATA_WAREHOUSE_ID xNode = ChildOf(dw, m_dwhSave, edttXVAR_DATA);
  if (xNode == 0) {
    boundary::ClearPendingErrors();
    DeclareText(kSrcPrepare, "No xdata node found.");
    return false;
  }
  ULONG cols = 0, samples = 0;
  if (!BlockShape(dw, xNode, &cols, &samples)) {
    boundary::ClearPendingErrors();
    DeclareText(kSrcPrepare, "No xdata found.");
    return false;
  }
  // Missing sample names are no error at this point, so whatever the lookup declared is cleared
  // before default names are made.
  if (ChildOf(dw, m_dwhSave, edttSAMP_NAMES) == 0) {
    boundary::ClearPendingErrors();
    TagLock defaults(new NStringChar(1, samples));
    bool ok = defaults.Held();
    for (ULONG k = 0; ok && k < samples; ++k) {
      char text[24];
      // Numbering starts at 1: three samples become s1, s2 and s3. The names are stored in the
      // save dataset, so a later Save finds them and does not make them again.
      std::snprintf(text, sizeof text, "s%i", static_cast<int>(k + 1));
      ok = defaults.As<NStringChar>()->Set(text, k);
    }
    if (!ok || !WarehouseSampleNames(m_dwhSave, defaults.Get())) {
      DeclareText(kSrcPrepare, "Failed to create default sample names.");
      return false;
    }
  }
  // A bare name such as "run.txt" has no folder part, and the folder checks are skipped.
  const std::string folder = FolderOf(name);
  if (!folder.empty()) {
    char text[1200];
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // GetLastError is read at once, before another system call can overwrite the code.
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        std::snprintf(text, sizeof text, "Folder %s does not exist", folder.c_str());
      else
        std::snprintf(text, sizeof text, "GetFileAttributes failed; GetLastError returned %i",
                      static_cast<int>(error));
      DeclareText(kSrcPrepare, text);
      return false;
    }
    // The path exists, but it may be that of an ordinary file, in which no new file can be
    // created.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      std::snprintf(text, sizeof text, "%s is not a folder", folder.c_str());
      DeclareText(kSrcPrepare, text);
      return false;
    }
  }
  // An existing file is not overwritten, and a folder of that name is refused too. DoSave depends
  // on this check when it deletes what a failed writer left behind.
  if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) {
    err_Declare(kSrcPrepare, ERR_SEV_ERROR, DWERR_FILE_EXISTS, 1, ERR_PARAM_STRING, name);
    return false;
  }
  return true;
}

bool CCoFileData::DoSave(const char* name, LONG fileType) {
  const FileTypeEntry entry = WriteMap(fileType);
  if (entry.type == efttUNKNOWN) {
    DeclareText(kSrcDoSave, kNotRecognized);
    return false;
  }
  IShareData* dw = RequireWarehouse(kSrcDoSave);
  if (dw == nullptr) return false;
  m_Current = entry;
  EXTERN_DATA_STORAGE_ID storage = 0;
  // A storage of 0 counts as a failure even when Create reports success, because Save and Close
  // below need a valid one.
  if (FAILED(dw->Create(m_dwhSave, name, entry.type, &storage)) || storage == 0) {
    algerr::DeclareUnlessPending(kSrcDoSave, DWERR_OPERATION_FAILED);
    return false;
  }
  // The map entry is used in two places: its type went to Create, its flags go to Save. For
  // ftEXCEL these are efttEXCEL and 2.
  const bool saved = SUCCEEDED(dw->Save(storage, entry.flags));
  if (!saved) algerr::DeclareUnlessPending(kSrcDoSave, DWERR_OPERATION_FAILED);
  // The storage goes whether or not the save succeeded.
  const bool closed = SUCCEEDED(dw->Close(storage));
  // A failed close is reported only after a successful save; otherwise the error of the save,
  // which came first, stays the one the client sees.
  if (saved && !closed) algerr::DeclareUnlessPending(kSrcDoSave, DWERR_OPERATION_FAILED);
  // The file counts as written only if the storage also closed without failure.
  if (saved && closed) return true;
  // The file did not exist before this save (PrepareForSave): what a failed
  // writer left of it goes, so that the name stays free.
  std::remove(plat_hostpath(name).c_str());
  return false;
}

HRESULT STDMETHODCALLTYPE CCoFileData::Save(BSTR DataFileName, FileType eWhich) {
  return GuardedCall(kOutEdge, kSrcSave, [&] {
    boundary::AnsiArg name(DataFileName);
    // An empty name is refused here together with a missing one, so the two steps below can rely
    // on having a name.
    if (name.get() == nullptr || name.get()[0] == '\0') {
      err_Declare(kSrcSave, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "DataFileName");
      return false;
    }
    // The order matters: DoSave may delete the file called `name`, which is acceptable only
    // because PrepareForSave has just found that no such file existed.
    return PrepareForSave(name.get(), eWhich) && DoSave(name.get(), eWhich);
  });
}
