// ASCII data files: bare grids, directives, orientation, names, missing
// values, ragged lines, saving, malformed files, and the round trip through
// the native project file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "tests/warehouse/native/FileTestSupport.h"
#include "warehouse/formats/AsciiIO.h"
#include "warehouse/formats/NativeIO.h"

using filetest::ClearErrors;
using filetest::DescribeErrors;
using filetest::HasError;
using filetest::ReadBytes;
using filetest::WriteBytes;

namespace {

constexpr ULONG kAscii = 2;
constexpr ULONG kNative = 1;
constexpr ULONG kErrLoad = 10240;
constexpr float kMissing = 1e38f;

class AsciiIOTest : public filetest::FileTest {
 protected:
  // Loads `text` as an ASCII file on a new root; the type Open returned.
  ULONG Load(const std::string& text, ULONG flags = 0, const std::string& file = "data.txt") {
    WriteBytes(PathOf(file), text);
    storage_ = NewStorage(&root_);
    return storage_->Open(PathOf(file).c_str(), kAscii, flags);
  }
  EXTERN_DATA_WAREHOUSE_ID Child(EXTERN_DATA_WAREHOUSE_ID parent, LONG label) { return forest_->FindChild(label, parent); }
  NVectorFloat* Data(LONG label) {
    return static_cast<NVectorFloat*>(forest_->GetData(Child(root_, label)));
  }
  std::vector<std::string> Names(EXTERN_DATA_WAREHOUSE_ID node) {
    std::vector<std::string> out;
    auto* list = static_cast<NStringChar*>(forest_->GetData(node));
    if (list == nullptr) return out;
    for (ULONG i = 0; i < list->GetHighMark(0); ++i) {
      const char* s = *list->Ref(i);
      out.push_back(s != nullptr ? s : "");
    }
    return out;
  }
  std::vector<std::string> VarNames(LONG label) { return Names(Child(Child(root_, label), edttVAR_NAMES)); }
  std::vector<std::string> SampleNames() { return Names(Child(root_, edttSAMP_NAMES)); }
  // Saves the root's tree as ASCII into `file` and returns the text.
  std::string SaveText(EXTERN_DATA_WAREHOUSE_ID root, const std::string& file, ULONG flags = 0) {
    Storage* s = StorageOn(root);
    EXPECT_TRUE(s->Create(PathOf(file).c_str(), kAscii));
    EXPECT_TRUE(s->Save(flags)) << DescribeErrors();
    Drop(s);
    return ReadBytes(PathOf(file));
  }

  Storage* storage_ = nullptr;
  EXTERN_DATA_WAREHOUSE_ID root_ = 0;
};

std::vector<float> Column(NVectorFloat* a, ULONG sample) {
  std::vector<float> out;
  for (ULONG v = 0; v < a->GetHighMark(0); ++v) out.push_back(a->Get(v, sample));
  return out;
}

TEST_F(AsciiIOTest, BareGridLoadsAsXVariablesBySamples) {
  ASSERT_EQ(Load("1 2 3 4 5\n6 7 8 9 10\n11 12 13 14 15\n16 17 18 19 20\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(forest_->GetLabel(root_), edttDATASET);
  NVectorFloat* x = Data(edttXVAR_DATA);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->GetNumDims(), 2u);
  EXPECT_EQ(x->GetHighMark(0), 5u);
  EXPECT_EQ(x->GetHighMark(1), 4u);
  EXPECT_EQ(Column(x, 2), (std::vector<float>{11, 12, 13, 14, 15}));
  EXPECT_EQ(Child(root_, edttYVAR_DATA), 0u);
}

TEST_F(AsciiIOTest, AShortLineContinuesOnTheNext) {
  ASSERT_EQ(Load("1 2 3\r\n4 5 6\r\n7 8\r\n9\r\n"), kAscii) << DescribeErrors();
  NVectorFloat* x = Data(edttXVAR_DATA);
  ASSERT_EQ(x->GetHighMark(0), 3u);
  ASSERT_EQ(x->GetHighMark(1), 4u);
  EXPECT_EQ(Column(x, 2), (std::vector<float>{7, 8, 9}));
}

struct OrientationCase {
  const char* text;
  std::vector<float> sample0;
  std::vector<float> sample1;
};

TEST_F(AsciiIOTest, OrientationFollowsTheDimensionLine) {
  const OrientationCase cases[] = {
      // 3 variables, 2 samples: lines of 3 values are samples.
      {"#D 3x2\n1 2 3\n4 5 6\n", {1, 2, 3}, {4, 5, 6}},
      // Lines of 2 values are variables.
      {"#D 3x2\n1 2\n3 4\n5 6\n", {1, 3, 5}, {2, 4, 6}},
      // Square: lines are samples.
      {"#D 3x3\n1 2 3\n4 5 6\n7 8 9\n", {1, 2, 3}, {4, 5, 6}},
  };
  for (const OrientationCase& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(Load(c.text), kAscii) << DescribeErrors();
    NVectorFloat* x = Data(edttXVAR_DATA);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->GetHighMark(0), 3u);
    EXPECT_EQ(Column(x, 0), c.sample0);
    EXPECT_EQ(Column(x, 1), c.sample1);
    Drop(storage_);
  }
}

TEST_F(AsciiIOTest, MissingValuesLoadAndSaveAsM) {
  ASSERT_EQ(Load("#D 3x1\nmissing 0 M\n"), kAscii) << DescribeErrors();
  NVectorFloat* x = Data(edttXVAR_DATA);
  EXPECT_EQ(x->Get(0, 0), kMissing);
  EXPECT_EQ(x->Get(1, 0), 0.0f);
  EXPECT_EQ(x->Get(2, 0), kMissing);
  EXPECT_EQ(SaveText(root_, "out.txt", 1), "M\t0.000000e+00\tM\r\n");
}

TEST_F(AsciiIOTest, ColumnNamesSplitIntoBlocksAndSaveInXCYOrder) {
  ASSERT_EQ(Load("#D 3x2\n#C $C A *B\n1 2 3\n4 5 6\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(VarNames(edttXVAR_DATA), std::vector<std::string>{"A"});
  EXPECT_EQ(VarNames(edttCVAR_DATA), std::vector<std::string>{"B"});
  EXPECT_EQ(VarNames(edttYVAR_DATA), std::vector<std::string>{"C"});
  EXPECT_EQ(Column(Data(edttXVAR_DATA), 1), std::vector<float>{5});
  EXPECT_EQ(Column(Data(edttCVAR_DATA), 1), std::vector<float>{6});
  EXPECT_EQ(Column(Data(edttYVAR_DATA), 1), std::vector<float>{4});
  EXPECT_EQ(SaveText(root_, "out.txt"),
            "#D 3x2\r\n#C\tA\t*B\t$C\r\n"
            "2.000000e+00\t3.000000e+00\t1.000000e+00\r\n5.000000e+00\t6.000000e+00\t4.000000e+00\r\n");
}

TEST_F(AsciiIOTest, PathNamesKeepTheBareFileName) {
  ASSERT_EQ(Load("#D 1x2\n#P C:\\runs\\day1\\first.spc /data/second.v2.txt\n1\n2\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(SampleNames(), (std::vector<std::string>{"first", "second.v2"}));
}

TEST_F(AsciiIOTest, NamesWithBlanksSurviveASaveAndReload) {
  ASSERT_EQ(Load("#D 2x1\n#C\tx\x02one\ty,two\x03three\n1 2\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(VarNames(edttXVAR_DATA), (std::vector<std::string>{"x one", "y"}));
  const std::string text = SaveText(root_, "names.txt");
  EXPECT_NE(text.find("x\x02one"), std::string::npos);
  Drop(storage_);
  ASSERT_EQ(Load(text, 0, "names2.txt"), kAscii) << DescribeErrors();
  EXPECT_EQ(VarNames(edttXVAR_DATA), (std::vector<std::string>{"x one", "y"}));
}

TEST_F(AsciiIOTest, SampleAndVariableLineDirectives) {
  ASSERT_EQ(Load("#D 2x2\n#S first 1 2\n#S second 3 4\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(SampleNames(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(Column(Data(edttXVAR_DATA), 1), (std::vector<float>{3, 4}));
  Drop(storage_);
  ASSERT_EQ(Load("#D 2x3\n#V a 1 2 3\n#V $b 4 5 6\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(VarNames(edttXVAR_DATA), std::vector<std::string>{"a"});
  EXPECT_EQ(VarNames(edttYVAR_DATA), std::vector<std::string>{"b"});
  NVectorFloat* y = Data(edttYVAR_DATA);
  ASSERT_EQ(y->GetHighMark(0), 1u);
  ASSERT_EQ(y->GetHighMark(1), 3u);
  EXPECT_EQ(y->Get(0, 2), 6.0f);
}

TEST_F(AsciiIOTest, RaggedLinesGiveExactlyTheDataSize) {
  ASSERT_EQ(Load("1,,3\r\n4,5,6,7\r\n8\r\n"), kAscii) << DescribeErrors();
  NVectorFloat* x = Data(edttXVAR_DATA);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->GetHighMark(0), 4u);
  EXPECT_EQ(x->GetHighMark(1), 3u);
  EXPECT_EQ(Column(x, 0), (std::vector<float>{1, kMissing, 3, kMissing}));
  EXPECT_EQ(Column(x, 1), (std::vector<float>{4, 5, 6, 7}));
  EXPECT_EQ(Column(x, 2), (std::vector<float>{8, kMissing, kMissing, kMissing}));
}

TEST_F(AsciiIOTest, BareDataIsRejectedWhenTheTypeWasDetected) {
  EXPECT_EQ(Load("1 2\n3 4\n", AsciiIO::kRejectBareDataFlag), 0u);
  EXPECT_TRUE(HasError(kErrLoad, "Storvik AsciiIO::Load {non-directive data rejected}")) << DescribeErrors();
}

TEST_F(AsciiIOTest, SavingADataOnlyFileWritesNoHeaderAndNeverLeavesOldBytes) {
  ASSERT_EQ(Load("#D 2x1\n#C a b\n#R s\n1 2\n"), kAscii) << DescribeErrors();
  // Saved into the file it came from: the shorter text replaces it whole.
  ASSERT_TRUE(storage_->Save(AsciiIO::kDataOnlyFlag)) << DescribeErrors();
  EXPECT_EQ(ReadBytes(PathOf("data.txt")), "1.000000e+00\t2.000000e+00\r\n");
  EXPECT_EQ(filetest::FilesIn(dir_), std::vector<std::string>{"data.txt"});
}

struct BadCase {
  const char* what;
  std::string text;
  const char* source;
};

TEST_F(AsciiIOTest, MalformedFilesGiveTheirErrors) {
  const BadCase cases[] = {
      {"no x in the dimension line", "#D 3\n1 2 3\n", "Storvik AsciiIO::DimensionData"},
      {"absurd dimensions", "#D 100000x100000\n1\n", "Storvik AsciiIO::DimensionData"},
      {"column names without dimensions", "#C a b\n1 2\n", "Storvik AsciiIO::Load"},
      {"column name runs to the end", "#D 2x1\n#C a b", "Storvik AsciiIO::GetColNames"},
      {"row name runs to the end", "#D 1x2\n#R a b", "Storvik AsciiIO::GetRowNames"},
      {"not unspecified", "#U whatever\n1 2\n", "Storvik AsciiIO::DimensionUnspedified"},
      {"line fits neither count", "#D 30x20\n1 2\n", "Storvik AsciiIO::GuessOrientation"},
      {"sample line without dimensions", "#S a 1 2\n", "Storvik AsciiIO::GetData"},
      {"variable line after a sample line", "#D 2x2\n#S a 1 2\n#V b 1 2\n", "Storvik AsciiIO::Load"},
      {"nothing but blanks", " \r\n \r\n", "Storvik AsciiIO::Load"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(c.text), 0u);
    EXPECT_TRUE(HasError(kErrLoad, c.source)) << DescribeErrors();
    ClearErrors();
    Drop(storage_);
  }
}

TEST_F(AsciiIOTest, TruncatedFilesNeverCrash) {
  const std::string text = "#D 3x2\r\n#C\tA\t*B\t$C\r\n#R\ts1\ts2\t\r\n1 2 3\r\n4 M 6\r\n";
  for (size_t length = 0; length <= text.size(); ++length) {
    SCOPED_TRACE(length);
    const ULONG type = Load(text.substr(0, length));
    EXPECT_TRUE(type == kAscii || filetest::HasAnyError());
    ClearErrors();
    Drop(storage_);
    forest_->Remove(root_);
  }
}

// ---- the round trip ----------------------------------------------------------------

// Everything below a node as comparable text: label, name, index and
// payload of each node, children sorted (native loads reverse their order).
std::string Describe(Forest* forest, EXTERN_DATA_WAREHOUSE_ID node) {
  char name[256] = {};
  forest->GetName(node, sizeof name, name);
  std::string text = std::to_string(forest->GetLabel(node)) + "|" + name + "|" + std::to_string(forest->GetIndex(node));
  TagRef* data = forest->GetData(node);
  if (data != nullptr && data->GetType() == TAGREF_TYPE_NVECTOR_FLOAT) {
    auto* a = static_cast<NVectorFloat*>(data);
    text += "|f" + std::to_string(a->GetHighMark(0)) + "x" + std::to_string(a->GetHighMark(1)) + ":";
    for (ULONG j = 0; j < a->GetHighMark(1); ++j) {
      for (ULONG i = 0; i < a->GetHighMark(0); ++i) text += std::to_string(a->Get(i, j)) + ",";
    }
  } else if (data != nullptr && data->GetType() == TAGREF_TYPE_NSTRING_CHAR) {
    auto* s = static_cast<NStringChar*>(data);
    text += "|s:";
    for (ULONG i = 0; i < s->GetHighMark(0); ++i) text += std::string(*s->Ref(i) ? *s->Ref(i) : "") + ",";
  } else if (data != nullptr) {
    text += "|t" + std::to_string(data->GetType());
  }
  std::vector<std::string> children;
  for (EXTERN_DATA_WAREHOUSE_ID c = forest->LastChild(node); c != 0; c = forest->NextSibling(c)) {
    children.push_back(Describe(forest, c));
  }
  std::sort(children.begin(), children.end());
  text += "{";
  for (const std::string& c : children) text += c + ";";
  return text + "}";
}

TEST_F(AsciiIOTest, DirectiveFileSurvivesTheNativeRoundTrip) {
  const std::string text =
      "#D 4x3\r\n#C\tA\tB\x02two\t*K\t$Y\r\n#R\ts1\ts\x02two\ts3\t\r\n"
      "1.000000e+00\t2.500000e+00\t1.000000e+00\t-3.000000e+00\r\n"
      "4.000000e+00\tM\t2.000000e+00\t6.125000e+00\r\n"
      "7.000000e+00\t8.000000e+00\t1.000000e+00\t1.000000e+09\r\n";
  ASSERT_EQ(Load(text), kAscii) << DescribeErrors();
  const EXTERN_DATA_WAREHOUSE_ID original = root_;
  const std::string before = Describe(forest_, original);
  EXPECT_NE(before.find("B two"), std::string::npos);
  Drop(storage_);

  // Native file, reopened lazily, every payload fetched, saved again.
  Storage* native = StorageOn(original);
  ASSERT_TRUE(native->Create(PathOf("p.qrl2").c_str(), kNative));
  ASSERT_TRUE(native->Save(0)) << DescribeErrors();
  Drop(native);
  EXTERN_DATA_WAREHOUSE_ID lazyRoot = 0;
  Storage* lazy = NewStorage(&lazyRoot);
  ASSERT_EQ(lazy->Open(PathOf("p.qrl2").c_str(), kNative, NativeIO::kLazyLoadFlag), kNative) << DescribeErrors();
  EXPECT_EQ(Describe(forest_, lazyRoot), before);  // reading fetches every payload
  ASSERT_TRUE(lazy->Save(0)) << DescribeErrors();
  Drop(lazy);
  EXTERN_DATA_WAREHOUSE_ID again = 0;
  Storage* reopened = NewStorage(&again);
  ASSERT_EQ(reopened->Open(PathOf("p.qrl2").c_str(), kNative, 0), kNative) << DescribeErrors();
  EXPECT_EQ(Describe(forest_, again), before);
  EXPECT_FALSE(filetest::HasAnyError()) << DescribeErrors();

  // And back to text.
  EXPECT_EQ(SaveText(again, "back.txt"), text);
}

}  // namespace
