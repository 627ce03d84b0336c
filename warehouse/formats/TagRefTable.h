// TagRefTable: the tag-reference table of a native project file in memory.
//
// One entry per stored object: id, number of parts, first block record,
// reference count, key, type code (the 24 stored bytes), the tag the table
// holds on the object (0 when none) and the object (the registered object
// while saving; the recreated object while loading; null when none).
//
// Keys identify objects within one file. Entries read from a file keep the
// keys that file's writer chose (opaque numbers); a table built by a save
// hands out its own keys, 1, 2, 3, ... in registration order, which lead
// back to the object through the entry. Lookups by key and by id are hash
// and ordered maps, so a table read with no entries accepts new ones like
// any other.
#pragma once

#include <cstdio>
#include <map>
#include <unordered_map>

#include "platwin/platwin.h"

class TagRef;

class TagRefTable {
 public:
  static constexpr ULONG kEntryBytes = 24;
  static constexpr ULONG kHeaderBytes = 8;

  struct Entry {
    ULONG id;
    ULONG parts;
    ULONG first;
    ULONG refs;
    ULONG key;
    ULONG type;
    ULONG tag;       // the table's tag on `object`, 0 when none
    TagRef* object;  // null when none
    bool busy;       // being recreated (guards against child loops)
  };

  TagRefTable() = default;
  // Releases every tag the table holds.
  ~TagRefTable();
  TagRefTable(const TagRefTable&) = delete;
  TagRefTable& operator=(const TagRefTable&) = delete;

  // Registers an object for a save: a known object counts one more
  // reference (false is not returned then); a new one gets the next id and
  // key, reference count 1 and a tag. False for null or when it cannot be
  // tagged. `added` tells whether the object was new.
  bool Add(TagRef* object, bool* added = nullptr);
  // The key of a registered object; 0 when none.
  ULONG KeyOfObject(const TagRef* object) const;
  // One reference less; at the last one the entry goes (and its tag is
  // released). False for key 0 or an unknown key.
  bool Release(ULONG key);
  // The key of entry `id`; 0 when there is none.
  ULONG KeyOfId(ULONG id) const;
  bool BlockInfo(ULONG key, ULONG* parts, ULONG* first) const;
  bool SetBlockInfo(ULONG key, ULONG parts, ULONG first);
  bool TypeOf(ULONG key, ULONG* type) const;
  TagRef* ObjectOf(ULONG key) const;
  // Records the recreated object and takes a tag on it, so that it stays
  // alive while the entry may still be reached; false when the key is
  // missing or the entry holds an object already.
  bool SetObject(ULONG key, TagRef* object);
  Entry* Find(ULONG key);
  const Entry* Find(ULONG key) const;

  // Reads the table (only into a table that has handed out no id) with
  // exactly `count` entries; false on a short read, an id not below M, an id
  // or a key met twice, or key 0.
  bool Read(std::FILE* stream, ULONG count);
  // Writes format word, M and the entries in ascending id; false on a short
  // write. `written` receives the number of entries.
  bool Write(std::FILE* stream, ULONG* written) const;
  ULONGLONG StoredBytes() const { return kHeaderBytes + static_cast<ULONGLONG>(m_byId.size()) * kEntryBytes; }

  // Number of ids handed out (M) and of present entries.
  ULONG HandedOut() const { return m_uHandedOut; }
  ULONG Size() const { return static_cast<ULONG>(m_byId.size()); }
  // Calls fn(entry) for every entry in ascending id.
  template <class F>
  void ForEach(F fn) {
    for (auto& [id, entry] : m_byId) fn(*entry);
  }
  // Drops every entry (releasing the table's tags).
  void Clear();

 private:
  void Remove(Entry* entry);

  std::map<ULONG, Entry*> m_byId;
  std::unordered_map<ULONG, Entry*> m_byKey;
  std::unordered_map<const TagRef*, ULONG> m_keyOfObject;
  ULONG m_uHandedOut = 0;
  ULONG m_uNextKey = 1;
};
