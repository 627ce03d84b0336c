// BaseIO: the base of every file-format class of the warehouse.
//
// A storage makes exactly one format object for its file type (Storage::
// StartIO) and calls it to load the file into the node tree below the
// storage's root, to save that tree, to fetch single payloads lazily (native
// files) and to run the steps after a load and before a save. The storage
// outlives the format object: it deletes it.
//
// Contract for a derived class:
//  1. Construct with the storage (BaseIO(storage) or BufferedIO(storage)).
//  2. Load(flags): begin with ClearRoot(), read the file through Stream()
//     (or BufferedIO::FetchFile), build nodes only through Commit,
//     CommitIndex, CommitName and the forest's own operations, and return
//     true only when the file was understood. On a format error report
//     through ReportLoadFailure (or a specific error) and return false; the
//     storage then empties the root and, while detecting the type, tries the
//     next candidate.
//  3. Save(flags): the storage has positioned the C stream at offset 0;
//     write the tree below the root; report failures through
//     ReportSaveFailure.
//  4. Never close the storage's stream; Storage::Suspend/Resume may be used
//     around work by an outside library that opens the file by name.
//  5. A format that leaves payloads in the file (Forest::AttachStorage)
//     overrides Fetch, and may override ResolvePendingPayloads when it can
//     bring them into memory faster than one Fetch per node.
//
// The flags are those the client passed to the storage (filter flags of
// FileTypes::FlagFromFilter), with kStorageDetectedFlag (4) added when the
// type was detected from the extension.
//
// Data-set layout of the table and instrument formats: under a node
// labelled edttDATASET, children edttXVAR_DATA, edttYVAR_DATA and
// edttCVAR_DATA hold two-dimensional float arrays indexed (variable,
// sample), each with an optional edttVAR_NAMES child; edttSAMP_NAMES under
// the data set holds the sample names. A typical Load:
//   ClearRoot();
//   Commit(edttDATASET, edttXVAR_DATA, x, false, nullptr);   // adds the data set too
//   Commit(edttXVAR_DATA, edttVAR_NAMES, varNames, false, nullptr);
//   Commit(edttDATASET, edttSAMP_NAMES, sampleNames, false, nullptr);
// Each record is released (DeleteIfUntagged) by its maker once the node
// has taken its own tag.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "interfaces/IShareData.h"
#include "platwin/platwin.h"
#include "platwin/storage.h"

class Forest;
class Storage;
class TagRef;

class BaseIO {
 public:
  explicit BaseIO(Storage* storage);
  virtual ~BaseIO();
  BaseIO(const BaseIO&) = delete;
  BaseIO& operator=(const BaseIO&) = delete;

  // ---- Operations the storage calls (in this order in the table) ---------------
  // Base: error 10203, false. NativeIO overrides it.
  virtual bool Fetch(EXTERN_DATA_WAREHOUSE_ID node, ULONG payloadRef);
  // Base: error 10203, false.
  virtual bool Load(ULONG flags);
  // Base: gives unnamed samples and variables of the data set default names
  // ("smp%u", "var%u", "cvar%u", "yvar%u"); false when Y or C does not have
  // the sample count of X, or when there are no samples.
  virtual bool QuorlanePostLoad(ULONG flags);
  // Base: true.
  virtual bool QuorlanePreSave(ULONG flags);
  // Base: error 10203, false.
  virtual bool Save(ULONG flags);
  // Called by Storage::Close before the format object goes (and so by
  // SaveAs before the old file is closed) and by a native save: brings
  // every payload that still lies in this storage's file into memory. Base:
  // walks the tree below the root and reads the payload of each node held
  // by this storage (which fetches it); false when a fetch failed.
  virtual bool ResolvePendingPayloads();

  // ---- Building nodes ---------------------------------------------------------------
  // Parent resolution (all three): the parent is the root when parentLabel
  // is 0 or the root's label; otherwise the first node with that label in a
  // depth-first search from the root, which is added below the root (and
  // labelled) when there is none. The new node's identifier goes to `added`
  // when given.
  //
  // Stores `data` (may be null) in a new child labelled `label`; with reuse
  // an existing child of that label takes the data instead. A non-null name
  // names the new node.
  bool Commit(LONG parentLabel, LONG label, TagRef* data, bool reuse, const char* name,
              EXTERN_DATA_WAREHOUSE_ID* added = nullptr);
  // New child with index max(startIndex, 1 + largest index among the
  // parent's children with that label).
  bool CommitIndex(LONG parentLabel, LONG label, TagRef* data, LONG startIndex,
                   EXTERN_DATA_WAREHOUSE_ID* added = nullptr);
  // New named child (removed again when naming fails).
  bool CommitName(LONG parentLabel, LONG label, TagRef* data, const char* name,
                  EXTERN_DATA_WAREHOUSE_ID* added = nullptr);

  // ---- Lookups --------------------------------------------------------------------------
  // The data of the child of the parent (resolved as above, never created)
  // with that name and label, or without a name the youngest child with the
  // label. Null when there is none.
  TagRef* Get(LONG parentLabel, LONG label, const char* name);
  TagRef* GetIndex(LONG parentLabel, LONG label, LONG index);
  // With previous 0 the youngest edttNAME_DEFINED child of the root, else
  // the next older sibling with that label; its data goes to `data` and its
  // name into the buffer. 0 when there is none.
  EXTERN_DATA_WAREHOUSE_ID NextNamedItem(EXTERN_DATA_WAREHOUSE_ID previous, TagRef** data, LONG bufferSize,
                                         char* buffer);
  // Unit codes of the X and Y axes in the "Units" array (two USHORTs) under
  // the data set's edttMETA_DATA node.
  bool SetUnits(USHORT xUnit, USHORT yUnit);
  // Labels an unlabelled root; returns the root's label.
  LONG EnsureRootLabel(LONG label);
  // 0 for null; "*name" -> 1 and "$name" -> 2 (the first character is
  // removed in place); any other text -> 3, unchanged.
  static ULONG ParseNamePrefix(char* text);

  // ---- File position --------------------------------------------------------------------
  // Size of the file of the storage's name (the name taken exactly, without
  // wildcards or case folding); 0 for a folder or device; -1 when not found.
  LONGLONG GetFileSize() const;
  // Position of the C stream; -1 (10233 without stream, 10243 on failure).
  LONGLONG GetOffset() const;
  // Positions the C stream at an absolute offset (10175 negative, 10233 no
  // stream, 10243 failure).
  bool Rewind(LONGLONG offset);
  // Ends the file at the stream's position. A format that writes the open
  // file in place calls it after its last byte, so that a shorter content
  // leaves nothing of the old one behind (10233 no stream, 10243 failure).
  bool EndFileHere();

  // ---- Accessors --------------------------------------------------------------------------
  Storage* GetStorage() const { return m_pStorage; }
  Forest* GetForest() const;
  EXTERN_DATA_WAREHOUSE_ID GetRoot() const;
  const char* GetFileName() const;
  std::FILE* GetStream() const;
  IStream* GetCompoundStream() const;
  // Storage::ClearRoot.
  bool ClearRoot();

  // ---- Shared failure reports (severity 2) ------------------------------------------------
  // 10240 with the file name, or 10233 when the storage has no name.
  void ReportLoadFailure(const char* source) const;
  // 10241 with the file name, or 10233 when the storage has no name.
  void ReportSaveFailure(const char* source) const;
  // 10255 with the file name (10233 without one): the file ends before the
  // records it lists (a file cut short).
  void ReportTruncated(const char* source) const;
  // `code` with the file name ("" without one) and up to four counts (a
  // line, values found, values expected, a byte offset ...), as the code's
  // text takes them: 32-bit, a count beyond that shown as the largest.
  void ReportWithCounts(const char* source, ULONG code, std::initializer_list<ULONGLONG> counts) const;
  // `code` with the file name ("" without one), `line` and `text` (what the
  // line holds), as the texts of a token or a directive on a line take them.
  void ReportAtLine(const char* source, ULONG code, ULONG line, const char* text) const;
  // `code` with the file name ("" without one) and `text` (a field or a
  // part), and with `number` after it when the code's text takes one.
  void ReportNaming(const char* source, ULONG code, const char* text) const;
  void ReportNaming(const char* source, ULONG code, const char* text, ULONG number) const;
  // A model record read from the file (or a holder of one) whose counts,
  // choices or kind contradict a file of `fileBytes` bytes: 10315 naming the
  // field, and false. True for a record that fits, and for other records.
  bool CheckModelFields(const char* source, TagRef* record, ULONGLONG fileBytes) const;

  // ---- Values of text tables (ASCII, CSV) ------------------------------------------------
  // What a token that stands where a text table holds a value reads as.
  enum class TableToken {
    kValue,       // a number within the range of 4-byte floats, or a missing value
    kNotANumber,  // a word, a number with a tail ("12abc"), anything else
    kNotFinite,   // an infinity, or a number beyond the range of 4-byte floats
  };
  // The one rule of both text readers: a whole number (as the C library
  // reads it: a sign, a decimal or hexadecimal real) whose float is finite
  // reads as that float, rounded to nearest (denormals stay, 3.4028235e38
  // is the largest float); NaN in any case (with a sign or a payload, as
  // "-nan" and "nan(1)") and NA in any case read as the missing value
  // (nconv::kFloatLimit). *value is set only for kValue.
  static TableToken ReadTableToken(std::string_view token, float* value);
  // 10260 (kNotANumber) or 10261 (kNotFinite), naming the file, `line` (1
  // the first) and the token as it stands: its first 64 bytes, control
  // bytes (NUL above all, which would end the text) written as \xHH.
  void ReportTableToken(TableToken what, const char* source, ULONG line, std::string_view token) const;
  // A text of a file as an error text shows it: its first 64 bytes, control
  // bytes written as \xHH, "..." after a longer text.
  static std::string ShownText(std::string_view text);

 protected:
  // The parent node for the commit operations; 0 after ReportLoadFailure.
  EXTERN_DATA_WAREHOUSE_ID ResolveParent(LONG parentLabel, bool create, const char* source);
  // Adds a labelled child below the parent; 0 after ReportLoadFailure.
  EXTERN_DATA_WAREHOUSE_ID AddLabelled(EXTERN_DATA_WAREHOUSE_ID parent, LONG label, const char* source);

  Storage* m_pStorage;

 private:
  // Sets the node's data and reports the node through `added`.
  bool StoreData(EXTERN_DATA_WAREHOUSE_ID child, TagRef* data, EXTERN_DATA_WAREHOUSE_ID* added);
  // Adds a labelled child below the parent, names it when a name is given
  // and indexes it when the index is not EXTERN_DATA_NO_INDEX (the child is
  // removed again when either fails), then stores the data.
  bool AddWithData(EXTERN_DATA_WAREHOUSE_ID parent, LONG label, const char* name, LONG index, TagRef* data,
                   const char* source, EXTERN_DATA_WAREHOUSE_ID* added);
};
