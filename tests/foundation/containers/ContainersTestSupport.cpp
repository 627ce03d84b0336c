// Shared helpers of the container tests: error scope with its own log and
// a stand-in native file driver that stores records part by part.
#include "ContainersTestSupport.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "foundation/ErrorLog.h"
#include "foundation/StreamProxy.h"
#include "platwin/win32.h"

// Gives each container test a log of its own and moves tagged records between objects and byte
// vectors through temporary files. Storing writes each part to a separate file and keeps the
// bytes. Restoring feeds the parts back in index order, swaps stored child keys for live objects,
// and only then finalizes the record.
void ContainersTest::SetUp() {
  // A log folder of its own, so that posted messages can be read back.
  m_logFolder = testsupport::FreshTestFolder("logs") + "/";
  testsupport::LogInto(m_logFolder);
  OpenErrorScope();
}

std::vector<std::string> ContainersTest::PostedMessages() const { return testsupport::PostedMessages(m_logFolder); }

namespace {

// The rewind makes reading start at the first byte. An empty vector gives an empty file, and the
// caller closes the result.
std::FILE* TempWith(const std::vector<BYTE>& bytes) {
  std::FILE* f = std::tmpfile();
  if (f != nullptr && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  if (f != nullptr) std::rewind(f);
  return f;
}

}  // namespace

StoredRecord StoreRecord(TagRef* record) {
  StoredRecord stored;
  stored.type = record->GetType();
  const ULONG parts = record->GetPartCount();
  for (ULONG p = 0; p < parts; ++p) {
    // Asked before writing, so the announced size is checked against what WritePart really
    // produced.
    const ULONG size = record->GetPartSize(p);
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    StreamProxy proxy(f);
    EXPECT_TRUE(record->WritePart(p, &proxy)) << "part " << p;
    const long written = std::ftell(f);
    EXPECT_EQ(written, static_cast<long>(size)) << "part " << p << " must write exactly its size";
    // ftell returns -1 on failure; clamping to zero keeps the cast from asking for a huge buffer.
    std::vector<BYTE> bytes(static_cast<size_t>(written > 0 ? written : 0));
    std::rewind(f);
    if (!bytes.empty()) {
      EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
    stored.parts.push_back(bytes);
  }
  return stored;
}

bool ReadOnePart(TagRef* record, ULONG part, const std::vector<BYTE>& bytes) {
  std::FILE* f = TempWith(bytes);
  StreamProxy proxy(f);
  // The block size is the vector's length, so a test can present a short or long block just by
  // resizing it.
  const bool ok = record->ReadPart(part, static_cast<ULONG>(bytes.size()), &proxy);
  // A part never reads beyond its block.
  EXPECT_LE(std::ftell(f), static_cast<long>(bytes.size()));
  std::fclose(f);
  return ok;
}

bool RestoreRecord(TagRef* fresh, const StoredRecord& stored, const std::map<ULONG, TagRef*>& objects) {
  for (ULONG p = 0; p < stored.parts.size(); ++p) {
    if (!ReadOnePart(fresh, p, stored.parts[p])) return false;
  }
  // The test comes before the decrement, so two children are visited as 1, 0 and a childless
  // record skips the loop without unsigned wraparound.
  for (ULONG i = fresh->GetChildCount(); i-- > 0;) {
    const ULONG key = TagRef::ChildAsStoredKey(fresh->GetChild(i));
    // Key 0 is not looked up and that child stays as it is; any other key must be in the map.
    if (key == 0) continue;
    const auto it = objects.find(key);
    if (it == objects.end() || !fresh->SetChild(i, it->second)) return false;
  }
  const bool ok = fresh->FinalizeRead();
  // Set only after FinalizeRead has run, and also when it fails.
  fresh->m_uVersion = kTagRefReadVersion;
  return ok;
}

ULONG WordAt(const std::vector<BYTE>& bytes, size_t offset) {
  ULONG w = 0;
  // Goes from the highest byte down: 02 01 00 00 gives 0, 0, 1, then 1 * 256 + 2 = 258. An offset
  // too near the end makes at() throw.
  for (int i = 3; i >= 0; --i) w = (w << 8) | bytes.at(offset + static_cast<size_t>(i));
  return w;
}
