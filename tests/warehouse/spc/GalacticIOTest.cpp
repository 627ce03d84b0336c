// SPC files: real files against a reader written from the published layout
// (fixtures/read_spc.py), load-save-load of each, the header forms and value
// forms, W planes, counts and cut files that must be refused, the checks
// before a save, the post-load and pre-save steps, the unit tables and the
// header record through a native project file.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/LittleEndian.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "platwin/win32.h"
#include "tests/warehouse/support/FileTest.h"
#include "warehouse/formats/GalacticHeader.h"
#include "warehouse/formats/GalacticIO.h"

using namespace whtest;

namespace {

// Storage::Open returns the number of the format it opened, so the tests compare its result with
// this value; 0 means the file was refused.
constexpr ULONG kSpc = 7;
constexpr ULONG kNative = 1;
constexpr ULONG kErrProgram = 10175;
// The save checks in these tests report this same code, so a test has to compare the source text
// as well to tell one check from another.
constexpr ULONG kErrSave = 10241;
// The refusals that name the file and what it lacks.
constexpr ULONG kErrHeaderCut = 10300;
// Expected when the counts in the header ask for more value bytes than the file has, whether
// spectrum values or X values.
constexpr ULONG kErrSpectraCut = 10301;
// Expected when a smaller block, the log or a subheader, would run past the end of the file.
constexpr ULONG kErrBlockCut = 10303;
constexpr ULONG kErrNotSpc = 10304;
constexpr ULONG kErrNoPoints = 10305;
constexpr ULONG kErrLayout = 10306;
constexpr ULONG kErrPointMismatch = 10307;
// Expected for values that cannot be right in themselves, such as a NaN point count, more W planes
// than subfiles, or a log whose length is below that of its own header.
constexpr ULONG kErrHeaderValue = 10308;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One value compared directly. The index counts through the flat order of Values(): plane, then
// sample, then point.
struct SpcPick {
  ULONG index;
  float value;
};
// The expected result for one real file. The type has to stand before the include below, which
// supplies the rows as kSpcFixtures.
struct SpcExpected {
  const char* file;
  ULONG error;  // 0: the file loads
  ULONG planes, points, samples;
  // Hashes are taken over the bit patterns, so equality means every axis or spectrum value agrees
  // to the last bit; 0 and -0 would already differ.
  unsigned long long xHash;
  float xFirst, xLast;
  unsigned long long yHash;
  ULONG count;
  // Every row needs all eight entries. The test compares each of them, and an entry left out would
  // be index 0 with value 0, a demand that the first value be 0.
  SpcPick picks[8];
  USHORT xUnit, yUnit;
  const float* z;  // one per sample
  // Read only when planes is above 1, and then it must point to that many floats.
  const float* w;  // one per plane when there are several
  // Year, month, day, hour and minute, in the order of the "TimeStamps" array.
  USHORT date[5];
  // Length of the whole log with its 64-byte header; 0 for a file without a log.
  ULONG logBytes;
  // 2 for an array of points by samples, 3 when W planes come first.
  ULONG dims;
};

#include "tests/warehouse/spc/fixtures/spc_expected.inc"

// Without the environment variable the path is relative, so the tests then have to run from the
// directory that contains tests/data.
std::string TestData(const std::string& name) {
  const char* data = std::getenv("VELMARIN_TESTDATA");
  return std::string(data != nullptr ? data : "tests/data") + "/warehouse/spc/" + name;
}

// FNV-1a 64 over the bytes of the floats, as read_spc.py forms it.
unsigned long long Hash(const std::vector<float>& values) {
  // The starting value is also the result for an empty vector, so an axis that failed to load
  // still gives a hash, just not the expected one.
  unsigned long long h = 0xCBF29CE484222325ull;
  for (float v : values) {
    BYTE b[4];
    // Stored little-endian whatever the host, so that the hash does not depend on the machine's
    // byte order.
    le_Store32(b, std::bit_cast<ULONG>(v));
    // The XOR comes before the multiplication. The other order is plain FNV-1 and would match none
    // of the stored hashes.
    for (BYTE c : b) h = (h ^ c) * 0x100000001B3ull;
  }
  return h;
}

// ---- building files ------------------------------------------------------------------------

void Put32(std::string& s, size_t at, ULONG v) { le_Store32(reinterpret_cast<BYTE*>(&s[at]), v); }
// The Put functions overwrite bytes in place and do not grow the string, so it must already reach
// 4 bytes past the position, or 8 for PutD. The bit_cast carries NaN and infinity through
// unchanged, which the refusal cases rely on.
void PutF(std::string& s, size_t at, float v) { Put32(s, at, std::bit_cast<ULONG>(v)); }
void PutD(std::string& s, size_t at, double v) { le_Store64(reinterpret_cast<BYTE*>(&s[at]), std::bit_cast<ULONGLONG>(v)); }
ULONG Get32(const std::string& s, size_t at) { return le_Load32(reinterpret_cast<const BYTE*>(&s[at])); }

// A "K" header.
std::string KHeader(BYTE flags, signed char exponent, ULONG points, double first, double last, ULONG subfiles = 1,
                    ULONG wPlanes = 0, float wIncrement = 0.0f) {
  // All bytes start at zero, so a field not set below reads as 0. The log offset at byte 248 is
  // one of them: a file built from this header has no log unless a test writes that offset.
  std::string h(512, '\0');
  // Bits used by the tests: 0x01 for 16-bit integers, 0x04 for several subfiles, 0x80 for X values
  // stored after the header, and 0x40 together with 0x80 for subfiles with their own X.
  h[0] = static_cast<char>(flags);
  h[1] = 'K';
  // One signed byte. -128 is stored as 0x80 and marks the values as floats instead of scaled
  // integers.
  h[3] = static_cast<char>(exponent);
  Put32(h, 4, points);
  PutD(h, 8, first);
  PutD(h, 16, last);
  Put32(h, 24, subfiles);
  // The W-plane count divides the subfiles: 6 subfiles in 2 planes give 3 samples each.
  Put32(h, 316, wPlanes);
  PutF(h, 320, wIncrement);
  return h;
}

// An "M" header (224 bytes).
std::string MHeader(BYTE flags, short exponent, float points, float first, float last) {
  // Zero-filled like the "K" header, but with other offsets and types, so the two builders cannot
  // share their code.
  std::string h(224, '\0');
  h[0] = static_cast<char>(flags);
  h[1] = 'M';
  // The exponent takes two bytes here, low byte first: 300 is 0x012C and is stored as 2C 01. It
  // can therefore exceed the single signed byte of a "K" header.
  h[2] = static_cast<char>(exponent & 0xFF);
  h[3] = static_cast<char>((exponent >> 8) & 0xFF);
  // The old header keeps its point count as a float, which is why a count can be NaN, infinite or
  // beyond 32 bits in the refusal cases.
  PutF(h, 4, points);
  PutF(h, 8, first);
  PutF(h, 12, last);
  return h;
}

// A 32-byte subheader, to be followed by the values of its subfile. The default point count of 0
// leaves the count to the header; a count that contradicts the header gets the file refused.
std::string Sub(signed char exponent, USHORT index, float time, ULONG points = 0, float wLevel = 0.0f) {
  std::string s(32, '\0');
  s[1] = static_cast<char>(exponent);
  s[2] = static_cast<char>(index & 0xFF);
  s[3] = static_cast<char>(index >> 8);
  PutF(s, 4, time);
  Put32(s, 16, points);
  PutF(s, 24, wLevel);
  return s;
}

// The length is fixed first because PutF writes only into bytes that exist.
std::string Floats(const std::vector<float>& v) {
  std::string s(4 * v.size(), '\0');
  for (size_t i = 0; i < v.size(); ++i) PutF(s, 4 * i, v[i]);
  return s;
}
// The cast to ULONG keeps the two's complement bits: -(1 << 20) is stored as 0xFFF00000.
std::string Ints(const std::vector<LONG>& v) {
  std::string s(4 * v.size(), '\0');
  for (size_t i = 0; i < v.size(); ++i) Put32(s, 4 * i, static_cast<ULONG>(v[i]));
  return s;
}
// Low byte first, as 16-bit values lie in the file: -32768 becomes 00 80.
std::string Shorts(const std::vector<SHORT>& v) {
  std::string s(2 * v.size(), '\0');
  for (size_t i = 0; i < v.size(); ++i) {
    s[2 * i] = static_cast<char>(v[i] & 0xFF);
    s[2 * i + 1] = static_cast<char>((v[i] >> 8) & 0xFF);
  }
  return s;
}

// Shared ground of the tests. Load fills storage_ and root_, and the accessors below read the
// nodes of a data set, by default the one under root_. A loop over several files drops storage_ at
// the end of each turn before it loads the next.
class GalacticIOTest : public FileTest {
 protected:
  // Replaces storage_ and root_, so after a second Load the accessors without an argument show the
  // new data set. The file name matters too: the post-load step names the samples after it.
  ULONG Load(const std::string& bytes, const std::string& file = "data.spc") {
    return OpenBytes(bytes, file, kSpc, 0, &storage_, &root_);
  }
  ULONG LoadFixture(const std::string& name) { return Load(ReadFile(TestData(name)), name); }
  // 0 stands for the data set loaded last. SaveAndLoad also returns 0 when it fails, so a test
  // must assert that its result is not 0 before passing it on; otherwise it would compare the
  // original with itself.
  EXTERN_DATA_WAREHOUSE_ID Root(EXTERN_DATA_WAREHOUSE_ID root) const { return root != 0 ? root : root_; }
  // The spectrum values are the data set's X block; the X axis of the spectra hangs below that
  // block as its variable names, which Axis() reads.
  NVectorFloat* Y(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    return DataAs<NVectorFloat>(ChildOf(Root(root), edttXVAR_DATA), TAGREF_TYPE_NVECTOR_FLOAT);
  }
  NVectorFloat* Axis(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    return DataAs<NVectorFloat>(ChildOf(ChildOf(Root(root), edttXVAR_DATA), edttVAR_NAMES), TAGREF_TYPE_NVECTOR_FLOAT);
  }
  // The sample names node holds the Z values as floats after a load. After the post-load step it
  // holds texts instead, and the pre-save step puts the floats back.
  NVectorFloat* Z(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    return DataAs<NVectorFloat>(ChildOf(Root(root), edttSAMP_NAMES), TAGREF_TYPE_NVECTOR_FLOAT);
  }
  NVectorFloat* W(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    return DataAs<NVectorFloat>(ChildOf(Root(root), edttSLICE_NAMES), TAGREF_TYPE_NVECTOR_FLOAT);
  }
  GalacticHeader* Header(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    return DataAs<GalacticHeader>(ChildOf(Root(root), edttGALACTIC_BUFFER), TAGREF_TYPE_SPC_HEADER);
  }
  // Looks the array up by name below the metadata node; the tests use it for "Units" (X then Y)
  // and "TimeStamps".
  NVectorUShort* Named(const char* name, EXTERN_DATA_WAREHOUSE_ID root = 0) {
    const EXTERN_DATA_WAREHOUSE_ID node = forest_->FindNamedChild(name, ChildOf(Root(root), edttMETA_DATA));
    return DataAs<NVectorUShort>(node, TAGREF_TYPE_NVECTOR_USHORT);
  }
  // A null array gives an empty vector, so a missing node appears as a failed comparison and not
  // as a crash.
  std::vector<float> Floats1(NVectorFloat* a) {
    std::vector<float> out;
    for (ULONG i = 0; a != nullptr && i < a->GetHighMark(0); ++i) out.push_back(a->Get(i));
    return out;
  }
  // Every value: plane by plane, sample by sample, point by point.
  std::vector<float> Values(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    std::vector<float> out;
    NVectorFloat* y = Y(root);
    if (y == nullptr) return out;
    // With planes the array is indexed (plane, point, sample), without them (point, sample), so
    // the points and samples move up one dimension.
    const bool planes = y->GetNumDims() == 3;
    const ULONG p = planes ? y->GetHighMark(0) : 1;
    const ULONG n = y->GetHighMark(planes ? 1 : 0);
    const ULONG s = y->GetHighMark(planes ? 2 : 1);
    // The point runs fastest, which is the order of the values in the file. With 2 planes, 3
    // samples and 2 points, (plane 1, point 0, sample 1) lands at (1 x 3 + 1) x 2 + 0 = 8.
    for (ULONG k = 0; k < p; ++k) {
      for (ULONG j = 0; j < s; ++j) {
        for (ULONG i = 0; i < n; ++i) out.push_back(planes ? y->Get(k, i, j) : y->Get(i, j));
      }
    }
    return out;
  }
  std::vector<USHORT> Ushorts(NVectorUShort* a) {
    std::vector<USHORT> out;
    for (ULONG i = 0; a != nullptr && i < a->GetHighMark(0); ++i) out.push_back(a->Get(i));
    return out;
  }
  // The length comes from the element count and not from a terminator, because the log starts with
  // a binary header that contains zero bytes. A missing log and an empty one both give an empty
  // string.
  std::string LogOf(GalacticHeader* h) {
    NVectorChar* log = h != nullptr ? h->GetLog() : nullptr;
    if (log == nullptr || log->GetNumElements() == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(log->GetData()), log->GetNumElements());
  }
  // A data set made directly in the forest: X of the given shape with
  // value(k) for the k-th value, X values, Z values.
  EXTERN_DATA_WAREHOUSE_ID MakeDataSet(NVectorFloat* x, const std::vector<float>& xs, const std::vector<float>& zs) {
    const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
    forest_->LabelData(root, edttDATASET);
    const EXTERN_DATA_WAREHOUSE_ID xNode = PutChild(root, edttXVAR_DATA, x);
    // An empty vector leaves the node out altogether, which is how the save tests build a data set
    // without X or Z values.
    if (!xs.empty()) PutChild(xNode, edttVAR_NAMES, Vector(xs));
    if (!zs.empty()) PutChild(root, edttSAMP_NAMES, Vector(zs));
    return root;
  }
  static NVectorFloat* Vector(const std::vector<float>& v) {
    auto* a = new NVectorFloat(1, static_cast<ULONG>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) a->Set(v[i], static_cast<ULONG>(i));
    return a;
  }
  // Saves `root` as an SPC file and loads that file on a new root.
  EXTERN_DATA_WAREHOUSE_ID SaveAndLoad(EXTERN_DATA_WAREHOUSE_ID root, const std::string& name, std::string* bytes = nullptr) {
    // The loaded copy goes to a root of its own and leaves storage_ and root_ alone, so a test can
    // compare Values(back) with Values().
    const std::string saved = SaveAs(root, name, kSpc);
    // Handed out before the check for an empty result, so the caller gets an empty string, not old
    // bytes, when the save fails.
    if (bytes != nullptr) *bytes = saved;
    // 0 is returned for a failed save and for a refused load alike; the error list tells which it
    // was.
    if (saved.empty()) return 0;
    EXTERN_DATA_WAREHOUSE_ID back = 0;
    Storage* s = NewStorage(&back);
    return s->Open(PathOf(name).c_str(), kSpc, 0) == kSpc ? back : 0;
  }

  Storage* storage_ = nullptr;
  // The data set of the last Load, and what the accessors use when they are given 0.
  EXTERN_DATA_WAREHOUSE_ID root_ = 0;
};

// ---- real files ---------------------------------------------------------------------------

TEST_F(GalacticIOTest, RealFilesLoadTheValuesOfTheReferenceReader) {
  // The table also lists files that must be refused; those rows carry their error code and take
  // the short path.
  for (const SpcExpected& e : kSpcFixtures) {
    SCOPED_TRACE(e.file);
    if (e.error != 0) {
      // Several subfiles with X each; a subheader counting 4 points.
      const char* source = e.error == kErrLayout ? "Storvik GalacticIO::LoadDataSet"
                                                 : "Storvik GalacticIO::LoadDataSet (Missmatching columns)";
      EXPECT_EQ(LoadFixture(e.file), 0u);
      EXPECT_TRUE(HasError(e.error, source)) << DescribeErrors();
      // Cleared so that a later file cannot pass on an error left by this one.
      ClearErrors();
      continue;
    }
    ASSERT_EQ(LoadFixture(e.file), kSpc) << DescribeErrors();
    NVectorFloat* y = Y();
    ASSERT_NE(y, nullptr);
    ASSERT_EQ(y->GetNumDims(), e.dims);
    if (e.dims == 3) {
      EXPECT_EQ(y->GetHighMark(0), e.planes);
      EXPECT_EQ(y->GetHighMark(1), e.points);
      EXPECT_EQ(y->GetHighMark(2), e.samples);
    } else {
      EXPECT_EQ(y->GetHighMark(0), e.points);
      EXPECT_EQ(y->GetHighMark(1), e.samples);
    }
    const std::vector<float> values = Values();
    // An assertion and not an expectation, because the picks index into the vector and a short one
    // would be read past its end.
    ASSERT_EQ(values.size(), e.count);
    // The picks come before the hash because they show which value differs, while the hash shows
    // only that something does.
    for (const SpcPick& p : e.picks) EXPECT_EQ(values[p.index], p.value) << p.index;
    EXPECT_EQ(Hash(values), e.yHash);
    const std::vector<float> axis = Floats1(Axis());
    // This also guards front() and back(), which are undefined on an empty vector.
    ASSERT_EQ(axis.size(), e.points);
    EXPECT_EQ(axis.front(), e.xFirst);
    EXPECT_EQ(axis.back(), e.xLast);
    EXPECT_EQ(Hash(axis), e.xHash);
    EXPECT_EQ(Floats1(Z()), std::vector<float>(e.z, e.z + e.samples));
    if (e.planes > 1) {
      EXPECT_EQ(Floats1(W()), std::vector<float>(e.w, e.w + e.planes));
    }
    EXPECT_EQ(Ushorts(Named("Units")), (std::vector<USHORT>{e.xUnit, e.yUnit}));
    EXPECT_EQ(Ushorts(Named("TimeStamps")), std::vector<USHORT>(e.date, e.date + 5));
    GalacticHeader* h = Header();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->GetVersion(), 'K');
    EXPECT_EQ(LogOf(h).size(), e.logBytes);
    Drop(storage_);
  }
}

// Format 0 leaves the choice to Open, which goes by the extension; here it is in capitals.
TEST_F(GalacticIOTest, FilesOpenByTheirExtension) {
  WriteFile(PathOf("HENE25.SPC"), ReadFile(TestData("HENE25.SPC")));
  EXPECT_EQ(NewStorage()->Open(PathOf("HENE25.SPC").c_str(), 0, 0), kSpc) << DescribeErrors();
}

TEST_F(GalacticIOTest, LogsAreTakenWholeEvenWhenTheyEndTheFile) {
  for (const char* name : {"Ft-ir.spc", "HENE25.SPC", "m_evenz.spc", "nir.spc", "resolutionPro.spc"}) {
    SCOPED_TRACE(name);
    const std::string file = ReadFile(TestData(name));
    ASSERT_EQ(LoadFixture(name), kSpc) << DescribeErrors();
    // Byte 248 of the file header holds the position of the log, and the first 4 bytes of the log
    // hold its whole length.
    const ULONG at = Get32(file, 248);
    // In these files the last byte of the log is the last byte of the file, the edge that the
    // bounds check has to let through.
    EXPECT_EQ(at + Get32(file, at), file.size());
    EXPECT_EQ(LogOf(Header()), file.substr(at));
    Drop(storage_);
  }
}

TEST_F(GalacticIOTest, EveryFileKeepsItsDataThroughASaveAndTheLogGainsItsLine) {
  for (const SpcExpected& e : kSpcFixtures) {
    if (e.error != 0) continue;
    SCOPED_TRACE(e.file);
    ASSERT_EQ(LoadFixture(e.file), kSpc) << DescribeErrors();
    const EXTERN_DATA_WAREHOUSE_ID loaded = root_;
    // Taken before the first save, since each successful save adds a line to the record in memory.
    const std::string before = LogOf(Header());
    // Both rounds save the same loaded data set, so in the second the log has already grown by the
    // line of the first.
    for (bool steps : {false, true}) {
      SCOPED_TRACE(steps ? "with post-load and pre-save" : "directly");
      if (steps) {
        // A three-dimensional set may be refused by the post-load step; the round then goes on
        // with the pre-save step and the save.
        ASSERT_TRUE(storage_->QuorlanePostLoad(0) || e.dims == 3) << DescribeErrors();
        ASSERT_TRUE(storage_->QuorlanePreSave(0)) << DescribeErrors();
      }
      std::string bytes;
      const EXTERN_DATA_WAREHOUSE_ID back = SaveAndLoad(loaded, std::string(steps ? "b_" : "a_") + e.file, &bytes);
      ASSERT_NE(back, 0u) << DescribeErrors();
      EXPECT_EQ(Hash(Values(back)), e.yHash);
      EXPECT_EQ(Hash(Floats1(Axis(back))), e.xHash);
      EXPECT_EQ(Floats1(Z(back)), std::vector<float>(e.z, e.z + e.samples));
      EXPECT_EQ(Ushorts(Named("Units", back)), (std::vector<USHORT>{e.xUnit, e.yUnit}));
      EXPECT_EQ(Ushorts(Named("TimeStamps", back)), std::vector<USHORT>(e.date, e.date + 5));
      // Float values with X values given, one header with the subfile count.
      EXPECT_EQ(static_cast<signed char>(bytes[3]), -128);
      // The mask picks the bits for X values given (0x80), several subfiles (0x04) and 16-bit
      // values (0x01). One sample must give 0x80 and several 0x84; the other flag bits are not
      // compared.
      EXPECT_EQ(static_cast<BYTE>(bytes[0]) & 0x85, e.samples > 1 ? 0x84 : 0x80);
      // The log: what it held, then one line more each save.
      const std::string log = LogOf(Header(back));
      ASSERT_GT(log.size(), before.size());
      EXPECT_EQ(Get32(log, 0), log.size());
      if (!before.empty()) {
        // The first 8 bytes are the length and the memory size, which change as the log grows, so
        // the comparison starts after them.
        EXPECT_EQ(log.substr(8, before.size() - 8), before.substr(8));
      }
      // Without an earlier log the save starts one with a 64-byte header, so the new text begins
      // at 64. In the second round this part holds two lines, and the checks below look at its
      // start and its end.
      const std::string added = log.substr(before.empty() ? 64 : before.size());
      EXPECT_EQ(added.rfind("Modified by Velmarin Software ", 0), 0u) << added;
      EXPECT_NE(added.find("\r\n  Authentication Source:"), std::string::npos);
      EXPECT_NE(added.find("\r\n  User Login ID:"), std::string::npos);
      EXPECT_EQ(added.substr(added.size() - 2), "\r\n");
    }
    Drop(storage_);
  }
}

TEST_F(GalacticIOTest, ASaveThatFailsAddsNoLogLineToTheNextOne) {
  // Each step of the save (writes, flush, rename) fails once in turn; the
  // retry then writes what a single save writes: the file's log and one
  // line more, and the header as a single save leaves it.
  static const char kLine[] = "Modified by Velmarin Software ";
  // Counts the saves recorded in a log by their opening words.
  auto lines = [&](const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find(kLine); at != std::string::npos; at = log.find(kLine, at + 1)) ++n;
    return n;
  };
  bool failed = true;
  // Each turn loads the file afresh and moves the failure one step further. The loop ends once the
  // chosen step lies beyond the last one of the save, because the save then succeeds.
  for (unsigned long step = 1; failed && step < 200; ++step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(LoadFixture("Ft-ir.spc"), kSpc) << DescribeErrors();
    const std::string before = LogOf(Header());
    // Copied out as bytes, since the save works on the same record and could change it under a
    // pointer.
    const std::string header(reinterpret_cast<const char*>(Header()->Bytes()), GalacticHeader::kHeaderBytes);
    plat_save_fault(step, ENOSPC);
    failed = SaveAs(root_, "fail.spc", kSpc).empty();
    // Switched off before the retry, which has to run without a forced failure.
    plat_save_fault(0, 0);
    ClearErrors();
    if (failed) {
      // The record is as the load left it.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(Header()->Bytes()), GalacticHeader::kHeaderBytes), header);
      EXPECT_EQ(LogOf(Header()), before);
    }
    std::string bytes;
    const EXTERN_DATA_WAREHOUSE_ID back = SaveAndLoad(root_, "retry.spc", &bytes);
    ASSERT_NE(back, 0u) << DescribeErrors();
    const std::string log = LogOf(Header(back));
    // After a failed save only the retry adds a line. In the last turn both saves succeed on the
    // same record, hence two.
    EXPECT_EQ(lines(log), lines(before) + (failed ? 1 : 2));
    EXPECT_EQ(Get32(bytes, 248) + log.size(), bytes.size());
    // Both files are removed so that the next turn does not meet a file left by this one.
    std::remove(PathOf("fail.spc").c_str());
    std::remove(PathOf("retry.spc").c_str());
    Drop(storage_);
  }
  // Would still be true if 199 steps had not been enough, and the later steps of the save would
  // then have gone untried.
  EXPECT_FALSE(failed);  // every step was reached
}

// ---- the value and header forms -------------------------------------------------------------

TEST_F(GalacticIOTest, EvenlySpacedXRunsFromFirstToLast) {
  // The spacing is (500 - 400) / (3 - 1) = 50.
  ASSERT_EQ(Load(KHeader(0, -128, 3, 400, 500) + Sub(0, 0, 0) + Floats({1, 2, 3})), kSpc) << DescribeErrors();
  EXPECT_EQ(Floats1(Axis()), (std::vector<float>{400, 450, 500}));
  // A single point has no spacing, as points - 1 is 0; it takes the first value, 7, and the last
  // one, 9, plays no part.
  ASSERT_EQ(Load(KHeader(0, -128, 1, 7, 9) + Sub(0, 0, 0) + Floats({1})), kSpc) << DescribeErrors();
  EXPECT_EQ(Floats1(Axis()), std::vector<float>{7});
}

struct ValueCase {
  const char* what;
  std::string file;
  std::vector<float> values;
};

TEST_F(GalacticIOTest, ValuesAreFloatsOrScaledIntegersAsTheExponentSays) {
  // An integer v of n bits stands for v x 2^(exponent - n). With exponent 8, 1 << 24 gives 2^24 x
  // 2^-24 = 1. In the old layout the 16-bit halves are exchanged: 0x00000001 is read as 0x00010000
  // = 65536, and 0x0000C000 as 0xC0000000, which gives -0.25. Single subfiles go by the header's
  // exponent even where the subheader says 0. Exponent 300 would give 2^284, beyond a float;
  // clamped to 127 it gives 2^111.
  const ValueCase cases[] = {
      {"floats", KHeader(0, -128, 3, 0, 2) + Sub(0, 0, 0) + Floats({1.5f, -2.25f, 1e-3f}), {1.5f, -2.25f, 1e-3f}},
      {"16-bit, exponent 0", KHeader(1, 0, 3, 0, 2) + Sub(0, 0, 0) + Shorts({32767, -32768, 1}),
       {32767 / 65536.0f, -0.5f, 1 / 65536.0f}},
      {"32-bit, exponent 8", KHeader(0, 8, 2, 0, 1) + Sub(0, 0, 0) + Ints({1 << 24, -(1 << 20)}),
       {1.0f, -1 / 16.0f}},
      {"several subfiles take each subheader's exponent",
       KHeader(4, 0, 1, 0, 0, 2) + Sub(32, 0, 0) + Ints({5}) + Sub(-128, 1, 1) + Floats({2.5f}), {5.0f, 2.5f}},
      {"old layout, halves exchanged", MHeader(0, 0, 2, 0, 1) + Sub(0, 0, 0) + Ints({0x00000001, 0x0000C000}),
       {static_cast<float>(65536.0 / 4294967296.0), static_cast<float>(-1073741824.0 / 4294967296.0)}},
      {"old layout, exponent clamped to 127", MHeader(0, 300, 1, 0, 0) + Sub(0, 0, 0) + Ints({0x00000001}),
       {static_cast<float>(std::ldexp(65536.0, 127 - 32))}},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Load(c.file), kSpc) << DescribeErrors();
    EXPECT_EQ(Values(), c.values);
  }
}

TEST_F(GalacticIOTest, OldHeadersAreConvertedFieldByField) {
  std::string h = MHeader(0x04, 0, 2, 10, 20);
  h[16] = 1;  // X unit
  h[17] = 2;  // Y unit
  h[18] = static_cast<char>(0xC6);  // Z unit 5 in the top 4 bits, year 0x5C6 = 1478
  h[19] = static_cast<char>(0x55);
  h[20] = 3;
  h[21] = 4;
  h[22] = 5;
  h[23] = 6;
  // Fills all 8 bytes of the field with no terminator, so the conversion has to leave a zero after
  // the text for the string comparison below to hold.
  std::memcpy(&h[24], "2.0 CM-1", 8);
  std::memcpy(&h[64], "an old file", 11);
  // Two subfiles by the bytes left: (file - 224) / (32 + 4 x 2).
  const std::string file = h + Sub(-128, 0, 1) + Floats({1, 2}) + Sub(-128, 1, 3) + Floats({3, 4}) + "xyz";
  // The old header has no subfile count. The file has 224 + 2 x 40 + 3 = 307 bytes, and 83 / 40
  // gives 2 with 3 left over, so the trailing "xyz" is ignored.
  ASSERT_EQ(Load(file), kSpc) << DescribeErrors();
  EXPECT_EQ(Values(), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(Floats1(Z()), (std::vector<float>{1, 3}));
  EXPECT_EQ(Ushorts(Named("TimeStamps")), (std::vector<USHORT>{1478, 3, 4, 5, 6}));
  // The file's unit codes 1 and 2 arrive as the system's own codes, 20 for X and 81 for Y.
  EXPECT_EQ(Ushorts(Named("Units")), (std::vector<USHORT>{20, 81}));
  GalacticHeader* header = Header();
  ASSERT_NE(header, nullptr);
  // The record is kept in the new form whatever the file had, so the texts below are found at the
  // offsets of a "K" header: 36 in place of 24, and 88 in place of 64.
  EXPECT_EQ(header->GetVersion(), 'K');
  EXPECT_EQ(header->GetZUnit(), 5);
  EXPECT_EQ(header->GetSubfileCount(), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(header->Bytes() + 36), "2.0 CM-1");
  EXPECT_STREQ(reinterpret_cast<const char*>(header->Bytes() + 88), "an old file");
}

TEST_F(GalacticIOTest, WPlanesMakeAThreeDimensionalArray) {
  std::string file = KHeader(4, -128, 2, 0, 1, 6, 2, 0.5f);
  // Only the first subfile carries the true W value. The 99 in the others would show up in W() if
  // the loader read the W level of each plane although an increment is given.
  for (USHORT i = 0; i < 6; ++i) file += Sub(-128, i, 100.0f + i, 0, i == 0 ? 10.0f : 99.0f) + Floats({i * 1.0f, i + 0.5f});
  ASSERT_EQ(Load(file), kSpc) << DescribeErrors();
  NVectorFloat* y = Y();
  ASSERT_NE(y, nullptr);
  ASSERT_EQ(y->GetNumDims(), 3u);
  EXPECT_EQ(y->GetHighMark(0), 2u);
  EXPECT_EQ(y->GetHighMark(1), 2u);
  EXPECT_EQ(y->GetHighMark(2), 3u);
  // The first W value plus the plane number times the increment: 10 + 0 x 0.5 and 10 + 1 x 0.5.
  EXPECT_EQ(Floats1(W()), (std::vector<float>{10.0f, 10.5f}));
  // Taken from the subfiles of the first plane; the later ones carry 103 to 105, which must not
  // appear.
  EXPECT_EQ(Floats1(Z()), (std::vector<float>{100, 101, 102}));
  // Subfile index 4 is plane 1, sample 4 mod 3.
  EXPECT_EQ(y->Get(1, 0, 1), 4.0f);
  EXPECT_EQ(y->Get(1, 1, 1), 4.5f);

  // A save writes the W-plane count, so the planes come back.
  const EXTERN_DATA_WAREHOUSE_ID back = SaveAndLoad(root_, "planes.spc");
  ASSERT_NE(back, 0u) << DescribeErrors();
  ASSERT_NE(Y(back), nullptr);
  EXPECT_EQ(Y(back)->GetNumDims(), 3u);
  EXPECT_EQ(Values(back), Values());
  EXPECT_EQ(Floats1(W(back)), (std::vector<float>{10.0f, 10.5f}));
}

TEST_F(GalacticIOTest, UnevenWValuesAreSavedWithoutTheIncrement) {
  std::string file = KHeader(4, -128, 1, 0, 0, 4, 2, 0.0f);
  // With increment 0 the W value of a plane comes from its own subheader. Two subfiles make a
  // plane, so subfiles 0 and 2 supply 1 and 7.
  for (USHORT i = 0; i < 4; ++i) file += Sub(-128, i, 0, 0, i < 2 ? 1.0f : 7.0f) + Floats({static_cast<float>(i)});
  ASSERT_EQ(Load(file), kSpc) << DescribeErrors();
  EXPECT_EQ(Floats1(W()), (std::vector<float>{1.0f, 7.0f}));
  // If the save wrote this increment, the planes would come back as 1 and 1.5 instead of 1 and 7.
  Header()->SetWIncrement(0.5f);  // disagrees with the W values
  const EXTERN_DATA_WAREHOUSE_ID back = SaveAndLoad(root_, "uneven.spc");
  ASSERT_NE(back, 0u) << DescribeErrors();
  EXPECT_EQ(Floats1(W(back)), (std::vector<float>{1.0f, 7.0f}));
}

// ---- files that are refused -------------------------------------------------------------------

struct RefusedCase {
  const char* what;
  std::string file;
  ULONG code;
  const char* source;
};

TEST_F(GalacticIOTest, DamagedFilesAndImpossibleCountsAreRefused) {
  // 32 bytes of subheader and two values, 40 bytes in all. Each case below changes one thing about
  // a file built from this.
  const std::string one = Sub(0, 0, 0) + Floats({1, 2});
  std::string farLog = KHeader(0, -128, 2, 0, 1) + one;
  Put32(farLog, 248, 5000);
  // The log starts at 512 + 40 = 552 and has 64 bytes of room; a stated length of 65 is one byte
  // too many.
  std::string longLog = KHeader(0, -128, 2, 0, 1) + one + std::string(64, '\0');
  Put32(longLog, 248, 512 + 40);
  Put32(longLog, 512 + 40, 65);
  std::string shortLog = longLog;
  // The copy keeps the log offset; only the length changes, to less than the 64 bytes of the log's
  // header.
  Put32(shortLog, 512 + 40, 8);
  // The huge counts have to be checked in more than 32 bits. For 0xFFFFFFF0 points, 512 + 32 + 4 x
  // points wraps to 480, and for 0xFFFFFFFF subfiles, 512 + 40 x subfiles wraps to 472; both would
  // seem to fit the 552-byte file. With 3 subfiles 120 bytes are needed and 80 are there. "Values
  // cut" keeps 36 of 40 bytes, and "X values cut" has one float of two.
  const RefusedCase cases[] = {
      {"unknown version", std::string(600, 'A'), kErrNotSpc, "Storvik GalacticIO::ParseHeader"},
      {"header cut", KHeader(0, -128, 2, 0, 1).substr(0, 300), kErrHeaderCut, "Storvik GalacticIO::ParseHeader"},
      {"old header cut", MHeader(0, 0, 2, 0, 1).substr(0, 100), kErrHeaderCut, "Storvik GalacticIO::ParseHeader"},
      {"one byte", "K", kErrHeaderCut, "Storvik GalacticIO::ParseHeader"},
      {"old point count NaN", MHeader(0, 0, kNaN, 0, 1) + one, kErrHeaderValue, "Storvik GalacticIO::ParseHeader"},
      {"old point count infinite", MHeader(0, 0, kInf, 0, 1) + one, kErrHeaderValue, "Storvik GalacticIO::ParseHeader"},
      {"old point count beyond 32 bits", MHeader(0, 0, 1e10f, 0, 1) + one, kErrHeaderValue,
       "Storvik GalacticIO::ParseHeader"},
      {"several subfiles with X each", KHeader(0xC4, -128, 2, 0, 1, 1) + one, kErrLayout,
       "Storvik GalacticIO::LoadDataSet"},
      {"more W planes than subfiles", KHeader(4, -128, 2, 0, 1, 2, 3) + one + one, kErrHeaderValue,
       "Storvik GalacticIO::LoadDataSet"},
      {"no subfiles", KHeader(4, -128, 2, 0, 1, 0) + one, kErrNoPoints, "Storvik GalacticIO::LoadDataSet"},
      {"no points", KHeader(0, -128, 0, 0, 1) + Sub(0, 0, 0), kErrNoPoints, "Storvik GalacticIO::LoadDataSet"},
      {"points beyond the file", KHeader(0, -128, 0xFFFFFFF0u, 0, 1) + one, kErrSpectraCut,
       "Storvik GalacticIO::LoadDataSet"},
      {"subfiles beyond the file", KHeader(4, -128, 2, 0, 1, 0xFFFFFFFFu) + one, kErrSpectraCut,
       "Storvik GalacticIO::LoadDataSet"},
      {"subfiles times points beyond the file", KHeader(4, -128, 2, 0, 1, 3) + one + one, kErrSpectraCut,
       "Storvik GalacticIO::LoadDataSet"},
      {"values cut", KHeader(0, -128, 2, 0, 1) + one.substr(0, 36), kErrSpectraCut, "Storvik GalacticIO::LoadDataSet"},
      {"X values cut", KHeader(0x80, -128, 2, 0, 1) + Floats({1}), kErrSpectraCut, "Storvik GalacticIO::LoadDataSet"},
      {"own X without a subheader", KHeader(0xC0, -128, 2, 0, 1), kErrBlockCut, "Storvik GalacticIO::ParseSubHeader"},
      {"subheader point count", KHeader(0, -128, 2, 0, 1) + Sub(0, 0, 0, 4) + Floats({1, 2, 3, 4}), kErrPointMismatch,
       "Storvik GalacticIO::LoadDataSet (Missmatching columns)"},
      {"log beyond the file", farLog, kErrBlockCut, "Storvik GalacticIO::LoadDataSet (Log missing)"},
      {"log longer than the file", longLog, kErrBlockCut, "Storvik GalacticIO::LoadDataSet (Log missing)"},
      {"log shorter than its header", shortLog, kErrHeaderValue, "Storvik GalacticIO::LoadDataSet (Log missing)"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(c.file), 0u);
    // The code and source are compared as well, because a file refused for some other reason would
    // also return 0.
    EXPECT_TRUE(HasError(c.code, c.source)) << DescribeErrors();
    EXPECT_EQ(forest_->LastChild(root_), 0u);  // nothing of the file stays
    ClearErrors();
  }
}

TEST_F(GalacticIOTest, EveryCutOfARealFileFailsWithAnError) {
  // Sizes 0, 1 and 511 end inside the 512-byte header, and 512 holds the header with nothing after
  // it.
  const std::string file = ReadFile(TestData("m_evenz.spc"));
  // Cut before the log: the data runs past the end.
  for (size_t size : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{600}, size_t{23000}, size_t{23500}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Load(file.substr(0, size)), 0u);
    EXPECT_TRUE(HasAnyError());
    ClearErrors();
  }
}

// ---- saving ---------------------------------------------------------------------------------

TEST_F(GalacticIOTest, AOneDimensionalXIsOneSubfileAndXRunsFromSmallestToLargest) {
  // The X values are deliberately out of order, to tell the range in the header apart from the
  // stored axis.
  const EXTERN_DATA_WAREHOUSE_ID root = MakeDataSet(Vector({10, 20, 30}), {5, 1, 3}, {2.5f});
  std::string bytes;
  const EXTERN_DATA_WAREHOUSE_ID back = SaveAndLoad(root, "one.spc", &bytes);
  ASSERT_NE(back, 0u) << DescribeErrors();
  // Header, three X values, one subheader and three values. The checks below index into these
  // bytes, so a shorter file must stop the test here.
  ASSERT_GE(bytes.size(), 512u + 12 + 32 + 12);
  EXPECT_EQ(static_cast<BYTE>(bytes[0]), 0x80);  // no bit 2
  EXPECT_EQ(bytes[1], 'K');
  EXPECT_EQ(Get32(bytes, 24), 1u);
  double first = 0, last = 0;
  std::memcpy(&first, &bytes[8], 8);
  std::memcpy(&last, &bytes[16], 8);
  // The smallest and largest X value, not the first and last; the axis itself keeps its order 5,
  // 1, 3, as checked below.
  EXPECT_EQ(first, 1.0);
  EXPECT_EQ(last, 5.0);
  EXPECT_EQ(Values(back), (std::vector<float>{10, 20, 30}));
  EXPECT_EQ(Floats1(Axis(back)), (std::vector<float>{5, 1, 3}));
  EXPECT_EQ(Floats1(Z(back)), std::vector<float>{2.5f});
  // A new header: "Velmarin export", resolution "1.0", the current year.
  GalacticHeader* h = Header(root);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(h->Bytes() + 88), "Velmarin export");
  EXPECT_STREQ(reinterpret_cast<const char*>(h->Bytes() + 36), "1.0");
  EXPECT_GE(h->GetYear(), 2024u);
  EXPECT_GE(h->GetMonth(), 1u);
  EXPECT_LE(h->GetMonth(), 12u);
  // The subheader: float values, index 0, time the Z value.
  EXPECT_EQ(static_cast<BYTE>(bytes[512 + 12 + 1]), 0x80);
  float time = 0;
  std::memcpy(&time, &bytes[512 + 12 + 4], 4);
  EXPECT_EQ(time, 2.5f);
}

TEST_F(GalacticIOTest, TheChecksBeforeASaveRefuseWhatCannotBeWritten) {
  // A fresh array of 3 points by 2 samples for each case, so that no two data sets share one.
  auto x2 = [] { return new NVectorFloat(2, 3, 2); };
  struct SaveCase {
    const char* what;
    EXTERN_DATA_WAREHOUSE_ID root;
    const char* source;
  };
  const EXTERN_DATA_WAREHOUSE_ID empty = forest_->AddChild(0, 0);
  // Everything a case does not name is kept valid, so that the check it names is the one that
  // refuses. The 65536 subfiles, for instance, come with 65536 Z values; with fewer, the size
  // check on the Z values could answer instead.
  const SaveCase cases[] = {
      {"no X", empty, "Storvik GalacticIO::Save {missing X data}"},
      {"four dimensions", MakeDataSet(new NVectorFloat(4, 1, 1, 1, 1), {1}, {1}),
       "Storvik GalacticIO::Save {wrong dimensionality}"},
      {"three dimensions without W values", MakeDataSet(new NVectorFloat(3, 2, 3, 2), {1, 2, 3}, {1, 2}),
       "Storvik GalacticIO::Save {missing SliceNames}"},
      {"65536 subfiles", MakeDataSet(new NVectorFloat(2, 1, 65536), {1}, std::vector<float>(65536)),
       "Storvik GalacticIO::Save {data too large}"},
      {"no X values", MakeDataSet(x2(), {}, {1, 2}), "Storvik GalacticIO::Save {missing ColNames}"},
      {"X values of another count", MakeDataSet(x2(), {1, 2}, {1, 2}), "Storvik GalacticIO::Save {wrong size ColNames}"},
      {"no Z values", MakeDataSet(x2(), {1, 2, 3}, {}), "Storvik GalacticIO::Save {missing RowNames}"},
      {"Z values of another count", MakeDataSet(x2(), {1, 2, 3}, {1}), "Storvik GalacticIO::Save {wrong size RowNames}"},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    // SaveAs returns the bytes of the saved file, so an empty string means that the save was
    // refused.
    EXPECT_EQ(SaveAs(c.root, std::string(c.what) + ".spc", kSpc), "");
    EXPECT_TRUE(HasError(kErrSave, c.source)) << DescribeErrors();
    ClearErrors();
  }
}

TEST_F(GalacticIOTest, SpectraMoveBetweenBuffersAndArraysOrDeclareWhyNot) {
  auto* y = new NVectorFloat(3, 2, 3, 2);
  // Holds a reference to the array for the whole test, since the calls below are given plain
  // pointers.
  TagRefPtr<NVectorFloat> hold(y);
  const float in[3] = {1, 2, 3};
  // TransferSpectrum0 copies a buffer into the array at plane 1, sample 1, and TransferSpectrum1
  // copies it back out. The point index runs along the middle dimension, so the third value lands
  // at (1, 2, 1).
  ASSERT_TRUE(GalacticIO::TransferSpectrum0(y, 1, 1, in));
  EXPECT_EQ(y->Get(1, 2, 1), 3.0f);
  float out[3] = {};
  ASSERT_TRUE(GalacticIO::TransferSpectrum1(out, 1, 1, y));
  EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(in, in + 3));
  TagRefPtr<NVectorFloat> flat(new NVectorFloat(1, 3));
  const struct {
    bool ok;
    const char* source;
  } cases[] = {
      {GalacticIO::TransferSpectrum0(nullptr, 0, 0, in), "Storvik GalacticIO::TransferSpectrum0 (missing parmeter)"},
      {GalacticIO::TransferSpectrum1(nullptr, 0, 0, y), "Storvik GalacticIO::TransferSpectrum1 (missing parmeter)"},
      {GalacticIO::TransferSpectrum0(flat.get(), 0, 0, in), "Storvik GalacticIO::TransferSpectrum0 (bad pDest)"},
      {GalacticIO::TransferSpectrum1(out, 0, 0, flat.get()), "Storvik GalacticIO::TransferSpectrum1 (bad pSrc)"},
      {GalacticIO::TransferSpectrum0(y, 2, 0, in), "Storvik GalacticIO::TransferSpectrum0 (Begin traversal)"},
      {GalacticIO::TransferSpectrum1(out, 0, 2, y), "Storvik GalacticIO::TransferSpectrum1 (Begin traversal)"},
  };
  // The calls ran while the table was being built, so all six errors are listed by now, and the
  // source text has to tell them apart.
  for (const auto& c : cases) {
    EXPECT_FALSE(c.ok) << c.source;
    EXPECT_TRUE(HasError(kErrProgram, c.source)) << DescribeErrors();
  }
  // Nothing grew on the way.
  EXPECT_EQ(y->GetHighMark(0), 2u);
  // Planes and samples run from 0 to 1 here, so the calls with index 2 were out of range; they
  // have to fail without enlarging the array.
  EXPECT_EQ(y->GetHighMark(2), 2u);
}

// ---- post-load and pre-save -----------------------------------------------------------------

TEST_F(GalacticIOTest, PostLoadMakesDateAndZVariablesAndNamesTheSamplesAfterTheFile) {
  ASSERT_EQ(LoadFixture("nir.spc"), kSpc) << DescribeErrors();
  ASSERT_TRUE(storage_->QuorlanePostLoad(0)) << DescribeErrors();
  const std::vector<std::string> names = TextsOf(ChildOf(root_, edttSAMP_NAMES));
  ASSERT_EQ(names.size(), 20u);
  // With several samples the name is the file name without its extension plus a number from 1,
  // padded to two digits here for 20 samples.
  EXPECT_EQ(names.front(), "nir_01");
  EXPECT_EQ(names.back(), "nir_20");
  EXPECT_EQ(TextsOf(ChildOf(ChildOf(root_, edttCVAR_DATA), edttVAR_NAMES)),
            (std::vector<std::string>{"!Year", "!Month", "!Day", "!Hour", "!Minute"}));
  EXPECT_EQ(TextsOf(ChildOf(ChildOf(root_, edttYVAR_DATA), edttVAR_NAMES)), std::vector<std::string>{"SPCZValue"});
  auto* zs = DataAs<NVectorFloat>(ChildOf(root_, edttYVAR_DATA), TAGREF_TYPE_NVECTOR_FLOAT);
  ASSERT_NE(zs, nullptr);
  // Indexed by variable, then sample. The Z values move here because the post-load step puts texts
  // in the place they had.
  EXPECT_EQ(zs->Get(0, 19), 19.0f);
  // The pre-save step puts the Z values back.
  ASSERT_TRUE(storage_->QuorlanePreSave(0)) << DescribeErrors();
  EXPECT_EQ(Floats1(Z()).size(), 20u);
  EXPECT_EQ(Floats1(Z())[19], 19.0f);

  ASSERT_EQ(LoadFixture("HENE25.SPC"), kSpc) << DescribeErrors();
  ASSERT_TRUE(storage_->QuorlanePostLoad(0)) << DescribeErrors();
  // A single sample takes the bare name without a number.
  EXPECT_EQ(TextsOf(ChildOf(root_, edttSAMP_NAMES)), std::vector<std::string>{"HENE25"});
}

TEST_F(GalacticIOTest, PreSaveTakesTheDateFromCVariablesAndMakesXValuesOfAFlatAxis) {
  auto* c = new NVectorFloat(2, 5, 1);
  // In the order of kNames below: month 3, year 2001, day 4, hour 5.4, minute 6.6. The fractions
  // test the rounding: 6.6 has to become 7, where cutting it off would give 6.
  const float date[5] = {3, 2001, 4, 5.4f, 6.6f};
  for (ULONG i = 0; i < 5; ++i) c->Set(date[i], i, 0);
  auto* names = new NStringChar(1, 5);
  const char* kNames[5] = {"!Month", "!Year", "!Day", "!Hour", "!Minute"};  // any order
  for (ULONG i = 0; i < 5; ++i) names->Set(kNames[i], i);
  // The three equal X values make the axis flat, and the Z values are left out; the pre-save step
  // has to supply both.
  const EXTERN_DATA_WAREHOUSE_ID root = MakeDataSet(Vector({1, 2, 3}), {4, 4, 4}, {});
  PutChild(PutChild(root, edttCVAR_DATA, c), edttVAR_NAMES, names);
  Storage* s = StorageOn(root);
  ASSERT_TRUE(s->Create(PathOf("presave.spc").c_str(), kSpc));
  ASSERT_TRUE(s->QuorlanePreSave(0)) << DescribeErrors();
  ASSERT_TRUE(s->Save(0)) << DescribeErrors();
  Drop(s);
  // Read from the data set in memory: the step changes the data set itself and not just the file
  // written from it.
  EXPECT_EQ(Ushorts(Named("TimeStamps", root)), (std::vector<USHORT>{2001, 3, 4, 5, 7}));
  // The flat axis 4, 4, 4 has been replaced by the point numbers, counted from 1.
  EXPECT_EQ(Floats1(Axis(root)), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(Floats1(Z(root)), std::vector<float>{0});
  ASSERT_EQ(Load(ReadFile(PathOf("presave.spc")), "again.spc"), kSpc) << DescribeErrors();
  EXPECT_EQ(Ushorts(Named("TimeStamps")), (std::vector<USHORT>{2001, 3, 4, 5, 7}));
}

// ---- units, header record -----------------------------------------------------------------

TEST_F(GalacticIOTest, UnitCodesTranslateBothWays) {
  int xRows = 0, yRows = 0;
  // Starts at 1 because code 0 is checked on its own below. A result of 0 means that the file's
  // code has no system unit, and such codes are skipped.
  for (int spc = 1; spc < 256; ++spc) {
    const USHORT x = GalacticIO::SystemXUnit(static_cast<BYTE>(spc));
    const USHORT y = GalacticIO::SystemYUnit(static_cast<BYTE>(spc));
    if (x != 0) {
      ++xRows;
      EXPECT_EQ(GalacticIO::SpcXUnit(x), spc);
    }
    if (y != 0) {
      ++yRows;
      EXPECT_EQ(GalacticIO::SpcYUnit(y), spc);
    }
  }
  // The loop skips codes that translate to 0, so a row lost from the table would go unnoticed
  // without these counts.
  EXPECT_EQ(xRows, 32);
  EXPECT_EQ(yRows, 33);
  EXPECT_EQ(GalacticIO::SystemXUnit(0), 1);
  EXPECT_EQ(GalacticIO::SystemYUnit(0), 1);
  EXPECT_EQ(GalacticIO::SpcXUnit(1), 0);
  EXPECT_EQ(GalacticIO::SystemXUnit(13), 21);
  EXPECT_EQ(GalacticIO::SystemXUnit(255), 80);
  EXPECT_EQ(GalacticIO::SystemYUnit(131), 91);
  EXPECT_EQ(GalacticIO::SystemYUnit(200), 0);
  // X-type 0 loads as 1 and saves back as 0.
  ASSERT_EQ(Load(KHeader(0, -128, 1, 0, 0) + Sub(0, 0, 0) + Floats({1})), kSpc) << DescribeErrors();
  EXPECT_EQ(Ushorts(Named("Units")), (std::vector<USHORT>{1, 1}));
  std::string bytes;
  ASSERT_NE(SaveAndLoad(root_, "units.spc", &bytes), 0u) << DescribeErrors();
  // Bytes 28 and 29 of the header hold the X and Y unit codes.
  EXPECT_EQ(bytes[28], 0);
  EXPECT_EQ(bytes[29], 0);
}

TEST_F(GalacticIOTest, DateSettersKeepTheOtherBits) {
  TagRefPtr<GalacticHeader> record(new GalacticHeader);
  GalacticHeader& h = *record;
  // These are the largest values of their fields: 12 bits of year, 4 of month, 5 of day, 5 of hour
  // and 6 of minute, 32 bits together, so every bit of the date must be set.
  h.SetYear(4095);
  h.SetMonth(15);
  h.SetDay(31);
  h.SetHour(31);
  h.SetMinute(63);
  EXPECT_EQ(h.GetDate(), 0xFFFFFFFFu);
  h.SetMonth(2);
  // The month occupies bits 16 to 19; setting it to 2 changes that one hex digit and nothing else.
  EXPECT_EQ(h.GetDate(), 0xFFF2FFFFu);
  h.SetMinute(0);
  EXPECT_EQ(h.GetYear(), 4095u);
  EXPECT_EQ(h.GetMonth(), 2u);
  EXPECT_EQ(h.GetDay(), 31u);
  EXPECT_EQ(h.GetHour(), 31u);
  EXPECT_EQ(h.GetMinute(), 0u);
  h.SetResolution("123456789abc");
  // The resolution field holds 8 characters, so the text is cut there and a zero byte must follow.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.Bytes() + 36)), "12345678");
  h.SetComment(std::string(300, 'c').c_str());
  // The comment is cut to 159 characters, with a zero byte after them.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(h.Bytes() + 88)), 159u);
}

TEST_F(GalacticIOTest, AppendLogStartsABlockAndRaisesItsMemorySizeInSteps) {
  TagRefPtr<GalacticHeader> record(new GalacticHeader);
  GalacticHeader& h = *record;
  EXPECT_EQ(h.GetChildCount(), 0u);
  ASSERT_TRUE(h.AppendLog("abc", 3));
  std::string log = LogOf(&h);
  // A 64-byte log header and the 3 characters, without a terminator.
  ASSERT_EQ(log.size(), 67u);
  EXPECT_EQ(Get32(log, 0), 67u);
  EXPECT_EQ(Get32(log, 4), 4096u);
  // The header's third word says where the text starts, right after the 64 bytes.
  EXPECT_EQ(Get32(log, 8), 64u);
  EXPECT_EQ(log.substr(64), "abc");
  // A record built in memory has no file position for its log; the 1 is merely not 0. A saved file
  // has the true position at byte 248.
  EXPECT_EQ(h.GetLogOffset(), 1u);
  EXPECT_EQ(h.GetChildCount(), 1u);
  const std::string big(5000, 'x');
  ASSERT_TRUE(h.AppendLog(big.c_str(), 5000));
  log = LogOf(&h);
  EXPECT_EQ(log.size(), 5067u);
  EXPECT_EQ(Get32(log, 0), 5067u);
  // 64 + 3 + 5000 = 5067 bytes no longer fit in 4096, so the memory size goes up to the next
  // multiple of 4096.
  EXPECT_EQ(Get32(log, 4), 8192u);
}

TEST_F(GalacticIOTest, TheHeaderRecordComesBackFromANativeFileWithItsLog) {
  ASSERT_EQ(LoadFixture("Ft-ir.spc"), kSpc) << DescribeErrors();
  GalacticHeader* before = Header();
  ASSERT_NE(before, nullptr);
  const std::string header(reinterpret_cast<const char*>(before->Bytes()), GalacticHeader::kHeaderBytes);
  const std::string log = LogOf(before);
  ASSERT_EQ(log.size(), 440u);
  // Works on the data set already loaded, so the same root that came from an SPC file is now saved
  // in the native format.
  Storage* native = StorageOn(root_);
  ASSERT_TRUE(native->Create(PathOf("p.qrl2").c_str(), kNative));
  ASSERT_TRUE(native->Save(0)) << DescribeErrors();
  Drop(native);
  EXTERN_DATA_WAREHOUSE_ID back = 0;
  Storage* reopened = NewStorage(&back);
  ASSERT_EQ(reopened->Open(PathOf("p.qrl2").c_str(), kNative, 0), kNative) << DescribeErrors();
  GalacticHeader* after = Header(back);
  ASSERT_NE(after, nullptr);
  // Compared over the whole header, so fields without an accessor have to survive as well.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after->Bytes()), GalacticHeader::kHeaderBytes), header);
  EXPECT_EQ(LogOf(after), log);
  EXPECT_EQ(Values(back), Values());
  // And the data set saves from there as from the file.
  ASSERT_NE(SaveAndLoad(back, "from_native.spc"), 0u) << DescribeErrors();

  // A header without log comes back without one.
  ASSERT_EQ(LoadFixture("s_evenx.spc"), kSpc) << DescribeErrors();
  Storage* second = StorageOn(root_);
  ASSERT_TRUE(second->Create(PathOf("q.qrl2").c_str(), kNative));
  ASSERT_TRUE(second->Save(0)) << DescribeErrors();
  Drop(second);
  Storage* third = NewStorage(&back);
  ASSERT_EQ(third->Open(PathOf("q.qrl2").c_str(), kNative, 0), kNative) << DescribeErrors();
  ASSERT_NE(Header(back), nullptr);
  // A missing log has to stay missing: neither an empty array nor a child slot may appear on the
  // way.
  EXPECT_EQ(Header(back)->GetLog(), nullptr);
  EXPECT_EQ(Header(back)->GetChildCount(), 0u);
}

TEST_F(GalacticIOTest, TheLogChildTakesOnlyCharacterArrays) {
  TagRefPtr<GalacticHeader> record(new GalacticHeader);
  GalacticHeader& h = *record;
  TagRefPtr<NVectorFloat> floats(new NVectorFloat(1, 4));
  // Right position, wrong type: the log is read as characters, so a float array has to be refused.
  EXPECT_FALSE(h.SetChild(0, floats.get()));
  auto* chars = new NVectorChar(1, 64);
  // Right type, wrong position: child 0 is the single place for a log. The refusal must leave the
  // array usable, as the next line offers the same one again.
  EXPECT_FALSE(h.SetChild(1, chars));
  EXPECT_TRUE(h.SetChild(0, chars));
  // The record keeps the array it was given, not a copy of it.
  EXPECT_EQ(h.GetLog(), chars);
}

}  // namespace
