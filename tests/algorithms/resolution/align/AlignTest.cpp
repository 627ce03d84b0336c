// Tests of profile alignment: AlgAlign against a numpy transcription of the
// warping rules (fixtures/make_align.py: pre-alignment, noise padding with
// the aligner's generator from a set seed, the dynamic programme, the
// resampling, the tail and the trimming) on a known answer (Gaussian peaks
// shifted by 7 columns and warped between known points) and on gasoline
// spectra; the known answer itself; the refusals; and CoRanvik's two roads
// through the warehouse.
#include "algorithms/resolution/align/AlgAlign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/services/CCoWarehouseData.h"
#include "algorithms/resolution/align/CCoRanvik.h"
#include "core/CoreCodes.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "foundation/MessageCodes.h"
#include "foundation/NVector.h"
#include "platwin/server.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using numerics::Held;
using Rows = std::vector<std::vector<float>>;

// One case of the fixture: the inputs of a run, then the figures and the aligned profiles expected
// from it. The shift and its correlation are compared only where shiftPoints is above 0.
struct AlignCase {
  std::string name, data;
  LONG segment = 0, warp = 0, shiftPoints = 0, padSegments = 0;
  unsigned seed = 0;
  float quality = 0, bestCorrelation = 0;
  LONG bestShift = 0;
  Rows result;
};

// Cases keep the order of the file, and the COM tests pick theirs by position, so a case added in
// front of them moves their index. An unreadable file leaves the maps empty and a text in problem.
struct AlignFixture {
  std::map<std::string, Rows> matrices;
  std::vector<AlignCase> cases;
  std::string problem;
};

// Parses the fixture once, at the first call, and hands out the same object afterwards. The first
// word of a line decides its meaning: "matrix" and "result" choose where the following "row" lines
// go, and "case" chooses the case that the later figures fill.
const AlignFixture& TheFixture() {
  static const AlignFixture f = [] {
    AlignFixture f;
    std::ifstream in(std::string(ALG_FIXTURES) + "/align_expected.txt");
    if (!in) {
      // The failure is kept as text because gtest's ASSERT macros return without a value and so
      // cannot be used in a function that returns one; the tests assert on the text.
      f.problem = "cannot read align_expected.txt";
      return f;
    }
    std::string line;
    Rows* rows = nullptr;
    AlignCase* c = nullptr;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream s(line);
      std::string key;
      s >> key;
      if (key == "matrix") {
        std::string name;
        s >> name;
        // The entry is created here if it is new. References to map elements survive later
        // insertions, so the pointer stays good while more matrices are read.
        rows = &f.matrices[name];
      } else if (key == "row") {
        std::vector<float> values;
        // Values are read as double and narrowed to float, the type in which results are compared;
        // the loop ends when the line has no more numbers.
        double v;
        while (s >> v) values.push_back(static_cast<float>(v));
        rows->push_back(values);
      } else if (key == "case") {
        // Growing the vector can move the earlier cases, so pointers into them end here. c is
        // taken anew at once, but rows is not: a "result" or "matrix" line must come before the
        // next "row" line.
        f.cases.emplace_back();
        c = &f.cases.back();
        s >> c->name >> c->data >> c->segment >> c->warp >> c->shiftPoints >> c->padSegments >> c->seed;
      } else if (key == "quality") {
        s >> c->quality;
      } else if (key == "bestshift") {
        s >> c->bestShift;
      } else if (key == "bestcorr") {
        s >> c->bestCorrelation;
      } else if (key == "result") {
        // Rows that follow now belong to the current case instead of a named matrix.
        rows = &c->result;
      }
    }
    return f;
  }();
  return f;
}

// A matrix (reference count 0) of rows (profiles) by columns (positions).
Matrix* MatrixOf(const Rows& rows) {
  // Matrix takes the column before the row and counts both from 1, so rows[2][5] is stored by
  // Set(6, 3, ...). The list must not be empty, since its first row gives the width.
  auto* m = new Matrix(static_cast<ULONG>(rows[0].size()), static_cast<ULONG>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) m->Set(static_cast<ULONG>(c + 1), static_cast<ULONG>(r + 1), rows[r][c]);
  return m;
}

// Gasoline samples first..last (1-based), columns 1..cols.
Rows Gasoline(size_t first, size_t last, size_t cols) {
  // The copy starts one past the beginning of a table row, because the first cell is not part of
  // the profile. With cols = 401 it takes cells 1 to 401, counted from 0.
  const algtest::GasolineTable& g = algtest::LoadGasolineTable();
  Rows rows;
  for (size_t r = first; r <= last; ++r) rows.emplace_back(g.rows[r - 1].begin() + 1, g.rows[r - 1].begin() + 1 + cols);
  return rows;
}

// Returns target and sample for a case's data name. A name other than "known" and "gasoline" gives
// a target of 110 columns and a sample of 105, which covers profiles of unequal length.
std::pair<Rows, Rows> DataOf(const std::string& which) {
  const AlignFixture& f = TheFixture();
  if (which == "known") return {f.matrices.at("known_target"), f.matrices.at("known_sample")};
  if (which == "gasoline") return {Gasoline(1, 3, 401), Gasoline(4, 6, 401)};
  return {Gasoline(1, 3, 110), Gasoline(4, 6, 105)};
}

class AlignTest : public cobasetest::GlobalWarehouseTest {};

// ---- Against the transcription --------------------------------------------------------

TEST_F(AlignTest, EqualsTheTranscription) {
  const AlignFixture& f = TheFixture();
  ASSERT_TRUE(f.problem.empty()) << f.problem;
  // The count is pinned because the loop below would also pass on a fixture that had lost some of
  // its cases.
  ASSERT_EQ(f.cases.size(), 6u);
  for (const AlignCase& c : f.cases) {
    SCOPED_TRACE(c.name);
    const auto [targetRows, sampleRows] = DataOf(c.data);
    // The matrices start without a reference, so Held owns them for this round. They are declared
    // before the aligner, which works on raw pointers, and therefore outlive it.
    Held<Matrix> target(MatrixOf(targetRows)), sample(MatrixOf(sampleRows));
    AlgAlign aligner(target.get(), c.segment, c.warp);
    aligner.SetShiftPoints(c.shiftPoints);
    aligner.SetSegmentsToPad(c.padSegments);
    // The padding noise comes from the aligner's generator, so the seed has to be set before Align
    // for the result to match the stored numbers.
    aligner.SetNoiseSeed(c.seed);
    float quality = 0;
    ASSERT_TRUE(aligner.Align(sample.get(), &quality, AlgAlign::kModeCorrelation)) << testsupport::DescribeErrors();
    EXPECT_NEAR(quality, c.quality, 1e-6);
    if (c.shiftPoints > 0) {
      EXPECT_EQ(aligner.GetBestShift(), c.bestShift);
      EXPECT_NEAR(aligner.GetBestShiftCorrelation(), c.bestCorrelation, 1e-6);
    }
    const Matrix* result = aligner.GetAlignedResult();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->GetRows(), c.result.size());
    ASSERT_EQ(result->GetCols(), c.result[0].size());
    // The range of the expected values sets the scale of the tolerance: values from 0 to 2 allow a
    // largest difference of 2e-5. The start values lie far outside the data, so the first element
    // replaces both.
    float lo = 1e30f, hi = -1e30f;
    for (const auto& row : c.result)
      for (float v : row) lo = std::min(lo, v), hi = std::max(hi, v);
    double worst = 0;
    // The matrix counts from 1 and the fixture rows from 0, hence the two offsets. The largest
    // difference is collected first, so one failed check reports it instead of a line per element.
    for (ULONG r = 1; r <= result->GetRows(); ++r)
      for (ULONG col = 1; col <= result->GetCols(); ++col)
        worst = std::max(worst, std::fabs(static_cast<double>(result->Get(col, r)) - c.result[r - 1][col - 1]));
    EXPECT_LE(worst, 1e-5 * (hi - lo));
    // The sample handed in is never changed.
    EXPECT_EQ(sample->Get(1, 1), sampleRows[0][0]);
  }
}

// The known answer on its own: after alignment every peak lies within one
// column of the target's and the profiles correlate above 0.99.
TEST_F(AlignTest, TheKnownWarpIsUndone) {
  const AlignFixture& f = TheFixture();
  ASSERT_TRUE(f.problem.empty()) << f.problem;
  Held<Matrix> target(MatrixOf(f.matrices.at("known_target"))), sample(MatrixOf(f.matrices.at("known_sample")));
  AlgAlign aligner(target.get(), 20, 3);
  // Shifts of up to 20 columns are tried, which leaves room for the known displacement of 7 that
  // is expected below.
  aligner.SetShiftPoints(20);
  float quality = 0;
  ASSERT_TRUE(aligner.Align(sample.get(), &quality, AlgAlign::kModeCorrelation)) << testsupport::DescribeErrors();
  EXPECT_EQ(aligner.GetBestShift(), 7);
  const Matrix* result = aligner.GetAlignedResult();
  // Sums for one correlation pooled over the three profiles of 500 columns, so n ends at 1500.
  double st = 0, sr = 0, stt = 0, srr = 0, str = 0, n = 0;
  for (ULONG r = 1; r <= 3; ++r) {
    for (ULONG peak : {61u, 141u, 231u, 321u, 411u}) {
      // The highest point is searched within 15 columns of the known peak. The peaks are 80 or 90
      // columns apart, so the windows, such as 46 to 76 and 126 to 156, do not overlap. Of equal
      // heights the first one counts.
      ULONG tBest = peak - 15, rBest = peak - 15;
      for (ULONG c = peak - 15; c <= peak + 15; ++c) {
        if (target->Get(c, r) > target->Get(tBest, r)) tBest = c;
        if (result->Get(c, r) > result->Get(rBest, r)) rBest = c;
      }
      // The positions are unsigned, and 60 - 61 would wrap to a huge number; the casts make the
      // difference signed before its absolute value is taken.
      EXPECT_LE(std::abs(static_cast<long>(tBest) - static_cast<long>(rBest)), 1) << "row " << r << " peak " << peak;
    }
    for (ULONG c = 1; c <= 500; ++c) {
      const double t = target->Get(c, r), v = result->Get(c, r);
      st += t, sr += v, stt += t * t, srr += v * v, str += t * v, n += 1;
    }
  }
  // Pearson's correlation from the sums: the covariance over the root of the product of both
  // variances, with the common factor n cancelled out.
  EXPECT_GT((str - st * sr / n) / std::sqrt((stt - st * st / n) * (srr - sr * sr / n)), 0.99);
}

// Covers the two ways to switch warping off: correlation mode with a warp factor of 0, and mode
// kModeNone with a warp factor of 3 that must have no effect. Both report a quality of -1 in place
// of a correlation.
TEST_F(AlignTest, WithoutWarpingTheSampleStaysAsItIs) {
  const AlignFixture& f = TheFixture();
  Held<Matrix> target(MatrixOf(f.matrices.at("known_target"))), sample(MatrixOf(f.matrices.at("known_sample")));
  for (LONG mode : {AlgAlign::kModeCorrelation, AlgAlign::kModeNone}) {
    AlgAlign aligner(target.get(), 20, mode == AlgAlign::kModeNone ? 3 : 0);
    float quality = 0;
    ASSERT_TRUE(aligner.Align(sample.get(), &quality, mode));
    EXPECT_EQ(quality, -1.0f);
    const Matrix* result = aligner.GetAlignedResult();
    ASSERT_EQ(result->GetCols(), 500u);
    // Compared for exact equality, since a sample that is not warped must not pass through
    // interpolation.
    for (ULONG c = 1; c <= 500; ++c) ASSERT_EQ(result->Get(c, 2), sample->Get(c, 2));
  }
}

// Profiles shorter than 40 columns are never padded: the padded run gives
// what the run without padding gives.
TEST_F(AlignTest, ShortProfilesAreNotPadded) {
  Rows t = Gasoline(1, 2, 35), s = Gasoline(3, 4, 35);
  Held<Matrix> target(MatrixOf(t)), sample(MatrixOf(s));
  AlgAlign plain(target.get(), 5, 1), padded(target.get(), 5, 1);
  // Two segments of 5 columns would mean 10 columns of noise at each end. Exact agreement with the
  // plain run shows that no noise entered.
  padded.SetSegmentsToPad(2);
  float q1 = 0, q2 = 0;
  ASSERT_TRUE(plain.Align(sample.get(), &q1, AlgAlign::kModeCorrelation));
  ASSERT_TRUE(padded.Align(sample.get(), &q2, AlgAlign::kModeCorrelation));
  EXPECT_EQ(q1, q2);
  ASSERT_EQ(padded.GetAlignedResult()->GetCols(), 35u);
  for (ULONG c = 1; c <= 35; ++c) EXPECT_EQ(plain.GetAlignedResult()->Get(c, 1), padded.GetAlignedResult()->Get(c, 1));
}

// The arguments of a call that Align must refuse and the error expected from it. The sample's size
// is set against a fixed target of 3 profiles by 401 columns; an empty param means that the text
// is not checked.
struct Refusal {
  const char* name;
  LONG segment, warp, shiftPoints, mode;
  size_t sampleCols, sampleRows;
  ULONG code;
  const char* param;
};

// Runs each refused call on a new aligner, and checks the error code and that no result is left
// behind. The table takes in the limits themselves, such as a warp factor equal to the segment
// size, and the ends of the LONG range, where careless arithmetic would overflow.
TEST_F(AlignTest, RefusalsNameTheirReason) {
  const Refusal refusals[] = {
      {"RowsDiffer", 10, 2, 0, 1, 401, 2, ALGERR_ALIGN_ROWS, ""},
      {"SegmentBelowTwo", 1, 0 + 1, 0, 1, 401, 3, ALGERR_ALIGN_SEGMENT_SIZE, ""},
      {"SegmentNotBelowTheColumns", 401, 2, 0, 1, 401, 3, ERR_CODE_GENERAL,
       "The segment size (401) must be less than the number of sample columns (401)"},
      {"WarpFactorTooLarge", 10, 10, 0, 1, 401, 3, ALGERR_WARP_FACTOR, ""},
      {"NegativeWarpFactor", 10, -3, 0, 1, 401, 3, ALGERR_WARP_FACTOR, ""},
      {"MostNegativeWarpFactor", 10, INT32_MIN, 0, 1, 401, 3, ALGERR_WARP_FACTOR, ""},
      {"LargestWarpFactor", 10, INT32_MAX, 0, 1, 401, 3, ALGERR_WARP_FACTOR, ""},
      {"TooManyShiftPoints", 10, 2, 201, 1, 401, 3, ALGERR_SHIFT_POINTS, ""},
      {"UnknownMode", 10, 2, 0, 2, 401, 3, ALGERR_INVALID_OPTION, "Alignment Mode"},
  };
  Held<Matrix> target(MatrixOf(Gasoline(1, 3, 401)));
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    // Several rows expect the same code, so an error left from the row before could satisfy the
    // check.
    testsupport::ClearErrors();
    // Samples start at number 4, so the last one is 3 + sampleRows: 3 rows take samples 4 to 6,
    // and 2 rows take 4 and 5.
    Held<Matrix> sample(MatrixOf(Gasoline(4, 3 + r.sampleRows, r.sampleCols)));
    AlgAlign aligner(target.get(), r.segment, r.warp);
    aligner.SetShiftPoints(r.shiftPoints);
    float quality = 5;
    EXPECT_FALSE(aligner.Align(sample.get(), &quality, r.mode));
    const testsupport::ErrorSeen e = testsupport::FindError(r.code);
    EXPECT_EQ(e.code, r.code) << testsupport::DescribeErrors();
    if (*r.param) {
      EXPECT_EQ(e.param, r.param);
    }
    EXPECT_EQ(aligner.GetAlignedResult(), nullptr);
  }
  testsupport::ClearErrors();
  float quality = 0;
  // A null target passes the constructor and is refused by Align. The second call also lacks the
  // sample, and there the sample is the one that must be named.
  AlgAlign aligner(nullptr, 10, 2);
  Held<Matrix> sample(MatrixOf(Gasoline(4, 6, 401)));
  EXPECT_FALSE(aligner.Align(sample.get(), &quality, 1));
  EXPECT_EQ(testsupport::FindError(ALGERR_MISSING_OBJECT).param, "Target sample");
  EXPECT_FALSE(aligner.Align(nullptr, &quality, 1));
  EXPECT_EQ(testsupport::FindError(ALGERR_MISSING_OBJECT).param, "Align sample");
  testsupport::ClearErrors();
}

// Padding of more columns than a matrix can address (the segments to pad
// times the segment size, at each end) is refused, however the product
// falls: just below the index range, or beyond it.
TEST_F(AlignTest, PaddingBeyondTheIndexRangeIsRefused) {
  Held<Matrix> target(MatrixOf(Gasoline(1, 3, 401)));
  Held<Matrix> sample(MatrixOf(Gasoline(4, 6, 401)));
  // With segments of 10 columns the products are 2147483640, just below the largest LONG, then
  // 4294967290 and 21474836470. Cut to 32 signed bits the last two would become -6 and -10, so a
  // check on a wrapped product could miss them.
  for (LONG segments : {214748364, 429496729, INT32_MAX}) {
    SCOPED_TRACE(segments);
    testsupport::ClearErrors();
    AlgAlign aligner(target.get(), 10, 2);
    aligner.SetSegmentsToPad(segments);
    float quality = 5;
    EXPECT_FALSE(aligner.Align(sample.get(), &quality, 1));
    EXPECT_EQ(testsupport::FindError(DWERR_OBJECT_TOO_LARGE).source, "AlgAlign :: Align") << testsupport::DescribeErrors();
    EXPECT_EQ(aligner.GetAlignedResult(), nullptr);
  }
  // Profiles shorter than 40 columns take no padding, however much is asked.
  testsupport::ClearErrors();
  // 39 columns is the longest profile that takes no padding. The run must succeed although
  // INT32_MAX segments of 5 columns would be far beyond the index range.
  Held<Matrix> shortTarget(MatrixOf(Gasoline(1, 3, 39)));
  Held<Matrix> shortSample(MatrixOf(Gasoline(4, 6, 39)));
  AlgAlign aligner(shortTarget.get(), 5, 1);
  aligner.SetSegmentsToPad(INT32_MAX);
  float quality = 5;
  EXPECT_TRUE(aligner.Align(shortSample.get(), &quality, 1)) << testsupport::DescribeErrors();
  ASSERT_NE(aligner.GetAlignedResult(), nullptr);
  EXPECT_EQ(aligner.GetAlignedResult()->GetCols(), 39u);
  testsupport::ClearErrors();
}

// ---- Through COM ------------------------------------------------------------------------

std::vector<float> HostArray(const Rows& rows) {
  // Lays the values out column after column, so row r of column c is element c * rows + r, counted
  // from 0. With 3 rows, row 2 of column 1 is element 5.
  std::vector<float> out;
  for (size_t c = 0; c < rows[0].size(); ++c)
    for (const auto& row : rows) out.push_back(row[c]);
  return out;
}

// Holds the two COM objects and the number of warehouse roots before a test. TearDown compares
// that number again, so a test has to remove the datasets and targets it stores.
class RanvikTest : public AlignTest {
 protected:
  void SetUp() override {
    AlignTest::SetUp();
    // A fatal failure in the base SetUp only ends that function, so it is asked for here before
    // dw_ is used.
    if (HasFatalFailure()) return;
    ranvik_ = platwin::ComObject<CCoRanvik>::New();
    // Padded runs are compared with stored numbers, which needs the same noise in every run.
    ranvik_->SetNoiseSeed(12345);
    data_ = platwin::ComObject<CCoWarehouseData>::New();
    roots_ = cobasetest::Roots(dw_).size();
  }
  void TearDown() override {
    static_cast<IURanvik1*>(ranvik_)->Release();
    static_cast<IForRanvik*>(data_)->Release();
    EXPECT_EQ(cobasetest::Roots(dw_).size(), roots_);
    AlignTest::TearDown();
  }
  // Stores the profiles as a dataset and returns its id. The array remains the caller's and is
  // destroyed here; a failed call is reported with EXPECT, so the clean-up still runs.
  LONG Dataset(const Rows& rows) {
    SAFEARRAY* sa = algtest::Floats(HostArray(rows));
    LONG id = 0;
    EXPECT_EQ(data_->AddAsDataset(&sa, static_cast<LONG>(rows[0].size()), static_cast<LONG>(rows.size()), &id), S_OK);
    SafeArrayDestroy(sa);
    return id;
  }

  CCoRanvik* ranvik_ = nullptr;
  CCoWarehouseData* data_ = nullptr;
  size_t roots_ = 0;
};

// The first road: sample and target are both datasets, and the aligned profiles and their figures
// are read back by the pair of sample id and result id.
TEST_F(RanvikTest, RunDWLeavesTheResultAndItsQualifiersUnderTheSamplesX) {
  const AlignCase& c = TheFixture().cases[1];  // known_padded
  ASSERT_EQ(c.name, "known_padded");
  const auto [t, s] = DataOf(c.data);
  const LONG target = Dataset(t), sample = Dataset(s);
  ROptRanvikstruct options{c.segment, c.warp, c.shiftPoints, c.padSegments, 0, ALIGN_COPH_COR, 0};
  LONG result = 0;
  ASSERT_EQ(ranvik_->RunDW(sample, target, &options, &result), S_OK) << algtest::TakeErrorInfo();
  ASSERT_NE(result, 0);
  LONG cols = 0, rows = 0;
  SAFEARRAY* aligned = nullptr;
  ASSERT_EQ(data_->GetAlignedData(sample, result, &cols, &rows, &aligned), S_OK) << algtest::TakeErrorInfo();
  const std::vector<float> values = algtest::TakeFloats(aligned);
  ASSERT_EQ(cols, 500);
  ASSERT_EQ(rows, 3);
  double worst = 0;
  // Both operands are floats, so their difference is one too; the factor 1.0 makes it a double,
  // because std::max needs two arguments of the same type.
  for (LONG col = 0; col < cols; ++col)
    for (LONG r = 0; r < rows; ++r) worst = std::max(worst, std::fabs(values[col * rows + r] - c.result[r][col]) * 1.0);
  EXPECT_LE(worst, 1e-5);
  // The order must follow the values 0, 1 and 2 of AlignmentQualifier, because the loop casts its
  // counter to that type.
  const float expected[] = {c.quality, static_cast<float>(c.bestShift), c.bestCorrelation};
  for (LONG k = 0; k < 3; ++k) {
    float v = 0;
    ASSERT_EQ(data_->GetAlignQualifier(sample, result, static_cast<AlignmentQualifier>(k), &v), S_OK);
    EXPECT_NEAR(v, expected[k], 1e-6) << "qualifier " << k;
  }
  EXPECT_EQ(data_->Remove(sample, result), S_OK) << algtest::TakeErrorInfo();

  // Without shift points the shift figures are 1e38; a dataset without X is refused.
  options.lNumShiftPoints = 0;
  ASSERT_EQ(ranvik_->RunDW(sample, target, &options, &result), S_OK) << algtest::TakeErrorInfo();
  float v = 0;
  ASSERT_EQ(data_->GetAlignQualifier(sample, result, aqBestShift, &v), S_OK);
  EXPECT_EQ(v, 1e38f);
  // The result of the run before serves as the dataset without X, so the refusal has to name the
  // target.
  EXPECT_EQ(ranvik_->RunDW(sample, result, &options, &result), E_FAIL);
  EXPECT_EQ(testsupport::FindError(ALGERR_ALIGN_DATA_MISSING).param, "Align target");
  EXPECT_NE(algtest::TakeErrorInfo(), "");
  EXPECT_EQ(ranvik_->CancelRun(), E_NOTIMPL);
  // With 0 as the result id the call removes the dataset itself. The second run's result has not
  // been removed separately and sits under the sample.
  EXPECT_EQ(data_->Remove(sample, 0), S_OK);
  EXPECT_EQ(data_->Remove(target, 0), S_OK);
}

// A value that is NaN or infinite in a dataset's X (put there past the
// array roads, which refuse it) is refused where the alignment reads it:
// the sample on the first road, the target on both.
TEST_F(RanvikTest, ANaNOrAnInfinityInAWarehousedProfileIsRefusedWhereTheAlignmentReadsIt) {
  const AlignCase& c = TheFixture().cases[1];
  const auto [t, s] = DataOf(c.data);
  for (float poison : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
    for (bool inTarget : {false, true}) {
      SCOPED_TRACE(std::string(inTarget ? "target " : "sample ") + std::to_string(poison));
      // New datasets are made for each combination, since the bad value is written into the stored
      // data and would otherwise spoil the next round.
      const LONG target = Dataset(t), sample = Dataset(s);
      EXTERN_DATA_WAREHOUSE_ID xnode = 0;
      ASSERT_EQ(dw_->FindChild(edttXVAR_DATA, inTarget ? target : sample, &xnode), S_OK);
      TagRef* x = nullptr;
      ASSERT_EQ(dw_->GetData(xnode, &x), S_OK);
      ASSERT_NE(x, nullptr);
      // Writes straight into the array that the warehouse node holds, so the runs below read the
      // changed value.
      reinterpret_cast<float*>(static_cast<NVectorFloat*>(x)->GetData())[4] = poison;
      ROptRanvikstruct options{c.segment, c.warp, c.shiftPoints, c.padSegments, 0, ALIGN_COPH_COR, 0};
      LONG result = 0;
      EXPECT_EQ(ranvik_->RunDW(sample, target, &options, &result), E_FAIL);
      EXPECT_EQ(testsupport::FindError(ALGERR_NOT_FINITE).param, inTarget ? "Align target" : "Sample to align")
          << testsupport::DescribeErrors();
      EXPECT_NE(algtest::TakeErrorInfo(), "");
      // The second road is expected to give the same code, so the first road's error must be gone
      // before that check.
      testsupport::ClearErrors();
      if (inTarget) {
        // The second road reads the same target node.
        ASSERT_EQ(ranvik_->Initialize(c.segment, c.warp, c.shiftPoints, c.padSegments, 0), S_OK);
        SAFEARRAY* sa = algtest::Floats(HostArray(s));
        float quality = 0;
        // This road takes the id of the target's X node, not that of its dataset, which is why
        // xnode is passed.
        EXPECT_EQ(ranvik_->Run(static_cast<LONG>(xnode), &sa, static_cast<LONG>(s[0].size()),
                               static_cast<LONG>(s.size()), ALIGN_COPH_COR, &quality),
                  E_FAIL);
        SafeArrayDestroy(sa);
        EXPECT_EQ(testsupport::FindError(ALGERR_NOT_FINITE).param, "Align target") << testsupport::DescribeErrors();
        EXPECT_NE(algtest::TakeErrorInfo(), "");
        testsupport::ClearErrors();
      }
      EXPECT_EQ(data_->Remove(sample, 0), S_OK);
      EXPECT_EQ(data_->Remove(target, 0), S_OK);
    }
  }
}

// The second road: Initialize sets the options, WarehouseTarget stores a target and returns its
// node, Run aligns an array to that node, and GetAlignedData reads the result from the object
// itself.
TEST_F(RanvikTest, TheSecondRoadKeepsTargetsAndAlignsArrays) {
  const AlignCase& c = TheFixture().cases[3];  // gasoline
  ASSERT_EQ(c.name, "gasoline");
  const auto [t, s] = DataOf(c.data);
  SAFEARRAY* targetArray = algtest::Floats(HostArray(t));
  SAFEARRAY* sampleArray = algtest::Floats(HostArray(s));
  float quality = 0;
  LONG target = 0;

  // Run before Initialize.
  EXPECT_EQ(ranvik_->Run(1, &sampleArray, 401, 3, ALIGN_COPH_COR, &quality), E_FAIL);
  EXPECT_EQ(testsupport::FindError(ERR_CODE_GENERAL).param, "Call method Initialize first.");
  // A failed run sets the quality to -2, which keeps it apart from the -1 of a run without
  // warping.
  EXPECT_EQ(quality, -2.0f);
  algtest::TakeErrorInfo();

  // Shift points and padding are given as 0, so no noise is drawn and the comparison does not
  // depend on the seed.
  ASSERT_EQ(ranvik_->Initialize(c.segment, c.warp, 0, 0, 3), S_OK);
  ASSERT_EQ(ranvik_->WarehouseTarget(&targetArray, 401, 3, &target), S_OK) << algtest::TakeErrorInfo();
  ASSERT_EQ(ranvik_->Run(target, &sampleArray, 401, 3, ALIGN_COPH_COR, &quality), S_OK) << algtest::TakeErrorInfo();
  EXPECT_NEAR(quality, c.quality, 1e-6);
  LONG cols = 0, rows = 0;
  SAFEARRAY* aligned = nullptr;
  ASSERT_EQ(ranvik_->GetAlignedData(&cols, &rows, &aligned), S_OK);
  const std::vector<float> values = algtest::TakeFloats(aligned);
  ASSERT_EQ(cols, 401);
  ASSERT_EQ(rows, 3);
  for (LONG col = 0; col < cols; ++col)
    for (LONG r = 0; r < rows; ++r) ASSERT_NEAR(values[col * rows + r], c.result[r][col], 1e-5) << col << ", " << r;

  // A node that holds no float array is refused; the failed run ends the
  // aligner.
  const LONG dataset = Dataset(t);
  SAFEARRAY* none = nullptr;
  EXPECT_EQ(ranvik_->Run(dataset, &sampleArray, 401, 3, ALIGN_COPH_COR, &quality), E_FAIL);
  EXPECT_EQ(quality, -2.0f);
  // Either code is accepted, but the source must be GenTarget, which shows that the target was
  // refused and not the sample.
  EXPECT_TRUE(testsupport::HasError(ALGERR_WRONG_OBJECT_TYPE, "CCoRanvik::GenTarget") ||
              testsupport::HasError(ERR_CODE_GENERAL, "CCoRanvik::GenTarget"))
      << testsupport::DescribeErrors();
  // The earlier run had succeeded; with the aligner gone, its result can no longer be mistaken for
  // that of the failed run.
  EXPECT_EQ(ranvik_->GetAligner(), nullptr);
  EXPECT_EQ(ranvik_->GetAlignedData(&cols, &rows, &none), E_FAIL);
  algtest::TakeErrorInfo();

  // RemoveTarget takes only a target's X node.
  EXPECT_EQ(ranvik_->RemoveTarget(0), E_FAIL);
  EXPECT_TRUE(testsupport::HasError(ALGERR_TARGET_ID_ZERO, "CCoRanvik::RemoveTarget"));
  // The dataset's own id is refused even though an X node lies beneath it, so the dataset has to
  // be removed through data_ below.
  EXPECT_EQ(ranvik_->RemoveTarget(dataset), E_FAIL);
  EXPECT_NE(algtest::TakeErrorInfo(), "");
  EXPECT_EQ(ranvik_->RemoveTarget(target), S_OK) << algtest::TakeErrorInfo();
  EXPECT_EQ(data_->Remove(dataset, 0), S_OK);
  // The same arrays served several calls, so they are destroyed only after the last one.
  SafeArrayDestroy(targetArray);
  SafeArrayDestroy(sampleArray);
}

}  // namespace
