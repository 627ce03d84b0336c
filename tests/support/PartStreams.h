// Stored parts of tagged records as byte strings, for the tests of record
// classes: write one part through a stream proxy and read one back from
// given bytes, as the native file driver does with its blocks.
#pragma once

#include <cstdio>
#include <string>

#include "foundation/StreamProxy.h"
#include "foundation/TagRef.h"

namespace parttest {

// Whether tag t of an object is live.
inline bool TagLive(const TagRef* r, ULONG t) {
  return r->m_pTagBits != nullptr && t >= 1 && (r->m_pTagBits[(t - 1) / 32] & (1u << ((t - 1) % 32))) != 0;
}

// The bytes WritePart(part) writes; `ok` receives its result.
inline std::string WritePart(TagRef* record, ULONG part, bool* ok = nullptr) {
  std::FILE* f = std::tmpfile();
  StreamProxy proxy(f);
  const bool written = record->WritePart(part, &proxy);
  if (ok != nullptr) *ok = written;
  std::string bytes(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  bytes.resize(got);
  std::fclose(f);
  return bytes;
}

// ReadPart(part, available, ...) over a stream holding `bytes` (available:
// the block size the driver would pass; by default the size of `bytes`).
// `consumed` receives how many bytes the part read.
inline bool ReadPart(TagRef* record, ULONG part, const std::string& bytes, ULONG available = 0xFFFFFFFFu,
                     long* consumed = nullptr) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  StreamProxy proxy(f);
  const bool ok =
      record->ReadPart(part, available == 0xFFFFFFFFu ? static_cast<ULONG>(bytes.size()) : available, &proxy);
  if (consumed != nullptr) *consumed = std::ftell(f);
  std::fclose(f);
  return ok;
}

// Every part of `from` written and read into `to` in order (a record read
// back without its children); false when any part fails.
inline bool CopyParts(TagRef* from, TagRef* to) {
  for (ULONG p = 0; p < from->GetPartCount(); ++p) {
    bool ok = false;
    const std::string bytes = WritePart(from, p, &ok);
    if (!ok || bytes.size() != from->GetPartSize(p) || !ReadPart(to, p, bytes)) return false;
  }
  return true;
}

}  // namespace parttest
