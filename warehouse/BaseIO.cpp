// BaseIO: the default behaviour of the warehouse's file-format classes and
// the helpers they share for building data-set nodes.
#include "warehouse/BaseIO.h"

#include <cmath>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/MessageCodes.h"
#include "foundation/NArray.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "models/ModelChecks.h"
#include "platwin/win32.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"
#include "warehouse/WarehouseCodes.h"
#include "warehouse/formats/TextNumber.h"

namespace {

// The record as an n-dimensional array (null for any other record).
NArray* AsArray(TagRef* data) {
  // Lets a caller pass in the result of Forest::GetData without testing it for null first.
  if (data == nullptr) return nullptr;
  const ULONG type = data->GetType();
  // The cast itself checks nothing. It relies on the type codes from TAGREF_TYPE_NVECTOR_CHAR to
  // TAGREF_TYPE_NMARK all belonging to classes derived from NArray, so a code for another kind of
  // record must stay outside that range.
  return type >= TAGREF_TYPE_NVECTOR_CHAR && type <= TAGREF_TYPE_NMARK ? static_cast<NArray*>(data) : nullptr;
}

// A one-dimensional string array "<prefix>1" .. "<prefix>count"; null when
// it cannot be made.
NStringChar* MakeDefaultNames(const char* prefix, ULONG count) {
  // The array leaves here without a tag, so the caller has to call DeleteIfUntagged once a node
  // has had the chance to take it.
  auto* names = new NStringChar(1, count);
  if (names == nullptr) return nullptr;
  char text[32];
  for (ULONG i = 0; i < count; ++i) {
    // Elements count from 0 but the names from 1: with prefix "smp", element 0 becomes "smp1". A
    // four-letter prefix, ten digits and the NUL need 15 of the 32 bytes.
    std::snprintf(text, sizeof text, "%s%u", prefix, i + 1);
    if (!names->Set(text, i)) {
      names->DeleteIfUntagged();
      return nullptr;
    }
  }
  return names;
}

}  // namespace

// Only keeps the pointer. A null storage is accepted here because the accessors further down test
// for it and answer null, 0 or false.
BaseIO::BaseIO(Storage* storage) : m_pStorage(storage) {}

BaseIO::~BaseIO() = default;

// ---- Operations of the table ----------------------------------------------------

bool BaseIO::Fetch(EXTERN_DATA_WAREHOUSE_ID, ULONG) {
  err_Declare("Storvik BaseIO::Fetch", ERR_SEV_ERROR, DWERR_BASE_CALLED, 0);
  return false;
}

bool BaseIO::Load(ULONG) {
  err_Declare("Storvik BaseIO::Load", ERR_SEV_ERROR, DWERR_BASE_CALLED, 0);
  return false;
}

bool BaseIO::Save(ULONG) {
  err_Declare("Storvik BaseIO::Save", ERR_SEV_ERROR, DWERR_BASE_CALLED, 0);
  return false;
}

bool BaseIO::QuorlanePreSave(ULONG) { return true; }

// X is handled first because its sample count is the reference for C and Y. Without a
// two-dimensional X the count stays 0, so a C or Y block that has samples fails the comparison,
// and the final test fails in any case.
bool BaseIO::QuorlanePostLoad(ULONG) {
  Forest* forest = GetForest();
  if (forest == nullptr) {
    ReportLoadFailure("Storvik BaseIO::QuorlanePostLoad");
    return false;
  }
  const EXTERN_DATA_WAREHOUSE_ID dataSet = forest->FindDescendant(edttDATASET, GetRoot());
  // Unlike the case without a forest, a tree without a data set gives false with no error declared
  // here.
  if (dataSet == 0) return false;

  // Gives `node` a names child of `count` default names unless it has one.
  auto nameWhenMissing = [&](EXTERN_DATA_WAREHOUSE_ID node, LONG label, const char* prefix, ULONG count) {
    // An existing names child is kept as it is; its length is not compared with `count`.
    if (forest->FindChild(label, node) != 0) return true;
    NStringChar* names = MakeDefaultNames(prefix, count);
    if (names == nullptr) return false;
    const EXTERN_DATA_WAREHOUSE_ID child = AddLabelled(node, label, "Storvik BaseIO::QuorlanePostLoad");
    const bool ok = child != 0 && forest->SetData(child, names);
    // Runs after success and failure alike: a record the node has tagged survives, one that
    // nothing took is freed.
    names->DeleteIfUntagged();
    return ok;
  };
  // The youngest child of the data set with the label and its 2-D array.
  auto block = [&](LONG label, EXTERN_DATA_WAREHOUSE_ID& node) -> NArray* {
    // `node` is set even when its data is no two-dimensional array, so callers use it only after a
    // non-null result.
    node = forest->FindChild(label, dataSet);
    NArray* array = node != 0 ? AsArray(forest->GetData(node)) : nullptr;
    return array != nullptr && array->GetNumDims() == 2 ? array : nullptr;
  };

  EXTERN_DATA_WAREHOUSE_ID xNode = 0, yNode = 0, cNode = 0;
  NArray* x = block(edttXVAR_DATA, xNode);
  ULONG samples = 0;
  if (x != nullptr) {
    // Dimension 0 counts variables and dimension 1 samples. An X of 3 variables by 10 samples gets
    // "var1" to "var3" below its own node and "smp1" to "smp10" below the data set.
    samples = x->GetHighMark(1);
    if (!nameWhenMissing(dataSet, edttSAMP_NAMES, "smp", samples)) return false;
    if (!nameWhenMissing(xNode, edttVAR_NAMES, "var", x->GetHighMark(0))) return false;
  }
  if (NArray* c = block(edttCVAR_DATA, cNode)) {
    // The comparison comes before the naming, so a block with the wrong sample count gets no
    // default names. Names already given to the samples and to X stay in the tree.
    if (c->GetHighMark(1) != samples) return false;
    if (!nameWhenMissing(cNode, edttVAR_NAMES, "cvar", c->GetHighMark(0))) return false;
  }
  if (NArray* y = block(edttYVAR_DATA, yNode)) {
    if (y->GetHighMark(1) != samples) return false;
    if (!nameWhenMissing(yNode, edttVAR_NAMES, "yvar", y->GetHighMark(0))) return false;
  }
  return samples > 0;
}

namespace {
// ForEachInSubtree hands its callback a single untyped pointer, so what the callback needs travels
// in this struct. It lives on the stack of ResolvePendingPayloads for the length of the walk.
struct PendingWalk {
  Forest* forest;
  Storage* storage;
};
// Reads the node's payload when it still lies in the walk's storage (other
// storages opened further down keep theirs until they are read or closed).
void ReadPayload(void* context, EXTERN_DATA_WAREHOUSE_ID node) {
  auto* walk = static_cast<PendingWalk*>(context);
  // GetData is called for its side effect of fetching the payload, and its result is dropped. A
  // failure therefore shows only on the error stack, which ResolvePendingPayloads compares before
  // and after the walk.
  if (walk->forest->PendingStorage(node) == walk->storage) walk->forest->GetData(node);
}
}  // namespace

bool BaseIO::ResolvePendingPayloads() {
  Forest* forest = GetForest();
  if (forest == nullptr) return false;
  // Reading a payload that still lies in the file fetches it; a failed fetch
  // declares an error, which is how a failure shows here.
  void* before = err_IsError();
  PendingWalk walk{forest, m_pStorage};
  if (!forest->ForEachInSubtree(GetRoot(), &ReadPayload, &walk)) return false;
  // Comparing with the earlier state, and not with null, keeps an error that was already declared
  // before the walk from counting as a failed fetch.
  return err_IsError() == before;
}

// ---- Building nodes -------------------------------------------------------------

EXTERN_DATA_WAREHOUSE_ID BaseIO::ResolveParent(LONG parentLabel, bool create, const char* source) {
  Forest* forest = GetForest();
  const EXTERN_DATA_WAREHOUSE_ID root = GetRoot();
  if (forest == nullptr || root == 0) {
    ReportLoadFailure(source);
    return 0;
  }
  // The root is tested before the search, so label 0 never reaches FindDescendant.
  if (parentLabel == 0 || parentLabel == forest->GetLabel(root)) return root;
  EXTERN_DATA_WAREHOUSE_ID parent = forest->FindDescendant(parentLabel, root);
  if (parent == 0) {
    // A lookup that finds no parent is an ordinary outcome, so no error is declared; Get and
    // GetIndex turn it into null.
    if (!create) return 0;
    // A missing parent is added directly below the root, whatever its usual place. Committing
    // variable names under edttXVAR_DATA before the X block exists would thus create an X node
    // outside the data set, so parents have to be committed first.
    parent = forest->AddChild(root, 0);
    if (parent != 0) forest->LabelData(parent, parentLabel);
  }
  // Reading the label back covers both a failed AddChild and a label that did not take, without
  // using LabelData's own result.
  if (parent == 0 || forest->GetLabel(parent) != parentLabel) {
    ReportLoadFailure(source);
    return 0;
  }
  return parent;
}

// Uses the forest without a null test, so callers must have established that there is one, as a
// non-zero result of ResolveParent does.
EXTERN_DATA_WAREHOUSE_ID BaseIO::AddLabelled(EXTERN_DATA_WAREHOUSE_ID parent, LONG label, const char* source) {
  Forest* forest = GetForest();
  const EXTERN_DATA_WAREHOUSE_ID child = forest->AddChild(parent, 0);
  if (child == 0 || !forest->LabelData(child, label)) {
    // Takes the half-made child out again, so that a failure leaves no unlabelled node in the
    // tree.
    if (child != 0) forest->Remove(child);
    ReportLoadFailure(source);
    return 0;
  }
  return child;
}

bool BaseIO::StoreData(EXTERN_DATA_WAREHOUSE_ID child, TagRef* data, EXTERN_DATA_WAREHOUSE_ID* added) {
  // `added` is written only after the data is stored; on failure the caller's variable keeps its
  // old value.
  if (!GetForest()->SetData(child, data)) return false;
  if (added != nullptr) *added = child;
  return true;
}

bool BaseIO::AddWithData(EXTERN_DATA_WAREHOUSE_ID parent, LONG label, const char* name, LONG index, TagRef* data,
                         const char* source, EXTERN_DATA_WAREHOUSE_ID* added) {
  Forest* forest = GetForest();
  const EXTERN_DATA_WAREHOUSE_ID child = AddLabelled(parent, label, source);
  if (child == 0) return false;
  // Name and index are set before the data, so a refusal can be undone by removing a node that
  // holds no record yet. A null name and EXTERN_DATA_NO_INDEX each skip their step.
  if ((name != nullptr && !forest->Name(child, name)) ||
      (index != EXTERN_DATA_NO_INDEX && !forest->IndexData(child, index))) {
    forest->Remove(child);
    return false;
  }
  return StoreData(child, data, added);
}

bool BaseIO::Commit(LONG parentLabel, LONG label, TagRef* data, bool reuse, const char* name,
                    EXTERN_DATA_WAREHOUSE_ID* added) {
  static const char kSource[] = "Storvik BaseIO::Commit";
  const EXTERN_DATA_WAREHOUSE_ID parent = ResolveParent(parentLabel, true, kSource);
  if (parent == 0) return false;
  const EXTERN_DATA_WAREHOUSE_ID existing = reuse ? GetForest()->FindChild(label, parent) : 0;
  // A reused node only gets new data: `name` is ignored here and the node keeps the name it had.
  if (existing != 0) return StoreData(existing, data, added);
  return AddWithData(parent, label, name, EXTERN_DATA_NO_INDEX, data, kSource, added);
}

bool BaseIO::CommitIndex(LONG parentLabel, LONG label, TagRef* data, LONG startIndex,
                         EXTERN_DATA_WAREHOUSE_ID* added) {
  static const char kSource[] = "Storvik BaseIO::CommitIndex";
  const EXTERN_DATA_WAREHOUSE_ID parent = ResolveParent(parentLabel, true, kSource);
  if (parent == 0) return false;
  Forest* forest = GetForest();
  LONG index = startIndex;
  // Every child is visited, since sibling order need not follow index order. With startIndex 1 and
  // indexes 1, 2 and 5 present, the new child gets 6: gaps are not filled.
  for (EXTERN_DATA_WAREHOUSE_ID c = forest->LastChild(parent); c != 0; c = forest->NextSibling(c)) {
    if (forest->GetLabel(c) != label) continue;
    const LONG existing = forest->GetIndex(c);
    // The test against the largest LONG comes before the addition, because existing + 1 would
    // overflow a signed type there.
    if (existing != EXTERN_DATA_NO_INDEX && existing != std::numeric_limits<LONG>::max() && existing + 1 > index)
      index = existing + 1;
  }
  return AddWithData(parent, label, nullptr, index, data, kSource, added);
}

bool BaseIO::CommitName(LONG parentLabel, LONG label, TagRef* data, const char* name,
                        EXTERN_DATA_WAREHOUSE_ID* added) {
  static const char kSource[] = "Storvik BaseIO::CommitName";
  const EXTERN_DATA_WAREHOUSE_ID parent = ResolveParent(parentLabel, true, kSource);
  if (parent == 0) return false;
  // No search for an existing child of that name is made here; if the forest refuses the name,
  // AddWithData removes the new child and the call returns false.
  return AddWithData(parent, label, name, EXTERN_DATA_NO_INDEX, data, kSource, added);
}

// ---- Lookups --------------------------------------------------------------------

TagRef* BaseIO::Get(LONG parentLabel, LONG label, const char* name) {
  const EXTERN_DATA_WAREHOUSE_ID parent = ResolveParent(parentLabel, false, "Storvik BaseIO::Get {no root}");
  if (parent == 0) return nullptr;
  Forest* forest = GetForest();
  EXTERN_DATA_WAREHOUSE_ID child = 0;
  if (name != nullptr) {
    child = forest->FindNamedChild(name, parent);
    // The search goes by name alone, so the label is checked afterwards and a child of another
    // kind counts as not found.
    if (child != 0 && forest->GetLabel(child) != label) child = 0;
  } else {
    child = forest->FindChild(label, parent);
  }
  return child != 0 ? forest->GetData(child) : nullptr;
}

TagRef* BaseIO::GetIndex(LONG parentLabel, LONG label, LONG index) {
  const EXTERN_DATA_WAREHOUSE_ID parent = ResolveParent(parentLabel, false, "Storvik BaseIO::GetIndex {no root}");
  if (parent == 0) return nullptr;
  Forest* forest = GetForest();
  const EXTERN_DATA_WAREHOUSE_ID child = forest->FindIndexChild(label, index, parent);
  return child != 0 ? forest->GetData(child) : nullptr;
}

EXTERN_DATA_WAREHOUSE_ID BaseIO::NextNamedItem(EXTERN_DATA_WAREHOUSE_ID previous, TagRef** data, LONG bufferSize,
                                               char* buffer) {
  Forest* forest = GetForest();
  if (forest == nullptr) {
    ReportLoadFailure("Storvik BaseIO::NextNamedItem");
    return 0;
  }
  // Start with `previous` 0 and pass each result back in until 0 comes out. The node passed in
  // must still be in the tree, as the search goes on from it.
  const EXTERN_DATA_WAREHOUSE_ID node = previous == 0 ? forest->FindChild(edttNAME_DEFINED, GetRoot())
                                                      : forest->FindSibling(edttNAME_DEFINED, previous);
  if (node == 0) return 0;
  // Reached only when a node was found, so at the end of the walk `data` and `buffer` still hold
  // what the previous call left there.
  if (data != nullptr) *data = forest->GetData(node);
  if (buffer != nullptr && bufferSize > 0) forest->GetName(node, bufferSize, buffer);
  return node;
}

// Finds or builds the path data set, metadata node, "Units" node, then either overwrites the two
// numbers in the existing array or stores a new array. Nodes added on the way stay even when a
// later step fails.
bool BaseIO::SetUnits(USHORT xUnit, USHORT yUnit) {
  static const char kSource[] = "Storvik BaseIO::SetUnits";
  const EXTERN_DATA_WAREHOUSE_ID dataSet = ResolveParent(edttDATASET, true, kSource);
  if (dataSet == 0) return false;
  Forest* forest = GetForest();
  EXTERN_DATA_WAREHOUSE_ID meta = forest->FindChild(edttMETA_DATA, dataSet);
  if (meta == 0 && (meta = AddLabelled(dataSet, edttMETA_DATA, kSource)) == 0) return false;

  EXTERN_DATA_WAREHOUSE_ID units = forest->FindNamedChild("Units", meta);
  // A child named "Units" with another label is treated as absent, so its data is left untouched.
  if (units != 0 && forest->GetLabel(units) != edttNAME_DEFINED) units = 0;
  if (units != 0) {
    // An array of another kind or shape is replaced below.
    TagRef* data = forest->GetData(units);
    if (data != nullptr && data->GetType() == TAGREF_TYPE_NVECTOR_USHORT) {
      auto* array = static_cast<NVectorUShort*>(data);
      // The writes are part of the condition: if the shape does not fit or a Set fails, control
      // falls through to the code that makes a fresh array.
      if (array->GetNumDims() == 1 && array->GetHighMark(0) >= 2 && array->Set(xUnit, 0) && array->Set(yUnit, 1)) {
        // The numbers were changed through the array pointer, behind the forest's back, so it has
        // to be told.
        forest->DataChanged(units);
        return true;
      }
    }
  }
  auto* array = new NVectorUShort(1, 2);
  if (array == nullptr || !array->Set(xUnit, 0) || !array->Set(yUnit, 1)) {
    if (array != nullptr) array->DeleteIfUntagged();
    ReportLoadFailure(kSource);
    return false;
  }
  bool ok;
  if (units != 0) {
    // Only the data is replaced; the node keeps its name and label, and it is not removed if this
    // fails.
    ok = forest->SetData(units, array);
  } else {
    units = AddLabelled(meta, edttNAME_DEFINED, kSource);
    ok = units != 0 && forest->Name(units, "Units") && forest->SetData(units, array);
    // Only a node added by this call is removed, so a failure leaves no unnamed or empty "Units"
    // node behind.
    if (!ok && units != 0) forest->Remove(units);
  }
  array->DeleteIfUntagged();
  return ok;
}

LONG BaseIO::EnsureRootLabel(LONG label) {
  Forest* forest = GetForest();
  if (forest == nullptr) return 0;
  const EXTERN_DATA_WAREHOUSE_ID root = GetRoot();
  const LONG current = forest->GetLabel(root);
  // A root that already has a label is left alone, so the caller must compare the result with the
  // label it asked for.
  if (current != 0) return current;
  forest->LabelData(root, label);
  // Reads the label back, so that a refused labelling shows as the root's real label and not as
  // the requested one.
  return forest->GetLabel(root);
}

ULONG BaseIO::ParseNamePrefix(char* text) {
  if (text == nullptr) return 0;
  if (text[0] == '*' || text[0] == '$') {
    const ULONG kind = text[0] == '*' ? 1 : 2;
    // The ranges overlap, hence memmove. For "*ab" strlen is 3, which covers 'a', 'b' and the NUL.
    // A lone "$" becomes an empty text and still returns 2.
    std::memmove(text, text + 1, std::strlen(text));  // moves the NUL too
    return kind;
  }
  return 3;
}

// ---- File position --------------------------------------------------------------

LONGLONG BaseIO::GetFileSize() const {
  const char* name = GetFileName();
  if (name == nullptr) return -1;
  // Exactly the file that the storage opened under this name. A folder
  // search would take '*' and '?' in the name for wildcards and match names
  // that differ only in case, and so give the size of another file (a
  // whole-file read would then stop short of the end).
  struct stat info {};
  // Asks the file system, not the stream: bytes still waiting in the C stream's buffer are not
  // counted.
  if (::stat(plat_hostpath(name).c_str(), &info) != 0) return -1;
  return S_ISREG(info.st_mode) ? static_cast<LONGLONG>(info.st_size) : 0;
}

LONGLONG BaseIO::GetOffset() const {
  static const char kSource[] = "Storvik BaseIO::GetOffset";
  std::FILE* stream = GetStream();
  if (stream == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_NO_STORAGE_OPEN, 0);
    return -1;
  }
  // ftello gives an off_t, where ftell would be limited to the range of long.
  const off_t position = ftello(stream);
  if (position < 0) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_STORAGE_ERROR, 0);
    return -1;
  }
  return static_cast<LONGLONG>(position);
}

bool BaseIO::Rewind(LONGLONG offset) {
  static const char kSource[] = "Storvik BaseIO::Rewind";
  // Tested before the stream, so a negative offset is reported as a program error even when no
  // storage is open.
  if (offset < 0) {
    err_Declare(kSource, ERR_SEV_ERROR, ERR_CODE_PROGRAM_ERROR, 0);
    return false;
  }
  std::FILE* stream = GetStream();
  if (stream == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_NO_STORAGE_OPEN, 0);
    return false;
  }
  // Seeking beyond the end succeeds for an ordinary file, so success does not prove that the
  // offset lies within it. The call also clears the end-of-file mark and allows a stream open for
  // update to switch between reading and writing.
  if (fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_STORAGE_ERROR, 0);
    return false;
  }
  return true;
}

bool BaseIO::EndFileHere() {
  static const char kSource[] = "Storvik BaseIO::EndFileHere";
  std::FILE* stream = GetStream();
  if (stream == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_NO_STORAGE_OPEN, 0);
    return false;
  }
  const off_t position = ftello(stream);
  // The flush must come before the cut, or buffered bytes written later would lengthen the file
  // again. If 600 new bytes replace an old content of 1000, the position is 600 and the last 400
  // bytes go.
  if (position < 0 || std::fflush(stream) != 0 || ::ftruncate(fileno(stream), position) != 0) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_STORAGE_ERROR, 0);
    return false;
  }
  return true;
}

// ---- Accessors and reports ------------------------------------------------------

Forest* BaseIO::GetForest() const { return m_pStorage != nullptr ? m_pStorage->GetForest() : nullptr; }
// Node identifier 0 means no node, so callers can test the result as they do that of a search.
EXTERN_DATA_WAREHOUSE_ID BaseIO::GetRoot() const { return m_pStorage != nullptr ? m_pStorage->GetRoot() : 0; }
const char* BaseIO::GetFileName() const { return m_pStorage != nullptr ? m_pStorage->GetFileName() : nullptr; }
std::FILE* BaseIO::GetStream() const { return m_pStorage != nullptr ? m_pStorage->GetStream() : nullptr; }
IStream* BaseIO::GetCompoundStream() const {
  return m_pStorage != nullptr ? m_pStorage->GetCompoundStream() : nullptr;
}
bool BaseIO::ClearRoot() { return m_pStorage != nullptr && m_pStorage->ClearRoot(); }

namespace {
void ReportFailure(const char* source, ULONG code, const char* name) {
  // Without a file name the given code is dropped for DWERR_NO_STORAGE_OPEN, which takes no
  // parameters. Otherwise the 1 is the number of parameters, each passed as a kind followed by its
  // value.
  if (name != nullptr)
    err_Declare(source, ERR_SEV_ERROR, code, 1, ERR_PARAM_STRING, name);
  else
    err_Declare(source, ERR_SEV_ERROR, DWERR_NO_STORAGE_OPEN, 0);
}
}  // namespace

void BaseIO::ReportLoadFailure(const char* source) const { ReportFailure(source, DWERR_CANNOT_LOAD, GetFileName()); }
void BaseIO::ReportSaveFailure(const char* source) const { ReportFailure(source, DWERR_CANNOT_SAVE, GetFileName()); }
void BaseIO::ReportTruncated(const char* source) const { ReportFailure(source, DWERR_FILE_TRUNCATED, GetFileName()); }

void BaseIO::ReportWithCounts(const char* source, ULONG code, std::initializer_list<ULONGLONG> counts) const {
  // More than four counts would run past the end of `n`, which is filled without a further check.
  VM_ASSERT(counts.size() <= 4);
  const char* name = GetFileName();
  if (name == nullptr) name = "";
  ULONG n[4] = {};
  size_t i = 0;
  // Clamping keeps a large count recognisable: 5,000,000,000 is shown as 4294967295, where a plain
  // cast would give 705032704.
  for (const ULONGLONG count : counts) n[i++] = count > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(count);
  // A variadic call needs its argument list fixed in the source, hence one call for each number of
  // counts. The parameter number is one more than the counts, for the file name in front.
  switch (counts.size()) {
    case 0:
      err_Declare(source, ERR_SEV_ERROR, code, 1, ERR_PARAM_STRING, name);
      break;
    case 1:
      err_Declare(source, ERR_SEV_ERROR, code, 2, ERR_PARAM_STRING, name, ERR_PARAM_UNSIGNED, n[0]);
      break;
    case 2:
      err_Declare(source, ERR_SEV_ERROR, code, 3, ERR_PARAM_STRING, name, ERR_PARAM_UNSIGNED, n[0],
                  ERR_PARAM_UNSIGNED, n[1]);
      break;
    case 3:
      err_Declare(source, ERR_SEV_ERROR, code, 4, ERR_PARAM_STRING, name, ERR_PARAM_UNSIGNED, n[0],
                  ERR_PARAM_UNSIGNED, n[1], ERR_PARAM_UNSIGNED, n[2]);
      break;
    // Four counts, the most the assertion above admits.
    default:
      err_Declare(source, ERR_SEV_ERROR, code, 5, ERR_PARAM_STRING, name, ERR_PARAM_UNSIGNED, n[0],
                  ERR_PARAM_UNSIGNED, n[1], ERR_PARAM_UNSIGNED, n[2], ERR_PARAM_UNSIGNED, n[3]);
      break;
  }
}

void BaseIO::ReportAtLine(const char* source, ULONG code, ULONG line, const char* text) const {
  const char* name = GetFileName();
  // The order name, line, text is part of the contract with the message texts: a code reported
  // through here must take its parameters in that order.
  err_Declare(source, ERR_SEV_ERROR, code, 3, ERR_PARAM_STRING, name != nullptr ? name : "", ERR_PARAM_UNSIGNED, line,
              ERR_PARAM_STRING, text);
}

void BaseIO::ReportNaming(const char* source, ULONG code, const char* text) const {
  const char* name = GetFileName();
  err_Declare(source, ERR_SEV_ERROR, code, 2, ERR_PARAM_STRING, name != nullptr ? name : "", ERR_PARAM_STRING, text);
}

void BaseIO::ReportNaming(const char* source, ULONG code, const char* text, ULONG number) const {
  const char* name = GetFileName();
  err_Declare(source, ERR_SEV_ERROR, code, 3, ERR_PARAM_STRING, name != nullptr ? name : "", ERR_PARAM_STRING, text,
              ERR_PARAM_UNSIGNED, number);
}

bool BaseIO::CheckModelFields(const char* source, TagRef* record, ULONGLONG fileBytes) const {
  // Null means that nothing contradicts the file size; otherwise the result is the field's name,
  // which goes into the error as it is.
  const char* field = models::ContradictedField(record, fileBytes);
  if (field == nullptr) return true;
  ReportNaming(source, DWERR_MODEL_FIELD, field);
  return false;
}

// ---- Values of text tables -------------------------------------------------------------

BaseIO::TableToken BaseIO::ReadTableToken(std::string_view token, float* value) {
  double v = 0.0;
  // NA is looked at only after the number parser has refused the token. It must be exactly two
  // characters, so "nA" is a missing value while "N/A" is a word.
  if (!textnumber::ParseWholeField(token, &v)) {
    const bool na = token.size() == 2 && (token[0] == 'n' || token[0] == 'N') && (token[1] == 'a' || token[1] == 'A');
    if (!na) return TableToken::kNotANumber;
    // Turning NA into a NaN lets both spellings of a missing value leave through the same branch
    // below.
    v = std::numeric_limits<double>::quiet_NaN();
  }
  // Has to come before the conversion: a NaN is no infinity and would otherwise be stored as a
  // value.
  if (std::isnan(v)) {
    *value = nconv::kFloatLimit;
    return TableToken::kValue;
  }
  // Rounded to nearest: what lies past the largest float by more than half
  // its last step becomes an infinity, as an infinity given stays one.
  const float f = static_cast<float>(v);
  // "3.4028235677973362e38" still rounds to the largest float, while "3.4028235677973366e38"
  // becomes an infinity and is refused. At the other end "1e-46" rounds to zero and is accepted.
  if (std::isinf(f)) return TableToken::kNotFinite;
  *value = f;
  return TableToken::kValue;
}

std::string BaseIO::ShownText(std::string_view text) {
  constexpr size_t kShown = 64;
  std::string shown;
  // The limit counts bytes of the input, not of the result: 64 control bytes come out as 256
  // characters. substr stops at the end of a shorter text.
  for (const char c : text.substr(0, kShown)) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // bytes. As unsigned values they are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
      shown += escaped;
    } else {
      shown += c;
    }
  }
  if (text.size() > kShown) shown += "...";
  return shown;
}

void BaseIO::ReportTableToken(TableToken what, const char* source, ULONG line, std::string_view token) const {
  // kValue names no error, and without this check it would be reported as DWERR_NOT_A_NUMBER.
  VM_ASSERT(what != TableToken::kValue);
  // The string made by ShownText lives until the end of this statement, so its c_str() stays valid
  // throughout the call.
  ReportAtLine(source, what == TableToken::kNotFinite ? DWERR_NOT_FINITE : DWERR_NOT_A_NUMBER, line,
               ShownText(token).c_str());
}
