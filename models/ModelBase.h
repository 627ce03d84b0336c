// ModelBase: the part common to every saved model, a tagged record (TagRef.h)
// that each model class constructs first and extends.
//
// It holds the identity and provenance texts, the counts of the calibration
// data, the preprocessing recipe (TransformOptions, child 1), the X
// exclusion mark (NMark, child 0) and the X names (NStringChar, child 2),
// the model kind (ALGO_ID), the scaling and validation choices, and the flag
// of a model linked to its run. It also gives the texts and checks every
// model class shares: algorithm names, the common description, the save
// dialog's filter list, probability and index checks and the Hotelling-type
// distance cutoff.
//
// Deriving a model class:
//
//   class ModelPCA : public ModelBase {
//    public:
//     explicit ModelPCA(const char* name) : ModelBase(name, IDPCA) {
//       m_uType = TAGREF_TYPE_MODEL_PCA;          // TagRefTypes.h
//       m_uVersion = kModelVersion;               // every model class: 8
//       InstallEntries<ModelPCA>();               // the entries it extends
//       m_pDescribe = &DescribeEntry;
//     }
//     static bool DestroyEntry(TagRef* self) {   // own slots, then the base
//       ReleaseSlots(...); return ModelBase::DestroyEntry(self);
//     }
//     ...
//   };
//
//  - Parts: the base stores parts 0 to 2 (kModelBaseParts); a class stores
//    its own from part 3 and passes parts below 3 to ModelBase's entries.
//  - Children: the base children come first, 2 or 3 of them by the version
//    (BaseChildCount: the stored version while reading, 8 in memory); a
//    class numbers its own children from there and passes lower indices to
//    ModelBase's entries.
//  - Child slots are ChildSlot (core/ChildSlot.h): a slot holds an attached
//    object or, while the record is read, a stored key; Destroy releases
//    only attached objects, SetChild releases an attached object it
//    replaces, never a key.
//  - The describe entry (m_pDescribe) of a class calls Describe with its
//    per-class sample text (or null for the plain count), then appends its
//    own lines and one zero byte. A class with per-class counts keeps its
//    text with SetSampleCountText.
//  - The linked flag is tested by parts 0 to 2 only; part 0 is always
//    written first, so an unlinked model never gets past it. A model read
//    back from a file counts as linked for writing (it was complete when it
//    was written), so a reopened project or model file saves again; the
//    linked flag itself stays clear.
//
// Stored form (little-endian):
//   part 0: the version word;
//   part 1 (39 bytes, 43 from version 2): model version, included X count,
//     factor count, total X count, sample count, transfer flag, leave-out
//     number, key of child 0, key of child 1 (u32 each), kind, scaling
//     choice, validation choice (one byte each, read back sign-extended),
//     from version 2 the key of child 2;
//   part 2: ten strings (model name, source file, creation date, exclusion
//     set, class variable name, ID source, user ID, Windows login, first X
//     name, last X name), each a u32 length (with the terminator; 0 for an
//     absent string) and that many bytes ending in a zero byte.
// A part shorter than its version needs, a string running beyond its block
// or one without its terminating zero is refused.
//
// Strings are copies in the tagged-record heap; setters store a fresh copy.
// Texts built on request (algorithm name, sample count, preprocessing,
// validation, included-X map) are kept until the record goes.
#pragma once

#include "core/ByteBuffer.h"
#include "core/ChildSlot.h"
#include "foundation/NMark.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/ModelTypes.h"
#include "models/TransformOptions.h"

class StreamProxy;

// Version of every model record in memory.
inline constexpr ULONG kModelVersion = 8;
// Parts stored by ModelBase (0 to 2); model classes store theirs from here.
inline constexpr ULONG kModelBaseParts = 3;
// Model version word of a new model: version times 100 (2.03).
inline constexpr ULONG kModelDefaultModelVersion = 203;
// Rows of the save dialog's filter list.
inline constexpr ULONG kModelFilterRows = 5;
// Name the file reader gives the models it makes.
inline constexpr const char kModelUnnamed[] = "Unnamed";

class ModelBase : public TagRef {
 public:
  using DescribeEntryFn = bool (*)(ModelBase* self, ByteBuffer* out);

  enum : ULONG { kChildXMark = 0, kChildTransform = 1, kChildXNames = 2, kBaseSlots = 3 };

  // Scaling and validation choices.
  enum : ULONG {
    kScaleNone = 0,
    kScaleAuto = 1,
    kScaleMeanCenter = 2,
    kScaleRange = 3,
    kScaleVariance = 4,
    kScalePareto = 5,
  };
  enum : ULONG { kValidateNone = 0, kValidateCross = 1, kValidateStep = 2, kValidateActiveClass = 3 };

  // TagRef base, the entries, the defaults, `kind`, a copy of `name`, first
  // and last X name "n/a", not linked. The model class sets the type code
  // (and version 8).
  ModelBase(const char* name, ULONG kind);

  // ---- strings (null when absent; setters store a copy, null clears) ----
  const char* GetName() const { return m_pszName; }
  bool SetName(const char* text) { return SetString(&m_pszName, text); }
  const char* GetSourceFile() const { return m_pszSourceFile; }
  bool SetSourceFile(const char* text) { return SetString(&m_pszSourceFile, text); }
  const char* GetCreationDate() const { return m_pszCreationDate; }
  bool SetCreationDate(const char* text) { return SetString(&m_pszCreationDate, text); }
  const char* GetExclusionSet() const { return m_pszExclusionSet; }
  bool SetExclusionSet(const char* text) { return SetString(&m_pszExclusionSet, text); }
  const char* GetClassVarName() const { return m_pszClassVarName; }
  bool SetClassVarName(const char* text) { return SetString(&m_pszClassVarName, text); }
  const char* GetIDSource() const { return m_pszIDSource; }
  bool SetIDSource(const char* text) { return SetString(&m_pszIDSource, text); }
  const char* GetUserID() const { return m_pszUserID; }
  bool SetUserID(const char* text) { return SetString(&m_pszUserID, text); }
  const char* GetWindowsLogin() const { return m_pszWindowsLogin; }
  bool SetWindowsLogin(const char* text) { return SetString(&m_pszWindowsLogin, text); }
  // The stored first and last X names (used when the X names lack them).
  bool SetFirstXName(const char* text) { return SetString(&m_pszFirstXName, text); }
  bool SetLastXName(const char* text) { return SetString(&m_pszLastXName, text); }
  const char* GetStoredFirstXName() const { return m_pszFirstXName; }
  const char* GetStoredLastXName() const { return m_pszLastXName; }

  // ---- counts and choices ----
  ULONG GetModelVersion() const { return m_uModelVersion; }
  void SetModelVersion(ULONG v) { m_uModelVersion = v; }
  ULONG GetIncludedXCount() const { return m_uIncludedXCount; }
  void SetIncludedXCount(ULONG n) { m_uIncludedXCount = n; }
  ULONG GetFactorCount() const { return m_uFactorCount; }
  void SetFactorCount(ULONG n) { m_uFactorCount = n; }
  ULONG GetTotalXCount() const { return m_uTotalXCount; }
  void SetTotalXCount(ULONG n) { m_uTotalXCount = n; }
  ULONG GetLeaveOut() const { return m_uLeaveOut; }
  void SetLeaveOut(ULONG n) { m_uLeaveOut = n; }
  ULONG GetSampleCount() const { return m_uSampleCount; }
  void SetSampleCount(ULONG n) { m_uSampleCount = n; }
  // The calibration-transfer flag word (non-zero: the model class carries
  // calibration-transfer children).
  ULONG GetCalTransferInfo() const { return m_uTransferFlag; }
  void SetCalTransferInfo(ULONG flag) { m_uTransferFlag = flag; }
  ULONG GetKind() const { return m_uKind; }
  // 0 none, 1 autoscale, 2 mean-centre, 3 range scale, 4 variance scale,
  // 5 Pareto.
  ULONG GetScalingChoice() const { return m_uScalingChoice; }
  void SetScalingChoice(ULONG c) { m_uScalingChoice = c; }
  // 0 none, 1 cross, 2 step, 3 active class.
  ULONG GetValidationChoice() const { return m_uValidationChoice; }
  void SetValidationChoice(ULONG c) { m_uValidationChoice = c; }
  bool IsLinked() const { return m_bLinked != 0; }
  void SetLinked(bool linked) { m_bLinked = linked ? 1 : 0; }
  // A model read whole from a file of the earlier generations: written
  // again as one read back from a native file is.
  void MarkReadBack() { m_bReadBack = 1; }

  // ---- children ----
  NMark* GetXExclusionMark() const { return m_Slots[kChildXMark].As<NMark>(); }
  TransformOptions* GetTransformOptions() const { return m_Slots[kChildTransform].As<TransformOptions>(); }
  NStringChar* GetXNames() const { return m_Slots[kChildXNames].As<NStringChar>(); }
  // Checked tagged assignment (null clears).
  bool SetXNames(NStringChar* names);
  // When the total X count is not 0 and the mark's first dimension differs
  // from it, the mark is first resized to the total X count (false when it
  // cannot be); then checked tagged assignment.
  bool SetXExclusionMark(NMark* mark);
  // Tags the new recipe, then releases the old one.
  bool SetTransformOptions(TransformOptions* options);
  // The recipe's helper items 0 to 5, 7 and 10 to 13; item 6 (an older
  // name) posts "Calling obsoleted enum" and stands for item 12. False
  // without a recipe and for items 8, 9 and 14 and above.
  bool SetTransformHelper(ULONG item, TagRef* object);
  // The same items (item 6 gives item 12's object, without a message); null
  // for items 8, 9, 14 and above, and without a recipe.
  TagRef* GetTransformHelper(ULONG item) const;

  // ---- readers ----
  // X name i (1-based); null without X names or for i outside 1 to their
  // count. The text belongs to the X names.
  const char* GetXName(ULONG i) const;
  // X name 1, else the stored first X name.
  const char* GetFirstXName() const;
  // X name at the total X count when that count is not 0, else the stored
  // last X name.
  const char* GetLastXName() const;
  // Number of methods of the recipe (0 without one).
  ULONG GetTransformCount() const;
  // New text (i_malloc; the caller frees it with i_free): "None" for an
  // empty recipe, the description of method i for 1 <= i <= count, else
  // null.
  char* GenTransformDescription(ULONG i) const;
  // The recipe's anchor count (0 without a recipe).
  ULONG GetAnchorCount() const;

  // ---- texts built once and kept ----
  const char* GetAlgorithmName();
  // "%i" of the sample count, unless a model class set its own text.
  const char* GetSampleCountText();
  // Keeps a copy of a model class's per-class sample text.
  bool SetSampleCountText(const char* text) { return SetString(&m_pszSampleCountText, text); }
  // "None", "Autoscale", "Mean-center", "Range scale", "Variance scale",
  // "Pareto"; an empty text for other choices.
  const char* GetPreprocessingText();
  // "None", "Cross(n)", "Step(n)", "Active Class(name)" or "Active Class";
  // any other choice "Illegal value=n", also posted as a plain message.
  const char* GetValidationText();
  // One character per X variable up to the total X count: '1' included,
  // '0' where the exclusion mark is set (the mark is consulted only when the
  // included count differs from the total, and read only inside its
  // bounds). Null when it cannot be built.
  const char* GetIncludedXMap();

  // ---- shared texts and checks ----
  static const char* AlgorithmName(ULONG kind);
  static const char* PreprocessingName(ULONG choice);
  // "*.QDX", "*.MDL", "*.CAL", "*.MD2", "*.PGW" for save types 1 to 5; null
  // otherwise.
  static const char* GetExtensionFromSaveType(ULONG type);
  // True for 0.0001 <= p <= 0.9999; otherwise error 20000 (severity 2,
  // `source`) with "Supplied probability (%f) is out of range.".
  static bool CheckProbability(float p, const char* source);
  // True for low <= i <= high (unsigned); otherwise error 20000 with
  // "Supplied index (%i) is out of range.".
  static bool CheckIndex(ULONG i, ULONG low, ULONG high, const char* source);
  // 0 when n <= k; else FTabl(k, n - k, p) * k * (n*n - 1) / ((n - k) * n)
  // in single precision; 1e38 when the F quantile is not available.
  static float MDistCutoff(float p, ULONG n, ULONG k);

  // ---- save dialog filters ----
  // Clears the save types by filter, then a new two-dimensional string
  // array (untagged), addressed (column, row): column 0 the description,
  // column 1 the pattern, one row per filter, and records each row's save
  // type. Null for kinds without model files. The array is made with 1, 2
  // or 4 rows by the kind's table; rows beyond the offered filters are
  // empty.
  NStringChar* GenDlgFilters();
  // The save type recorded for a 1-based filter row (0 outside 1 to 5).
  ULONG MST_FromDlgCBoxIdx(ULONG row) const;
  // The first 1-based row 1 to 5 whose recorded type equals `type`; 0 when
  // none (and for type 0, which rows without a filter record).
  ULONG DlgCBoxIdx_FromMST(ULONG type) const;

  // ---- description ----
  // Appends the common description; `classText` is the per-class sample
  // text of kinds 3, 4 and 12 (null: the plain count is shown).
  bool Describe(ByteBuffer* out, const char* classText);
  // Runs the describe entry of the model class.
  bool DescribeModel(ByteBuffer* out) { return m_pDescribe(this, out); }

  // ---- entries, for the model classes to extend ----
  static bool DestroyEntry(TagRef* self);
  static ULONG PartCountEntry(TagRef* self);
  static ULONG PartSizeEntry(TagRef* self, ULONG part);
  static bool ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy);
  static bool WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy);
  static ULONG ChildCountEntry(TagRef* self);
  static TagRef* GetChildEntry(TagRef* self, ULONG index);
  static bool SetChildEntry(TagRef* self, ULONG index, TagRef* child);
  // Produces nothing; false.
  static bool BaseDescribeEntry(ModelBase* self, ByteBuffer* out);
  // Number of base children of a record of the version it has now (the
  // stored version while reading): 2 below version 2, else 3.
  static ULONG BaseChildCount(const TagRef* self);
  // Size of part 1 for a version: 39 below 2, else 43.
  static ULONG CountsPartSize(ULONG version);

  // Stores a copy of `text` in `*field` (null clears); false (and no change)
  // when the heap is full.
  static bool SetString(char** field, const char* text);

  // ---- fields after the TagRef fields ----
  char* m_pszPreprocessingText;
  char* m_pszValidationText;
  char* m_pszIncludedXMap;
  ChildSlot m_SaveTypes;  // NVectorUShort of 5 entries: save type per filter row
  char* m_pszName;
  char* m_pszSourceFile;
  char* m_pszCreationDate;
  char* m_pszExclusionSet;
  char* m_pszClassVarName;
  char* m_pszFirstXName;
  char* m_pszLastXName;
  char* m_pszIDSource;
  char* m_pszUserID;
  char* m_pszWindowsLogin;
  ChildSlot m_Slots[kBaseSlots];  // X exclusion mark, transform options, X names
  ULONG m_uModelVersion;
  ULONG m_uIncludedXCount;
  ULONG m_uFactorCount;
  ULONG m_uTotalXCount;
  ULONG m_uLeaveOut;
  ULONG m_uSampleCount;
  ULONG m_uTransferFlag;
  ULONG m_uKind;
  ULONG m_uScalingChoice;
  ULONG m_uValidationChoice;
  DescribeEntryFn m_pDescribe;
  BYTE m_bLinked;
  // Set once the stored parts were read back from a file: the model was
  // complete when it was written, so it may be written again (a project or
  // model file that was opened saves again with its models).
  BYTE m_bReadBack;
  char* m_pszAlgorithmName;
  char* m_pszSampleCountText;

 private:
  // The stored strings of part 2, in their stored order.
  static constexpr ULONG kStoredStrings = 10;
  char** StoredString(ULONG i);
  NVectorUShort* SaveTypes() const { return m_SaveTypes.As<NVectorUShort>(); }
  // Keeps a built text in `*field` (once) and returns it.
  const char* Keep(char** field, const char* text);
};
