// The debug dumps of matrices, vectors, bitmaps and mark arrays against
// hand-written text.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/DataBitmap.h"
#include "core/DebugDump.h"
#include "foundation/NMark.h"
#include "tests/core/numerics/NumericsTestUtil.h"

namespace {
using namespace numtest;

// Compares whole dump files with expected text, so tabs, trailing blanks and line ends count as
// much as the numbers. SetUp derives a path from the running test's name, the dump functions write
// there, Text() reads the file back and TearDown removes it. Several dumps in one test share that
// path, and each must replace the one before, since every comparison covers the entire file.
class DebugDumpTest : public ErrorScopeTest {
 protected:
  void SetUp() override {
    ErrorScopeTest::SetUp();
    path_ = "dump-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".txt";
  }
  void TearDown() override {
    std::remove(path_.c_str());
    ErrorScopeTest::TearDown();
  }
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path_;
};

TEST_F(DebugDumpTest, MatrixFieldsAreFixedFromOneBelowAThousand) {
  MatrixRef m = Make(2, 3, {1, 1000, 7, -2.5f, 999.5f, 0});
  // The values are listed row by row, and the limit of 2 drops the third column (7 and 0). 1 and
  // 999.5 print fixed; 1000 and the negative -2.5 take the exponent form.
  WriteMatrixToFile(path_.c_str(), m.get(), 2);
  EXPECT_EQ(Text(),
            "# rows: 2 \t# cols: 3 \twriting 2 cols\n"
            "row 1:\t 1.000000 \t 1.000000e+03 \t\n"
            "row 2:\t -2.500000e+00 \t 999.500000 \t\n");
  const std::string all =
      "# rows: 2 \t# cols: 3 \twriting 3 cols\n"
      "row 1:\t 1.000000 \t 1.000000e+03 \t 7.000000 \t\n"
      "row 2:\t -2.500000e+00 \t 999.500000 \t 0.000000e+00 \t\n";
  // A limit of 0, one equal to the column count and one above it all mean every column.
  for (ULONG limit : {0u, 3u, 4u}) {
    WriteMatrixToFile(path_.c_str(), m.get(), limit);
    EXPECT_EQ(Text(), all) << limit;
  }
}

TEST_F(DebugDumpTest, VectorRows) {
  VectorRef v = MakeVector({2, 0.25f, 1000});
  WriteVectorToFile(path_.c_str(), v.get(), 0);
  EXPECT_EQ(Text(),
            "vector has # rows: 3 \t\twriting 3 rows\n"
            "row 1:\t 2.000000 \n"
            "row 2:\t 2.500000e-01 \n"
            "row 3:\t 1.000000e+03 \n");
  WriteVectorToFile(path_.c_str(), v.get(), 1);
  EXPECT_EQ(Text(), "vector has # rows: 3 \t\twriting 1 rows\nrow 1:\t 2.000000 \n");
}

TEST_F(DebugDumpTest, BitmapBitsFromOneWithItsBaseRestored) {
  DataBitmap bits(5, false, 0);
  bits.AddRef();
  bits.SetBit(0, true);
  bits.SetBit(3, true);
  // The dump numbers bits from 1 while the bitmap's base is 0, so the bits set at 0 and 3 appear
  // as bit 1 and bit 4.
  WriteBitmapToFile(path_.c_str(), &bits, 0);
  EXPECT_EQ(Text(),
            "# bits: 5 baseindex:0 \t\twriting 5 bits\n"
            "bit 1:\t 1 \nbit 2:\t 0 \nbit 3:\t 0 \nbit 4:\t 1 \nbit 5:\t 0 \n");
  EXPECT_EQ(bits.GetBaseIndex(), 0u);
  WriteBitmapToFile(path_.c_str(), &bits, 2);
  EXPECT_EQ(Text(), "# bits: 5 baseindex:0 \t\twriting 2 bits\nbit 1:\t 1 \nbit 2:\t 0 \n");
  EXPECT_FALSE(HasAnyError());
}

TEST_F(DebugDumpTest, MarksAlongTheFirstDimension) {
  TagRefPtr<NMark> marks(new NMark(3u, 1u, 4u));
  // The mark comes first and the index second: 3 goes to index 1, 1 to index 2 and 2 to index 3.
  // Index 0 was not set and prints 0.
  marks->Set(3, 1);
  marks->Set(1, 2);
  marks->Set(2, 3);
  WriteNMarkToFile(path_.c_str(), marks.get(), 0);
  EXPECT_EQ(Text(),
            "#dims:1 Size1:4 \t\twriting 4 bits from 1st dim\n"
            "idx 0:\t 0 \nidx 1:\t 3 \nidx 2:\t 1 \nidx 3:\t 2 \n");
  TagRefPtr<NMark> grid(new NMark(1u, 2u, 3u, 2u));
  grid->Set(1, 1, 0);
  grid->Set(1, 2, 1);  // not on the first dimension's line
  WriteNMarkToFile(path_.c_str(), grid.get(), 2);
  EXPECT_EQ(Text(), "#dims:2 Size1:3 \t\twriting 2 bits from 1st dim\nidx 0:\t 0 \nidx 1:\t 1 \n");
  // A second dimension without entries: nothing to read, nothing grows.
  TagRefPtr<NMark> flat(new NMark(1u, 2u, 3u, 0u));
  WriteNMarkToFile(path_.c_str(), flat.get(), 0);
  EXPECT_EQ(Text(), "#dims:2 Size1:3 \t\twriting 0 bits from 1st dim\n");
  // Dumping must not enlarge the empty second dimension, so its high mark is still 0.
  EXPECT_EQ(flat->GetHighMark(1), 0u);
}

// Null objects are dumped as empty ones: the header with counts 0.
TEST_F(DebugDumpTest, NullObjectsGiveTheHeaderOnly) {
  WriteMatrixToFile(path_.c_str(), nullptr, 0);
  EXPECT_EQ(Text(), "# rows: 0 \t# cols: 0 \twriting 0 cols\n");
  WriteVectorToFile(path_.c_str(), nullptr, 0);
  EXPECT_EQ(Text(), "vector has # rows: 0 \t\twriting 0 rows\n");
  WriteBitmapToFile(path_.c_str(), nullptr, 0);
  EXPECT_EQ(Text(), "# bits: 0 baseindex:0 \t\twriting 0 bits\n");
  WriteNMarkToFile(path_.c_str(), nullptr, 0);
  EXPECT_EQ(Text(), "#dims:0 Size1:0 \t\twriting 0 bits from 1st dim\n");
}

TEST_F(DebugDumpTest, UnopenableFilesAreIgnored) {
  MatrixRef m = Make(1, 1, {5});
  // The matrix is a real one, so only the missing folder can stop this dump.
  WriteMatrixToFile("no-such-folder/dump.txt", m.get(), 0);
  WriteVectorToFile(nullptr, nullptr, 0);
  std::ifstream in("no-such-folder/dump.txt");
  EXPECT_FALSE(in.good());
  EXPECT_FALSE(HasAnyError());
}

}  // namespace
