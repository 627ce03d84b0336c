// NetCdfHeader: the walk over a netCDF classic header that bounds each of
// its counts and lengths by the bytes left in the file.
#include "warehouse/formats/NetCdfHeader.h"

#include <cstring>

namespace {

constexpr ULONG kTagDimension = 0x0A;
constexpr ULONG kTagVariable = 0x0B;
constexpr ULONG kTagAttribute = 0x0C;
// The library's own limits (NC_MAX_NAME, NC_MAX_VAR_DIMS), which it does
// not check when it reads a header but its callers' buffers rely on.
constexpr ULONGLONG kMaxName = 256;
constexpr ULONGLONG kMaxVariableDims = 1024;

// Big-endian reads within the file's bytes; any read past them fails.
class HeaderReader {
 public:
  HeaderReader(std::FILE* stream, ULONGLONG size, int version)
      : m_stream(stream), m_size(size), m_wide(version == 5), m_wideOffsets(version != 1) {}

  ULONGLONG Left() const { return m_size - m_position; }
  // Bytes read so far, from the first byte after the magic number.
  ULONGLONG Position() const { return m_position; }
  // Set when a read or a count asked for more bytes than are left: the
  // bytes (from the first after the magic number) that would be needed.
  ULONGLONG Shortfall() const { return m_needed; }
  bool Needs(ULONGLONG n) {
    if (n <= Left()) return true;
    if (m_needed == 0) m_needed = n > ~0ull - m_position ? ~0ull : m_position + n;
    return false;
  }

  // Where the field read last (or being read) begins.
  ULONGLONG FieldStart() const { return m_field; }

  bool Word(ULONGLONG* value, bool wide) {
    m_field = m_position;
    BYTE bytes[8] = {};
    const ULONG n = wide ? 8 : 4;
    if (!Read(bytes, n)) return false;
    *value = 0;
    for (ULONG i = 0; i < n; ++i) *value = *value << 8 | bytes[i];
    return true;
  }
  // A count (NON_NEG): 8 bytes in format 5, else 4.
  bool Count(ULONGLONG* value) { return Word(value, m_wide); }
  bool Offset(ULONGLONG* value) { return Word(value, m_wideOffsets); }
  bool Skip(ULONGLONG n) {
    if (!Needs(n)) return false;
    BYTE scratch[4096];
    while (n > 0) {
      const ULONG step = n < sizeof scratch ? static_cast<ULONG>(n) : static_cast<ULONG>(sizeof scratch);
      if (!Read(scratch, step)) return false;
      n -= step;
    }
    return true;
  }
  // Padded to a multiple of four bytes.
  bool SkipPadded(ULONGLONG n) { return Needs(n) && Skip((n + 3) / 4 * 4); }
  // A name's bytes (at most kMaxName, checked by the caller), padded.
  bool Text(ULONGLONG n, std::string* text) {
    if (!Needs(n)) return false;
    text->assign(static_cast<size_t>(n), '\0');
    return (n == 0 || Read(text->data(), static_cast<ULONG>(n))) && Skip((4 - n % 4) % 4);
  }
  ULONG CountBytes() const { return m_wide ? 8 : 4; }

 private:
  bool Read(void* out, ULONG n) {
    if (!Needs(n) || std::fread(out, 1, n, m_stream) != n) return false;
    m_position += n;
    return true;
  }

  std::FILE* m_stream;
  ULONGLONG m_size;
  ULONGLONG m_position = 0;
  ULONGLONG m_needed = 0;
  ULONGLONG m_field = 0;
  bool m_wide;
  bool m_wideOffsets;
};

// a x b, or the largest count when that overflows.
ULONGLONG Times(ULONGLONG a, ULONGLONG b) { return b != 0 && a > ~0ull / b ? ~0ull : a * b; }

// Element size of an external type (the classic six, and in format 5 the
// unsigned and 64-bit ones); 0 for any other.
ULONG TypeBytes(ULONGLONG type, bool wide) {
  switch (type) {
    case 1:
    case 2: return 1;
    case 3: return 2;
    case 4:
    case 5: return 4;
    case 6: return 8;
    case 7: return wide ? 1 : 0;
    case 8: return wide ? 2 : 0;
    case 9: return wide ? 4 : 0;
    case 10:
    case 11: return wide ? 8 : 0;
    default: return 0;
  }
}

bool Name(HeaderReader& in, std::string* text = nullptr) {
  ULONGLONG length = 0;
  if (!in.Count(&length) || length > kMaxName) return false;
  std::string ignored;
  return in.Text(length, text != nullptr ? text : &ignored);
}

// A list: its tag and element count, ABSENT (two zeros) allowed. Each
// element takes at least `smallest` bytes, so the count is bounded by what
// is left.
bool ListHead(HeaderReader& in, ULONG tag, ULONGLONG smallest, ULONGLONG* count) {
  ULONGLONG word = 0;
  if (!in.Word(&word, false) || !in.Count(count)) return false;
  if (word == 0 && *count == 0) return true;
  // A count beyond what is left is a header cut short (or a damaged count).
  return word == tag && (*count <= in.Left() / smallest || in.Needs(Times(*count, smallest)));
}

bool Attributes(HeaderReader& in, bool wide) {
  ULONGLONG count = 0;
  if (!ListHead(in, kTagAttribute, 4 + 4 + in.CountBytes(), &count)) return false;
  for (ULONGLONG a = 0; a < count; ++a) {
    ULONGLONG type = 0, elements = 0;
    if (!Name(in) || !in.Word(&type, false) || !in.Count(&elements)) return false;
    const ULONG size = TypeBytes(type, wide);
    if (size == 0) return false;
    if (elements > in.Left() / size) return in.Needs(Times(elements, size));  // false, noting the shortfall
    if (!in.SkipPadded(elements * size)) return false;
  }
  return true;
}

}  // namespace

// The variables' extents once the header is read: a non-record variable
// holds the product of its dimensions' lengths; a record variable (its first
// dimension the unlimited one, of length 0 in the header) one such slab per
// record, the records `recordBytes` apart.
struct VariableEntry {
  NetCdfExtent extent;
  bool record = false;
  ULONGLONG slab = 0;   // bytes of one record, or of the whole variable
  ULONGLONG vsize = 0;  // the header's size of it
};

void FinishExtents(std::vector<VariableEntry>& entries, ULONGLONG records, NetCdfHeaderFacts* facts) {
  ULONGLONG recordBytes = 0;
  size_t recordVariables = 0;
  for (const VariableEntry& e : entries) {
    if (!e.record) continue;
    recordBytes = recordBytes > ~0ull - e.vsize ? ~0ull : recordBytes + e.vsize;
    ++recordVariables;
  }
  // One record variable alone is not padded between records.
  if (recordVariables == 1) {
    for (const VariableEntry& e : entries) {
      if (e.record) recordBytes = e.slab;
    }
  }
  constexpr ULONGLONG kStreaming = 0xFFFFFFFFull;  // the record count is not known
  for (VariableEntry& e : entries) {
    if (e.record) {
      if (records == 0 || records == kStreaming || e.slab == 0) continue;
      const ULONGLONG before = Times(records - 1, recordBytes);
      e.extent.bytes = before > ~0ull - e.slab ? ~0ull : before + e.slab;
    } else {
      if (e.slab == 0) continue;
      e.extent.bytes = e.slab;
    }
    facts->variables.push_back(e.extent);
  }
}

NetCdfHeaderKind CheckNetCdfHeader(std::FILE* stream, ULONGLONG fileSize, NetCdfHeaderFacts* facts) {
  NetCdfHeaderFacts ignored;
  if (facts == nullptr) facts = &ignored;
  *facts = NetCdfHeaderFacts{};
  BYTE magic[4] = {};
  if (stream == nullptr || std::fseek(stream, 0, SEEK_SET) != 0 || fileSize < 4 ||
      std::fread(magic, 1, 4, stream) != 4 || std::memcmp(magic, "CDF", 3) != 0 ||
      (magic[3] != 1 && magic[3] != 2 && magic[3] != 5)) {
    return NetCdfHeaderKind::kNotClassic;
  }
  const int version = magic[3];
  const bool wide = version == 5;
  HeaderReader in(stream, fileSize - 4, version);
  ULONGLONG records = 0, count = 0;
  // Where the walk stopped, counted from the start of the file.
  // A shortfall beyond 4 GiB (no file this system reads) comes from a
  // damaged count rather than a cut.
  const auto damaged = [&] {
    facts->damagedAt = 4 + in.FieldStart();
    facts->cut = in.Shortfall() != 0 && in.Shortfall() <= 0xFFFFFFFFull - 4;
    facts->needed = facts->cut ? 4 + in.Shortfall() : 0;
    return NetCdfHeaderKind::kDamaged;
  };
  if (!in.Count(&records)) return damaged();
  // Dimensions: a name and a length (0: the unlimited one).
  if (!ListHead(in, kTagDimension, 2ull * in.CountBytes(), &count)) return damaged();
  std::vector<ULONGLONG> lengths;
  for (ULONGLONG d = 0; d < count; ++d) {
    ULONGLONG length = 0;
    if (!Name(in) || !in.Count(&length)) return damaged();
    lengths.push_back(length);
  }
  if (!Attributes(in, wide)) return damaged();
  // Variables: a name, dimension ids, attributes, type, size and offset.
  if (!ListHead(in, kTagVariable, 4ull * in.CountBytes() + 8 + 4, &count)) return damaged();
  std::vector<VariableEntry> entries;
  for (ULONGLONG v = 0; v < count; ++v) {
    VariableEntry e;
    ULONGLONG dims = 0, type = 0;
    if (!Name(in, &e.extent.name) || !in.Count(&dims) || dims > kMaxVariableDims) return damaged();
    // The slab in bytes; a product that overflows is no file this system
    // can hold and counts as beyond any end.
    e.slab = 1;
    for (ULONGLONG k = 0; k < dims; ++k) {
      ULONGLONG id = 0;
      if (!in.Count(&id) || id >= lengths.size()) return damaged();
      if (lengths[id] == 0 && k == 0) {
        e.record = true;
        continue;
      }
      e.slab = Times(e.slab, lengths[id]);
    }
    if (!Attributes(in, wide) || !in.Word(&type, false) || TypeBytes(type, wide) == 0 || !in.Count(&e.vsize) ||
        !in.Offset(&e.extent.begin)) {
      return damaged();
    }
    const ULONG typeBytes = TypeBytes(type, wide);
    e.slab = Times(e.slab, typeBytes);
    entries.push_back(std::move(e));
  }
  FinishExtents(entries, records, facts);
  return NetCdfHeaderKind::kClassic;
}

const NetCdfExtent* VariableBeyondEnd(const NetCdfHeaderFacts& facts, ULONGLONG fileSize) {
  for (const NetCdfExtent& e : facts.variables) {
    if (e.begin > fileSize || e.bytes > fileSize - e.begin) return &e;
  }
  return nullptr;
}
