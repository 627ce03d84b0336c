// JCAMP-DX files: real files from several instruments against a reader
// written from the standard (fixtures/read_jcamp.py), files that are not
// read, the ASDF forms and the Y check, counts and lines that must be
// refused, saving and loading back, and the header through a native file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "tests/warehouse/support/Damage.h"
#include "tests/warehouse/support/FileTest.h"
#include "warehouse/formats/JcampHeader.h"
#include "warehouse/formats/JcampIO.h"

using namespace whtest;

namespace {

constexpr ULONG kJcamp = 15;
constexpr ULONG kNative = 1;
constexpr ULONG kErrLoad = 10240;
constexpr ULONG kErrSave = 10241;
// The mark of a missing ordinate is the float nearest to 1e38, widened to double. It differs from
// the double 1e38, and since the tests compare exactly, the cast is needed.
constexpr double kMissing = static_cast<double>(1e38f);

// The ordinates and abscissas are kept as the file writes them, and a test multiplies them by
// yfactor or xfactor before it compares. firsty and maxy are compared with loaded values as they
// stand.
struct JcampBlockExpected {
  const char* title;
  ULONG npoints;
  double xfactor, yfactor, firstx, lastx, firsty, maxy;
  ULONG checks;     // Y checks passed over
  const double* y;  // npoints raw ordinates
  const double* x;  // raw abscissas of a point list, else null
};
struct JcampFileExpected {
  const char* file;
  ULONG blocks;
  const JcampBlockExpected* block;
};

#include "tests/warehouse/jcamp/fixtures/jcamp_expected.inc"

// An empty name gives the fixture folder itself, which the damage test walks through. Without the
// environment variable the path is relative, so the tests must then run from the folder that holds
// tests/data.
std::string TestData(const std::string& name) {
  const char* data = std::getenv("VELMARIN_TESTDATA");
  return std::string(data != nullptr ? data : "tests/data") + "/warehouse/jcamp/" + name;
}

std::string Trimmed(const std::string& s) {
  // Only blanks are cut, not tabs. A text of nothing but blanks has no first character to keep and
  // gives an empty string.
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// A file the reader must refuse, and the source and code of the load error.
struct RefusedCase {
  const char* what;
  std::string text;
  const char* source;
  // Cases that leave the code out expect the general load error, and the source text alone tells
  // them apart.
  ULONG code = kErrLoad;
};

// These codes name one kind of damage each, and the tests tell them apart: a table that ends at a
// label before its count is kErrShortOfCount, one that ends with the file is kErrNoEnd.
constexpr ULONG kErrTruncated = 10255;
constexpr ULONG kErrXCheck = 10280;
constexpr ULONG kErrYCheck = 10281;
constexpr ULONG kErrBeyondCount = 10282;
constexpr ULONG kErrShortOfCount = 10283;
constexpr ULONG kErrNoEnd = 10284;
constexpr ULONG kErrBlockShorter = 10285;
constexpr ULONG kErrLineValues = 10287;
const char kParseData[] = "Storvik JcampIO::ParseData";

class JcampIOTest : public whtest::FileTest {
 protected:
  // The load fails with the case's error and leaves nothing in the tree.
  void ExpectRefused(const RefusedCase& c) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(c.text), 0u);
    EXPECT_TRUE(HasError(c.code, c.source)) << DescribeErrors();
    // A refused file must not leave a half-built table behind, so the root may have no child at
    // all.
    EXPECT_EQ(forest_->LastChild(root_), 0u);
    ClearErrors();
    // Each case starts on a storage and root of its own, so the old storage goes before the next
    // Load overwrites the pointer.
    Drop(storage_);
  }

  // Loads `text` as a JCAMP file on a new root; the type Open returned.
  ULONG Load(const std::string& text, const std::string& file = "data.jdx") {
    // Overwrites storage_ and root_. A test that needs an earlier load as well must copy both
    // before it calls this again.
    return OpenBytes(text, file, kJcamp, 0, &storage_, &root_);
  }
  ULONG LoadFixture(const std::string& name) { return Load(ReadFile(TestData(name)), name); }
  // A root of 0 stands for the latest load. The type is checked before the cast, so a table of
  // another type gives null instead of a wrongly cast pointer.
  NVectorDouble* X(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    TagRef* t = forest_->GetData(ChildOf(root != 0 ? root : root_, edttXVAR_DATA));
    return t != nullptr && t->GetType() == TAGREF_TYPE_NVECTOR_DOUBLE ? static_cast<NVectorDouble*>(t) : nullptr;
  }
  // The abscissas hang below the table as its variable names, hence the two steps down the tree.
  NVectorDouble* Abscissas(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    TagRef* t = forest_->GetData(ChildOf(ChildOf(root != 0 ? root : root_, edttXVAR_DATA), edttVAR_NAMES));
    return t != nullptr && t->GetType() == TAGREF_TYPE_NVECTOR_DOUBLE ? static_cast<NVectorDouble*>(t) : nullptr;
  }
  std::vector<std::string> SampleNames(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    return TextsOf(ChildOf(root != 0 ? root : root_, edttSAMP_NAMES));
  }
  // The ordinates of block b.
  std::vector<double> Block(ULONG b, EXTERN_DATA_WAREHOUSE_ID root = 0) {
    // A block is one column of the table and its points are the rows. If there is no table of
    // doubles the result is empty, so comparing it with expected values fails instead of crashing.
    std::vector<double> out;
    NVectorDouble* x = X(root);
    for (ULONG i = 0; x != nullptr && i < x->GetHighMark(0); ++i) out.push_back(x->Get(i, b));
    return out;
  }
  // The header record of block b.
  JcampHeader* Header(ULONG b, EXTERN_DATA_WAREHOUSE_ID root = 0) {
    // The records of all blocks are children of the root under one label, and their index tells
    // the blocks apart. The result is null when there is no such child, and also when its data is
    // not a header record, as after a load from a native file.
    for (EXTERN_DATA_WAREHOUSE_ID c = forest_->LastChild(root != 0 ? root : root_); c != 0; c = forest_->NextSibling(c)) {
      if (forest_->GetLabel(c) == edttJCAMP_BUFFER && forest_->GetIndex(c) == static_cast<LONG>(b)) {
        return JcampHeader::From(forest_->GetData(c));
      }
    }
    return nullptr;
  }
  // Gives an empty string when the save fails, which the tests use as the sign of failure.
  std::string SaveText(EXTERN_DATA_WAREHOUSE_ID root, const std::string& file) { return SaveAs(root, file, kJcamp); }

  Storage* storage_ = nullptr;
  EXTERN_DATA_WAREHOUSE_ID root_ = 0;
};

// ---- real files -------------------------------------------------------------------------

TEST_F(JcampIOTest, RealFilesLoadTheValuesOfTheReferenceReader) {
  for (const JcampFileExpected& f : kJcampFixtures) {
    SCOPED_TRACE(f.file);
    ASSERT_EQ(LoadFixture(f.file), kJcamp) << DescribeErrors();
    // Every block has block 0's point count.
    const ULONG points = f.block[0].npoints;
    NVectorDouble* x = X();
    NVectorDouble* abscissas = Abscissas();
    ASSERT_NE(x, nullptr);
    ASSERT_NE(abscissas, nullptr);
    ASSERT_EQ(x->GetNumDims(), 2u);
    ASSERT_EQ(x->GetHighMark(0), points);
    ASSERT_EQ(x->GetHighMark(1), f.blocks);
    ASSERT_EQ(abscissas->GetHighMark(0), points);
    const std::vector<std::string> names = SampleNames();
    ASSERT_EQ(names.size(), f.blocks);
    for (ULONG b = 0; b < f.blocks; ++b) {
      SCOPED_TRACE(b);
      const JcampBlockExpected& e = f.block[b];
      EXPECT_EQ(Trimmed(names[b]), e.title);
      ASSERT_NE(Header(b), nullptr);
      // The header keeps the count its own block declares, even where the table holds fewer rows
      // because block 0 is shorter.
      EXPECT_EQ(Header(b)->Points(), e.npoints);
      ASSERT_GE(e.npoints, points);
      for (ULONG i = 0; i < points; ++i) EXPECT_DOUBLE_EQ(x->Get(i, b), e.y[i] * e.yfactor) << i;
    }
    const JcampBlockExpected& first = f.block[0];
    // A point list carries its own abscissas. The other forms give a first and a last one, and the
    // reader spaces the points evenly between them.
    if (first.x != nullptr) {
      for (ULONG i = 0; i < points; ++i) EXPECT_DOUBLE_EQ(abscissas->Get(i), first.x[i] * first.xfactor) << i;
    } else {
      // Both ends must be exactly the header's values. The middle point, first + i * (last -
      // first) / (n - 1), gets a small tolerance because the order of the arithmetic may change
      // its last digits.
      EXPECT_EQ(abscissas->Get(0), first.firstx);
      EXPECT_EQ(abscissas->Get(points - 1), first.lastx);
      EXPECT_NEAR(abscissas->Get(points / 2), first.firstx + (points / 2) * (first.lastx - first.firstx) / (points - 1),
                  1e-9 * std::fabs(first.firstx));
    }
    Drop(storage_);
  }
}

TEST_F(JcampIOTest, TheirFirstAndLargestOrdinatesAreThoseTheHeadersState) {
  for (const char* name : {"BRUKER1.JCM", "dupinc1.jdx", "PE1800.DX"}) {
    SCOPED_TRACE(name);
    const JcampFileExpected* f = nullptr;
    for (const JcampFileExpected& e : kJcampFixtures) {
      // The tables are looked up by file name, so this test does not depend on the order of the
      // generated list.
      if (std::string(e.file) == name) f = &e;
    }
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(LoadFixture(name), kJcamp) << DescribeErrors();
    const std::vector<double> y = Block(0);
    ASSERT_EQ(y.size(), f->block[0].npoints);
    // One YFACTOR is the worth of one unit in the raw ordinates, so the stated value may differ
    // from the loaded one by that much.
    EXPECT_NEAR(y[0], f->block[0].firsty, f->block[0].yfactor);
    EXPECT_NEAR(*std::max_element(y.begin(), y.end()), f->block[0].maxy, f->block[0].yfactor);
    Drop(storage_);
  }
}

TEST_F(JcampIOTest, TheYCheckOfTheDifFormIsNotAPoint) {
  // Read literally, the 81 checks would be 81 more points, and every line
  // after the first would be shifted.
  ASSERT_EQ(LoadFixture("BRUKER1.JCM"), kJcamp) << DescribeErrors();
  // Index 0 has to be BRUKER1.JCM, the file loaded above; a new order of the generated list would
  // break this test.
  EXPECT_EQ(kJcampFixtures[0].block[0].checks, 81u);
  EXPECT_EQ(Block(0).size(), 3735u);
  // The last point, index 3734, shows that no check was taken for a value on the way: one too many
  // would have moved everything behind it.
  EXPECT_EQ(Block(0).back(), kJcampFixtures[0].block[0].y[3734] * kJcampFixtures[0].block[0].yfactor);
}

TEST_F(JcampIOTest, FilesWithoutASupportedTableFailAsIncomplete) {
  // These files have no data table of a form the reader takes, so the search for one runs through
  // the header and fails before any value is read.
  for (const char* name : {"ISAS_MS1.DX", "ISAS_MS3.DX", "hp_chemstation_uv.jdx"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LoadFixture(name), 0u);
    EXPECT_TRUE(HasError(kErrLoad, "Storvik JcampIO::ParseHeader {Data incomplete}")) << DescribeErrors();
    EXPECT_EQ(forest_->LastChild(root_), 0u);
    ClearErrors();
    Drop(storage_);
  }
}

TEST_F(JcampIOTest, LoadSaveLoadKeepsTheValuesWithinOneYFactor) {
  for (const JcampFileExpected& f : kJcampFixtures) {
    SCOPED_TRACE(f.file);
    ASSERT_EQ(LoadFixture(f.file), kJcamp) << DescribeErrors();
    // Load is called again below and replaces root_ and storage_, so the first root and its
    // storage are kept for the comparison and for the clean-up.
    const EXTERN_DATA_WAREHOUSE_ID first = root_;
    const std::string text = SaveText(first, std::string("saved_") + f.file);
    ASSERT_FALSE(text.empty()) << DescribeErrors();
    // A file of several blocks has a link block around them, so it ends with the last block's
    // ##END= and then that of the link.
    const std::string end = f.blocks >= 2 ? "##END=\r\n##END=\r\n" : "##END=\r\n";
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    Storage* again = storage_;
    ASSERT_EQ(Load(text, "again.jdx"), kJcamp) << DescribeErrors();
    // A title is written back after one blank ("##TITLE= CCH-4").
    ASSERT_EQ(SampleNames().size(), f.blocks);
    for (ULONG b = 0; b < f.blocks; ++b) EXPECT_EQ(Trimmed(SampleNames()[b]), Trimmed(SampleNames(first)[b]));
    NVectorDouble* before = X(first);
    NVectorDouble* after = X();
    ASSERT_EQ(after->GetHighMark(0), before->GetHighMark(0));
    ASSERT_EQ(after->GetHighMark(1), before->GetHighMark(1));
    for (ULONG b = 0; b < f.blocks; ++b) {
      const double factor = f.block[b].yfactor;
      for (ULONG i = 0; i < before->GetHighMark(0); ++i) {
        // Ordinates are saved in units of YFACTOR, so each may move by up to one unit. The extra
        // 1e-9 takes up rounding in the multiplication.
        ASSERT_NEAR(after->Get(i, b), before->Get(i, b), factor * (1 + 1e-9)) << b << "," << i;
      }
    }
    NVectorDouble* xBefore = Abscissas(first);
    NVectorDouble* xAfter = Abscissas();
    for (ULONG i = 0; i < xBefore->GetHighMark(0); ++i) {
      // The tolerance is relative above 1 and absolute below it: 0.004 at an abscissa of 4000, but
      // 1e-6 at 0, where a relative one would allow nothing.
      ASSERT_NEAR(xAfter->Get(i), xBefore->Get(i), 1e-6 * std::max(1.0, std::fabs(xBefore->Get(i)))) << i;
    }
    Drop(again);
    Drop(storage_);
  }
}

TEST_F(JcampIOTest, AHeaderThatCameBackFromANativeFileSavesAlike) {
  ASSERT_EQ(LoadFixture("compound.jdx"), kJcamp) << DescribeErrors();
  const EXTERN_DATA_WAREHOUSE_ID loaded = root_;
  const std::string direct = SaveText(loaded, "direct.jdx");
  ASSERT_FALSE(direct.empty()) << DescribeErrors();
  // A second storage on the loaded root writes the same tree in the native format; the JCAMP
  // storage that filled it is not touched.
  Storage* native = StorageOn(loaded);
  ASSERT_TRUE(native->Create(PathOf("p.qrl2").c_str(), kNative));
  ASSERT_TRUE(native->Save(0)) << DescribeErrors();
  Drop(native);
  EXTERN_DATA_WAREHOUSE_ID back = 0;
  // The native file is opened on a fresh root, so what is saved from there can come only from the
  // file and not from records still in memory.
  Storage* reopened = NewStorage(&back);
  ASSERT_EQ(reopened->Open(PathOf("p.qrl2").c_str(), kNative, 0), kNative) << DescribeErrors();
  // The header records are plain string arrays now; the save reads their
  // lines again and writes the same values.
  EXPECT_EQ(Header(0, back), nullptr);
  const std::string through = SaveText(back, "through_native.jdx");
  ASSERT_FALSE(through.empty()) << DescribeErrors();
  ASSERT_EQ(Load(direct, "direct2.jdx"), kJcamp) << DescribeErrors();
  const EXTERN_DATA_WAREHOUSE_ID fromDirect = root_;
  ASSERT_EQ(Load(through, "through2.jdx"), kJcamp) << DescribeErrors();
  // The two saved texts are not compared byte by byte. Both are loaded again, and their names and
  // values must agree exactly.
  EXPECT_EQ(SampleNames(), SampleNames(fromDirect));
  for (ULONG b = 0; b < 5; ++b) EXPECT_EQ(Block(b), Block(b, fromDirect)) << b;
  // The last block must also equal the first load exactly, so a loss shared by both ways of saving
  // would show here.
  EXPECT_EQ(Block(4), Block(4, loaded));
}

// ---- the forms of the data lines ----------------------------------------------------------

// A one-block file with the given point count and data lines.
std::string OneBlock(int points, const std::string& lines, const std::string& factor = "##YFACTOR=1\r\n") {
  // FIRSTX 0 and LASTX points - 1 make the step 1, so the abscissas in the data lines count points
  // from 0. The closing ##END= line takes 8 bytes, which callers cut off to get a block without an
  // end. An empty factor leaves YFACTOR out.
  return "##TITLE= t\r\n##NPOINTS=" + std::to_string(points) + "\r\n##FIRSTX=0\r\n##LASTX=" +
         std::to_string(points - 1) + "\r\n##XFACTOR=1\r\n" + factor + "##XYDATA=(X++(Y..Y))\r\n" + lines + "##END=\r\n";
}

struct FormCase {
  const char* what;
  std::string lines;
  std::vector<double> values;
};

TEST_F(JcampIOTest, AsdfFormsAndTheYCheck) {
  // An SQZ letter is a signed first digit: B2 is 22, b2 is -22. A DIF letter starts a difference:
  // after 22, j3 is -13 and gives 9, J0 is +10 and gives 19, % is 0 and repeats 19. A DUP letter
  // counts the value itself, so 5T is two fives and S0 after 1 makes ten ones. After a difference,
  // 5KT adds 2 twice: 5, 7, 9.
  const FormCase cases[] = {
      {"SQZ letters lead their digits", "0 B2b2@5\r\n", {22, -22, 5}},
      {"a DIF letter gives one difference", "0 B2j3J0%\r\n", {22, 9, 19, 19}},
      {"a DUP count after a value repeats it", "0 5T 6U\r\n", {5, 5, 6, 6, 6}},
      {"a DUP count after a difference repeats the difference", "0 5KT\r\n", {5, 7, 9}},
      {"DUP counts of several digits", "0 1S0\r\n", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"plain numbers, signs as separators (PAC) and decimals", "0 1.5+2-3 4,5;6\r\n", {1.5, 2, -3, 4, 5, 6}},
      {"a missing ordinate", "0 5 ?,7\r\n", {5, kMissing, 7}},
      {"a DUP count after a missing ordinate repeats it", "0 5 ?T 7\r\n", {5, kMissing, kMissing, 7}},
      {"a long DUP run of missing ordinates", "0 5 ?S9 7\r\n",
       {5, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing,
        kMissing, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing, 7}},
      {"after a difference the next line repeats the last value", "0 5K\r\n2 7 1\r\n", {5, 7, 1}},
      {"also when a DUP count ends the line", "0 5JT\r\n3 7 3\r\n", {5, 6, 7, 3}},
      {"a DUP count after the check repeats the value", "0 5K\r\n2 7T 1\r\n", {5, 7, 7, 1}},
      {"not after a plain value", "0 5 6\r\n2 6 7\r\n", {5, 6, 6, 7}},
      {"not when the next line begins with a difference", "0 5J\r\n2 J 1\r\n", {5, 6, 7, 1}},
      {"a comment line is passed over", "$$ comment\r\n0 5 6\r\n", {5, 6}},
      {"an empty line is passed over", "\r\n0 5 6\r\n", {5, 6}},
      {"LF line ends", "0 5 6\n2 6 7\n", {5, 6, 6, 7}},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The declared count is the number of expected values, so a check wrongly taken for a point,
    // or a point for a check, already makes the load fail.
    ASSERT_EQ(Load(OneBlock(static_cast<int>(c.values.size()), c.lines)), kJcamp) << DescribeErrors();
    EXPECT_EQ(Block(0), c.values);
    Drop(storage_);
  }
}

TEST_F(JcampIOTest, ABlockOfMorePointsThanTheFirstGivesItsFirstPoints) {
  // The first block's count (2) is every block's; the second block is read
  // to its own count (5) and its lines do not become header lines of the
  // third.
  const std::string text =
      "##TITLE= link\r\n##BLOCKS=3\r\n"
      "##TITLE= one\r\n##NPOINTS=2\r\n##YFACTOR=1\r\n##XYDATA=(X++(Y..Y))\r\n0 1 2\r\n##END=\r\n"
      "##TITLE= two\r\n##NPOINTS=5\r\n##YFACTOR=10\r\n##XYDATA=(X++(Y..Y))\r\n0 3 4 5\r\n3 6 7\r\n##END=\r\n"
      "##TITLE= three\r\n##NPOINTS=2\r\n##YFACTOR=1\r\n##XYDATA=(X++(Y..Y))\r\n0 8 9\r\n##END=\r\n##END=\r\n";
  ASSERT_EQ(Load(text), kJcamp) << DescribeErrors();
  EXPECT_EQ(SampleNames(), (std::vector<std::string>{" one", " two", " three"}));
  EXPECT_EQ(Block(0), (std::vector<double>{1, 2}));
  // Raw 3 and 4 times YFACTOR 10. The other three values of this block are read and counted but
  // not kept, as the table has two rows.
  EXPECT_EQ(Block(1), (std::vector<double>{30, 40}));
  EXPECT_EQ(Block(2), (std::vector<double>{8, 9}));
  ASSERT_NE(Header(2), nullptr);
  EXPECT_EQ(Header(2)->LineCount(), 5u);  // "##END=" of block two and its own four
}

TEST_F(JcampIOTest, ADupRunAcrossTheFirstBlocksCountKeepsTheRepeatsWithinIt) {
  const std::string text =
      "##TITLE= link\r\n##BLOCKS=2\r\n"
      "##TITLE= one\r\n##NPOINTS=2\r\n##YFACTOR=1\r\n##XYDATA=(X++(Y..Y))\r\n0 1 2\r\n##END=\r\n"
      "##TITLE= two\r\n##NPOINTS=5\r\n##YFACTOR=1\r\n##XYDATA=(X++(Y..Y))\r\n0 9 3V\r\n##END=\r\n##END=\r\n";
  ASSERT_EQ(Load(text), kJcamp) << DescribeErrors();
  // V stands for four, so the line holds 9 and four times 3, which makes the declared five points.
  // The run starts on the last row kept, and its other three repeats are dropped without an error.
  EXPECT_EQ(Block(1), (std::vector<double>{9, 3}));
}

TEST_F(JcampIOTest, ABlockEndingBeforeItsPointCountIsRefusedNamingTheLine) {
  // Its missing points used to load as zeros.
  EXPECT_EQ(Load(OneBlock(4, "0 1 2\r\n")), 0u);
  // The numbers in the error are checked as well as its code, because they lead a user to the
  // damaged place in the file.
  const std::vector<testsupport::ErrorSeen> errors = testsupport::PendingErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().code, kErrShortOfCount) << DescribeErrors();
  EXPECT_EQ(errors.front().strings, std::vector<std::string>{PathOf("data.jdx")});
  // Line 9 (##END=), after 2 of the 4 points.
  EXPECT_EQ(errors.front().words, (std::vector<unsigned long long>{9, 2, 4}));
}

TEST_F(JcampIOTest, APointListKeepsItsAbscissas) {
  const std::string text =
      "##TITLE= points\r\n##NPOINTS=3\r\n##XFACTOR=0.5\r\n##YFACTOR=2\r\n##XYPOINTS=(XY..XY)\r\n"
      "10.5, 1; 11, ?\r\n12,3\r\n##END=\r\n";
  ASSERT_EQ(Load(text), kJcamp) << DescribeErrors();
  // The missing ordinate stays the plain mark; multiplied by YFACTOR 2 like its neighbours it
  // would no longer be recognised. The abscissas are multiplied by XFACTOR, so 10.5 becomes 5.25.
  EXPECT_EQ(Block(0), (std::vector<double>{2, kMissing, 6}));
  NVectorDouble* a = Abscissas();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Get(0), 5.25);
  EXPECT_EQ(a->Get(1), 5.5);
  EXPECT_EQ(a->Get(2), 6.0);
  // The decimals of the abscissas are kept through a save.
  const std::string saved = SaveText(root_, "points.jdx");
  // The save divides by the factors again, 5.25 / 0.5 = 10.5. Signs separate the numbers, and the
  // missing ordinate, which has no sign, gets a blank in front.
  EXPECT_NE(saved.find("\r\n+10.500000+1+11.000000 ?+12.000000+3\r\n##END=\r\n"), std::string::npos) << saved;
  ASSERT_EQ(Load(saved, "points2.jdx"), kJcamp) << DescribeErrors();
  EXPECT_EQ(Block(0), (std::vector<double>{2, kMissing, 6}));
  EXPECT_EQ(Abscissas()->Get(0), 5.25);
}


TEST_F(JcampIOTest, CutDamagedAndOversizedFilesAreRefused) {
  const std::string table = "##XYDATA=(X++(Y..Y))\r\n0 1 2\r\n##END=\r\n";
  // The cases run from the header to the data. 16777216 points are accepted as a count and one
  // more is not, while three blocks of that many fail as a table too large. In the long line each
  // A stands for a number and its separator, at least two bytes, so 600,000 of them exceed the
  // 1,048,576 of the work buffer.
  const RefusedCase cases[] = {
      {"no data-table label", "##TITLE= t\r\n##NPOINTS=2\r\n##END=\r\n", "Storvik JcampIO::ParseHeader {Data incomplete}"},
      {"a header that the file's end cuts", "##TITLE= t\r\n##NPOINTS=2\r\n",
       "Storvik JcampIO::ParseHeader {Data incomplete}", kErrTruncated},
      {"cut inside the header", "##TITLE= t\r\n##NPOI", "Storvik JcampIO::ParseHeader {Data incomplete}",
       kErrTruncated},
      {"no point count", "##TITLE= t\r\n" + table, "Storvik JcampIO::ParseData {NPOINTS out of range}"},
      {"a point count of 0", "##NPOINTS=0\r\n" + table, "Storvik JcampIO::ParseData {NPOINTS out of range}"},
      {"a negative point count", "##NPOINTS=-5\r\n" + table, "Storvik JcampIO::ParseData {NPOINTS out of range}"},
      {"a point count beyond 32 bits", "##NPOINTS=99999999999\r\n" + table,
       "Storvik JcampIO::ParseData {NPOINTS out of range}"},
      {"more points than a load takes", "##NPOINTS=16777217\r\n" + table,
       "Storvik JcampIO::ParseData {NPOINTS out of range}"},
      {"a block count of 0", "##NPOINTS=2\r\n##BLOCKS=0\r\n" + table, "Storvik JcampIO::ParseData {BLOCKS out of range}"},
      {"a negative block count", "##NPOINTS=2\r\n##BLOCKS=-1\r\n" + table,
       "Storvik JcampIO::ParseData {BLOCKS out of range}"},
      {"more blocks than the file could hold", "##NPOINTS=2\r\n##BLOCKS=1000\r\n" + table,
       "Storvik JcampIO::ParseData {BLOCKS out of range}"},
      {"a table too large", "##NPOINTS=16777216\r\n##BLOCKS=3\r\n" + table,
       "Storvik JcampIO::ParseData {Matrix allocation}"},
      {"an unknown table form", "##NPOINTS=2\r\n##XYDATA=(XY..XY)\r\n0 1 2\r\n",
       "Storvik JcampIO::ParseData {unknown data form}"},
      {"cut inside the data", OneBlock(4, "0 1 2\r\n").substr(0, OneBlock(4, "0 1 2\r\n").size() - 8), kParseData,
       kErrNoEnd},
      {"an abscissa alone", OneBlock(2, "0\r\n"), kParseData, kErrLineValues},
      {"a '#' in a data line", OneBlock(2, "0 1 #2\r\n"), "Storvik JcampIO::GetVarList {Decompression failed}"},
      {"a DUP count beyond the work buffer", OneBlock(2, "0 1Z99999999\r\n"),
       "Storvik JcampIO::GetVarList {Decompression failed}"},
      {"a DUP count beyond 64 bits", OneBlock(2, "0 1Z999999999999999999999999999999\r\n"),
       "Storvik JcampIO::GetVarList {Decompression failed}"},
      {"a line that expands beyond the work buffer", OneBlock(2, "0 " + std::string(600000, 'A') + "\r\n"),
       "Storvik JcampIO::GetVarList {Decompression failed}"},
      {"a second header missing", "##NPOINTS=2\r\n##BLOCKS=2\r\n##YFACTOR=1\r\n" + table,
       "Storvik JcampIO::ParseHeader {Data incomplete}", kErrTruncated},
      {"an abscissa without an ordinate", "##NPOINTS=2\r\n##XYPOINTS=(XY..XY)\r\n1,2;3\r\n##END=\r\n", kParseData,
       kErrLineValues},
  };
  for (const RefusedCase& c : cases) ExpectRefused(c);
}

// A file of a few lines that declares 16,777,216 points in two blocks and
// ends its first block after two (npoints_beyond_data.jdx, as a JCAMP fuzz
// campaign changed a seed's count). The table was sized from the count
// before any value was read: 384 MB, and 12 seconds spent laying out the
// abscissas. The table now grows with the values read, and a block that
// ends early is refused.
TEST_F(JcampIOTest, APointCountFarBeyondTheDataIsRefused) {
  // No ##END= line follows, so the load must report the missing end and not the missing points.
  const std::string cut = "##TITLE= t\r\n##NPOINTS=16777216\r\n##XYDATA=(X++(Y..Y))\r\n0 1 2\r\n";
  const RefusedCase cases[] = {
      {"a block ended by ##END=", ReadFile(TestData("npoints_beyond_data.jdx")), kParseData, kErrShortOfCount},
      {"a block cut by the file's end", cut, kParseData, kErrNoEnd},
      {"a point list cut by the file's end", "##NPOINTS=16777216\r\n##XYPOINTS=(XY..XY)\r\n1,2;3,4\r\n", kParseData,
       kErrNoEnd},
  };
  for (const RefusedCase& c : cases) {
    // Guards against a fixture that could not be read: an empty text would be refused too, but
    // would say nothing about the count.
    ASSERT_FALSE(c.text.empty()) << c.what;
    ExpectRefused(c);
  }
}

TEST_F(JcampIOTest, ABlockEndedEarlyIsRefusedWhateverItsCount) {
  // Two values read: a count one beyond them is refused as one as far
  // beyond as the file has bytes (which once loaded with zeros).
  auto text = [](int points) { return OneBlock(points, "0 1 2\r\n"); };
  // The second count is the two values read plus the file's size of 115 bytes, 117 in all.
  // text(500) serves to measure it, because counts of three digits give texts of equal length.
  for (int points : {3, 2 + static_cast<int>(text(500).size())}) {
    SCOPED_TRACE(points);
    EXPECT_EQ(Load(text(points)), 0u);
    EXPECT_TRUE(HasError(kErrShortOfCount, kParseData)) << DescribeErrors();
    ClearErrors();
    Drop(storage_);
  }
}

// ---- damaged tables --------------------------------------------------------------------

// Twenty points from 100.0 by 1.0, five a line, in plain numbers.
std::string TwentyPoints(const std::vector<int>& lines) {
  std::string text =
      "##TITLE= twenty\r\n##NPOINTS=20\r\n##FIRSTX=100.0\r\n##LASTX=119.0\r\n##XFACTOR=1\r\n##YFACTOR=1\r\n"
      "##XYDATA=(X++(Y..Y))\r\n";
  // Line l starts at abscissa 100 + 5 l and holds 10 l to 10 l + 4, so each value shows which line
  // it came from. Leaving out or repeating a number in the list loses or doubles that line, while
  // the header goes on declaring 20 points.
  for (int l : lines) {
    text += std::to_string(100 + 5 * l) + ".0";
    for (int k = 0; k < 5; ++k) text += " " + std::to_string(10 * l + k);
    text += "\r\n";
  }
  return text + "##END=\r\n";
}

TEST_F(JcampIOTest, TheXCheckRefusesALineLostOrDoubledNamingTheLineAndThePoint) {
  ASSERT_EQ(Load(TwentyPoints({0, 1, 2, 3})), kJcamp) << DescribeErrors();
  Drop(storage_);
  struct XCase {
    const char* what;
    std::vector<int> lines;
    unsigned long long line, point;
    std::string found, expected;
  };
  const XCase cases[] = {
      // Line 2 lost: file line 9 holds the abscissa of line 3 where point 6 stands.
      {"a line lost", {0, 2, 3}, 9, 6, "110.0", "105.0"},
      {"a line doubled", {0, 1, 1, 2, 3}, 10, 11, "105.0", "110.0"},
  };
  for (const XCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(TwentyPoints(c.lines)), 0u);
    const std::vector<ErrorSeen> errors = PendingErrors();
    ASSERT_FALSE(errors.empty());
    // The X check must speak first. The doubled or lost line also makes the point count wrong, but
    // that would not say where the damage is.
    EXPECT_EQ(errors.front().code, kErrXCheck) << DescribeErrors();
    EXPECT_EQ(errors.front().strings, (std::vector<std::string>{PathOf("data.jdx"), c.found, c.expected}));
    EXPECT_EQ(errors.front().words, (std::vector<unsigned long long>{c.line, c.point}));
    ClearErrors();
    Drop(storage_);
  }
}

TEST_F(JcampIOTest, AbscissasRoundedByTheirWriterPassTheXCheck) {
  // 0.25 apart, written as whole numbers (as this system's writer does when
  // the data had no decimal point): off by up to half a unit.
  const std::string text =
      "##TITLE= rounded\r\n##NPOINTS=12\r\n##FIRSTX=1000.25\r\n##LASTX=1003\r\n##XFACTOR=1\r\n##YFACTOR=1\r\n"
      "##XYDATA=(X++(Y..Y))\r\n+1000+1+2+3+4\r\n+1001+5+6+7+8\r\n+1002+9+10+11+12\r\n##END=\r\n";
  // The step is (1003 - 1000.25) / 11 = 0.25, so the second line starts at 1001.25 and is written
  // as 1001. The gap of 0.25 is a whole step here, yet it is within the rounding of a whole
  // number.
  ASSERT_EQ(Load(text), kJcamp) << DescribeErrors();
  EXPECT_EQ(Block(0).back(), 12);
  Drop(storage_);
  // But not a whole point beyond.
  const std::string shifted =
      "##TITLE= shifted\r\n##NPOINTS=8\r\n##FIRSTX=1000\r\n##LASTX=1007\r\n##XFACTOR=1\r\n##YFACTOR=1\r\n"
      "##XYDATA=(X++(Y..Y))\r\n+1000+1+2+3+4\r\n+1003+5+6+7+8\r\n##END=\r\n";
  // With step 1 the second line should start at 1004 but says 1003, which rounding to whole
  // numbers cannot explain.
  EXPECT_EQ(Load(shifted), 0u);
  EXPECT_TRUE(HasError(kErrXCheck, "Storvik JcampIO::GetVarList {X check}")) << DescribeErrors();
}

TEST_F(JcampIOTest, DamagedTablesAreRefusedNamingTheLine) {
  // Both blocks are complete by their own counts. The second is refused all the same, since its 2
  // points cannot fill the 3 rows that the first block gave the table.
  const std::string link =
      "##TITLE= link\r\n##BLOCKS=2\r\n"
      "##TITLE= one\r\n##NPOINTS=3\r\n##YFACTOR=1\r\n##XYDATA=(X++(Y..Y))\r\n0 1 2 3\r\n##END=\r\n"
      "##TITLE= two\r\n##NPOINTS=2\r\n##YFACTOR=1\r\n##XYDATA=(X++(Y..Y))\r\n0 4 5\r\n##END=\r\n##END=\r\n";
  // In the Y check case 5K ends at 7 and the next line repeats 8. One closing line that repeats
  // the last point is let through, so the case with two of them shows that the second is not. A
  // label line ends the table, which leaves the block with $NOTE one point short.
  const RefusedCase cases[] = {
      {"a Y check that does not repeat the last ordinate", OneBlock(3, "0 5K\r\n1 8 1\r\n"),
       "Storvik JcampIO::GetVarList {Y check}", kErrYCheck},
      {"a value beyond the count on the last line", OneBlock(2, "0 1 2 3\r\n"), kParseData, kErrBeyondCount},
      {"a data line after the count", OneBlock(2, "0 1 2\r\n2 3 4\r\n"), kParseData, kErrBeyondCount},
      {"a DUP run beyond the count", OneBlock(2, "0 1U\r\n"), kParseData, kErrBeyondCount},
      {"a second closing line", OneBlock(2, "0 1 2\r\n1 2\r\n1 2\r\n"), kParseData, kErrBeyondCount},
      {"no ##END= line", OneBlock(2, "0 1 2\r\n").substr(0, OneBlock(2, "0 1 2\r\n").size() - 8), kParseData,
       kErrNoEnd},
      {"a label line before the count", OneBlock(3, "0 1 2\r\n##$NOTE= x\r\n2 3\r\n"), kParseData, kErrShortOfCount},
      {"a point list of a pair too many", "##NPOINTS=1\r\n##XYPOINTS=(XY..XY)\r\n1,2;3,4\r\n##END=\r\n", kParseData,
       kErrBeyondCount},
      {"a point list a pair short", "##NPOINTS=3\r\n##XYPOINTS=(XY..XY)\r\n1,2;3,4\r\n##END=\r\n", kParseData,
       kErrShortOfCount},
      {"a block of fewer points than the first", link, kParseData, kErrBlockShorter},
  };
  for (const RefusedCase& c : cases) ExpectRefused(c);
}

TEST_F(JcampIOTest, ALineClosingTheTableWithTheLastPointIsPassedOver) {
  // Some writers end a DIF table with a line of the last point's abscissa
  // and one ordinate (SPECFILE.DX ends "31999@").
  ASSERT_EQ(Load(OneBlock(3, "0 5KJ\r\n2@\r\n")), kJcamp) << DescribeErrors();
  EXPECT_EQ(Block(0), (std::vector<double>{5, 7, 8}));
}

// The damages of a compressed line: its last value but one taken out, and
// its last value written twice. An ASDF value begins with an SQZ or DIF
// character (a DUP count belongs to the value before it).
std::vector<DamagedCopy> CompressedValueDamages(const std::string& bytes) {
  // DUP letters, S to Z and s, are left out on purpose, so a count is removed or doubled together
  // with the value in front of it.
  auto isValueStart = [](char c) {
    return c == '@' || c == '%' || (c >= 'A' && c <= 'R') || (c >= 'a' && c <= 'r');
  };
  std::vector<size_t> starts;  // of the lines that are compressed data
  for (size_t at = 0; at < bytes.size();) {
    // The last line may lack its LF; then find gives npos, and the minimum makes the file's size
    // the end of the line.
    const size_t end = std::min(bytes.find('\n', at), bytes.size());
    const std::string line = bytes.substr(at, end - at);
    // Label lines and comments also contain letters from these ranges, so lines that begin with
    // '#' or '$' are passed over.
    if (!line.empty() && line[0] != '#' && line[0] != '$' && std::any_of(line.begin(), line.end(), isValueStart)) {
      starts.push_back(at);
    }
    at = end + 1;
  }
  std::vector<DamagedCopy> copies;
  if (starts.empty()) return copies;
  // Damage in a middle line has intact lines on both sides, so the checks at the next line have a
  // chance to notice it.
  const size_t at = starts[starts.size() / 2];
  // Stopping at the CR keeps the line end out of the copied value.
  const size_t end = bytes.find_first_of("\r\n", at);
  std::vector<size_t> values;
  for (size_t i = at + 1; i < end; ++i) {
    if (isValueStart(bytes[i])) values.push_back(i);
  }
  // There must be a last value and one before it; otherwise there is nothing to take out without
  // emptying the line.
  if (values.size() < 2) return copies;
  const size_t last = values.back(), before = values[values.size() - 2];
  // Everything from the last value but one up to the last value goes, including a DUP count in
  // between. The last value stays, so the line still ends as before.
  copies.push_back({"a compressed value taken out of a middle line", bytes.substr(0, before) + bytes.substr(last)});
  copies.push_back({"a compressed value added to a middle line",
                    bytes.substr(0, end) + bytes.substr(last, end - last) + bytes.substr(end)});
  return copies;
}

TEST_F(JcampIOTest, EveryDamageOfEveryFixtureIsRefusedOrLoadsOnlyWhatTheFileHolds) {
  TextDamage damage;
  damage.text = true;
  damage.separators = " \t,;+";
  // Tells the general damages which lines to change: those whose first character other than a
  // blank or tab is neither '#' nor '$', so labels and comments stay whole.
  damage.isDataLine = [](const std::string& line) {
    const size_t i = line.find_first_not_of(" \t");
    return i != std::string::npos && line[i] != '#' && line[i] != '$';
  };
  size_t files = 0, copiesTried = 0, loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TestData(""))) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name == "SOURCES.md") continue;
    SCOPED_TRACE(name);
    const std::string bytes = ReadFile(entry.path().string());
    const bool intactLoads = Load(bytes, name) == kJcamp;
    // The snapshot is taken before Drop, while the loaded tree is still there, and serves as the
    // measure for the damaged copies of this file.
    const TableSnapshot intact = Snapshot(forest_, root_);
    ClearErrors();
    Drop(storage_);
    ++files;
    std::vector<DamagedCopy> copies = DamagedCopies(bytes, damage);
    // The general damages know separators but not the letters of the compressed forms, so those
    // copies are made apart and added.
    for (DamagedCopy& c : CompressedValueDamages(bytes)) copies.push_back(std::move(c));
    for (const DamagedCopy& copy : copies) {
      const bool ok = Load(copy.bytes, name) == kJcamp;
      // A file refused intact (no table this reader reads) may be refused
      // with its plain reason.
      EXPECT_EQ(CheckDamagedLoad(ok, intact, Snapshot(forest_, root_), name, intactLoads), "") << copy.what;
      if (ok) ++loaded;
      ++copiesTried;
      ClearErrors();
      Drop(storage_);
    }
  }
  // The lower bounds make the test fail when the folder is almost empty or the damages stop being
  // made; the loops alone would then pass with nothing tried.
  EXPECT_GE(files, 12u);
  EXPECT_GT(copiesTried, 100u);
  EXPECT_GT(loaded, 0u);  // a byte short loses only the last line end
}

TEST_F(JcampIOTest, OnlyADataSetNodeTakesSpectra) {
  WriteFile(PathOf("t.jdx"), OneBlock(2, "0 1 2\r\n"));
  // The root is made by hand because the label must be wrong before Open. The file itself is well
  // formed, so the refusal can come only from the node.
  const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
  ASSERT_TRUE(forest_->LabelData(root, edttXVAR_DATA));
  EXPECT_EQ(StorageOn(root)->Open(PathOf("t.jdx").c_str(), kJcamp, 0), 0u);
  EXPECT_TRUE(HasError(kErrLoad, "Storvik JcampIO::Load {Wrong data type")) << DescribeErrors();
}

TEST_F(JcampIOTest, ALongLineThatFitsTheWorkBufferIsRead) {
  // A DUP count of 100,000: 200,000 bytes of expanded text.
  ASSERT_EQ(Load(OneBlock(100000, "0 7S00000\r\n")), kJcamp) << DescribeErrors();
  const std::vector<double> y = Block(0);
  EXPECT_EQ(std::count(y.begin(), y.end(), 7.0), 100000);
}

TEST_F(JcampIOTest, ADataLineEndsTheExpansionAtTheWorkBuffersLastByte) {
  ASSERT_EQ(Load(OneBlock(1, "0 1\r\n")), kJcamp);  // gives the storage's format object its buffer
  // The cast relies on the storage having just been opened as JCAMP; with another format the
  // pointer would be of the wrong class.
  auto* loaded = static_cast<JcampIO*>(storage_->GetIO());
  // 1 MiB - 1 bytes of digits fit exactly (the last byte holds the
  // terminator); one more does not.
  EXPECT_TRUE(loaded->Expand(std::string(JcampIO::kWorkBytes - 1, '5')));
  EXPECT_EQ(std::string(loaded->WorkText()).size(), JcampIO::kWorkBytes - 1);
  EXPECT_FALSE(loaded->Expand(std::string(JcampIO::kWorkBytes, '5')));
  // The count is 1 followed by twelve nines, far beyond 32 bits. It must be refused by its size
  // and not wrap round to a small number that fits.
  EXPECT_FALSE(loaded->Expand("1S" + std::string(12, '9')));
  // Expansion starts afresh on each call, so a refusal just before leaves nothing behind in the
  // text.
  EXPECT_TRUE(loaded->Expand("1T"));
  // '<' marks a repeat of what went before; T gives two of them, parted by a blank.
  EXPECT_STREQ(loaded->WorkText(), "1< <");
  // Separators run together into one blank, A becomes 1, and '~' marks a difference: j is ~-1 and
  // % is ~0. The x leaves nothing of its own, and the missing mark passes through.
  EXPECT_TRUE(loaded->Expand(" ,;A+-j%x?"));
  EXPECT_STREQ(loaded->WorkText(), " 1 - ~-1 ~0 ?");
}

TEST_F(JcampIOTest, LongDupRunsLoadAsTheirRepeatsOneByOne) {
  // The reader takes a long DUP run as one counted repeat; the values, the
  // decimal-point check and the lines refused are those of the run written
  // out marker by marker.
  auto repeated = [](std::vector<double> head, double start, double step, size_t n) {
    for (size_t k = 0; k < n; ++k) head.push_back(start + step * static_cast<double>(k));
    return head;
  };
  struct RunCase {
    const char* what;
    int points;
    std::string lines;
    std::vector<double> values;
    bool decimal;
  };
  // T0 is 20 and U7 is 37. In the third case twenty fives fill points 0 to 19 and 6 is point 20,
  // so the next line starts at abscissa 21. The longest run takes about two bytes a repeat,
  // 524,286 of them just within the buffer of 1,048,576.
  const RunCase cases[] = {
      {"a run of 20 repeats a value", 20, "0 5T0\r\n", repeated({}, 5, 0, 20), false},
      {"a run after a difference repeats the difference", 38, "0 5KU7\r\n", repeated({5}, 7, 2, 37), false},
      {"a run goes on after its line", 23, "0 5T0 6\r\n21 7 8\r\n", repeated(repeated({}, 5, 0, 20), 6, 1, 3),
       false},
      {"a '.' twelve characters on is no decimal point", 20, "0 5T0.5\r\n", repeated({}, 5, 0, 20), false},
      {"a '.' within twelve characters is one", 4, "0 5U.5 6\r\n", {5, 5, 5, 6}, true},
      {"the longest run beside its abscissa and value", 524286, "0 1W24286\r\n", repeated({}, 1, 0, 524286),
       false},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Load(OneBlock(c.points, c.lines)), kJcamp) << DescribeErrors();
    EXPECT_EQ(Block(0), c.values);
    ASSERT_NE(Header(0), nullptr);
    // The header remembers whether the data had a decimal point, and a save writes the abscissas
    // accordingly, so a '.' wrongly seen or missed would change the files written later.
    EXPECT_EQ(Header(0)->NoDecimalPoint(), !c.decimal);
    Drop(storage_);
  }
  // A run longer than the points left is refused (it once stopped at the
  // last point).
  EXPECT_EQ(Load(OneBlock(10, "0 1T0\r\n")), 0u);
  EXPECT_TRUE(HasError(kErrBeyondCount, kParseData)) << DescribeErrors();
  ClearErrors();
  Drop(storage_);
  // One repeat more and the markers would not fit in the work buffer.
  EXPECT_EQ(Load(OneBlock(524287, "0 1W24287\r\n")), 0u);
  EXPECT_TRUE(HasError(kErrLoad, "Storvik JcampIO::GetVarList {Decompression failed}")) << DescribeErrors();
  ClearErrors();
  Drop(storage_);
}

// ---- headers ------------------------------------------------------------------------------

TEST_F(JcampIOTest, AHeaderWithoutYFactorLoadsZerosAndDoesNotSave) {
  ASSERT_EQ(Load(OneBlock(2, "0 5 6\r\n", "")), kJcamp) << DescribeErrors();
  // The missing factor counts as 0, so 5 and 6 both load as 0. A save would have to divide by it
  // to get the raw ordinates back, which is why it is refused below.
  EXPECT_EQ(Block(0), (std::vector<double>{0, 0}));
  EXPECT_EQ(SaveText(root_, "nofactor.jdx"), "");
  EXPECT_TRUE(HasError(kErrSave, "Storvik JcampIO::SaveVariableList {Y-Factor == 0)")) << DescribeErrors();
}

TEST_F(JcampIOTest, LabelsBeyondTheFortiethHeaderLineAreRecognisedAndWrittenBack) {
  std::string text;
  // The 42 filler lines take indexes 0 to 41, which puts every label the reader needs behind the
  // 40 lines that a header record keeps.
  for (int i = 0; i < 42; ++i) text += "##$FILLER=" + std::to_string(i) + "\r\n";
  text += "##TITLE= late\r\n##NPOINTS=3\r\n##FIRSTX=1\r\n##LASTX=3\r\n##XFACTOR=1\r\n##YFACTOR=0.5\r\n"
          "##XYDATA=(X++(Y..Y))\r\n1 2 4 6\r\n##END=\r\n";
  ASSERT_EQ(Load(text), kJcamp) << DescribeErrors();
  JcampHeader* h = Header(0);
  ASSERT_NE(h, nullptr);
  // The record stops at 40 lines, but the labels after them are still read: the point count is
  // known, and the index of the data table, 42 + 6 = 48, counts the lines not kept as well.
  EXPECT_EQ(h->LineCount(), 40u);
  EXPECT_EQ(h->Points(), 3u);
  EXPECT_EQ(h->LineIndex(JcampHeader::kDataTable), 48u);
  EXPECT_EQ(h->Title(), nullptr);  // its line has no slot
  EXPECT_EQ(SampleNames(), std::vector<std::string>{""});
  // Raw 2, 4 and 6 times the YFACTOR 0.5, which itself stood on a line that was not kept.
  EXPECT_EQ(Block(0), (std::vector<double>{1, 2, 3}));
  // The save writes the first 40 lines and then the labels it needs.
  const std::string saved = SaveText(root_, "late.jdx");
  EXPECT_NE(saved.find("##$FILLER=39\r\n##TITLE= \r\n##XFACTOR= 1\r\n##YFACTOR= 0.5\r\n##FIRSTX= 1\r\n"
                       "##LASTX= 3\r\n##NPOINTS= 3\r\n##XYDATA=(X++(Y..Y))\r\n+1+2+4+6\r\n##END=\r\n"),
            std::string::npos)
      << saved;
  ASSERT_EQ(Load(saved, "late2.jdx"), kJcamp) << DescribeErrors();
  EXPECT_EQ(Block(0), (std::vector<double>{1, 2, 3}));
}

TEST_F(JcampIOTest, ASaveBringsTitlePointCountAndAbscissaRangeUpToDate) {
  ASSERT_EQ(Load(OneBlock(3, "0 5 6 7\r\n")), kJcamp) << DescribeErrors();
  auto* names = static_cast<NStringChar*>(forest_->GetData(ChildOf(root_, edttSAMP_NAMES)));
  // Of the two leading blanks one is written, as the title always follows "##TITLE=" after a
  // single blank here.
  names->Set("  renamed", 0);
  NVectorDouble* a = Abscissas();
  // Just the first and last abscissas are changed, since FIRSTX and LASTX are taken from them; the
  // middle one does not show in the saved text.
  a->Set(10.5, 0);
  a->Set(20.25, 2);
  // Changed labels stay on their old lines, and the factors keep their original spelling. The
  // header gives 10.500000, but the data line starts with +10, because the loaded lines had no
  // decimal point.
  EXPECT_EQ(SaveText(root_, "updated.jdx"),
            "##TITLE= renamed\r\n##NPOINTS= 3\r\n##FIRSTX= 10.500000\r\n##LASTX= 20.250000\r\n##XFACTOR=1\r\n"
            "##YFACTOR=1\r\n##XYDATA=(X++(Y..Y))\r\n+10+5+6+7\r\n##END=\r\n");
}

TEST_F(JcampIOTest, PostLoadCutsTheLongerOfDataAndAbscissas) {
  ASSERT_EQ(Load(OneBlock(3, "0 5 6 7\r\n")), kJcamp) << DescribeErrors();
  // Table and abscissas must have the same length after a load. Here the abscissas are made too
  // long, 5 against 3 rows, and further down the table is, with 4 rows against 3; each time the
  // longer one is cut to 3.
  ASSERT_TRUE(Abscissas()->SetHighMarks(5u));
  EXPECT_TRUE(storage_->QuorlanePostLoad(0)) << DescribeErrors();
  EXPECT_EQ(Abscissas()->GetHighMark(0), 3u);
  ASSERT_TRUE(X()->SetHighMarks(4u, 1u));
  EXPECT_TRUE(storage_->QuorlanePostLoad(0)) << DescribeErrors();
  EXPECT_EQ(X()->GetHighMark(0), 3u);
}

}  // namespace
