// OPUS files: the real files against a reader written from their layout
// (fixtures/read_opus.py), and built files for the directory's and the
// parameter blocks' edge cases and damage.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/NVector.h"
#include "tests/warehouse/spectra/SpectrumTest.h"

using namespace spectest;
using namespace whtest;

namespace {

constexpr ULONG kOpus = 11;
// Expected when the file is not recognized, by its magic number or a header too short, and also
// for an unknown data point format. Damage to the directory or the parameters gives kCorrupt
// instead.
constexpr ULONG kWrongType = 10244;
constexpr ULONG kCorrupt = 10246;
// A warning: the load succeeds and leaves this error pending.
constexpr ULONG kExtraData = 10253;

// One row for each real file. It must be declared before the include below, which holds the table
// kOpusFiles. The values pointer needs at least as many floats as points says, because the test
// reads that many.
struct OpusExpected {
  const char* file;
  ULONG points;  // min(NPT, data block words)
  ULONG npt;
  double fxv, lxv, mxy, mny;
  const char* snm;
  bool extraDataBlock;
  const float* values;
};

#include "tests/warehouse/spectra/fixtures/opus_expected.inc"

// ---- building files -------------------------------------------------------------------

constexpr ULONG kDataType = 0x0000100F;      // class 0, absorbance, kinds 3 and 3
constexpr ULONG kStatusType = 0x0000101F;    // class 1
constexpr ULONG kOriginType = 0x000000A0;    // class 10
// The spectrum type starts at bit 10: 0x1000 gives 4 for absorbance, 0x1400 gives 5 for
// transmission. The low byte is the same as in kStatusType.
constexpr ULONG kTransStatusType = 0x0000141F;

// One parameter: a 3-letter name, a value type and the value's bytes.
struct Param {
  std::string name;
  unsigned type;
  // Raw bytes, already padded. Params derives the length field from their size, so an odd size
  // would lose its last byte in that length.
  std::string value;
};
Param Int(const std::string& name, long v) {
  std::string b;
  // The cast keeps the two's complement of a negative number: -5 is stored as 0xFFFFFFFB.
  Put32(b, 0, static_cast<unsigned long>(v));
  return {name, 0, b};
}
Param Real(const std::string& name, double v) {
  std::string b;
  PutF64(b, 0, v);
  return {name, 1, b};
}
Param Text(const std::string& name, const std::string& text, unsigned type = 2) {
  std::string b = text;
  // Rounds up to a multiple of 4 with at least one NUL: 2 characters take 4 bytes, and the 12 of
  // "built sample" take 16, not 12.
  b.resize((text.size() + 4) / 4 * 4, '\0');
  return {name, type, b};
}

// A parameter block, ended by "END" unless told otherwise.
std::string Params(const std::vector<Param>& params, bool end = true) {
  std::string b;
  for (const Param& p : params) {
    // A parameter starts with 8 bytes: the name with its NUL, the type at 4 and the length at 6.
    // The length counts 16-bit words, so an 8-byte double has length 4.
    std::string head = p.name;
    head.resize(4, '\0');
    Put16(head, 4, p.type);
    Put16(head, 6, static_cast<unsigned>(p.value.size() / 2));
    b += head + p.value;
  }
  // The explicit length is needed because the text contains NULs; without it the string would stop
  // after "END".
  if (end) b += std::string("END\0\0\0\0\0", 8);
  return b;
}

std::string Floats(const std::vector<float>& values) {
  std::string b;
  for (size_t i = 0; i < values.size(); ++i) PutF32(b, 4 * i, values[i]);
  return b;
}

struct OpusBlock {
  // Written to the directory unchecked, so tests can build blocks of types the loader should pass
  // over.
  ULONG type;
  std::string contents;  // a multiple of 4 bytes
};

// Header, directory (right after the header) and the blocks in order.
std::string Build(const std::vector<OpusBlock>& blocks) {
  std::string b;
  Put32(b, 0, 0xFEFE0A0A);
  Put32(b, 12, 24);
  Put32(b, 16, 40);
  Put32(b, 20, static_cast<unsigned long>(blocks.size()));
  // Contents start right after the 24-byte header and the 12-byte entries: with three blocks the
  // first one is at 60. An entry holds the type, the length in 32-bit words and the offset in
  // bytes, and the offset grows by each block's size in bytes.
  size_t offset = 24 + 12 * blocks.size();
  for (size_t i = 0; i < blocks.size(); ++i) {
    Put32(b, 24 + 12 * i, blocks[i].type);
    Put32(b, 28 + 12 * i, static_cast<unsigned long>(blocks[i].contents.size() / 4));
    Put32(b, 32 + 12 * i, static_cast<unsigned long>(offset));
    offset += blocks[i].contents.size();
  }
  // The contents are appended from here, so the string must have exactly the length the first
  // offset was computed from.
  b.resize(24 + 12 * blocks.size());
  for (const OpusBlock& block : blocks) b += block.contents;
  return b;
}

// These values are exact in a float, so they compare equal to the double literals in the tests.
const std::vector<float> kFive = {0.5f, 1.5f, -2.0f, 3.25f, 4.0f};

std::vector<Param> Status(long npt = 5) {
  // Five points from 1000 to 1008 give a step of 8 / 4 = 2. DPF has to stay first, because the
  // integer test replaces status[0].
  return {Int("DPF", 1), Int("NPT", npt), Real("FXV", 1000.0), Real("LXV", 1008.0), Text("DXU", "WN", 3)};
}

// A small valid file: origin, status and data blocks.
std::string Small(const std::vector<Param>& status = Status(), const std::vector<float>& data = kFive,
                  const std::vector<Param>& origin = {Text("SNM", "built sample")}) {
  // The data block is the third directory entry and the last block in the file. The damage cases
  // rely on both when they patch its entry or leave it empty.
  return Build({{kOriginType, Params(origin)}, {kStatusType, Params(status)}, {kDataType, Floats(data)}});
}

class BrukerOpusIOTest : public SpectrumTest {
 protected:
  ULONG LoadOpus(const std::string& bytes, const std::string& name = "built.0") { return Load(bytes, name, kOpus); }
  std::vector<double> Values() {
    std::vector<double> out;
    // Without an X array the result is empty, so a comparison fails instead of reading through a
    // null pointer. Points run along the first dimension, and index 0 of the second is the file's
    // one spectrum.
    NArray* x = X();
    for (ULONG i = 0; x != nullptr && i < x->GetHighMark(0); ++i) out.push_back(ValueOf(x, i, 0));
    return out;
  }
  std::vector<double> AxisValues() {
    std::vector<double> out;
    NArray* a = Axis();
    for (ULONG i = 0; a != nullptr && i < a->GetHighMark(0); ++i) out.push_back(ValueOf(a, i));
    return out;
  }
};

// ---- real files -----------------------------------------------------------------------

TEST_F(BrukerOpusIOTest, RealFilesLoadTheValuesOfTheReferenceReader) {
  for (const OpusExpected& e : kOpusFiles) {
    SCOPED_TRACE(e.file);
    // Their numbered extensions find the type.
    ASSERT_EQ(Load(Fixture("opus", e.file), e.file, 0), kOpus) << DescribeErrors();
    NArray* x = X();
    ASSERT_NE(x, nullptr);
    // This has to hold before the loop below, which casts the array to NVectorFloat.
    ASSERT_EQ(x->GetType(), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_FLOAT));
    ASSERT_EQ(x->GetNumDims(), 2u);
    ASSERT_EQ(x->GetHighMark(0), e.points);
    ASSERT_EQ(x->GetHighMark(1), 1u);
    // The order of the two declarations matters: smallest takes its positive infinity from
    // largest. The first value then replaces both.
    float largest = -std::numeric_limits<float>::infinity(), smallest = -largest;
    for (ULONG i = 0; i < e.points; ++i) {
      const float v = static_cast<NVectorFloat*>(x)->Get(i, 0u);
      EXPECT_EQ(v, e.values[i]) << i;
      largest = std::max(largest, v);
      smallest = std::min(smallest, v);
    }
    // The status block's own maximum and minimum.
    EXPECT_EQ(static_cast<double>(largest), e.mxy);
    EXPECT_EQ(static_cast<double>(smallest), e.mny);
    const std::vector<double> axis = AxisValues();
    ASSERT_EQ(axis.size(), e.points);
    EXPECT_EQ(Axis()->GetType(), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_DOUBLE));
    EXPECT_EQ(axis.front(), e.fxv);
    // The first axis value must match exactly, but the last is the result of a computation from
    // the step, so it gets a relative tolerance.
    EXPECT_NEAR(axis.back(), e.lxv, 1e-9 * std::fabs(e.lxv));
    EXPECT_EQ(SampleNames(), std::vector<std::string>{e.snm});
    if (e.extraDataBlock) {
      // An ASSERT inside a helper only leaves the helper. This wrapper makes the test itself stop
      // as well.
      ASSERT_NO_FATAL_FAILURE(
          ExpectNewestError(kExtraData, 1, "Storvik BrukerOpusIO::ParseDirectory [Extra Data Block]"));
      EXPECT_EQ(PendingErrors().size(), 1u) << DescribeErrors();
      // The expected warning must not stay pending, or the next file's check for no errors would
      // find it.
      ClearErrors();
    } else {
      EXPECT_EQ(err_IsError(), nullptr) << DescribeErrors();
    }
    // The loop loads the next file in the same test, so this file's result is dropped first.
    Drop(storage_);
  }
}

TEST_F(BrukerOpusIOTest, AFileWithFewerPointsThanItsDataBlockLoadsNpt) {
  const OpusExpected& e = kOpusFiles[2];  // NPT 1112 in a block of 1154 words
  // The row is picked by position, so its name is checked in case the table's order changes.
  ASSERT_STREQ(e.file, "issue82_Opus_test.0");
  ASSERT_LT(e.npt, 1154u);
  ASSERT_EQ(LoadOpus(Fixture("opus", e.file), e.file), kOpus) << DescribeErrors();
  // NPT is the smaller number here, so the last 42 words of the block are not loaded as points.
  EXPECT_EQ(X()->GetHighMark(0), e.npt);
}

// ---- edge cases of the layout and the directory-------------------------------------------

TEST_F(BrukerOpusIOTest, WithoutDpfTheDataAreFloats) {
  ASSERT_EQ(LoadOpus(Small({Int("NPT", 5), Real("FXV", 1000.0), Real("LXV", 1008.0)})), kOpus) << DescribeErrors();
  EXPECT_EQ(X()->GetType(), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_FLOAT));
  EXPECT_EQ(Values(), (std::vector<double>{0.5, 1.5, -2.0, 3.25, 4.0}));
  EXPECT_EQ(AxisValues(), (std::vector<double>{1000, 1002, 1004, 1006, 1008}));
  EXPECT_EQ(SampleNames(), std::vector<std::string>{"built sample"});
}

TEST_F(BrukerOpusIOTest, DpfTwoGivesIntegers) {
  std::string ints;
  // Gives -2000 to 2000 in steps of 1000. Negative numbers are included to show that the words are
  // read as signed.
  for (int i = 0; i < 5; ++i) Put32(ints, 4 * i, static_cast<unsigned long>(i * 1000 - 2000));
  std::vector<Param> status = Status();
  status[0] = Int("DPF", 2);
  ASSERT_EQ(LoadOpus(Build({{kOriginType, Params({})}, {kStatusType, Params(status)}, {kDataType, ints}})), kOpus)
      << DescribeErrors();
  EXPECT_EQ(X()->GetType(), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_INT));
  EXPECT_EQ(Values(), (std::vector<double>{-2000, -1000, 0, 1000, 2000}));
  // No SNM: the file name without its extension.
  EXPECT_EQ(SampleNames(), std::vector<std::string>{"built"});
}

TEST_F(BrukerOpusIOTest, NptLargerThanTheDataBlockIsCutToIt) {
  ASSERT_EQ(LoadOpus(Small(Status(1000))), kOpus) << DescribeErrors();
  EXPECT_EQ(Values().size(), 5u);
  // The step comes from the points loaded.
  EXPECT_EQ(AxisValues(), (std::vector<double>{1000, 1002, 1004, 1006, 1008}));
}

TEST_F(BrukerOpusIOTest, AFallingAxisStepsDown) {
  // The block holds as many values as NPT says, so it does not shorten the axis. The step is (400
  // - 4000) / 1800 = -2.
  std::vector<float> data(1801, 0.25f);
  ASSERT_EQ(LoadOpus(Small({Int("NPT", 1801), Real("FXV", 4000.0), Real("LXV", 400.0)}, data)), kOpus)
      << DescribeErrors();
  const std::vector<double> axis = AxisValues();
  ASSERT_EQ(axis.size(), 1801u);
  EXPECT_EQ(axis[0], 4000.0);
  EXPECT_EQ(axis[1], 3998.0);
  EXPECT_NEAR(axis[1800], 400.0, 1e-9);
}

TEST_F(BrukerOpusIOTest, ExtraBlocksAreIgnored) {
  // A second data block (warning 10253), a second status block of each
  // spectrum type and a second origin block (posted messages): the first
  // of each counts.
  const std::string bytes =
      Build({{kOriginType, Params({Text("SNM", "first")})},
             {kStatusType, Params(Status())},
             {kDataType, Floats(kFive)},
             {kDataType, Floats({9, 9, 9, 9, 9})},
             {kStatusType, Params(Status(2))},
             {kTransStatusType, Params(Status(3))},
             {kOriginType, Params({Text("SNM", "second")})},
             {0x0000080F, Floats({7, 7})},        // spectrum type 2: not a data block
             {0x0070100F, Floats({8, 8, 8})}});   // bits 17-21 set: not a data block
  ASSERT_EQ(LoadOpus(bytes), kOpus) << DescribeErrors();
  // The ignored status blocks say 2 and 3 points, so using one of them would show here as a
  // shorter list.
  EXPECT_EQ(Values(), (std::vector<double>{0.5, 1.5, -2.0, 3.25, 4.0}));
  EXPECT_EQ(SampleNames(), std::vector<std::string>{"first"});
  ASSERT_NO_FATAL_FAILURE(ExpectNewestError(kExtraData, 1, "Storvik BrukerOpusIO::ParseDirectory [Extra Data Block]"));
  // Only the second data block leaves a pending error. The last two blocks add none, which shows
  // that they were not counted as data blocks.
  EXPECT_EQ(PendingErrors().size(), 1u);
  // The transmission block is the only one of its type, yet it is reported as extra too, since a
  // status block has already been found.
  const std::vector<std::string> posted = Posted();
  for (const char* text : {"Storvik BrukerOpusIO::ParseDirectory [Extra Status Block (Absorbance) Ignored]",
                           "Storvik BrukerOpusIO::ParseDirectory [Extra Status Block (Transmission) Ignored]",
                           "Storvik BrukerOpusIO::ParseDirectory [Extra Origin Block Ignored]"}) {
    EXPECT_NE(std::find(posted.begin(), posted.end(), text), posted.end()) << text;
  }
}

TEST_F(BrukerOpusIOTest, TextsStopAtTheirBlocksEnd) {
  // An SNM without NUL that runs to the end of the origin block; the status
  // block follows right after it.
  std::string origin = Params({}, false);
  // The 8 bytes are the name, type 2 and a length of 4 words, which the eight letters fill
  // completely. The next bytes in the file are the status block's "DPF", so a reader looking for a
  // NUL would return "ABCDEFGHDPF".
  origin += std::string("SNM\0\2\0\4\0", 8) + "ABCDEFGH";
  ASSERT_EQ(origin.size() % 4, 0u);
  ASSERT_EQ(LoadOpus(Build({{kOriginType, origin}, {kStatusType, Params(Status())}, {kDataType, Floats(kFive)}})),
            kOpus)
      << DescribeErrors();
  EXPECT_EQ(SampleNames(), std::vector<std::string>{"ABCDEFGH"});
}

// ---- refused files ----------------------------------------------------------------------

TEST_F(BrukerOpusIOTest, DamagedFilesAreRefusedWithTheirErrors) {
  const std::string small = Small();
  // Overwrites one word of a copy. Word 12 is the directory's offset and word 20 its entry count;
  // 24 + 2 * 12 is the data block's entry, with its length at + 4 and its offset at + 8.
  auto patched = [&small](size_t at, unsigned long value) {
    std::string b = small;
    Put32(b, at, value);
    return b;
  };
  auto status = [](std::vector<Param> params) { return Small(params); };
  const std::string missing = "Storvik BrukerOpusIO::ExtractDataFormat [Missing elements]";
  const std::string required = "Storvik BrukerOpusIO::ParseDirectory [Required component missing]";
  const std::string blockBeyond = "Storvik BrukerOpusIO::ParseDirectory [Block beyond end of file]";
  // LXV's value would run past the status block: the walk ends before it.
  std::string cutStatus = Params({Int("NPT", 5), Real("FXV", 1)}, false) + Params({Real("LXV", 2)}, false);
  // Leaves 4 of the 8 bytes of LXV's value, and the block's size stays a multiple of 4. The data
  // block follows directly, so reading the whole value would take its other half from there.
  cutStatus.resize(cutStatus.size() - 4);
  // The two data block patches would slip through 32-bit sums: offset 0xFFFFFFF0 plus 20 bytes
  // wraps to 4, and 0x40000000 words are 2^32 bytes, which wraps to 0. The empty data block starts
  // exactly at the end of the file, so it does not count as lying beyond it and gets an error of
  // its own.
  const std::vector<Damage> cases = {
      {"bad magic", patched(0, 0x12345678), "Storvik BrukerOpusIO::ParseHeader", kWrongType},
      {"shorter than its header", small.substr(0, 20), "Storvik BrukerOpusIO::ParseHeader", kWrongType},
      {"directory beyond the end", patched(12, static_cast<unsigned long>(small.size())),
       "Storvik BrukerOpusIO::ParseDirectory [Bad Magic Number]", kCorrupt},
      {"too many entries", patched(20, 0xFFFFFFFF),
       "Storvik BrukerOpusIO::ParseDirectory [Directory beyond end of file]", kCorrupt},
      {"data block beyond the end", patched(24 + 2 * 12 + 8, 0xFFFFFFF0), blockBeyond, kCorrupt},
      {"data block longer than the file", patched(24 + 2 * 12 + 4, 0x40000000), blockBeyond, kCorrupt},
      {"no entries", patched(20, 0), required, kCorrupt},
      {"no origin block", Build({{kStatusType, Params(Status())}, {kDataType, Floats(kFive)}}), required, kCorrupt},
      {"two DXU", status({Int("NPT", 5), Real("FXV", 1), Real("LXV", 2), Text("DXU", "WN"), Text("DXU", "MI")}),
       "Storvik BrukerOpusIO::ExtractDataFormat [Multiple Display Digits entries]", kCorrupt},
      {"two FXV", status({Int("NPT", 5), Real("FXV", 1), Real("FXV", 1), Real("LXV", 2)}),
       "Storvik BrukerOpusIO::ExtractDataFormat [Multiple First X entries]", kCorrupt},
      {"two LXV", status({Int("NPT", 5), Real("FXV", 1), Real("LXV", 2), Real("LXV", 2)}),
       "Storvik BrukerOpusIO::ExtractDataFormat [Multiple Last X entries]", kCorrupt},
      {"two NPT", status({Int("NPT", 5), Int("NPT", 5), Real("FXV", 1), Real("LXV", 2)}),
       "Storvik BrukerOpusIO::ExtractDataFormat [Multiple NPts entries]", kCorrupt},
      {"DPF 3", status({Int("DPF", 3), Int("NPT", 5), Real("FXV", 1), Real("LXV", 2)}),
       "Storvik BrukerOpusIO::ExtractDataFormat [Wrong data point format]", kWrongType},
      {"no NPT", status({Real("FXV", 1), Real("LXV", 2)}), missing, kCorrupt},
      {"NPT 0", status({Int("NPT", 0), Real("FXV", 1), Real("LXV", 2)}), missing, kCorrupt},
      {"NPT negative", status({Int("NPT", -5), Real("FXV", 1), Real("LXV", 2)}), missing, kCorrupt},
      {"no FXV", status({Int("NPT", 5), Real("LXV", 2)}), missing, kCorrupt},
      {"LXV not a number",
       status({Int("NPT", 5), Real("FXV", 1), Real("LXV", std::numeric_limits<double>::quiet_NaN())}), missing,
       kCorrupt},
      {"LXV cut by the block's end",
       Build({{kOriginType, Params({})}, {kStatusType, cutStatus}, {kDataType, Floats(kFive)}}), missing, kCorrupt},
      {"empty data block", Small(Status(), {}), "Storvik BrukerOpusIO::Load [Empty data block]", kCorrupt},
  };
  ExpectRefused(cases, kOpus, "damaged.0");
}

TEST_F(BrukerOpusIOTest, EveryCutOfARealFileFailsOrLoadsWhatIsThere) {
  // Passing true accepts a cut that still loads, unlike the Analect and Brimrose cut tests.
  ExpectCutsHandled(Fixture("opus", kOpusFiles[1].file), "cut.0", kOpus, true, 211);
}

}  // namespace
