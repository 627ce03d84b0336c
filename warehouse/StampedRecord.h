// StampedRecord and the warehouse payload records (tagged type codes 1023 to
// 1027 and 1029 to 1038): small settings and result records that clients
// keep in the node tree and that the native project file stores.
//
// Every record carries, in the common base StampedRecord: an origin stamp
// (OriginStamp, type 37) telling who created it, an optional string array
// (NStringChar, type 12), two flag bytes, an extra word and a float value
// (default 0.95). Each derived record adds a fixed block of numbers; the
// records 1031 to 1034, 1036 and 1038 also hold a third child, a second
// string array.
//
// Stored form: exactly one part (part 0), little-endian:
//   version (u32), flag A (u8), flag B (u8), key of the stamp (u32),
//   value (f32), key of the string array (u32, 0 when none),
//   extra word (u32; only from version 8 on),
//   then the record's own block.
// That is 4 + 14 bytes of base for version 7 and 4 + 18 from version 8;
// older versions are refused. Every record is made with version 8. Keys are
// the object keys of the native file (TagRef::ChildKey); writing part 0 fails
// (error 10175, "Storvik StampedRecord::WritePart [child key]") when a child
// has no key in the write under way. After a read, GetChild returns the
// stored keys (TagRef::StoredKeyAsChild) until SetChild hands over the
// recreated objects.
//
// Children: 0 the stamp, 1 the string array, 2 the third child (records that
// have one). SetChild(0, type 37) takes the stamp; SetChild(0 or 1, type 12)
// the string array; SetChild(2, type 12) the third child; anything else is
// refused. A slot that held an object releases it when replaced.
//
// Own fields are public members named by position and kind (m_u = u32,
// m_l = i32, m_b = u8 read as a flag, m_by = plain u8, m_f = f32, m_d = f64);
// their meaning belongs to the clients that create the records.
#pragma once

#include "foundation/NString.h"
#include "foundation/OriginStamp.h"
#include "foundation/TagRef.h"

class StreamProxy;

// Type codes of the payload records.
enum : ULONG {
  TAGREF_TYPE_STAMPED_1023 = 1023,
  TAGREF_TYPE_STAMPED_1024 = 1024,
  TAGREF_TYPE_STAMPED_1025 = 1025,
  TAGREF_TYPE_STAMPED_1026 = 1026,
  TAGREF_TYPE_STAMPED_1027 = 1027,
  TAGREF_TYPE_STAMPED_1029 = 1029,
  TAGREF_TYPE_STAMPED_1030 = 1030,
  TAGREF_TYPE_STAMPED_1031 = 1031,
  TAGREF_TYPE_STAMPED_1032 = 1032,
  TAGREF_TYPE_STAMPED_1033 = 1033,
  TAGREF_TYPE_STAMPED_1034 = 1034,
  TAGREF_TYPE_STAMPED_1035 = 1035,
  TAGREF_TYPE_STAMPED_1036 = 1036,
  TAGREF_TYPE_STAMPED_1037 = 1037,
  TAGREF_TYPE_STAMPED_1038 = 1038,
};

// Version every record is made with; stored versions below 7 are refused.
inline constexpr ULONG kStampedRecordVersion = 8;
inline constexpr ULONG kStampedRecordOldestVersion = 7;
inline constexpr float kStampedRecordDefaultValue = 0.95f;

// Field visitors of the own blocks (see StampedRecord::InstallFields).
class StampedFieldVisitor {
 public:
  virtual void U32(ULONG& v) = 0;
  virtual void I32(LONG& v) = 0;
  virtual void U8(BYTE& v) = 0;
  virtual void Flag(bool& v) = 0;
  virtual void F32(float& v) = 0;
  virtual void F64(double& v) = 0;
  // The stored key of the third child.
  virtual void ThirdKey() = 0;

 protected:
  ~StampedFieldVisitor() = default;
};

class StampedRecord : public TagRef {
 public:
  // Makes and tags a new origin stamp. The derived constructor sets the type
  // code and its own fields (InstallFields).
  explicit StampedRecord(BYTE flagB);

  BYTE GetFlagA() const { return m_byFlagA; }
  void SetFlagA(BYTE v) { m_byFlagA = v; }
  BYTE GetFlagB() const { return m_byFlagB; }
  ULONG GetExtraWord() const { return m_uExtraWord; }
  void SetExtraWord(ULONG v) { m_uExtraWord = v; }
  float GetValue() const { return m_fValue; }
  void SetValue(float v) { m_fValue = v; }
  // The stamp (null after a read that stored none).
  OriginStamp* GetStamp() const;
  NStringChar* GetStrings() const;
  // Tags the new array and releases the old one; null clears the slot.
  bool SetStrings(NStringChar* strings);
  bool HasThirdChild() const { return m_bHasThird; }

  // Bytes of part 0: 4 + 18 + the own block.
  ULONG PartSize() const;
  // Bytes of the own block.
  ULONG OwnBlockSize();

  // ---- entries ----
  static bool DestroyEntry(TagRef* self);
  static ULONG PartCountEntry(TagRef* self);
  static ULONG PartSizeEntry(TagRef* self, ULONG part);
  static bool ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy);
  static bool WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy);
  static ULONG ChildCountEntry(TagRef* self);
  static TagRef* GetChildEntry(TagRef* self, ULONG index);
  static bool SetChildEntry(TagRef* self, ULONG index, TagRef* child);

  // ---- fields after the TagRef fields ----
  BYTE m_byFlagA;
  BYTE m_byFlagB;
  ULONG m_uExtraWord;
  float m_fValue;
  // Child slots: the object with the tag this record holds on it, or, after
  // a read and before SetChild, the stored key (m_bKeyPending).
  TagRef* m_pChild[3];
  ULONG m_uChildTag[3];
  ULONG m_uStoredKey[3];
  bool m_bKeyPending[3];
  bool m_bHasThird;
  // Visits the own block of the derived class.
  void (*m_pVisitFields)(StampedRecord* self, StampedFieldVisitor& visitor);

 protected:
  // Derived constructors: `Self` must have `void Fields(StampedFieldVisitor&)`.
  template <class Self>
  void InstallFields(ULONG type, bool hasThird) {
    m_uType = type;
    m_bHasThird = hasThird;
    m_pVisitFields = [](StampedRecord* self, StampedFieldVisitor& v) { static_cast<Self*>(self)->Fields(v); };
  }
  // The third child: a string array (type 12) or null; the setter refuses
  // any other type, as the file reader does in that slot.
  TagRef* GetThird() const;
  bool SetThird(TagRef* child);

 private:
  // Puts `child` into slot `index` with a new tag, releasing what it held.
  bool Assign(ULONG index, TagRef* child);
  void ReleaseSlot(ULONG index);
};

// ---- the records ----

class StampedRecord1023 : public StampedRecord {
 public:
  explicit StampedRecord1023(BYTE flagB = 0);
  ULONG m_uField0 = 1;
  bool m_bField1 = false, m_bField2 = false, m_bField3 = false, m_bField4 = false;
  LONG m_lField5 = 0, m_lField6 = 0, m_lField7 = 0, m_lField8 = 0;
  float m_fField9 = 0.0f, m_fField10 = 0.0f;
  void Fields(StampedFieldVisitor& v);
};

class StampedRecord1024 : public StampedRecord {
 public:
  explicit StampedRecord1024(BYTE flagB = 0);
  ULONG m_uField0 = 0, m_uField1 = 0, m_uField2 = 0;
  bool m_bField3 = false;
  void Fields(StampedFieldVisitor& v);
};

class StampedRecord1025 : public StampedRecord {
 public:
  explicit StampedRecord1025(BYTE flagB = 0);
  ULONG m_uField0 = 0, m_uField1 = 0;
  void Fields(StampedFieldVisitor& v);
};

// Flag B is always 0.
class StampedRecord1026 : public StampedRecord {
 public:
  StampedRecord1026();
  ULONG m_uField0 = 0, m_uField1 = 0;
  bool m_bField2 = false;
  void Fields(StampedFieldVisitor& v);
};

class StampedRecord1027 : public StampedRecord {
 public:
  explicit StampedRecord1027(BYTE flagB = 0);
  ULONG m_uField0 = 0, m_uField1 = 1;
  bool m_bField2 = false;
  LONG m_lField3 = 0;
  void Fields(StampedFieldVisitor& v);
};

class StampedRecord1029 : public StampedRecord {
 public:
  explicit StampedRecord1029(BYTE flagB = 0);
  ULONG m_uField0 = 0, m_uField1 = 0;
  void Fields(StampedFieldVisitor& v);
};

class StampedRecord1030 : public StampedRecord {
 public:
  explicit StampedRecord1030(BYTE flagB = 0);
  ULONG m_uField0 = 1, m_uField1 = 0;
  BYTE m_byField2 = 1;
  LONG m_lField3 = 0;
  BYTE m_byField4 = 2;
  bool m_bField5 = false, m_bField6 = false;
  void Fields(StampedFieldVisitor& v);
};

// One block under three type codes: 1031 (default), 1032 and 1033.
class StampedRecord1031 : public StampedRecord {
 public:
  explicit StampedRecord1031(BYTE flagB = 0, ULONG type = TAGREF_TYPE_STAMPED_1031);
  ULONG m_uField0 = 0;
  LONG m_lField1 = 0;
  ULONG m_uField2 = 0, m_uField3 = 0;
  double m_dField4 = 0.0;
  LONG m_lField5 = 0;
  bool m_bField6 = false;
  LONG m_lField7 = 0;
  float m_fField8 = 0.0f;
  // Field 9 is the key of the third child.
  NStringChar* GetThirdStrings() const { return static_cast<NStringChar*>(GetThird()); }
  bool SetThirdStrings(TagRef* strings) { return SetThird(strings); }
  void Fields(StampedFieldVisitor& v);
};

class StampedRecord1034 : public StampedRecord {
 public:
  explicit StampedRecord1034(BYTE flagB = 0);
  bool m_bField0 = false;
  LONG m_lField1 = 0, m_lField2 = 2;
  ULONG m_uField3 = 0;
  LONG m_lField4 = 1, m_lField5 = 0;
  // Field 6 is the key of the third child.
  TagRef* GetThirdChild() const { return GetThird(); }
  bool SetThirdChild(TagRef* child) { return SetThird(child); }
  void Fields(StampedFieldVisitor& v);
};

// No own block; flag B is always 0.
class StampedRecord1035 : public StampedRecord {
 public:
  StampedRecord1035();
  void Fields(StampedFieldVisitor&) {}
};

class StampedRecord1036 : public StampedRecord {
 public:
  explicit StampedRecord1036(BYTE flagB = 0);
  ULONG m_uField0 = 0;
  // The third child and the word stored after its key go together.
  bool SetThirdWithWord(TagRef* child, ULONG word);
  TagRef* GetThirdWithWord(ULONG* word) const;
  ULONG m_uField2 = 0;
  void Fields(StampedFieldVisitor& v);
};

class StampedRecord1037 : public StampedRecord {
 public:
  explicit StampedRecord1037(BYTE flagB = 0);
  ULONG m_uField0 = 0, m_uField1 = 0, m_uField2 = 0;
  double m_dField3 = 0.0;
  void Fields(StampedFieldVisitor& v);
};

class StampedRecord1038 : public StampedRecord {
 public:
  explicit StampedRecord1038(BYTE flagB = 0);
  ULONG m_uField0 = 0, m_uField1 = 0;
  float m_fField2 = 0.0f, m_fField3 = 0.0f, m_fField4 = 0.0f, m_fField5 = 0.0f;
  // Field 6 is the key of the third child.
  NStringChar* GetThirdStrings() const { return static_cast<NStringChar*>(GetThird()); }
  bool SetThirdStrings(TagRef* strings) { return SetThird(strings); }
  void Fields(StampedFieldVisitor& v);
};

// A new payload record of the given type code (1023 to 1027, 1029 to 1038),
// default-constructed; null for any other code or when heap 3 is full.
StampedRecord* NewStampedRecord(ULONG type);
