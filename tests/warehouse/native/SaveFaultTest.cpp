// Saves of native project files that are cut off or fail at every step
// (each write of the new file, its flush to disk, its rename): over an
// existing file, to a new name (Create, then Save) and with SaveAs. The
// process is killed at the step, or the step fails with ENOSPC or EIO,
// through the fault hook of the platform's save-file layer. Each time the
// name either names nothing, the old file or the complete new file; no
// temporary file is left after the next save; a retry succeeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "foundation/NVector.h"
#include "platwin/win32.h"
#include "tests/warehouse/support/FileTest.h"
#include "warehouse/formats/ReplacementFile.h"

using namespace whtest;

namespace {

constexpr ULONG kNative = 1;
constexpr ULONG kErrSave = 10241;
constexpr ULONG kBigCount = 12000;  // 48 KB of floats: several writes of the stream's buffer
constexpr char kTarget[] = "p.qrl2";
constexpr char kSource[] = "a.qrl2";  // the file SaveAs starts from

enum class Way { kOver, kNewName, kSaveAs };

struct WayCase {
  const char* what;
  Way way;
};
const WayCase kWays[] = {{"over an existing file", Way::kOver},
                         {"to a new name", Way::kNewName},
                         {"with SaveAs to a new name", Way::kSaveAs}};

struct FaultCase {
  const char* what;
  int error;  // an errno value, or PLAT_SAVE_FAULT_KILL
};
const FaultCase kFaults[] = {{"killed", PLAT_SAVE_FAULT_KILL}, {"ENOSPC", ENOSPC}, {"EIO", EIO}};

class SaveFaultTest : public FileTest {
 protected:
  void TearDown() override {
    plat_save_fault(0, 0);
    FileTest::TearDown();
  }

  static float BigValue(ULONG i) { return static_cast<float>(i) * 0.5f + 1.0f; }

  void AddOld(EXTERN_DATA_WAREHOUSE_ID root) {
    auto* v = new NVectorFloat(1, 2);
    v->Set(1.0f, 0);
    v->Set(2.0f, 1);
    AddNamed(root, "old", v);
  }
  void AddBig(EXTERN_DATA_WAREHOUSE_ID root) {
    auto* v = new NVectorFloat(1, kBigCount);
    for (ULONG i = 0; i < kBigCount; ++i) v->Set(BigValue(i), i);
    AddNamed(root, "big", v);
  }
  void AddNamed(EXTERN_DATA_WAREHOUSE_ID root, const char* name, TagRef* data) {
    const EXTERN_DATA_WAREHOUSE_ID node = PutChild(root, edttRESULT, data);
    forest_->Name(node, name);
  }

  // The folder as each way starts: the old file under the target's name
  // (over), nothing (new name), the old file under another name (SaveAs).
  void Prepare(Way way) {
    for (const std::string& name : FilesIn(dir_)) std::remove(PathOf(name).c_str());
    if (way == Way::kNewName) return;
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    Storage* s = NewStorage(&root);
    AddOld(root);
    ASSERT_TRUE(s->Create(PathOf(way == Way::kOver ? kTarget : kSource).c_str(), kNative)) << DescribeErrors();
    ASSERT_TRUE(s->Save(0)) << DescribeErrors();
    Drop(s);
    old_ = ReadFile(PathOf(way == Way::kOver ? kTarget : kSource));
  }

  // The save of the new content (the old node and the big one) the way
  // asks for; whether it succeeded. The storage goes afterwards.
  bool SaveNew(Way way) {
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    Storage* s = NewStorage(&root);
    bool ok = false;
    if (way == Way::kNewName) {
      AddOld(root);
      AddBig(root);
      ok = s->Create(PathOf(kTarget).c_str(), kNative) && s->Save(0);
    } else {
      ok = s->Open(PathOf(way == Way::kOver ? kTarget : kSource).c_str(), kNative, 0) == kNative;
      AddBig(root);
      ok = ok && (way == Way::kOver ? s->Save(0) : s->SaveAs(PathOf(kTarget).c_str(), 0));
    }
    Drop(s);
    return ok;
  }

  // Runs SaveNew in a child process with the fault armed; the child's
  // status.
  int SaveInChild(Way way, unsigned long step, int error) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      plat_save_fault(step, error);
      const bool ok = SaveNew(way);
      // The number of steps when the save went through (kept below 200).
      const unsigned long steps = plat_save_steps();
      ::_exit(ok ? static_cast<int>(std::min(steps, 199ul)) : 255);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  bool HasTarget() const { return GetFileAttributesA(PathOf(kTarget).c_str()) != INVALID_FILE_ATTRIBUTES; }

  // The target is missing (new names only), the old file, or a complete
  // new one; the file SaveAs starts from is untouched.
  void ExpectTargetWhole(Way way) {
    if (way == Way::kSaveAs) {
      EXPECT_EQ(ReadFile(PathOf(kSource)), old_);
    }
    if (!HasTarget()) {
      EXPECT_NE(way, Way::kOver) << "the old file is gone";
      return;
    }
    if (way == Way::kOver && ReadFile(PathOf(kTarget)) == old_) return;
    ExpectComplete();
  }

  void ExpectComplete() {
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    Storage* s = NewStorage(&root);
    ASSERT_EQ(s->Open(PathOf(kTarget).c_str(), kNative, 0), kNative) << DescribeErrors();
    std::set<std::string> names;
    for (EXTERN_DATA_WAREHOUSE_ID c = forest_->LastChild(root); c != 0; c = forest_->NextSibling(c)) {
      char name[64] = {};
      forest_->GetName(c, sizeof name, name);
      names.insert(name);
      if (std::string(name) != "big") continue;
      auto* v = static_cast<NVectorFloat*>(forest_->GetData(c));
      ASSERT_NE(v, nullptr);
      ASSERT_EQ(v->GetNumElements(), kBigCount);
      EXPECT_EQ(v->Get(0), BigValue(0));
      EXPECT_EQ(v->Get(kBigCount - 1), BigValue(kBigCount - 1));
    }
    EXPECT_EQ(names, (std::set<std::string>{"big", "old"}));
    Drop(s);
  }

  // The files of the folder besides the temporary ones: the target (when
  // there) and SaveAs's source.
  std::vector<std::string> Expected(Way way, bool target) const {
    std::vector<std::string> files;
    if (way == Way::kSaveAs) files.push_back(kSource);
    if (target) files.push_back(kTarget);
    std::sort(files.begin(), files.end());
    return files;
  }

  bool HasTemporary() const {
    const std::string prefix = std::string(kTarget) + ReplacementFile::TemporaryPrefix();
    for (const std::string& name : FilesIn(dir_))
      if (name.rfind(prefix, 0) == 0) return true;
    return false;
  }

  std::string old_;
};

TEST_F(SaveFaultTest, EveryStepCutOffOrFailedLeavesTheNameWholeAndTheNextSaveWorks) {
  for (const WayCase& w : kWays) {
    SCOPED_TRACE(w.what);
    ASSERT_NO_FATAL_FAILURE(Prepare(w.way));
    const int counted = SaveInChild(w.way, 0, 0);
    ASSERT_TRUE(WIFEXITED(counted) && WEXITSTATUS(counted) < 199) << counted;
    const unsigned long steps = WEXITSTATUS(counted);
    ASSERT_GE(steps, 6u);  // several writes, the flush to disk, the rename
    for (const FaultCase& f : kFaults) {
      SCOPED_TRACE(f.what);
      for (unsigned long step = 1; step <= steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + " of " + std::to_string(steps));
        ASSERT_NO_FATAL_FAILURE(Prepare(w.way));
        if (f.error == PLAT_SAVE_FAULT_KILL) {
          const int status = SaveInChild(w.way, step, f.error);
          ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        } else {
          plat_save_fault(step, f.error);
          EXPECT_FALSE(SaveNew(w.way));
          plat_save_fault(0, 0);
          EXPECT_EQ(FindError(kErrSave).code, kErrSave) << DescribeErrors();
          EXPECT_EQ(FindError(kErrSave).param, PathOf(kTarget));
          ClearErrors();
          // A failed save removes its own new file.
          EXPECT_EQ(FilesIn(dir_), Expected(w.way, HasTarget()));
        }
        ASSERT_NO_FATAL_FAILURE(ExpectTargetWhole(w.way));
        // The next save of the same content, however it finds the name.
        const Way next = HasTarget() ? Way::kOver : w.way;
        ASSERT_TRUE(SaveNew(next)) << DescribeErrors();
        EXPECT_FALSE(HasTemporary());
        EXPECT_EQ(FilesIn(dir_), Expected(w.way, true));
        ASSERT_NO_FATAL_FAILURE(ExpectComplete());
      }
    }
  }
}

TEST_F(SaveFaultTest, ACreatedStorageLeavesNothingUnderTheNameUntilItsSave) {
  // What the alg-linked model's save does: Create, Save, Close. A save that
  // fails leaves no file, and the same Create then works.
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  Storage* s = NewStorage(&root);
  AddOld(root);
  ASSERT_TRUE(s->Create(PathOf(kTarget).c_str(), kNative)) << DescribeErrors();
  EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{});
  plat_save_fault(1, ENOSPC);
  EXPECT_FALSE(s->Save(0));
  plat_save_fault(0, 0);
  EXPECT_EQ(FindError(kErrSave).code, kErrSave) << DescribeErrors();
  ClearErrors();
  Drop(s);
  EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{});
  Storage* again = NewStorage(&root);
  AddOld(root);
  ASSERT_TRUE(again->Create(PathOf(kTarget).c_str(), kNative)) << DescribeErrors();
  ASSERT_TRUE(again->Save(0)) << DescribeErrors();
  Drop(again);
  EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{kTarget});
  // Closed without a save: still nothing.
  Storage* unsaved = NewStorage(nullptr);
  ASSERT_TRUE(unsaved->Create(PathOf("never.qrl2").c_str(), kNative)) << DescribeErrors();
  Drop(unsaved);
  EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{kTarget});
  // The refusals callers know stay: an existing file, a folder that does
  // not exist.
  Storage* refused = NewStorage(nullptr);
  EXPECT_FALSE(refused->Create(PathOf(kTarget).c_str(), kNative));
  EXPECT_TRUE(HasError(10237, "Storvik Storage::Create")) << DescribeErrors();
  ClearErrors();
  EXPECT_FALSE(refused->Create(PathOf("missing/x.qrl2").c_str(), kNative));
  EXPECT_TRUE(HasError(10238, "Storvik Storage::Create")) << DescribeErrors();
  ClearErrors();
  Drop(refused);
}

struct FormatCase {
  const char* file;
  ULONG type;
  ULONG flags;
};
// The native file, ASCII and CSV through ReplacementFile; the spreadsheet
// written by its library by name.
const FormatCase kFormats[] = {{"x.qrl2", kNative, 0}, {"x.txt", 2, 0}, {"x.csv", 21, 0}, {"x.xls", 3, 1}};

TEST_F(SaveFaultTest, ANameTakenByAnotherFileBeforeTheSaveIsNotReplaced) {
  const ULONG counts[3] = {2, 0, 1};
  const std::vector<std::string> names[3] = {{"a", "b"}, {}, {"y"}};
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.file);
    const EXTERN_DATA_WAREHOUSE_ID root = MakeTable(counts, 3, [](int b, ULONG i, ULONG j) { return b + i + 10.0f * j; },
                                                    names, {"s1", "s2", "s3"});
    Storage* s = StorageOn(root);
    ASSERT_TRUE(s->Create(PathOf(f.file).c_str(), f.type)) << DescribeErrors();
    WriteFile(PathOf(f.file), "someone else's file");
    EXPECT_FALSE(s->Save(f.flags));
    EXPECT_EQ(FindError(kErrSave).code, kErrSave) << DescribeErrors();
    ClearErrors();
    Drop(s);
    EXPECT_EQ(ReadFile(PathOf(f.file)), "someone else's file");
    EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{f.file});
    std::remove(PathOf(f.file).c_str());
    // Without the other file the same save goes through.
    Storage* t = StorageOn(root);
    ASSERT_TRUE(t->Create(PathOf(f.file).c_str(), f.type)) << DescribeErrors();
    EXPECT_TRUE(t->Save(f.flags)) << DescribeErrors();
    Drop(t);
    EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{f.file});
    std::remove(PathOf(f.file).c_str());
    forest_->Remove(root);
  }
}

TEST_F(SaveFaultTest, StaleTemporaryFilesGoButOnesHeldByALiveSaveStay) {
  // Left by killed saves: a complete new file and an empty one; another
  // target's temporary file and a name that only looks alike stay.
  const std::string prefix = std::string(kTarget) + ReplacementFile::TemporaryPrefix();
  WriteFile(PathOf(prefix + "Ab3xYz"), "left by a killed save");
  WriteFile(PathOf(prefix + "000000"), "");
  WriteFile(PathOf(std::string("other.qrl2") + ReplacementFile::TemporaryPrefix() + "Ab3xYz"), "x");
  WriteFile(PathOf(prefix + "toolong1"), "x");
  // One that a live save holds (made the way a save makes it).
  std::string held;
  const int fd = ReplacementFile::MakeTemporary(PathOf(kTarget), &held);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(held.rfind(PathOf(prefix), 0), 0u) << held;
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  Storage* s = NewStorage(&root);
  AddOld(root);
  ASSERT_TRUE(s->Create(PathOf(kTarget).c_str(), kNative)) << DescribeErrors();
  ASSERT_TRUE(s->Save(0)) << DescribeErrors();
  Drop(s);
  std::vector<std::string> expected = {kTarget, held.substr(dir_.size() + 1),
                                       std::string("other.qrl2") + ReplacementFile::TemporaryPrefix() + "Ab3xYz",
                                       prefix + "toolong1"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesIn(dir_), expected);
  ::close(fd);  // the live save ends (killed): the next save removes its file
  EXPECT_EQ(ReplacementFile::RemoveStale(PathOf(kTarget)), 1u);
}

}  // namespace
