#include "ContainersTestSupport.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "foundation/ErrorLog.h"
#include "foundation/StreamProxy.h"

void ContainersTest::SetUp() {
  // A log folder of its own, so that posted messages can be read back.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  m_logFolder = std::filesystem::current_path().string() + "/log_" + info->test_suite_name() + "_" + info->name() + "/";
  std::filesystem::remove_all(m_logFolder);
  std::filesystem::create_directories(m_logFolder);
  WritePrivateProfileStringA("Velmarin Locations", "LogFile", m_logFolder.c_str(), "Velmarin.ini");
  err_ResetLogConfig();
  m_scope = err_StartErrorHandling();
  ASSERT_NE(m_scope, 0u);
}

void ContainersTest::TearDown() { err_HaltErrorHandling(m_scope); }

ULONG ContainersTest::NewestErrorCode() {
  void* record = err_IsError();
  ULONG code = 0;
  if (record != nullptr) err_GetCode(record, code);
  return record == nullptr ? 0 : code;
}

std::string ContainersTest::NewestErrorSource() {
  void* record = err_IsError();
  char* text = nullptr;
  if (record == nullptr || !err_GetSource(record, text) || text == nullptr) return {};
  return text;
}

ULONG ContainersTest::NewestErrorSeverity() {
  void* record = err_IsError();
  ULONG severity = 0;
  if (record != nullptr) err_GetSeverity(record, severity);
  return severity;
}

void ContainersTest::ClearErrors() {
  void* record = err_IsError();
  if (record != nullptr) err_ClearAll(record);
}

std::vector<std::string> ContainersTest::PostedMessages() const {
  std::vector<std::string> found;
  std::FILE* f = std::fopen((m_logFolder + "Log.txt").c_str(), "rb");
  if (f == nullptr) return found;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  // "  MESSAGE <address>: <text>\r\n"
  const std::string tag = "  MESSAGE ";
  for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
    const size_t colon = text.find(": ", at);
    const size_t end = text.find("\r\n", colon);
    if (colon == std::string::npos || end == std::string::npos) break;
    found.push_back(text.substr(colon + 2, end - colon - 2));
  }
  return found;
}

namespace {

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
    const ULONG size = record->GetPartSize(p);
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    StreamProxy proxy(f);
    EXPECT_TRUE(record->WritePart(p, &proxy)) << "part " << p;
    const long written = std::ftell(f);
    EXPECT_EQ(written, static_cast<long>(size)) << "part " << p << " must write exactly its size";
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
  for (ULONG i = fresh->GetChildCount(); i-- > 0;) {
    const ULONG key = TagRef::ChildAsStoredKey(fresh->GetChild(i));
    if (key == 0) continue;
    const auto it = objects.find(key);
    if (it == objects.end() || !fresh->SetChild(i, it->second)) return false;
  }
  const bool ok = fresh->FinalizeRead();
  fresh->m_uVersion = kTagRefReadVersion;
  return ok;
}

ULONG WordAt(const std::vector<BYTE>& bytes, size_t offset) {
  ULONG w = 0;
  for (int i = 3; i >= 0; --i) w = (w << 8) | bytes.at(offset + static_cast<size_t>(i));
  return w;
}
