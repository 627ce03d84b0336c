// AIA netCDF chromatograms: the five real files with every load option
// against scipy's reader (fixtures/read_cdf.py), files made through the
// format that must load or be refused, values converted by their netCDF
// type, the time stamps, saves of one and several samples read back (by
// scipy too where it is installed), the data set's own model saved again,
// the storage resumed after failures, and the loading order of the netCDF
// library.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/OriginStamp.h"
#include "platwin/win32.h"
#include "tests/warehouse/aia/NetCdfTestSupport.h"
#include "tests/warehouse/support/Damage.h"
#include "tests/warehouse/support/FileTest.h"
#include "warehouse/formats/AiaIO.h"
#include "warehouse/formats/NetCdfLibrary.h"

using namespace whtest;
using namespace cdftest;

namespace {

// The format number passed to Open and SaveAs. Open gives it back when the load worked and 0 when
// it failed, so the tests compare the result with kAia or 0.
constexpr ULONG kAia = 5;
// The second format, used to check that a loaded netCDF model survives a save and a load outside
// netCDF.
constexpr ULONG kNative = 1;
constexpr ULONG kErrNotNetCdf = 10298;      // the library cannot open the file, naming it
constexpr ULONG kErrCutInHeader = 10294;    // the file ends inside its header
constexpr ULONG kErrHeaderDamaged = 10297;  // a header field no netCDF file holds
constexpr ULONG kErrBeyondEnd = 10296;      // a variable reaching past the end of the file
constexpr ULONG kErrAttribute = 10299;      // a completeness or revision no AIA file holds
// The general load error, raised at several steps. The tests tell them apart by the source text
// next to it, such as "ExtractWithMarkers 3" (no peak names) and "ExtractWithMarkers 4" (no marker
// to place).
constexpr ULONG kErrLoad = 10240;
constexpr ULONG kErrSave = 10241;
constexpr ULONG kErrNotInstalled = 10165;
constexpr ULONG kErrNoMarkers = 10252;

// One real file as scipy read it. `points` is the length of `values` and `axis`, `peaks` that of
// `areas`, `heights` and `names`, and `markers` that of the two marker lists; a wrong count makes
// ListOf read past an array.
struct AiaExpected {
  const char* file;
  const char* sample;
  ULONG points;
  const float* values;
  const float* axis;
  float delay, interval;
  ULONG peaks;
  const float* areas;
  const float* heights;
  // Needs `peaks` entries even when hasNames is false, because the plain peak loads compare all of
  // them. An empty string stands for a peak without a name.
  const char* const* names;
  // When false, the named-peak loads are expected to fail, and the marker load to stop at its step
  // 3.
  bool hasNames;
  // Zero together with hasNames means that the marker load is expected to fail at its step 4.
  ULONG markers;
  const float* markerValues;
  const char* const* markerNames;
  // When false, `stamps` and `offset` are not compared.
  bool hasStamps;
  USHORT stamps[6];
  const char* offset;
  ULONG scalars;
  const char* const* scalarNames;
  const float* scalarValues;
};

#include "tests/warehouse/aia/fixtures/aia_expected.inc"

// Without VELMARIN_TESTDATA the path is relative, so the program then has to run from the folder
// that holds tests/data.
std::string TestData(const std::string& name) {
  const char* data = std::getenv("VELMARIN_TESTDATA");
  return std::string(data != nullptr ? data : "tests/data") + "/warehouse/aia/" + name;
}

// Sets a key of "Velmarin Locations" for the time of a test.
class LocationKey {
 public:
  LocationKey(const char* key, const std::string& value) : key_(key) {
    // The value is written at construction, so the object has to exist before the load or save
    // that is to see it.
    WritePrivateProfileStringA("Velmarin Locations", key, value.c_str(), "Velmarin.ini");
  }
  // A null value deletes the key from the section, so that later tests run without it.
  ~LocationKey() { WritePrivateProfileStringA("Velmarin Locations", key_, nullptr, "Velmarin.ini"); }

 private:
  // The pointer is kept, not the text: the key must outlive the object, as the string literals
  // passed here do.
  const char* key_;
};

// Opens files and reads back the data set they gave. storage_ and root_ belong to the latest Open,
// and the reading helpers fall back to root_ when no root is given. A test that compares two data
// sets has to keep their roots itself and pass them on.
class AiaTest : public FileTest {
 protected:
  // Opens a file as an AIA file with the options on a new root; the type
  // Open returned.
  ULONG Open(const std::string& path, ULONG options, EXTERN_DATA_WAREHOUSE_ID* root = nullptr) {
    // Each call gets a fresh root, so earlier data sets that were not dropped stay readable beside
    // the new one. root_ moves on even when the load then fails, which lets a test look at what a
    // failed load left behind.
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    storage_ = NewStorage(&node);
    root_ = node;
    if (root != nullptr) *root = node;
    return storage_->Open(path.c_str(), kAia, options);
  }
  // A real file, copied into the test's folder first.
  ULONG OpenFixture(const std::string& name, ULONG options, EXTERN_DATA_WAREHOUSE_ID* root = nullptr) {
    // Working on a copy lets tests overwrite or damage the file and save others beside it while
    // the source data stays as it is.
    WriteFile(PathOf(name), ReadFile(TestData(name)));
    return Open(PathOf(name), options, root);
  }
  // Writes a model as it is (save option 128) into a file of the folder;
  // the model goes to a node of the data set that is written.
  bool WriteModelFile(const std::string& name, NetCdfModel* model) {
    // Builds the smallest tree that a held model can be saved from: a data set node with one
    // buffer child. This is also where ModelOf looks for a model after a load. Callers pass a new
    // model and do not delete it afterwards.
    const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
    const EXTERN_DATA_WAREHOUSE_ID node = forest_->AddChild(root, 0);
    EXPECT_TRUE(forest_->LabelData(root, edttDATASET));
    EXPECT_TRUE(forest_->LabelData(node, edttNCDF_BUFFER));
    EXPECT_TRUE(forest_->SetData(node, model));
    // SaveAs returns the path it wrote, or an empty string on failure. The result has to be
    // checked, since a later Open would otherwise fail for the wrong reason.
    return !SaveAs(root, name, kAia, AiaIO::kSaveHeldModel).empty();
  }

  // FindChild takes the label first and the parent second, the reverse of this helper. The wrapper
  // lets nested lookups read from the parent inwards.
  EXTERN_DATA_WAREHOUSE_ID Child(EXTERN_DATA_WAREHOUSE_ID parent, LONG label) const {
    return forest_->FindChild(label, parent);
  }
  // Node 0 means "not found" and becomes null here, so that the typed readers below need only one
  // null check.
  TagRef* DataOf(EXTERN_DATA_WAREHOUSE_ID node) const { return node != 0 ? forest_->GetData(node) : nullptr; }
  // The type tag is checked before the cast, since a node can hold any kind of data. Other data
  // gives null, just like a missing node.
  NVectorFloat* Floats(EXTERN_DATA_WAREHOUSE_ID node) const {
    TagRef* t = DataOf(node);
    return t != nullptr && t->GetType() == TAGREF_TYPE_NVECTOR_FLOAT ? static_cast<NVectorFloat*>(t) : nullptr;
  }
  // A [n][1] or [n] float array as a list (empty when there is none).
  std::vector<float> Column(EXTERN_DATA_WAREHOUSE_ID node, ULONG sample = 0) const {
    // The high mark of dimension 0 gives the number of rows. `sample` picks the column of a
    // two-dimensional array and is ignored for a one-dimensional one. A missing node, data of
    // another type and an array without rows all give the same empty list.
    std::vector<float> out;
    NVectorFloat* v = Floats(node);
    if (v == nullptr) return out;
    for (ULONG i = 0; i < v->GetHighMark(0); ++i) out.push_back(v->GetNumDims() == 2 ? v->Get(i, sample) : v->Get(i));
    return out;
  }
  // Reads the first sample only, which is the whole data for a file that was just loaded, as each
  // file holds one sample.
  std::vector<float> XValues(EXTERN_DATA_WAREHOUSE_ID root = 0) const { return Column(Child(R(root), edttXVAR_DATA)); }
  // The axis hangs below the X data, not below the data set. After a raw load this node holds
  // floats; after a peak load the same node holds the peak names, which XNames reads.
  std::vector<float> XAxis(EXTERN_DATA_WAREHOUSE_ID root = 0) const {
    return Column(Child(Child(R(root), edttXVAR_DATA), edttVAR_NAMES));
  }
  std::vector<std::string> XNames(EXTERN_DATA_WAREHOUSE_ID root = 0) const {
    return TextsOf(Child(Child(R(root), edttXVAR_DATA), edttVAR_NAMES));
  }
  std::vector<std::string> SampleNames(EXTERN_DATA_WAREHOUSE_ID root = 0) const {
    return TextsOf(Child(R(root), edttSAMP_NAMES));
  }
  // The pointer refers to the model held by the forest, so it must not be used after its data set
  // is dropped. A node with data of another type gives null.
  NetCdfModel* ModelOf(EXTERN_DATA_WAREHOUSE_ID root = 0) const {
    TagRef* t = DataOf(Child(R(root), edttNCDF_BUFFER));
    return t != nullptr && t->GetType() == 36 ? static_cast<NetCdfModel*>(t) : nullptr;
  }
  EXTERN_DATA_WAREHOUSE_ID Meta(const char* name, EXTERN_DATA_WAREHOUSE_ID root = 0) const {
    const EXTERN_DATA_WAREHOUSE_ID meta = Child(R(root), edttMETA_DATA);
    // Without a metadata node the answer is 0 at once, so the name is not searched for below node
    // 0.
    return meta != 0 ? forest_->FindNamedChild(name, meta) : 0;
  }
  // An empty list means that the data set has no "TimeStamps" of the expected type. The stamp
  // tests compare with an empty list to show that a text was not taken.
  std::vector<USHORT> Stamps(EXTERN_DATA_WAREHOUSE_ID root = 0) const {
    std::vector<USHORT> out;
    TagRef* t = DataOf(Meta("TimeStamps", root));
    if (t == nullptr || t->GetType() != TAGREF_TYPE_NVECTOR_USHORT) return out;
    auto* v = static_cast<NVectorUShort*>(t);
    for (ULONG i = 0; i < v->GetHighMark(0); ++i) out.push_back(v->Get(i));
    return out;
  }
  std::string AttributeText(const NetCdfModel* model, const char* name) const {
    std::vector<char> text(4096);
    // A null variable asks for a global attribute. The returned string ends at the first NUL, so a
    // NUL stored with the attribute does not show here; tests that care about it check the
    // attribute's length.
    NetCdfModel::AttributeText(model->FindAttribute(nullptr, name), text.data(), 4096);
    return text.data();
  }
  // Turns the default root 0 into the root of the latest Open.
  EXTERN_DATA_WAREHOUSE_ID R(EXTERN_DATA_WAREHOUSE_ID root) const { return root != 0 ? root : root_; }

  Storage* storage_ = nullptr;
  EXTERN_DATA_WAREHOUSE_ID root_ = 0;
};

std::vector<float> ListOf(const float* values, ULONG n) { return std::vector<float>(values, values + n); }
std::vector<std::string> ListOf(const char* const* texts, ULONG n) {
  return std::vector<std::string>(texts, texts + n);
}

// A chromatogram model: point_number, the delay and the interval (floats)
// and "ordinate_values" as the given type, with the global texts.
NetCdfModel* Chromatogram(const std::vector<double>& ordinates, double delay, double interval,
                          const std::vector<std::pair<const char*, const char*>>& globals,
                          LONG type = kNcFloat, LONG axisType = kNcFloat) {
  auto* m = new NetCdfModel;
  // The numbers given to dimensions and variables must not repeat within a model. This function
  // takes dimension 0 and variables 0 to 2, and AddPeaks goes on with dimensions 1 to 3 and
  // variables 3 to 6.
  NetCdfDimension* points = AddDim(m, 0, "point_number", static_cast<ULONG>(ordinates.size()));
  // An empty dimension list makes a scalar with a single value.
  AddVar(m, 0, "actual_delay_time", axisType, {}, {delay});
  AddVar(m, 1, "actual_sampling_interval", axisType, {}, {interval});
  // Added last on purpose of the end-of-file tests: they take the values of "ordinate_values" to
  // be the final bytes of the file, so a variable added after it would break their offsets.
  AddVar(m, 2, "ordinate_values", type, {points}, ordinates);
  for (const auto& g : globals) AddText(m, nullptr, g.first, g.second);
  return m;
}

// Adds the peak table: retention times, areas, heights and names.
void AddPeaks(NetCdfModel* m, const std::vector<double>& times, const std::vector<double>& areas,
              const std::vector<std::string>& names, ULONG peakCount, ULONG nameRows) {
  NetCdfDimension* peaks = AddDim(m, 1, "peak_number", peakCount);
  // The names share the peak dimension unless fewer or more rows are wanted; then they get a
  // dimension of their own, so that the name table and the peak count disagree.
  NetCdfDimension* rows = nameRows == peakCount ? peaks : AddDim(m, 3, "name_rows", nameRows);
  // Each name row is 8 characters wide, so longer names do not fit the table.
  NetCdfDimension* width = AddDim(m, 2, "_8_byte_string", 8);
  AddVar(m, 3, "peak_retention_time", kNcFloat, {peaks}, times);
  AddVar(m, 4, "peak_area", kNcFloat, {peaks}, areas);
  // The heights repeat the areas, so a test that uses this table expects the same numbers from
  // both peak options.
  AddVar(m, 5, "peak_height", kNcFloat, {peaks}, areas);
  AddRows(m, 6, "peak_name", rows, width, names);
}

// ---- the real files -----------------------------------------------------------------------

TEST_F(AiaTest, TheRealFilesLoadLikeScipysReaderWithEveryOption) {
  // Every option gets its own load, because the option decides what becomes the X data: the
  // ordinates, all peaks or the named peaks. The expected failures depend on what the fixture says
  // the file holds.
  for (const AiaExpected& e : kAiaFiles) {
    SCOPED_TRACE(e.file);
    // Raw data (option 0 and the raw filter's 1).
    for (ULONG options : {0u, 1u}) {
      ASSERT_EQ(OpenFixture(e.file, options), kAia) << DescribeErrors();
      // Floats are compared exactly, without a tolerance, so a change in how the values or the
      // axis are rounded shows up here.
      EXPECT_EQ(XValues(), ListOf(e.values, e.points));
      EXPECT_EQ(XAxis(), ListOf(e.axis, e.points));
      EXPECT_EQ(SampleNames(), std::vector<std::string>{e.sample});
      ASSERT_NE(ModelOf(), nullptr);
      ASSERT_NE(ModelOf()->DataVariable(), nullptr);
      EXPECT_STREQ(ModelOf()->DataVariable()->name, "ordinate_values");
      // Each float scalar is also a named node of the data set.
      for (ULONG s = 0; s < e.scalars; ++s) {
        const EXTERN_DATA_WAREHOUSE_ID node = forest_->FindNamedChild(e.scalarNames[s], root_);
        ASSERT_NE(node, 0u) << e.scalarNames[s];
        EXPECT_EQ(forest_->GetLabel(node), edttNAME_DEFINED);
        EXPECT_EQ(Column(node), std::vector<float>{e.scalarValues[s]}) << e.scalarNames[s];
      }
      if (e.hasStamps) {
        EXPECT_EQ(Stamps(), std::vector<USHORT>(e.stamps, e.stamps + 6));
        EXPECT_EQ(TextsOf(Meta("GMT_Offset")), std::vector<std::string>{e.offset});
      }
      Drop(storage_);
    }
    // Peak areas and heights, every peak.
    ASSERT_EQ(OpenFixture(e.file, AiaIO::kPeakAreas), kAia) << DescribeErrors();
    EXPECT_EQ(XValues(), ListOf(e.areas, e.peaks));
    EXPECT_EQ(XNames(), ListOf(e.names, e.peaks));
    EXPECT_STREQ(ModelOf()->DataVariable()->name, "peak_area");
    Drop(storage_);
    ASSERT_EQ(OpenFixture(e.file, AiaIO::kPeakHeights), kAia) << DescribeErrors();
    EXPECT_EQ(XValues(), ListOf(e.heights, e.peaks));
    EXPECT_EQ(XNames(), ListOf(e.names, e.peaks));
    Drop(storage_);
    // Named peaks only.
    std::vector<float> namedAreas, namedHeights;
    std::vector<std::string> named;
    // Builds the expected lists from the full table by leaving out peaks with an empty name; order
    // is kept. Without a name table the loop does not run, and the empty list then means that the
    // load has to fail.
    for (ULONG k = 0; e.hasNames && k < e.peaks; ++k) {
      if (e.names[k][0] == '\0') continue;
      namedAreas.push_back(e.areas[k]);
      namedHeights.push_back(e.heights[k]);
      named.push_back(e.names[k]);
    }
    for (ULONG options : {AiaIO::kNamedPeakAreas, AiaIO::kNamedPeakHeights}) {
      SCOPED_TRACE(options);
      // Clears what earlier loads reported, so that HasError below answers for this load alone.
      ClearErrors();
      const ULONG type = OpenFixture(e.file, options);
      // With no named peak the load is refused; an empty data set would not do.
      if (named.empty()) {
        EXPECT_EQ(type, 0u);
        EXPECT_TRUE(HasError(kErrLoad, "Storvik AiaIO::ExtractNamedPeak")) << DescribeErrors();
      } else {
        ASSERT_EQ(type, kAia) << DescribeErrors();
        EXPECT_EQ(XValues(), options == AiaIO::kNamedPeakAreas ? namedAreas : namedHeights);
        EXPECT_EQ(XNames(), named);
      }
      Drop(storage_);
    }
    // Raw data with retention-time markers.
    ClearErrors();
    const ULONG type = OpenFixture(e.file, AiaIO::kRawWithMarkers);
    // Three outcomes in the order in which the load meets them: no name table stops it at step 3,
    // names without a single usable marker at step 4, and otherwise the markers become the Y data
    // beside unchanged raw values.
    if (!e.hasNames) {
      EXPECT_EQ(type, 0u);
      EXPECT_TRUE(HasError(kErrLoad, "Storvik AiaIO::ExtractWithMarkers 3")) << DescribeErrors();
    } else if (e.markers == 0) {
      EXPECT_EQ(type, 0u);
      EXPECT_TRUE(HasError(kErrLoad, "Storvik AiaIO::ExtractWithMarkers 4")) << DescribeErrors();
    } else {
      ASSERT_EQ(type, kAia) << DescribeErrors();
      EXPECT_EQ(XValues(), ListOf(e.values, e.points));
      EXPECT_EQ(Column(Child(root_, edttYVAR_DATA)), ListOf(e.markerValues, e.markers));
      EXPECT_EQ(TextsOf(Child(Child(root_, edttYVAR_DATA), edttVAR_NAMES)), ListOf(e.markerNames, e.markers));
    }
    Drop(storage_);
    // The last load may have failed as expected, and its errors must not appear in the messages
    // for the next file.
    ClearErrors();
  }
}

TEST_F(AiaTest, AcidGivesItsInjectionTimeAsStampsAndClassVariables) {
  ASSERT_EQ(OpenFixture("ACID.CDF", 0), kAia) << DescribeErrors();
  EXPECT_EQ(Stamps(), (std::vector<USHORT>{1985, 4, 29, 14, 24, 14}));
  EXPECT_EQ(TextsOf(Meta("GMT_Offset")), std::vector<std::string>{"-0800"});
  // Its completeness "C1+C2" has no NUL in the file: it is read whole.
  const NetCdfAttribute* completeness = ModelOf()->FindAttribute(nullptr, "dataset_completeness");
  ASSERT_NE(completeness, nullptr);
  EXPECT_EQ(completeness->length, 5u);
  EXPECT_EQ(AttributeText(ModelOf(), "dataset_completeness"), "C1+C2");
  // The step after a load turns the six stamps into class variables, one per field, with fixed
  // names that begin with "!". It is called directly here because Open alone is not relied on to
  // do it.
  ASSERT_TRUE(storage_->QuorlanePostLoad(0));
  const EXTERN_DATA_WAREHOUSE_ID classes = Child(root_, edttCVAR_DATA);
  EXPECT_EQ(Column(classes), (std::vector<float>{1985, 4, 29, 14, 24, 14}));
  EXPECT_EQ(TextsOf(Child(classes, edttVAR_NAMES)),
            (std::vector<std::string>{"!Year", "!Month", "!Day", "!Hour", "!Minute", "!Second"}));
  // Before a save the class variables go back into the stamps.
  static_cast<NVectorFloat*>(DataOf(classes))->Set(2001.7f, 0u, 0u);
  ASSERT_TRUE(storage_->QuorlanePreSave(0));
  EXPECT_EQ(Stamps(), (std::vector<USHORT>{2001, 4, 29, 14, 24, 14}));
}

TEST_F(AiaTest, ANumericAttributeIsReadWhole) {
  ASSERT_EQ(OpenFixture("WAT_490.CDF", 0), kAia) << DescribeErrors();
  const NetCdfAttribute* volume = ModelOf()->FindAttribute(nullptr, "sample_injection_volume");
  ASSERT_NE(volume, nullptr);
  // Checks that the attribute holds exactly one float or double before the cast below reads that
  // many bytes.
  ASSERT_EQ(NetCdfTypeSize(volume->type) * volume->length, volume->type == kNcDouble ? 8u : 4u);
  const double value = volume->type == kNcDouble ? *reinterpret_cast<const double*>(volume->value)
                                                 : *reinterpret_cast<const float*>(volume->value);
  EXPECT_EQ(value, 20.0);
}

TEST_F(AiaTest, ALoadedModelReloadsEqualFromANativeFile) {
  for (const char* file : {"ACID.CDF", "HP-CH.CDF", "WAT_490.CDF"}) {
    SCOPED_TRACE(file);
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    // The root is kept in a variable because two data sets are compared below. The second storage
    // is made without Open, so root_ still points to the first one.
    ASSERT_EQ(OpenFixture(file, AiaIO::kPeakAreas, &root), kAia) << DescribeErrors();
    const std::string saved = SaveAs(root, std::string(file) + ".qrl2", kNative);
    ASSERT_FALSE(saved.empty()) << DescribeErrors();
    EXTERN_DATA_WAREHOUSE_ID again = 0;
    Storage* native = NewStorage(&again);
    ASSERT_EQ(native->Open(PathOf(std::string(file) + ".qrl2").c_str(), kNative, 0), kNative) << DescribeErrors();
    // Compares the model that came from netCDF with the one read back from the other format; the X
    // values follow separately, as they live in their own node.
    ExpectSameModel(ModelOf(root), ModelOf(again));
    EXPECT_EQ(XValues(again), XValues(root));
  }
}

// ---- files made here ----------------------------------------------------------------------

TEST_F(AiaTest, CompletenessAndTemplateRevisionAreChecked) {
  // A null text leaves the attribute out of the file, which is not the same as an empty text: the
  // file without both attributes loads, the one with an empty completeness is refused.
  struct Case {
    const char* completeness;
    const char* revision;
    bool loads;
  };
  // Completeness has to include C1, in either case of the letter, so "C2" alone fails. A revision
  // of "1.0" or "2" passes, while "0.9" and the unreadable "abc" fail even with C1 present.
  const Case cases[] = {
      {"C1+C2", "1.0", true}, {"c1", "2", true},     {"C2", "1.0", false}, {"", "1.0", false},
      {"C1", "0.9", false},   {"C1", "abc", false},  {nullptr, nullptr, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    std::vector<std::pair<const char*, const char*>> globals;
    if (c.completeness != nullptr) globals.emplace_back("dataset_completeness", c.completeness);
    if (c.revision != nullptr) globals.emplace_back("aia_template_revision", c.revision);
    // Each case writes a file of its own, so no case can load what an earlier one left.
    const std::string name = "checked" + std::to_string(n++) + ".cdf";
    ASSERT_TRUE(WriteModelFile(name, Chromatogram({1, 2}, 0, 1, globals))) << DescribeErrors();
    // Clears anything the write reported, so that the checks below see only the load's errors.
    ClearErrors();
    EXPECT_EQ(Open(PathOf(name), 0), c.loads ? kAia : 0u) << DescribeErrors();
    if (!c.loads) {
      EXPECT_TRUE(HasError(kErrAttribute, "Storvik AiaIO::LoadDataSet")) << DescribeErrors();
      // The helper returns an empty string when the refusal is in order and a description of the
      // problem otherwise, so comparing with "" prints the reason.
      EXPECT_EQ(CheckDamagedLoad(false, {}, {}, name), "");
    }
    Drop(storage_);
  }
}

TEST_F(AiaTest, InjectionStampsOf14And19CharactersGiveTimeStamps) {
  // Empty stamps mean that no "TimeStamps" may appear, and a null offset that no "GMT_Offset" may.
  struct Case {
    const char* text;
    std::vector<USHORT> stamps;
    const char* offset;
  };
  // The first 14 characters are year, month, day, hour, minute and second; characters 15 to 19 are
  // the offset. "19991231235958+0100 and more" shows that text after the 19th is ignored, and 16
  // characters show that a partial offset rejects the whole stamp.
  const Case cases[] = {
      {"19991231235958", {1999, 12, 31, 23, 59, 58}, nullptr},
      {"19991231235958+0100", {1999, 12, 31, 23, 59, 58}, "+0100"},
      {"19991231235958+0100 and more", {1999, 12, 31, 23, 59, 58}, "+0100"},
      {"1999123123595800", {}, nullptr},  // 16 characters: neither
      {"1999", {}, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string name = "stamp" + std::to_string(n++) + ".cdf";
    ASSERT_TRUE(WriteModelFile(name, Chromatogram({1}, 0, 1, {{"injection_date_time_stamp", c.text}})));
    ASSERT_EQ(Open(PathOf(name), 0), kAia) << DescribeErrors();
    EXPECT_EQ(Stamps(), c.stamps);
    EXPECT_EQ(TextsOf(Meta("GMT_Offset")),
              c.offset != nullptr ? std::vector<std::string>{c.offset} : std::vector<std::string>{});
    Drop(storage_);
  }
}

TEST_F(AiaTest, AZeroIntervalGivesAnAxisOfTheDelayAndNoMarkers) {
  // Point i sits at delay + i * interval, so an interval of 0 puts all three points at 4.5.
  NetCdfModel* m = Chromatogram({1, 2, 3}, 4.5, 0, {});
  // The peak has both a time and a name, which leaves the zero interval as the one reason why no
  // marker can be placed: its position would need a division by the interval.
  AddPeaks(m, {1.0}, {10}, {"a"}, 1, 1);
  ASSERT_TRUE(WriteModelFile("flat.cdf", m));
  ASSERT_EQ(Open(PathOf("flat.cdf"), 0), kAia) << DescribeErrors();
  EXPECT_EQ(XAxis(), (std::vector<float>{4.5f, 4.5f, 4.5f}));
  Drop(storage_);
  ClearErrors();
  EXPECT_EQ(Open(PathOf("flat.cdf"), AiaIO::kRawWithMarkers), 0u);
  EXPECT_TRUE(HasError(kErrLoad, "Storvik AiaIO::ExtractWithMarkers 4")) << DescribeErrors();
}

TEST_F(AiaTest, MarkersNeedRetentionTimesAndPeakNames) {
  // First case: no peak table at all. This has an error of its own, unlike the second case, where
  // times exist but names do not.
  ASSERT_TRUE(WriteModelFile("bare.cdf", Chromatogram({1, 2}, 0, 1, {})));
  EXPECT_EQ(Open(PathOf("bare.cdf"), AiaIO::kRawWithMarkers), 0u);
  EXPECT_TRUE(HasError(kErrNoMarkers, "Storvik AiaIO::ExtractWithMarkers")) << DescribeErrors();
  Drop(storage_);
  // Built anew, since the first model was handed to the forest by WriteModelFile.
  NetCdfModel* m = Chromatogram({1, 2}, 0, 1, {});
  NetCdfDimension* peaks = AddDim(m, 1, "peak_number", 1);
  AddVar(m, 3, "peak_retention_time", kNcFloat, {peaks}, {1});
  ASSERT_TRUE(WriteModelFile("unnamed.cdf", m));
  ClearErrors();
  EXPECT_EQ(Open(PathOf("unnamed.cdf"), AiaIO::kRawWithMarkers), 0u);
  EXPECT_TRUE(HasError(kErrLoad, "Storvik AiaIO::ExtractWithMarkers 3")) << DescribeErrors();
}

TEST_F(AiaTest, FillValuesReadAsZeroAndGetNoMarker) {
  const double fill = static_cast<double>(AiaIO::kFillValue);
  // 2e37 is not the fill value but reads as 0 too, so the load goes by size and not by equality
  // with the fill value alone.
  NetCdfModel* m = Chromatogram({1, fill, 3, 2e37}, 1.0, 0.5, {});
  // Each peak tests something else: "a" has a time but a filled area, "b" a filled time, and "c"
  // sits exactly at the delay. Only the time decides whether there is a marker, so "a" keeps its
  // own.
  AddPeaks(m, {2.2, fill, 1.0}, {fill, 5, 6}, {"a", "b", "c"}, 3, 3);
  ASSERT_TRUE(WriteModelFile("fill.cdf", m));
  ASSERT_EQ(Open(PathOf("fill.cdf"), AiaIO::kRawWithMarkers), kAia) << DescribeErrors();
  EXPECT_EQ(XValues(), (std::vector<float>{1, 0, 3, 0}));
  // ceil((2.2 - 1) / 0.5) = 3 and ceil(0) = 0; "b" sits at the fill value.
  EXPECT_EQ(Column(Child(root_, edttYVAR_DATA)), (std::vector<float>{3, 0}));
  EXPECT_EQ(TextsOf(Child(Child(root_, edttYVAR_DATA), edttVAR_NAMES)), (std::vector<std::string>{"a", "c"}));
  Drop(storage_);
  ASSERT_EQ(Open(PathOf("fill.cdf"), AiaIO::kPeakAreas), kAia) << DescribeErrors();
  // In the peak table nothing is left out: the filled area of "a" becomes 0, and "b" stays despite
  // its filled time.
  EXPECT_EQ(XValues(), (std::vector<float>{0, 5, 6}));
}

TEST_F(AiaTest, PeakRowsAndValuesStayWithinTheirVariables) {
  // Four peaks announced, names for two rows only, and a "peak_area" of
  // its own shorter dimension.
  NetCdfModel* m = Chromatogram({1, 2, 3}, 0, 1, {});
  // Both names fill the 8-character row. The blanks after "first" are trimmed on loading, while
  // those before "second" are kept.
  AddPeaks(m, {1, 2, 3, 4}, {1, 2, 3, 4}, {"first   ", "  second"}, 4, 2);
  // Gives an existing variable a new dimension and new values. ShapeVariable comes first because
  // it sizes the buffer that memcpy fills; the list must be as long as the dimension, and the
  // variable must hold floats. An ASSERT in here leaves only the lambda, not the test.
  auto reshape = [m](const char* variable, const NetCdfDimension* dim, const std::vector<float>& values) {
    NetCdfVariable* var = m->FindVariableByName(variable);
    ASSERT_TRUE(NetCdfModel::ShapeVariable(var, &dim, 1));
    std::memcpy(var->data, values.data(), values.size() * sizeof(float));
  };
  // The dimension numbers 9 and 10 keep clear of those that Chromatogram and AddPeaks have taken.
  reshape("peak_area", AddDim(m, 9, "three", 3), {7, 8, 9});
  // And fewer ordinates than the three points that point_number gives.
  reshape("ordinate_values", AddDim(m, 10, "two", 2), {5, 6});
  ASSERT_TRUE(WriteModelFile("short.cdf", m));
  ASSERT_EQ(Open(PathOf("short.cdf"), 0), kAia) << DescribeErrors();
  // point_number still says 3, but the variable holds two values, and the smaller count wins.
  EXPECT_EQ(XValues(), (std::vector<float>{5, 6}));
  Drop(storage_);
  ASSERT_EQ(Open(PathOf("short.cdf"), AiaIO::kPeakAreas), kAia) << DescribeErrors();
  // Four peaks are announced and three areas exist, so three are loaded. The third has no name row
  // and gets the name "peak3", made from its position counted from 1.
  EXPECT_EQ(XValues(), (std::vector<float>{7, 8, 9}));
  EXPECT_EQ(XNames(), (std::vector<std::string>{"first", "  second", "peak3"}));
  Drop(storage_);
  ASSERT_EQ(Open(PathOf("short.cdf"), AiaIO::kNamedPeakHeights), kAia) << DescribeErrors();
  // Made-up names do not count as names: only the two peaks with a row of their own remain, though
  // four heights are stored.
  EXPECT_EQ(XValues(), (std::vector<float>{1, 2}));
  EXPECT_EQ(XNames(), (std::vector<std::string>{"first", "  second"}));
  Drop(storage_);
  ASSERT_EQ(Open(PathOf("short.cdf"), AiaIO::kRawWithMarkers), kAia) << DescribeErrors();
  // With delay 0 and interval 1, the times 1 and 2 give the positions 1 and 2. Peaks 3 and 4 have
  // no name and so no marker.
  EXPECT_EQ(Column(Child(root_, edttYVAR_DATA)), (std::vector<float>{1, 2}));
}

TEST_F(AiaTest, ValuesAreConvertedByTheirNetCdfType) {
  struct Case {
    LONG type;
    std::vector<double> stored;
    std::vector<float> loaded;
  };
  // The negative byte shows that bytes are read as signed. The long values are small enough for a
  // float to hold them exactly. -1e300 is beyond the float range and becomes -1e38, not an
  // infinity.
  const Case cases[] = {
      {kNcByte, {-3, 100}, {-3, 100}},
      {kNcShort, {-300, 3000}, {-300, 3000}},
      {kNcLong, {-70000, 123456}, {-70000, 123456}},
      {kNcFloat, {1.5, -2.25}, {1.5f, -2.25f}},
      {kNcDouble, {0.1, -1e300}, {0.1f, -1e38f}},  // narrowed within the float range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string name = "typed" + std::to_string(c.type) + ".cdf";
    // The delay and the interval as doubles too.
    ASSERT_TRUE(WriteModelFile(name, Chromatogram(c.stored, 0.5, 0.25, {}, c.type, kNcDouble)));
    ASSERT_EQ(Open(PathOf(name), 0), kAia) << DescribeErrors();
    EXPECT_EQ(XValues(), c.loaded);
    EXPECT_EQ(XAxis(), (std::vector<float>{0.5f, 0.75f}));
    // Only float scalars become named nodes.
    EXPECT_EQ(forest_->FindNamedChild("actual_delay_time", root_), 0u);
    Drop(storage_);
  }
}

// Writes a file through the library itself (for what the model refuses).
void WriteRaw(const std::string& path, const std::string& dimName, int dimCount, const std::string& varName,
              const std::string& attName) {
  // Uses ASSERT, so it has to return void, and a failure ends only this function. Callers wrap it
  // in ASSERT_NO_FATAL_FAILURE to stop the test as well.
  NetCdfLibrary library;
  ASSERT_TRUE(library.Load("test"));
  const int id = library.nccreate(path.c_str(), kNetCdfClobber);
  ASSERT_GE(id, 0);
  std::vector<int> dims;
  for (int d = 0; d < dimCount; ++d) {
    // The first dimension carries the name under test, the others are d1, d2 and so on. All have
    // the size 1, so the variable stays at one value even with 33 dimensions.
    const std::string name = d == 0 ? dimName : "d" + std::to_string(d);
    dims.push_back(library.ncdimdef(id, name.c_str(), 1));
    ASSERT_GE(dims.back(), 0);
  }
  ASSERT_GE(library.ncdimdef(id, "point_number", 2), 0);
  // The library numbers dimensions from 0 in the order of definition. The loop took 0 to dimCount
  // - 1, so "point_number", defined next, has the number dimCount.
  const int points = dimCount;
  const int var = library.ncvardef(id, varName.c_str(), kNcFloat, dimCount, dims.data());
  ASSERT_GE(var, 0);
  ASSERT_GE(library.ncvardef(id, "ordinate_values", kNcFloat, 1, &points), 0);
  // -1 attaches the attribute to the file and not to a variable. The length 2 counts the NUL after
  // "x".
  ASSERT_GE(library.ncattput(id, -1, attName.c_str(), kNcChar, 2, "x"), 0);
  // Leaves define mode, which writes the header. No values are put, as only names and counts
  // matter to the test.
  ASSERT_GE(library.ncendef(id), 0);
  ASSERT_GE(library.ncclose(id), 0);
}

TEST_F(AiaTest, NamesOver127CharactersAndOver32DimensionsAreRefused) {
  const std::string longName(128, 'n');
  const std::string longest(127, 'n');
  struct Case {
    std::string dim;
    int dims;
    std::string var, att;
    bool loads;
  };
  // The first case sits on both limits, 127 characters and 32 dimensions, and must load. Each of
  // the others breaks exactly one limit by one, so that a failure points to a single check.
  const Case cases[] = {
      {longest, 32, longest, longest, true}, {longName, 1, "v", "a", false}, {"d", 1, longName, "a", false},
      {"d", 1, "v", longName, false},        {"d", 33, "v", "a", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string path = PathOf("raw" + std::to_string(n++) + ".cdf");
    ASSERT_NO_FATAL_FAILURE(WriteRaw(path, c.dim, c.dims, c.var, c.att));
    ClearErrors();
    EXPECT_EQ(Open(path, 0), c.loads ? kAia : 0u) << DescribeErrors();
    if (!c.loads) {
      // The general load error is expected, not the one for a damaged header: the library wrote
      // these files itself, so they are valid netCDF and only exceed what the model takes.
      EXPECT_TRUE(HasError(kErrLoad, "Storvik AiaIO::LoadDataSet")) << DescribeErrors();
    }
    Drop(storage_);
  }
}

TEST_F(AiaTest, AFileTheLibraryCannotOpenIsRefusedAndTheStorageGoesOn) {
  // The library's option word is cleared: a failing call returns (its
  // default would end the process).
  NetCdfLibrary library;
  ASSERT_TRUE(library.Load("test"));
  // A negative result shows that the call came back at all.
  EXPECT_LT(library.ncopen(PathOf("missing.cdf").c_str(), kNetCdfNoWrite), 0);
  WriteFile(PathOf("text.cdf"), "not a netCDF file\n");
  EXPECT_EQ(Open(PathOf("text.cdf"), 0), 0u);
  EXPECT_TRUE(HasError(kErrNotNetCdf, "Storvik AiaIO::LoadDataSet")) << DescribeErrors();
  EXPECT_EQ(CheckDamagedLoad(false, {}, {}, "text.cdf"), "");
  Drop(storage_);
  ClearErrors();
  // Straight through the format object: the storage is open again after
  // the failed load.
  ASSERT_EQ(OpenFixture("ACID.CDF", 0), kAia) << DescribeErrors();
  // The file is replaced after a good load, so the second load runs on a storage that already
  // works and fails on the content alone.
  WriteFile(PathOf("ACID.CDF"), "broken now");
  EXPECT_FALSE(storage_->GetIO()->Load(0));
  EXPECT_FALSE(storage_->IsSuspended());
  EXPECT_NE(storage_->GetStream(), nullptr);
}

// A big-endian word in place.
void PutWord(std::string* bytes, size_t at, ULONG value) {
  // Header numbers of the classic format are four bytes, highest first: 0x10000000 is written as
  // 10 00 00 00. The length of the string stays the same, and four bytes must exist from `at` on.
  for (int k = 0; k < 4; ++k) (*bytes)[at + k] = static_cast<char>(value >> (24 - 8 * k));
}

TEST_F(AiaTest, AClassicHeaderAnnouncingMoreThanItsFileIsRefusedBeforeTheLibraryReadsIt) {
  const std::string acid = ReadFile(TestData("ACID.CDF"));
  const size_t points = acid.find("point_number");
  const size_t ordinates = acid.find("ordinate_values");
  ASSERT_NE(points, std::string::npos);
  ASSERT_NE(ordinates, std::string::npos);
  struct Case {
    const char* what;
    std::string bytes;
    ULONG code;
  };
  std::vector<Case> cases;
  std::string bytes = acid;
  // Offset 12 follows the magic number, the record count and the tag of the dimension list, at
  // four bytes each.
  PutWord(&bytes, 12, 0x7FFFFFFF);  // dimension count
  cases.push_back({"dimension count", bytes, kErrHeaderDamaged});
  bytes = acid;
  // "ordinate_values" has 15 characters and is padded to 16, so the number of its dimensions
  // follows 16 bytes after the start of the name.
  PutWord(&bytes, ordinates + 16, 0x10000000);  // dimensions of "ordinate_values"
  cases.push_back({"dimensions of a variable", bytes, kErrHeaderDamaged});
  bytes = acid;
  // A name is stored right after the word with its length, so that word begins four bytes before
  // the text.
  PutWord(&bytes, points - 4, 0x7FFFFFF0);  // length of the name "point_number"
  cases.push_back({"name length", bytes, kErrHeaderDamaged});
  // The first 200 bytes end inside the header. No field is wrong here, so this case has an error
  // code of its own.
  cases.push_back({"header cut short", acid.substr(0, 200), kErrCutInHeader});
  // A name of 260 characters, which the library would copy whole into a
  // buffer sized for its own limit of 256.
  const std::string longest(256, 'n');
  ASSERT_NO_FATAL_FAILURE(WriteRaw(PathOf("longname.cdf"), longest, 1, "v", "a"));
  bytes = ReadFile(PathOf("longname.cdf"));
  const size_t name = bytes.find(longest);
  ASSERT_NE(name, std::string::npos);
  // The length grows from 256 to 260 and four characters are inserted to match. Both are multiples
  // of four, so no padding is needed and the header fields after the name still line up; the name
  // length is the one thing to object to.
  PutWord(&bytes, name - 4, 260);
  bytes.insert(name, "nnnn");
  cases.push_back({"a name beyond the library's limit", bytes, kErrHeaderDamaged});
  // A file whose last variable, "ordinate_values", would run 64 MiB past
  // its end: the header fits, the data cannot.
  ASSERT_TRUE(WriteModelFile("last.cdf", Chromatogram({1, 2, 3}, 0, 1, {})));
  bytes = ReadFile(PathOf("last.cdf"));
  // "point_number" has 12 characters and needs no padding, so its size comes right after it.
  // 0x01000000 is 16,777,216 points, and at 4 bytes each that makes 64 MiB.
  PutWord(&bytes, bytes.find("point_number") + 12, 0x01000000);
  cases.push_back({"data beyond the file", bytes, kErrBeyondEnd});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(PathOf("damaged.cdf"), c.bytes);
    ClearErrors();
    EXPECT_EQ(Open(PathOf("damaged.cdf"), 0), 0u);
    // The code must be that of the specific defect, which shows that the header check caught it
    // before the library did.
    EXPECT_TRUE(HasError(c.code, "Storvik AiaIO::LoadDataSet")) << DescribeErrors();
    EXPECT_EQ(CheckDamagedLoad(false, {}, {}, "damaged.cdf"), "");
    Drop(storage_);
  }
}

// A variable whose values reach past the end of the file is refused before
// the library reads anything, naming the variable, its bytes and offset and
// where the file ends.
TEST_F(AiaTest, AVariableBeyondTheEndIsRefusedNamingItsBytesAndOffset) {
  ASSERT_TRUE(WriteModelFile("whole.cdf", Chromatogram({1, 2, 3, 4}, 0, 1, {})));
  const std::string bytes = ReadFile(PathOf("whole.cdf"));
  // "ordinate_values" is the last variable: 16 bytes at the end.
  const std::string cut = bytes.substr(0, bytes.size() - 5);
  WriteFile(PathOf("short.cdf"), cut);
  ClearErrors();
  EXPECT_EQ(Open(PathOf("short.cdf"), 0), 0u);
  const ErrorSeen e = FindError(kErrBeyondEnd);
  // Stops the test when the error is missing, because the lines below index its strings.
  ASSERT_EQ(e.code, kErrBeyondEnd) << DescribeErrors();
  ASSERT_EQ(e.strings.size(), 2u);
  EXPECT_NE(e.strings[0].find("short.cdf"), std::string::npos);
  EXPECT_EQ(e.strings[1], "ordinate_values");
  const unsigned long long begin = bytes.size() - 16;
  // The three numbers are the bytes the variable needs, the offset where it begins and the length
  // of the cut file.
  EXPECT_EQ(e.words, (std::vector<unsigned long long>{16, begin, cut.size()}));
  // FindError gives code 0 when nothing matches: the specific error stands alone, without the
  // general load error on top.
  EXPECT_EQ(FindError(kErrLoad).code, 0u) << DescribeErrors();
  Drop(storage_);
}

// Every real file cut at 25, 50, 75, 90 and 99 % and by one byte, under
// every load option: refused with a reason that names the file, or loaded
// with the intact file's values at their places.
TEST_F(AiaTest, CutCopiesOfEveryFileAreRefusedOrLoadWhatTheyHold) {
  for (const AiaExpected& e : kAiaFiles) {
    SCOPED_TRACE(e.file);
    const std::string bytes = ReadFile(TestData(e.file));
    for (ULONG options : {0u, 8u, 16u, 256u}) {
      SCOPED_TRACE(options);
      // The intact file is loaded first for every option, and its snapshot is the standard for the
      // cut copies. They are written to the same path, so the name in an error message is the same
      // for all.
      WriteFile(PathOf(e.file), bytes);
      ClearErrors();
      const bool intactLoads = Open(PathOf(e.file), options) == kAia;
      const TableSnapshot intact = Snapshot(forest_, root_);
      Drop(storage_);
      if (!intactLoads) continue;  // an option the file has no peaks for
      for (const DamagedCopy& copy : DamagedCopies(bytes, TextDamage{})) {
        SCOPED_TRACE(copy.what);
        WriteFile(PathOf(e.file), copy.bytes);
        ClearErrors();
        const ULONG type = Open(PathOf(e.file), options);
        // A refusal is checked by its errors, a load by comparing its table with the intact one.
        // The snapshot has to be taken before the storage is dropped.
        EXPECT_EQ(CheckDamagedLoad(type != 0, intact, Snapshot(forest_, root_), e.file), "");
        Drop(storage_);
      }
    }
  }
  ClearErrors();
}

// ---- saves --------------------------------------------------------------------------------

// A data set of `samples` samples of three values (sample j holds j*3+1 ..
// j*3+3, the last value of the last sample 123.4), an x axis 2, 2.5, 3,
// sample names and time stamps.
EXTERN_DATA_WAREHOUSE_ID MakeDataSet(Forest* forest, ULONG samples, bool stamps = true) {
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  forest->LabelData(root, edttDATASET);
  // Adds a labelled node and, when a name is given, names it. Data may be null for a node that
  // only groups others, as the metadata node does.
  auto add = [forest](EXTERN_DATA_WAREHOUSE_ID parent, LONG label, TagRef* data, const char* name = nullptr) {
    const EXTERN_DATA_WAREHOUSE_ID node = forest->AddChild(parent, 0);
    forest->LabelData(node, label);
    if (name != nullptr) forest->Name(node, name);
    forest->SetData(node, data);
    return node;
  };
  auto* x = new NVectorFloat(2, 3, samples);
  auto* names = new NStringChar(1, samples);
  const char* texts[] = {"first", "second", "third"};
  for (ULONG j = 0; j < samples; ++j) {
    for (ULONG i = 0; i < 3; ++i) x->Set(static_cast<float>(j * 3 + i + 1), i, j);
    // From the fourth sample on the names are "s4", "s5" and so on. The temporary string lives
    // until the end of the statement, so its characters are valid during Set.
    names->Set(j < 3 ? texts[j] : ("s" + std::to_string(j + 1)).c_str(), j);
  }
  // Gives the whole data set a maximum of 123.4 in its last sample. The saved files are later
  // expected to carry a detector maximum derived from it, also those of the other samples.
  x->Set(123.4f, 2u, samples - 1);
  const EXTERN_DATA_WAREHOUSE_ID xNode = add(root, edttXVAR_DATA, x);
  auto* axis = new NVectorFloat(1, 3);
  for (ULONG i = 0; i < 3; ++i) axis->Set(2.0f + 0.5f * static_cast<float>(i), i);
  add(xNode, edttVAR_NAMES, axis);
  add(root, edttSAMP_NAMES, names);
  if (stamps) {
    const EXTERN_DATA_WAREHOUSE_ID meta = add(root, edttMETA_DATA, nullptr);
    auto* time = new NVectorUShort(1, 6);
    const USHORT values[6] = {2024, 1, 2, 3, 4, 5};
    for (ULONG k = 0; k < 6; ++k) time->Set(values[k], k);
    add(meta, edttNAME_DEFINED, time, "TimeStamps");
    auto* offset = new NStringChar(1, 1);
    offset->Set("+0100", 0);
    add(meta, edttNAME_DEFINED, offset, "GMT_Offset");
  }
  return root;
}

// scipy's listing of saved files (code 77: no python3 with scipy).
int ScipyDump(const std::vector<std::string>& files, std::string* out) {
  // The import is tried first, so that a machine without python3 or scipy ends with 77 and the
  // caller can skip the comparison. Paths are put in single quotes and therefore must not contain
  // one.
  std::string cmd = "/usr/bin/python3 -c 'import scipy' 2>/dev/null && /usr/bin/python3 '" +
                    testsupport::TestDataFolder() + "/../warehouse/aia/fixtures/read_cdf.py' --dump";
  for (const std::string& f : files) cmd += " '" + f + "'";
  return testsupport::RunReference(cmd + " 2>/dev/null || exit 77", out);
}

// The lines of one file's listing.
std::set<std::string> ListingOf(const std::string& dump, const std::string& file) {
  // Reads the dump line by line. A "file " line switches collecting on when it names the wanted
  // file and off when it names another; the header line itself is not collected. The set drops
  // order and repeats. `file` is the bare name, as the listing prints it, not the full path.
  std::set<std::string> lines;
  bool inside = false;
  size_t at = 0;
  while (at < dump.size()) {
    // The last line may lack a line break; then the rest of the text is taken and the loop ends.
    const size_t end = dump.find('\n', at);
    const std::string line = dump.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? dump.size() : end + 1;
    if (line.rfind("file ", 0) == 0) {
      inside = line == "file " + file;
    } else if (inside) {
      lines.insert(line);
    }
  }
  return lines;
}

TEST_F(AiaTest, SavesWriteOneFilePerSampleWithTheAttributesOfTheFormat) {
  // One sample checks the plain name, three samples the numbered ones: run.cdf, run2.cdf and
  // run3.cdf.
  for (ULONG samples : {1u, 3u}) {
    SCOPED_TRACE(samples);
    const std::string base = samples == 1 ? "single" : "run";
    ASSERT_FALSE(SaveAs(MakeDataSet(forest_, samples), base + ".cdf", kAia).empty()) << DescribeErrors();
    // run.cdf holds sample 1, runK.cdf sample K.
    std::vector<std::string> files = {base + ".cdf"};
    for (ULONG k = 2; k <= samples; ++k) files.push_back(base + std::to_string(k) + ".cdf");
    const char* sampleNames[] = {"first", "second", "third"};
    std::vector<std::string> paths;
    for (ULONG k = 0; k < files.size(); ++k) {
      SCOPED_TRACE(files[k]);
      paths.push_back(PathOf(files[k]));
      EXTERN_DATA_WAREHOUSE_ID root = 0;
      ASSERT_EQ(Open(PathOf(files[k]), 0, &root), kAia) << DescribeErrors();
      std::vector<float> expected = {static_cast<float>(k * 3 + 1), static_cast<float>(k * 3 + 2),
                                     static_cast<float>(k * 3 + 3)};
      if (k + 1 == samples) expected[2] = 123.4f;
      EXPECT_EQ(XValues(), expected);
      EXPECT_EQ(XAxis(), (std::vector<float>{2.0f, 2.5f, 3.0f}));
      EXPECT_EQ(SampleNames(), std::vector<std::string>{sampleNames[k]});
      EXPECT_EQ(Stamps(), (std::vector<USHORT>{2024, 1, 2, 3, 4, 5}));
      const NetCdfModel* model = ModelOf();
      EXPECT_EQ(AttributeText(model, "dataset_completeness"), "C1");
      EXPECT_EQ(AttributeText(model, "aia_template_revision"), "1.0");
      EXPECT_EQ(AttributeText(model, "netcdf_revision"), "2.0");
      EXPECT_EQ(AttributeText(model, "dataset_origin"), "Velmarin, Inc.");
      EXPECT_EQ(AttributeText(model, "retention_unit"), "Minutes");
      EXPECT_EQ(AttributeText(model, "injection_date_time_stamp"), "20240102030405+0100");
      // Character attributes carry their NUL.
      EXPECT_EQ(model->FindAttribute(nullptr, "dataset_completeness")->length, 3u);
      Drop(storage_);
    }
    // Makes sure that no file is written beyond the last sample: neither single2.cdf nor run4.cdf
    // may exist.
    EXPECT_FALSE(FileExists(PathOf(base + std::to_string(samples + 1) + ".cdf")));
    // The same files through scipy.
    std::string dump;
    const int code = ScipyDump(paths, &dump);
    // Without scipy only this second half is skipped; the files were already checked through the
    // program's own reader.
    if (code == 77) continue;
    ASSERT_EQ(code, 0);
    for (ULONG k = 0; k < files.size(); ++k) {
      SCOPED_TRACE(files[k]);
      const std::set<std::string> lines = ListingOf(dump, files[k]);
      // 123.4 has no exact float, and the listing shows the nearest one as 123.400002.
      const std::string last = k + 1 == samples ? "123.400002" : std::to_string(k * 3 + 3);
      // The run time is 3 points * 0.5 = 1.5, one interval more than the distance from first to
      // last point. The detector limits come from all samples together, 1 lowered to 0 and 123.4
      // raised to 200, so they are the same in each file.
      const std::vector<std::string> expected = {
          "dim point_number 3",
          "var actual_delay_time f [] 2",
          "var actual_sampling_interval f [] 0.5",
          "var actual_run_time_length f [] 1.5",
          "var detector_maximum_value f [] 200",
          "var detector_minimum_value f [] 0",
          "var ordinate_values f [point_number] " + std::to_string(k * 3 + 1) + " " + std::to_string(k * 3 + 2) +
              " " + last,
          "  uniform_sampling_flag=Y",
          std::string("sample_name=") + sampleNames[k],
          "dataset_completeness=C1",
          "aia_template_revision=1.0",
          "netcdf_revision=2.0",
          "dataset_origin=Velmarin, Inc.",
          "retention_unit=Minutes",
          "injection_date_time_stamp=20240102030405+0100",
      };
      for (const std::string& line : expected) EXPECT_EQ(lines.count(line), 1u) << line << "\n" << dump;
      // The equal count makes the list exact: an extra variable or attribute in the file fails the
      // test too.
      EXPECT_EQ(lines.size(), expected.size()) << dump;
    }
  }
}

TEST_F(AiaTest, TwelveSamplesAreNumberedWithTwoDigits) {
  ASSERT_FALSE(SaveAs(MakeDataSet(forest_, 12, false), "many.cdf", kAia).empty()) << DescribeErrors();
  for (ULONG k = 2; k <= 12; ++k) {
    char name[32];
    // With 12 samples the number is padded to two digits, many02.cdf to many12.cdf, where three
    // samples gave run2.cdf. The first sample keeps the plain name, so many01.cdf must not exist.
    std::snprintf(name, sizeof name, "many%02u.cdf", k);
    SCOPED_TRACE(name);
    ASSERT_EQ(Open(PathOf(name), 0), kAia) << DescribeErrors();
    // Sample k begins with (k - 1) * 3 + 1, so sample 12 begins with 34.
    EXPECT_EQ(XValues()[0], static_cast<float>((k - 1) * 3 + 1));
    const std::string sample = k == 2 ? "second" : k == 3 ? "third" : "s" + std::to_string(k);
    EXPECT_EQ(SampleNames(), std::vector<std::string>{sample});
    Drop(storage_);
  }
  EXPECT_FALSE(FileExists(PathOf("many13.cdf")));
  EXPECT_FALSE(FileExists(PathOf("many01.cdf")));
}

TEST_F(AiaTest, ALoadedFileSavesItsModelBroughtUpToDate) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(OpenFixture("ACID.CDF", 0, &root), kAia) << DescribeErrors();
  // New values, a changed scalar, a new one, and an origin stamp.
  auto* x = Floats(Child(root, edttXVAR_DATA));
  // Cuts the data to three points and widens it to two samples, so the save has to adjust the
  // point count and write a second file.
  ASSERT_TRUE(x->SetHighMarks(3, 2));
  for (ULONG i = 0; i < 3; ++i) {
    x->Set(static_cast<float>(i + 10), i, 0u);
    x->Set(static_cast<float>(i + 20), i, 1u);
  }
  // Only the scalar is changed; the axis node of the data set keeps its old values. The saved axis
  // is expected to start at 0.5, so the scalar is what counts.
  static_cast<NVectorFloat*>(DataOf(forest_->FindNamedChild("actual_delay_time", root)))->Set(0.5f, 0u);
  // A named float node that the loaded model does not know. It has to become a variable in the
  // file and return as a named node.
  const EXTERN_DATA_WAREHOUSE_ID extra = forest_->AddChild(root, 0);
  forest_->LabelData(extra, edttNAME_DEFINED);
  forest_->Name(extra, "velmarin_gain");
  auto* gain = new NVectorFloat(1, 1);
  gain->Set(2.5f, 0u);
  forest_->SetData(extra, gain);
  const EXTERN_DATA_WAREHOUSE_ID mark = forest_->AddChild(root, 0);
  forest_->LabelData(mark, edttDATAMARK);
  auto* origin = new OriginStamp;
  ASSERT_TRUE(origin->SetMachineString("lab:analyst"));
  forest_->SetData(mark, origin);
  ASSERT_FALSE(SaveAs(root, "changed.cdf", kAia).empty()) << DescribeErrors();

  EXTERN_DATA_WAREHOUSE_ID back = 0;
  ASSERT_EQ(Open(PathOf("changed.cdf"), 0, &back), kAia) << DescribeErrors();
  EXPECT_EQ(XValues(), (std::vector<float>{10, 11, 12}));
  EXPECT_EQ(XAxis(), (std::vector<float>{0.5f, 1.5f, 2.5f}));
  const NetCdfModel* model = ModelOf();
  // The source file says "C1+C2". The peak variables are not carried over, so the completeness
  // drops to C1.
  EXPECT_EQ(AttributeText(model, "dataset_completeness"), "C1");
  EXPECT_EQ(AttributeText(model, "experiment_title"), "AIA Example Data File");  // kept
  // Put together again from the six stamps and the offset, with each field after the year padded
  // to two digits.
  EXPECT_EQ(AttributeText(model, "injection_date_time_stamp"), "19850429142414-0800");
  EXPECT_EQ(AttributeText(model, "velmarin_process_user"), "lab:analyst");
  EXPECT_EQ(model->FindDimensionByName("point_number")->size, 3u);
  EXPECT_EQ(Column(forest_->FindNamedChild("velmarin_gain", back)), std::vector<float>{2.5f});
  // These variables describe the old chromatogram and would not fit the new values, so an ordinary
  // save leaves them out.
  for (const char* peak : {"peak_area", "peak_name", "peak_retention_time", "error_log"})
    EXPECT_EQ(model->FindVariableByName(peak), nullptr) << peak;
  Drop(storage_);
  ASSERT_EQ(Open(PathOf("changed2.cdf"), 0), kAia) << DescribeErrors();
  EXPECT_EQ(XValues(), (std::vector<float>{20, 21, 22}));
}

TEST_F(AiaTest, ALoadedFileSavesTheSampleNamesItsDataSetHoldsNow) {
  // ACID.CDF names its one sample "TEST RUN"; the data set renames it and
  // adds a second sample of its own name.
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(OpenFixture("ACID.CDF", 0, &root), kAia) << DescribeErrors();
  ASSERT_EQ(SampleNames(root), std::vector<std::string>{"TEST RUN"});
  auto* x = Floats(Child(root, edttXVAR_DATA));
  ASSERT_TRUE(x->SetHighMarks(3, 2));
  auto* names = static_cast<NStringChar*>(DataOf(Child(root, edttSAMP_NAMES)));
  ASSERT_TRUE(names->Set("acid, first run", 0));
  // Index 1 is new in the list, which held a single name after the load.
  ASSERT_TRUE(names->Set("acid, second run", 1));
  ASSERT_FALSE(SaveAs(root, "renamed.cdf", kAia).empty()) << DescribeErrors();
  const char* expected[] = {"acid, first run", "acid, second run"};
  const char* files[] = {"renamed.cdf", "renamed2.cdf"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(files[k]);
    ASSERT_EQ(Open(PathOf(files[k]), 0), kAia) << DescribeErrors();
    EXPECT_EQ(SampleNames(), std::vector<std::string>{expected[k]});
    // The attribute of the model is checked besides the name node, since the loaded model still
    // carried "TEST RUN" and had to be updated for each sample.
    EXPECT_EQ(AttributeText(ModelOf(), "sample_name"), expected[k]);
    Drop(storage_);
  }
}

TEST_F(AiaTest, PeakAreasSaveAsTheirOwnVariable) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(OpenFixture("WAT_490.CDF", AiaIO::kPeakAreas, &root), kAia) << DescribeErrors();
  const std::vector<float> areas = XValues(root);
  ASSERT_FALSE(SaveAs(root, "areas.cdf", kAia).empty()) << DescribeErrors();
  ASSERT_EQ(Open(PathOf("areas.cdf"), AiaIO::kPeakAreas), kAia) << DescribeErrors();
  EXPECT_EQ(XValues(), areas);
  // Peak data is in the file this time, so the completeness includes C2. Of the peak values only
  // the areas that were loaded are written, while the ordinates are kept.
  EXPECT_EQ(AttributeText(ModelOf(), "dataset_completeness"), "C1+C2");
  EXPECT_EQ(ModelOf()->FindVariableByName("peak_height"), nullptr);
  EXPECT_NE(ModelOf()->FindVariableByName("ordinate_values"), nullptr);
}

TEST_F(AiaTest, TheHeldModelIsWrittenAsItIsAndStaysSo) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(OpenFixture("SHIMADZU.CDF", 0, &root), kAia) << DescribeErrors();
  NetCdfModel* held = ModelOf(root);
  // A copy from before the save, against which the held model is compared to show that saving does
  // not change it.
  ModelPtr before(held->Clone());
  ASSERT_FALSE(SaveAs(root, "same.cdf", kAia, AiaIO::kSaveHeldModel).empty()) << DescribeErrors();
  ExpectSameModel(before.get(), held);
  EXTERN_DATA_WAREHOUSE_ID back = 0;
  ASSERT_EQ(Open(PathOf("same.cdf"), 0, &back), kAia) << DescribeErrors();
  EXPECT_EQ(XValues(back), XValues(root));
  // An ordinary save drops the peak names; writing the held model keeps them.
  EXPECT_NE(ModelOf(back)->FindVariableByName("peak_name"), nullptr);
  EXPECT_EQ(AttributeText(ModelOf(back), "sample_name"), "trial 1");
}

TEST_F(AiaTest, AFailedSaveResumesTheStorage) {
  // Two dimensions of one name: the library refuses the second.
  auto* m = Chromatogram({1, 2}, 0, 1, {});
  AddDim(m, 5, "point_number", 2);
  const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
  const EXTERN_DATA_WAREHOUSE_ID node = forest_->AddChild(root, 0);
  forest_->LabelData(root, edttDATASET);
  forest_->LabelData(node, edttNCDF_BUFFER);
  forest_->SetData(node, m);
  // The storage is set on a tree built by hand, and Create and Save are called separately, so that
  // the storage can be examined after the failed save.
  Storage* s = StorageOn(root);
  ASSERT_TRUE(s->Create(PathOf("twice.cdf").c_str(), kAia));
  EXPECT_FALSE(s->Save(AiaIO::kSaveHeldModel));
  EXPECT_TRUE(HasError(kErrSave, "Storvik AiaIO::Save")) << DescribeErrors();
  // The storage has to be usable after the failure: not suspended and with its stream open. The
  // saves below run on this same storage.
  EXPECT_FALSE(s->IsSuspended());
  EXPECT_NE(s->GetStream(), nullptr);
  // Without a model or X data there is nothing to write.
  forest_->Remove(node);
  ClearErrors();
  EXPECT_FALSE(s->Save(0));
  EXPECT_TRUE(HasError(kErrSave, "Storvik AiaIO::GenNewBuff")) << DescribeErrors();
  EXPECT_FALSE(s->Save(AiaIO::kSaveHeldModel));
  EXPECT_NE(s->GetStream(), nullptr);
}

TEST_F(AiaTest, DetectorExtremesMoveTheirLeadingDigit) {
  struct Case {
    double value;
    bool raise;
    double expected;
  };
  // The value is cut to its leading digit, which then moves one step up or down: 123.4 gives 100
  // and is raised to 200, 5.5 gives 5 and is lowered to 4. A 9 carries over, so 99.5 becomes 100,
  // and -9.5 is lowered to -10. Zero stays zero. The comparison takes -0.0 and 0 as equal.
  const Case cases[] = {
      {123.4, true, 200},    {5.5, false, 4},         {0.9, true, 1},     {9.5, true, 10},  {99.5, true, 100},
      {-123.4, false, -200}, {-123.4, true, -0.0},    {0, true, 0},       {0.0042, true, 0.005},
      {1.5, false, 0},       {-9.5, false, -10},      {1e6, true, 2e6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AiaIO::LeadingDigitStep(c.value, c.raise), c.expected) << c.value << (c.raise ? " raised" : " lowered");
  }
}

// ---- the library --------------------------------------------------------------------------

TEST_F(AiaTest, WithoutALibraryLoadsAndSavesFailWithTheLibraryError) {
  // The setting holds for the whole program, so the former name is kept and put back below. The
  // checks in between use EXPECT, which lets the test run on to that line.
  const char* previous = NetCdfLibrary::SetSystemLibrary("libnetcdf-absent.so.0");
  {
    // The inner block ends the life of the key, so the next case starts without this folder.
    LocationKey folder("Common Files", dir_ + "/nowhere");
    ClearErrors();
    EXPECT_EQ(OpenFixture("ACID.CDF", 0), 0u);
    const ErrorSeen missing = FindError(kErrLoad);
    EXPECT_TRUE(HasError(kErrLoad, "Storvik AiaIO::AiaIO")) << DescribeErrors();
    // The failure is reported twice: when the format object is made and again when the load is
    // tried with it.
    EXPECT_TRUE(HasError(kErrLoad, "Storvik AiaIO::Load")) << DescribeErrors();
    bool named = false;
    // Goes through all pending errors, because several share the code and only the one from the
    // constructor names the library file it looked for.
    for (const ErrorSeen& e : PendingErrors()) {
      named = named || (e.source == "Storvik AiaIO::AiaIO" && e.param == dir_ + "/nowhere\\VmNetCDF.dll");
    }
    EXPECT_TRUE(named) << missing.param;
    Drop(storage_);
    ClearErrors();
    // The save has to fail for the same reason, with the save error in place of the load error.
    EXPECT_TRUE(SaveAs(MakeDataSet(forest_, 1), "none.cdf", kAia).empty());
    EXPECT_TRUE(HasError(kErrSave, "Storvik AiaIO::Save")) << DescribeErrors();
  }
  {
    LocationKey folder("Common Files", "C:");  // too short to name a folder
    ClearErrors();
    EXPECT_EQ(OpenFixture("ACID.CDF", 0), 0u);
    EXPECT_TRUE(HasError(kErrNotInstalled, "Storvik AiaIO::AiaIO")) << DescribeErrors();
    Drop(storage_);
  }
  NetCdfLibrary::SetSystemLibrary(previous);
  ClearErrors();
  // After the system library is named again the same file loads, so an earlier failure is not
  // remembered.
  EXPECT_EQ(OpenFixture("ACID.CDF", 0), kAia) << DescribeErrors();
}

TEST_F(AiaTest, TheCommonFilesLibraryComesFirstAndAMissingFunctionFailsTheLoad) {
  // FAKE_NETCDF_DIR has to be a string literal, since it is joined with the file name at compile
  // time below.
  LocationKey folder("Common Files", FAKE_NETCDF_DIR);
  // The stand-in opens nothing: the system library, which would, was not
  // taken.
  EXPECT_EQ(OpenFixture("ACID.CDF", 0), 0u);
  EXPECT_TRUE(HasError(kErrNotNetCdf, "Storvik AiaIO::LoadDataSet")) << DescribeErrors();
  Drop(storage_);
  // RTLD_NOLOAD returns a handle only when the library is already in the process, so a non-null
  // result proves that the load above brought it in. The handle counts as a reference and is given
  // back with dlclose at the end.
  void* fake = dlopen(FAKE_NETCDF_DIR "/libVmNetCDF.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(fake, nullptr);
  const int* options = static_cast<const int*>(dlsym(fake, "ncopts"));
  const int* closes = static_cast<const int*>(dlsym(fake, "fake_closes"));
  ASSERT_NE(options, nullptr);
  // The option word of the library was cleared on loading, which keeps its errors from ending the
  // process.
  EXPECT_EQ(*options, 0);
  const int closedBefore = *closes;
  // It opens this one, then lacks ncinquire: the load fails, the file is
  // closed and the storage goes on.
  ClearErrors();
  // The content is that of ACID.CDF, which was refused above, so the fake library goes by the file
  // name.
  WriteFile(PathOf("fake-ok.cdf"), ReadFile(TestData("ACID.CDF")));
  EXPECT_EQ(Open(PathOf("fake-ok.cdf"), 0), 0u);
  EXPECT_TRUE(HasError(kErrLoad, "Storvik AiaIO::LoadDataSet")) << DescribeErrors();
  // Exactly one more close: the file that was opened is neither left open nor closed twice.
  EXPECT_EQ(*closes, closedBefore + 1);
  dlclose(fake);
}

}  // namespace
