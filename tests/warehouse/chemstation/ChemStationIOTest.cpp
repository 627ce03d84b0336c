// ChemStation chromatograms: real files and two made ones against a reader
// written from the layout (fixtures/read_chemstation.py), two against the
// tables another decoder made of them, every type through a save, the
// escape words and steps, the writers' rounding, ranges and refusals, the
// header record's bounded fields and the record through a native file.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "tests/warehouse/support/Damage.h"
#include "tests/warehouse/support/FileTest.h"
#include "warehouse/formats/ChemStationHeader.h"
#include "warehouse/formats/ChemStationIO.h"

using namespace whtest;

namespace {

// The tests compare what Open returns with this code, since a load that succeeds answers with the
// file type it recognised and a refused one answers 0. Passing 0 as the type instead leaves the
// choice to Open, as the extension test does.
constexpr ULONG kChem = 6;
constexpr ULONG kNative = 1;
// A cut or damaged file reports a more specific code (10290 to 10297) in place of this one, and
// the cut-signal test checks that the two do not appear together.
constexpr ULONG kErrLoad = 10240;
constexpr ULONG kErrSave = 10241;
// The factor a delta signal gets when its own field holds none. One literal among the signal
// cases, 1333.2111042063912 for the count 1000, pins its value without going through this name, so
// a changed constant cannot pass unnoticed.
constexpr double kDelta = ChemStationIO::kDeltaScale;

// A single value to compare exactly, beside the hash over the whole signal: the hash shows that
// something differs, a pick shows where and by how much.
struct ChemPick {
  ULONG index;
  double value;
};
// One row of the included table. A null descriptor or a false hasBunch means the loaded tree must
// lack that child. The picks are all compared, so a row that leaves some out would compare value 0
// at index 0 for them.
struct ChemExpected {
  const char* file;
  ULONG type;
  ULONG count;
  double run[2];
  bool hasBunch;
  LONG bunch[2];
  const char* sampleName;
  const char16_t* descriptor;
  double xStart, xStep;
  // Taken over the bytes of the axis as floats, while yHash is taken over the values as doubles. A
  // change of either element type changes the hash even if the numbers print alike.
  unsigned long long xHash;
  unsigned long long yHash;
  ChemPick picks[8];
};

#include "tests/warehouse/chemstation/fixtures/chemstation_expected.inc"

// Without the environment variable the path is relative, so the tests then depend on being started
// from the directory that holds tests/data.
std::string TestData(const std::string& name) {
  const char* data = std::getenv("VELMARIN_TESTDATA");
  return std::string(data != nullptr ? data : "tests/data") + "/warehouse/chemstation/" + name;
}

// 64-bit FNV-1a: xor the byte in, then multiply, with unsigned wrap-around as part of the result.
// Passing an earlier result as h continues that hash, so hashing in pieces equals hashing the
// joined bytes.
unsigned long long Fnv(const BYTE* p, size_t n, unsigned long long h = 0xCBF29CE484222325ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}
template <class T>
unsigned long long Hash(const std::vector<T>& values) {
  // Starts from the same basis as the default of Fnv and chains it through the values. The
  // comparison is bit for bit: 0.0 and -0.0 differ here although == calls them equal.
  unsigned long long h = 0xCBF29CE484222325ull;
  for (T v : values) h = Fnv(reinterpret_cast<const BYTE*>(&v), sizeof v, h);  // little-endian host
  return h;
}

// ---- building files -------------------------------------------------------------------------

void PutBE(std::string& s, size_t at, ULONGLONG v, int bytes) {
  // Most significant byte first, whatever the host's order: the value 3 in 4 bytes gives 00 00 00
  // 03. Bits above the given width are dropped. The string is not grown, so the field must already
  // lie inside it.
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}
// Keeps the low 16 bits of each int, high byte first, so a negative count is written as its two's
// complement: 0xFFFF stands for -1 and the pair 0xFFFF, 0xFFFE for -2.
std::string Words(std::initializer_list<int> words) {
  std::string s;
  for (int w : words) {
    s.push_back(static_cast<char>((w >> 8) & 0xFF));
    s.push_back(static_cast<char>(w & 0xFF));
  }
  return s;
}
// A header of the type with its digits and the fields given.
std::string Header(ULONG type) {
  // The header is 6144 bytes from type 100 on and 1024 below it, so the first data word of a made
  // file lies at one of these two offsets. The byte positions expected in the error tests count
  // from there.
  std::string h(type >= 100 ? 6144 : 1024, '\0');
  const std::string digits = std::to_string(type);
  // The digits are a length-prefixed text: type 30 begins with the bytes 2, '3', '0'. The
  // replacement below swaps as many bytes as it removes, so the header keeps its size.
  h[0] = static_cast<char>(digits.size());
  h.replace(1, digits.size(), digits);
  return h;
}

// The header and the words, padded with zero bytes to whole blocks of 512
// bytes, whose count goes to field 278 (as this system's delta writer
// does).
std::string Blocks(const std::string& header, const std::string& words) {
  std::string file = header + words;
  // The outer remainder keeps a file that is already whole from gaining an empty block. With 1024
  // header bytes and three words the size is 1030, the padding 506 bytes, the file 1536 and the
  // count 3. The zero padding also supplies the end word of a delta signal.
  file += std::string((512 - file.size() % 512) % 512, '\0');
  PutBE(file, 278, file.size() / 512, 4);
  return file;
}

// Loads a file into the forest and reads the pieces back by label or name. The accessors take a
// root, and 0 stands for the latest load, so one test can compare the loaded tree with a second
// tree made by saving it. They answer null or empty when a piece is missing, which lets the test
// fail on a comparison and not on a bad pointer.
class ChemStationIOTest : public FileTest {
 protected:
  // Replaces storage_ and root_ with those of the new file. A test that loads repeatedly calls
  // Drop(storage_) before the next load, once it has finished with the tree.
  ULONG Load(const std::string& bytes, const std::string& file = "data.ch") {
    return OpenBytes(bytes, file, kChem, 0, &storage_, &root_);
  }
  // Opens a copy under the fixture's own name, so a test may save over it while the stored fixture
  // stays as it is.
  ULONG LoadFixture(const std::string& name) { return Load(ReadFile(TestData(name)), name); }
  EXTERN_DATA_WAREHOUSE_ID Root(EXTERN_DATA_WAREHOUSE_ID root) const { return root != 0 ? root : root_; }
  NVectorDouble* X(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    return DataAs<NVectorDouble>(ChildOf(Root(root), edttXVAR_DATA), TAGREF_TYPE_NVECTOR_DOUBLE);
  }
  std::vector<double> Values(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    std::vector<double> out;
    NVectorDouble* x = X(root);
    // The values form a matrix of n rows and one column, hence the second index 0. A missing
    // matrix ends the loop at once and gives an empty list, which the size checks of the callers
    // then report.
    for (ULONG i = 0; x != nullptr && i < x->GetHighMark(0); ++i) out.push_back(x->Get(i, 0));
    return out;
  }
  std::vector<float> Axis(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    std::vector<float> out;
    // The axis hangs below the data node and not beside it: root, then the data child, then its
    // names child, which holds the times as floats.
    auto* a = DataAs<NVectorFloat>(ChildOf(ChildOf(Root(root), edttXVAR_DATA), edttVAR_NAMES), TAGREF_TYPE_NVECTOR_FLOAT);
    for (ULONG i = 0; a != nullptr && i < a->GetHighMark(0); ++i) out.push_back(a->Get(i));
    return out;
  }
  ChemStationHeader* HeaderOf(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    return DataAs<ChemStationHeader>(ChildOf(Root(root), edttCHEMSTAT_BUFFER), TAGREF_TYPE_CHEMSTATION_HEADER);
  }
  TagRef* Named(const char* name, EXTERN_DATA_WAREHOUSE_ID root = 0) {
    const EXTERN_DATA_WAREHOUSE_ID node = forest_->FindNamedChild(name, Root(root));
    // Finding the name is not enough: the node must also carry the label for named data, or it
    // counts as absent. Callers still have to check the type of what they get before casting it.
    return node != 0 && forest_->GetLabel(node) == edttNAME_DEFINED ? forest_->GetData(node) : nullptr;
  }
  std::vector<double> RunTimes(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    std::vector<double> out;
    TagRef* t = Named("Run Times", root);
    // The type is tested before the cast below, and a child of another type gives an empty list,
    // which cannot equal the two expected numbers.
    if (t == nullptr || t->GetType() != TAGREF_TYPE_NVECTOR_DOUBLE) return out;
    for (ULONG i = 0; i < 2; ++i) out.push_back(static_cast<NVectorDouble*>(t)->Get(i));
    return out;
  }
  // A data set made directly in the forest: one sample of these values.
  EXTERN_DATA_WAREHOUSE_ID MakeDataSet(const std::vector<double>& values) {
    // The tree gets neither a header nor an axis, so saving it makes the writer build a new
    // header, and the option bits then decide the file type.
    const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
    forest_->LabelData(root, edttDATASET);
    // Two dimensions, n by 1, the shape the loader also produces; a plain vector would not match
    // what Values and the loading test read.
    auto* x = new NVectorDouble(2, static_cast<ULONG>(values.size()), 1);
    for (size_t i = 0; i < values.size(); ++i) x->Set(values[i], static_cast<ULONG>(i), 0);
    PutChild(root, edttXVAR_DATA, x);
    return root;
  }
  // Saves `root` as a ChemStation file and loads it on a new root.
  EXTERN_DATA_WAREHOUSE_ID SaveAndLoad(EXTERN_DATA_WAREHOUSE_ID root, const std::string& name, ULONG options = 0,
                                       std::string* bytes = nullptr) {
    // Returns 0 if either the save or the load fails, so callers print the errors to tell which.
    // The saved bytes are handed out before the check and are empty after a failed save.
    const std::string saved = SaveAs(root, name, kChem, options);
    if (bytes != nullptr) *bytes = saved;
    if (saved.empty()) return 0;
    EXTERN_DATA_WAREHOUSE_ID back = 0;
    Storage* s = NewStorage(&back);
    // Opens through a new storage on a new root. The source tree stays loaded beside the copy, and
    // storage_ and root_ are not changed, so calls without a root still read the original.
    return s->Open(PathOf(name).c_str(), kChem, 0) == kChem ? back : 0;
  }

  Storage* storage_ = nullptr;
  EXTERN_DATA_WAREHOUSE_ID root_ = 0;
};

// ---- real and made files ----------------------------------------------------------------------

TEST_F(ChemStationIOTest, FilesLoadTheValuesOfTheReferenceReader) {
  for (const ChemExpected& e : kChemFixtures) {
    SCOPED_TRACE(e.file);
    ASSERT_EQ(LoadFixture(e.file), kChem) << DescribeErrors();
    NVectorDouble* x = X();
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->GetNumDims(), 2u);
    ASSERT_EQ(x->GetHighMark(1), 1u);
    const std::vector<double> values = Values();
    ASSERT_EQ(values.size(), e.count);
    // Exact equality is meant: the reader must do the same arithmetic in double as the reference,
    // not merely come close.
    for (const ChemPick& p : e.picks) EXPECT_EQ(values[p.index], p.value) << p.index;
    EXPECT_EQ(Hash(values), e.yHash);
    const std::vector<float> axis = Axis();
    ASSERT_EQ(axis.size(), e.count);
    // The table holds the start as a double and the tree holds floats, so the expected value is
    // rounded to float before the comparison.
    EXPECT_EQ(axis.front(), static_cast<float>(e.xStart));
    EXPECT_EQ(Hash(axis), e.xHash);
    EXPECT_EQ(RunTimes(), (std::vector<double>{e.run[0], e.run[1]}));
    TagRef* bunch = Named("Bunch Powers");
    // Compares presence both ways: a missing child fails where one is expected, and a child that
    // should not be there fails too.
    ASSERT_EQ(bunch != nullptr, e.hasBunch);
    if (bunch != nullptr) {
      ASSERT_EQ(bunch->GetType(), TAGREF_TYPE_NVECTOR_INT);
      EXPECT_EQ(static_cast<NVectorInt*>(bunch)->Get(0), e.bunch[0]);
      EXPECT_EQ(static_cast<NVectorInt*>(bunch)->Get(1), e.bunch[1]);
    }
    TagRef* descriptor = Named("Signal Descriptor");
    ASSERT_EQ(descriptor != nullptr, e.descriptor != nullptr);
    if (descriptor != nullptr) {
      ASSERT_EQ(descriptor->GetType(), TAGREF_TYPE_NSTRING_WCHAR);
      // Ref gives the place of the string pointer, not the text, so both the place and the pointer
      // in it are checked before the text is read.
      WCHAR** text = static_cast<NStringWChar*>(descriptor)->Ref(0);
      ASSERT_NE(text, nullptr);
      ASSERT_NE(*text, nullptr);
      EXPECT_EQ(std::u16string(*text), std::u16string(e.descriptor));
    }
    EXPECT_EQ(TextsOf(ChildOf(root_, edttSAMP_NAMES)), std::vector<std::string>{e.sampleName});
    ChemStationHeader* header = HeaderOf();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->GetFileType(), e.type);
    Drop(storage_);
  }
}

TEST_F(ChemStationIOTest, FilesOpenByTheirExtension) {
  WriteFile(PathOf("v81.ch"), ReadFile(TestData("v81_test_fid.ch")));
  // Type 0 names no format, so the .ch ending has to lead to this reader, and the answer must be
  // its code.
  EXPECT_EQ(NewStorage()->Open(PathOf("v81.ch").c_str(), 0, 0), kChem) << DescribeErrors();
}

// The two columns of a table "time,value" after its title line.
void ReadTable(const std::string& path, std::vector<double>* times, std::vector<double>* values) {
  std::istringstream in(ReadFile(path));
  std::string line;
  // The title line is read and dropped here, because it may hold a comma and would otherwise
  // become a pair of numbers. The check in the loop passes over lines without a comma, such as an
  // empty last one.
  std::getline(in, line);
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    // strtod stops at the comma, so the same line serves for both columns without being cut up.
    times->push_back(std::strtod(line.c_str(), nullptr));
    values->push_back(std::strtod(line.c_str() + comma + 1, nullptr));
  }
}

// The files hold their own factor (2^-11 and 2^-17): each value is the
// table's, not 2,800 or 180,000 times it as under the constant factor.
TEST_F(ChemStationIOTest, TwoFilesGiveTheValuesAndTimesOfAnotherDecodersTables) {
  // Both scales equal 125 divided by a power of two (2^18 and 2^24). A 32-bit count times either
  // is exact in a double, which is why the tests below can ask for equality and need no tolerance.
  const struct {
    const char* file;
    const char* table;
    double scale;
  } cases[] = {{"v30_dad1A.ch", "reference/v30_dad1A.rainbow.csv", 0.000476837158203125},
               {"v130_DAD1B.ch", "reference/v130_DAD1B.rainbow.csv", 7.450580596923828e-06}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<double> times, table;
    ReadTable(TestData(c.table), &times, &table);
    ASSERT_EQ(LoadFixture(c.file), kChem) << DescribeErrors();
    const std::vector<double> values = Values();
    const std::vector<float> axis = Axis();
    ASSERT_EQ(values.size(), table.size());
    ASSERT_EQ(axis.size(), times.size());
    ChemStationHeader* header = HeaderOf();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(ChemStationIO::DeltaScale(header), c.scale);
    for (size_t i = 0; i < values.size(); ++i) {
      // Dividing the table's value by the factor must give a whole number. That shows the factor
      // is the one the other decoder used, since a wrong one would leave fractions.
      const double theirs = table[i] / c.scale;
      ASSERT_EQ(theirs, std::round(theirs)) << i;
      ASSERT_EQ(values[i], table[i]) << i;
      ASSERT_EQ(axis[i], static_cast<float>(times[i])) << i;
    }
    Drop(storage_);
  }
  // The run start is kept as stored (ms); the axis begins at it in minutes.
  ASSERT_EQ(LoadFixture("v30_dad1A.ch"), kChem) << DescribeErrors();
  // The start of -2250 ms is -2250 / 60000 = -0.0375 minutes, the first entry of the axis. A start
  // before zero has to keep its sign on both ways of reading it.
  EXPECT_EQ(RunTimes(), (std::vector<double>{-2250, 537750}));
  EXPECT_EQ(Axis().front(), -0.0375f);
}

TEST_F(ChemStationIOTest, EveryTypeSavesAndReloadsWithinItsScaleStep) {
  for (const ChemExpected& e : kChemFixtures) {
    SCOPED_TRACE(e.file);
    ASSERT_EQ(LoadFixture(e.file), kChem) << DescribeErrors();
    const EXTERN_DATA_WAREHOUSE_ID loaded = root_;
    ChemStationHeader* header = HeaderOf();
    ASSERT_NE(header, nullptr);
    // The type decides where the scale lies: 4732 from type 100 on, 644 below. The
    // second-difference types 81 and 181 take it straight from the field, while the delta types go
    // through DeltaScale, which falls back on the constant.
    const bool newFormat = e.type >= 100;
    const double scale = e.type == 81 || e.type == 181 ? header->GetDouble(newFormat ? 4732 : 644)
                                                       : ChemStationIO::DeltaScale(header);
    const std::vector<double> before = Values();
    const std::vector<float> axis = Axis();
    std::string bytes;
    const EXTERN_DATA_WAREHOUSE_ID back = SaveAndLoad(loaded, std::string("saved_") + e.file, 0, &bytes);
    ASSERT_NE(back, 0u) << DescribeErrors();
    ASSERT_NE(HeaderOf(back), nullptr);
    EXPECT_EQ(HeaderOf(back)->GetFileType(), e.type);
    const std::vector<double> after = Values(back);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      // Type 179 stores doubles and not whole counts, so its error is relative to the value, and a
      // value of 0 must come back as 0. For the other types rounding to the nearest count costs at
      // most half a scale step; the factor 1 + 1e-9 leaves room for the floating-point arithmetic
      // around it.
      if (e.type == 179) {
        ASSERT_NEAR(after[i], before[i], 1e-12 * std::fabs(before[i])) << i;
      } else {
        ASSERT_LE(std::fabs(after[i] - before[i]), scale / 2 * (1 + 1e-9)) << i;
      }
    }
    EXPECT_EQ(RunTimes(back), RunTimes(loaded));
    const std::vector<float> axisBack = Axis(back);
    ASSERT_EQ(axisBack.size(), axis.size());
    // The axis is worked out again from the saved header, so a few units in the last place are
    // allowed here, unlike in the load test.
    for (size_t i = 0; i < axis.size(); ++i) ASSERT_FLOAT_EQ(axisBack[i], axis[i]) << i;
    // These are the delta types. Their files are padded to whole blocks of 512 bytes, and the
    // count in field 278 covers the header as well, so it must match the full file size.
    if (e.type == 8 || e.type == 30 || e.type == 108 || e.type == 130) {
      EXPECT_EQ(bytes.size() % 512, 0u);
      EXPECT_EQ(HeaderOf(back)->GetInt(278), static_cast<LONG>(bytes.size() / 512));
    }
    Drop(storage_);
  }
}

TEST_F(ChemStationIOTest, ALongestSignalDescriptorLeavesTheOffsetAfterIt) {
  // A type-181 file whose values carry an offset, saved with a descriptor of
  // 255 characters: the descriptor's field ends where the offset begins.
  ASSERT_EQ(LoadFixture("v181_FID1A.ch"), kChem) << DescribeErrors();
  ChemStationHeader* header = HeaderOf();
  ASSERT_NE(header, nullptr);
  // Changes the header and not the values, which are already scaled in the tree. The save has to
  // take the offset off and the load has to add it again for the values to agree.
  ASSERT_TRUE(header->SetDouble(4724, 0.25));
  const std::vector<double> before = Values();
  const double a = header->GetDouble(4732);
  // 255 is the longest text that a one-byte length can count. With the length at 4213 the
  // characters begin at 4214 and take 510 bytes, so they end at 4724, exactly where the offset
  // starts. One more character, or a closing NUL, would overwrite it.
  const std::u16string longest(255, u'd');
  auto* descriptor = new NStringWChar(1, 1);
  ASSERT_TRUE(descriptor->Set(longest.c_str(), 0));
  const EXTERN_DATA_WAREHOUSE_ID node = forest_->AddChild(root_, 0);
  forest_->LabelData(node, edttNAME_DEFINED);
  forest_->Name(node, "Signal Descriptor");
  forest_->SetData(node, descriptor);
  const EXTERN_DATA_WAREHOUSE_ID back = SaveAndLoad(root_, "described.ch");
  ASSERT_NE(back, 0u) << DescribeErrors();
  ASSERT_NE(HeaderOf(back), nullptr);
  EXPECT_EQ(HeaderOf(back)->GetDouble(4724), 0.25);
  ULONG chars = 0;
  const char16_t* text = HeaderOf(back)->GetWideText(4213, &chars);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text, chars), longest);
  const std::vector<double> after = Values(back);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) ASSERT_LE(std::fabs(after[i] - before[i]), a / 2 * (1 + 1e-9)) << i;
}

// ---- signals ------------------------------------------------------------------------------

struct SignalCase {
  const char* what;
  std::string file;
  std::vector<double> values;
};

TEST_F(ChemStationIOTest, SignalsEndAtTheirEndWordOrTheEndOfTheFile) {
  std::string b81 = Header(81);
  // The double is stored big-endian through its bit pattern. With the scale 0.5 a decoded count of
  // 100 must read as 50.0.
  PutBE(b81, 644, std::bit_cast<ULONGLONG>(0.5), 8);
  std::string b181 = Header(181);
  PutBE(b181, 4732, std::bit_cast<ULONGLONG>(2.0), 8);
  PutBE(b181, 4724, std::bit_cast<ULONGLONG>(10.0), 8);
  // In a delta signal the low byte of the word 0x10nn counts the values that follow, and 0x0000
  // ends the signal. Deltas 1 and 2 add up to the counts 1 and 3. The word 0x8000 brings a full
  // 32-bit count in the next two words: 0, 1000 sets 1000, and the delta 2 makes it 1002. The
  // escape uses up one of the values the block counts.
  const SignalCase cases[] = {
      {"an end word ends the signal however long the file",
       Header(30) + Words({0x1002, 1, 2, 0x0000, 0x1001, 5}) + std::string(100, '\x11'), {kDelta, 3 * kDelta}},
      {"an escape and the integer 1000, then deltas", Header(30) + Words({0x1002, 0x8000, 0, 1000, 2, 0}),
       {1333.2111042063912, 1002 * kDelta}},
      {"a negative escape", Header(8) + Words({0x1002, 0x8000, 0xFFFF, 0xFFFE, 0xFFFF, 0}), {-2 * kDelta, -3 * kDelta}},
      {"a signal padded to whole blocks", Blocks(Header(30), Words({0x1002, 1, 1})), {kDelta, 2 * kDelta}},
      {"second differences and a 48-bit count",
       b81 + Words({0x7FFF, 0, 0, 100, 3, 3, 0x7FFF, 0xFFFF, 0xFFFF, 0xFFF6, 0xFFFF}),
       {50.0, 51.5, 54.5, -5.0, -5.5}},
      {"the offset once per value", b181 + Words({0x7FFF, 0, 0, 1, 1, 0}), {12.0, 14.0, 16.0}},
  };
  // In second differences 0x7FFF brings a 48-bit count and sets the slope to 0. After 100, the
  // words 3 and 3 make the slope 3, then 6, and the counts 103 and 109. The next escape sets -10,
  // and 0xFFFF makes the slope -1 and the count -11, or -5.5 at scale 0.5. A slope carried over
  // the escape would give -5 instead.
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Load(c.file), kChem) << DescribeErrors();
    // In the offset case the counts 1, 2 and 3 at scale 2 with offset 10 give 12, 14 and 16.
    // Adding the offset into the running sum instead would make it grow with each value.
    EXPECT_EQ(Values(), c.values);
  }
}

// A file that does not hold its signal whole is refused with a reason that
// names the file and the byte (or the counts) where it falls short.
TEST_F(ChemStationIOTest, CutSignalsAreRefusedNamingWhereTheyEnd) {
  std::string b81 = Header(81);
  PutBE(b81, 644, std::bit_cast<ULONGLONG>(0.5), 8);
  std::string b179 = Header(179);
  PutBE(b179, 4732, std::bit_cast<ULONGLONG>(0.5), 8);
  std::string counted = Header(30);
  // Four blocks would be 2048 bytes, and the file made from this header has 1030.
  PutBE(counted, 278, 4, 4);
  std::string sampled = b81;  // 5 values a second over 10 s: 51 values
  // The high half over the low half is the step in seconds, here 1/5. The next field is the run's
  // end in milliseconds, which this type holds as a float; the start stays 0.
  PutBE(sampled, 530, 0x10005, 4);
  PutBE(sampled, 286, std::bit_cast<ULONG>(10000.0f), 4);
  // For code 10290 the numbers are the file's size and the offset of the item cut short. In the
  // first case the words lie at 1024, 1026, 1028 and 1030: the escape at 1028 is incomplete and
  // the file ends at 1032. In the double case 6144 + 12 gives 6156, and the second double starts
  // at 6152.
  const struct {
    const char* what;
    std::string file;
    ULONG code;
    std::vector<unsigned long long> numbers;  // the message's counts after the file name
  } cases[] = {
      {"an escape without its count", Header(30) + Words({0x1003, 7, 0x8000, 0}), 10290, {1032, 1028}},
      {"a block without all its words", Header(30) + Words({0x1005, 1, 1}), 10290, {1030, 1030}},
      {"a delta signal without its end word", Header(30) + Words({0x1002, 1, 1}), 10291, {1030}},
      {"a 48-bit escape without its count", b81 + Words({2, 0x7FFF, 0, 0}), 10290, {1032, 1026}},
      {"half a word of second differences", b81 + Words({2, 3}) + std::string(1, '\1'), 10290, {1029, 1028}},
      {"part of a double", b179 + std::string(12, '\0'), 10290, {6156, 6152}},
      {"a block count beyond the file", counted + Words({0x1001, 1, 0}), 10292, {4, 1030}},
      {"fewer values than the run calls for", sampled + Words({0x7FFF, 0, 0, 1, 1, 1}), 10293, {51, 3}},
      {"a header cut short", Header(130).substr(0, 2000), 10294, {2000, 6144}},
      {"a file shorter than the type's bytes", Header(30).substr(0, 300), 10294, {300, 1024}},
      {"a version no reader takes", Header(31), 10295, {31}},
      {"type 179 without a scale", Header(179) + std::string(16, '\0'), 10297, {4732}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(c.file, "cut.ch"), 0u);
    const ErrorSeen e = FindError(c.code);
    ASSERT_EQ(e.code, c.code) << DescribeErrors();
    // Guards the index on the next line, since an error reported without a file name would leave
    // the list empty.
    ASSERT_FALSE(e.strings.empty());
    EXPECT_NE(e.strings[0].find("cut.ch"), std::string::npos) << e.strings[0];
    EXPECT_EQ(e.words, c.numbers);
    // The reason is the one report: no bare "cannot load" beside it.
    EXPECT_EQ(FindError(kErrLoad).code, 0u) << DescribeErrors();
    // A refused file must not leave a half-built tree below the root.
    EXPECT_EQ(forest_->LastChild(root_), 0u);
    // The errors pile up between loads; without this the search in a later case could find the
    // report of an earlier one.
    ClearErrors();
  }
}

// A delta signal that fills the last block its header counts has no room
// for an end word and is whole; a byte less is a cut value.
TEST_F(ChemStationIOTest, ADeltaSignalThatFillsItsCountedBlocksNeedsNoEndWord) {
  // The low byte 0xFF announces 255 values. With this word they take 256 words, or 512 bytes, so
  // the header and one full block make 1536 bytes, three blocks with no space left over.
  std::string words = Words({0x10FF});
  for (int i = 0; i < 255; ++i) words += Words({1});
  std::string file = Header(30) + words;
  ASSERT_EQ(file.size(), 1536u);
  PutBE(file, 278, 3, 4);
  ASSERT_EQ(Load(file), kChem) << DescribeErrors();
  const std::vector<double> values = Values();
  ASSERT_EQ(values.size(), 255u);
  EXPECT_EQ(values.back(), 255 * kDelta);
  Drop(storage_);
  EXPECT_EQ(Load(file.substr(0, file.size() - 1)), 0u);
  // One byte less leaves 1535 bytes, and the last word, at 1534, is half there. The report is
  // 10290, the cut value, and not 10292, the block count beyond the file.
  EXPECT_EQ(FindError(10290).words, (std::vector<unsigned long long>{1535, 1534})) << DescribeErrors();
  ClearErrors();
}

// A second-difference file saved shorter than the file its header came
// from (every third value absolute) keeps that file's block count at 278,
// which no longer fits it: only the delta types' count is checked, and the
// save loads again.
TEST_F(ChemStationIOTest, ASecondDifferenceSaveShorterThanItsHeadersFileLoadsAgain) {
  ASSERT_EQ(LoadFixture("v181_FID1A.ch"), kChem) << DescribeErrors();
  const std::vector<double> before = Values();
  std::string bytes;
  // Option 2 stores every third value absolute and the ones between as differences where they fit.
  const EXTERN_DATA_WAREHOUSE_ID back = SaveAndLoad(root_, "every_third.ch", 2, &bytes);
  ASSERT_NE(back, 0u) << DescribeErrors();
  ASSERT_NE(HeaderOf(back), nullptr);
  // Checks that the test still tests something: the file must end before the last block that field
  // 278 counts even begins. The cast comes before the subtraction and the product, so both are
  // done in 64 bits.
  EXPECT_GT((static_cast<LONGLONG>(HeaderOf(back)->GetInt(278)) - 1) * 512, static_cast<LONGLONG>(bytes.size()));
  EXPECT_EQ(Values(back).size(), before.size());
}

TEST_F(ChemStationIOTest, TheMadeFileWhoseLastEscapeLostItsCountIsRefused) {
  for (const char* name : kChemCutFixtures) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LoadFixture(name), 0u);
    const ErrorSeen e = FindError(10290);
    ASSERT_EQ(e.code, 10290u) << DescribeErrors();
    // The name is looked for inside the message text, which may hold the whole path.
    EXPECT_NE(e.strings[0].find(name), std::string::npos);
    ClearErrors();
  }
}

// Every fixture cut at 25, 50, 75, 90 and 99 % and by one byte: refused
// with a reason that names the file, or loaded with the intact values (the
// x axis included) at every place. One cut cannot be told: a type-81 file
// whose header gives the rate this system writes rounded (5 a second),
// cut after a whole value, holds what a file this system saved with fewer
// values holds; it loads its values at their places, its x axis spread
// over the header's run.
TEST_F(ChemStationIOTest, CutCopiesOfEveryFixtureAreRefusedOrLoadWhatTheyHold) {
  // Matched on both the file and the description of the cut, so another cut of the same file still
  // goes through the strict check. The text must equal what DamagedCopies writes in its
  // descriptions.
  const std::pair<std::string, std::string> untold[] = {{"v81_test_fid.ch", "cut at 90 %"}};
  for (const ChemExpected& e : kChemFixtures) {
    SCOPED_TRACE(e.file);
    const std::string bytes = ReadFile(TestData(e.file));
    ASSERT_EQ(Load(bytes, e.file), kChem) << DescribeErrors();
    // Taken before the drop below, because the comparisons need the intact tree after its storage
    // has gone.
    const TableSnapshot intact = Snapshot(forest_, root_);
    const std::vector<double> values = Values();
    Drop(storage_);
    for (const DamagedCopy& copy : DamagedCopies(bytes, TextDamage{})) {
      SCOPED_TRACE(copy.what);
      const ULONG type = Load(copy.bytes, e.file);
      if (std::find(std::begin(untold), std::end(untold), std::make_pair(std::string(e.file), copy.what)) !=
          std::end(untold)) {
        ASSERT_EQ(type, kChem) << DescribeErrors();
        const std::vector<double> held = Values();
        // Must be an assertion that stops the test: std::equal takes the length from the held
        // values alone, so a longer list would read past the end of the intact ones.
        ASSERT_LT(held.size(), values.size());
        EXPECT_TRUE(std::equal(held.begin(), held.end(), values.begin()));
      } else {
        // An empty answer means the copy was either refused with a reason that names the file or
        // loaded in agreement with the intact snapshot; otherwise the answer is the complaint to
        // print.
        EXPECT_EQ(CheckDamagedLoad(type != 0, intact, Snapshot(forest_, root_), e.file), "");
      }
      ClearErrors();
      Drop(storage_);
    }
  }
}

// The delta types scale their counts by the file's own factor (float64 at
// 644, 4732 from type 100 on) when it is finite and not 0, by the constant
// otherwise; a save stores the factor it scaled by, so the file reads the
// same either way.
TEST_F(ChemStationIOTest, DeltaSignalsTakeTheFilesOwnFactor) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    ULONG type;
    double factor;
    double scale;
  } cases[] = {{30, 0.5, 0.5},     {130, 0.5, 0.5},  {8, -0.25, -0.25}, {108, 1e-6, 1e-6}, {30, 0.0, kDelta},
               {130, 0.0, kDelta}, {30, nan, kDelta}, {130, inf, kDelta}, {8, -inf, kDelta}};
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " factor " + std::to_string(c.factor));
    // The same type occurs several times among the cases, so a running number and not the type
    // keeps the saved files apart.
    const std::string again = "again" + std::to_string(++k) + ".ch";
    std::string file = Header(c.type);
    PutBE(file, c.type >= 100 ? 4732 : 644, std::bit_cast<ULONGLONG>(c.factor), 8);
    // Three values: the delta 4, the escaped count 1000, and the delta -1 that makes 999. The
    // escape in the middle shows that absolute counts are scaled by the same factor as the deltas.
    file += Words({0x1003, 4, 0x8000, 0, 1000, 0xFFFF, 0});
    ASSERT_EQ(Load(file), kChem) << DescribeErrors();
    EXPECT_EQ(Values(), (std::vector<double>{4 * c.scale, 1000 * c.scale, 999 * c.scale}));
    ChemStationHeader* header = HeaderOf();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(ChemStationIO::DeltaScale(header), c.scale);

    // Saved again: the counts and values come back, and the factor field
    // holds the factor used.
    std::string bytes;
    const EXTERN_DATA_WAREHOUSE_ID back = SaveAndLoad(root_, again, 0, &bytes);
    ASSERT_NE(back, 0u) << DescribeErrors();
    EXPECT_EQ(Values(back), (std::vector<double>{4 * c.scale, 1000 * c.scale, 999 * c.scale}));
    ASSERT_NE(HeaderOf(back), nullptr);
    // Where the file held 0, a NaN or an infinity, the field now holds the constant. The values
    // would read the same without that, but other readers of the field would not get the factor in
    // use.
    EXPECT_EQ(HeaderOf(back)->GetDouble(c.type >= 100 ? 4732 : 644), c.scale);
    Drop(storage_);
  }
}

// A new header of a delta type gets the constant in its factor field.
TEST_F(ChemStationIOTest, ANewDeltaFileStoresTheFactorItScaledBy) {
  // Bit 8 gives type 8 and bit 16 type 30. Both are below 100, so the factor is at 644 in either
  // case. The values are whole multiples of the constant and come back without rounding.
  for (ULONG options : {8u, 16u}) {
    SCOPED_TRACE(options);
    const EXTERN_DATA_WAREHOUSE_ID root = MakeDataSet({2 * kDelta, -7 * kDelta});
    const EXTERN_DATA_WAREHOUSE_ID back = SaveAndLoad(root, "new" + std::to_string(options) + ".ch", options);
    ASSERT_NE(back, 0u) << DescribeErrors();
    ASSERT_NE(HeaderOf(back), nullptr);
    EXPECT_EQ(HeaderOf(back)->GetDouble(644), kDelta);
    EXPECT_EQ(Values(back), (std::vector<double>{2 * kDelta, -7 * kDelta}));
  }
}

TEST_F(ChemStationIOTest, StepsAreReckonedInFloatingPoint) {
  // For types 30 and 130 the step is the signed high half over the low half, in seconds:
  // 0xFFFE0004 is -2 / 4 = -0.5. For types 8 and 108 it is 2 to the power of the field, over 20,
  // so -2 gives 0.25 / 20. A low half of 0 would divide by zero and 2^5000 exceeds a double; both
  // give one second, 0.016666666667 minutes. The power 40 would not fit a 32-bit integer shift.
  const struct {
    const char* what;
    ULONG type;
    ULONG bunchAt;
    ULONG bunch;
    double step;  // minutes
  } cases[] = {
      {"type 30, high half 1, low half 2", 30, 530, 0x00010002u, 0.5 / 60},
      {"type 130, negative high half", 130, 4122, 0xFFFE0004u, -0.5 / 60},
      {"type 30, low half 0", 30, 530, 0x00010000u, 0.016666666667},
      {"type 8, bunch 40", 8, 530, 40, std::ldexp(1.0, 40) / 20 / 60},
      {"type 8, bunch -2", 8, 530, 0xFFFFFFFEu, 0.25 / 20 / 60},
      {"type 108, bunch 5000", 108, 4122, 5000, 0.016666666667},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = Header(c.type);
    PutBE(file, c.bunchAt, c.bunch, 4);
    // The run start is a whole number of milliseconds here, so the axis starts at 1.0 and its
    // second entry shows the step.
    PutBE(file, 282, 60000, 4);  // one minute
    file += Words({0x1002, 1, 1, 0});
    ASSERT_EQ(Load(file), kChem) << DescribeErrors();
    const std::vector<float> axis = Axis();
    ASSERT_EQ(axis.size(), 2u);
    EXPECT_EQ(axis[0], 1.0f);
    EXPECT_EQ(axis[1], static_cast<float>(1.0 + c.step));
  }
}

TEST_F(ChemStationIOTest, FilesThatCannotBeReadAreRefused) {
  std::string zeroScale = Header(179) + std::string(16, '\0');
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"header cut", Header(30).substr(0, 700)},
      {"new header cut", Header(130).substr(0, 2000)},
      {"no digits", std::string(1024, 'x')},
      {"type 5", Header(5)},
      {"type 200", Header(200)},
      {"type 31", Header(31)},
      {"type 100", Header(100)},
      {"type 179 without a scale", zeroScale},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(c.file), 0u);
    // Each says why, naming the file.
    EXPECT_EQ(CheckDamagedLoad(false, {}, {}, "data.ch"), "");
    EXPECT_EQ(forest_->LastChild(root_), 0u);
    ClearErrors();
  }
}

// ---- saving -------------------------------------------------------------------------------

TEST_F(ChemStationIOTest, ANewHeaderTakesItsTypeFromTheOptionBits) {
  // Bit 16 gives type 30 even with 64 set beside it, bit 8 gives type 8, and otherwise the type is
  // 81. In the digits an octal escape ends after three digits, so "\00281" is the byte 2 followed
  // by "81" and "\0018" is the byte 1 followed by "8".
  const struct {
    ULONG options;
    ULONG type;
    const char* digits;
    const char* kind;
  } cases[] = {{0, 81, "\00281", "GC DATA FILE"},
               {8, 8, "\0018", "GC DATA FILE"},
               {16, 30, "\00230", "AED DATA FILE"},
               {64 | 16, 30, "\00230", "AED DATA FILE"},
               {64, 81, "\00281", "GC DATA FILE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const EXTERN_DATA_WAREHOUSE_ID root = MakeDataSet({1, 2, 3, -4000, 5});
    auto* names = new NStringChar(1, 1);
    names->Set("sample one", 0);
    PutChild(root, edttSAMP_NAMES, names);
    std::string bytes;
    const EXTERN_DATA_WAREHOUSE_ID back =
        SaveAndLoad(root, "new" + std::to_string(c.options) + ".ch", c.options, &bytes);
    ASSERT_NE(back, 0u) << DescribeErrors();
    // The length byte is skipped to measure the digits and then counted again, so the prefix is
    // compared together with the text.
    EXPECT_EQ(bytes.substr(0, std::strlen(c.digits + 1) + 1), std::string(c.digits, std::strlen(c.digits + 1) + 1));
    // The kind is another length-prefixed text: its length is at 4 and its characters start at 5.
    // The next check reads the same way, with the length at 218 and the text at 219.
    EXPECT_EQ(bytes[4], static_cast<char>(std::strlen(c.kind)));
    EXPECT_EQ(bytes.substr(5, std::strlen(c.kind)), c.kind);
    EXPECT_EQ(bytes.substr(219, 2), "GC");
    EXPECT_EQ(static_cast<BYTE>(bytes[512]), 1);
    ChemStationHeader* header = HeaderOf(back);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->GetFileType(), c.type);
    EXPECT_EQ(header->GetInt(248), static_cast<LONG>(c.type));
    EXPECT_EQ(header->GetInt(264), 3);
    EXPECT_STREQ(header->GetText(24), "sample one");
    EXPECT_EQ(TextsOf(ChildOf(back, edttSAMP_NAMES)), std::vector<std::string>{"sample one"});
    // New second-difference files use their own default scale, and the delta types use the delta
    // constant; the allowed error follows from whichever applies.
    const double step = c.type == 81 ? ChemStationIO::kDefaultScale : kDelta;
    const std::vector<double> values = Values(back);
    ASSERT_EQ(values.size(), 5u);
    const double expected[5] = {1, 2, 3, -4000, 5};
    for (int i = 0; i < 5; ++i) EXPECT_LE(std::fabs(values[i] - expected[i]), step / 2 * (1 + 1e-9)) << i;
    if (c.type == 8) {
      // The header takes 1024 bytes, and the few words of five values are padded to one block of
      // 512.
      EXPECT_EQ(bytes.size(), 1536u);
    }
  }
}

TEST_F(ChemStationIOTest, TheDeltaWriterRoundsToTheNearestCount) {
  // The fourth count lies 32768 below the third: that difference would be
  // the escape word, so it takes an escape too.
  const std::vector<double> values = {-1.6 * kDelta, -0.4 * kDelta, 2.6 * kDelta, -32765 * kDelta, 2 * kDelta,
                                      -32765.4 * kDelta};
  const EXTERN_DATA_WAREHOUSE_ID root = MakeDataSet(values);
  const EXTERN_DATA_WAREHOUSE_ID back = SaveAndLoad(root, "round.ch", 16);
  ASSERT_NE(back, 0u) << DescribeErrors();
  // Rounding to the nearest count turns -1.6 into -2 and 2.6 into 3, where cutting off the
  // fraction would give -1 and 2. The step from -32765 up to 2 is 32767 and the one back is
  // -32767; both still fit a 16-bit word and differ from the escape word 0x8000, which is -32768.
  const std::vector<double> counts = {-2, 0, 3, -32765, 2, -32765};
  const std::vector<double> got = Values(back);
  ASSERT_EQ(got.size(), counts.size());
  // The counts are whole, so the loaded values must equal count times factor exactly; an error in
  // one delta would carry on into the values after it.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], counts[i] * kDelta) << i;
}

TEST_F(ChemStationIOTest, ReaderAndWritersAgreeOnTheOffset) {
  for (ULONG options : {8u, 16u, 64u}) {
    SCOPED_TRACE(options);
    const std::vector<double> values = {1000.25, 1001, 998.5, 1000.25};
    const EXTERN_DATA_WAREHOUSE_ID root = MakeDataSet(values);
    // The first save has a second purpose: it leaves a header on the source tree, and the lines
    // below need one to set an offset in.
    ASSERT_NE(SaveAndLoad(root, "first" + std::to_string(options) + ".ch", options), 0u) << DescribeErrors();
    ChemStationHeader* header = HeaderOf(root);
    ASSERT_NE(header, nullptr);
    // Below type 100 the offset is at 636. If the writer or the reader alone took account of it,
    // the values would come back 1000 off, far beyond the half step allowed.
    ASSERT_TRUE(header->SetDouble(636, 1000.0));
    const EXTERN_DATA_WAREHOUSE_ID back = SaveAndLoad(root, "offset" + std::to_string(options) + ".ch", options);
    ASSERT_NE(back, 0u) << DescribeErrors();
    const double step = options == 64 ? ChemStationIO::kDefaultScale : kDelta;
    const std::vector<double> got = Values(back);
    ASSERT_EQ(got.size(), values.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_LE(std::fabs(got[i] - values[i]), step / 2 * (1 + 1e-9)) << i;
  }
}

TEST_F(ChemStationIOTest, SecondDifferencesKeepNegativeCountsEveryThirdOrTenthAbsolute) {
  std::vector<double> values;
  // A smooth curve that starts below zero, with a drop of 50 at index 20. The curve has small
  // second differences that fit 16 bits; the drop is there to force absolute values in the middle
  // of the signal.
  for (int i = 0; i < 40; ++i) values.push_back(-3.0 + 0.01 * i * i - (i == 20 ? 50.0 : 0.0));
  for (ULONG options : {0u, 2u, 4u}) {
    SCOPED_TRACE(options);
    const EXTERN_DATA_WAREHOUSE_ID root = MakeDataSet(values);
    std::string bytes;
    const EXTERN_DATA_WAREHOUSE_ID back = SaveAndLoad(root, "second" + std::to_string(options) + ".ch", 64 | options, &bytes);
    ASSERT_NE(back, 0u) << DescribeErrors();
    const std::vector<double> got = Values(back);
    ASSERT_EQ(got.size(), values.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_LE(std::fabs(got[i] - values[i]), ChemStationIO::kDefaultScale / 2 * (1 + 1e-9)) << i;
    }
    // Every value absolute (8 bytes each), or every third or tenth with
    // 2-byte differences between them (and absolute ones where a second
    // difference would not fit).
    const size_t data = bytes.size() - 1024;
    if (options == 0) {
      EXPECT_EQ(data, 8u * 40);
    } else {
      EXPECT_LT(data, 8u * 40);
    }
  }
}

TEST_F(ChemStationIOTest, ValuesBeyondTheCountsFailTheSaveAndLeaveTheFile) {
  // 1e38 is far beyond both count widths, 32 bits for the delta types and 48 for second
  // differences.
  const double missing = static_cast<double>(1e38f);
  // The count 3e9 exceeds the largest signed 32-bit number, 2147483647, and 2^47 is one more than
  // the largest signed 48-bit one. A NaN has no nearest count at all. The type 30 cases expect the
  // name WriteType8Data, since both delta types report under it.
  const struct {
    ULONG options;
    std::vector<double> values;
    const char* source;
  } cases[] = {
      {8, {1, missing}, "Storvik ChemStationIO::WriteType8Data"},
      {16, {1, 3e9 * kDelta}, "Storvik ChemStationIO::WriteType8Data"},
      {16, {std::numeric_limits<double>::quiet_NaN()}, "Storvik ChemStationIO::WriteType8Data"},
      {64, {1, missing}, "Storvik ChemStationIO::WriteType81Data"},
      {64, {std::ldexp(1.0, 47) * ChemStationIO::kDefaultScale}, "Storvik ChemStationIO::WriteType81Data"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(SaveAs(MakeDataSet(c.values), "beyond" + std::to_string(++n) + ".ch", kChem, c.options), "");
    EXPECT_TRUE(HasError(kErrSave, c.source)) << DescribeErrors();
    ClearErrors();
  }
  // A file that was loaded stays as it was.
  const std::string original = ReadFile(TestData("v81_test_fid.ch"));
  ASSERT_EQ(Load(original, "kept.ch"), kChem) << DescribeErrors();
  // One value in the middle of a good signal is spoiled, so the writer has already accepted some
  // values when it meets it.
  ASSERT_TRUE(X()->Set(missing, 5, 0));
  EXPECT_FALSE(storage_->Save(0));
  EXPECT_TRUE(HasError(kErrSave, "Storvik ChemStationIO::WriteType81Data")) << DescribeErrors();
  // The file must hold its old bytes after the failed save, so the new content may not go over it
  // before the whole signal has proved writable.
  EXPECT_EQ(ReadFile(PathOf("kept.ch")), original);
}

TEST_F(ChemStationIOTest, Type31IsRefusedBeforeAnythingIsWritten) {
  const EXTERN_DATA_WAREHOUSE_ID root = MakeDataSet({1, 2});
  Storage* s = StorageOn(root);
  ASSERT_TRUE(s->Create(PathOf("t31.ch").c_str(), kChem));
  // Bit 32 asks for type 31, which has no writer. The refusal must come before the header is
  // written and before it is hung on the tree; the empty file and the null header below check
  // both.
  EXPECT_FALSE(s->Save(32));
  Drop(s);
  EXPECT_TRUE(HasError(kErrSave, "Storvik ChemStationIO::Save (Rewind / Header Rewrite Failure)")) << DescribeErrors();
  EXPECT_EQ(ReadFile(PathOf("t31.ch")), "");
  EXPECT_EQ(HeaderOf(root), nullptr);
  ClearErrors();
  // A header of a type that no writer handles, from elsewhere, likewise.
  auto* header = new ChemStationHeader;
  // The header record itself accepts 31, so the refusal has to come from Save. This second save
  // passes no option bits, which shows that the type of an existing header is checked as well.
  ASSERT_TRUE(header->SetFileType(31));
  PutChild(root, edttCHEMSTAT_BUFFER, header);
  EXPECT_EQ(SaveAs(root, "kept31.ch", kChem), "");
  EXPECT_TRUE(HasError(kErrSave, "Storvik ChemStationIO::Save (Rewind / Header Rewrite Failure)")) << DescribeErrors();
}

TEST_F(ChemStationIOTest, ASaveNeedsData) {
  // The root gets neither the data set label nor any data.
  const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
  EXPECT_EQ(SaveAs(root, "nothing.ch", kChem), "");
  EXPECT_TRUE(HasError(kErrSave, "Storvik ChemStationIO::Save (not DataSet)")) << DescribeErrors();
}

// ---- the header record ----------------------------------------------------------------------

TEST_F(ChemStationIOTest, HeaderFieldsStayInsideTheHeader) {
  TagRefPtr<ChemStationHeader> h(new ChemStationHeader);
  EXPECT_EQ(h->GetLength(), 1024u);
  // No type yet: every field is refused.
  EXPECT_FALSE(h->SetInt(248, 1));
  EXPECT_EQ(h->GetInt(0), 0);
  ASSERT_TRUE(h->SetFileType(30));
  // A double at 1016 ends exactly at 1024 and is the last that fits. At 1017 it would run one byte
  // over and is refused, and reading at 1020 gives 0 and no bytes from beyond.
  EXPECT_TRUE(h->SetDouble(1016, 2.5));
  EXPECT_EQ(h->GetDouble(1016), 2.5);
  EXPECT_FALSE(h->SetDouble(1017, 1.0));
  EXPECT_EQ(h->GetDouble(1020), 0.0);
  // The offset plus 4 wraps round to 2 in 32 bits, so a bounds check that adds first would let
  // this write through.
  EXPECT_FALSE(h->SetInt(0xFFFFFFFEu, 1));
  EXPECT_TRUE(h->SetInt(530, -7));
  EXPECT_EQ(h->GetInt(530), -7);
  EXPECT_TRUE(h->SetFloat(282, 1.5f));
  EXPECT_EQ(h->GetFloat(282), 1.5f);
  // Length-prefixed texts: cut to the field, the NUL after a text that fits.
  EXPECT_TRUE(h->SetText(24, "abc", 61));
  ULONG bytes = 0;
  EXPECT_STREQ(h->GetText(24, &bytes), "abc");
  EXPECT_EQ(bytes, 3u);
  // The field size includes the length byte: 3 leaves two characters, and "GC DATA" becomes "GC".
  EXPECT_TRUE(h->SetText(218, "GC DATA", 3));
  EXPECT_STREQ(h->GetText(218), "GC");
  EXPECT_FALSE(h->SetText(1020, "long text", 29));
  EXPECT_EQ(h->GetWideText(1100, &bytes), nullptr);  // a type below 100
  // From type 100 on: 6144 bytes, texts from 1024, counted in characters.
  ASSERT_TRUE(h->SetFileType(179));
  EXPECT_EQ(h->GetLength(), 6144u);
  EXPECT_EQ(h->GetDouble(1016), 2.5);  // kept
  // The same offset that held a text before is refused now, because in the longer header texts
  // begin at 1024.
  EXPECT_EQ(h->GetText(24), nullptr);
  EXPECT_FALSE(h->SetWideText(24, u"x", 256));
  EXPECT_TRUE(h->SetWideText(4213, u"Front Signal", 256));
  ULONG chars = 0;
  const char16_t* text = h->GetWideText(4213, &chars);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text, chars), u"Front Signal");
  // 300 characters are cut to 255, the most that the length byte can state.
  EXPECT_TRUE(h->SetWideText(4213, std::u16string(300, u'w').c_str(), 256));
  EXPECT_EQ(h->GetWideText(4213, &chars) != nullptr, true);
  EXPECT_EQ(chars, 255u);
  // A length that runs past the header is cut to it.
  EXPECT_TRUE(h->SetByte(6140, 200));
  EXPECT_NE(h->GetText(6140, &bytes), nullptr);
  EXPECT_EQ(bytes, 3u);
  // Four digits would not fit between the length byte at 0 and the text at 4.
  EXPECT_FALSE(h->SetFileType(1000));
}

TEST_F(ChemStationIOTest, TheHeaderRecordComesBackFromANativeFile) {
  // One header of 1024 bytes and two of 6144, so the record's length has to survive the native
  // file too.
  for (const char* name : {"v30_dad1A.ch", "v130_DAD1B.ch", "v179_openlab_DAD1A.ch"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(LoadFixture(name), kChem) << DescribeErrors();
    ChemStationHeader* before = HeaderOf();
    ASSERT_NE(before, nullptr);
    // A copy of the bytes, taken before anything is saved, so that it cannot change along with the
    // record.
    const std::string header(reinterpret_cast<const char*>(before->GetData(0, nullptr)), before->GetLength());
    // Loading must leave the header as it stood in the file, including the fields that no accessor
    // here reads.
    EXPECT_EQ(header, ReadFile(TestData(name)).substr(0, header.size()));
    Storage* native = StorageOn(root_);
    const std::string path = PathOf(std::string(name) + ".qrl2");
    ASSERT_TRUE(native->Create(path.c_str(), kNative));
    ASSERT_TRUE(native->Save(0)) << DescribeErrors();
    // The storage is dropped before the file is opened again. The tree itself stays, since the
    // first storage still holds root_ and the comparisons below use it.
    Drop(native);
    EXTERN_DATA_WAREHOUSE_ID back = 0;
    Storage* reopened = NewStorage(&back);
    ASSERT_EQ(reopened->Open(path.c_str(), kNative, 0), kNative) << DescribeErrors();
    ChemStationHeader* after = HeaderOf(back);
    ASSERT_NE(after, nullptr);
    ASSERT_EQ(after->GetLength(), before->GetLength());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(after->GetData(0, nullptr)), after->GetLength()), header);
    EXPECT_EQ(after->GetFileType(), before->GetFileType());
    EXPECT_EQ(after->GetDouble(after->IsNewFormat() ? 4732 : 644), before->GetDouble(before->IsNewFormat() ? 4732 : 644));
    // The data set saves from there as from the file.
    const EXTERN_DATA_WAREHOUSE_ID again = SaveAndLoad(back, std::string("again_") + name);
    ASSERT_NE(again, 0u) << DescribeErrors();
    // Values without a root reads the tree loaded first, so that storage may be dropped only after
    // this line.
    EXPECT_EQ(Values(again).size(), Values().size());
    Drop(storage_);
  }
}

}  // namespace
