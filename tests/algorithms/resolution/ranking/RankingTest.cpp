// Tests of sample and variable ranking through the two ranking objects
// (CCoRankSamples, CCoRankVariables): every method with number and percent
// limits on iris, wine and gasoline against a numpy transcription
// (fixtures/make_ranking.py, over the independent selection rules of
// tests/core/selection/fixtures/make_selection.py), the array and warehouse
// roads and the dual interface alike, the checks and refusals, and that no
// node of a ranking stays in the warehouse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/resolution/ranking/CCoRankSamples.h"
#include "algorithms/resolution/ranking/CCoRankVariables.h"
#include "core/CoreCodes.h"
#include "foundation/MessageCodes.h"
#include "core/DataBitmap.h"
#include "foundation/NVector.h"
#include "interfaces/IRank.h"
#include "platwin/server.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

#include "fixtures/ranking_expected.inc"

// GoogleTest finds this overload through the parameter's type and uses it to describe a failing
// case; without it the report would show the raw bytes of the struct.
void PrintTo(const RankingCase& c, std::ostream* os) {
  *os << c.dataset << (c.samples ? " samples" : " variables") << " method " << c.method << " limit " << c.limit;
}

// A data table of tests/data/core as the reference script reads it: X by
// samples and the class of each sample (gasoline: octane below 85.95, below
// 87.95 and above as classes 1 to 3).
struct Table {
  // Zero rows is also how a table that could not be read shows itself; the reference test asserts
  // on it before it ranks anything.
  ULONG rows = 0, cols = 0;
  std::vector<float> hostX;  // cols by rows, column after column
  std::vector<float> classes;
  // The column picks the block and the row the place in it: with 150 rows, At(2, 3) reads
  // hostX[303].
  float At(ULONG c, ULONG r) const { return hostX[c * rows + r]; }  // 0-based
};

// The table of the rows and columns kept, in order.
Table Part(const Table& t, const std::vector<ULONG>& rows, const std::vector<ULONG>& cols) {
  // The indices in both lists are 0-based and are taken as given, so their order becomes the order
  // of the new table and a repeated index would repeat its row or column.
  Table p;
  p.rows = static_cast<ULONG>(rows.size());
  p.cols = static_cast<ULONG>(cols.size());
  // Columns form the outer loop because hostX is stored column after column; swapping the loops
  // would transpose the values without changing any size.
  for (ULONG c : cols)
    for (ULONG r : rows) p.hostX.push_back(t.At(c, r));
  for (ULONG r : rows) p.classes.push_back(t.classes[r]);
  return p;
}
// The 0-based indices 0 to n - 1, used with Part to keep all rows or columns, or just the first n
// of them.
std::vector<ULONG> Range(ULONG n) {
  std::vector<ULONG> v(n);
  for (ULONG i = 0; i < n; ++i) v[i] = i;
  return v;
}

// Reads a table once and keeps it for the whole test run. The reference points into a vector that
// grows when a new name is loaded, so finish with one table, or copy it, before asking for
// another. A file that cannot be opened gives an empty table, which is kept under its name as
// well.
const Table& LoadTable(const std::string& name) {
  static std::vector<std::pair<std::string, Table>> loaded;
  for (const auto& [n, t] : loaded)
    if (n == name) return t;
  // Without a configured folder the path is relative, so the tests must then be started from the
  // directory that holds tests/data.
  std::string folder = testsupport::TestDataFolder();
  if (folder.empty()) folder = "tests/data";
  std::ifstream in(folder + "/core/" + name + ".csv");
  std::string line;
  // The first line holds no sample and is dropped; reading it as data would add a row to every
  // table.
  std::getline(in, line);
  Table t;
  std::vector<float> bySample;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<float> cells;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, ',')) cells.push_back(static_cast<float>(std::strtod(field.c_str(), nullptr)));
    // The class comes from a different place in each kind of file: derived from the leading octane
    // number for gasoline, read from the last column otherwise. Either way that field must leave
    // the cells, or the ranking would see it as one more variable.
    float cls;
    if (name == "gasoline") {
      // Parsing the whole line works because strtod stops at the first comma. The value is read
      // again as a double so that the comparison with the class limits is not disturbed by the
      // rounding to float in cells.
      const double octane = std::strtod(line.c_str(), nullptr);
      // Each limit reached adds one to class 1: an octane of 85 gives 1, 86.5 gives 1 + 1 = 2, and
      // 88 gives 1 + 1 + 1 = 3. A value equal to a limit belongs to the higher class.
      cls = 1.0f + (octane >= 85.95 ? 1.0f : 0.0f) + (octane >= 87.95 ? 1.0f : 0.0f);
      cells.erase(cells.begin());
    } else {
      cls = cells.back();
      cells.pop_back();
    }
    // The width is taken from each line in turn and the last one stands, so the lines must all
    // have the same number of fields for the reordering below to hold.
    t.cols = static_cast<ULONG>(cells.size());
    bySample.insert(bySample.end(), cells.begin(), cells.end());
    t.classes.push_back(cls);
    ++t.rows;
  }
  // The file comes sample by sample while hostX is column by column, so the values are transposed
  // here. With 4 columns, row 2 of column 1 (0-based) is bySample[2 * 4 + 1], the tenth value
  // read.
  for (ULONG c = 0; c < t.cols; ++c)
    for (ULONG r = 0; r < t.rows; ++r) t.hostX.push_back(bySample[r * t.cols + c]);
  loaded.emplace_back(name, t);
  return loaded.back().second;
}

// Method and limit come as plain LONGs and are cast, so a test can also pass a number that is no
// valid method. The value is a count under NUMBER_LIMIT and a percentage under PERCENT_LIMIT;
// value2 is the same for the validation part of DUPLEX. Fields not set here stay zero.
udtSampleSelectOptions SampleOptions(LONG method, LONG limit, LONG value, LONG value2 = 0) {
  udtSampleSelectOptions o{};
  o.eSampleMethod = static_cast<SampleSelectMethod>(method);
  o.eLimitSelectionType = static_cast<LimitSelectionType>(limit);
  o.lngMaxToRank = value;
  o.lngDuplexValMaxToRank = value2;
  return o;
}

// The counterpart for variables; lo and hi are given only by the cases that rank with SLATZ and
// stay 0 for the other methods.
udtVariableSelectOptions VariableOptions(LONG method, LONG limit, LONG value, float lo = 0, float hi = 0) {
  udtVariableSelectOptions o{};
  o.eVariableMethod = static_cast<VariableSelectMethod>(method);
  o.eLimitSelectionType = static_cast<LimitSelectionType>(limit);
  o.lngMaxToRank = value;
  o.fSlatzLo = lo;
  o.fSlatzHi = hi;
  return o;
}

// The floats of a VT_ARRAY | VT_R4 VARIANT, which is cleared.
std::vector<float> TakeVariant(VARIANT& v) {
  // A result of another type, such as the empty VARIANT a failed run leaves, gives an empty
  // vector. That is how the refusal tests see that nothing was returned.
  std::vector<float> out;
  if (v.vt == (VT_ARRAY | VT_R4)) {
    out = algtest::TakeFloats(v.parray);
    // The array has been handed to TakeFloats, so the VARIANT must let go of it before
    // VariantClear, which would otherwise destroy it as well.
    v.vt = VT_EMPTY;
    v.parray = nullptr;
  }
  VariantClear(&v);
  return out;
}

// Gives each test a new pair of ranking objects on the global warehouse and compares the number of
// warehouse roots before and after the test. A test that makes its own dataset must therefore let
// it go out of scope before it ends, or the count in TearDown will differ.
class RankingTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it has to be asked for
    // here before the warehouse is used.
    if (HasFatalFailure()) return;
    samples_ = platwin::ComObject<CCoRankSamples>::New();
    variables_ = platwin::ComObject<CCoRankVariables>::New();
    ASSERT_NE(samples_, nullptr);
    ASSERT_NE(variables_, nullptr);
    // Counted last, once the warehouse and both objects exist, so that a difference in TearDown
    // comes from the test itself.
    roots_ = cobasetest::Roots(dw_).size();
  }
  // Runs after a failed SetUp too, which is why the pointers are tested before their release. The
  // base class comes last because the root count still needs the warehouse.
  void TearDown() override {
    // No ranking leaves a node behind, whether it succeeded or not.
    EXPECT_EQ(cobasetest::Roots(dw_).size(), roots_);
    // The object implements a vtable and a dual interface, each with its own Release; the cast
    // says which one is called.
    if (samples_) static_cast<IURankSamples*>(samples_)->Release();
    if (variables_) static_cast<IURankVariables*>(variables_)->Release();
    GlobalWarehouseTest::TearDown();
  }

  // The array road of the vtable interfaces; S_OK and the result, or the
  // failure and nothing.
  HRESULT RankSamplesOf(const Table& t, udtSampleSelectOptions options, std::vector<float>* out) {
    // The array belongs to this helper: Run gets its address, and it is destroyed here whether the
    // ranking succeeded or not.
    SAFEARRAY* x = algtest::Floats(t.hostX);
    VARIANT result;
    // Needed before the call, since a run that fails early may never touch the result and
    // TakeVariant reads its type afterwards.
    VariantInit(&result);
    const HRESULT hr = samples_->Run(&x, static_cast<LONG>(t.cols), static_cast<LONG>(t.rows), &options, &result);
    SafeArrayDestroy(x);
    *out = TakeVariant(result);
    return hr;
  }
  HRESULT RankVariablesOf(const Table& t, udtVariableSelectOptions options, std::vector<float>* out,
                          bool withClasses = true) {
    SAFEARRAY* x = algtest::Floats(t.hostX);
    // Without classes the call still passes a valid address, but of a null SAFEARRAY pointer. This
    // is the form in which the refusal cases present data that have no class variable.
    SAFEARRAY* c = withClasses ? algtest::Floats(t.classes) : nullptr;
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr =
        variables_->Run(&x, static_cast<LONG>(t.cols), static_cast<LONG>(t.rows), &c, &options, &result);
    SafeArrayDestroy(x);
    if (c) SafeArrayDestroy(c);
    *out = TakeVariant(result);
    return hr;
  }

  // A subset of the table in the warehouse (X and the classes), removed
  // with `data`; `excluded` columns (1-based) left out of the subset.
  EXTERN_DATA_WAREHOUSE_ID Subset(TemporaryDataset& data, const Table& t, const std::vector<ULONG>& excluded = {}) {
    // MakeFloats calls back with 1-based column and row while Table::At is 0-based, hence the
    // subtractions here and in the class vector.
    NVectorFloat* x = cobasetest::MakeFloats(t.cols, t.rows, [&](ULONG c, ULONG r) {
      return t.At(c - 1, r - 1);
    });
    NVectorFloat* c = cobasetest::MakeFloats(1, t.rows, [&](ULONG, ULONG r) { return t.classes[r - 1]; });
    // The bitmap starts at index 1 with all bits clear, so the excluded numbers are set as they
    // are; a set bit leaves its column out. When nothing is excluded, Make gets a null pointer in
    // its place.
    DataBitmap columns(t.cols, false, 1);
    for (ULONG j : excluded) columns.SetBit(j);
    // EXPECT is used because ASSERT returns without a value and will not compile in a function
    // that returns an id. After a failure the test goes on, and the ranking that follows has to
    // report it.
    EXPECT_TRUE(data.Make("RankingTest", x, nullptr, excluded.empty() ? nullptr : &columns, c))
        << testsupport::DescribeErrors();
    return data.Subset();
  }

  CCoRankSamples* samples_ = nullptr;
  CCoRankVariables* variables_ = nullptr;
  size_t roots_ = 0;
};

// ---- Against the numpy transcription ----------------------------------------------

class RankingReference : public RankingTest, public ::testing::WithParamInterface<RankingCase> {};

// Compares the length of the whole ranking with the reference, but the entries only up to
// c.reliable; those after it may differ without failing the test.
TEST_P(RankingReference, EqualsTheTranscription) {
  const RankingCase& c = GetParam();
  const Table& t = LoadTable(c.dataset);
  ASSERT_GT(t.rows, 0u) << "cannot read " << c.dataset;
  std::vector<float> got;
  const HRESULT hr = c.samples ? RankSamplesOf(t, SampleOptions(c.method, c.limit, c.value, c.value2), &got)
                               : RankVariablesOf(t, VariableOptions(c.method, c.limit, c.value, c.slatzLo, c.slatzHi),
                                                 &got);
  ASSERT_EQ(hr, S_OK) << algtest::TakeErrorInfo();
  // Has to stop the test on a mismatch, because the loop below indexes got by the reference's own
  // count.
  ASSERT_EQ(got.size(), c.count);
  for (unsigned i = 0; i < c.reliable; ++i) EXPECT_EQ(got[i], static_cast<float>(c.picks[i])) << "entry " << i + 1;
}

// Builds names such as iris_KS_count12. GoogleTest wants each name unique within the suite, and
// neither value2 nor the SLATZ limits are part of it, so two cases that differ only in those would
// clash.
std::string CaseName(const ::testing::TestParamInfo<RankingCase>& info) {
  // Both lists are indexed by the method number of the case, so their order must follow the
  // numbering of the methods, and a new method needs an entry here before a case can use it.
  static const char* const kSamples[] = {"KS", "Lever", "Hypergrid", "Random", "Duplex"};
  static const char* const kVariables[] = {"StdDev", "Fisher", "Variance", "Slatz"};
  const RankingCase& c = info.param;
  return std::string(c.dataset) + "_" + (c.samples ? kSamples[c.method] : kVariables[c.method]) +
         (c.limit == 0 ? "_count" : "_percent") + std::to_string(c.value);
}

INSTANTIATE_TEST_SUITE_P(RealData, RankingReference, ::testing::ValuesIn(kRankingCases), CaseName);

// ---- The roads --------------------------------------------------------------------

TEST_F(RankingTest, RunDWRanksTheSubsetsIncludedData) {
  const Table& wine = LoadTable("wine");
  std::vector<float> byArray;
  ASSERT_EQ(RankSamplesOf(wine, SampleOptions(KENNARD_STONE, NUMBER_LIMIT, 12), &byArray), S_OK);
  {
    // The inner block removes this dataset before the next ones are made under the same name.
    TemporaryDataset data;
    const EXTERN_DATA_WAREHOUSE_ID subset = Subset(data, wine);
    udtSampleSelectOptions options = SampleOptions(KENNARD_STONE, NUMBER_LIMIT, 12);
    SAFEARRAY* result = nullptr;
    ASSERT_EQ(samples_->RunDW(static_cast<LONG>(subset), &options, &result), S_OK) << algtest::TakeErrorInfo();
    EXPECT_EQ(algtest::TakeFloats(result), byArray);
  }

  // Variables ranked over the included columns only: their numbers count
  // the included columns, as for a table without the excluded ones.
  std::vector<ULONG> kept;
  // Columns 1 and 6 counted from 0 are the columns 2 and 7, counted from 1, that the subset below
  // excludes. In the reduced table the original column 8 becomes number 6, and the warehouse road
  // must give that same number.
  for (ULONG c = 0; c < wine.cols; ++c)
    if (c != 1 && c != 6) kept.push_back(c);
  const Table reduced = Part(wine, Range(wine.rows), kept);
  // FISHER_WEIGHT cannot run without classes, so its pass also shows that the class vector is
  // found through the subset.
  for (LONG method : {STD_DEV_RANK, FISHER_WEIGHT}) {
    std::vector<float> expected;
    ASSERT_EQ(RankVariablesOf(reduced, VariableOptions(method, NUMBER_LIMIT, 6), &expected), S_OK);
    TemporaryDataset data;
    const EXTERN_DATA_WAREHOUSE_ID subset = Subset(data, wine, {2, 7});
    udtVariableSelectOptions options = VariableOptions(method, NUMBER_LIMIT, 6);
    SAFEARRAY* result = nullptr;
    ASSERT_EQ(variables_->RunDW(static_cast<LONG>(subset), &options, &result), S_OK) << algtest::TakeErrorInfo();
    EXPECT_EQ(algtest::TakeFloats(result), expected) << "method " << method;
  }
}

// A value that is NaN or infinite among the subset's data is refused where
// the ranking reads them, with error information; nothing is ranked.
TEST_F(RankingTest, RunDWRefusesANaNOrAnInfinityInTheSubsetsX) {
  for (float poison : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    // A copy, not a reference: the poisoned value must not reach the cached table that other tests
    // share.
    Table wine = LoadTable("wine");
    wine.hostX[wine.rows + 4] = poison;  // column 2, row 5
    TemporaryDataset data;
    const EXTERN_DATA_WAREHOUSE_ID subset = Subset(data, wine);
    udtSampleSelectOptions options = SampleOptions(KENNARD_STONE, NUMBER_LIMIT, 12);
    SAFEARRAY* result = nullptr;
    EXPECT_EQ(samples_->RunDW(static_cast<LONG>(subset), &options, &result), E_FAIL) << poison;
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(testsupport::FindError(ALGERR_NOT_FINITE).code, static_cast<ULONG>(ALGERR_NOT_FINITE))
        << testsupport::DescribeErrors();
    EXPECT_NE(algtest::TakeErrorInfo().find("The X block holds a value that is not a finite number (NaN or infinity)"),
              std::string::npos);
    // Clears the list between the two rounds, so that the error found for infinity cannot be the
    // one left by NaN.
    testsupport::ClearErrors();
  }
}

TEST_F(RankingTest, TheDualRunIsTheArrayRoad) {
  const Table& iris = LoadTable("iris");
  std::vector<float> expected;
  // The array road supplies the expected ranking, so this test shows only that both roads agree;
  // the values themselves are checked against the reference elsewhere.
  ASSERT_EQ(RankSamplesOf(iris, SampleOptions(DUPLEX, PERCENT_LIMIT, 10, 5), &expected), S_OK);
  udtSampleSelectOptions options = SampleOptions(DUPLEX, PERCENT_LIMIT, 10, 5);
  VARIANT record;
  VariantInit(&record);
  // The options travel as a record by reference: the VARIANT holds just the address of the local
  // struct, which must stay alive during the call.
  record.vt = VT_BYREF | VT_RECORD;
  record.byref = &options;
  VARIANT array;
  VariantInit(&array);
  array.vt = VT_ARRAY | VT_R4;
  array.parray = algtest::Floats(iris.hostX);
  VARIANT result;
  VariantInit(&result);
  // The cast selects the dispatch interface of the object. The arguments stand in the order of the
  // method: array, columns, rows, options, result.
  EXPECT_EQ(testsupport::InvokeMember(static_cast<IDRankSamples*>(samples_), DISPID_IDRANKSAMPLES_RUN,
                                      DISPATCH_METHOD,
                                      {array, testsupport::VarI4(static_cast<LONG>(iris.cols)),
                                       testsupport::VarI4(static_cast<LONG>(iris.rows)), record, testsupport::VarRef(&result)},
                                      nullptr),
            S_OK);
  EXPECT_EQ(TakeVariant(result), expected);

  // The variables' dual Run takes the class vector as well.
  ASSERT_EQ(RankVariablesOf(iris, VariableOptions(VARIANCE_WEIGHT, NUMBER_LIMIT, 2), &expected), S_OK);
  udtVariableSelectOptions vOptions = VariableOptions(VARIANCE_WEIGHT, NUMBER_LIMIT, 2);
  // The same VARIANT now points to the options for variables; leaving the old address would pass a
  // struct of another layout.
  record.byref = &vOptions;
  array.parray = algtest::Floats(iris.hostX);
  VARIANT classes;
  VariantInit(&classes);
  classes.vt = VT_ARRAY | VT_R4;
  classes.parray = algtest::Floats(iris.classes);
  EXPECT_EQ(testsupport::InvokeMember(static_cast<IDRankVariables*>(variables_), DISPID_IDRANKVARIABLES_RUN,
                                      DISPATCH_METHOD,
                                      {array, testsupport::VarI4(static_cast<LONG>(iris.cols)),
                                       testsupport::VarI4(static_cast<LONG>(iris.rows)), classes, record,
                                       testsupport::VarRef(&result)},
                                      nullptr),
            S_OK);
  EXPECT_EQ(TakeVariant(result), expected);

  // An options argument that is no record is a type mismatch.
  array.parray = algtest::Floats(iris.hostX);
  // 99 is no possible argument index here, so the check below can pass only if the call has
  // written argErr.
  UINT argErr = 99;
  EXPECT_EQ(testsupport::InvokeMember(static_cast<IDRankSamples*>(samples_), DISPID_IDRANKSAMPLES_RUN,
                                      DISPATCH_METHOD,
                                      {array, testsupport::VarI4(static_cast<LONG>(iris.cols)),
                                       testsupport::VarI4(static_cast<LONG>(iris.rows)), testsupport::VarI4(3),
                                       testsupport::VarRef(&result)},
                                      nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);  // the fourth of five arguments, counted from the last
}

// A random choice has no fixed reference, so its properties are tested instead: the right count,
// no sample twice, and numbers within 1 to 150.
TEST_F(RankingTest, RandomGivesDistinctSamplesOrAllOfThemInOrder) {
  const Table& iris = LoadTable("iris");
  std::vector<float> got;
  ASSERT_EQ(RankSamplesOf(iris, SampleOptions(RANDOM, NUMBER_LIMIT, 40), &got), S_OK);
  ASSERT_EQ(got.size(), 40u);
  // Duplicates collapse in the set, so a size of 40 proves the picks distinct; as it is sorted,
  // its first and last elements are the smallest and largest pick.
  std::set<float> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), 40u);
  EXPECT_GE(*distinct.begin(), 1.0f);
  EXPECT_LE(*distinct.rbegin(), 150.0f);

  // More than there are: every sample, in order.
  ASSERT_EQ(RankSamplesOf(iris, SampleOptions(RANDOM, NUMBER_LIMIT, 151), &got), S_OK);
  ASSERT_EQ(got.size(), 150u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], static_cast<float>(i + 1));
}

TEST_F(RankingTest, PercentagesAreTruncatedAndAtLeastOne) {
  const Table& iris = LoadTable("iris");
  // 10 % of 25 samples is 2.5 and gives 2, where rounding up would give 3; 10 % of 5 is 0.5, which
  // truncates to 0 and is raised to 1.
  for (const auto& [rows, expected] : std::vector<std::pair<ULONG, size_t>>{{25, 2}, {5, 1}}) {
    const Table part = Part(iris, Range(rows), Range(iris.cols));
    std::vector<float> got;
    ASSERT_EQ(RankSamplesOf(part, SampleOptions(KENNARD_STONE, PERCENT_LIMIT, 10), &got), S_OK);
    EXPECT_EQ(got.size(), expected) << rows << " samples";
  }
}

// ---- Refusals ---------------------------------------------------------------------

struct Refusal {
  // Also becomes the test's name, so it must be unique and made of letters, digits or underscores.
  const char* name;
  // Chooses the ranking object and with it which of the two option structs is used; the other is
  // left zeroed.
  bool samples;
  udtSampleSelectOptions sampleOptions;
  udtVariableSelectOptions variableOptions;
  ULONG code;
  const char* source;
  const char* text;  // the first string parameter, "" for none checked
  // Read only for variable rankings, since ranking samples takes no class vector.
  bool withClasses;
  // Cuts iris down to its first column, for the check on the number of variables.
  bool oneColumn;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RankingRefusal : public RankingTest, public ::testing::WithParamInterface<Refusal> {};

// A refusal must show in four places at once: the E_FAIL result, an empty ranking, an entry in the
// error list with the expected code and source, and COM error information for the caller.
TEST_P(RankingRefusal, FailsWithTheReason) {
  const Refusal& r = GetParam();
  Table t = LoadTable("iris");
  if (r.oneColumn) t = Part(t, Range(t.rows), {0});
  std::vector<float> got;
  const HRESULT hr =
      r.samples ? RankSamplesOf(t, r.sampleOptions, &got) : RankVariablesOf(t, r.variableOptions, &got, r.withClasses);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_TRUE(got.empty());
  const testsupport::ErrorSeen e = testsupport::FindError(r.code);
  EXPECT_EQ(e.code, r.code) << testsupport::DescribeErrors();
  EXPECT_EQ(e.source, r.source);
  if (*r.text) {
    EXPECT_EQ(e.param, r.text);
  }
  EXPECT_FALSE(algtest::TakeErrorInfo().empty());
}

// The source tells which stage refuses. Limits are checked in RankBase::CanRun, where the
// percentages 0 and 99 are themselves refused and 60 % plus 50 % fails as 110 %. Unknown methods
// and missing classes are caught later, in a Run. The hypergrid case asks for 151 of the 150 iris
// samples, a request that RANDOM answers with all samples instead.
const Refusal kRefusals[] = {
    {"PercentZero", true, SampleOptions(KENNARD_STONE, PERCENT_LIMIT, 0), {}, ERR_CODE_GENERAL, "RankBase::CanRun",
     "MaxToRank option must be between 0 and 99.", true, false},
    {"PercentNinetyNine", false, {}, VariableOptions(STD_DEV_RANK, PERCENT_LIMIT, 99), ERR_CODE_GENERAL,
     "RankBase::CanRun", "MaxToRank option must be between 0 and 99.", true, false},
    {"DuplexValidationPercent", true, SampleOptions(DUPLEX, PERCENT_LIMIT, 40, 0), {}, ERR_CODE_GENERAL,
     "RankBase::CanRun", "DuplexValMaxToRank option must be between 0 and 99.", true, false},
    {"DuplexAbove100", true, SampleOptions(DUPLEX, PERCENT_LIMIT, 60, 50), {}, ERR_CODE_GENERAL, "RankBase::CanRun",
     "DuplexValMaxToRank % plus MaxToRank % cannot exceed 100.", true, false},
    {"CountZero", true, SampleOptions(ORTHOG_LEVER, NUMBER_LIMIT, 0), {}, ERR_CODE_GENERAL, "RankBase::CanRun",
     "MaxToRank option must be at least 1.", true, false},
    {"CountNegative", false, {}, VariableOptions(SLATZ, NUMBER_LIMIT, -3, 0.05f, 0.6f), ERR_CODE_GENERAL,
     "RankBase::CanRun", "MaxToRank option must be at least 1.", true, false},
    {"DuplexValidationCountNegative", true, SampleOptions(DUPLEX, NUMBER_LIMIT, 5, -1), {}, ERR_CODE_GENERAL,
     "RankBase::CanRun", "DuplexValMaxToRank option must be at least 1.", true, false},
    {"OneVariable", true, SampleOptions(KENNARD_STONE, NUMBER_LIMIT, 3), {}, kErrMustExceed, "RankBase::CanRun",
     "# of variables", true, true},
    {"HypergridAboveTheSamples", true, SampleOptions(PCA_HYPERGRID, NUMBER_LIMIT, 151), {}, ERR_CODE_GENERAL,
     "RankSamples::Run", "The number of samples must be greater than the number to select.", true, false},
    {"UnknownSampleMethod", true, SampleOptions(MAX_SELECT_SMP_METH, NUMBER_LIMIT, 3), {}, ALGERR_STEP_FAILED,
     "CCoRankSamples::Run", "CCoRankSamples::Run", true, false},
    {"UnknownVariableMethod", false, {}, VariableOptions(MAX_SELECT_VAR_METH, NUMBER_LIMIT, 2), ERR_CODE_GENERAL,
     "RankVariables::Run", "Unrecognized variable selection method.", true, false},
    // Data without a class variable say so, naming the ranking that needs one.
    {"WeightsWithoutClasses", false, {}, VariableOptions(FISHER_WEIGHT, NUMBER_LIMIT, 2), ALGERR_NO_CLASS_COLUMN,
     "CCoRankVariables::Run", "variable ranking", false, false},
    {"VarianceWeightsWithoutClasses", false, {}, VariableOptions(VARIANCE_WEIGHT, NUMBER_LIMIT, 2),
     ALGERR_NO_CLASS_COLUMN, "CCoRankVariables::Run", "variable ranking", false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, RankingRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(RankingTest, MissingValuesAndMissingArgumentsAreRefused) {
  Table t = LoadTable("iris");
  // Index 17 is row 18 of the first column. 1e38 is a finite number that the ranking takes as the
  // mark of a missing value, so it is refused with another code than NaN or infinity.
  t.hostX[17] = 1e38f;
  std::vector<float> got;
  EXPECT_EQ(RankSamplesOf(t, SampleOptions(KENNARD_STONE, NUMBER_LIMIT, 3), &got), E_FAIL);
  EXPECT_TRUE(testsupport::HasError(ALGERR_X_MISSING_VALUES, "RankBase::CanRun")) << testsupport::DescribeErrors();
  // Takes away the error information of this refusal, so that the check after the null array sees
  // what that call has set.
  algtest::TakeErrorInfo();

  udtSampleSelectOptions options = SampleOptions(KENNARD_STONE, NUMBER_LIMIT, 3);
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(samples_->Run(nullptr, 4, 150, &options, &result), E_FAIL);
  EXPECT_EQ(testsupport::FindError(ALGERR_MISSING_OBJECT).param, "X matrix in SafeArray");
  EXPECT_FALSE(algtest::TakeErrorInfo().empty());
  // The array still holds the missing value, yet the errors expected below are about the
  // arguments, so those have to be checked before the data.
  SAFEARRAY* x = algtest::Floats(t.hostX);
  EXPECT_EQ(samples_->Run(&x, 4, 150, nullptr, &result), E_FAIL);
  EXPECT_EQ(testsupport::FindError(ALGERR_MISSING_OBJECT).param, "Options");
  EXPECT_EQ(samples_->Run(&x, 4, 150, &options, nullptr), E_FAIL);
  EXPECT_EQ(testsupport::FindError(ALGERR_MISSING_OBJECT).param, "pvarResult");
  SafeArrayDestroy(x);
  // Starts as null so that the checks after the failed calls show that no array was handed out.
  SAFEARRAY* out = nullptr;
  EXPECT_EQ(samples_->RunDW(0, &options, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(samples_->RunDW(0, &options, nullptr), E_FAIL);
  EXPECT_EQ(testsupport::FindError(ALGERR_MISSING_OBJECT).param, "ppsaResult");
  udtVariableSelectOptions vOptions = VariableOptions(STD_DEV_RANK, NUMBER_LIMIT, 2);
  // An id for which this test has made no subset; like id 0 above, it must end in a failure with
  // no array returned.
  EXPECT_EQ(variables_->RunDW(123456, &vOptions, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(algtest::TakeErrorInfo().empty());
}

}  // namespace
