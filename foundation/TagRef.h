// TagRef: the base of every tagged, storable record.
//
// A TagRef carries no C++ virtual table. Its leading fields are a type code
// and a table of operation entries (plain function pointers that receive the
// object itself as first argument). A derived class is a plain record that
// inherits TagRef publicly, appends its own fields, and in its constructor
// overwrites the entries it specialises:
//
//   struct MyRecord : TagRef {
//     ULONG m_uValue = 0;
//     MyRecord() {
//       m_uType = TAGREF_TYPE_...;          // its code from TagRefTypes.h
//       m_pDestroy = &MyRecord::DestroyEntry;
//       m_pGetPartCount = ...;              // and so on
//     }
//     static bool DestroyEntry(TagRef* self) {
//       ... free own buffers with TagRefFree ...
//       return TagRef::BaseDestroy(self);   // always end with the base entry
//     }
//   };
//
// Rules for derived classes:
//  - no virtual functions and no members with non-trivial destructors: an
//    object is destroyed through ~TagRef(), which runs the Destroy entry; the
//    Destroy entry is where a class releases what it owns, and it must end by
//    calling TagRef::BaseDestroy (whose false result refuses destruction);
//  - objects live in heap 3 (class operator new / delete use i_malloc /
//    i_free); operator new is noexcept and gives null when the heap is full,
//    so `new MyRecord` must be checked;
//  - buffers an object owns come from TagRefMalloc (zero-filled, heap 3) and
//    go back through TagRefFree.
//
// Sharing: holders take numbered tags (Tag) and give them back (Untag); the
// release of the last live tag deletes the object. An object that was never
// tagged is deleted with DeleteIfUntagged. Member slots that hold a tagged
// object use TagRefAssign, which keeps the pointer and the holder's tag
// together.
//
// Storage: the native file driver writes an object part by part (GetPartCount,
// GetPartSize(p), WritePart(p, proxy) writing exactly GetPartSize(p) bytes),
// then its children (GetChildCount, GetChild(i)); a parent writes each child
// as its key (ChildKey). Reading creates the object by type code with its
// default constructor, calls ReadPart(p, storedSize, proxy) for each part in
// order (a part refuses a block smaller than it needs), hands over the
// children with SetChild(i, child) (while reading, GetChild(i) yields the
// stored child key as StoredKeyAsChild(key)), calls FinalizeRead and
// then sets the version to 8. Part 0 of every class is the base part: the
// 4-byte version word, little-endian. Everything written to a stream is
// byte-exact 32-bit words; pointers never go to a stream.
//
// Failure behaviour:
//  - Untag(0) is refused (false, no change, no deletion);
//  - TagReport returns false when its file cannot be opened and writes nothing;
//  - Tag returns 0 (and hands out nothing) when its bitmap cannot grow;
//  - destroying an object that still has a live tag writes the tag report to
//    "TagReport.txt", declares error 10175 with severity 3 and ends the
//    process with exit code EXIT_FAILURE (kTagRefLiveTagExitCode), never with
//    a success code.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <type_traits>

#include "platwin/types.h"

class StreamProxy;

// Exit code of the process when an object with a live tag is destroyed.
inline constexpr int kTagRefLiveTagExitCode = EXIT_FAILURE;

// Version the file reader gives every record after FinalizeRead, and the
// version of the n-dimensional arrays and the origin stamp.
inline constexpr ULONG kTagRefReadVersion = 8;

class TagRef {
 public:
  // Operation entries. Each receives the object itself first.
  using DestroyEntry = bool (*)(TagRef* self);
  using PartCountEntry = ULONG (*)(TagRef* self);
  using PartSizeEntry = ULONG (*)(TagRef* self, ULONG part);
  using FinalizeReadEntry = bool (*)(TagRef* self);
  using ReadPartEntry = bool (*)(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy);
  using WritePartEntry = bool (*)(TagRef* self, ULONG part, StreamProxy* proxy);
  using ChildCountEntry = ULONG (*)(TagRef* self);
  using GetChildEntry = TagRef* (*)(TagRef* self, ULONG index);
  using SetChildEntry = bool (*)(TagRef* self, ULONG index, TagRef* child);

  // Type 0, version 0, the base entries, no tag, no bitmap.
  TagRef();
  // Runs the object's own Destroy entry; a refusal (live tags) is fatal, see
  // the top of this file.
  ~TagRef();
  TagRef(const TagRef&) = delete;
  TagRef& operator=(const TagRef&) = delete;

  // Objects live in heap 3, the tagged-object heap. Null when it is full.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
  static void* operator new[](std::size_t) = delete;
  static void operator delete[](void*) = delete;

  ULONG GetType() const { return m_uType; }
  ULONG GetVersion() const { return m_uVersion; }

  // Hands out the next tag number (1 for the first; numbers are never
  // reused). 0 when the tag bitmap could not grow (error 10151 declared).
  ULONG Tag();
  // Releases tag t (counting from 1). False without change for t == 0 or t
  // above m_uRefCount. Otherwise clears the tag's bit and returns whether it
  // was set; when no tag is live afterwards the object is deleted before
  // returning (so `this` must not be used after an Untag).
  bool Untag(ULONG t);
  // Deletes the object when no tag is live; otherwise does nothing.
  void DeleteIfUntagged();
  bool HasTags() const;
  // Writes the report of live tags to `path` ("TagReport.txt" in the current
  // folder when null). False when the file cannot be opened.
  bool TagReport(const char* path = nullptr) const;

  // Calls through the operation table.
  ULONG GetPartCount() { return m_pGetPartCount(this); }
  ULONG GetPartSize(ULONG part) { return m_pGetPartSize(this, part); }
  bool FinalizeRead() { return m_pFinalizeRead(this); }
  bool ReadPart(ULONG part, ULONG availableBytes, StreamProxy* proxy) {
    return m_pReadPart(this, part, availableBytes, proxy);
  }
  bool WritePart(ULONG part, StreamProxy* proxy) { return m_pWritePart(this, part, proxy); }
  ULONG GetChildCount() { return m_pGetChildCount(this); }
  TagRef* GetChild(ULONG index) { return m_pGetChild(this, index); }
  bool SetChild(ULONG index, TagRef* child) { return m_pSetChild(this, index, child); }

  // Zero-filled block of heap 3 for the buffers an object owns; null (and
  // error 10151, severity 2, source "TagRef::TagRefMalloc") when it fails.
  static void* TagRefMalloc(ULONG size);
  // As TagRefMalloc (same heap, same report when it fails), but the block is
  // not zero-filled: for a buffer whose every byte the caller writes at once
  // (read from a file, copied from another buffer).
  static void* TagRefMallocForOverwrite(ULONG size);
  // Frees such a block; null is ignored. Consumes the skip flag (below).
  static void TagRefFree(void* block);
  // Raises the process-wide one-shot flag that makes the next TagRefFree of a
  // non-null block leave that block allocated (and lower the flag).
  static void SkipNextFree();

  // ---- child keys ------------------------------------------------------------
  // A parent stores each child in its parts as a 32-bit key. While a file is
  // written, the key is the one under which the file driver stores that child
  // in the same save (its object table, its node table): the driver installs
  // its keying for the time of the save and afterwards puts back the function
  // that SetChildKeyFunction returned. A function gives 0 for an object it
  // has no key for. Without a function, a child's key is a non-zero 32-bit
  // number taken from its address.
  using ChildKeyFunction = ULONG (*)(const TagRef* child);
  static ChildKeyFunction SetChildKeyFunction(ChildKeyFunction fn);
  static ChildKeyFunction GetChildKeyFunction();
  // The key to write for `child`: 0 for null and for a key read from a file
  // (StoredKeyAsChild) that no object has replaced yet, since that key names
  // an object of the file it came from, not one of this write.
  static ULONG ChildKey(const TagRef* child);
  // While a record is being read, GetChild(i) yields the stored key of child
  // i until SetChild hands over the recreated object. A record gives that key
  // as StoredKeyAsChild(key) (null for key 0); the reader turns it back with
  // ChildAsStoredKey. Such a value is never an object: IsStoredKey tells it
  // apart from one (on builds with 64-bit pointers), so that a writer refuses
  // it instead of following it.
  static TagRef* StoredKeyAsChild(ULONG key);
  static ULONG ChildAsStoredKey(const TagRef* child);
  static bool IsStoredKey(const TagRef* child);

  // Installs the entries that record class C defines (or inherits) under
  // their usual names: DestroyEntry, PartCountEntry, PartSizeEntry,
  // FinalizeReadEntry, ReadPartEntry, WritePartEntry, ChildCountEntry,
  // GetChildEntry, SetChildEntry; the others stay as they are. For a
  // derived constructor, after the type code is set.
  template <class C>
  void InstallEntries() {
    if constexpr (requires { &C::DestroyEntry; }) m_pDestroy = &C::DestroyEntry;
    if constexpr (requires { &C::PartCountEntry; }) m_pGetPartCount = &C::PartCountEntry;
    if constexpr (requires { &C::PartSizeEntry; }) m_pGetPartSize = &C::PartSizeEntry;
    if constexpr (requires { &C::FinalizeReadEntry; }) m_pFinalizeRead = &C::FinalizeReadEntry;
    if constexpr (requires { &C::ReadPartEntry; }) m_pReadPart = &C::ReadPartEntry;
    if constexpr (requires { &C::WritePartEntry; }) m_pWritePart = &C::WritePartEntry;
    if constexpr (requires { &C::ChildCountEntry; }) m_pGetChildCount = &C::ChildCountEntry;
    if constexpr (requires { &C::GetChildEntry; }) m_pGetChild = &C::GetChildEntry;
    if constexpr (requires { &C::SetChildEntry; }) m_pSetChild = &C::SetChildEntry;
  }

  // The base entries, for derived entries to call on their way out.
  static bool BaseDestroy(TagRef* self);
  static ULONG BaseGetPartCount(TagRef* self);
  static ULONG BaseGetPartSize(TagRef* self, ULONG part);
  static bool BaseFinalizeRead(TagRef* self);
  static bool BaseReadPart(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy);
  static bool BaseWritePart(TagRef* self, ULONG part, StreamProxy* proxy);
  static ULONG BaseGetChildCount(TagRef* self);
  static TagRef* BaseGetChild(TagRef* self, ULONG index);
  static bool BaseSetChild(TagRef* self, ULONG index, TagRef* child);

  // The record's leading fields, in this order. Entries are pointer-sized in
  // memory; only the parts' bytes ever reach a file.
  ULONG m_uType;                     // type code, TagRefTypes.h
  DestroyEntry m_pDestroy;           // releases own buffers; false refuses
  ULONG m_uVersion;                  // 0 after construction
  PartCountEntry m_pGetPartCount;    // number of stored parts
  PartSizeEntry m_pGetPartSize;      // byte size of a stored part
  FinalizeReadEntry m_pFinalizeRead; // once after all parts and children
  ReadPartEntry m_pReadPart;
  WritePartEntry m_pWritePart;
  ChildCountEntry m_pGetChildCount;
  GetChildEntry m_pGetChild;
  SetChildEntry m_pSetChild;
  ULONG m_uRefCount;                 // number of tags ever handed out
  ULONG* m_pTagBits;                 // bit (t-1)%32 of word (t-1)/32: tag t live

 private:
  void DeleteSelf();
};

// Assigns a tagged member: a pointer together with the tag its holder owns.
//  - slot and new object both null: the tag slot becomes 0; true;
//  - both set: different type codes give false and no change; otherwise the
//    new object is tagged first, then the old one untagged (which may delete
//    it) and the new tag stored;
//  - only the old one set: it is untagged and the tag slot becomes 0;
//  - only the new one set: it is tagged and its tag stored.
// Assigning the object already held keeps it alive with a new tag number.
// False also when tagging the new object fails (no change then).
bool TagRefAssign(TagRef** slot, ULONG* tagSlot, TagRef* newObject);

// The same for a slot typed as a derived class (the slot's type decides T, so
// null and objects of further derived classes are accepted).
template <class T>
bool TagRefAssign(T** slot, ULONG* tagSlot, std::type_identity_t<T>* newObject) {
  TagRef* base = *slot;
  bool ok = TagRefAssign(&base, tagSlot, static_cast<TagRef*>(newObject));
  *slot = static_cast<T*>(base);
  return ok;
}
