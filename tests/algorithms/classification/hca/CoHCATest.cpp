// The HCA run object (CCoHCA) as a host meets it: through IDoHCA on a real
// CoForest of the built Storvik server. RunDW clusters the X of a subset
// (wine, autoscaled, group average: the maximum merge distance of scipy's
// linkage, fixtures/hca_scipy_reference.txt); GetClusterDataSA hands out N
// - 1 CLUSTER_INFO records indexed from 0 as a VT_RECORD array, read back
// through IRecordInfo; a second RunDW replaces the dendrogram; and the
// edges: 20065 before a run, the flag of the variables, a refused linkage,
// the unimplemented methods and null out-pointers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/hca/CCoHCA.h"
#include "algorithms/classification/hca/HCA.h"
#include "foundation/NVector.h"
#include "interfaces/IDoHCA.h"
#include "models/AlgOptions.h"
#include "platwin/typeinfo.h"
#include "tests/algorithms/classification/hca/HCATestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using namespace hcatest;
using testsupport::DescribeErrors;
using HCAObject = platwin::ComObject<CCoHCA>;

ROptHCAstruct Options(ScalingChoice scaling, LONG linkage, VARIANT_BOOL samples, LONG distance = EUCLIDEAN) {
  ROptHCAstruct r{};
  r.eScalingChoice = scaling;
  r.eLinkageMethod = static_cast<LinkageMethod>(linkage);
  r.eDistance = static_cast<DistanceMetric>(distance);
  r.vbLinkSamples = samples;
  return r;
}

// The largest height of scipy's linkage of a case.
double ScipyMaximum(const std::string& data, const std::string& method) {
  double maximum = -1;
  bool inCase = false;
  algtest::ReadFixtureLines(ALG_FIXTURES, "hca_scipy_reference.txt", [&](const std::string& key, std::istream& s) {
    if (key == "case") {
      std::string d, m;
      s >> d >> m;
      inCase = d == data && m == method;
    } else if (key == "heights" && inCase) {
      maximum = algtest::ReadNumbers(s).back();
    }
  });
  return maximum;
}

// One answer of GetClusterDataSA, its records read through IRecordInfo.
struct Dendrogram {
  HRESULT hr = E_FAIL;
  float maximum = -1;
  LONG count = -1;
  VARTYPE vt = VT_EMPTY;
  LONG lower = -1, upper = -1;
  ULONG recordSize = 0;
  std::vector<Record> records;
};

Dendrogram Get(IDoHCA* hca) {
  Dendrogram d;
  SAFEARRAY* sa = nullptr;
  d.hr = hca->GetClusterDataSA(&d.maximum, &d.count, &sa);
  if (sa == nullptr) return d;
  SafeArrayGetVartype(sa, &d.vt);
  SafeArrayGetLBound(sa, 1, &d.lower);
  SafeArrayGetUBound(sa, 1, &d.upper);
  IRecordInfo* info = nullptr;
  EXPECT_EQ(SafeArrayGetRecordInfo(sa, &info), S_OK);
  if (info != nullptr) {
    info->GetSize(&d.recordSize);
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(sa, &data), S_OK);
    for (LONG i = 0; data != nullptr && i <= d.upper - d.lower; ++i) {
      void* element = static_cast<char*>(data) + static_cast<size_t>(i) * d.recordSize;
      Record r;
      VARIANT v;
      VariantInit(&v);
      info->GetField(element, u"idxHi", &v);
      r.hi = v.lVal;
      info->GetField(element, u"idxLo", &v);
      r.lo = v.lVal;
      info->GetField(element, u"nSamps", &v);
      r.n = v.lVal;
      info->GetField(element, u"mrDist", &v);
      r.sim = v.fltVal;
      d.records.push_back(r);
    }
    SafeArrayUnaccessData(sa);
    info->Release();
  }
  SafeArrayDestroy(sa);
  return d;
}

class CoHCATest : public cobasetest::GlobalWarehouseTest {
 protected:
  static void SetUpTestSuite() {
    GlobalWarehouseTest::SetUpTestSuite();
    // As the Calvex module does when it loads.
    ASSERT_EQ(CCoHCA::RegisterClusterInfoRecord(), S_OK);
  }
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    if (HasFatalFailure()) return;
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }

  // The options node of a subset of `rows` (samples by variables) holding
  // HCA options of `record`.
  EXTERN_DATA_WAREHOUSE_ID Nodes(const std::vector<std::vector<float>>& rows, const ROptHCAstruct& record) {
    const ULONG n = static_cast<ULONG>(rows.size()), p = static_cast<ULONG>(rows[0].size());
    NVectorFloat* x = cobasetest::MakeFloats(p, n, [&](ULONG c, ULONG r) { return rows[r - 1][c - 1]; });
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node = cobasetest::RunOptionsNode(dw_, x, nullptr, new HCAOptions(&record), &dataset);
    datasets_.push_back(dataset);
    return node;
  }
  static testsupport::Released<HCAObject> NewObject() { return testsupport::Released<HCAObject>(HCAObject::New()); }

  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

TEST_F(CoHCATest, RunDWGivesTheDendrogramAsClusterInfoRecords) {
  const auto& wine = Data("wine");
  ROptHCAstruct record = Options(AUTOSCALE, GROUPAVG, VARIANT_TRUE);
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(wine, record);
  auto hca = NewObject();
  ASSERT_EQ(hca->RunDW(static_cast<LONG>(node), &record), S_OK) << DescribeErrors();
  const Dendrogram d = Get(hca.get());
  ASSERT_EQ(d.hr, S_OK) << DescribeErrors();
  const LONG n = static_cast<LONG>(wine.size());
  EXPECT_EQ(d.count, n - 1);
  EXPECT_EQ(d.vt, VT_RECORD);
  EXPECT_EQ(d.lower, 0);
  EXPECT_EQ(d.upper, n - 2);
  EXPECT_EQ(d.recordSize, 16u);
  const double scipy = ScipyMaximum("wine_samples", "GROUPAVG");
  EXPECT_NEAR(d.maximum, scipy, 1e-5 * scipy);
  // The records are those of the computation, in order.
  const Outcome o = Read(*hca->GetComputation());
  ASSERT_EQ(d.records.size(), o.records.size());
  for (size_t i = 0; i < o.records.size(); ++i) {
    EXPECT_EQ(d.records[i].hi, o.records[i].hi);
    EXPECT_EQ(d.records[i].lo, o.records[i].lo);
    EXPECT_EQ(d.records[i].n, o.records[i].n);
    EXPECT_EQ(d.records[i].sim, o.records[i].sim);
  }
  EXPECT_EQ(d.records.back().n, n);
  // Nothing is written under the options node.
  EXPECT_TRUE(cobasetest::Children(dw_, node).empty());
}

TEST_F(CoHCATest, ASecondRunDWReplacesTheDendrogramAndOnlyMinusOneLinksSamples) {
  const std::vector<std::vector<float>> rows = {{0, 1, 5, 0}, {0, 1, 5, 1}, {0, 1, 6, 0}};
  ROptHCAstruct record = Options(NOSCALE, SINGLE, VARIANT_TRUE);
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(rows, record);
  auto hca = NewObject();
  ASSERT_EQ(hca->RunDW(static_cast<LONG>(node), &record), S_OK) << DescribeErrors();
  EXPECT_EQ(Get(hca.get()).count, 2);  // 3 samples
  for (VARIANT_BOOL flag : {VARIANT_BOOL(1), VARIANT_BOOL(0)}) {
    record.vbLinkSamples = flag;
    ASSERT_EQ(hca->RunDW(static_cast<LONG>(node), &record), S_OK) << DescribeErrors();
    const Dendrogram d = Get(hca.get());
    EXPECT_EQ(d.count, 3) << flag;  // 4 variables
    ASSERT_EQ(d.records.size(), 3u);
    EXPECT_EQ(d.records[0].hi, 4);
    EXPECT_EQ(d.records[0].lo, 1);
  }
  // Without a record the node's options serve again.
  ASSERT_EQ(hca->RunDW(static_cast<LONG>(node), nullptr), S_OK) << DescribeErrors();
  EXPECT_EQ(Get(hca.get()).count, 3);
}

TEST_F(CoHCATest, GettingTheDendrogramBeforeARunFailsWith20065) {
  auto hca = NewObject();
  float maximum = 0;
  LONG count = 0;
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(hca->GetClusterDataSA(&maximum, &count, &sa), E_FAIL);
  EXPECT_EQ(sa, nullptr);
  EXPECT_EQ(testsupport::FindError(ALGERR_NO_RESULTS).code, ALGERR_NO_RESULTS);
  EXPECT_NE(testsupport::ErrorInfoText().find("No results"), std::string::npos);
  // Null out-pointers are refused.
  EXPECT_EQ(hca->GetClusterDataSA(nullptr, &count, &sa), E_POINTER);
  EXPECT_EQ(hca->GetClusterDataSA(&maximum, &count, nullptr), E_POINTER);
}

TEST_F(CoHCATest, ARefusedRunFailsWithTheReasonAndKeepsNoRecords) {
  ROptHCAstruct record = Options(NOSCALE, 7, VARIANT_TRUE);
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes({{0, 1}, {1, 1}, {3, 1}}, record);
  auto hca = NewObject();
  EXPECT_EQ(hca->RunDW(static_cast<LONG>(node), &record), E_FAIL);
  EXPECT_NE(testsupport::ErrorInfoText().find("Linkage Method is not valid."), std::string::npos);
  const Dendrogram d = Get(hca.get());
  EXPECT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.count, 0);
  // A node without a subset above it: 20801.
  EXTERN_DATA_WAREHOUSE_ID lone = 0;
  ASSERT_EQ(dw_->AddChild(0, 3, &lone), S_OK);
  EXPECT_EQ(hca->RunDW(static_cast<LONG>(lone), &record), E_FAIL);
  EXPECT_EQ(testsupport::FindError(ALGERR_SUBSET_NOT_FOUND).code, ALGERR_SUBSET_NOT_FOUND);
  dw_->Remove(lone);
}

TEST_F(CoHCATest, TheArrayRunTheRecipeCancelAndProgressAreNotImplemented) {
  auto hca = NewObject();
  float progress = 0;
  EXPECT_EQ(hca->Initialize(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(hca->SetTransformHelper(static_cast<TransformHelperItem>(0), nullptr, 0, 0), E_NOTIMPL);
  EXPECT_EQ(hca->Run(nullptr, 0, 0, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(hca->CancelRun(), E_NOTIMPL);
  EXPECT_EQ(hca->GetProgress(&progress), E_NOTIMPL);
  IDoHCA* itf = nullptr;
  ASSERT_EQ(hca->QueryInterface(IID_IDoHCA, reinterpret_cast<void**>(&itf)), S_OK);
  itf->Release();
}

}  // namespace
