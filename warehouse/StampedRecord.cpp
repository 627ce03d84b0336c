// StampedRecord and the warehouse payload records: origin stamp, string
// arrays, flags and each record's block of numbers, stored in native files.
#include "warehouse/StampedRecord.h"

#include <cstring>

#include "foundation/ErrorStack.h"
#include "foundation/MessageCodes.h"
#include "foundation/StreamProxy.h"

namespace {

// Keeps up to three tagged children per record and moves each record through part 0 of a native
// file. A derived record lists its own block once, in Fields, and the base runs that list through
// three visitors that count, read and write, so size and layout agree. Saving turns children into
// file keys; loading leaves those keys pending in the slots until SetChildEntry puts objects
// there. The slot numbers index the four parallel slot arrays and are also the child indexes that
// GetChildEntry and SetChildEntry take.
constexpr ULONG kSlotStamp = 0;
constexpr ULONG kSlotStrings = 1;
constexpr ULONG kSlotThird = 2;
// Base block after the version word: flags (2), stamp key, value, strings
// key (14); from version 8 on also the extra word (18).
constexpr ULONG kBaseBlockV7 = 14;
constexpr ULONG kBaseBlockV8 = 18;

// Byte count of an own block.
class SizeVisitor final : public StampedFieldVisitor {
 public:
  ULONG bytes = 0;
  void U32(ULONG&) override { bytes += 4; }
  void I32(LONG&) override { bytes += 4; }
  void U8(BYTE&) override { bytes += 1; }
  void Flag(bool&) override { bytes += 1; }
  void F32(float&) override { bytes += 4; }
  void F64(double&) override { bytes += 8; }
  // The key has no field to pass, but it takes 4 bytes at the place where Fields calls this.
  void ThirdKey() override { bytes += 4; }
};

// Little-endian field I/O through a stream proxy; `ok` turns false at the
// first short transfer.
class ReadVisitor final : public StampedFieldVisitor {
 public:
  explicit ReadVisitor(StreamProxy* proxy) : m_proxy(proxy) {}
  bool ok = true;
  // Stays 0 for a record whose Fields never calls ThirdKey.
  ULONG thirdKey = 0;
  // Once ok is false the proxy is no longer called, so a whole block can be visited and ok tested
  // once at the end. Skipped calls leave v as it was here, while the kinds below that go through a
  // local then store zero.
  void U32(ULONG& v) override { ok = ok && m_proxy->ReadU32(&v); }
  void I32(LONG& v) override {
    ULONG u = 0;
    U32(u);
    v = static_cast<LONG>(u);
  }
  void U8(BYTE& v) override { ok = ok && m_proxy->Read(&v, 1, 1) == 1; }
  void Flag(bool& v) override {
    BYTE b = 0;
    U8(b);
    v = b != 0;
  }
  void F32(float& v) override {
    ULONG u = 0;
    U32(u);
    // Copies the bit pattern without converting the number: 0x3F733333 becomes 0.95f, not a value
    // near one billion.
    std::memcpy(&v, &u, sizeof v);
  }
  void F64(double& v) override {
    ULONG w[2] = {};
    ok = ok && m_proxy->ReadU32Array(w, 2);
    // The low word comes first, so 1.0 arrives as w[0] = 0 and w[1] = 0x3FF00000. The cast must
    // come before the shift, because shifting a 32-bit value by 32 is undefined.
    const ULONGLONG bits = static_cast<ULONGLONG>(w[1]) << 32 | w[0];
    std::memcpy(&v, &bits, sizeof v);
  }
  void ThirdKey() override { U32(thirdKey); }

 private:
  StreamProxy* m_proxy;
};

class WriteVisitor final : public StampedFieldVisitor {
 public:
  // The key is settled by WritePartEntry beforehand, since the visitor knows nothing of the
  // record's slots.
  WriteVisitor(StreamProxy* proxy, ULONG thirdKey) : m_proxy(proxy), m_thirdKey(thirdKey) {}
  bool ok = true;
  void U32(ULONG& v) override { ok = ok && m_proxy->WriteU32(v); }
  void I32(LONG& v) override {
    ULONG u = static_cast<ULONG>(v);
    U32(u);
  }
  void U8(BYTE& v) override { ok = ok && m_proxy->Write(&v, 1, 1) == 1; }
  void Flag(bool& v) override {
    // Writes exactly 0 or 1, while the reader takes any nonzero byte as true: a stored 2 loads as
    // true and is saved again as 1.
    BYTE b = v ? 1 : 0;
    U8(b);
  }
  void F32(float& v) override {
    ULONG u = 0;
    std::memcpy(&u, &v, sizeof v);
    U32(u);
  }
  void F64(double& v) override {
    ULONGLONG bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    const ULONG w[2] = {static_cast<ULONG>(bits), static_cast<ULONG>(bits >> 32)};
    ok = ok && m_proxy->WriteU32Array(w, 2);
  }
  void ThirdKey() override { U32(m_thirdKey); }

 private:
  StreamProxy* m_proxy;
  ULONG m_thirdKey;
};

}  // namespace

// ---- StampedRecord ----

StampedRecord::StampedRecord(BYTE flagB)
    : m_byFlagA(0),
      m_byFlagB(flagB),
      m_uExtraWord(0),
      m_fValue(kStampedRecordDefaultValue),
      m_pChild{},
      m_uChildTag{},
      m_uStoredKey{},
      m_bKeyPending{},
      m_bHasThird(false),
      m_pVisitFields([](StampedRecord*, StampedFieldVisitor&) {}) {
  // The type code is still unset here, and the field visitor is the empty lambda above, so the own
  // block counts 0 bytes until the derived constructor calls InstallFields.
  m_uVersion = kStampedRecordVersion;
  m_pDestroy = &DestroyEntry;
  m_pGetPartCount = &PartCountEntry;
  m_pGetPartSize = &PartSizeEntry;
  m_pReadPart = &ReadPartEntry;
  m_pWritePart = &WritePartEntry;
  m_pGetChildCount = &ChildCountEntry;
  m_pGetChild = &GetChildEntry;
  m_pSetChild = &SetChildEntry;
  if (auto* stamp = new OriginStamp) {
    // A stamp that could not be tagged has no holder, so it is disposed of here. The record is
    // still made, with slot 0 empty, and GetStamp returns null for it.
    if (!Assign(kSlotStamp, stamp)) stamp->DeleteIfUntagged();
  }
}

OriginStamp* StampedRecord::GetStamp() const {
  // The unchecked cast relies on slot 0 receiving nothing but origin stamps, which the constructor
  // and SetChildEntry see to.
  return m_bKeyPending[kSlotStamp] ? nullptr : static_cast<OriginStamp*>(m_pChild[kSlotStamp]);
}

NStringChar* StampedRecord::GetStrings() const {
  return m_bKeyPending[kSlotStrings] ? nullptr : static_cast<NStringChar*>(m_pChild[kSlotStrings]);
}

TagRef* StampedRecord::GetThird() const {
  return !m_bHasThird || m_bKeyPending[kSlotThird] ? nullptr : m_pChild[kSlotThird];
}

bool StampedRecord::SetStrings(NStringChar* strings) { return Assign(kSlotStrings, strings); }

// Only what the file reader takes back in that slot (a string array), so
// that a record never holds a child that a save would write and a load
// refuse, nor one that the string getters would hand out as another type.
bool StampedRecord::SetThird(TagRef* child) {
  // Null passes the type test and clears the slot. A refusal leaves the child held so far in
  // place.
  if (!m_bHasThird || (child != nullptr && child->GetType() != TAGREF_TYPE_NSTRING_CHAR)) return false;
  return Assign(kSlotThird, child);
}

// Empties the slot before untagging, so that whatever the release sets off finds no stale pointer
// or tag in the record. A pending key has no object behind it and is just dropped; an empty slot
// passes through unchanged.
void StampedRecord::ReleaseSlot(ULONG index) {
  TagRef* old = m_bKeyPending[index] ? nullptr : m_pChild[index];
  const ULONG oldTag = m_uChildTag[index];
  m_pChild[index] = nullptr;
  m_uChildTag[index] = 0;
  m_uStoredKey[index] = 0;
  m_bKeyPending[index] = false;
  if (old != nullptr && oldTag != 0) old->Untag(oldTag);
}

// A child that gives no tag is refused with the slot untouched. Null skips the tagging, clears the
// slot and returns true. Any pending key is dropped as well, which is how an object replaces its
// key after a load.
bool StampedRecord::Assign(ULONG index, TagRef* child) {
  ULONG tag = 0;
  if (child != nullptr) {
    tag = child->Tag();
    if (tag == 0) return false;
  }
  ReleaseSlot(index);  // after the new tag, so that assigning the held object keeps it alive
  m_pChild[index] = child;
  m_uChildTag[index] = tag;
  return true;
}

// Adds up the sizes of the visited fields, not sizeof, so padding never counts. For
// StampedRecord1031 that is 16 + 8 + 4 + 1 + 4 + 4 + 4 = 41 bytes.
ULONG StampedRecord::OwnBlockSize() {
  SizeVisitor size;
  m_pVisitFields(this, size);
  return size.bytes;
}

ULONG StampedRecord::PartSize() const {
  // Uses the version 8 base even for a record read from version 7, because WritePartEntry always
  // writes the extra word: StampedRecord1025 gives 4 + 18 + 8 = 30, though its version 7 part
  // needs only 26. The const_cast is there because visitors take plain references; SizeVisitor
  // changes no field.
  return 4 + kBaseBlockV8 + const_cast<StampedRecord*>(this)->OwnBlockSize();
}

bool StampedRecord::DestroyEntry(TagRef* self) {
  auto* r = static_cast<StampedRecord*>(self);
  // Goes over all three slots whether or not the record has a third, since releasing an empty one
  // does nothing. The children must go before BaseDestroy ends the record.
  for (ULONG i = 0; i < 3; ++i) r->ReleaseSlot(i);
  return BaseDestroy(self);
}

ULONG StampedRecord::PartCountEntry(TagRef*) { return 1; }

ULONG StampedRecord::PartSizeEntry(TagRef* self, ULONG part) {
  return part == 0 ? static_cast<StampedRecord*>(self)->PartSize() : 0;
}

ULONG StampedRecord::ChildCountEntry(TagRef* self) { return static_cast<StampedRecord*>(self)->m_bHasThird ? 3 : 2; }

TagRef* StampedRecord::GetChildEntry(TagRef* self, ULONG index) {
  auto* r = static_cast<StampedRecord*>(self);
  if (index >= ChildCountEntry(self)) return nullptr;
  // While a key is pending the result is a key in the guise of a pointer, not an object;
  // WritePartEntry therefore hands it to ChildKey before anything else.
  return r->m_bKeyPending[index] ? StoredKeyAsChild(r->m_uStoredKey[index]) : r->m_pChild[index];
}

bool StampedRecord::SetChildEntry(TagRef* self, ULONG index, TagRef* child) {
  auto* r = static_cast<StampedRecord*>(self);
  // Null cannot clear a slot through this entry; SetStrings and SetThird do that.
  if (child == nullptr) return false;
  const ULONG type = child->GetType();
  if (index == kSlotStamp && type == TAGREF_TYPE_ORIGIN_STAMP) return r->Assign(kSlotStamp, child);
  // A string array offered at index 0 lands in slot 1 and leaves the stamp alone.
  if ((index == kSlotStamp || index == kSlotStrings) && type == TAGREF_TYPE_NSTRING_CHAR) {
    return r->Assign(kSlotStrings, child);
  }
  if (index == kSlotThird && r->m_bHasThird && type == TAGREF_TYPE_NSTRING_CHAR) return r->Assign(kSlotThird, child);
  return false;
}

bool StampedRecord::ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
  auto* r = static_cast<StampedRecord*>(self);
  if (part != 0 || !BaseReadPart(self, 0, availableBytes, proxy)) return false;
  if (r->m_uVersion < kStampedRecordOldestVersion) return false;
  // Only the lower version bound is checked: anything above 8 is read with the version 8 layout.
  const ULONG base = r->m_uVersion >= kStampedRecordVersion ? kBaseBlockV8 : kBaseBlockV7;
  const ULONG own = r->OwnBlockSize();
  // The first test keeps the second subtraction from wrapping. With 20 bytes at version 8, 16 is
  // less than 18 and the part is refused; 16 - 18 unsigned would be huge and pass. Surplus bytes
  // are accepted and left unread.
  if (availableBytes - 4 < base || availableBytes - 4 - base < own) return false;

  ReadVisitor in(proxy);
  // Base values wait in locals, so a short read leaves the flags, value and slots of the record as
  // they were.
  BYTE flagA = 0, flagB = 0;
  ULONG stampKey = 0, stringsKey = 0, extra = 0;
  float value = 0.0f;
  in.U8(flagA);
  in.U8(flagB);
  in.U32(stampKey);
  in.F32(value);
  in.U32(stringsKey);
  // A version 7 part has no such word, and the record then gets 0.
  if (base == kBaseBlockV8) in.U32(extra);
  if (!in.ok) return false;
  // Unlike the base values, these go straight into the record, so a failure here can leave its own
  // fields partly replaced.
  r->m_pVisitFields(r, in);
  if (!in.ok) return false;

  r->m_byFlagA = flagA;
  r->m_byFlagB = flagB;
  r->m_fValue = value;
  r->m_uExtraWord = extra;
  // The slots now hold the stored keys (the constructor's stamp goes).
  const ULONG keys[3] = {stampKey, stringsKey, in.thirdKey};
  for (ULONG i = 0; i < ChildCountEntry(self); ++i) {
    // Must come before the two lines below, as it zeroes the key and the pending mark. A key of 0
    // leaves the slot simply empty.
    r->ReleaseSlot(i);
    r->m_uStoredKey[i] = keys[i];
    r->m_bKeyPending[i] = keys[i] != 0;
  }
  return true;
}

bool StampedRecord::WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
  auto* r = static_cast<StampedRecord*>(self);
  if (part != 0 || proxy == nullptr) return false;
  // Every child goes into the part as the key the writer knows it by. A
  // child without one (not part of this write, or a key read from another
  // file that no object replaced) would leave a key that names nothing, and
  // the child would be lost from the file: the write fails instead.
  ULONG keys[3] = {};
  // All keys are settled before the first byte is written, so a refusal puts nothing into the
  // stream.
  for (ULONG slot = 0; slot < ChildCountEntry(self); ++slot) {
    const TagRef* child = GetChildEntry(self, slot);
    keys[slot] = ChildKey(child);
    if (child != nullptr && keys[slot] == 0) {
      err_Declare("Storvik StampedRecord::WritePart [child key]", ERR_SEV_ERROR, ERR_CODE_PROGRAM_ERROR, 0);
      return false;
    }
  }
  // The part is always written in the current layout, extra word included,
  // so the version word says so too (a record read from a version-7 part
  // and not finalized still carries 7).
  if (r->m_uVersion < kStampedRecordVersion) r->m_uVersion = kStampedRecordVersion;
  if (!BaseWritePart(self, 0, proxy)) return false;
  WriteVisitor out(proxy, keys[kSlotThird]);
  // The visitor takes references, hence the copies. The order below must match ReadPartEntry:
  // counted from the start of the part, flags at 4 and 5, stamp key at 6, value at 10, strings key
  // at 14, extra word at 18, own block from 22.
  BYTE flagA = r->m_byFlagA, flagB = r->m_byFlagB;
  ULONG stampKey = keys[kSlotStamp], stringsKey = keys[kSlotStrings], extra = r->m_uExtraWord;
  float value = r->m_fValue;
  out.U8(flagA);
  out.U8(flagB);
  out.U32(stampKey);
  out.F32(value);
  out.U32(stringsKey);
  out.U32(extra);
  r->m_pVisitFields(r, out);
  return out.ok;
}

// ---- the records ----

StampedRecord1023::StampedRecord1023(BYTE flagB) : StampedRecord(flagB) {
  InstallFields<StampedRecord1023>(TAGREF_TYPE_STAMPED_1023, false);
}
// The order and kind of these calls are the file layout. The own block has no version of its own,
// so an added field would make ReadPartEntry refuse parts saved without it as too short.
void StampedRecord1023::Fields(StampedFieldVisitor& v) {
  v.U32(m_uField0);
  v.Flag(m_bField1);
  v.Flag(m_bField2);
  v.Flag(m_bField3);
  v.Flag(m_bField4);
  v.I32(m_lField5);
  v.I32(m_lField6);
  v.I32(m_lField7);
  v.I32(m_lField8);
  v.F32(m_fField9);
  v.F32(m_fField10);
}

StampedRecord1024::StampedRecord1024(BYTE flagB) : StampedRecord(flagB) {
  InstallFields<StampedRecord1024>(TAGREF_TYPE_STAMPED_1024, false);
}
void StampedRecord1024::Fields(StampedFieldVisitor& v) {
  v.U32(m_uField0);
  v.U32(m_uField1);
  v.U32(m_uField2);
  v.Flag(m_bField3);
}

StampedRecord1025::StampedRecord1025(BYTE flagB) : StampedRecord(flagB) {
  InstallFields<StampedRecord1025>(TAGREF_TYPE_STAMPED_1025, false);
}
void StampedRecord1025::Fields(StampedFieldVisitor& v) {
  v.U32(m_uField0);
  v.U32(m_uField1);
}

StampedRecord1026::StampedRecord1026() : StampedRecord(0) {
  InstallFields<StampedRecord1026>(TAGREF_TYPE_STAMPED_1026, false);
}
void StampedRecord1026::Fields(StampedFieldVisitor& v) {
  v.U32(m_uField0);
  v.U32(m_uField1);
  v.Flag(m_bField2);
}

StampedRecord1027::StampedRecord1027(BYTE flagB) : StampedRecord(flagB) {
  InstallFields<StampedRecord1027>(TAGREF_TYPE_STAMPED_1027, false);
}
void StampedRecord1027::Fields(StampedFieldVisitor& v) {
  v.U32(m_uField0);
  v.U32(m_uField1);
  v.Flag(m_bField2);
  v.I32(m_lField3);
}

StampedRecord1029::StampedRecord1029(BYTE flagB) : StampedRecord(flagB) {
  InstallFields<StampedRecord1029>(TAGREF_TYPE_STAMPED_1029, false);
}
void StampedRecord1029::Fields(StampedFieldVisitor& v) {
  v.U32(m_uField0);
  v.U32(m_uField1);
}

StampedRecord1030::StampedRecord1030(BYTE flagB) : StampedRecord(flagB) {
  InstallFields<StampedRecord1030>(TAGREF_TYPE_STAMPED_1030, false);
}
void StampedRecord1030::Fields(StampedFieldVisitor& v) {
  v.U32(m_uField0);
  v.U32(m_uField1);
  // U8 keeps the whole byte, where Flag would turn the default 2 of m_byField4 into 1.
  v.U8(m_byField2);
  v.I32(m_lField3);
  v.U8(m_byField4);
  v.Flag(m_bField5);
  v.Flag(m_bField6);
}

StampedRecord1031::StampedRecord1031(BYTE flagB, ULONG type) : StampedRecord(flagB) {
  // Any other code falls back to 1031, so this block is never labelled with a foreign type.
  if (type != TAGREF_TYPE_STAMPED_1032 && type != TAGREF_TYPE_STAMPED_1033) type = TAGREF_TYPE_STAMPED_1031;
  InstallFields<StampedRecord1031>(type, true);
}
void StampedRecord1031::Fields(StampedFieldVisitor& v) {
  v.U32(m_uField0);
  v.I32(m_lField1);
  v.U32(m_uField2);
  v.U32(m_uField3);
  v.F64(m_dField4);
  v.I32(m_lField5);
  v.Flag(m_bField6);
  v.I32(m_lField7);
  v.F32(m_fField8);
  // A third child needs both this call and the true given to InstallFields. Without the call its
  // key would never reach the file; without the true the slot is not counted as a child.
  v.ThirdKey();
}

StampedRecord1034::StampedRecord1034(BYTE flagB) : StampedRecord(flagB) {
  InstallFields<StampedRecord1034>(TAGREF_TYPE_STAMPED_1034, true);
}
void StampedRecord1034::Fields(StampedFieldVisitor& v) {
  v.Flag(m_bField0);
  v.I32(m_lField1);
  v.I32(m_lField2);
  v.U32(m_uField3);
  v.I32(m_lField4);
  v.I32(m_lField5);
  v.ThirdKey();
}

StampedRecord1035::StampedRecord1035() : StampedRecord(0) {
  // With an empty own block the part is just 4 + 18 = 22 bytes.
  InstallFields<StampedRecord1035>(TAGREF_TYPE_STAMPED_1035, false);
}

StampedRecord1036::StampedRecord1036(BYTE flagB) : StampedRecord(flagB) {
  InstallFields<StampedRecord1036>(TAGREF_TYPE_STAMPED_1036, true);
}
bool StampedRecord1036::SetThirdWithWord(TagRef* child, ULONG word) {
  // The word changes only once the child is accepted, so a refused child leaves the old pair
  // intact. A null child clears the slot and still stores the word.
  if (!SetThird(child)) return false;
  m_uField2 = word;
  return true;
}
TagRef* StampedRecord1036::GetThirdWithWord(ULONG* word) const {
  // The word is handed out even when the child comes back null, as it does while its key is
  // pending.
  if (word != nullptr) *word = m_uField2;
  return GetThird();
}
void StampedRecord1036::Fields(StampedFieldVisitor& v) {
  v.U32(m_uField0);
  // The key lies between the two words here, not at the end as in the other records with a third
  // child.
  v.ThirdKey();
  v.U32(m_uField2);
}

StampedRecord1037::StampedRecord1037(BYTE flagB) : StampedRecord(flagB) {
  InstallFields<StampedRecord1037>(TAGREF_TYPE_STAMPED_1037, false);
}
void StampedRecord1037::Fields(StampedFieldVisitor& v) {
  v.U32(m_uField0);
  v.U32(m_uField1);
  v.U32(m_uField2);
  v.F64(m_dField3);
}

StampedRecord1038::StampedRecord1038(BYTE flagB) : StampedRecord(flagB) {
  InstallFields<StampedRecord1038>(TAGREF_TYPE_STAMPED_1038, true);
}
void StampedRecord1038::Fields(StampedFieldVisitor& v) {
  v.U32(m_uField0);
  v.U32(m_uField1);
  v.F32(m_fField2);
  v.F32(m_fField3);
  v.F32(m_fField4);
  v.F32(m_fField5);
  v.ThirdKey();
}

StampedRecord* NewStampedRecord(ULONG type) {
  switch (type) {
    case TAGREF_TYPE_STAMPED_1023: return new StampedRecord1023;
    case TAGREF_TYPE_STAMPED_1024: return new StampedRecord1024;
    case TAGREF_TYPE_STAMPED_1025: return new StampedRecord1025;
    case TAGREF_TYPE_STAMPED_1026: return new StampedRecord1026;
    case TAGREF_TYPE_STAMPED_1027: return new StampedRecord1027;
    case TAGREF_TYPE_STAMPED_1029: return new StampedRecord1029;
    case TAGREF_TYPE_STAMPED_1030: return new StampedRecord1030;
    case TAGREF_TYPE_STAMPED_1031:
    case TAGREF_TYPE_STAMPED_1032:
    // The three codes share one class, so the code must be passed on; otherwise a 1032 record
    // would come back as 1031.
    case TAGREF_TYPE_STAMPED_1033: return new StampedRecord1031(0, type);
    case TAGREF_TYPE_STAMPED_1034: return new StampedRecord1034;
    case TAGREF_TYPE_STAMPED_1035: return new StampedRecord1035;
    case TAGREF_TYPE_STAMPED_1036: return new StampedRecord1036;
    case TAGREF_TYPE_STAMPED_1037: return new StampedRecord1037;
    case TAGREF_TYPE_STAMPED_1038: return new StampedRecord1038;
    // Code 1028 ends here too. A new record type needs its own case above, or it yields null.
    default: return nullptr;
  }
}
