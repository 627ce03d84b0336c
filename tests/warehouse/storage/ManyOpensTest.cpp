// A host that opens, over and over in one process, files whose readers post
// messages (severity 0) that no method clears: a real OPUS file with an
// extra status block and an older model file with a transform record of
// version 0, clearing the warnings between opens as a host's next call
// does. The error heap, sampled after every open, stops growing once
// the stack keeps its bound of messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/ErrorLog.h"
#include "foundation/HeapLib.h"
#include "platwin/win32.h"
#include "tests/warehouse/support/FileTest.h"

using namespace whtest;

namespace {

constexpr ULONG kOpus = 11;
constexpr ULONG kOldModel = 4;
constexpr int kOpens = 2000;  // of each file
constexpr int kSettled = 400;  // opens after which the bound holds

// Busy blocks of the error heap: records, their texts and parameters, the
// control block and handed-out copies.
unsigned ErrorHeapBlocks() {
  HANDLE heap = i_create_heap(I_HEAP_ERRORS, true);
  unsigned n = 0;
  PROCESS_HEAP_ENTRY entry{};
  HeapLock(heap);
  while (HeapWalk(heap, &entry))
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++n;
  HeapUnlock(heap);
  return n;
}

class ManyOpensTest : public FileTest {
 protected:
  // Opens the file on a new root; the root and the storage go again.
  void OpenAndDrop(const std::string& path, ULONG type) {
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    Storage* s = NewStorage(&root);
    ASSERT_EQ(s->Open(path.c_str(), type, 0), type) << path << "\n" << DescribeErrors();
    Drop(s);
    forest_->Remove(root);
  }
};

TEST_F(ManyOpensTest, PostedMessagesDoNotGrowTheErrorHeapWithoutBound) {
  const std::string opus = TestDataFolder() + "/warehouse/opus/BF_lo_01_soil_cal.1";
  const std::string model = TestDataFolder() + "/warehouse/models/legacy_pls.mod";
  if (TestDataFolder().empty()) GTEST_SKIP() << "VELMARIN_TESTDATA is not set";
  // Each file posts its message (seen in the log).
  const std::string log = dir_ + "/log/";
  LogInto(log);
  ASSERT_NO_FATAL_FAILURE(OpenAndDrop(opus, kOpus));
  ASSERT_NO_FATAL_FAILURE(OpenAndDrop(model, kOldModel));
  const std::vector<std::string> posted = PostedMessages(log);
  EXPECT_NE(std::find(posted.begin(), posted.end(),
                      "Storvik BrukerOpusIO::ParseDirectory [Extra Status Block (Absorbance) Ignored]"),
            posted.end());
  EXPECT_NE(std::find(posted.begin(), posted.end(), "Transform version: 0 Model load fails?"), posted.end());
  // Without a log, as most hosts run.
  WritePrivateProfileStringA("Velmarin Locations", "LogFile", nullptr, "Velmarin.ini");
  err_ResetLogConfig();
  const unsigned start = ErrorHeapBlocks();
  unsigned settled = 0, later = 0;
  for (int i = 0; i < kOpens; ++i) {
    ASSERT_NO_FATAL_FAILURE(OpenAndDrop(opus, kOpus));
    ASSERT_NO_FATAL_FAILURE(OpenAndDrop(model, kOldModel));
    // The OPUS file's second data block is a warning, which the host's
    // next call clears.
    ClearErrors();
    unsigned& most = i < kSettled ? settled : later;
    most = std::max(most, ErrorHeapBlocks());
  }
  // Flat: the later opens never need more than the first ones did, and the
  // whole is a few hundred messages (a record and its text each).
  EXPECT_LE(later, settled);
  EXPECT_LE(later, start + 2 * (256 + 64));
  EXPECT_GT(settled, start);  // the messages are there, up to the bound
}

}  // namespace
