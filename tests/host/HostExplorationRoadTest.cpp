// The exploration road as an outside host walks it (this program links only
// the platform layer and includes only interfaces/): an alignment gives the
// same bytes in two processes, and what its quality, its best shift and a
// target of another length do; PCA on arrays, refused before Initialize
// with a text that says so, and its outlier diagnostics T² and Q and their
// limits as the host guide defines them (numpy and scipy,
// tests/data/host/make_pca_diagnostics_reference.py); a table read with a
// factor count and the model made afterwards; a factor count out of range
// and a constant column under autoscaling, refused saying why; a ranking
// given the handle SupplyAlgRunData returns, refused naming the node it
// wants, and given that node; instrument files opened by the warehouse and
// saved as xlsx and ASCII tables with their axis values as column names,
// and an xls sheet too small refused saying why.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/FoundationC.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IDoPCA.h"
#include "interfaces/IFileData.h"
#include "interfaces/IGeneral.h"
#include "interfaces/IRank.h"
#include "interfaces/IRanvik.h"
#include "interfaces/IShareData.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace hostsupport;
using namespace testsupport;

namespace {

// ---- Alignment ---------------------------------------------------------------------------

constexpr const char* kChildOut = "VELMARIN_ALIGN_HOST_OUT";
constexpr LONG kProfilePoints = 1000;
constexpr double kSampleLag = 17.0;  // the sample's peaks lie this many points later
constexpr LONG kSegment = 50, kWarp = 3, kShiftPoints = 40;

// A chromatogram-like profile: four peaks on a rippled baseline with a
// little fixed noise, evaluated `lag` points later than the target's.
std::vector<float> Profile(LONG points, double lag, double height) {
  struct Peak {
    double at, height, width;
  };
  const Peak peaks[] = {{150, 0.3, 8}, {400, 0.6, 12}, {700, 1.0, 10}, {880, 0.4, 15}};
  std::vector<float> p(static_cast<size_t>(points));
  unsigned noise = 12345;
  for (LONG i = 0; i < points; ++i) {
    const double x = static_cast<double>(i) - lag;
    double v = 0.02 + 0.01 * std::sin(x / 7.0);
    for (const Peak& k : peaks) v += height * k.height * std::exp(-0.5 * std::pow((x - k.at) / k.width, 2));
    noise = noise * 1103515245u + 12345u;
    v += 0.002 * (static_cast<double>((noise >> 16) & 0x7FFF) / 32767.0 - 0.5);
    p[static_cast<size_t>(i)] = static_cast<float>(v);
  }
  return p;
}

// The position (0-based) of a profile's largest value.
LONG PeakOf(const std::vector<float>& p) {
  return static_cast<LONG>(std::max_element(p.begin(), p.end()) - p.begin());
}

struct Aligned {
  HRESULT hr = E_FAIL;
  float quality = 0;
  std::vector<float> values;
};

// IURanvik2 with segment 50, warp 3, 40 shift points and no padding: the
// sample aligned to the target on a fresh object.
Aligned AlignOnArrays(const std::vector<float>& target, const std::vector<float>& sample) {
  Aligned a;
  auto ranvik = CreateObject<IURanvik2>(CLSID_CoRanvik, IID_IURanvik2);
  if (ranvik == nullptr) return a;
  EXPECT_EQ(ranvik->Initialize(kSegment, kWarp, kShiftPoints, 0, 0), S_OK) << ErrorInfoText();
  SafeArrayPtr t(FloatArray(target)), s(FloatArray(sample));
  SAFEARRAY* ts = t.get();
  SAFEARRAY* ss = s.get();
  LONG id = 0;
  EXPECT_EQ(ranvik->WarehouseTarget(&ts, static_cast<LONG>(target.size()), 1, &id), S_OK) << ErrorInfoText();
  a.hr = ranvik->Run(id, &ss, static_cast<LONG>(sample.size()), 1, ALIGN_COPH_COR, &a.quality);
  EXPECT_EQ(a.hr, S_OK) << ErrorInfoText();
  LONG cols = 0, rows = 0;
  SAFEARRAY* out = nullptr;
  if (SUCCEEDED(a.hr)) {
    EXPECT_EQ(ranvik->GetAlignedData(&cols, &rows, &out), S_OK) << ErrorInfoText();
  }
  a.values = TakeFloats(out);
  EXPECT_EQ(ranvik->RemoveTarget(id), S_OK) << ErrorInfoText();
  return a;
}

// The bytes of an alignment's answer: the quality, then the aligned values.
std::string BytesOf(const Aligned& a) {
  std::string bytes(reinterpret_cast<const char*>(&a.quality), sizeof a.quality);
  bytes.append(reinterpret_cast<const char*>(a.values.data()), a.values.size() * sizeof(float));
  return bytes;
}

class HostExplorationRoad : public RegisteredServersTest {};

// Alignment fills the columns a shift vacates with noise; its generator is
// seeded from the inputs, so a second run here and a run in a fresh process
// give the same bytes.
TEST_F(HostExplorationRoad, AnAlignmentGivesTheSameBytesInTwoProcesses) {
  const std::vector<float> target = Profile(kProfilePoints, 0, 1), sample = Profile(kProfilePoints, kSampleLag, 0.9);
  const Aligned first = AlignOnArrays(target, sample);
  // A generator seeded from the clock would give the next run another seed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const Aligned second = AlignOnArrays(target, sample);
  ASSERT_EQ(first.hr, S_OK);
  ASSERT_EQ(first.values.size(), static_cast<size_t>(kProfilePoints));
  EXPECT_EQ(BytesOf(second), BytesOf(first));
  const std::string out = FreshTestFolder("") + "/aligned.bin";
  ASSERT_TRUE(RunSelfInFreshProcess("HostExplorationChild.AlignsTheProfiles", {std::string(kChildOut) + "=" + out}));
  EXPECT_EQ(ReadFile(out), BytesOf(first)) << "the fresh process aligned to other bytes";
  // The shift was found and undone: the main peak sits where the target's is.
  EXPECT_EQ(PeakOf(first.values), PeakOf(target));
  EXPECT_GT(first.quality, 0.9f);
}

// The child of AnAlignmentGivesTheSameBytesInTwoProcesses (skipped when run
// on its own): the same alignment in a fresh process, its bytes into the
// file the parent names.
TEST(HostExplorationChild, AlignsTheProfiles) {
  const char* out = std::getenv(kChildOut);
  if (out == nullptr) GTEST_SKIP() << "runs as the child of HostExplorationRoad only";
  const Aligned a = AlignOnArrays(Profile(kProfilePoints, 0, 1), Profile(kProfilePoints, kSampleLag, 0.9));
  ASSERT_EQ(a.hr, S_OK);
  std::ofstream file(out, std::ios::binary);
  const std::string bytes = BytesOf(a);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What the guide says of the alignment: the best shift is the lag of the
// sample's features behind the target's (positive: later), its correlation
// the total-range-scaled cross-correlation at that lag; the quality the
// mean segment correlation; and both ends are pinned, so a target of
// another length stretches or squeezes the whole sample.
TEST_F(HostExplorationRoad, TheBestShiftItsSignAndATargetOfAnotherLength) {
  auto data = CreateObject<IForRanvik>(CLSID_CoWarehouseData, IID_IForRanvik);
  auto ranvik = CreateObject<IURanvik1>(CLSID_CoRanvik, IID_IURanvik1);
  ASSERT_NE(data, nullptr);
  ASSERT_NE(ranvik, nullptr);
  auto dataset = [&](const std::vector<float>& values) {
    SafeArrayPtr a(FloatArray(values));
    SAFEARRAY* sa = a.get();
    LONG id = 0;
    EXPECT_EQ(data->AddAsDataset(&sa, static_cast<LONG>(values.size()), 1, &id), S_OK) << ErrorInfoText();
    return id;
  };
  const std::vector<float> target = Profile(kProfilePoints, 0, 1);
  ROptRanvikstruct options{kSegment, kWarp, kShiftPoints, 0, 0, ALIGN_COPH_COR, 0};
  for (const double lag : {kSampleLag, -kSampleLag}) {
    SCOPED_TRACE(lag);
    const LONG t = dataset(target), s = dataset(Profile(kProfilePoints, lag, 0.9));
    LONG result = 0;
    ASSERT_EQ(ranvik->RunDW(s, t, &options, &result), S_OK) << ErrorInfoText();
    float quality = 0, shift = 0, correlation = 0;
    EXPECT_EQ(data->GetAlignQualifier(s, result, aqSimilarity, &quality), S_OK);
    EXPECT_EQ(data->GetAlignQualifier(s, result, aqBestShift, &shift), S_OK);
    EXPECT_EQ(data->GetAlignQualifier(s, result, aqBestShiftCorrelation, &correlation), S_OK);
    EXPECT_EQ(shift, static_cast<float>(lag));
    EXPECT_GT(correlation, 0.99f);
    EXPECT_GT(quality, 0.9f);
    EXPECT_LE(quality, 1.0f);
    EXPECT_EQ(data->Remove(s, 0), S_OK);
    EXPECT_EQ(data->Remove(t, 0), S_OK);
  }
  // A target 100 points shorter (the same features, cut at the end): the
  // sample's first and last points go onto the target's, and every feature
  // in between moves to about its place times (900 - 1) / (1000 - 1).
  const std::vector<float> shorter(target.begin(), target.end() - 100);
  const Aligned a = AlignOnArrays(shorter, target);
  ASSERT_EQ(a.hr, S_OK);
  ASSERT_EQ(a.values.size(), shorter.size());
  const LONG moved = PeakOf(a.values), expected = std::lround(PeakOf(target) * 899.0 / 999.0);
  EXPECT_NEAR(moved, expected, kWarp * 6) << "the main peak from " << PeakOf(target) << " to " << moved;
  EXPECT_LT(a.quality, 0.9f);
  std::printf("a target 100 points shorter: quality %.4f, main peak from %ld to %ld\n", a.quality,
              static_cast<long>(PeakOf(target)), static_cast<long>(moved));
}

// ---- PCA on arrays: Initialize, the diagnostics and their limits -------------------------------

constexpr LONG kPCASamples = 15, kPCAVars = 8;

const std::map<std::string, std::vector<double>>& PCAReference() {
  static const auto ref = KeyedReference("host/pca_diagnostics_reference.txt", {});
  return ref;
}

// The reference's table: the first 15 gasoline spectra at every 50th
// wavelength (8), column after column.
std::vector<float> PCATable() {
  const std::vector<std::vector<float>> rows = CsvRows("core/gasoline.csv");
  std::vector<float> x;
  for (LONG j = 0; j < kPCAVars; ++j)
    for (LONG i = 0; i < kPCASamples; ++i) x.push_back(rows.at(static_cast<size_t>(i)).at(1 + 50 * j));
  return x;
}

ROptPCAstruct PCAOptions(LONG factors) {
  ROptPCAstruct o{};
  o.eScalingChoice = MCENTER;
  o.lNumFactorsToExtract = factors;
  o.fModelingProb = 0.95f;
  o.eValidationChoice = NOVAL;
  o.eRotationChoice = NOROT;
  o.constStructMagicNumber = static_cast<LONG>(kROptPCAMagic);
  o.constStructVersion = kROptPCAVersion;
  o.lDoQThreshComputations = 1;
  return o;
}

// The table as a run's data (X alone, no preprocessing) on a new
// CoWarehouseData, which the caller keeps while the run needs it; the
// handle, 0 when it could not be supplied.
LONG SupplyPCATable(Released<IForAlgRun>* data) {
  *data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
  if (*data == nullptr) return 0;
  SafeArrayPtr x(FloatArray(PCATable())), methods(SafeArrayCreateVector(VT_I4, 0, 0));
  SAFEARRAY* xs = x.get();
  SAFEARRAY* none = nullptr;
  SAFEARRAY* ms = methods.get();
  TransformOpts transform{};
  LONG handle = 0;
  if ((*data)->SupplyAlgRunData(&xs, &none, &none, kPCASamples, kPCAVars, 0, &handle) != S_OK ||
      (*data)->AddTransformOptions(&ms, &transform) != S_OK)
    return 0;
  return handle;
}

void ExpectRelative(double got, double want, double tolerance, const std::string& what) {
  EXPECT_NEAR(got, want, tolerance * std::fabs(want)) << what;
}

// IDoPCA::Run before Initialize says to call Initialize; then, per factor
// count k read with NumFactors k: T² the squared Mahalanobis distance of
// the sample's k scores, Q its residual sum of squares, the T² limit
// k (n² - 1) / (n (n - k)) F(k, n - k) and the Q limit of Jackson and
// Mudholkar, all at the modelling probability, as numpy and scipy give them.
TEST_F(HostExplorationRoad, PCAOnArraysNeedsInitializeAndItsDiagnosticsAreTheGuidesFormulas) {
  ASSERT_EQ(PCAReference().count("dims"), 1u) << "cannot read pca_diagnostics_reference.txt";
  auto pca = CreateObject<IDoPCA>(CLSID_CoPCA, IID_IDoPCA);
  ASSERT_NE(pca, nullptr);
  SafeArrayPtr x(FloatArray(PCATable())), none(FloatArray({}));
  SAFEARRAY* xs = x.get();
  SAFEARRAY* bitmap = none.get();
  ROptPCAstruct options = PCAOptions(3);
  EXPECT_EQ(pca->Run(&xs, kPCAVars, kPCASamples, &options, &bitmap), E_FAIL);
  EXPECT_EQ(ErrorInfoText(),
            "Call Initialize before Run: a run on arrays takes its preprocessing recipe from Initialize (an empty "
            "method list for none).");
  ASSERT_EQ(InitializeWithoutRecipe(pca.get()), S_OK) << ErrorInfoText();
  ASSERT_EQ(pca->Run(&xs, kPCAVars, kPCASamples, &options, &bitmap), S_OK) << ErrorInfoText();
  for (LONG k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const std::string at = "." + std::to_string(k);
    const ResultTable diagnostics = ResultMatrix(pca.get(), pcaOutlierDiagnostics, k);
    ASSERT_EQ(diagnostics.hr, S_OK) << ErrorInfoText();
    ASSERT_EQ(diagnostics.cols, 5);
    ASSERT_EQ(diagnostics.rows, kPCASamples);
    const ResultTable limits = ResultMatrix(pca.get(), pcaOutlierDiagnosticCutoffs, k);
    ASSERT_EQ(limits.hr, S_OK) << ErrorInfoText();
    ASSERT_EQ(limits.values.size(), 5u);
    const std::vector<double>& t2 = PCAReference().at("t2" + at);
    const std::vector<double>& q = PCAReference().at("q" + at);
    for (LONG i = 0; i < kPCASamples; ++i) {
      const auto s = static_cast<size_t>(i);
      ExpectRelative(diagnostics.values[s], t2[s], 1e-3, "T² of sample " + std::to_string(i + 1));
      ExpectRelative(diagnostics.values[4 * kPCASamples + s], q[s], 1e-3, "Q of sample " + std::to_string(i + 1));
    }
    ExpectRelative(limits.values[0], PCAReference().at("t2limit" + at)[0], 1e-3, "T² limit");
    ExpectRelative(limits.values[4], PCAReference().at("qlimit" + at)[0], 1e-3, "Q limit");
    // The same figures in their own tables.
    EXPECT_EQ(ResultMatrix(pca.get(), pcaMahalanobisDistance, 0).values,
              std::vector<float>(diagnostics.values.begin(), diagnostics.values.begin() + kPCASamples));
    EXPECT_EQ(ResultMatrix(pca.get(), pcaQ_akaSPE, 0).values,
              std::vector<float>(diagnostics.values.begin() + 4 * kPCASamples, diagnostics.values.end()));
  }
}

// A table read with NumFactors k sets the count in force of the run
// object: its later reads, GetBestI and a model made from the run
// afterwards all take k, not the count the run chose.
TEST_F(HostExplorationRoad, ATableReadWithAFactorCountSetsTheCountAModelKeeps) {
  Released<IForAlgRun> data;
  const LONG handle = SupplyPCATable(&data);
  ASSERT_NE(handle, 0) << ErrorInfoText();
  auto pca = CreateObject<IDoPCAEZ>(CLSID_CoPCA, IID_IDoPCAEZ);
  ASSERT_NE(pca, nullptr);
  ROptPCAstruct options = PCAOptions(6);
  ASSERT_EQ(pca->RunEZ(handle, &options), S_OK) << ErrorInfoText();
  LONG chosen = 0;
  ASSERT_EQ(pca->GetBestI(&chosen), S_OK);
  ASSERT_LT(chosen, 6);
  const ResultTable atSix = ResultMatrix(pca.get(), pcaOutlierDiagnostics, 6);
  ASSERT_EQ(atSix.hr, S_OK) << ErrorInfoText();
  LONG now = 0;
  ASSERT_EQ(pca->GetBestI(&now), S_OK);
  EXPECT_EQ(now, 6);
  EXPECT_EQ(ResultMatrix(pca.get(), pcaOutlierDiagnostics, 0).values, atSix.values);
  auto linked = CreateObject<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel);
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  ASSERT_EQ(linked->Create(handle, &algorithm, &model), S_OK) << ErrorInfoText();
  BSTR text = nullptr;
  ASSERT_EQ(linked->GetInfo(miBestSettingLONG, 0, &text), S_OK) << ErrorInfoText();
  EXPECT_EQ(TakeBstr(text), "6");
  std::printf("the run chose %ld factors; read at 6, it answers 6, and so does its model\n",
              static_cast<long>(chosen));
}

// ---- Ranking on the node a host holds ---------------------------------------------------------

// The handle SupplyAlgRunData returns is the run's options node: a ranking
// refuses it naming the node it takes, the subset above it, which the host
// reaches with IShareData::Parent on the warehouse CoGeneral hands out; on
// that node the ranking runs.
TEST_F(HostExplorationRoad, ARankingGivenTheRunHandleNamesTheSubsetAndRunsOnIt) {
  Released<IForAlgRun> data;
  const LONG handle = SupplyPCATable(&data);
  ASSERT_NE(handle, 0) << ErrorInfoText();
  auto rank = CreateObject<IURankSamples>(CLSID_CoRankSamples, IID_IURankSamples);
  ASSERT_NE(rank, nullptr);
  udtSampleSelectOptions options{};
  options.eSampleMethod = KENNARD_STONE;
  options.lngMaxToRank = 5;
  options.eLimitSelectionType = NUMBER_LIMIT;
  SAFEARRAY* ranks = nullptr;
  EXPECT_EQ(rank->RunDW(handle, &options, &ranks), E_FAIL);
  EXPECT_EQ(ErrorInfoText(),
            "A ranking takes a data subset node, not a run's options node such as the handle "
            "IForAlgRun::SupplyAlgRunData returns: pass its parent, the subset (IShareData::Parent on the warehouse "
            "that CoGeneral::GetStorvik hands out).");
  EXPECT_EQ(ranks, nullptr);

  auto general = CreateObject<IUGeneral>(CLSID_CoGeneral, IID_IUGeneral);
  ASSERT_NE(general, nullptr);
  IUnknown* storvik = nullptr;
  ASSERT_EQ(general->GetStorvik(&storvik), S_OK) << ErrorInfoText();
  IShareData* held = nullptr;
  const HRESULT asked = storvik->QueryInterface(IID_IShareData, reinterpret_cast<void**>(&held));
  storvik->Release();
  ASSERT_EQ(asked, S_OK);
  Released<IShareData> warehouse(held);
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  ASSERT_EQ(warehouse->Parent(static_cast<EXTERN_DATA_WAREHOUSE_ID>(handle), &subset), S_OK);
  ASSERT_EQ(rank->RunDW(static_cast<LONG>(subset), &options, &ranks), S_OK) << ErrorInfoText();
  const std::vector<float> order = TakeFloats(ranks);
  ASSERT_EQ(order.size(), 5u);
  for (float r : order) {
    EXPECT_GE(r, 1.0f);
    EXPECT_LE(r, static_cast<float>(kPCASamples));
  }
}

// ---- The factor count --------------------------------------------------------------------------

// A factor count the data cannot hold is refused naming the range.
TEST_F(HostExplorationRoad, AFactorCountOutOfRangeNamesTheRange) {
  auto pca = CreateObject<IDoPCA>(CLSID_CoPCA, IID_IDoPCA);
  ASSERT_NE(pca, nullptr);
  ASSERT_EQ(InitializeWithoutRecipe(pca.get()), S_OK) << ErrorInfoText();
  SafeArrayPtr x(FloatArray(PCATable())), none(FloatArray({}));
  SAFEARRAY* xs = x.get();
  SAFEARRAY* bitmap = none.get();
  ROptPCAstruct options = PCAOptions(10);
  EXPECT_EQ(pca->Run(&xs, kPCAVars, kPCASamples, &options, &bitmap), E_FAIL);
  EXPECT_EQ(ErrorInfoText(), "The number of factors (10) is out of range for these data: it must lie between 1 and 8.");
}

// Autoscaling divides each column by its spread: a constant column is
// refused with a text that says why and what to do.
TEST_F(HostExplorationRoad, AConstantColumnUnderAutoscalingIsRefusedSayingWhy) {
  auto pca = CreateObject<IDoPCA>(CLSID_CoPCA, IID_IDoPCA);
  ASSERT_NE(pca, nullptr);
  ASSERT_EQ(InitializeWithoutRecipe(pca.get()), S_OK) << ErrorInfoText();
  std::vector<float> table = PCATable();
  std::fill(table.begin() + 2 * kPCASamples, table.begin() + 3 * kPCASamples, 0.5f);
  SafeArrayPtr x(FloatArray(table)), none(FloatArray({}));
  SAFEARRAY* xs = x.get();
  SAFEARRAY* bitmap = none.get();
  ROptPCAstruct options = PCAOptions(2);
  options.eScalingChoice = AUTOSCALE;
  EXPECT_EQ(pca->Run(&xs, kPCAVars, kPCASamples, &options, &bitmap), E_FAIL);
  EXPECT_EQ(ErrorInfoText(),
            "Matrix with 15 rows has 1 constant columns: the scaling divides each column by its spread, which a "
            "constant column lacks; exclude those columns or choose a scaling that does not divide (none or "
            "mean-centring).");
}

// ---- Instrument files saved as tables ----------------------------------------------------------

// An instrument file of the test data, its reader's type and the flags of
// a workbook that holds it.
struct Instrument {
  const char* file;
  EXTERN_FILE_TYPE_TAG type;
};

class HostInstrumentTables : public HostExplorationRoad {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HostExplorationRoad::SetUp());
    folder_ = FreshTestFolder("");
    forest_ = CreateObject<IShareData>(CLSID_CoForest, IID_IShareData);
    ASSERT_NE(forest_, nullptr);
    ASSERT_TRUE(LoadWarehouseC(&c_));
  }

  // Opens the file under a new node; the storage, or 0 (with the reason in
  // *why) when the reader cannot open it here.
  EXTERN_DATA_STORAGE_ID Open(const Instrument& i, EXTERN_DATA_WAREHOUSE_ID* node, std::string* why) {
    ClearStack(c_);
    EXPECT_EQ(forest_->AddChild(0, 0, node), S_OK);
    EXTERN_FILE_TYPE_TAG type = i.type;
    EXTERN_DATA_STORAGE_ID opened = 0;
    const std::string path = TestDataFolder() + "/warehouse/" + i.file;
    if (FAILED(forest_->Open(*node, path.c_str(), 0, &type, &opened))) {
      *why = NewestText();
      return 0;
    }
    return opened;
  }

  // Writes the node as `name` (a type of the table formats) with the save
  // flags; the newest error text, "" when it saved.
  std::string Write(EXTERN_DATA_WAREHOUSE_ID node, const std::string& name, EXTERN_FILE_TYPE_TAG type, ULONG flags) {
    ClearStack(c_);
    EXTERN_DATA_STORAGE_ID written = 0;
    EXPECT_EQ(forest_->Create(node, name.c_str(), type, &written), S_OK);
    const HRESULT hr = forest_->Save(written, flags);
    const std::string text = SUCCEEDED(hr) ? "" : NewestText();
    ClearStack(c_);
    EXPECT_EQ(forest_->Close(written), S_OK);
    return text;
  }

  std::string NewestText() const {
    void* newest = c_.err_IsError();
    char* text = nullptr;
    return newest != nullptr && c_.err_GetError(newest, text) && text != nullptr ? text : "(no error)";
  }

  std::string folder_;
  Released<IShareData> forest_;
  FoundationC c_;
};

// A table loaded by CoFileData: its X and X names.
struct Table {
  LONG cols = 0, rows = 0;
  std::vector<float> x;
  std::vector<std::string> names;
};
Table LoadTable(const std::string& path, FileType type) {
  Table t;
  auto file = CreateObject<IUFileData>(CLSID_CoFileData, IID_IUFileData);
  Bstr name(Wide(path));
  EXPECT_EQ(file->Load(name.get(), type), S_OK) << path << ": " << ErrorInfoText();
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(file->GetData(fiXVAR_DATA, &t.cols, &t.rows, &sa), S_OK) << ErrorInfoText();
  t.x = TakeFloats(sa);
  if (file->GetNames(fiXVAR_NAMES, &sa) != S_OK) return t;
  LONG low = 0, high = -1;
  SafeArrayGetLBound(sa, 1, &low);
  SafeArrayGetUBound(sa, 1, &high);
  for (LONG i = low; i <= high; ++i) {
    BSTR text = nullptr;
    SafeArrayGetElement(sa, &i, &text);
    t.names.push_back(TakeBstr(text));
  }
  SafeArrayDestroy(sa);
  return t;
}

// A spectrum or chromatogram opened by the warehouse leaves it as an xlsx
// workbook and as an ASCII table whose column names are its axis values;
// both load with the values CoFileData reads from the instrument file (the
// workbook to the bit, the table to its seven digits) and the same names,
// numbers that rise or fall evenly from the first to the last.
TEST_F(HostInstrumentTables, AnInstrumentFileSavesAsXlsxAndASCIIWithItsAxisAsColumnNames) {
  const struct {
    Instrument file;
    FileType reader;
  } files[] = {
      {{"jcamp/SPECFILE.DX", efttJCAMP}, ftJCAMP},
      {{"spc/nir.spc", efttGALACTIC}, ftGALACTIC},
      {{"chemstation/v179_openlab_DAD1A.ch", efttCHEMSTAT}, ftCHEMSTATION},
      {{"aia/SHIMADZU.CDF", efttNETCDF}, ftAIA_RAW},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.file.file);
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    std::string why;
    const EXTERN_DATA_STORAGE_ID opened = Open(f.file, &node, &why);
    if (opened == 0 && f.file.type == efttNETCDF) {
      std::printf("%s not opened here (%s): the netCDF library is not installed\n", f.file.file, why.c_str());
      EXPECT_EQ(forest_->Remove(node), S_OK);
      continue;
    }
    ASSERT_NE(opened, 0u) << why;
    const std::string stem = folder_ + "/" + std::string(std::strrchr(f.file.file, '/') + 1);
    EXPECT_EQ(Write(node, stem + ".xlsx", efttEXCEL, 2), "");
    EXPECT_EQ(Write(node, stem + ".dat", efttASCII, 0), "");
    ClearStack(c_);
    EXPECT_EQ(forest_->Close(opened), S_OK);
    EXPECT_EQ(forest_->Remove(node), S_OK);

    const Table original = LoadTable(TestDataFolder() + "/warehouse/" + f.file.file, f.reader);
    const Table workbook = LoadTable(stem + ".xlsx", ftEXCEL), ascii = LoadTable(stem + ".dat", ftASCII);
    ASSERT_GT(original.cols, 1);
    EXPECT_EQ(workbook.cols, original.cols);
    EXPECT_EQ(workbook.rows, original.rows);
    EXPECT_EQ(workbook.x, original.x);
    ASSERT_EQ(ascii.x.size(), original.x.size());
    for (size_t i = 0; i < ascii.x.size(); ++i)
      EXPECT_NEAR(ascii.x[i], original.x[i], 6e-7 * std::fabs(original.x[i])) << i;
    ASSERT_EQ(workbook.names.size(), static_cast<size_t>(original.cols));
    EXPECT_EQ(ascii.names, workbook.names);
    std::vector<double> axis;
    for (const std::string& n : workbook.names) {
      char* end = nullptr;
      axis.push_back(std::strtod(n.c_str(), &end));
      EXPECT_EQ(*end, '\0') << "not a number: " << n;
    }
    const double step = (axis.back() - axis.front()) / static_cast<double>(axis.size() - 1);
    ASSERT_NE(step, 0.0);
    for (size_t i = 1; i < axis.size(); ++i)
      EXPECT_NEAR(axis[i] - axis[i - 1], step, 1e-3 * std::fabs(step)) << "between columns " << i << " and " << i + 1;
  }
}

// An xls sheet holds 255 variables beside the sample names: a longer
// spectrum is refused saying so, and the ASCII table takes it.
TEST_F(HostInstrumentTables, ASpectrumLongerThanAnXlsSheetIsRefusedSayingWhy) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  std::string why;
  const EXTERN_DATA_STORAGE_ID opened = Open({"spc/nir.spc", efttGALACTIC}, &node, &why);
  ASSERT_NE(opened, 0u) << why;
  const Table original = LoadTable(TestDataFolder() + "/warehouse/spc/nir.spc", ftGALACTIC);
  ASSERT_GT(original.cols, 255);
  const std::string xls = folder_ + "/nir.xls";
  EXPECT_EQ(Write(node, xls, efttEXCEL, 1),
            "Cannot save '" + xls + "': a sheet of this workbook format holds at most 255 variables, one a column, " +
                "and the data set has " + std::to_string(original.cols) +
                " (an xls sheet holds 255, an xlsx sheet 16383; an ASCII or CSV table has no such limit).");
  EXPECT_EQ(Write(node, folder_ + "/nir.dat", efttASCII, 0), "");
  ClearStack(c_);
  EXPECT_EQ(forest_->Close(opened), S_OK);
  EXPECT_EQ(forest_->Remove(node), S_OK);
}

}  // namespace
