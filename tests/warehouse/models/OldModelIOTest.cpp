// Model files of the older binary format through a storage of file type 4:
// the files that fixtures/make_legacy_models.py built from the format's
// layout load with the values it wrote (every handled kind on both sides of
// every version gate, the transform record in both forms under every
// marker) or fail with the error and step it names, and every non-empty
// prefix of a few files fails as cut short (10255) with the source of the
// step that ran out, leaving nothing below the root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "tests/warehouse/models/ModelDump.h"
#include "tests/warehouse/models/ModelFiles.h"
#include "tests/warehouse/support/FileTest.h"
#include "warehouse/formats/ModelIO.h"
#include "warehouse/formats/OldModelIO.h"

using namespace whtest;
using namespace modelfiles;

namespace {

// The tab-separated lines of a fixture table (comments left out).
std::vector<std::vector<std::string>> Rows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, '\t')) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

// What a file must load as: its models' keys and values, or its error.
struct Expected {
  std::string error;  // "<code>\t<source>" of a file that fails
  long models = -1;
  std::map<std::string, std::string> values;
};

std::map<std::string, Expected> ExpectedFiles() {
  std::map<std::string, Expected> files;
  for (const auto& row : Rows(Fixture("legacy_expected.txt"))) {
    if (row.size() < 3) continue;
    Expected& e = files[row[0]];
    if (row[1] == "!error") {
      e.error = row[2] + (row.size() > 3 ? "\t" + row[3] : "");
    } else if (row[1] == "!models") {
      e.models = std::stol(row[2]);
    } else {
      e.values[row[1]] = row.size() > 2 ? row[2] : "";
    }
  }
  return files;
}

// The double parameter of the newest record with the code (NaN when none).
double DoubleParam(ULONG code) {
  for (void* e = err_IsError(); e != nullptr; e = err_NextError(e)) {
    ULONG c = 0, type = 0;
    void* value = nullptr;
    if (err_GetCode(e, c) && c == code && err_GetParamType(e, type, 0) && type == ERR_PARAM_DOUBLE &&
        err_GetParam(e, value, 0) && value != nullptr)
      return *static_cast<double*>(value);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

class OldModelIOTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    logFolder_ = dir_ + "/log/";
    LogInto(logFolder_);
  }

  // Opens `bytes` as a model file on a new root; the type Open returned.
  ULONG Open(const std::string& bytes, const std::string& name, EXTERN_DATA_WAREHOUSE_ID* root,
             Storage** storage = nullptr) {
    Storage* s = nullptr;
    const ULONG type = OpenBytes(bytes, name, kModelFile, 0, &s, root);
    if (storage != nullptr) *storage = s;
    return type;
  }

  // The model of index i below the root.
  TagRef* ModelAt(EXTERN_DATA_WAREHOUSE_ID root, LONG i) {
    const EXTERN_DATA_WAREHOUSE_ID node = forest_->FindIndexChild(edttMODEL, i, root);
    return node != 0 ? forest_->GetData(node) : nullptr;
  }

  std::string logFolder_;
};

// Every file of the script loads as the script wrote it, or fails as it
// says; a failed load leaves nothing below the root.
TEST_F(OldModelIOTest, ScriptFilesLoadWithTheirValues) {
  const std::map<std::string, Expected> files = ExpectedFiles();
  ASSERT_GE(files.size(), 20u);
  std::map<ULONG, int> kindsSeen;
  for (const auto& [name, expected] : files) {
    SCOPED_TRACE(name);
    ClearErrors();
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    Storage* storage = nullptr;
    const ULONG type = Open(ReadFile(LegacyFile(name)), name, &root, &storage);
    if (!expected.error.empty()) {
      EXPECT_EQ(type, 0u);
      EXPECT_EQ(forest_->ChildCount(root), 0);
      const size_t tab = expected.error.find('\t');
      const ULONG code = std::stoul(expected.error.substr(0, tab));
      const std::string source = expected.error.substr(tab + 1);
      // A step that declared its own error (20956, 20000) is followed by
      // the load failure; every other refusal is one report of its own.
      const bool declared = code == kErrVersion || code == kErrGeneral;
      EXPECT_TRUE(HasError(declared ? kErrLoad : code, source)) << DescribeErrors();
      if (declared) {
        EXPECT_NE(FindError(code).code, 0u) << DescribeErrors();
      } else {
        EXPECT_EQ(FindError(kErrLoad).code, 0u) << DescribeErrors();
      }
      EXPECT_FALSE(HasError(kErrWrongType, "Storvik NativeIO::LoadHeader {file marker}"));
      continue;
    }
    ASSERT_EQ(type, kModelFile) << DescribeErrors();
    EXPECT_EQ(storage->GetFileType(), kModelFile);
    EXPECT_FALSE(HasAnyError()) << DescribeErrors();
    EXPECT_EQ(forest_->GetLabel(root), edttMODELSET);
    EXPECT_EQ(forest_->ChildCount(root), expected.models);
    for (long i = 0; i < expected.models; ++i) {
      const modeldump::Dump dump = modeldump::Of(ModelAt(root, static_cast<LONG>(i)));
      const std::string prefix = "m" + std::to_string(i) + ".";
      for (const auto& [key, value] : expected.values) {
        if (key.rfind(prefix, 0) != 0) continue;
        const std::string field = key.substr(prefix.size());
        auto it = dump.find(field);
        ASSERT_NE(it, dump.end()) << key;
        EXPECT_EQ(it->second, value) << key;
      }
      ++kindsSeen[static_cast<ULONG>(std::stoul(expected.values.at(prefix + "kind")))];
    }
  }
  // Every handled kind, and at least one model on each side of each gate.
  for (ULONG kind : {2u, 3u, 4u, 5u, 6u, 9u, 10u, 11u, 12u}) EXPECT_GE(kindsSeen[kind], 21) << kind;
}

TEST_F(OldModelIOTest, RefusalsCarryTheirErrors) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  // 2.03: error 20956 with the real parameter 2.03.
  ASSERT_EQ(Open(ReadFile(LegacyFile("refused_v203.mod")), "v203.mod", &root), 0u);
  ErrorSeen version = FindError(20956);
  EXPECT_EQ(version.source, "OldModelIO :: ParseBase1");
  EXPECT_EQ(version.severity, 2u);
  EXPECT_EQ(version.types, "d");
  EXPECT_DOUBLE_EQ(DoubleParam(20956), 2.03);
  EXPECT_TRUE(HasError(kErrLoad, "Storvik OldModelIO::ParseBase1"));
  ClearErrors();
  // A PCR model of 3.20 with two Ys.
  ASSERT_EQ(Open(ReadFile(LegacyFile("refused_pcr320.mod")), "pcr320.mod", &root), 0u);
  ErrorSeen corrupt = FindError(20000);
  EXPECT_EQ(corrupt.source, "OldModelIO::ParseFBReg");
  EXPECT_EQ(corrupt.param, "This inhouse version may be corrupt; discard!");
  EXPECT_TRUE(HasError(kErrLoad, "Storvik OldModelIO::ParsePCR"));
  ClearErrors();
  // Kind 13 is not read.
  ASSERT_EQ(Open(ReadFile(LegacyFile("refused_kind13.mod")), "kind13.mod", &root), 0u);
  EXPECT_TRUE(HasError(kErrModelField, "Unhandled case in Storvik OldModelIO::ParseModel"));
  ClearErrors();
  // A matrix where a vector is expected posts the kind it found.
  ASSERT_EQ(Open(ReadFile(LegacyFile("wrong_item_matrix.mod")), "matrix.mod", &root), 0u);
  const std::vector<std::string> posted = PostedMessages(logFolder_);
  EXPECT_NE(std::find(posted.begin(), posted.end(), "wrong data type in ScanVector: 3"), posted.end());
}

// A total X count beyond eight per byte of the file (one mask bit per X
// variable) is refused in the common first part, before the exclusion mark
// is resized to it: x_count_oversize.mod (687 bytes, a one-model seed with
// the count of a fuzz campaign's input) asked for a mark of 500 MB. At the
// bound the mark is resized to the count and the model loads.
TEST_F(OldModelIOTest, AnXCountTheFileCannotHoldIsRefused) {
  const std::string stored = ReadFile(LegacyFile("x_count_oversize.mod"));
  ASSERT_EQ(stored.size(), 687u);
  constexpr size_t kTotalXAt = 60;  // the model block, its name, 0xFFFFFFFF, the version
  auto withTotal = [&](ULONG total) {
    std::string bytes = stored;
    for (int i = 0; i < 4; ++i) bytes[kTotalXAt + i] = static_cast<char>((total >> (8 * i)) & 0xFF);
    return bytes;
  };
  const ULONG bound = 8 * 687;
  struct Case {
    std::string bytes;
    bool loads;
  };
  const Case cases[] = {{stored, false}, {withTotal(bound + 1), false}, {withTotal(0xFFFFFFFFu), false},
                        {withTotal(bound), true}, {withTotal(4), true}};
  for (const Case& c : cases) {
    const ULONG total = static_cast<ULONG>(static_cast<BYTE>(c.bytes[kTotalXAt])) |
                        static_cast<ULONG>(static_cast<BYTE>(c.bytes[kTotalXAt + 1])) << 8 |
                        static_cast<ULONG>(static_cast<BYTE>(c.bytes[kTotalXAt + 2])) << 16 |
                        static_cast<ULONG>(static_cast<BYTE>(c.bytes[kTotalXAt + 3])) << 24;
    SCOPED_TRACE(total);
    ClearErrors();
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    if (!c.loads) {
      ASSERT_EQ(Open(c.bytes, "count.mod", &root), 0u);
      EXPECT_EQ(LastErrorCode(), kErrModelField);
      EXPECT_EQ(LastErrorSource(), "Storvik OldModelIO::ParseBase1");
      EXPECT_EQ(forest_->ChildCount(root), 0);
      continue;
    }
    ASSERT_EQ(Open(c.bytes, "count.mod", &root), kModelFile) << DescribeErrors();
    auto* model = static_cast<ModelBase*>(ModelAt(root, 0));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetTotalXCount(), total);
    ASSERT_NE(model->GetXExclusionMark(), nullptr);
    EXPECT_EQ(model->GetXExclusionMark()->GetHighMark(0), total);
  }
}

// Every non-empty prefix of a few files fails in the step that ran out,
// with nothing left below the root, and the native attempt's 10244 is not
// left pending.
TEST_F(OldModelIOTest, EveryPrefixFailsInTheStepThatRanOut) {
  struct Step {
    size_t start, end;
    std::string source;
  };
  std::map<std::string, std::vector<Step>> steps;
  for (const auto& row : Rows(Fixture("legacy_steps.txt"))) {
    ASSERT_EQ(row.size(), 4u);
    steps[row[0]].push_back({std::stoul(row[1]), std::stoul(row[2]), row[3]});
  }
  ASSERT_EQ(steps.size(), 4u);
  const std::string path = PathOf("prefix.mod");
  for (const auto& [name, list] : steps) {
    const std::string whole = ReadFile(LegacyFile(name));
    ASSERT_EQ(list.back().end, whole.size()) << name;
    for (size_t n = 1; n < whole.size(); ++n) {
      const auto step = std::find_if(list.begin(), list.end(), [&](const Step& s) { return s.start <= n && n < s.end; });
      ASSERT_NE(step, list.end());
      ClearErrors();
      WriteFile(path, whole.substr(0, n));
      EXTERN_DATA_WAREHOUSE_ID root = 0;
      Storage* storage = NewStorage(&root);
      ASSERT_EQ(storage->Open(path.c_str(), kModelFile, 0), 0u) << name << " " << n;
      const ErrorSeen newest = ReadError(err_IsError());
      ASSERT_EQ(newest.code, kErrTruncated) << name << " " << n << "\n" << DescribeErrors();
      ASSERT_EQ(newest.source, step->source) << name << " " << n;
      ASSERT_EQ(FindError(kErrWrongType).code, 0u) << name << " " << n;
      ASSERT_EQ(forest_->ChildCount(root), 0) << name << " " << n;
      Drop(storage);
      forest_->Remove(root);
    }
  }
}

// Saving after an older model file was loaded fails with the save-failure
// report; the file stays as it was.
TEST_F(OldModelIOTest, SavingAfterALegacyLoadIsRefused) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  Storage* storage = nullptr;
  const std::string bytes = ReadFile(LegacyFile("prefix_pca.mod"));
  ASSERT_EQ(Open(bytes, "legacy.mod", &root, &storage), kModelFile);
  auto* io = static_cast<ModelIO*>(storage->GetIO());
  ASSERT_NE(io, nullptr);
  EXPECT_FALSE(io->TriesNative());
  EXPECT_FALSE(storage->Save(0));
  EXPECT_TRUE(HasError(kErrSave, "Storvik ModelIO::Save"));
  EXPECT_EQ(ReadFile(PathOf("legacy.mod")), bytes);
}

// The models of an older file save as a new native model file (a host
// converting its models), which loads with the same values.
TEST_F(OldModelIOTest, LegacyModelsSaveAsANativeFile) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(Open(ReadFile(LegacyFile("prefix_pca.mod")), "legacy.mod", &root), kModelFile);
  const LONG count = forest_->ChildCount(root);
  ASSERT_GT(count, 0);
  std::vector<modeldump::Dump> before;
  for (LONG i = 0; i < count; ++i) before.push_back(modeldump::Of(ModelAt(root, i)));
  const std::string bytes = SaveAs(root, "converted.mod", kModelFile);
  ASSERT_FALSE(bytes.empty()) << DescribeErrors();
  EXTERN_DATA_WAREHOUSE_ID back = 0;
  Storage* storage = nullptr;
  ASSERT_NE(Open(bytes, "again.mod", &back, &storage), 0u) << DescribeErrors();
  EXPECT_EQ(storage->GetFileType(), 1u);  // native
  ASSERT_EQ(forest_->ChildCount(back), count);
  for (LONG i = 0; i < count; ++i) EXPECT_EQ(modeldump::Of(ModelAt(back, i)), before[static_cast<size_t>(i)]) << i;
}

// An empty model set loads; a file of neither format fails as a legacy file
// without its marker, the native attempt's error cleared.
TEST_F(OldModelIOTest, EmptySetAndForeignFiles) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(Open(ReadFile(LegacyFile("empty_set.mod")), "empty.mod", &root), kModelFile);
  EXPECT_EQ(forest_->ChildCount(root), 0);
  EXPECT_EQ(forest_->GetLabel(root), edttMODELSET);
  EXPECT_FALSE(HasAnyError());
  ASSERT_EQ(Open(std::string(64, 'x'), "foreign.mod", &root), 0u);
  EXPECT_EQ(LastErrorCode(), kErrLoad);
  EXPECT_EQ(LastErrorSource(), "Storvik OldModelIO::LoadModelSet");
  EXPECT_EQ(FindError(kErrWrongType).code, 0u);
  ClearErrors();
  // A root that carries another label refuses the model set.
  EXTERN_DATA_WAREHOUSE_ID other = forest_->AddChild(0, 0);
  ASSERT_TRUE(forest_->LabelData(other, edttDATASET));
  Storage* s = StorageOn(other);
  WriteFile(PathOf("labelled.mod"), ReadFile(LegacyFile("prefix_pca.mod")));
  EXPECT_EQ(s->Open(PathOf("labelled.mod").c_str(), kModelFile, 0), 0u);
  EXPECT_TRUE(HasError(kErrLoad, "Storvik OldModelIO::Load"));
}

}  // namespace
