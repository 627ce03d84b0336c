// DataType: base of every data object of the numeric core.
//
// Each object has a kind (VarType), an optional name, a place in a tree of
// named objects (children in a List, each held with one reference) and a
// uniform virtual interface for archiving into a flat byte block (Archive /
// GetArchiveSize) and restoring from it (Restore). A whole tree is packed
// into one self-describing block by Zip and rebuilt by Unzip.
//
// Zip archive layout (all integers 32-bit little-endian):
//  1. table of contents: one entry per node in pre-order (root first),
//     then 26 zero bytes (an entry size of 0 ends the table). Entry:
//       +0  entry size = name length + 27
//       +4  id            +8  parent id
//       +12 has-children byte (1 when the node has at least one child)
//       +13 data offset from the start of the archive (0 = no data)
//       +17 VarType       +21 reserved (0)
//       +25 name and its NUL (empty for a nameless node)
//       +26+n one spare byte (0)
//  2. header, 20 bytes: total size, data-type version of the root, then
//     three reserved words (0);
//  3. data: the Archive block of every node with a non-zero GetArchiveSize,
//     in table order, without gaps, starting at TOC size + 20.
// Archives are deterministic: reserved and spare bytes are written as 0.
//
// Restoring: Unzip(zip, size, instantiator) checks the whole archive against
// its size before building anything and refuses (false, error 20000 with
// source "DataType::Unzip") a truncated or corrupt archive, an entry of a
// kind the instantiator cannot build and an entry whose parent is not an
// open node. Nothing is ever read outside [zip, zip + size).
#pragma once

#include <cstddef>
#include <cstring>

#include "core/RefClass.h"
#include "foundation/LittleEndian.h"
#include "platwin/types.h"

struct VARIANT;

// Kinds of data objects. vtAll stands for every kind in enumeration filters.
enum VarType : ULONG {
  vtNone = 0,
  vtScalar = 1,
  vtVector = 2,
  vtMatrix = 3,
  vtPlotDescriptor = 4,
  vtViewDescriptor = 5,
  vtChartDescriptor = 6,
  vtWindowDescriptor = 7,
  vtAlgResults = 8,
  vtSubAlgResults = 9,
  vtAlgInfo = 10,
  vtClusterDataSet = 11,
  vtDgNode = 12,
  vtTextString = 13,
  vtNames = 14,          // VmNames
  vtBitMap = 15,         // DataBitmap
  vtUlong = 16,
  vtDataInfo = 17,
  vtDropSource = 18,
  vtDropTarget = 19,
  vtPlot = 20,
  vtXFormOpts = 21,
  vtMappedMatrix = 22,
  vtAlgOpts = 23,
  vtTSBuffer = 24,
  vtNotProcessed = 25,
  vtVmName = 28,
  vtDataSet = 29,
  vtDataValueType = 36,
  vtColorBuffer = 37,
  vtAll = 39,
};

// Table-of-contents entry as stored in an archive (packed, little-endian).
#pragma pack(push, 1)
struct TOC {
  ULONG ulSize;        // name length + 27; 0 ends the table
  ULONG ulID;
  ULONG ulParentID;
  BYTE bHasChildren;
  ULONG ulDataOffset;  // from the start of the archive; 0 = no data
  ULONG ulVarType;
  ULONG ulReserved;
  char szName[1];      // name and NUL, then one spare byte
};
#pragma pack(pop)
static_assert(sizeof(TOC) == 26, "TOC entry header must be packed");

// 32-bit little-endian words of archive blocks, at any alignment.
inline ULONG DT_Read32(const BYTE* p) { return le_Load32(p); }
inline void DT_Write32(BYTE* p, ULONG v) { le_Store32(p, v); }

// Bytes of the TOC terminator and of the archive header.
inline constexpr ULONG kZipTOCEnd = 26;
inline constexpr ULONG kZipHeaderSize = 20;

class DataType;
// Builds the object of the kind stored at `kindField` from its archive block
// `data` (null when the entry has no data); null for an unknown kind.
using DT_InstantiatorFn = DataType* (*)(const BYTE* kindField, const BYTE* data);

class DataType : public RefClass {
 public:
  explicit DataType(VarType kind = vtNone);
  DataType(VarType kind, const char* name);
  DataType(const DataType&) = delete;
  DataType& operator=(const DataType&) = delete;
  // Frees the name, releases the children and deletes the child list.
  ~DataType() override;

  // Virtual interface, in slot order after the RefClass operations.
  virtual const char* GetDumpNotes();
  // A fresh heap copy (i_malloc) of the log text; the caller frees it with
  // i_free.
  virtual char* GetLogText();
  // 1 when both objects have the same VarType.
  virtual int operator==(DataType& other);
  virtual bool Validate();
  virtual void Invalidate();
  virtual bool IsValid();
  virtual BYTE* OldArchive(ULONG& size);
  virtual void OldRestore(const BYTE* block);
  virtual ULONG GetArchiveSize();
  // A block of exactly GetArchiveSize() bytes from the heap library; the
  // caller frees it with FreeArchive. Null when the object has no archive.
  virtual BYTE* Archive(ULONG& size);
  virtual BYTE* Archive();
  // Restores from one archive block; returns the position behind it, or
  // null when the block cannot be taken.
  virtual const BYTE* Restore(const BYTE* block);
  virtual void FreeArchive(BYTE* block);
  virtual ULONG GetTOCEntrySize();
  virtual TOC* GetTOCEntry();
  virtual void SetTOCEntry(const TOC* entry);
  virtual void FreeTOCEntry(TOC* entry);

  // Identity.
  void SetVarType(VarType kind) { m_eVarType = kind; }
  VarType GetType() const { return m_eVarType; }
  bool IsType(VarType kind) const { return m_eVarType == kind; }
  const char* GetTypeString() const { return GetTypeString(m_eVarType); }
  static const char* GetTypeString(ULONG kind);
  const char* GetName() const { return m_pszName; }
  void SetName(const char* name);
  void* GetSource() const { return m_pSource; }
  void SetSource(void* source) { m_pSource = source; }
  ULONG GetID() const { return m_ulID; }
  ULONG GetParentID() const { return m_ulParentID; }
  ULONG GetFlags() const { return m_ulFlags; }
  void SetFlags(ULONG flags) { m_ulFlags = flags; }
  ULONG GetDataTypeVersion() const { return m_ulDataTypeVersion; }
  void SetDataTypeVersion(ULONG v) { m_ulDataTypeVersion = v; }

  // Tree.
  // AddRefs the child and appends it. A child that is this node or holds
  // it among its descendants is not added: the tree would become a cycle
  // that enumeration, Zip and the destructor would follow for ever.
  void AddDataType(DataType* child);
  // Typed adders: each makes a named DataValueType holding the value and
  // adds it. They are defined beside DataValueType (core/DataValueType.cpp).
  void AddDataType(const char* name, int value);
  void AddDataType(const char* name, bool value);
  void AddDataType(const char* name, float value);
  void AddDataType(const char* name, double value);
  void AddDataType(const char* name, ULONG value);
  void AddDataType(const char* name, VARIANT& value);
  void AddDataType(const char* name, const BYTE* data, ULONG length);
  // Links `child` before `existing` (searched depth-first below this node);
  // the caller's reference passes to the tree. False, as for AddDataType,
  // for a child that would close a cycle.
  bool InsertDataType(DataType* existing, DataType* child);
  // Unlinks the node from its parent; the parent's reference passes to the
  // caller, who must Release it.
  bool RemoveDataType(DataType* node);
  // Depth-first pre-order search by exact name; nameless nodes never match.
  DataType* FindDataType(const char* name);
  // The n-th direct child (1-based, 0 gives the first; null past the count).
  DataType* FindDataType(ULONG n);
  bool SwapChildren(ULONG i, ULONG j);
  ULONG GetNumDataTypeChildren() const;
  ULONG GetNumDataTypeOffspring() const;
  bool IsInList(DataType* node) const;
  List* GetChildren() const { return m_pChildren; }
  void ReleaseDataTypeChildren();

  // Pre-order enumeration; listed nodes are AddRef'ed and receive ids.
  List* EnumerateDataTypes(List* into, VarType kind, ULONG parentId, ULONG& counter, ULONG mask);
  List* EnumerateDataTypes(List* into, ULONG& counter);
  List* EnumerateDataTypes(List* into, VarType kind);
  static void FreeEnumerateDataTypes(List* list);
  // False when a node occurs twice in the tree (trees of more than 9,999
  // nodes are reported as not OK).
  bool IsDataTypeOK();

  // Archive of the whole tree rooted here (see the top of this file). Free
  // it with FreeZip. Null when the archive would not fit the 32-bit sizes
  // of its layout (4 GB) or a node cannot be archived.
  BYTE* Zip(ULONG unused = 0);
  static void FreeZip(BYTE* zip);
  // Restores the tree from an archive of `size` bytes into this node (the
  // root). True when the archive held more than the root. On any failure the
  // children added so far are removed again.
  bool Unzip(const BYTE* zip, size_t size, DT_InstantiatorFn instantiator);
  // The same for an archive trusted to be well formed: its size is taken
  // from its own header.
  bool Unzip(const BYTE* zip, DT_InstantiatorFn instantiator);
  // Restores the entries that belong below this node, starting at `entry`;
  // returns the first entry that does not belong to it (null on failure).
  const TOC* UnzipNode(const BYTE* zip, const TOC* entry, DT_InstantiatorFn instantiator);
  static ULONG GetZipTOCSize(const BYTE* zip);
  static ULONG GetZipSize(const BYTE* zip);
  static ULONG GetZipVersion(const BYTE* zip);

  // Debug listing of the tree through AppendProbe.
  void Report(const char* title);

 private:
  // Summed in 64 bits so that a tree too large for one archive (whose
  // sizes are 32-bit words) is noticed instead of wrapping around.
  struct ZipSizes {
    unsigned long long toc = 0;
    unsigned long long data = 0;
  };
  static ZipSizes SumZipSizes(List* nodes);
  bool SearchAndLink(DataType* existing, DataType* child);
  bool SearchAndUnlink(DataType* node);
  bool CheckTree(DataType** visited, ULONG& used, ULONG capacity);
  bool UnzipEntries(const BYTE* zip, size_t size, size_t firstEntry, size_t tocEnd,
                    DT_InstantiatorFn instantiator, const TOC** rest);

  ULONG m_ulFlags = 0xFFFFFFFFu;
  ULONG m_ulID = 0;
  ULONG m_ulParentID = 0;
  void* m_pSource = nullptr;
  List* m_pChildren = nullptr;
  ULONG m_ulDataTypeVersion = 1;
  char* m_pszName = nullptr;
  VarType m_eVarType = vtNone;
};

// Builds the core's archived kinds: Vector, Matrix, DataBitmap, VmName and
// every kind registered with DT_RegisterKind. Null for any other kind.
DataType* DT_Instantiator(const BYTE* kindField, const BYTE* data);

// Size in bytes of the archive block of `kind` at `data`, judged from the
// block's own header and checked against the `available` bytes; 0 when the
// block is malformed, does not fit, or the kind is unknown.
using DT_BlockSizeFn = size_t (*)(const BYTE* data, size_t available);
size_t DT_ArchiveBlockSize(ULONG kind, const BYTE* data, size_t available);

// Registers a further archived kind (for example DataSet, DataValueType and
// ColorBuffer from their own files). A later registration of the same kind
// replaces the former. `create` receives null data for an entry without one.
struct DT_KindInfo {
  ULONG kind;
  DT_InstantiatorFn create;
  DT_BlockSizeFn blockSize;
};
bool DT_RegisterKind(const DT_KindInfo& info);
