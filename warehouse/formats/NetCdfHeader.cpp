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

  bool Word(ULONGLONG* value, bool wide) {
    BYTE bytes[8] = {};
    const ULONG n = wide ? 8 : 4;
    if (!Read(bytes, n)) return false;
    *value = 0;
    for (ULONG i = 0; i < n; ++i) *value = *value << 8 | bytes[i];
    return true;
  }
  // A count (NON_NEG): 8 bytes in format 5, else 4.
  bool Count(ULONGLONG* value) { return Word(value, m_wide); }
  bool Offset() {
    ULONGLONG ignored = 0;
    return Word(&ignored, m_wideOffsets);
  }
  bool Skip(ULONGLONG n) {
    if (n > Left()) return false;
    BYTE scratch[4096];
    while (n > 0) {
      const ULONG step = n < sizeof scratch ? static_cast<ULONG>(n) : static_cast<ULONG>(sizeof scratch);
      if (!Read(scratch, step)) return false;
      n -= step;
    }
    return true;
  }
  // Padded to a multiple of four bytes.
  bool SkipPadded(ULONGLONG n) { return n <= Left() && Skip((n + 3) / 4 * 4); }
  ULONG CountBytes() const { return m_wide ? 8 : 4; }

 private:
  bool Read(void* out, ULONG n) {
    if (n > Left() || std::fread(out, 1, n, m_stream) != n) return false;
    m_position += n;
    return true;
  }

  std::FILE* m_stream;
  ULONGLONG m_size;
  ULONGLONG m_position = 0;
  bool m_wide;
  bool m_wideOffsets;
};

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

bool Name(HeaderReader& in) {
  ULONGLONG length = 0;
  return in.Count(&length) && length <= kMaxName && in.SkipPadded(length);
}

// A list: its tag and element count, ABSENT (two zeros) allowed. Each
// element takes at least `smallest` bytes, so the count is bounded by what
// is left.
bool ListHead(HeaderReader& in, ULONG tag, ULONGLONG smallest, ULONGLONG* count) {
  ULONGLONG word = 0;
  if (!in.Word(&word, false) || !in.Count(count)) return false;
  if (word == 0 && *count == 0) return true;
  return word == tag && *count <= in.Left() / smallest;
}

bool Attributes(HeaderReader& in, bool wide) {
  ULONGLONG count = 0;
  if (!ListHead(in, kTagAttribute, 4 + 4 + in.CountBytes(), &count)) return false;
  for (ULONGLONG a = 0; a < count; ++a) {
    ULONGLONG type = 0, elements = 0;
    if (!Name(in) || !in.Word(&type, false) || !in.Count(&elements)) return false;
    const ULONG size = TypeBytes(type, wide);
    if (size == 0 || elements > in.Left() / size || !in.SkipPadded(elements * size)) return false;
  }
  return true;
}

}  // namespace

NetCdfHeaderKind CheckNetCdfHeader(std::FILE* stream, ULONGLONG fileSize) {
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
  auto damaged = NetCdfHeaderKind::kDamaged;
  if (!in.Count(&records)) return damaged;
  // Dimensions: a name and a length.
  if (!ListHead(in, kTagDimension, 2ull * in.CountBytes(), &count)) return damaged;
  for (ULONGLONG d = 0; d < count; ++d) {
    ULONGLONG length = 0;
    if (!Name(in) || !in.Count(&length)) return damaged;
  }
  if (!Attributes(in, wide)) return damaged;
  // Variables: a name, dimension ids, attributes, type, size and offset.
  if (!ListHead(in, kTagVariable, 4ull * in.CountBytes() + 8 + 4, &count)) return damaged;
  for (ULONGLONG v = 0; v < count; ++v) {
    ULONGLONG dims = 0, type = 0, size = 0;
    if (!Name(in) || !in.Count(&dims) || dims > kMaxVariableDims || !in.Skip(dims * in.CountBytes()) ||
        !Attributes(in, wide) || !in.Word(&type, false) || TypeBytes(type, wide) == 0 || !in.Count(&size) ||
        !in.Offset()) {
      return damaged;
    }
  }
  return NetCdfHeaderKind::kClassic;
}
