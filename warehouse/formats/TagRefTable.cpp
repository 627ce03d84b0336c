// TagRefTable: the in-memory tag-reference table of a native project file,
// keyed by the stored object's key.
#include "warehouse/formats/TagRefTable.h"

#include <vector>

#include "foundation/TagRef.h"
#include "warehouse/formats/FileWords.h"

namespace {
// The first of the two header words; the second is M, the number of ids handed out.
constexpr ULONG kTableFormat = 1;
}

TagRefTable::~TagRefTable() { Clear(); }

void TagRefTable::Clear() {
  while (!m_byId.empty()) Remove(m_byId.begin()->second);
}

// The maps are cleaned and the entry deleted before the tag is released, because that release may
// end the object's life. Object and tag are copied out first for this reason.
void TagRefTable::Remove(Entry* entry) {
  m_byId.erase(entry->id);
  m_byKey.erase(entry->key);
  if (entry->object != nullptr) {
    auto it = m_keyOfObject.find(entry->object);
    // An object recorded by SetObject has no entry in this map, and it may be registered under a
    // different key. Only a mapping that leads to this entry is erased.
    if (it != m_keyOfObject.end() && it->second == entry->key) m_keyOfObject.erase(it);
  }
  TagRef* object = entry->object;
  const ULONG tag = entry->tag;
  delete entry;
  if (object != nullptr && tag != 0) object->Untag(tag);
}

TagRefTable::Entry* TagRefTable::Find(ULONG key) {
  auto it = m_byKey.find(key);
  return it == m_byKey.end() ? nullptr : it->second;
}

const TagRefTable::Entry* TagRefTable::Find(ULONG key) const {
  auto it = m_byKey.find(key);
  return it == m_byKey.end() ? nullptr : it->second;
}

bool TagRefTable::Add(TagRef* object, bool* added) {
  if (added != nullptr) *added = false;
  if (object == nullptr) return false;
  if (const ULONG known = KeyOfObject(object); known != 0) {
    // Find cannot fail here: Remove erases the object's mapping together with its key.
    ++Find(known)->refs;
    return true;
  }
  // Keys 1, 2, 3, ... unique within the table (a key read from a file is
  // never handed out again).
  while (m_uNextKey == 0 || m_byKey.count(m_uNextKey) != 0) ++m_uNextKey;
  // Stops before the count of ids would wrap to 0 and repeat them.
  if (m_uHandedOut == 0xFFFFFFFFu) return false;
  // The tag is taken before anything is stored, so a refusal leaves no half-registered entry.
  const ULONG tag = object->Tag();
  if (tag == 0) return false;
  // Parts and first block stay 0 until SetBlockInfo fills them in.
  auto* entry = new Entry{m_uHandedOut, 0, 0, 1, m_uNextKey, object->GetType(), tag, object, false};
  m_byId[entry->id] = entry;
  m_byKey[entry->key] = entry;
  m_keyOfObject[object] = entry->key;
  ++m_uHandedOut;
  ++m_uNextKey;
  if (added != nullptr) *added = true;
  return true;
}

ULONG TagRefTable::KeyOfObject(const TagRef* object) const {
  auto it = m_keyOfObject.find(object);
  return it == m_keyOfObject.end() ? 0 : it->second;
}

bool TagRefTable::Release(ULONG key) {
  Entry* entry = key == 0 ? nullptr : Find(key);
  if (entry == nullptr) return false;
  // A count of 0 read from a file also leads to removal, so it cannot wrap. Ids are not reused:
  // after three adds and the release of the second, ids 0 and 2 remain and M is still 3.
  if (entry->refs > 1) {
    --entry->refs;
  } else {
    Remove(entry);
  }
  return true;
}

ULONG TagRefTable::KeyOfId(ULONG id) const {
  auto it = m_byId.find(id);
  return it == m_byId.end() ? 0 : it->second->key;
}

bool TagRefTable::BlockInfo(ULONG key, ULONG* parts, ULONG* first) const {
  const Entry* entry = Find(key);
  if (entry == nullptr) return false;
  *parts = entry->parts;
  *first = entry->first;
  return true;
}

bool TagRefTable::SetBlockInfo(ULONG key, ULONG parts, ULONG first) {
  Entry* entry = Find(key);
  if (entry == nullptr) return false;
  entry->parts = parts;
  entry->first = first;
  return true;
}

bool TagRefTable::TypeOf(ULONG key, ULONG* type) const {
  const Entry* entry = Find(key);
  if (entry == nullptr) return false;
  *type = entry->type;
  return true;
}

TagRef* TagRefTable::ObjectOf(ULONG key) const {
  const Entry* entry = Find(key);
  return entry == nullptr ? nullptr : entry->object;
}

bool TagRefTable::SetObject(ULONG key, TagRef* object) {
  Entry* entry = Find(key);
  // All refusals come before the tag is taken, so a false return leaves no tag behind.
  if (entry == nullptr || object == nullptr || entry->tag != 0 || entry->object != nullptr) return false;
  const ULONG tag = object->Tag();
  if (tag == 0) return false;
  entry->object = object;
  entry->tag = tag;
  return true;
}

bool TagRefTable::Read(std::FILE* stream, ULONG count) {
  // Entries are added only to an empty table, so ids and keys need checking only against each
  // other.
  if (m_uHandedOut != 0 || !m_byId.empty()) return false;
  BYTE header[kHeaderBytes];
  if (!filewords::ReadBytes(stream, header, kHeaderBytes)) return false;
  const ULONG handedOut = filewords::Get32(header + 4);
  if (count > handedOut) return false;  // every id lies below M
  std::vector<BYTE> raw(static_cast<size_t>(count) * kEntryBytes);
  if (!filewords::ReadBytes(stream, raw.data(), raw.size())) return false;
  for (ULONG i = 0; i < count; ++i) {
    const BYTE* p = raw.data() + static_cast<size_t>(i) * kEntryBytes;
    const ULONG id = filewords::Get32(p);
    const ULONG key = filewords::Get32(p + 16);
    if (id >= handedOut || key == 0 || m_byId.count(id) != 0 || m_byKey.count(key) != 0) {
      // Entries read so far hold no tags, so clearing only frees them. M is still 0 at this point,
      // which leaves the table as it was before the call.
      Clear();
      return false;
    }
    // The six stored words lie at offsets 0 to 20. Tag and object stay empty until SetObject
    // supplies the recreated object.
    auto* entry = new Entry{id,  filewords::Get32(p + 4), filewords::Get32(p + 8), filewords::Get32(p + 12),
                            key, filewords::Get32(p + 20), 0, nullptr, false};
    m_byId[id] = entry;
    m_byKey[key] = entry;
  }
  m_uHandedOut = handedOut;
  return true;
}

bool TagRefTable::Write(std::FILE* stream, ULONG* written) const {
  std::vector<BYTE> raw(static_cast<size_t>(StoredBytes()));
  filewords::Put32(raw.data(), kTableFormat);
  filewords::Put32(raw.data() + 4, m_uHandedOut);
  BYTE* p = raw.data() + kHeaderBytes;
  // The ordered map yields ascending ids. Gaps left by released entries are not written, which is
  // why M is stored separately from the number of entries.
  for (const auto& [id, entry] : m_byId) {
    const ULONG words[6] = {entry->id, entry->parts, entry->first, entry->refs, entry->key, entry->type};
    for (ULONG w = 0; w < 6; ++w) filewords::Put32(p + 4 * w, words[w]);
    p += kEntryBytes;
  }
  // Set before the bytes are written, so the count means something only when the function returns
  // true.
  if (written != nullptr) *written = Size();
  return filewords::WriteBytes(stream, raw.data(), raw.size());
}
