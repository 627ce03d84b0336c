// The texts a host reads when a run goes wrong (this program links only the
// platform layer and includes only interfaces/): every method that runs on
// a warehouse node, given a node that does not exist, says that the node is
// missing, and says it once, and given the options node of a subset the host
// made without data, says what the run needs, once; a run object refused for
// another reason names that reason once; a class run on data without a class
// variable says so; and a method a class leaves unimplemented names the
// method of the same class that does its work.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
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
#include "interfaces/IDoTransform.h"
#include "interfaces/IGeneral.h"
#include "interfaces/IPLSDA.h"
#include "interfaces/IRank.h"
#include "interfaces/IRanvik.h"
#include "interfaces/IShareData.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace hostsupport;
using namespace testsupport;

namespace {

// A node id that no warehouse issued, and the warehouse's word for it.
constexpr LONG kMissingNode = 12345;
constexpr const char* kMissingText = "Target not found in the data warehouse.";
// A run on a subset node without data.
constexpr const char* kEmptySubsetText =
    "The run's data subset holds no data: supply X (and Y or a class variable) through "
    "IForAlgRun::SupplyAlgRunData and run on the handle it returns.";
// A ranking given a run's options node (it takes the subset above it).
constexpr const char* kOptionsNodeText =
    "A ranking takes a data subset node, not a run's options node such as the handle "
    "IForAlgRun::SupplyAlgRunData returns: pass its parent, the subset (IShareData::Parent on the warehouse that "
    "CoGeneral::GetStorvik hands out).";

// How often `part` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The records of a host's error text: "1:a 2:b" gives a and b, a text
// without numbering itself.
std::vector<std::string> Records(const std::string& text) {
  if (text.rfind("1:", 0) != 0) return {text};
  std::vector<std::string> records;
  size_t from = 2;
  for (int next = 2;; ++next) {
    const std::string mark = " " + std::to_string(next) + ":";
    const size_t at = text.find(mark, from);
    records.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + mark.size();
  }
  return records;
}

// Each record of the text differs from the others.
::testing::AssertionResult EachCauseOnce(const std::string& text) {
  const std::vector<std::string> records = Records(text);
  for (size_t i = 0; i < records.size(); ++i)
    for (size_t j = i + 1; j < records.size(); ++j)
      if (records[i] == records[j]) return ::testing::AssertionFailure() << "repeated record in: " << text;
  return ::testing::AssertionSuccess();
}

// A class's method that runs on a warehouse node, called on an object of
// the class (created asking for `iid`) with the node it is given.
struct NodeRun {
  const char* name;
  const CLSID* clsid;
  const IID* iid;
  std::function<HRESULT(IUnknown* object, LONG node)> call;
  // What the host reads when the node does not exist.
  const char* missingText = kMissingText;
  // What it reads when the node is the options child of a subset node it
  // made itself without data.
  const char* emptySubsetText = kEmptySubsetText;
};

template <class I>
I* As(IUnknown* object) {
  return static_cast<I*>(object);
}

// Every class's method that runs on a node.
std::vector<NodeRun> NodeRuns() {
  return {
      {"IDoALS::RunDW", &CLSID_CoALS, &IID_IDoALS,
       [](IUnknown* o, LONG node) {
         ROptALSstruct r{};
         return As<IDoALS>(o)->RunDW(node, &r);
       }},
      {"IDoCLS::RunDW", &CLSID_CoCLS, &IID_IDoCLS,
       [](IUnknown* o, LONG node) {
         ROptCLSstruct r{};
         return As<IDoCLS>(o)->RunDW(node, &r);
       }},
      {"IDoHCA::RunDW", &CLSID_CoHCA, &IID_IDoHCA,
       [](IUnknown* o, LONG node) {
         ROptHCAstruct r{};
         return As<IDoHCA>(o)->RunDW(node, &r);
       }},
      {"IDoKNN::RunDW", &CLSID_CoKNN, &IID_IDoKNN,
       [](IUnknown* o, LONG node) {
         ROptKNNstruct r{};
         return As<IDoKNN>(o)->RunDW(node, 1, &r);
       }},
      {"IDoPCAEZ::RunEZ", &CLSID_CoPCA, &IID_IDoPCAEZ,
       [](IUnknown* o, LONG node) {
         ROptPCAstruct r{};
         return As<IDoPCAEZ>(o)->RunEZ(node, &r);
       }},
      {"IDoPCR::RunDW", &CLSID_CoPCR, &IID_IDoPCR,
       [](IUnknown* o, LONG node) {
         ROptPCRstruct r{};
         return As<IDoPCR>(o)->RunDW(node, &r);
       }},
      {"IDoPLS::RunDW", &CLSID_CoPLS, &IID_IDoPLS,
       [](IUnknown* o, LONG node) {
         ROptPLSstruct r{};
         return As<IDoPLS>(o)->RunDW(node, &r);
       }},
      {"IDoPLS::RunDW without a record", &CLSID_CoPLS, &IID_IDoPLS,
       [](IUnknown* o, LONG node) { return As<IDoPLS>(o)->RunDW(node, nullptr); }},
      {"IDoSIMCA::RunDW", &CLSID_CoSIMCA, &IID_IDoSIMCA,
       [](IUnknown* o, LONG node) {
         ROptSIMCAstruct r{};
         return As<IDoSIMCA>(o)->RunDW(node, 1, &r);
       }},
      {"IDoSMCR::RunDW", &CLSID_CoSMCR, &IID_IDoSMCR,
       [](IUnknown* o, LONG node) {
         ROptSMCRstruct r{};
         return As<IDoSMCR>(o)->RunDW(node, &r);
       }},
      {"IDoTransform::RunDW", &CLSID_CoTransform, &IID_IDoTransform,
       [](IUnknown* o, LONG node) { return As<IDoTransform>(o)->RunDW(node); }},
      {"IPLSDA::RunDW", &CLSID_CoPLSDA, &IID_IPLSDA,
       [](IUnknown* o, LONG node) {
         ROptPLSDAstruct r{};
         return As<IPLSDA>(o)->RunDW(node, 1, &r);
       }},
      {"IURankSamples::RunDW", &CLSID_CoRankSamples, &IID_IURankSamples,
       [](IUnknown* o, LONG node) {
         udtSampleSelectOptions r{};
         SAFEARRAY* result = nullptr;
         const HRESULT hr = As<IURankSamples>(o)->RunDW(node, &r, &result);
         if (result != nullptr) SafeArrayDestroy(result);
         return hr;
       },
       // A ranking is given the subset itself.
       kMissingText, kOptionsNodeText},
      {"IURankVariables::RunDW", &CLSID_CoRankVariables, &IID_IURankVariables,
       [](IUnknown* o, LONG node) {
         udtVariableSelectOptions r{};
         SAFEARRAY* result = nullptr;
         const HRESULT hr = As<IURankVariables>(o)->RunDW(node, &r, &result);
         if (result != nullptr) SafeArrayDestroy(result);
         return hr;
       },
       kMissingText, kOptionsNodeText},
      {"IURanvik1::RunDW", &CLSID_CoRanvik, &IID_IURanvik1,
       [](IUnknown* o, LONG node) {
         ROptRanvikstruct r{};
         LONG aligned = 0;
         return As<IURanvik1>(o)->RunDW(node, node, &r, &aligned);
       },
       // Of its two datasets, the one read first is named above the reason.
       "1:The X data of the Align target dataset cannot be read. 2:Target not found in the data warehouse.",
       // It is given datasets, not a subset.
       "The X data of the Align target dataset cannot be read."},
  };
}


// The small run's data (SmallX, SmallY) with a class vector of two classes.
constexpr LONG kVars = kSmallVars;
constexpr LONG kSamples = kSmallSamples;
std::vector<float> SmallClasses() {
  std::vector<float> c(kSamples);
  for (LONG s = 0; s < kSamples; ++s) c[static_cast<size_t>(s)] = static_cast<float>(1 + s % 2);
  return c;
}

// A run's data in the warehouse: the handle of its options node (0 when it
// could not be made); the data object keeps them while it lives.
struct RunData {
  Released<IForAlgRun> data;
  LONG handle = 0;
};
// Without classes the class array is empty, as a host passes it for data
// that have no class variable.
RunData SupplyRunData(bool withClasses = true) {
  RunData d;
  d.data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
  if (d.data == nullptr) return d;
  SafeArrayPtr x = FloatArray(SmallX()), y = FloatArray(SmallY());
  SafeArrayPtr c = FloatArray(withClasses ? SmallClasses() : std::vector<float>{});
  SAFEARRAY* xs = x.get();
  SAFEARRAY* ys = y.get();
  SAFEARRAY* cs = c.get();
  if (d.data->SupplyAlgRunData(&xs, &ys, &cs, kSamples, kVars, 1, &d.handle) != S_OK) d.handle = 0;
  SafeArrayPtr methods(SafeArrayCreateVector(VT_I4, 0, 0));
  SAFEARRAY* ms = methods.get();
  TransformOpts options{};
  if (d.handle != 0 && d.data->AddTransformOptions(&ms, &options) != S_OK) d.handle = 0;
  return d;
}

void PrintTo(const NodeRun& run, std::ostream* os) { *os << run.name; }

class HostRunTexts : public RegisteredServersTest {};
class HostNodeRuns : public HostRunTexts, public ::testing::WithParamInterface<NodeRun> {};

// A node id that no warehouse issued names the missing node, once, on a
// fresh object and again on the same object afterwards (the refusal left
// the object as it was, so the host is not told about run states instead).
TEST_P(HostNodeRuns, AMissingNodeSaysSoOnceOnEveryCall) {
  const NodeRun& run = GetParam();
  auto object = CreateObject<IUnknown>(*run.clsid, *run.iid);
  ASSERT_NE(object, nullptr);
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(::testing::Message() << "call " << call);
    (void)TakeComErrorInfo();
    EXPECT_EQ(run.call(object.get(), kMissingNode), E_FAIL);
    const std::string text = ErrorInfoText();
    EXPECT_EQ(text, run.missingText);
    EXPECT_EQ(Occurrences(text, kMissingText), 1u) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryClassThatRunsOnANode, HostNodeRuns, ::testing::ValuesIn(NodeRuns()),
                         [](const ::testing::TestParamInfo<NodeRun>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// The failures a host meets most on data it supplied (options the run
// refuses, a second run on the object, a run without its options record)
// name their cause once, the first call and the next alike.
TEST_F(HostRunTexts, CommonRunFailuresNameEachCauseOnce) {
  for (const NodeRun& run : NodeRuns()) {
    SCOPED_TRACE(run.name);
    RunData d = SupplyRunData();
    ASSERT_NE(d.handle, 0) << ErrorInfoText();
    auto object = CreateObject<IUnknown>(*run.clsid, *run.iid);
    ASSERT_NE(object, nullptr);
    for (int call = 1; call <= 2; ++call) {
      SCOPED_TRACE(::testing::Message() << "call " << call);
      (void)TakeComErrorInfo();
      const HRESULT hr = run.call(object.get(), d.handle);
      const std::string text = ErrorInfoText();
      if (FAILED(hr)) {
        EXPECT_NE(text, "");
      }
      EXPECT_TRUE(EachCauseOnce(text));
    }
  }
}

// After a finished run the object refuses another run by its state, and a
// missing node still by the node.
TEST_F(HostRunTexts, AFinishedRunRefusesARunAgainAndStillNamesAMissingNode) {
  RunData d = SupplyRunData();
  ASSERT_NE(d.handle, 0) << ErrorInfoText();
  auto pls = CreateObject<IDoPLS>(CLSID_CoPLS, IID_IDoPLS);
  ASSERT_NE(pls, nullptr);
  ROptPLSstruct run = SmallPLSRun();
  ASSERT_EQ(pls->RunDW(d.handle, &run), S_OK) << ErrorInfoText();
  EXPECT_EQ(pls->RunDW(d.handle, &run), E_FAIL);
  EXPECT_EQ(ErrorInfoText(), "Client transition failed: Current State = 4, TargetState = 9.");
  EXPECT_EQ(pls->RunDW(kMissingNode, &run), E_FAIL);
  EXPECT_EQ(ErrorInfoText(), "Target not found in the data warehouse.");
  // The refusals left the results as they were.
  LONG cols = 0, rows = 0;
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(pls->GetResultMatrix(plsPerY_RegressionVector, 1, 2, &cols, &rows, &sa), S_OK) << ErrorInfoText();
  EXPECT_EQ(TakeFloats(sa).size(), static_cast<size_t>(kVars));
}

// A run that takes a class column, on data supplied without a class
// variable, says that the data have none and names the run that needs one,
// once; on data with one, a column beyond the count keeps the range text and
// the first column runs.
TEST_F(HostRunTexts, AClassRunOnDataWithoutAClassVariableSaysTheDataHaveNone) {
  struct ClassRun {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    std::function<HRESULT(IUnknown* object, LONG node, LONG column)> call;
  };
  const std::vector<ClassRun> runs = {
      {"PLS-DA", &CLSID_CoPLSDA, &IID_IPLSDA,
       [](IUnknown* o, LONG node, LONG column) {
         ROptPLSDAstruct r = RegressionRecord<ROptPLSDAstruct>(MCENTER, 2, NOVAL, 0);
         return As<IPLSDA>(o)->RunDW(node, column, &r);
       }},
      {"KNN", &CLSID_CoKNN, &IID_IDoKNN,
       [](IUnknown* o, LONG node, LONG column) {
         ROptKNNstruct r{AUTOSCALE, 3};
         return As<IDoKNN>(o)->RunDW(node, column, &r);
       }},
      {"SIMCA", &CLSID_CoSIMCA, &IID_IDoSIMCA,
       [](IUnknown* o, LONG node, LONG column) {
         ROptSIMCAstruct r{};
         r.eScalingChoice = MCENTER;
         r.lNumFactorsToExtract = 1;
         r.fModelingProb = 0.95f;
         r.eScopeChoice = LOCAL;
         return As<IDoSIMCA>(o)->RunDW(node, column, &r);
       }},
  };
  struct Case {
    bool classes;
    LONG column;
    HRESULT hr;
    std::string text;  // "%s" stands for the run's name
  };
  const std::vector<Case> cases = {
      {false, 1, E_FAIL, "The data have no class variable: %s needs one to tell the classes apart."},
      {true, 2, E_FAIL, "CblockIndex must lie between 1 and 1."},
      {true, 1, S_OK, ""},
  };
  for (const ClassRun& run : runs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << run.name << ", classes " << c.classes << ", column " << c.column);
      RunData d = SupplyRunData(c.classes);
      ASSERT_NE(d.handle, 0) << ErrorInfoText();
      auto object = CreateObject<IUnknown>(*run.clsid, *run.iid);
      ASSERT_NE(object, nullptr);
      (void)TakeComErrorInfo();
      EXPECT_EQ(run.call(object.get(), d.handle, c.column), c.hr);
      std::string expected = c.text;
      if (const size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, run.name);
      EXPECT_EQ(ErrorInfoText(), expected);
    }
  }
  // The variable ranking by class weights, on arrays without classes.
  auto rank = CreateObject<IURankVariables>(CLSID_CoRankVariables, IID_IURankVariables);
  ASSERT_NE(rank, nullptr);
  for (VariableSelectMethod method : {FISHER_WEIGHT, VARIANCE_WEIGHT}) {
    SCOPED_TRACE(method);
    udtVariableSelectOptions options{};
    options.eVariableMethod = method;
    options.lngMaxToRank = 3;
    SafeArrayPtr x = FloatArray(SmallX()), none = FloatArray({});
    SAFEARRAY* xs = x.get();
    SAFEARRAY* cs = none.get();
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(rank->Run(&xs, kVars, kSamples, &cs, &options, &result), E_FAIL);
    EXPECT_EQ(ErrorInfoText(), "The data have no class variable: variable ranking needs one to tell the classes apart.");
    VariantClear(&result);
  }
}

// A run on a subset node that the host made itself in the suite's
// warehouse (CoGeneral's GetStorvik; a SUBSET node and its ALGRUN_OPTIONS
// child, no data) says once that the subset holds no data and what the run
// needs. Before, a PLS-DA run read "1:Subset data is missing. 2:Subset data
// is missing.".
TEST_F(HostRunTexts, ARunOnASubsetWithoutDataSaysOnceWhatItNeeds) {
  auto general = CreateObject<IUGeneral>(CLSID_CoGeneral, IID_IUGeneral);
  ASSERT_NE(general, nullptr);
  IUnknown* storvik = nullptr;
  ASSERT_EQ(general->GetStorvik(&storvik), S_OK) << ErrorInfoText();
  ASSERT_NE(storvik, nullptr);
  IShareData* held = nullptr;
  const HRESULT asked = storvik->QueryInterface(IID_IShareData, reinterpret_cast<void**>(&held));
  storvik->Release();
  ASSERT_EQ(asked, S_OK);
  Released<IShareData> warehouse(held);
  // The warehouse's methods answer from the whole error stack: the host
  // clears what a refused run left there before it calls them.
  FoundationC c;
  ASSERT_TRUE(LoadWarehouseC(&c));
  for (const NodeRun& run : NodeRuns()) {
    SCOPED_TRACE(run.name);
    ClearStack(c);
    EXTERN_DATA_WAREHOUSE_ID subset = 0, options = 0;
    ASSERT_EQ(warehouse->AddChild(0, 0, &subset), S_OK);
    ASSERT_EQ(warehouse->Label(subset, edttSUBSET), S_OK);
    ASSERT_EQ(warehouse->AddChild(subset, 0, &options), S_OK);
    ASSERT_EQ(warehouse->Label(options, edttALGRUN_OPTIONS), S_OK);
    auto object = CreateObject<IUnknown>(*run.clsid, *run.iid);
    ASSERT_NE(object, nullptr);
    (void)TakeComErrorInfo();
    EXPECT_EQ(run.call(object.get(), static_cast<LONG>(options)), E_FAIL);
    EXPECT_EQ(ErrorInfoText(), run.emptySubsetText);
    ClearStack(c);
    EXPECT_EQ(warehouse->Remove(subset), S_OK);
  }
}

// A method that a class leaves unimplemented answers E_NOTIMPL; where a
// method of the same class does its work, the text names that method.
TEST_F(HostRunTexts, AnUnimplementedMethodNamesTheOneThatWorks) {
  struct Stub {
    const CLSID* clsid;
    const IID* iid;
    std::function<HRESULT(IUnknown*)> call;
    const char* text;
  };
  const std::vector<Stub> stubs = {
      {&CLSID_CoPCA, &IID_IDoPCA, [](IUnknown* o) { return As<IDoPCA>(o)->RunDW(kMissingNode, nullptr); },
       "CCoPCA::RunDW is not implemented; use IDoPCAEZ::RunEZ."},
      {&CLSID_CoALS, &IID_IDoALS,
       [](IUnknown* o) { return As<IDoALS>(o)->Run(nullptr, 0, 0, nullptr, nullptr); },
       "CCoALS::Run is not implemented; use IDoALS::RunDW."},
      {&CLSID_CoCLS, &IID_IDoCLS,
       [](IUnknown* o) { return As<IDoCLS>(o)->Run(nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr); },
       "CCoCLS::Run is not implemented; use IDoCLS::RunDW."},
      {&CLSID_CoHCA, &IID_IDoHCA,
       [](IUnknown* o) { return As<IDoHCA>(o)->Run(nullptr, 0, 0, nullptr, nullptr); },
       "CCoHCA::Run is not implemented; use IDoHCA::RunDW."},
      {&CLSID_CoKNN, &IID_IDoKNN,
       [](IUnknown* o) { return As<IDoKNN>(o)->Run(nullptr, 0, 0, nullptr, nullptr, nullptr); },
       "CCoKNN::Run is not implemented; use IDoKNN::RunDW."},
      {&CLSID_CoSIMCA, &IID_IDoSIMCA,
       [](IUnknown* o) { return As<IDoSIMCA>(o)->Run(nullptr, 0, 0, nullptr, nullptr); },
       "CCoSIMCA::Run is not implemented; use IDoSIMCA::RunDW."},
      {&CLSID_CoSMCR, &IID_IDoSMCR,
       [](IUnknown* o) { return As<IDoSMCR>(o)->Run(nullptr, 0, 0, nullptr, nullptr); },
       "CCoSMCR::Run is not implemented; use IDoSMCR::RunDW."},
      {&CLSID_CoTransform, &IID_IDoTransform,
       [](IUnknown* o) { return As<IDoTransform>(o)->Run(nullptr, 0, 0, nullptr); },
       "CCoTransform::Run is not implemented; use IDoTransform::RunDW."},
      {&CLSID_CoPLSDA, &IID_IPLSDA,
       [](IUnknown* o) {
         LONG cols = 0, rows = 0;
         SAFEARRAY* sa = nullptr;
         return As<IPLSDA>(o)->GetResultMatrixID(static_cast<PLSDAResult>(0), 1, 1, &cols, &rows, &sa);
       },
       "CCoPLSDA::GetResultMatrixID is not implemented; use IPLSDA::GetResultMatrix."},
      {&CLSID_CoPLSDA, &IID_IPLSDA,
       [](IUnknown* o) {
         SAFEARRAY* sa = nullptr;
         return As<IPLSDA>(o)->GetScalingVectorID(svOffset, FALSE, &sa);
       },
       "CCoPLSDA::GetScalingVectorID is not implemented; use IPLSDA::GetScalingVector."},
      // Without a sibling the text stays as it was.
      {&CLSID_CoCLS, &IID_IDoCLS, [](IUnknown* o) { return As<IDoCLS>(o)->CancelRun(); },
       "CCoCLS::CancelRun is not implemented."},
      {&CLSID_CoPCA, &IID_IDoPCA,
       [](IUnknown* o) {
         float total = 0;
         return As<IDoPCA>(o)->GetTotalVar(&total);
       },
       "CCoPCA::GetTotalVar is not implemented."},
  };
  for (const Stub& stub : stubs) {
    SCOPED_TRACE(stub.text);
    auto object = CreateObject<IUnknown>(*stub.clsid, *stub.iid);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(stub.call(object.get()), E_NOTIMPL);
    EXPECT_EQ(ErrorInfoText(), stub.text);
  }
}

}  // namespace
