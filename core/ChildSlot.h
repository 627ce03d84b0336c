// ChildSlot: one child of a tagged record (TagRef.h) that the record stores
// as a child object in files, and the shared rules for holding it.
//
// A slot holds either
//  - nothing (null pointer, tag 0);
//  - an attached object with the record's own tag on it (tag not 0); or
//  - while the record is being read from a file, the stored key of the
//    child still to come (TagRef::StoredKeyAsChild(key), tag 0).
// A stored key is never an object: releasing a slot gives back the tag of an
// attached object only, so a record abandoned half-read by the file reader
// (some slots still holding keys) is destroyed without touching a key.
//
// The struct is a plain pair of words with no constructor or destructor, as
// TagRef-derived records require of their members (TagRef.h); a record
// releases its slots in its Destroy entry.
#pragma once

#include "foundation/Assert.h"
#include "foundation/TagRef.h"
#include "platwin/types.h"

class StreamProxy;

struct ChildSlot {
  TagRef* m_pObject;  // attached object, stored key, or null
  ULONG m_uTag;       // the holder's tag on an attached object; 0 otherwise

  // Whether the slot holds an object the holder has tagged.
  bool IsAttached() const { return m_pObject != nullptr && m_uTag != 0 && !TagRef::IsStoredKey(m_pObject); }
  // Whether the slot still holds a key read from a file.
  bool HoldsKey() const { return m_pObject != nullptr && !IsAttached(); }
  // The attached object (null for an empty slot or a stored key).
  TagRef* Object() const { return IsAttached() ? m_pObject : nullptr; }
  template <class T>
  T* As() const {
    return static_cast<T*>(Object());
  }
  // What GetChild hands out: the object, or while reading the stored key.
  TagRef* Child() const { return m_pObject; }
  // The key the slot's child is written under (0 for an empty slot and for a
  // stored key that no object replaced).
  ULONG KeyToWrite() const { return TagRef::ChildKey(Object()); }
  // Whether writing the slot would lose its child: an attached object that
  // has no key in the write under way.
  bool LacksKey() const { return IsAttached() && KeyToWrite() == 0; }

  // Gives back the tag on an attached object (which may delete it) and
  // empties the slot; a stored key is simply dropped.
  void Release() {
    TagRef* old = Object();
    const ULONG tag = m_uTag;
    m_pObject = nullptr;
    m_uTag = 0;
    if (old != nullptr) old->Untag(tag);
  }
  // Tags `child` (null empties the slot), then releases what the slot held
  // (an attached object is untagged, a stored key dropped) and stores it.
  // The new tag is taken first, so attaching the object already held keeps
  // it alive. False, with the slot unchanged, when `child` cannot be tagged.
  bool Attach(TagRef* child) {
    VM_ASSERT(!TagRef::IsStoredKey(child));  // only the reader's keys stand in slots, never passed in
    ULONG tag = 0;
    if (child != nullptr && (tag = child->Tag()) == 0) return false;
    Release();
    m_pObject = child;
    m_uTag = tag;
    return true;
  }
  // Checked tagged assignment (TagRefAssign): as Attach, but an object of
  // another type code than the attached one is refused (false, no change).
  bool Assign(TagRef* child) {
    if (child != nullptr && IsAttached() && child->GetType() != m_pObject->GetType()) return false;
    return Attach(child);
  }
  // Releases what the slot held and stores the key read from a file (0: an
  // empty slot).
  void SetStoredKey(ULONG key) {
    Release();
    m_pObject = TagRef::StoredKeyAsChild(key);
  }
};

// Releases every slot of an array.
inline void ReleaseSlots(ChildSlot* slots, ULONG count) {
  for (ULONG i = 0; i < count; ++i) slots[i].Release();
}

// An array of `count` empty slots in the tagged-record heap, for a record
// with one child per Y or per class; null for count 0, for an array beyond
// 32 bits of bytes, or when the heap is full (error 10151).
ChildSlot* NewSlotArray(ULONG count);
// Releases every slot of such an array, frees it and empties the pointer.
void FreeSlotArray(ChildSlot*& slots, ULONG count);
// Whether `count` 32-bit keys fit in a block of `availableBytes` (reckoned
// in 64 bits: a count read from a file never wraps to a small block).
inline bool KeysFit(ULONGLONG count, ULONGLONG availableBytes) { return 4 * count <= availableBytes; }

// Whether every attached child of `count` slots has a key in the write
// under way. A child without one would be lost from the file: then error
// 10175 is declared with `source` and the result is false.
bool SlotsHaveKeys(const ChildSlot* slots, ULONG count, const char* source);
// Writes the keys of `count` slots as little-endian 32-bit words; nothing
// (and false) when SlotsHaveKeys fails.
bool WriteSlotKeys(const ChildSlot* slots, ULONG count, StreamProxy* proxy, const char* source);
// Reads `count` keys and, when all arrived, puts them into the slots
// (releasing what the slots held); false on a short read (no change).
bool ReadSlotKeys(ChildSlot* slots, ULONG count, StreamProxy* proxy);
