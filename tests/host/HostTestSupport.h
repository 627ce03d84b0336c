// What the host-view tests share, written as a host would write it (only
// interfaces/ and the platform's headers): float arrays in and out, the
// CSV files of the test data, the run data on a data object, the options
// records and the run classes a host runs on a handle, the registration of
// the servers before a suite, the check that a call is refused with error
// information, and the warehouse's error stack.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <ios>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/FoundationC.h"
#include "interfaces/IDoALS.h"
#include "interfaces/IDoCLS.h"
#include "interfaces/IDoHCA.h"
#include "interfaces/IDoKNN.h"
#include "interfaces/IDoPCA.h"
#include "interfaces/IDoPCR.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IDoSIMCA.h"
#include "interfaces/IDoSMCR.h"
#include "interfaces/IPLSDA.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"
#include "tests/support/PlatformTestSupport.h"

namespace hostsupport {

using testsupport::SafeArrayPtr;

// A one-dimensional VT_R4 array holding the values.
inline SafeArrayPtr FloatArray(const std::vector<float>& values) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(values.size()));
  void* data = nullptr;
  SafeArrayAccessData(sa, &data);
  if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(float));
  SafeArrayUnaccessData(sa);
  return SafeArrayPtr(sa);
}

// The floats of a one-dimensional array (none for a null one); the array
// stays the caller's.
inline std::vector<float> FloatsOf(SAFEARRAY* sa) {
  std::vector<float> out;
  if (sa == nullptr) return out;
  LONG low = 0, high = -1;
  SafeArrayGetLBound(sa, 1, &low);
  SafeArrayGetUBound(sa, 1, &high);
  void* data = nullptr;
  SafeArrayAccessData(sa, &data);
  const auto* f = static_cast<const float*>(data);
  out.assign(f, f + (high - low + 1));
  SafeArrayUnaccessData(sa);
  return out;
}

// The floats of an array a server handed out, which is destroyed.
inline std::vector<float> TakeFloats(SAFEARRAY* sa) {
  std::vector<float> out = FloatsOf(sa);
  if (sa != nullptr) SafeArrayDestroy(sa);
  return out;
}

// A table a server hands out: its answer, its shape and its values.
struct ResultTable {
  HRESULT hr = E_FAIL;
  LONG cols = 0, rows = 0;
  std::vector<float> values;
};

// A table from a getter that fills the counts and an array, called as
// get(&cols, &rows, &array); the array handed out is destroyed.
template <class Get>
ResultTable Fetch(Get&& get) {
  ResultTable t;
  SAFEARRAY* sa = nullptr;
  t.hr = get(&t.cols, &t.rows, &sa);
  t.values = TakeFloats(sa);
  return t;
}

// GetResultMatrix(leading..., &cols, &rows, &array) of a run or predict
// object: ResultMatrix(pls, plsPerY_ESSY, 1, 0) is the statistics table of
// the first Y at the run's own factor count.
template <class Object, class... Leading>
ResultTable ResultMatrix(Object* object, Leading... leading) {
  return Fetch(
      [&](LONG* cols, LONG* rows, SAFEARRAY** sa) { return object->GetResultMatrix(leading..., cols, rows, sa); });
}

// The rows of a numeric CSV file of the test data (a path under its
// folder), its header line left out.
inline std::vector<std::vector<float>> CsvRows(const std::string& file) {
  std::vector<std::vector<float>> rows;
  std::ifstream in(testsupport::TestDataFolder() + "/" + file);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream cells(line);
    std::string cell;
    std::vector<float> row;
    while (std::getline(cells, cell, ',')) row.push_back(std::stof(cell));
    rows.push_back(row);
  }
  return rows;
}

// The numbers of a reference file of the test data (a path under its
// folder) by key: each line "<key> <numbers>", where a key of `wider` takes
// as many more words as it names ({{"pred", 2}}: "pred 3 4"); lines that
// start with '#' are comments.
inline std::map<std::string, std::vector<double>> KeyedReference(const std::string& file,
                                                                 const std::map<std::string, int>& wider) {
  std::map<std::string, std::vector<double>> values;
  std::ifstream in(testsupport::TestDataFolder() + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream s(line);
    std::string key, part;
    s >> key;
    const auto more = wider.find(key);
    for (int words = more == wider.end() ? 0 : more->second; words > 0 && s >> part; --words) key += " " + part;
    double x = 0;
    while (s >> x) values[key].push_back(x);
  }
  return values;
}

// Rows as a column-after-column table.
inline std::vector<float> ColumnMajor(const std::vector<std::vector<float>>& rows) {
  std::vector<float> x;
  if (rows.empty()) return x;
  for (size_t j = 0; j < rows[0].size(); ++j)
    for (const auto& r : rows) x.push_back(r[j]);
  return x;
}

// A small run's data: X of kSmallVars variables by kSmallSamples samples
// (column after column) and a response that depends on it, so that a
// 2-factor PLS model exists.
inline constexpr LONG kSmallVars = 6;
inline constexpr LONG kSmallSamples = 12;
inline std::vector<float> SmallX() {
  std::vector<float> x(static_cast<size_t>(kSmallVars * kSmallSamples));
  for (LONG v = 0; v < kSmallVars; ++v)
    for (LONG s = 0; s < kSmallSamples; ++s)
      x[static_cast<size_t>(v * kSmallSamples + s)] =
          static_cast<float>((s + 1) * (v + 2) % 7) + 0.1f * static_cast<float>(v * s);
  return x;
}
inline std::vector<float> SmallY() {
  std::vector<float> y(kSmallSamples);
  for (LONG s = 0; s < kSmallSamples; ++s)
    y[static_cast<size_t>(s)] = 1.5f * static_cast<float>(s) + 0.25f * static_cast<float>(s % 3);
  return y;
}

// The options of a factor regression (PLS, PCR and PLS-DA share their
// record's layout) at the modelling probability 0.95, without orthogonal
// signal correction.
template <class Record>
Record RegressionRecord(ScalingChoice scaling, LONG factors, ValidationChoice validation, LONG leaveOut) {
  Record run{};
  run.eScalingChoice = scaling;
  run.lNumFactorsToExtract = factors;
  run.fModelingProb = 0.95f;
  run.eValidationChoice = validation;
  run.lLeaveOutNum = leaveOut;
  return run;
}

// The options of a 2-factor PLS run of the small data: mean-centred, no
// validation.
inline ROptPLSstruct SmallPLSRun() { return RegressionRecord<ROptPLSstruct>(MCENTER, 2, NOVAL, 0); }

// The options records of the other run classes as the host tests fill them;
// every field not named is zero.
// CLS unscaled at the modelling probability 0.95.
inline ROptCLSstruct ClsRecord(ValidationChoice validation, LONG leaveOut) {
  ROptCLSstruct run{};
  run.eScalingChoice = NOSCALE;
  run.fModelingProb = 0.95f;
  run.eValidationChoice = validation;
  run.lLeaveOutNum = leaveOut;
  return run;
}
// PCA at the modelling probability 0.95, without validation or rotation.
inline ROptPCAstruct PcaRecord(ScalingChoice scaling, LONG factors) {
  ROptPCAstruct run{};
  run.eScalingChoice = scaling;
  run.lNumFactorsToExtract = factors;
  run.fModelingProb = 0.95f;
  return run;
}
inline ROptKNNstruct KnnRecord(ScalingChoice scaling, LONG maxNeighbours) {
  ROptKNNstruct run{};
  run.eScalingChoice = scaling;
  run.lMaxNeighbors = maxNeighbours;
  return run;
}
// SIMCA at the modelling probability 0.95, each class scaled on its own.
inline ROptSIMCAstruct SimcaRecord(ScalingChoice scaling, LONG factors) {
  ROptSIMCAstruct run{};
  run.eScalingChoice = scaling;
  run.lNumFactorsToExtract = factors;
  run.fModelingProb = 0.95f;
  run.eScopeChoice = LOCAL;
  return run;
}
// HCA of the unscaled samples, complete linkage of Euclidean distances.
inline ROptHCAstruct HcaRecord() {
  ROptHCAstruct run{};
  run.eScalingChoice = NOSCALE;
  run.eLinkageMethod = COMPLETE;
  run.eDistance = EUCLIDEAN;
  run.vbLinkSamples = VARIANT_TRUE;
  return run;
}
// SMCR of two sources, unscaled.
inline ROptSMCRstruct SmcrRecord() {
  ROptSMCRstruct run{};
  run.eScalingChoice = NOSCALE;
  run.lNumFactorsToExtract = 2;
  return run;
}
// ALS of two sources, unscaled and unconstrained, from two initial
// sources, at most 60 iterations to the tolerance 0.1.
inline ROptALSstruct AlsRecord() {
  ROptALSstruct run{};
  run.eScalingChoice = NOSCALE;
  run.lNumFactorsToExtract = 2;
  run.lMaxIterationsToConverge = 60;
  run.fConvergenceTolerance = 0.1f;
  run.lInitialNumSources = 2;
  return run;
}

// The run data a host supplies on a new CoWarehouseData (X column after
// column, Y of yColumns columns, the class variable or none): the data
// object, kept while runs use it, and the handle, its options node; both
// empty when the data could not be supplied.
struct DataHandle {
  testsupport::Released<IForAlgRun> data;
  LONG node = 0;
};

inline DataHandle SupplyRunData(const std::vector<float>& x, const std::vector<float>& y,
                                const std::vector<float>* classes, LONG samples, LONG vars, LONG yColumns) {
  DataHandle h;
  h.data = testsupport::CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
  if (!h.data) return h;
  SafeArrayPtr xa = FloatArray(x), ya = FloatArray(y), ca;
  if (classes != nullptr) ca = FloatArray(*classes);
  SAFEARRAY* xs = xa.get();
  SAFEARRAY* ys = ya.get();
  SAFEARRAY* cs = ca.get();
  if (h.data->SupplyAlgRunData(&xs, &ys, &cs, samples, vars, yColumns, &h.node) != S_OK) return DataHandle{};
  return h;
}

// Initialize of a run object for runs on arrays without preprocessing: an
// empty method list and a zeroed record.
template <class Run>
HRESULT InitializeWithoutRecipe(Run* run) {
  SafeArrayPtr methods(SafeArrayCreateVector(VT_I4, 0, 0));
  SAFEARRAY* ms = methods.get();
  TransformOpts transform{};
  return run->Initialize(&ms, &transform);
}

// A run of one class on a handle: the run object, which keeps the run's
// tables (null when the class could not be created), and its answer
// (E_UNEXPECTED then).
template <class Interface>
struct HandleRun {
  testsupport::Released<Interface> object;
  HRESULT hr = E_UNEXPECTED;
};

// Creates the class's object and calls call(object) on it.
template <class Interface, class Call>
HandleRun<Interface> CreateAndRun(const CLSID& clsid, const IID& iid, Call&& call) {
  HandleRun<Interface> run;
  run.object = testsupport::CreateObject<Interface>(clsid, iid);
  if (run.object) run.hr = call(run.object.get());
  return run;
}

// Every run class a host runs on a handle with an options record, chosen by
// the record's type, called as a host calls it (PCA through IDoPCAEZ::RunEZ;
// PLS-DA, KNN and SIMCA with the first class column).
inline HandleRun<IDoPLS> RunOnHandle(LONG handle, ROptPLSstruct record) {
  return CreateAndRun<IDoPLS>(CLSID_CoPLS, IID_IDoPLS, [&](IDoPLS* o) { return o->RunDW(handle, &record); });
}
inline HandleRun<IDoPCR> RunOnHandle(LONG handle, ROptPCRstruct record) {
  return CreateAndRun<IDoPCR>(CLSID_CoPCR, IID_IDoPCR, [&](IDoPCR* o) { return o->RunDW(handle, &record); });
}
inline HandleRun<IPLSDA> RunOnHandle(LONG handle, ROptPLSDAstruct record) {
  return CreateAndRun<IPLSDA>(CLSID_CoPLSDA, IID_IPLSDA, [&](IPLSDA* o) { return o->RunDW(handle, 1, &record); });
}
inline HandleRun<IDoCLS> RunOnHandle(LONG handle, ROptCLSstruct record) {
  return CreateAndRun<IDoCLS>(CLSID_CoCLS, IID_IDoCLS, [&](IDoCLS* o) { return o->RunDW(handle, &record); });
}
inline HandleRun<IDoPCAEZ> RunOnHandle(LONG handle, ROptPCAstruct record) {
  return CreateAndRun<IDoPCAEZ>(CLSID_CoPCA, IID_IDoPCAEZ, [&](IDoPCAEZ* o) { return o->RunEZ(handle, &record); });
}
inline HandleRun<IDoKNN> RunOnHandle(LONG handle, ROptKNNstruct record) {
  return CreateAndRun<IDoKNN>(CLSID_CoKNN, IID_IDoKNN, [&](IDoKNN* o) { return o->RunDW(handle, 1, &record); });
}
inline HandleRun<IDoSIMCA> RunOnHandle(LONG handle, ROptSIMCAstruct record) {
  return CreateAndRun<IDoSIMCA>(CLSID_CoSIMCA, IID_IDoSIMCA, [&](IDoSIMCA* o) { return o->RunDW(handle, 1, &record); });
}
inline HandleRun<IDoHCA> RunOnHandle(LONG handle, ROptHCAstruct record) {
  return CreateAndRun<IDoHCA>(CLSID_CoHCA, IID_IDoHCA, [&](IDoHCA* o) { return o->RunDW(handle, &record); });
}
inline HandleRun<IDoSMCR> RunOnHandle(LONG handle, ROptSMCRstruct record) {
  return CreateAndRun<IDoSMCR>(CLSID_CoSMCR, IID_IDoSMCR, [&](IDoSMCR* o) { return o->RunDW(handle, &record); });
}
inline HandleRun<IDoALS> RunOnHandle(LONG handle, ROptALSstruct record) {
  return CreateAndRun<IDoALS>(CLSID_CoALS, IID_IDoALS, [&](IDoALS* o) { return o->RunDW(handle, &record); });
}

// The foundation's C interface as the warehouse server exports it, looked
// up by name in the loaded server (a CoForest or a run made before loads
// it); false when the server is not loaded or lacks a function.
inline bool LoadWarehouseC(FoundationC* c) {
  HMODULE storvik = GetModuleHandleA("Storvik.dll");
  return storvik != nullptr && c->Load([storvik](const char* name) { return GetProcAddress(storvik, name); });
}

// Clears the error stack. The warehouse's IShareData methods answer from
// the whole stack and leave it as they find it: a host clears it before
// each call whose own answer it wants.
inline void ClearStack(const FoundationC& c) {
  if (void* e = c.err_IsError()) c.err_ClearAll(e);
}

// A call by name, for tables of calls that must be refused.
struct NamedCall {
  const char* name;
  std::function<HRESULT()> call;
};

// The call fails and leaves error information describing the refusal.
inline void ExpectRefusedWithErrorInformation(const std::string& name, const std::function<HRESULT()>& call) {
  (void)testsupport::TakeComErrorInfo();
  const HRESULT hr = call();
  EXPECT_TRUE(FAILED(hr)) << name << " answered " << std::hex << hr;
  EXPECT_NE(testsupport::ErrorInfoText(), "") << name << " failed without error information";
}

// A suite that, like a host's installer, registers the foundation, the
// language server and the algorithm suite with the registration tool
// before its tests; each test stops at once when that failed.
class RegisteredServersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registered_ = testsupport::RunRegistrationTool(testsupport::LibraryPath("Storvik")) &&
                  testsupport::RunRegistrationTool(testsupport::LibraryPath("TqenUS")) &&
                  testsupport::RunRegistrationTool(testsupport::LibraryPath("Calvex"));
  }
  void SetUp() override {
    ASSERT_TRUE(registered_) << "platregsvr could not register the servers from " << testsupport::BinFolder();
  }
  static inline bool registered_ = false;
};

}  // namespace hostsupport
