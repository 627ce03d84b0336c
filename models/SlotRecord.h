// SlotRecord: the table entries of a record that adds child slots and one
// stored part (optionally a second one with a key per Y or per class) to its
// base: a model class on ModelBase, or a sub-record (one Y of a regression,
// one class of SIMCA) on the plain TagRef.
//
//   class ModelKNN : public SlotRecord<ModelKNN, ModelBase> {
//     SLOT_RECORD_ENTRIES(ModelKNN);
//     // Optional: static void DestroyOwn(TagRef* self) for texts and other
//     // holdings that are not children (run before the slots are released).
//   };
//
// where SLOT_RECORD_ENTRIES declares what the class defines:
//   Own(self): the own children, after the base's: the fixed slots (float
//     arrays, but for at most one string array), and optionally the per-Y
//     or per-class slot array with its count field and type;
//   OwnPartSize(version), EncodeOwn(self, bytes), DecodeOwn(self, bytes,
//     size): the own part, its size for a version and its bytes (keys
//     included; models::StoreKeys / LoadKeys);
//   kWriteSource: the source of the error of a child without a key.
//
// and the constructor calls InstallEntries<ModelKNN>() after setting the type
// code; a model class also sets m_pDescribe = &GuardedDescribeEntry, which
// runs its own DescribeEntry. The entries pass the base's parts and children to the base (for a
// model: ModelBase, 3 parts and 2 or 3 children by version; for a
// sub-record: the version part only, no children).
//
// Stored form after the base parts: the own part (refused for a version word
// of 0 and for a block shorter than the version's size), then, with a slot
// array, one little-endian key per entry (the count read in the own part;
// refused when the keys do not fit the block). Reading the own part frees a
// slot array held before, so that the array always has the count's length.
// While read, a slot gives its stored key; SetChild attaches an object of
// the slot's type over it (an attached object it replaces is released).
// The per-entry children count only while their array exists, and a record
// whose count was read without its keys fails FinalizeRead.
#pragma once

#include <type_traits>

#include "core/ChildSlot.h"
#include "foundation/Assert.h"
#include "foundation/StreamProxy.h"
#include "models/ModelBase.h"
#include "models/ModelSupport.h"

// The children a record adds after its base's.
struct OwnChildren {
  static constexpr ULONG kNoNames = 0xFFFFFFFFu;

  ChildSlot* fixed;            // the fixed slots
  ULONG fixedCount;
  ULONG namesSlot = kNoNames;  // the one fixed slot of a string array (type 12); the others take float arrays
  ChildSlot** each = nullptr;  // the field holding the per-entry array (null: none)
  ULONG* eachCount = nullptr;  // the field holding its count
  ULONG eachType = 0;          // the type code each entry accepts

  // Entries of the per-entry array that exist (0 without the array).
  ULONG EachHeld() const { return each != nullptr && *each != nullptr ? *eachCount : 0; }
  // The type code fixed slot i accepts.
  ULONG FixedType(ULONG i) const { return i == namesSlot ? TAGREF_TYPE_NSTRING_CHAR : TAGREF_TYPE_NVECTOR_FLOAT; }
};

// Declares the entries and the write source of a SlotRecord class.
#define SLOT_RECORD_ENTRIES(Class)                                      \
  static OwnChildren Own(TagRef* self);                                 \
  static ULONG OwnPartSize(ULONG version);                              \
  static void EncodeOwn(TagRef* self, BYTE* bytes);                     \
  static void DecodeOwn(TagRef* self, const BYTE* bytes, ULONG size);   \
  static constexpr const char kWriteSource[] = #Class "::WritePart [child key]"

template <class C, class Base>
class SlotRecord : public Base {
 public:
  using Base::Base;

  static constexpr bool kModel = std::is_base_of_v<ModelBase, Base>;
  // The largest own part of any version.
  static constexpr ULONG kMaxOwnPart = 64;
  // The first part the record stores itself.
  static constexpr ULONG kOwnPart = kModel ? kModelBaseParts : 1;

  static bool DestroyEntry(TagRef* self) {
    if constexpr (requires { C::DestroyOwn(self); }) C::DestroyOwn(self);
    OwnChildren own = C::Own(self);
    ReleaseSlots(own.fixed, own.fixedCount);
    if (own.each != nullptr) FreeSlotArray(*own.each, *own.eachCount);
    if constexpr (kModel) {
      return ModelBase::DestroyEntry(self);
    } else {
      return TagRef::BaseDestroy(self);
    }
  }

  static ULONG PartCountEntry(TagRef* self) { return kOwnPart + (C::Own(self).each != nullptr ? 2 : 1); }

  static ULONG PartSizeEntry(TagRef* self, ULONG part) {
    if (part < kOwnPart) return BasePartSize(self, part);
    const OwnChildren own = C::Own(self);
    if (part == kOwnPart) return C::OwnPartSize(self->m_uVersion);
    if (part == kOwnPart + 1 && own.each != nullptr) {
      const ULONGLONG bytes = 4ull * *own.eachCount;
      return bytes <= 0xFFFFFFFFull ? static_cast<ULONG>(bytes) : 0;
    }
    return 0;
  }

  static bool ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
    if (proxy == nullptr) return false;
    if (part < kOwnPart) {
      if constexpr (kModel) {
        return ModelBase::ReadPartEntry(self, part, availableBytes, proxy);
      } else {
        return TagRef::BaseReadPart(self, part, availableBytes, proxy);
      }
    }
    if (self->m_uVersion == 0) return false;
    OwnChildren own = C::Own(self);
    if (part == kOwnPart) {
      const ULONG size = C::OwnPartSize(self->m_uVersion);
      VM_ASSERT(size <= kMaxOwnPart);
      BYTE bytes[kMaxOwnPart] = {};
      if (availableBytes < size || proxy->Read(bytes, 1, size) != size) return false;
      if (own.each != nullptr) FreeSlotArray(*own.each, *own.eachCount);
      C::DecodeOwn(self, bytes, size);
      return true;
    }
    if (part != kOwnPart + 1 || own.each == nullptr) return false;
    const ULONG count = *own.eachCount;
    if (!KeysFit(count, availableBytes)) return false;
    FreeSlotArray(*own.each, count);
    if (count == 0) return true;
    ChildSlot* slots = NewSlotArray(count);
    if (slots == nullptr) return false;
    if (!ReadSlotKeys(slots, count, proxy)) {
      FreeSlotArray(slots, count);
      return false;
    }
    *own.each = slots;
    return true;
  }

  static bool WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
    if (proxy == nullptr) return false;
    if (part < kOwnPart) {
      if constexpr (kModel) {
        return ModelBase::WritePartEntry(self, part, proxy);
      } else {
        return TagRef::BaseWritePart(self, part, proxy);
      }
    }
    const OwnChildren own = C::Own(self);
    if (part == kOwnPart) {
      if (!SlotsHaveKeys(own.fixed, own.fixedCount, C::kWriteSource)) return false;
      const ULONG size = C::OwnPartSize(self->m_uVersion);
      VM_ASSERT(size <= kMaxOwnPart);
      BYTE bytes[kMaxOwnPart] = {};
      C::EncodeOwn(self, bytes);
      return proxy->Write(bytes, 1, size) == size;
    }
    if (part != kOwnPart + 1 || own.each == nullptr) return false;
    if (*own.each != nullptr) return WriteSlotKeys(*own.each, *own.eachCount, proxy, C::kWriteSource);
    // A count without its array: as many empty keys.
    static constexpr ULONG kChunk = 64;
    const ULONG zeros[kChunk] = {};
    for (ULONG left = *own.eachCount; left > 0;) {
      const ULONG n = left < kChunk ? left : kChunk;
      if (!proxy->WriteU32Array(zeros, n)) return false;
      left -= n;
    }
    return true;
  }

  static bool FinalizeReadEntry(TagRef* self) {
    const OwnChildren own = C::Own(self);
    return own.each == nullptr || *own.eachCount == 0 || *own.each != nullptr;
  }

  static ULONG ChildCountEntry(TagRef* self) {
    const OwnChildren own = C::Own(self);
    return BaseChildren(self) + own.fixedCount + own.EachHeld();
  }

  static TagRef* GetChildEntry(TagRef* self, ULONG index) {
    const ULONG base = BaseChildren(self);
    if constexpr (kModel) {
      if (index < base) return ModelBase::GetChildEntry(self, index);
    }
    ChildSlot* slot = OwnSlot(self, index - base, nullptr);
    return slot != nullptr ? slot->Child() : nullptr;
  }

  static bool SetChildEntry(TagRef* self, ULONG index, TagRef* child) {
    const ULONG base = BaseChildren(self);
    if (child == nullptr) return false;
    if constexpr (kModel) {
      if (index < base) return ModelBase::SetChildEntry(self, index, child);
    }
    ULONG type = 0;
    ChildSlot* slot = OwnSlot(self, index - base, &type);
    return slot != nullptr && child->GetType() == type && slot->Attach(child);
  }

  // The describe entry of a model class: C::DescribeEntry, whose texts may
  // fail to allocate, inside the guard.
  static bool GuardedDescribeEntry(ModelBase* self, ByteBuffer* out) {
    return models::Guarded("ModelBase::DescribeModel", false, [&] { return C::DescribeEntry(self, out); });
  }

  // The number of children of the base (the stored version's while read).
  static ULONG BaseChildren(TagRef* self) {
    if constexpr (kModel) {
      return ModelBase::BaseChildCount(self);
    } else {
      return 0;
    }
  }

 protected:
  // Only when the per-entry array does not exist: stores the count and
  // fills the array with one new tagged T per entry. False when it exists or
  // cannot be made (nothing changes then).
  template <class T>
  bool CreateEntries(ULONG count) {
    const OwnChildren own = C::Own(this);
    if (*own.each != nullptr) return false;
    ChildSlot* slots = NewSlotArray(count);
    for (ULONG i = 0; slots != nullptr && i < count; ++i) {
      T* record = new T;
      if (record == nullptr || !slots[i].Attach(record)) {
        if (record != nullptr) record->DeleteIfUntagged();
        FreeSlotArray(slots, count);
      }
    }
    if (count != 0 && slots == nullptr) return false;
    *own.each = slots;
    *own.eachCount = count;
    return true;
  }

 private:
  static ULONG BasePartSize(TagRef* self, ULONG part) {
    if constexpr (kModel) {
      return ModelBase::PartSizeEntry(self, part);
    } else {
      return TagRef::BaseGetPartSize(self, part);
    }
  }

  // Own slot i (fixed slots first, then the per-entry ones) and the type it
  // accepts; null beyond the last.
  static ChildSlot* OwnSlot(TagRef* self, ULONG i, ULONG* type) {
    const OwnChildren own = C::Own(self);
    if (i < own.fixedCount) {
      if (type != nullptr) *type = own.FixedType(i);
      return &own.fixed[i];
    }
    i -= own.fixedCount;
    if (i >= own.EachHeld()) return nullptr;
    if (type != nullptr) *type = own.eachType;
    return &(*own.each)[i];
  }
};
