// OldModelIO: the reader of model sets in the binary model format of the
// earlier generations; every word and item is read inside the file buffer.
#include "warehouse/formats/OldModelIO.h"

#include <cstdio>
#include <cstring>

#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/LittleEndian.h"
#include "foundation/MessageCodes.h"
#include "foundation/NMark.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/OriginStamp.h"
#include "models/ModelALS.h"
#include "models/ModelCLS.h"
#include "models/ModelFBReg.h"
#include "models/ModelKNN.h"
#include "models/ModelPCA.h"
#include "models/ModelSIMCA.h"
#include "models/ModelSMCR.h"
#include "models/TransformOptions.h"
#include "warehouse/WarehouseCodes.h"

namespace {

// Rebuilds a model set from a file held whole in memory. LoadModelSet checks the marker and the
// table, and ParseModel then makes one model per table entry, filling it from a common first part,
// a part of its kind and a common last part before it is checked and committed. All three parts
// read through one cursor, so the order of the calls is the file layout and a skipped or extra
// read shifts everything after it. Helper items of the first part wait in m_Scratch for the last
// part. Steps only note why they failed, and ReportStepFailure turns that into the message.
constexpr const char kLoad[] = "Storvik OldModelIO::Load";
constexpr const char kFetchFile[] = "Storvik OldModelIO::FetchFile";
constexpr const char kModelSet[] = "Storvik OldModelIO::LoadModelSet";
constexpr const char kModel[] = "Storvik OldModelIO::ParseModel";
constexpr const char kUnhandled[] = "Unhandled case in Storvik OldModelIO::ParseModel";
constexpr const char kNoModel[] = "Storvik ParseBase::Load";
constexpr const char kBase1[] = "Storvik OldModelIO::ParseBase1";
constexpr const char kBase2[] = "Storvik OldModelIO::ParseBase2";

// Item kinds.
constexpr ULONG kItemVector = 2;
constexpr ULONG kItemMatrix = 3;
constexpr ULONG kItemStrings = 14;
constexpr ULONG kItemMask = 15;
constexpr ULONG kItemTransform = 21;

// The first word of the common part.
constexpr ULONG kBaseMarker = 0xFFFFFFFFu;
// The version the reader refuses (2.03) and the one of the PCR files that
// may be corrupt (3.20).
constexpr ULONG kRefusedVersion = 203;
// The refused version as the error message shows it. Version words are a hundred times the
// version, so this and kRefusedVersion have to change together.
constexpr double kRefusedVersionValue = 2.03;
constexpr ULONG kSuspectPCRVersion = 320;
constexpr float kDefaultProbability = 0.95f;

// The older transform record: up to 50 list entries in its first form.
constexpr ULONG kOldListEntries = 50;
// Length of the method list kept in memory and of the list in the newer record form. The older
// form stores 50 words whatever this is.
constexpr ULONG kListEntries = kTransformMaxMethods + 1;

// Fewest bytes a class of a SIMCA model and a Y of a regression model
// take: nine words and three matrices; five words and three matrices (PLS)
// or one (PCR). A count the bytes left cannot hold is refused before
// anything is made of it.
constexpr ULONGLONG kMatrixHeaderBytes = 16;
// Counted from what ScanVector reads ahead of the values: kind, size, a skipped word, the count
// and eight skipped bytes, 4 + 4 + 4 + 4 + 8 = 24.
constexpr ULONGLONG kVectorHeaderBytes = 24;
// Gives 36 + 48 = 84 bytes a class. Being a lower bound, it may leave out items that only some
// versions store, but must not count them, or valid files would be refused.
constexpr ULONGLONG kSIMCAClassBytes = 36 + 3 * kMatrixHeaderBytes;
constexpr ULONGLONG kPLSYBytes = 20 + 3 * kMatrixHeaderBytes;
constexpr ULONGLONG kPCRYBytes = 20 + kMatrixHeaderBytes;
// Mask entries a byte holds: a total X count is refused beyond this many
// per byte of the file.
constexpr ULONGLONG kBitsPerByte = 8;

// Hands a new object to a setter and lets it go when the setter did not
// take it; false without an object or when the setter refused it.
template <class T, class Setter>
bool Put(T* object, Setter set) {
  // A scan that failed arrives here as null, so chains of Put calls joined by || stop at the first
  // bad item and leave the cursor there.
  if (object == nullptr) return false;
  const bool ok = set(object);
  // Runs whether or not the setter agreed. An object the setter tagged lives on in its new owner,
  // any other is gone, so callers must not touch the pointer after Put.
  object->DeleteIfUntagged();
  return ok;
}

// A heap copy (i_malloc) of at most `n` bytes of `text`, up to its zero.
char* CopyText(const BYTE* text, ULONG n) {
  const void* zero = std::memchr(text, 0, n);
  const ULONG length = zero != nullptr ? static_cast<ULONG>(static_cast<const BYTE*>(zero) - text) : n;
  // The added zero byte would wrap a length of 0xFFFFFFFF to 0, so that length is refused. A
  // length of 0 gives an empty string, not null, which keeps empty texts apart from failures.
  auto* copy = length < 0xFFFFFFFFu ? static_cast<char*>(i_malloc(length + 1, nullptr)) : nullptr;
  if (copy == nullptr) {
    err_Declare("Storvik OldModelIO::CopyText", ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
    return nullptr;
  }
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// A text the setter copies, freed afterwards.
template <class Setter>
bool PutText(char* text, Setter set) {
  // The setter has to make its own copy, because the buffer is freed right after it whatever it
  // returned.
  const bool ok = set(text);
  i_free(text);
  return ok;
}

// Has the same signature as MakeRegression so that both fit the table in KindOf. The kind is not
// needed here because the class alone settles it.
template <class Model>
ModelBase* MakeModel(const char* name, ULONG) {
  return new Model(name);
}
// One class serves PLS, PCR and PLS-DA, so the kind has to go along; ParseFBReg later asks the
// model for it to choose the layout.
ModelBase* MakeRegression(const char* name, ULONG kind) { return new ModelFBReg(name, kind); }

}  // namespace

OldModelIO::OldModelIO(Storage* storage) : BufferedIO(storage), m_Scratch{} {}

OldModelIO::~OldModelIO() { ClearScratch(); }

// Runs after the helpers were handed over, after each model that got as far as being made, at the
// end of a load and on destruction, so items of one model cannot reach the next.
void OldModelIO::ClearScratch() { ReleaseSlots(m_Scratch, kScratchSlots); }

// ---- loading --------------------------------------------------------------------------

bool OldModelIO::Load(ULONG) {
  if (GetForest() == nullptr || GetRoot() == 0 || GetStream() == nullptr) {
    ReportLoadFailure(kLoad);
    return false;
  }
  ClearRoot();
  if (EnsureRootLabel(edttMODELSET) != edttMODELSET) {
    ReportLoadFailure(kLoad);
    return false;
  }
  const bool ok = LoadModelSet();
  ClearScratch();
  FreeBuffer();
  return ok;
}

// Reports its own failures, so LoadModelSet just returns. An empty file is refused here, which
// leaves the callers at least one byte to compare with the marker.
bool OldModelIO::FetchFile() {
  FreeBuffer();
  std::FILE* stream = GetStream();
  const LONGLONG size = GetFileSize();
  // Buffers are addressed with 32-bit sizes: a file of 4 GiB or more is
  // refused.
  if (stream == nullptr || size <= 0 || size > 0xFFFFFFFFLL) {
    ReportLoadFailure(kFetchFile);
    return false;
  }
  switch (FillBuffer(stream, static_cast<ULONG>(size))) {
    case FillResult::kFilled:
      return true;
    case FillResult::kNoRewind:
      return false;  // Rewind declared its error
    // The heap error is declared first and the general load failure follows below, while a failed
    // rewind returns at once to avoid a second report.
    case FillResult::kNoMemory:
      err_Declare(kFetchFile, ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
      break;
    case FillResult::kNothingRead:
      break;
  }
  ReportLoadFailure(kFetchFile);
  return false;
}

bool OldModelIO::LoadModelSet() {
  if (!FetchFile()) return false;
  m_bCut = false;
  const ULONGLONG size = static_cast<ULONGLONG>(m_pEnd - m_pBuffer);
  // A file that opens with (a first part of) the marker is a model file;
  // one that ends before its table does was cut short.
  BYTE marker[4];
  le_Store32(marker, kFileMarker);
  // Compares only as many bytes as the file has. A 2-byte file that matches so far passes here and
  // is then reported as truncated by the reads below, while a mismatch is reported as a failed
  // load.
  if (std::memcmp(m_pBuffer, marker, size < 4 ? static_cast<size_t>(size) : 4) != 0) {
    ReportLoadFailure(kModelSet);
    return false;
  }
  ULONG tableOffset = 0, count = 0;
  if (!Skip(4) || !Word(&tableOffset) || !Word(&count)) {
    ReportTruncated(kModelSet);
    return false;
  }
  if (EnsureRootLabel(edttMODELSET) != edttMODELSET) {
    ReportLoadFailure(kModelSet);
    return false;
  }
  // A set without models is a valid file: the root keeps its label and the table offset is not
  // looked at.
  if (count == 0) return true;
  // The whole table lies inside the file before any model is read.
  if (tableOffset > size || 12ull * count > size - tableOffset) {
    ReportTruncated(kModelSet);
    return false;
  }
  for (ULONG i = 0; i < count; ++i) {
    // An entry is three words, of which the first is the block offset and the third the kind; the
    // middle one is not used. The number passed on is 1-based and serves the messages.
    const BYTE* entry = m_pBuffer + tableOffset + 12ull * i;
    if (!ParseModel(i + 1, le_Load32(entry), le_Load32(entry + 8))) return false;
  }
  return true;
}

// Ties a kind word to everything ParseModel needs for it: how to make the object, how to read its
// part and how to name that part in an error. Returns null for a kind not in the table, so a new
// kind needs a row here.
const OldModelIO::KindEntry* OldModelIO::KindOf(ULONG kind) {
  // The kinds read, the class each is made as and its own parse step.
  static const KindEntry kKinds[] = {
      {IDPCA, &MakeModel<ModelPCA>, &OldModelIO::ParsePCA, "Storvik OldModelIO::ParsePCA", "PCA part"},
      {IDKNN, &MakeModel<ModelKNN>, &OldModelIO::ParseKNN, "Storvik OldModelIO::ParseKNN", "KNN part"},
      {IDSIMCA, &MakeModel<ModelSIMCA>, &OldModelIO::ParseSIMCA, "Storvik OldModelIO::ParseSIMCA", "SIMCA part"},
      {IDPLS, &MakeRegression, &OldModelIO::ParseFBReg, "Storvik OldModelIO::ParsePLS", "PLS part"},
      {IDPCR, &MakeRegression, &OldModelIO::ParseFBReg, "Storvik OldModelIO::ParsePCR", "PCR part"},
      {IDCLS, &MakeModel<ModelCLS>, &OldModelIO::ParseCLS, "Storvik OldModelIO::ParseCLS", "CLS part"},
      {IDCRES, &MakeModel<ModelSMCR>, &OldModelIO::ParseSMCR, "Storvik OldModelIO::ParseSMCR", "MCR part"},
      {IDALS, &MakeModel<ModelALS>, &OldModelIO::ParseALS, "Storvik OldModelIO::ParseALS", "ALS part"},
      {IDPLSDA, &MakeRegression, &OldModelIO::ParseFBReg, "Storvik OldModelIO::ParsePLS", "PLS-DA part"},
  };
  for (const KindEntry& k : kKinds) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

// Reads one model from its own block, wherever the previous one ended. The object is held here
// until CommitIndex has stored it, and every path after its creation lets go of it again.
bool OldModelIO::ParseModel(ULONG number, ULONG blockOffset, ULONG kind) {
  const KindEntry* entry = KindOf(kind);
  if (entry == nullptr) {
    ReportNaming(kUnhandled, DWERR_MODEL_FIELD, "kind");
    return false;
  }
  // The block header and the name; the block is counted from byte 4.
  const ULONGLONG size = static_cast<ULONGLONG>(m_pEnd - m_pBuffer);
  // Added in 64 bits so that a large offset cannot wrap into the buffer: an offset of 12 means
  // byte 16, while 0xFFFFFFFF stays beyond the end and is refused below.
  const ULONGLONG block = 4ull + blockOffset;
  ULONG nameLength = 0;
  // ReportStepFailure reads these three, so they start empty for each model; a leftover value
  // would put the wrong cause in the message.
  m_bCut = false;
  m_bDeclared = false;
  m_pszField = nullptr;
  if (block > size) {
    ReportTruncated(kModel);
    return false;
  }
  m_pCursor = m_pBuffer + block;
  // The block header is 16 bytes, of which only the name length is used. The name itself must fit
  // before CopyText looks through it.
  if (!Skip(4) || !Word(&nameLength) || !Skip(8) || !Fits(nameLength)) {
    ReportTruncated(kModel);
    return false;
  }
  char* name = CopyText(m_pCursor, nameLength);
  if (name == nullptr) {
    ReportLoadFailure(kModel);
    return false;
  }
  m_pCursor += nameLength;

  // The name buffer is freed on the next line, so the maker has to copy it and may not keep the
  // pointer.
  ModelBase* model = entry->make(name, kind);
  i_free(name);
  // An object without a name counts as not made. The heap error is declared only where the object
  // itself is missing, while the load failure is reported in both cases.
  if (model == nullptr || model->GetName() == nullptr) {
    if (model == nullptr) err_Declare(kModel, ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
    if (model != nullptr) model->DeleteIfUntagged();
    ReportLoadFailure(kNoModel);
    return false;
  }

  const char* failed = nullptr;
  const char* part = nullptr;
  if (!ParseBase1(model)) {
    failed = kBase1;
    part = "common first part";
  } else {
    // ParseBase1 has to come first because it stores the version that selects the layout of this
    // part.
    if (!(this->*entry->parse)(model, model->GetModelVersion())) {
      failed = entry->source;
      part = entry->part;
    } else if (!ParseBase2(model)) {
      failed = kBase2;
      part = "common last part";
    }
  }
  if (failed == nullptr) model->MarkReadBack();
  // One chain, so that a model is checked only when all its parts were read and committed only
  // when the check passed. It also keeps a failure from being reported twice.
  if (failed != nullptr) {
    ReportStepFailure(failed, part, number);
  } else if (!CheckModelFields(kModel, model, size)) {
    failed = kModel;
  } else if (!CommitIndex(edttMODELSET, edttMODEL, model, 0)) {
    failed = kModel;  // CommitIndex reported it
  }
  // The node holds its own tag on a stored model; a failed one goes here.
  ClearScratch();
  model->DeleteIfUntagged();
  return failed == nullptr;
}

// Picks the most exact cause known: an error already declared, then a refused field, then the end
// of the file. If none was noted, as when an item has the wrong kind word, the message names the
// part and the model number.
void OldModelIO::ReportStepFailure(const char* source, const char* part, ULONG number) const {
  if (m_bDeclared) {
    ReportLoadFailure(source);  // after the step's own error (20956, 20000)
  } else if (m_pszField != nullptr) {
    ReportNaming(source, DWERR_MODEL_FIELD, m_pszField);
  } else if (m_bCut) {
    ReportTruncated(source);
  } else {
    ReportNaming(source, DWERR_OLD_MODEL_PART, part, number);
  }
}

// ---- the common parts ---------------------------------------------------------------

bool OldModelIO::ParseBase1(ModelBase* model) {
  ULONG first = 0, v = 0;
  if (!Word(&first) || !Word(&v)) return false;
  // A wrong first word and the refused version end in the same error. It is noted as declared so
  // that ReportStepFailure adds only the load failure to it.
  if (first != kBaseMarker || v == kRefusedVersion) {
    err_Declare("OldModelIO :: ParseBase1", ERR_SEV_ERROR, DWERR_MODEL_VERSION, 1, ERR_PARAM_DOUBLE,
                kRefusedVersionValue);
    m_bDeclared = true;
    return false;
  }
  // The version has to be in the model before this returns, since ParseModel reads it back from
  // there for the next part.
  model->SetModelVersion(v);
  ULONG total = 0, included = 0, factors = 0, scaling = 0, validation = 0, leaveOut = 0;
  if (!Word(&total) || !Word(&included) || !Word(&factors) || !Word(&scaling) || !Word(&validation) ||
      !Word(&leaveOut) || !Skip(4))
    return false;
  // The total X count sizes the exclusion mark (resized to it when the
  // stored mark differs) and the included-X map. Every X variable takes at
  // least a bit of the file (its mask entry, or its values), so a count
  // beyond eight per byte of the file is refused before anything is sized
  // by it.
  if (total > kBitsPerByte * static_cast<ULONGLONG>(m_pEnd - m_pBuffer)) return Refuse("total X count");
  model->SetTotalXCount(total);
  model->SetIncludedXCount(included);
  model->SetFactorCount(factors);
  model->SetScalingChoice(scaling);
  model->SetValidationChoice(validation);
  model->SetLeaveOut(leaveOut);

  char* text = nullptr;
  // ScanText leaves the pointer null when it fails, so there is nothing to free if PutText is not
  // reached. The same pattern holds for the other texts below.
  if (!ScanText(&text) || !PutText(text, [&](char* t) { return model->SetSourceFile(t); })) return false;
  if (!ScanText(&text) || !PutText(text, [&](char* t) { return model->SetCreationDate(t); })) return false;
  if (v >= 311) {
    char *id = nullptr, *user = nullptr, *login = nullptr;
    const bool stamp = ScanStamp(&id, &user, &login);
    // A missing text is no failure: a stamp whose check failed comes back with three null pointers
    // and the model keeps what it had. Only a broken block or a refusing setter ends the step.
    const bool kept = stamp && (id == nullptr || model->SetIDSource(id)) && (user == nullptr || model->SetUserID(user)) &&
                      (login == nullptr || model->SetWindowsLogin(login));
    i_free(id);
    i_free(user);
    i_free(login);
    if (!kept) return false;
  }
  if (!ScanText(&text) || !PutText(text, [&](char* t) { return model->SetExclusionSet(t); })) return false;
  // The list is not kept, but it has to be read in full because only that moves the cursor to the
  // next item.
  if (!Put(ScanStrings(), [](NStringChar*) { return true; })) return false;  // read and let go

  if (v >= 206) {
    // Entries 1 (vector), 2 to 4 (masks), 5 and 6 (vectors), from 3.03 also
    // 7 and 8 (vectors); they wait in the scratch slots for the last part.
    const ULONG entries = v >= 303 ? kScratchSlots : 6;
    for (ULONG e = 0; e < entries; ++e) {
      ULONG flag = 0;
      if (!Word(&flag)) return false;
      // Each entry starts with a flag word, and 0 means that no item follows, so nothing more may
      // be read for it.
      if (flag == 0) continue;
      // The index is zero-based, so entries 1 to 3 are the masks. ScanMask and ScanVector each
      // refuse the other's kind word, so a wrong choice here would fail the load.
      TagRef* item = e >= 1 && e <= 3 ? static_cast<TagRef*>(ScanMask()) : static_cast<TagRef*>(ScanVector());
      if (!Put(item, [&](TagRef* o) { return m_Scratch[e].Attach(o); })) return false;
    }
  }
  if (v >= 270) {
    ULONG flag = 0;
    if (!Word(&flag)) return false;
    if (flag != 0 && (!ScanText(&text) || !PutText(text, [&](char* t) { return model->SetClassVarName(t); })))
      return false;
  }
  if (v >= 401) {
    if (!ScanText(&text) || !PutText(text, [&](char* t) { return model->SetFirstXName(t); })) return false;
    if (!ScanText(&text) || !PutText(text, [&](char* t) { return model->SetLastXName(t); })) return false;
  }
  if (v >= 402 && !Put(ScanStrings(), [&](NStringChar* names) { return model->SetXNames(names); })) return false;
  return true;
}

// Reads the transform before placing the helpers, because the items kept since the first part
// belong to the transform options that are set here.
bool OldModelIO::ParseBase2(ModelBase* model) {
  if (!Put(ScanTransform(), [&](TransformOptions* t) { return model->SetTransformOptions(t); })) return false;
  TransformOptions* recipe = model->GetTransformOptions();
  if (recipe == nullptr) return false;
  // Position e names the item that ParseBase1 put in slot e, so the masks at 1 to 3 must line up
  // with the entries read there as masks. Reordering one list without the other would attach
  // helpers to the wrong transform.
  static constexpr ULONG kItems[kScratchSlots] = {thiMSCIdeal,        thiMSCMask,  thiDivideByMask,
                                                  thiBLCMask,         thiBLCSubtractThis, thiTOCIdeal,
                                                  thiAlignToAnchorsRefined, thiDivideByThis};
  for (ULONG e = 0; e < kScratchSlots; ++e) {
    TagRef* entry = m_Scratch[e].Object();
    if (entry != nullptr && !model->SetTransformHelper(kItems[e], entry)) return false;
  }
  // Walks the enum values from the first to the last named here, so a new value placed between the
  // two would be cleared as well.
  for (ULONG item = thiAlignToProfile; item <= thiAlignToAnchorsOriginal; ++item) recipe->SetHelperItem(item, nullptr);
  // The slots drop their hold here; a helper given to the model lives on only through the hold the
  // model took.
  ClearScratch();
  ULONG flag = 0;
  if (!Word(&flag)) return false;
  // Without the flag the file has no exclusion mark, which is a normal end of the model.
  return flag == 0 || Put(ScanMask(), [&](NMark* mark) { return model->SetXExclusionMark(mark); });
}

// ---- the parts of each kind --------------------------------------------------------------

bool OldModelIO::ParsePCA(ModelBase* base, ULONG v) {
  auto* pca = static_cast<ModelPCA*>(base);
  ULONG samples = 0, optimal = 0;
  if (!Word(&samples) || !Word(&optimal) || !Skip(4)) return false;
  pca->SetSampleCount(samples);
  pca->SetOptimalFactors(optimal);
  // Versions up to 3.03 have no transfer word here. In later ones a matrix follows only when the
  // word is not 0.
  if (v > 303) {
    ULONG transfer = 0;
    if (!Word(&transfer)) return false;
    pca->SetCalTransferInfo(transfer);
    if (transfer != 0 && !Put(ScanMatrix(), [&](NVectorFloat* a) { return pca->SetTransferX(a); })) return false;
  }
  // Three vectors and then three matrices in file order. The || operators guarantee both the order
  // and the stop at the first failure, so the calls must not be regrouped.
  if (!Put(ScanVector(), [&](NVectorFloat* a) { return pca->m_Own[ModelPCA::kChildResidualSD].Assign(a); }) ||
      !Put(ScanVector(), [&](NVectorFloat* a) { return pca->SetOffsetVector(a); }) ||
      !Put(ScanVector(), [&](NVectorFloat* a) { return pca->SetFactorVector(a); }) ||
      !Put(ScanMatrix(), [&](NVectorFloat* a) { return pca->SetScores(a); }) ||
      !Put(ScanMatrix(), [&](NVectorFloat* a) { return pca->SetLoadings(a); }) ||
      !Put(ScanMatrix(), [&](NVectorFloat* a) { return pca->SetEigenvalues(a); }))
    return false;
  // Files before 4.02 do not store the probability, and their models get 0.95 instead.
  float probability = kDefaultProbability;
  if (v >= 402 && !Float(&probability)) return false;
  pca->SetProbability(probability);
  if (v >= 402) {
    ULONG flag = 0;
    if (!Word(&flag)) return false;
    if (flag != 0 && !Put(ScanMatrix(), [&](NVectorFloat* a) { return pca->SetQcrit(a); })) return false;
  }
  return true;
}

bool OldModelIO::ParseKNN(ModelBase* base, ULONG v) {
  auto* knn = static_cast<ModelKNN*>(base);
  ULONG neighbours = 0, transfer = 0;
  if (!Word(&neighbours)) return false;
  knn->SetOptimalNeighbors(neighbours);
  // Up to version 2.70 the word is absent and transfer stays 0, which also keeps the membership
  // vectors at the end from being read.
  if (v > 270 && !Word(&transfer)) return false;
  knn->SetCalTransferInfo(transfer);
  if (!Put(ScanMatrix(), [&](NVectorFloat* a) { return knn->SetClassInfo(a); })) return false;
  NVectorFloat* indices = ScanMatrix();
  // The sample count is not stored as a word but taken from the second dimension of this matrix.
  // It has to be asked for before Put, which may delete the matrix.
  if (indices != nullptr) knn->SetSampleCount(indices->GetHighMark(1));
  if (!Put(indices, [&](NVectorFloat* a) { return knn->SetClassIndices(a); }) ||
      !Put(ScanMatrix(), [&](NVectorFloat* a) { return knn->SetAlgRunX(a); }) ||
      !Put(ScanVector(), [&](NVectorFloat* a) { return knn->SetOffsetVector(a); }) ||
      !Put(ScanVector(), [&](NVectorFloat* a) { return knn->SetFactorVector(a); }))
    return false;
  // Whether the two vectors are in the file depends on the smallest class size as well as the
  // version. The class data set above must therefore be in place before this question is asked.
  if (v > 300 && knn->GetSmallestClassSize() >= 4) {
    if (!Put(ScanVector(), [&](NVectorFloat* a) { return knn->SetNearDistanceMeans(a); }) ||
        !Put(ScanVector(), [&](NVectorFloat* a) { return knn->SetNearDistanceStdDevs(a); }))
      return false;
  }
  if (transfer == 0) return true;
  const ULONG classes = knn->GetNumClasses();
  if (classes == 0) return knn->SetClassIndexMatrix(nullptr);
  // One vector per class; the membership array holds vector c as class c's
  // row (sample slot in dimension 0, class in dimension 1).
  if (!Fits(kVectorHeaderBytes * classes)) return false;
  NVectorFloat* members = nullptr;
  ULONG length = 0;
  for (ULONG c = 0; c < classes; ++c) {
    NVectorFloat* row = ScanVector();
    if (row == nullptr) break;
    if (c == 0) {
      length = row->GetHighMark(0);
      members = new NVectorFloat(2, length, classes);
      // The array counts as made only when both dimensions came out as asked. If not, members
      // turns null, which makes fits false below and ends the loop.
      if (members != nullptr && (members->GetHighMark(0) != length || members->GetHighMark(1) != classes)) {
        members->DeleteIfUntagged();
        members = nullptr;
      }
    }
    // A vector longer or shorter than the first would not fit its row.
    const bool fits = members != nullptr && row->GetHighMark(0) == length;
    for (ULONG j = 0; fits && j < length; ++j) members->Set(row->Get(j), j, c);
    row->DeleteIfUntagged();
    if (!fits) break;
    // Success leaves the loop only here, after the last class. The breaks above lead to the
    // cleanup below, which drops a half-filled array.
    if (c + 1 == classes) return Put(members, [&](NVectorFloat* a) { return knn->SetClassIndexMatrix(a); });
  }
  if (members != nullptr) members->DeleteIfUntagged();
  return false;
}

bool OldModelIO::ParseSIMCA(ModelBase* base, ULONG v) {
  auto* simca = static_cast<ModelSIMCA*>(base);
  ULONG classes = 0, scope = 0, transfer = 0;
  if (!Word(&classes) || !Word(&scope)) return false;
  simca->SetScope(scope);
  if (v >= 270) {
    float threshold = 0.0f;
    if (!Float(&threshold)) return false;
    simca->SetProbThreshold(threshold);
  }
  if (v > 270 && !Word(&transfer)) return false;
  simca->SetCalTransferInfo(transfer);
  // Depends on scope and version alike. From 2.71 on these vectors are stored even with scope 0,
  // and then have to be read although each class brings its own below.
  if (scope == 1 || v >= 271) {
    if (!Put(ScanVector(), [&](NVectorFloat* a) { return simca->SetGPCAOffsetVector(a); }) ||
        !Put(ScanVector(), [&](NVectorFloat* a) { return simca->SetGPCAFactorVector(a); }))
      return false;
    if (v > 270 && !Put(ScanMatrix(), [&](NVectorFloat* a) { return simca->SetGPCALoadings(a); })) return false;
  }
  if (classes == 0) return true;
  // Three classes need at least 3 x 84 = 252 bytes. The class models must exist before the loop,
  // which fills them by index.
  if (!Fits(kSIMCAClassBytes * classes) || !simca->CreateClassModels(classes)) return false;
  for (ULONG c = 0; c < classes; ++c) {
    ULONG maxFactors = 0, size = 0, variables = 0, optimal = 0, further = 0, flag2 = 0, flag1 = 0;
    float value = 0.0f, variance = 0.0f;
    // The nine words are read in file order, but SetClassSettings takes further before optimal and
    // flag1 before flag2. Both orders matter when a field is added.
    if (!Word(&maxFactors) || !Float(&value) || !Word(&size) || !Word(&variables) || !Word(&optimal) ||
        !Word(&further) || !Word(&flag2) || !Float(&variance) || !Word(&flag1) ||
        !simca->SetClassSettings(c, maxFactors, value, size, variables, further, optimal, variance, flag1, flag2))
      return false;
    NVectorFloat* u = ScanMatrix();
    // The file holds U, V and S, whereas SetClassUSV takes U, S and V. Each scan runs only if the
    // one before gave an object, so a failure leaves the rest null.
    NVectorFloat* vv = u != nullptr ? ScanMatrix() : nullptr;
    NVectorFloat* s = vv != nullptr ? ScanMatrix() : nullptr;
    const bool usv = s != nullptr && simca->SetClassUSV(c, u, s, vv);
    // Lets go of all three after success and failure alike; what the class model kept has its own
    // tag.
    for (NVectorFloat* a : {u, vv, s}) {
      if (a != nullptr) a->DeleteIfUntagged();
    }
    if (!usv) return false;
    if (scope == 0) {
      if (!Put(ScanVector(), [&](NVectorFloat* a) { return simca->SetClassOffsetVector(c, a); }) ||
          !Put(ScanVector(), [&](NVectorFloat* a) { return simca->SetClassFactorVector(c, a); }))
        return false;
    }
    if (v > 270 && !Put(ScanMatrix(), [&](NVectorFloat* a) { return simca->SetClassExtra(c, a); })) return false;
    if (transfer != 0) {
      SIMCAClassModel* cm = simca->GetClassModel(c);
      if (cm == nullptr || !Put(ScanMatrix(), [&](NVectorFloat* a) { return cm->SetTransferX(a); })) return false;
    }
  }
  return true;
}

bool OldModelIO::ParseFBReg(ModelBase* base, ULONG v) {
  auto* model = static_cast<ModelFBReg*>(base);
  // The kind comes from the model because three table entries share this step and its signature
  // does not carry it.
  const ULONG kind = model->GetKind();
  ULONG samples = 0, ys = 0;
  if (!Word(&samples) || !Word(&ys)) return false;
  if (ys == 0) return Refuse("number of Ys");
  model->SetSampleCount(samples);
  // Only files with two or more Ys are turned away; a PCR model of this version with one Y is read
  // like the others.
  if (kind == IDPCR && v == kSuspectPCRVersion && ys >= 2) {
    err_Declare("OldModelIO::ParseFBReg", ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING,
                "This inhouse version may be corrupt; discard!");
    m_bDeclared = true;
    return false;
  }
  // Ten Ys need at least 680 bytes for PLS and 360 for PCR. The check comes before the components
  // are made, since their number is taken from the file.
  if (!Fits((kind == IDPCR ? kPCRYBytes : kPLSYBytes) * ys)) return false;
  if (v > 311) {
    ULONG osc = 0;
    float tolerance = 0.0f;
    if (!Word(&osc) || !Float(&tolerance)) return false;
    model->SetOSC(osc, tolerance);
  }
  if (v > 270) {
    float probability = 0.0f;
    ULONG transfer = 0;
    if (!Float(&probability) || !Word(&transfer)) return false;
    model->SetProbability(probability);
    model->SetCalTransferInfo(transfer);
    if (transfer != 0 && (!Put(ScanMatrix(), [&](NVectorFloat* a) { return model->SetTransferX(a); }) ||
                          !Put(ScanMatrix(), [&](NVectorFloat* a) { return model->SetTransferY(a); })))
      return false;
  }
  if (!Put(ScanStrings(), [&](NStringChar* names) { return model->SetYNames(names); })) return false;
  NVectorFloat* scaling[4] = {};  // X offset, X factor, Y offset, Y factor
  bool ok = true;
  // Reading stops at the first failure and the remaining pointers stay null, so the release loop
  // below can run over all four in any case.
  for (NVectorFloat*& s : scaling) ok = ok && (s = ScanVector()) != nullptr;
  // The file alternates offset and factor, X before Y, so the offsets are entries 0 and 2 and the
  // factors 1 and 3.
  ok = ok && model->SetOffsetVectors(scaling[0], scaling[2]) && model->SetFactorVectors(scaling[1], scaling[3]);
  for (NVectorFloat* s : scaling) {
    if (s != nullptr) s->DeleteIfUntagged();
  }
  if (!ok || !model->CreateComponents(ys)) return false;

  // The per-Y words: best factor count, Y minimum, Y maximum, two skipped.
  auto perY = [&](FBRegComponent* c) {
    ULONG best = 0;
    float low = 0.0f, high = 0.0f;
    if (!Word(&best) || !Float(&low) || !Float(&high) || !Skip(8)) return false;
    c->SetBestFactorCount(best);
    c->SetYLimits(low, high);
    return true;
  };
  auto matrixInto = [&](FBRegComponent* c, ULONG child) {
    return Put(ScanMatrix(), [&](NVectorFloat* a) { return c->SetArray(child, a); });
  };
  // One matrix given to every component.
  auto matrixIntoAll = [&](ULONG child) {
    // Put lets the matrix go only after the whole loop, so each component can tag the same object
    // in turn. The components then share it, and a change made through one shows in the others.
    return Put(ScanMatrix(), [&](NVectorFloat* a) {
      for (ULONG y = 0; y < ys; ++y) {
        if (!model->GetComponent(y)->SetArray(child, a)) return false;
      }
      return true;
    });
  };

  // PLS and PLS-DA keep everything of one Y together, so a single loop reads it. PCR spreads the
  // data of a Y over several runs.
  if (kind != IDPCR) {
    for (ULONG y = 0; y < ys; ++y) {
      FBRegComponent* c = model->GetComponent(y);
      if (!perY(c) || !matrixInto(c, FBRegComponent::kChildU) || !matrixInto(c, FBRegComponent::kChildS) ||
          !matrixInto(c, FBRegComponent::kChildV))
        return false;
      if (v > 203 && (!matrixInto(c, FBRegComponent::kChildUY) || !matrixInto(c, FBRegComponent::kChildError) ||
                      !matrixInto(c, FBRegComponent::kChildEigenvalues)))
        return false;
    }
  } else {
    // Before 4.00 a PCR file holds U and S once for all Ys, and from 4.00 on once for each Y.
    if (v < 400) {
      if (!matrixIntoAll(FBRegComponent::kChildU) || !matrixIntoAll(FBRegComponent::kChildS)) return false;
    } else {
      for (ULONG y = 0; y < ys; ++y) {
        FBRegComponent* c = model->GetComponent(y);
        if (!matrixInto(c, FBRegComponent::kChildU) || !matrixInto(c, FBRegComponent::kChildS)) return false;
      }
    }
    // Kept apart from the loop above because the file stores U and S of all Ys before the first of
    // these matrices. Merging the loops would read them in the wrong order.
    if (v >= 400) {
      for (ULONG y = 0; y < ys; ++y) {
        FBRegComponent* c = model->GetComponent(y);
        if (!matrixInto(c, FBRegComponent::kChildUY) || !matrixInto(c, FBRegComponent::kChildEigenvalues)) return false;
      }
    } else if (v > 203) {
      if (!matrixIntoAll(FBRegComponent::kChildUY) || !matrixIntoAll(FBRegComponent::kChildEigenvalues)) return false;
    }
    // The words and V of each Y come last in all PCR versions, whether the matrices before them
    // were shared or not.
    for (ULONG y = 0; y < ys; ++y) {
      FBRegComponent* c = model->GetComponent(y);
      if (!perY(c) || !matrixInto(c, FBRegComponent::kChildV)) return false;
      if (v > 203 && !matrixInto(c, FBRegComponent::kChildError)) return false;
    }
  }
  // The count is available because the OSC word was read for versions after 3.11, the same ones as
  // here. With a count of 0 the file has no such matrices.
  if (v >= 312 && model->GetOSCCount() != 0) {
    for (ULONG y = 0; y < ys; ++y) {
      FBRegComponent* c = model->GetComponent(y);
      if (!matrixInto(c, FBRegComponent::kChildDOSCWeights) || !matrixInto(c, FBRegComponent::kChildDOSCLoadings))
        return false;
    }
  }
  // The class sizes end the part and exist only for PLS-DA from 4.01 on; reading them for another
  // kind would take bytes of the common last part.
  if (kind == IDPLSDA && v >= 401 && !Put(ScanVector(), [&](NVectorFloat* a) { return model->SetClassSizes(a); }))
    return false;
  return true;
}

bool OldModelIO::ParseCLS(ModelBase* base, ULONG v) {
  auto* cls = static_cast<ModelCLS*>(base);
  ULONG samples = 0, pures = 0, included = 0;
  if (!Word(&samples) || !Word(&pures) || !Word(&included)) return false;
  cls->SetSampleCount(samples);
  cls->SetNumPures(pures);
  // Replaces the count that ParseBase1 set from the common part.
  cls->SetIncludedXCount(included);
  if (v > 303) {
    ULONG transfer = 0;
    if (!Word(&transfer)) return false;
    cls->SetCalTransferInfo(transfer);
    if (transfer != 0 && (!Put(ScanMatrix(), [&](NVectorFloat* a) { return cls->SetExtraArray(0, a); }) ||
                          !Put(ScanMatrix(), [&](NVectorFloat* a) { return cls->SetExtraArray(1, a); })))
      return false;
  }
  if (!Put(ScanStrings(), [&](NStringChar* names) { return cls->SetYNames(names); })) return false;
  float further = 0.0f, threshold = 0.0f;
  if (!Float(&further) || !Float(&threshold)) return false;
  cls->SetFurtherValue(further);
  cls->SetProbThreshold(threshold);
  if (!Put(ScanMatrix(), [&](NVectorFloat* a) { return cls->SetKhat(a); }) ||
      !Put(ScanMatrix(), [&](NVectorFloat* a) { return cls->SetYLimits(a); }))
    return false;
  // From 2.51 on, the baseline word lies between the residuals and the covariance, so it has to be
  // read there and not with the words at the top.
  if (v >= 251) {
    ULONG baseline = 0;
    if (!Put(ScanMatrix(), [&](NVectorFloat* a) { return cls->SetModelResiduals(a); }) || !Word(&baseline)) return false;
    cls->SetBaselineChoice(baseline);
    if (!Put(ScanMatrix(), [&](NVectorFloat* a) { return cls->SetCovariance(a); }) ||
        !Put(ScanVector(), [&](NVectorFloat* a) { return cls->SetXMeans(a); }))
      return false;
  }
  return true;
}

// The layout does not depend on the version, so that argument is unused. Three words are followed
// by two vectors and two matrices, read in the order of the && chain.
bool OldModelIO::ParseSMCR(ModelBase* base, ULONG) {
  auto* smcr = static_cast<ModelSMCR*>(base);
  ULONG samples = 0, optimal = 0, solutions = 0;
  if (!Word(&samples) || !Word(&optimal) || !Word(&solutions)) return false;
  smcr->SetSampleCount(samples);
  smcr->SetOptimalSolution(optimal);
  smcr->SetSolutionCount(solutions);
  return Put(ScanVector(), [&](NVectorFloat* a) { return smcr->SetOffsetVector(a); }) &&
         Put(ScanVector(), [&](NVectorFloat* a) { return smcr->SetFactorVector(a); }) &&
         Put(ScanMatrix(), [&](NVectorFloat* a) { return smcr->SetNormalizedScoreBounds(a); }) &&
         Put(ScanMatrix(), [&](NVectorFloat* a) { return smcr->SetNormalizedLoadings(a); });
}

bool OldModelIO::ParseALS(ModelBase* base, ULONG) {
  auto* als = static_cast<ModelALS*>(base);
  ULONG samples = 0, sources = 0, uniAmounts = 0, uniProfiles = 0, nonNegAmounts = 0, nonNegProfiles = 0,
        closure = 0;
  if (!Word(&samples) || !Word(&sources) || !Word(&uniAmounts) || !Word(&uniProfiles) || !Word(&nonNegAmounts) ||
      !Word(&nonNegProfiles) || !Word(&closure))
    return false;
  // A flag word counts as set when not 0; a negative one is a changed word.
  for (ULONG flag : {uniAmounts, uniProfiles, nonNegAmounts, nonNegProfiles}) {
    if (static_cast<LONG>(flag) < 0) return Refuse("constraint flag");
  }
  als->SetSampleCount(samples);
  als->SetNumSources(sources);
  // The file groups the flags by constraint with amounts before profiles, while the setter takes
  // both amounts first. The arguments therefore do not follow the reading order.
  als->SetConstraints(uniAmounts != 0, nonNegAmounts != 0, uniProfiles != 0, nonNegProfiles != 0, closure);
  return Put(ScanVector(), [&](NVectorFloat* a) { return als->SetOffsetVector(a); }) &&
         Put(ScanVector(), [&](NVectorFloat* a) { return als->SetFactorVector(a); }) &&
         Put(ScanMatrix(), [&](NVectorFloat* a) { return als->SetSourceProfiles(a); });
}

// ---- the cursor ------------------------------------------------------------------------------

ULONGLONG OldModelIO::Left() const {
  VM_ASSERT(m_pCursor != nullptr && m_pCursor <= m_pEnd);
  return static_cast<ULONGLONG>(m_pEnd - m_pCursor);
}

// The single test against the end of the buffer for nearly all reads. It notes the cut that
// ReportStepFailure later reports, and does not move the cursor.
bool OldModelIO::Fits(ULONGLONG bytes) {
  if (bytes <= Left()) return true;
  m_bCut = true;
  return false;
}

// On failure neither the value nor the cursor changes, so callers give their variables a start
// value.
bool OldModelIO::Word(ULONG* value) {
  if (!Fits(4)) return false;
  *value = le_Load32(m_pCursor);
  m_pCursor += 4;
  return true;
}

bool OldModelIO::Float(float* value) {
  ULONG bits = 0;
  if (!Word(&bits)) return false;
  // Copies the bit pattern, since a conversion of the word would give its integer value instead of
  // the float it encodes.
  std::memcpy(value, &bits, sizeof bits);
  return true;
}

bool OldModelIO::Skip(ULONGLONG bytes) {
  if (!Fits(bytes)) return false;
  m_pCursor += bytes;
  return true;
}

// Returns a new untagged vector, which the caller has to hand to Put or release, or null on
// failure. A wrong kind word posts a message but does not count as a cut file.
NVectorFloat* OldModelIO::ScanVector() {
  const BYTE* item = m_pCursor;
  ULONG kind = 0, size = 0, count = 0;
  if (!Word(&kind)) return nullptr;
  if (kind != kItemVector) {
    char text[64];
    std::snprintf(text, sizeof text, "wrong data type in ScanVector: %u", static_cast<unsigned>(kind));
    err_PostMessage(text);
    return nullptr;
  }
  if (!Word(&size) || !Skip(4) || !Word(&count) || !Skip(8)) return nullptr;
  const ULONGLONG bytes = 4ull * count;
  // The size word counts from byte 8 of the item, so 8 is added to find the end it claims.
  const ULONGLONG declaredEnd = 8ull + size;
  const ULONGLONG consumed = static_cast<ULONGLONG>(m_pCursor - item);
  const ULONGLONG itemEnd = consumed + bytes;
  // Both ends must lie in the file. The second is tested only when it is beyond the header, as the
  // subtraction would wrap otherwise.
  if (!Fits(bytes) || (declaredEnd > consumed && !Fits(declaredEnd - consumed))) return nullptr;
  auto* v = new NVectorFloat(1, count);
  if (v == nullptr || v->GetHighMark(0) != count) {
    if (v != nullptr) v->DeleteIfUntagged();
    return nullptr;
  }
  if (count != 0) std::memcpy(v->GetData(), m_pCursor, bytes);
  // Moves to the farther of the two ends. Ten values end at 24 + 40 = 64; a size word of 60 claims
  // 68 and skips four more bytes, while a size word of 0 claims 8 and is ignored.
  m_pCursor = const_cast<BYTE*>(item) + (itemEnd > declaredEnd ? itemEnd : declaredEnd);
  return v;
}

NVectorFloat* OldModelIO::ScanMatrix() {
  ULONG kind = 0, rows = 0, columns = 0;
  if (!Word(&kind) || kind != kItemMatrix || !Skip(4) || !Word(&rows) || !Word(&columns)) return nullptr;
  // rows x columns x 4 without wrapping: the element count first.
  const ULONGLONG elements = static_cast<ULONGLONG>(rows) * columns;
  // Divides the bytes left instead of multiplying the count, which could wrap. 65536 rows by 65536
  // columns are 4294967296 elements, and four times that would be 0 in 32 bits.
  if (elements > Left() / 4) {
    m_bCut = true;
    return nullptr;
  }
  const ULONGLONG bytes = 4 * elements;
  auto* m = new NVectorFloat(2, rows, columns);
  // The values are copied as one block, so both dimensions must have come out as asked before
  // anything is written.
  if (m == nullptr || m->GetHighMark(0) != rows || m->GetHighMark(1) != columns) {
    if (m != nullptr) m->DeleteIfUntagged();
    return nullptr;
  }
  if (bytes != 0) std::memcpy(m->GetData(), m_pCursor, bytes);
  m_pCursor += bytes;
  return m;
}

NStringChar* OldModelIO::ScanStrings() {
  ULONG kind = 0, count = 0;
  if (!Word(&kind) || kind != kItemStrings || !Skip(4) || !Word(&count)) return nullptr;
  // Every string takes at least its zero byte.
  if (!Fits(count)) return nullptr;
  auto* list = new NStringChar(1, count);
  if (list == nullptr || list->GetHighMark(0) != count) {
    if (list != nullptr) list->DeleteIfUntagged();
    return nullptr;
  }
  for (ULONG i = 0; i < count; ++i) {
    // The search ends at the end of the buffer, so a last string without its zero byte is treated
    // as a cut file. The list is then dropped, not returned in part.
    const void* zero = std::memchr(m_pCursor, 0, static_cast<size_t>(Left()));
    if (zero == nullptr) m_bCut = true;
    if (zero == nullptr || !list->Set(reinterpret_cast<const char*>(m_pCursor), i)) {
      list->DeleteIfUntagged();
      return nullptr;
    }
    // The next string starts right after the zero byte, so an empty string takes one byte.
    m_pCursor = static_cast<BYTE*>(const_cast<void*>(zero)) + 1;
  }
  return list;
}

NMark* OldModelIO::ScanMask() {
  ULONG kind = 0, count = 0;
  if (!Word(&kind) || kind != kItemMask || !Skip(8) || !Word(&count)) return nullptr;
  // Whole bytes, rounded up: 10 entries take 17 / 8 = 2 bytes. The sum is made in 64 bits because
  // a count near the 32-bit limit would wrap.
  const ULONGLONG bytes = (static_cast<ULONGLONG>(count) + 7) / 8;
  if (!Fits(bytes)) return nullptr;
  auto* mark = new NMark(1, 1, count);
  if (mark == nullptr || mark->GetHighMark(0) != count) {
    if (mark != nullptr) mark->DeleteIfUntagged();
    return nullptr;
  }
  // Only the entries up to the count: padding bits never grow the mark.
  for (ULONG i = 0; i < count; ++i) {
    // The highest bit of a byte is its first entry, so entry 9 is bit 0x40 of byte 1. Clear bits
    // are not written and rely on the new mark starting out empty.
    if ((m_pCursor[i / 8] & (0x80u >> (i % 8))) != 0 && !mark->Set(1, i)) {
      mark->DeleteIfUntagged();
      return nullptr;
    }
  }
  m_pCursor += bytes;
  return mark;
}

TransformOptions* OldModelIO::ScanTransform() {
  ULONG kind = 0;
  if (!Word(&kind) || kind != kItemTransform || !Skip(4)) return nullptr;
  auto* t = new TransformOptions;
  if (t == nullptr) return nullptr;
  // The record is filled in place, so a failure halfway leaves a partly set object, which is
  // dropped here.
  if (!ReadTransformRecord(t)) {
    t->DeleteIfUntagged();
    return nullptr;
  }
  return t;
}

bool OldModelIO::ReadTransformRecord(TransformOptions* t) {
  ULONG first = 0, marker = 0, count = 0;
  ULONG list[kListEntries] = {};
  if (!Word(&first)) return false;
  // The first word tells the two forms apart: up to 50 it is a method count and the marker follows
  // the list, above that it is the marker and the count comes next.
  if (first <= kOldListEntries) {
    count = first;
    if (count > kTransformMaxMethods) return Refuse("transform method count");
    for (ULONG i = 0; i < kOldListEntries; ++i) {
      ULONG entry = 0;
      if (!Word(&entry)) return false;
      // All 50 words have to be read to reach the marker, but only those that fit the shorter list
      // are kept.
      if (i < kListEntries) list[i] = entry;
    }
    if (!Word(&marker)) return false;
    if (marker == 0) err_PostMessage("Transform version: 0 Model load fails?");
  } else {
    marker = first;
    if (!Word(&count)) return false;
    if (count > kTransformMaxMethods) return Refuse("transform method count");
    for (ULONG& entry : list) {
      if (!Word(&entry)) return false;
    }
  }
  t->m_uMethodCount = count;
  std::memcpy(t->m_auMethods, list, sizeof list);

  ULONG derivative = 0, smooth = 0, byValue = 0, atVariable = 0, variable = 0;
  float multiply = 0.0f, normalize = 0.0f, subtract = 0.0f;
  if (!Word(&derivative) || !Word(&smooth) || !Float(&multiply) || !Float(&normalize) || !Word(&byValue) ||
      !Float(&subtract) || !Word(&atVariable) || !Word(&variable))
    return false;
  t->m_uDerivativeWindow = derivative;
  t->m_uSmoothWindow = smooth;
  t->m_fMultiplyValue = multiply;
  t->m_fNormalizeTo = normalize;
  // Flag words are reduced to 0 or 1, so any other value in the file counts as set.
  t->m_bySubtractByValue = byValue != 0 ? 1 : 0;
  t->m_fSubtractValue = subtract;
  t->m_bySubtractAtVariable = atVariable != 0 ? 1 : 0;
  t->m_uSubtractVariable = variable;
  // With a marker outside 32762 to 32765 the record ends here, and the fields below keep what the
  // new object started with. This is a complete record, not a failure.
  if (marker < 32762 || marker > 32765) return true;

  ULONG divideBy = 0, divideVariable = 0, divideMaskRow = 0, divideMask = 0, baseline = 0, baselineSample = 0,
        baselineMaskRow = 0, baselineMask = 0, mscMaskRow = 0, mscMask = 0, reserved = 0;
  if (!Word(&divideBy) || !Word(&divideVariable) || !Word(&divideMaskRow) || !Word(&divideMask) ||
      !Word(&baseline) || !Word(&baselineSample) || !Word(&baselineMaskRow) || !Word(&baselineMask) ||
      !Word(&mscMaskRow) || !Word(&mscMask) || !Word(&reserved))
    return false;
  // The later generations exchanged the first two divide-by kinds.
  if (marker >= 32763 && divideBy <= 1) divideBy = 1 - divideBy;
  t->m_lDivideByChoice = static_cast<LONG>(divideBy);
  t->m_uDivideByVariable = divideVariable;
  t->m_uDivideByMaskRow = divideMaskRow;
  t->m_byDivideByUsesMask = divideMask != 0 ? 1 : 0;
  t->SetBaselineChoice(static_cast<LONG>(baseline));
  t->m_uBaselineSubtractSample = baselineSample;
  t->m_uBaselineMaskRow = baselineMaskRow;
  t->m_byBaselineUsesMask = baselineMask != 0 ? 1 : 0;
  t->m_uMSCMaskRow = mscMaskRow;
  t->m_byMSCUsesMask = mscMask != 0 ? 1 : 0;
  t->m_uReservedWindow = reserved;
  // The lower the marker, the longer the record: 32765 ends before these words, 32764 adds two,
  // and 32763 and 32762 add the sample row as a third.
  if (marker <= 32764) {
    ULONG window = 0, target = 0;
    if (!Word(&window) || !Word(&target)) return false;
    t->m_uAlignWindow = window;
    t->m_uAlignTarget = target;
  }
  if (marker <= 32763) {
    ULONG row = 0;
    if (!Word(&row)) return false;
    t->m_uDivideBySampleRow = row;
  }
  return true;
}

bool OldModelIO::ScanText(char** text) {
  *text = nullptr;
  ULONG length = 0;
  // The text follows a 20-byte header of which only the length is used.
  if (!Skip(8) || !Word(&length) || !Skip(8) || !Fits(length)) return false;
  *text = CopyText(m_pCursor, length);
  if (*text == nullptr) return false;
  // Moves by the stored length even when the text ended sooner at a zero byte: a length of 5
  // holding three letters and two zeros gives three letters and still skips 5.
  m_pCursor += length;
  return true;
}

// On success the caller owns the three texts and has to free them. They are all set or all null,
// and null with a true result means that the stamp was passed over.
bool OldModelIO::ScanStamp(char** id, char** user, char** login) {
  *id = *user = *login = nullptr;
  if (!Skip(8) || !Fits(4)) return false;
  // Read without moving the cursor, because the size word belongs to the block: both the unpacking
  // and the skip below count from it.
  const ULONG size = le_Load32(m_pCursor);
  // A block whose size word does not fit the file cannot be skipped.
  if (size < 12 || !Fits(size)) return false;
  const ULONG capacity = OriginStamp::StampPackedWordCount(m_pCursor);
  char* out[3] = {};
  bool ok = true;
  // After a failed allocation the remaining pointers stay null, so the cleanup can run over all
  // three.
  for (char*& o : out) ok = ok && (o = static_cast<char*>(i_malloc0(capacity, nullptr))) != nullptr;
  if (!ok) {
    err_Declare("Storvik OldModelIO::ScanStamp", ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
    for (char* o : out) i_free(o);
    return false;
  }
  const ULONGLONG left = Left();
  const ULONG used = OriginStamp::StampUnpack(m_pCursor, left > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(left),
                                              out[0], out[1], out[2]);
  if (used == 0) {
    // The check failed: the block is skipped by its own size word and the
    // texts stay empty.
    for (char* o : out) i_free(o);
    // A stamp that fails its check costs the model its origin texts but not the load, as the size
    // word still leads to the next item.
    m_pCursor += size;
    return true;
  }
  // Here the length comes from the unpacking itself, not from the size word.
  m_pCursor += used;
  *id = out[0];
  *user = out[1];
  *login = out[2];
  return true;
}
