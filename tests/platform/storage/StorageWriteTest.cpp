// The compound-file writer: files made with StgCreateDocfile read back
// through the platform's own reader and through an independent one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "StorageTestSupport.h"

namespace {

// Builds compound files from lists of Spec entries and checks that the streams come back byte for
// byte. The expected bytes are not stored: writeSpec and expectContents both derive them from seed
// and length through pattern, and the external checker receives path, seed and length on its
// command line. Each test first removes its own file from an earlier run, because creation without
// STGM_CREATE fails when the file exists. The writing storage is released before the contents are
// checked, since it is opened for exclusive use.
constexpr DWORD kWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kRead = STGM_READ | STGM_SHARE_DENY_WRITE;

struct Spec {
  std::string path;  // storages separated by '/'
  int seed;
  std::size_t length;
};

// Byte i is (i * 31 + seed) mod 256, so seed 2 starts 2, 33, 64. A shorter pattern is the front
// part of a longer one with the same seed, which the append test relies on.
std::vector<std::uint8_t> pattern(int seed, std::size_t length) {
  std::vector<std::uint8_t> d(length);
  for (std::size_t i = 0; i < length; ++i) d[i] = std::uint8_t((i * 31 + std::size_t(seed)) & 0xFF);
  return d;
}

// "Inner/Deeper/Leaf" gives three parts and "Big" gives one. The result has at least one element,
// even for an empty path, so callers may use back() without a check.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = path.find('/', start)) != std::string::npos; start = at + 1)
    parts.push_back(path.substr(start, at - start));
  parts.push_back(path.substr(start));
  return parts;
}

// Lengths lie on both sides of the format's limits: 64-byte mini sectors and the 4096-byte cutoff
// below which streams live in the mini stream. With 512-byte sectors, Huge takes 16384 sectors; at
// 128 entries per FAT sector that is 128 FAT sectors, while the header lists 109.
std::vector<Spec> layout() {
  std::vector<Spec> specs = {
      {"Empty", 0, 0},          {"One", 1, 1},           {"Mini63", 2, 63},          {"Mini64", 3, 64},
      {"Edge4095", 4, 4095},    {"Edge4096", 5, 4096},   {"Edge4097", 6, 4097},      {"Big", 7, 70000},
      {"Inner/Data", 8, 300},   {"Inner/Deeper/Leaf", 9, 5000},
      // More FAT sectors than the header holds: the DIFAT chain is used.
      {"Huge", 10, 8u << 20},
  };
  // Adds twenty siblings, S100 to S233, with lengths 0, 37, 74 up to 703, so the root's directory
  // holds many entries next to the nested storages.
  for (int k = 0; k < 20; ++k) specs.push_back({"S" + std::to_string(100 + k * 7), 20 + k, std::size_t(k * 37)});
  return specs;
}

// Creates the storages on the way and writes the stream in pieces.
void writeSpec(IStorage* root, const Spec& s) {
  std::vector<std::string> parts = split(s.path);
  IStorage* at = root;
  // The extra reference lets the loop release whatever it stands on, the root included, while the
  // caller keeps its own reference.
  at->AddRef();
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    IStorage* next = nullptr;
    std::u16string name = Wide(parts[k]);
    // Opening comes first because specs can share a storage: Inner already exists when
    // Inner/Deeper/Leaf is written after Inner/Data.
    if (FAILED(at->OpenStorage(name.c_str(), nullptr, kWrite, nullptr, 0, &next))) {
      ASSERT_EQ(at->CreateStorage(name.c_str(), kWrite, 0, 0, &next), S_OK);
    }
    at->Release();
    at = next;
  }
  IStream* stream = nullptr;
  ASSERT_EQ(at->CreateStream(Wide(parts.back()).c_str(), kWrite, 0, 0, &stream), S_OK);
  at->Release();
  std::vector<std::uint8_t> data = pattern(s.seed, s.length);
  std::size_t done = 0;
  while (done < data.size()) {
    // 3001 is a multiple of neither 64 nor 512, so writes straddle sector borders. Big's 70000
    // bytes go out as 23 full pieces and one of 977. An empty stream skips the loop but has
    // already been created.
    ULONG n = ULONG(std::min<std::size_t>(data.size() - done, 3001));
    ULONG written = 0;
    ASSERT_EQ(stream->Write(data.data() + done, n, &written), S_OK);
    ASSERT_EQ(written, n);
    done += n;
  }
  stream->Release();
}

// Checks only the listed streams; an extra one in the file goes unnoticed. An empty list still
// proves that the file opens as a storage.
void expectContents(const std::string& file, const std::vector<Spec>& specs) {
  IStorage* stg = nullptr;
  ASSERT_EQ(StgOpenStorage(Wide(file).c_str(), nullptr, kRead, nullptr, 0, &stg), S_OK);
  for (const Spec& s : specs) {
    IStream* stream = nullptr;
    ASSERT_EQ(openPath(stg, split(s.path), STGM_READ | STGM_SHARE_EXCLUSIVE, &stream), S_OK) << s.path;
    std::vector<std::uint8_t> data;
    // Huge fills exactly 128 chunks of 65536 bytes, so its end is seen only by one more read that
    // returns nothing.
    ASSERT_TRUE(readStream(stream, data, 65536));
    EXPECT_EQ(data, pattern(s.seed, s.length)) << s.path;
    stream->Release();
  }
  stg->Release();
}

// Has the file checked by olefile (check_written.py); skips when Debian's
// python3 or its olefile package is missing.
void expectIndependentReaderAgrees(const std::string& file, const std::vector<Spec>& specs) {
  const char* root = std::getenv("VELMARIN_TESTDATA");
  // A skip leaves only this function, not the calling test, so checks placed after the call would
  // still run.
  if (!root || access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  std::string cmd = "/usr/bin/python3 '" + std::string(root) + "/platform/storage/check_written.py' '" + file + "'";
  for (const Spec& s : specs) cmd += " '" + s.path + ":" + std::to_string(s.seed) + ":" + std::to_string(s.length) + "'";
  int status = std::system(cmd.c_str());
  ASSERT_NE(status, -1);
  // std::system returns a wait status, not the exit code; WEXITSTATUS has a meaning only after a
  // normal exit.
  ASSERT_TRUE(WIFEXITED(status)) << "the checker did not exit normally: " << cmd;
  int code = WEXITSTATUS(status);
  if (code == 77) GTEST_SKIP() << "python3-olefile is not installed";
  EXPECT_EQ(code, 0) << cmd;
}

TEST(StgCreateDocfile, WrittenFileReadsBackEverywhere) {
  const std::vector<Spec> specs = layout();
  std::remove("written.cfb");
  IStorage* stg = nullptr;
  ASSERT_EQ(StgCreateDocfile(u"written.cfb", kWrite, 0, &stg), S_OK);
  for (const Spec& s : specs) writeSpec(stg, s);
  ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  stg->Release();
  EXPECT_EQ(StgIsStorageFile(u"written.cfb"), S_OK);
  expectContents("written.cfb", specs);
  expectIndependentReaderAgrees("written.cfb", specs);
}

TEST(StgCreateDocfile, ChangesReachTheFileOnRelease) {
  std::vector<Spec> specs = {{"Keep", 1, 5000}, {"Drop", 2, 100}, {"Old", 3, 10}, {"Grow", 4, 4000}};
  std::remove("changed.cfb");
  IStorage* stg = nullptr;
  ASSERT_EQ(StgCreateDocfile(u"changed.cfb", kWrite, 0, &stg), S_OK);
  for (const Spec& s : specs) writeSpec(stg, s);
  stg->Release();  // no Commit: the final release writes the file

  ASSERT_EQ(StgOpenStorage(u"changed.cfb", nullptr, kWrite, nullptr, 0, &stg), S_OK);
  EXPECT_EQ(stg->DestroyElement(u"Drop"), S_OK);
  // The second removal fails already before any commit, so the open storage sees its own changes.
  EXPECT_EQ(stg->DestroyElement(u"Drop"), STG_E_FILENOTFOUND);
  EXPECT_EQ(stg->RenameElement(u"Old", u"Keep"), STG_E_FILEALREADYEXISTS);
  // The lower-case "old" finds "Old": element names are compared without regard to case.
  EXPECT_EQ(stg->RenameElement(u"old", u"New"), S_OK);
  IStream* grow = nullptr;
  ASSERT_EQ(stg->OpenStream(u"Grow", nullptr, kWrite, 0, &grow), S_OK);
  // Past the mini-stream cutoff: the stream moves to regular sectors.
  LARGE_INTEGER end;
  end.QuadPart = 0;
  grow->Seek(end, STREAM_SEEK_END, nullptr);
  // Generates all 4500 bytes and drops the first 4000, so the 500 appended bytes continue the
  // stream and the whole equals pattern(4, 4500).
  std::vector<std::uint8_t> more = pattern(4, 4500);
  more.erase(more.begin(), more.begin() + 4000);
  ASSERT_EQ(grow->Write(more.data(), ULONG(more.size()), nullptr), S_OK);
  grow->Release();
  ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  stg->Release();

  specs = {{"Keep", 1, 5000}, {"New", 3, 10}, {"Grow", 4, 4500}};
  expectContents("changed.cfb", specs);
  expectIndependentReaderAgrees("changed.cfb", specs);
}

TEST(StgCreateDocfile, RefusesBadRequests) {
  std::remove("refuse.cfb");
  IStorage* stg = nullptr;
  EXPECT_EQ(StgCreateDocfile(u"refuse.cfb", kRead, 0, &stg), STG_E_INVALIDFLAG);
  // Succeeds without STGM_CREATE, so the refused read-only request above left no file behind.
  ASSERT_EQ(StgCreateDocfile(u"refuse.cfb", kWrite, 0, &stg), S_OK);
  IStorage* again = nullptr;
  EXPECT_EQ(StgCreateDocfile(u"refuse.cfb", kWrite, 0, &again), STG_E_FILEALREADYEXISTS);
  // STGM_CREATE permits replacing a file, but not one that stg still holds open.
  EXPECT_EQ(StgCreateDocfile(u"refuse.cfb", kWrite | STGM_CREATE, 0, &again), STG_E_LOCKVIOLATION);
  EXPECT_EQ(StgCreateDocfile(u"no-such-folder/x.cfb", kWrite, 0, &again), STG_E_PATHNOTFOUND);
  EXPECT_EQ(again, nullptr);
  IStream* s = nullptr;
  ASSERT_EQ(stg->CreateStream(u"A", kWrite, 0, 0, &s), S_OK);
  s->Release();
  EXPECT_EQ(stg->CreateStream(u"a", kWrite, 0, 0, &s), STG_E_FILEALREADYEXISTS);
  ASSERT_EQ(stg->CreateStream(u"a", kWrite | STGM_CREATE, 0, 0, &s), S_OK);
  s->Release();
  EXPECT_EQ(stg->CreateStream(u"a/b", kWrite, 0, 0, &s), STG_E_INVALIDNAME);
  EXPECT_EQ(stg->CreateStream(u"", kWrite, 0, 0, &s), STG_E_INVALIDNAME);
  // These are 32 characters. A directory entry has room for 32 UTF-16 units including the
  // terminator, which leaves 31 for the name.
  EXPECT_EQ(stg->CreateStream(u"abcdefghijklmnopqrstuvwxyz012345", kWrite, 0, 0, &s), STG_E_INVALIDNAME);
  EXPECT_EQ(stg->CreateStream(u"abcdefghijklmnopqrstuvwxyz01234", kWrite, 0, 0, &s), S_OK);  // 31 characters
  s->Release();
  stg->Release();
  // After the release the file can be replaced.
  ASSERT_EQ(StgCreateDocfile(u"refuse.cfb", kWrite | STGM_CREATE, 0, &stg), S_OK);
  stg->Release();
  expectContents("refuse.cfb", {});
}

// A Windows path names the same file, and rewriting the file keeps its
// permissions.
TEST(StgCreateDocfile, RewriteKeepsPermissionsAndTakesWindowsPaths) {
  ::mkdir("win", 0777);
  std::remove("win/perm.cfb");
  IStorage* stg = nullptr;
  ASSERT_EQ(StgCreateDocfile(u"win\\perm.cfb", kWrite, 0, &stg), S_OK);
  writeSpec(stg, {"First", 1, 100});
  stg->Release();
  // Sets a mode the creation would not normally give, so a rewrite that replaced the file with
  // default permissions would show below.
  ASSERT_EQ(chmod("win/perm.cfb", 0640), 0);
  EXPECT_EQ(StgIsStorageFile(u"win\\perm.cfb"), S_OK);

  ASSERT_EQ(StgOpenStorage(u"win\\perm.cfb", nullptr, kWrite, nullptr, 0, &stg), S_OK);
  writeSpec(stg, {"Second", 2, 5000});
  ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  stg->Release();
  struct stat st {};
  ASSERT_EQ(stat("win/perm.cfb", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  expectContents("win/perm.cfb", {{"First", 1, 100}, {"Second", 2, 5000}});
}

}  // namespace
