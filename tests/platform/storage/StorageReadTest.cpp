// Tests of reading compound files: detection, opening, streams and nested
// storages byte for byte, sharing and access modes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "Sha256.h"
#include "StorageTestSupport.h"

namespace {

constexpr DWORD kRead = STGM_READ | STGM_SHARE_DENY_WRITE;

TEST(Sha256Helper, KnownDigests) {
  // FIPS 180-2 examples.
  EXPECT_EQ(sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // An array of characters instead of a literal, so no terminator gets into the digest.
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(sha256Hex(abc, 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(StgIsStorageFile, TellsCompoundFilesApart) {
  EXPECT_EQ(StgIsStorageFile(Wide(fixturePath("workbook.xls")).c_str()), S_OK);
  EXPECT_EQ(StgIsStorageFile(Wide(fixturePath("nested.cfb")).c_str()), S_OK);
  // A file of another kind is an answer, S_FALSE, and not an error; only the missing file below
  // gives a failure code.
  EXPECT_EQ(StgIsStorageFile(Wide(fixturePath("workbook.streams.txt")).c_str()), S_FALSE);
  writeAll("empty-is.bin", {});
  EXPECT_EQ(StgIsStorageFile(u"empty-is.bin"), S_FALSE);
  // The signature alone, without a full header, is not a compound file.
  std::vector<std::uint8_t> head = readAll(fixturePath("workbook.xls"));
  // 100 bytes keep the signature but fall short of the 512-byte header.
  head.resize(100);
  writeAll("short.bin", head);
  EXPECT_EQ(StgIsStorageFile(u"short.bin"), S_FALSE);
  EXPECT_EQ(StgIsStorageFile(u"no-such-file.xls"), STG_E_FILENOTFOUND);
}

TEST(StgOpenStorage, RefusesMissingAndForeignFiles) {
  // The non-null marker shows that the failed open sets the pointer to null.
  IStorage* stg = reinterpret_cast<IStorage*>(1);
  EXPECT_EQ(StgOpenStorage(u"no-such-file.xls", nullptr, kRead, nullptr, 0, &stg), STG_E_FILENOTFOUND);
  EXPECT_EQ(stg, nullptr);
  EXPECT_EQ(StgOpenStorage(Wide(fixturePath("workbook.streams.txt")).c_str(), nullptr, kRead, nullptr, 0, &stg),
            STG_E_INVALIDHEADER);
  writeAll("empty-open.bin", {});
  // An empty file, which StgIsStorageFile answers with S_FALSE, is an error when it is to be
  // opened.
  EXPECT_EQ(StgOpenStorage(u"empty-open.bin", nullptr, kRead, nullptr, 0, &stg), STG_E_INVALIDHEADER);
  EXPECT_EQ(stg, nullptr);
  // The access modes are 0, 1 and 2 for read, write and read-write, so 3 is none of them. The
  // flags are refused although the file itself is fine.
  EXPECT_EQ(StgOpenStorage(Wide(fixturePath("workbook.xls")).c_str(), nullptr, STGM_READ | 3, nullptr, 0, &stg),
            STG_E_INVALIDFLAG);
}

TEST(StgOpenStorage, WorkbookStreamOfSpreadsheetReadsByteExact) {
  const std::vector<Listed> listing = readListing("workbook.streams.txt");
  // Stops the test before listing[0] is used if the listing does not have exactly one entry.
  ASSERT_EQ(listing.size(), 1u);
  ASSERT_EQ(listing[0].path[0], "Workbook");
  IStorage* stg = nullptr;
  ASSERT_EQ(StgOpenStorage(Wide(fixturePath("workbook.xls")).c_str(), nullptr, kRead, nullptr, 0, &stg), S_OK);
  IStream* stream = nullptr;
  // "Book" is only part of the stored name, so it must not match; the pointer has to stay null.
  EXPECT_EQ(stg->OpenStream(u"Book", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), STG_E_FILENOTFOUND);
  EXPECT_EQ(stream, nullptr);
  // Names compare without regard to case.
  ASSERT_EQ(stg->OpenStream(u"WORKBOOK", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(readStream(stream, data, 999));
  EXPECT_EQ(data.size(), listing[0].length);
  EXPECT_EQ(sha256Hex(data.data(), data.size()), listing[0].sha256);
  // A BIFF8 workbook starts with a BOF record (0x0809).
  ASSERT_GE(data.size(), 4u);
  EXPECT_EQ(data[0], 0x09);
  EXPECT_EQ(data[1], 0x08);

  STATSTG st;
  ASSERT_EQ(stream->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(st.type, STGTY_STREAM);
  EXPECT_EQ(st.cbSize.QuadPart, listing[0].length);
  // Stat reports the name as stored in the file, not the spelling "WORKBOOK" used to open it.
  EXPECT_EQ(std::u16string(st.pwcsName), u"Workbook");
  // STATFLAG_DEFAULT asks for the name as well, which the caller has to free.
  CoTaskMemFree(st.pwcsName);

  // Seek from the end and read the last bytes again; reading past the end
  // gives nothing and no error.
  LARGE_INTEGER back;
  back.QuadPart = -10;
  ULARGE_INTEGER pos;
  ASSERT_EQ(stream->Seek(back, STREAM_SEEK_END, &pos), S_OK);
  // Ten bytes back from the end gives length - 10, counted from the start of the stream.
  EXPECT_EQ(pos.QuadPart, listing[0].length - 10);
  std::uint8_t tail[16];
  ULONG got = 0;
  // The buffer has room for 16 bytes but only 10 are left: a short read is still S_OK, and the
  // count alone tells how much arrived.
  ASSERT_EQ(stream->Read(tail, sizeof tail, &got), S_OK);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(std::vector<std::uint8_t>(tail, tail + 10), std::vector<std::uint8_t>(data.end() - 10, data.end()));
  ASSERT_EQ(stream->Read(tail, sizeof tail, &got), S_OK);
  EXPECT_EQ(got, 0u);
  LARGE_INTEGER before;
  before.QuadPart = -1;
  // A target before the start is refused, unlike reading at the end, which succeeds with no bytes.
  EXPECT_EQ(stream->Seek(before, STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
  LARGE_INTEGER fwd;
  fwd.QuadPart = 512;
  // The new position is optional, so a null pointer is accepted here.
  ASSERT_EQ(stream->Seek(fwd, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Seek(fwd, STREAM_SEEK_CUR, &pos), S_OK);
  // 512 from the start and 512 more from there make 1024. The read that follows checks that the
  // data really comes from that place.
  EXPECT_EQ(pos.QuadPart, 1024u);
  ASSERT_EQ(stream->Read(tail, 4, &got), S_OK);
  EXPECT_EQ(std::vector<std::uint8_t>(tail, tail + 4), std::vector<std::uint8_t>(&data[1024], &data[1028]));
  // Read-only: no writing.
  EXPECT_EQ(stream->Write(tail, 4, nullptr), STG_E_ACCESSDENIED);
  // The stream is released before the storage it came from.
  stream->Release();
  stg->Release();
}

TEST(StgOpenStorage, NestedStoragesAndMiniStreamReadByteExact) {
  const std::vector<Listed> listing = readListing("nested.streams.txt");
  // The loop below would pass without checking anything if the listing came back empty.
  ASSERT_EQ(listing.size(), 7u);
  IStorage* stg = nullptr;
  ASSERT_EQ(StgOpenStorage(Wide(fixturePath("nested.cfb")).c_str(), nullptr, kRead, nullptr, 0, &stg), S_OK);
  for (const Listed& l : listing) {
    IStream* stream = nullptr;
    // Stops at the first stream that does not open, since the reads below need a valid pointer.
    ASSERT_EQ(openPath(stg, l.path, STGM_READ | STGM_SHARE_EXCLUSIVE, &stream), S_OK) << l.path.back();
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(readStream(stream, data, 61));
    EXPECT_EQ(data.size(), l.length) << l.path.back();
    EXPECT_EQ(sha256Hex(data.data(), data.size()), l.sha256) << l.path.back();
    stream->Release();
  }
  // The root lists its direct elements.
  IEnumSTATSTG* elements = nullptr;
  ASSERT_EQ(stg->EnumElements(0, nullptr, 0, &elements), S_OK);
  // A set makes the comparison below independent of the order in which the elements are listed.
  std::set<std::u16string> names;
  STATSTG st;
  ULONG fetched = 0;
  while (elements->Next(1, &st, &fetched) == S_OK) {
    // The set keeps its own copy of the name, so the original can be freed at the end of the
    // round.
    names.insert(st.pwcsName);
    if (st.type == STGTY_STORAGE) {
      EXPECT_EQ(std::u16string(st.pwcsName), u"Inner");
    }
    CoTaskMemFree(st.pwcsName);
  }
  elements->Release();
  // Inner appears as a single element: what lies inside it must not be listed at this level.
  EXPECT_EQ(names, (std::set<std::u16string>{u"Small", u"Empty", u"Edge4095", u"Edge4096", u"Large", u"Inner"}));
  // A storage is not a stream and the other way round.
  IStream* notStream = nullptr;
  // The name exists but belongs to the other kind of element, and that is reported as not found,
  // not as a separate error.
  EXPECT_EQ(stg->OpenStream(u"Inner", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &notStream), STG_E_FILENOTFOUND);
  IStorage* notStorage = nullptr;
  EXPECT_EQ(stg->OpenStorage(u"Small", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &notStorage),
            STG_E_FILENOTFOUND);
  stg->Release();
}

TEST(StgOpenStorage, SharingConflictsAreLockViolations) {
  // Works on its own copy, so the locks and the read-write opening never touch the fixture.
  writeAll("shared.xls", readAll(fixturePath("workbook.xls")));
  const DWORD exclusive = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  IStorage* first = nullptr;
  ASSERT_EQ(StgOpenStorage(u"shared.xls", nullptr, exclusive, nullptr, 0, &first), S_OK);
  IStorage* second = nullptr;
  // Opening for reading is refused as well, because the first opener shares the file with nobody.
  EXPECT_EQ(StgOpenStorage(u"shared.xls", nullptr, kRead, nullptr, 0, &second), STG_E_LOCKVIOLATION);
  // "./shared.xls" is another spelling of the same file, so the conflict must be recognised by the
  // file and not by the text of its path.
  EXPECT_EQ(StgOpenStorage(u"./shared.xls", nullptr, exclusive, nullptr, 0, &second), STG_E_LOCKVIOLATION);
  // The stream opens with the storage's own read-write, exclusive mode.
  IStream* stream = nullptr;
  EXPECT_EQ(first->OpenStream(u"Book", nullptr, exclusive, 0, &stream), STG_E_FILENOTFOUND);
  ASSERT_EQ(first->OpenStream(u"Workbook", nullptr, exclusive, 0, &stream), S_OK);
  stream->Release();
  // The release ends the exclusive hold; without it the two readers below could not open the file.
  first->Release();
  // Nothing was written: the file is unchanged.
  EXPECT_EQ(readAll("shared.xls"), readAll(fixturePath("workbook.xls")));

  // Readers that deny writing share the file with each other.
  ASSERT_EQ(StgOpenStorage(u"shared.xls", nullptr, kRead, nullptr, 0, &first), S_OK);
  ASSERT_EQ(StgOpenStorage(u"shared.xls", nullptr, kRead, nullptr, 0, &second), S_OK);
  IStorage* writer = nullptr;
  // The writer itself denies nothing to others, yet the readers still deny writing, so it fails:
  // both sides' modes must agree.
  EXPECT_EQ(StgOpenStorage(u"shared.xls", nullptr, STGM_READWRITE | STGM_SHARE_DENY_NONE, nullptr, 0, &writer),
            STG_E_LOCKVIOLATION);
  first->Release();
  second->Release();
  // With both readers gone, the same file opens exclusively, which shows that their shares ended
  // with the release.
  ASSERT_EQ(StgOpenStorage(u"shared.xls", nullptr, exclusive, nullptr, 0, &writer), S_OK);
  writer->Release();
}

TEST(StgOpenStorage, ReadOnlyFileRefusesWriteAccess) {
  writeAll("readonly.xls", readAll(fixturePath("workbook.xls")));
  // Takes away the write permission for everyone, so the refusal comes from the file and not from
  // another opener.
  ASSERT_EQ(chmod("readonly.xls", 0444), 0);
  IStorage* stg = nullptr;
  EXPECT_EQ(StgOpenStorage(u"readonly.xls", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &stg),
            STG_E_ACCESSDENIED);
  ASSERT_EQ(StgOpenStorage(u"readonly.xls", nullptr, kRead, nullptr, 0, &stg), S_OK);
  IStream* stream = nullptr;
  // The storage was opened for reading, and a stream cannot be given more access than its storage
  // has.
  EXPECT_EQ(stg->OpenStream(u"Workbook", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stream),
            STG_E_ACCESSDENIED);
  // Creating an element would change the file, so it is refused in the same way.
  EXPECT_EQ(stg->CreateStream(u"New", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream), STG_E_ACCESSDENIED);
  stg->Release();
  // Gives the write permission back so that a later run can overwrite the file.
  chmod("readonly.xls", 0644);
}

}  // namespace
