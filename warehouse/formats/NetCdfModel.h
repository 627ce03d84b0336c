// NetCdfModel: the whole of one netCDF file in memory, a tagged record (type
// code 36): its dimensions, its global attributes, and its variables with
// their attributes and data, plus the queue of changes a multi-sample save
// applies between files (pending variables, injection stamps). AiaIO builds
// it from a file or from warehouse data and writes it back through the
// netCDF library; the warehouse keeps it as the payload of an
// edttNCDF_BUFFER node and the native project file stores it.
//
// Records. Dimensions, attributes, variables and stamps are plain records
// of heap 3 (TagRefMalloc), each list newest first (a new record goes to the
// head). The model owns every record it holds; Make* records are the
// caller's until they are added. Invariants, asserted where records are
// written:
//  - a name is at most kNetCdfNameMax characters and NUL-terminated within
//    its kNetCdfNameBytes;
//  - a type is one of the six classic netCDF types (NetCdfTypeSize > 0);
//  - an attribute's value holds length x element size bytes (a character
//    attribute need not end in a NUL: use AttributeText for its text);
//  - a variable has 0 to kNetCdfMaxDims dimensions, each a record of this
//    model, and its data holds element size x the product of the dimension
//    sizes bytes (one element for a scalar).
// The global pseudo-variable (id -1) holds the global attributes; its
// attribute count is -1 until the first one is added.
//
// Stored form (all words little-endian):
//   part 0: version (kNetCdfModelStoredVersion), global-attribute count,
//           dimension count, variable count, pending count, data-variable
//           id (-1 for none), stamp count (from version 2 on): 28 bytes;
//   dimensions from the head: id, name (128), size: 136 bytes each;
//   global attributes from the head: name (128), type, length, then the
//           value: length x element size bytes (from version 9; before,
//           length bytes, the rest of a numeric value read as zeros);
//   variables, then pending variables, from the head: id, name (128),
//           type, dimension count, attribute count, data size, the data,
//           one dimension id per dimension, then each attribute as above;
//   stamps from the tail: 13 bytes each.
// Reading keeps the stored order, so a model reloads as it was saved.
// A part whose bytes do not hold what it announces, a name without its NUL,
// more than kNetCdfMaxDims dimensions, an unknown type, a data size other
// than the type and dimensions give, a dimension id that names no
// dimension read before, and a pending variable without a data variable
// of its size are refused (the part fails and the record being read is
// freed); FinalizeRead refuses a model that lacks some announced part or
// whose data-variable id names no variable.
#pragma once

#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "platwin/types.h"

class StreamProxy;

// Name buffers of the records, and the longest name they take.
inline constexpr ULONG kNetCdfNameBytes = 128;
inline constexpr ULONG kNetCdfNameMax = kNetCdfNameBytes - 1;
inline constexpr ULONG kNetCdfMaxDims = 32;
inline constexpr ULONG kNetCdfStampBytes = 13;
// Id of the global pseudo-variable (and the netCDF library's "global").
inline constexpr LONG kNetCdfGlobalId = -1;
// Layout version written in part 0: 9 stores numeric attributes whole.
inline constexpr ULONG kNetCdfModelStoredVersion = 9;
// The largest data or attribute value a model holds (256 MiB).
inline constexpr ULONG kNetCdfMaxValueBytes = 1u << 28;

// The classic netCDF types.
enum NetCdfType : LONG {
  kNcByte = 1,
  kNcChar = 2,
  kNcShort = 3,
  kNcLong = 4,  // 32-bit
  kNcFloat = 5,
  kNcDouble = 6,
};
// Element size of a classic type; 0 for any other value.
ULONG NetCdfTypeSize(LONG type);

struct NetCdfDimension {
  LONG id;
  char name[kNetCdfNameBytes];
  ULONG size;
  NetCdfDimension* next;
};

struct NetCdfAttribute {
  char name[kNetCdfNameBytes];
  LONG type;
  ULONG length;  // elements (a character attribute made here counts its NUL)
  BYTE* value;   // length x element size bytes; null when that is 0
  NetCdfAttribute* next;
};

struct NetCdfVariable {
  LONG id;
  char name[kNetCdfNameBytes];
  LONG type;
  LONG numDims;
  NetCdfDimension* dims[kNetCdfMaxDims];
  LONG numAtts;
  NetCdfAttribute* atts;  // newest first
  ULONG dataSize;         // bytes
  BYTE* data;             // null when dataSize is 0
  NetCdfVariable* next;
};

struct NetCdfStamp {
  char text[kNetCdfStampBytes];
  NetCdfStamp* next;
};

class NetCdfModel : public TagRef {
 public:
  NetCdfModel();

  // ---- records ------------------------------------------------------------------------
  // Null when the name is null or longer than kNetCdfNameMax, the type is
  // not classic, a size passes kNetCdfMaxValueBytes, or heap 3 is full.
  static NetCdfDimension* MakeDimension(LONG id, const char* name, ULONG size);
  // Copies length x element size bytes of `value` (zeros when null).
  static NetCdfAttribute* MakeAttribute(const char* name, LONG type, ULONG length, const void* value);
  // A character attribute of the text and its NUL.
  static NetCdfAttribute* MakeTextAttribute(const char* name, const char* text);
  // No dimensions, attributes or data.
  static NetCdfVariable* MakeVariable(LONG id, const char* name, LONG type);
  // Sets the dimensions (references of this model, at most kNetCdfMaxDims)
  // and a zero-filled data block of the size they give; false (nothing
  // changed) on overflow or when the block cannot be had.
  static bool ShapeVariable(NetCdfVariable* var, const NetCdfDimension* const* dims, ULONG count);
  // The element count and byte size the type and dimensions give; false
  // when it passes kNetCdfMaxValueBytes or the type is not classic.
  static bool ExpectedSize(const NetCdfVariable* var, ULONG* elements, ULONG* bytes);
  static ULONG ElementCount(const NetCdfVariable* var) { return var->dataSize / NetCdfTypeSize(var->type); }
  // Frees a record with what it owns (a variable its attributes and data).
  static void FreeAttribute(NetCdfAttribute* att);
  static void FreeVariable(NetCdfVariable* var);
  // The text of a character attribute, cut at its first NUL and always
  // ended by one (whether the value has a NUL or not), into `out` of `size`
  // bytes; false (empty text) for a numeric attribute or null.
  static bool AttributeText(const NetCdfAttribute* att, char* out, ULONG size);
  // Replaces the value of an attribute by the text and its NUL (type char).
  static bool SetAttributeText(NetCdfAttribute* att, const char* text);

  // ---- building -----------------------------------------------------------------------
  void AddDimension(NetCdfDimension* dim);
  // Pending: refused while no data variable is set, or when the variable's
  // data size differs from the data variable's.
  bool AddVariable(NetCdfVariable* var, bool pending);
  // Null `var`: the global pseudo-variable.
  void AddAttribute(NetCdfVariable* var, NetCdfAttribute* att);
  // Deep copies placed in front of the existing lists, in their order.
  bool CopyAttributes(NetCdfVariable* var, const NetCdfAttribute* chain);
  bool CopyDimensions(const NetCdfDimension* chain);
  // Dimension references resolved by id among this model's dimensions; an
  // unresolved id discards the copy (false).
  bool CopyVariable(const NetCdfVariable* source);
  // Queues an injection stamp (13 bytes), newest first.
  bool AddStamp(const char* text);
  // The named global attribute made or replaced with the text.
  bool SetGlobalText(const char* name, const char* text);
  // A deep copy of the whole model (data variable, pending variables and
  // stamps included); null when it cannot be made.
  NetCdfModel* Clone() const;

  // ---- lookups ------------------------------------------------------------------------
  NetCdfAttribute* FindAttribute(const NetCdfVariable* var, const char* name) const;
  NetCdfDimension* FindDimensionById(LONG id) const;
  NetCdfDimension* FindDimensionByName(const char* name) const;
  NetCdfVariable* FindVariableById(LONG id) const;
  NetCdfVariable* FindVariableByName(const char* name) const;
  NetCdfDimension* Dimensions() const { return m_pDimensions; }
  NetCdfVariable* Variables() const { return m_pVariables; }
  NetCdfVariable* Global() { return &m_Global; }
  const NetCdfVariable* Global() const { return &m_Global; }
  NetCdfVariable* Pending() const { return m_pPending; }
  NetCdfStamp* Stamps() const { return m_pStamps; }
  NetCdfVariable* DataVariable() const { return m_pDataVariable; }

  // ---- the save's queue ---------------------------------------------------------------
  // Sets the data variable to this model's variable with the same id;
  // refused when one is set or no variable has that id.
  bool SelectDataVariable(const NetCdfVariable* var);
  // 1 + the pending variables: the number of files a save writes.
  ULONG PendingCount() const;
  // The first pending variable's data becomes the data variable's, its
  // attributes replace the global ones of the same names, and it goes; a
  // queued stamp is copied into the start of "injection_date_time_stamp"
  // (never past its value) and goes. False, nothing changed, without a
  // data variable or pending variable.
  bool ApplyPending();
  // Ids 0 (tail) .. count-1 (head) for dimensions and variables; false when
  // either list is empty.
  bool Renumber();

  // ---- entries ------------------------------------------------------------------------
  static bool DestroyEntry(TagRef* self);
  static ULONG PartCountEntry(TagRef* self);
  static ULONG PartSizeEntry(TagRef* self, ULONG part);
  static bool ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy);
  static bool WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy);
  static bool FinalizeReadEntry(TagRef* self);

  // ---- fields after the TagRef fields -------------------------------------------------
  // Counts filled by GetPartCount (or part 0 while reading): global
  // attributes, dimensions, variables, pending variables, stamps.
  ULONG m_uCounts[5];
  NetCdfDimension* m_pDimensions;
  NetCdfVariable* m_pVariables;
  NetCdfVariable m_Global;
  NetCdfVariable* m_pDataVariable;
  LONG m_lDataVariableId;  // -1 when none; what part 0 stores
  NetCdfVariable* m_pPending;
  NetCdfStamp* m_pStamps;
  // While reading: the stored layout version and the parts read so far.
  ULONG m_uStoredVersion;
  ULONG m_uPartsRead;

 private:
  enum class PartKind { kHeader, kDimension, kGlobal, kVariable, kPending, kStamp, kNone };
  // What stored part `part` holds with the current counts, and its index
  // within its list.
  PartKind KindOf(ULONG part, ULONG* index) const;
  void CountLists();
  // Bytes of an attribute part and of a variable part (64-bit; the part
  // is refused when it passes 32 bits).
  static ULONGLONG AttributePartBytes(const NetCdfAttribute* att);
  static ULONGLONG VariablePartBytes(const NetCdfVariable* var);
  static bool WriteAttribute(const NetCdfAttribute* att, StreamProxy* proxy);
  static bool WriteVariable(const NetCdfVariable* var, StreamProxy* proxy);
  // Reads one attribute from a part with `*left` bytes remaining.
  NetCdfAttribute* ReadAttribute(ULONGLONG* left, StreamProxy* proxy) const;
  NetCdfVariable* ReadVariable(ULONG availableBytes, StreamProxy* proxy) const;
  void FreeAll();
};
