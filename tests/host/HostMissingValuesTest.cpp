// Missing values (1e38, what NaN, NA and empty fields of a text table load
// as) in a run's data, as an outside host meets them (this program links
// only the platform layer and includes only interfaces/): every run refuses
// the block that holds them and says how many there are and where the
// first lies, by its sample and variable as the host supplied them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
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
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace hostsupport;
using namespace testsupport;

namespace {

constexpr LONG kVars = 12;
constexpr LONG kSamples = 10;
constexpr float kMissing = 1e38f;

// A sample's value of a variable, both from 1, in a block stored column
// after column (a column is a variable).
float& At(std::vector<float>& block, LONG sample, LONG variable) {
  return block[static_cast<size_t>((variable - 1) * kSamples + sample - 1)];
}

// Two bands mixed in amounts that change from sample to sample, a response
// and two classes.
struct Data {
  std::vector<float> x, y, classes;
};

Data Clean() {
  Data d;
  d.x.resize(static_cast<size_t>(kVars * kSamples));
  for (LONG v = 1; v <= kVars; ++v) {
    const double b1 = std::exp(-std::pow((v - 4.0) / 2.0, 2)), b2 = std::exp(-std::pow((v - 9.0) / 2.0, 2));
    for (LONG s = 1; s <= kSamples; ++s)
      At(d.x, s, v) = static_cast<float>((0.2 + 0.1 * s) * b1 + (1.1 - 0.08 * s + 0.05 * (s % 3)) * b2 + 0.01 * v);
  }
  for (LONG s = 1; s <= kSamples; ++s) {
    d.y.push_back(static_cast<float>(0.2 + 0.1 * s));
    d.classes.push_back(static_cast<float>(1 + s % 2));
  }
  return d;
}

// Three missing X values; the first in sample order is sample 4's at
// variable 9 (a later variable of an earlier sample comes before an
// earlier variable of a later one).
Data MissingInX() {
  Data d = Clean();
  At(d.x, 7, 2) = kMissing;
  At(d.x, 4, 9) = kMissing;
  At(d.x, 9, 1) = kMissing;
  return d;
}
Data MissingInY() {
  Data d = Clean();
  d.y[5] = kMissing;
  d.y[7] = kMissing;
  return d;
}
Data MissingInClasses() {
  Data d = Clean();
  d.classes[2] = kMissing;
  d.classes[9] = kMissing;
  return d;
}

// The run data on a new data object, one Y column and the classes.
DataHandle Supply(const Data& d) { return SupplyRunData(d.x, d.y, &d.classes, kSamples, kVars, 1); }

// A run of one class on a handle, with a record: its answer.
using Run = std::function<HRESULT(LONG handle)>;

template <class Record>
Run With(const Record& record) {
  return [record](LONG handle) { return RunOnHandle(handle, record).hr; };
}

Run Pls() { return With(RegressionRecord<ROptPLSstruct>(MCENTER, 2, NOVAL, 0)); }
Run Pcr() { return With(RegressionRecord<ROptPCRstruct>(MCENTER, 2, NOVAL, 0)); }
Run Cls() { return With(ClsRecord(NOVAL, 0)); }
Run PlsDa() { return With(RegressionRecord<ROptPLSDAstruct>(MCENTER, 2, NOVAL, 0)); }
Run Pca() { return With(PcaRecord(MCENTER, 2)); }
Run Knn() { return With(KnnRecord(AUTOSCALE, 3)); }
Run Simca() { return With(SimcaRecord(MCENTER, 1)); }
Run Hca() { return With(HcaRecord()); }
Run Smcr() { return With(SmcrRecord()); }
Run Als() { return With(AlsRecord()); }

// A run on data with missing values, the refusal it must give (the
// block's own text) and where it must say they lie.
struct Case {
  const char* name;
  Data (*data)();
  Run run;
  const char* refusal;
  const char* where;
};

constexpr const char* kX = "The X block contains missing values.";
constexpr const char* kXWhere =
    "Missing values: 3; the first is in sample 4 at variable 9 (counted from 1, in the order the data were supplied).";
constexpr const char* kY = "The Y block contains missing values.";
constexpr const char* kYWhere =
    "Missing values: 2; the first is in sample 6 (counted from 1, in the order the data were supplied).";
constexpr const char* kClassWhere =
    "Missing values: 2; the first is in sample 3 (counted from 1, in the order the data were supplied).";

std::vector<Case> Cases() {
  return {
      {"PLS_X", MissingInX, Pls(), kX, kXWhere},
      {"PCR_X", MissingInX, Pcr(), kX, kXWhere},
      {"CLS_X", MissingInX, Cls(), kX, kXWhere},
      {"PLSDA_X", MissingInX, PlsDa(), kX, kXWhere},
      {"PCA_X", MissingInX, Pca(), kX, kXWhere},
      {"KNN_X", MissingInX, Knn(), kX, kXWhere},
      {"SIMCA_X", MissingInX, Simca(), kX, kXWhere},
      {"HCA_X", MissingInX, Hca(), kX, kXWhere},
      {"SMCR_X", MissingInX, Smcr(), kX, kXWhere},
      {"ALS_X", MissingInX, Als(), kX, kXWhere},
      {"PLS_Y", MissingInY, Pls(), kY, kYWhere},
      {"PCR_Y", MissingInY, Pcr(), kY, kYWhere},
      {"CLS_Y", MissingInY, Cls(), kY, kYWhere},
      {"PLSDA_Class", MissingInClasses, PlsDa(), "The Class vector contains missing values.", kClassWhere},
      {"SIMCA_Class", MissingInClasses, Simca(), "The Class vector contains missing values.", kClassWhere},
      {"KNN_Class", MissingInClasses, Knn(), "The class variable contains missing values.", kClassWhere},
  };
}

class HostMissingValues : public RegisteredServersTest, public ::testing::WithParamInterface<Case> {};

TEST_P(HostMissingValues, TheRunIsRefusedSayingHowManyAndWhereTheFirstLies) {
  const Case& c = GetParam();
  const DataHandle h = Supply(c.data());
  ASSERT_NE(h.node, 0) << ErrorInfoText();
  EXPECT_EQ(c.run(h.node), E_FAIL);
  const std::string text = ErrorInfoText();
  EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
  EXPECT_NE(text.find(c.where), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Runs, HostMissingValues, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The array road says the same of the arrays the host hands over.
class HostMissingValuesOnArrays : public RegisteredServersTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RegisteredServersTest::SetUp());
    pls_ = CreateObject<IDoPLS>(CLSID_CoPLS, IID_IDoPLS);
    ASSERT_NE(pls_, nullptr);
    ASSERT_EQ(InitializeWithoutRecipe(pls_.get()), S_OK) << ErrorInfoText();
  }

  // The 2-factor PLS run of the data with missing X on arrays, with the
  // column bitmap given (none when null): its answer.
  HRESULT RunWithMissingX(SAFEARRAY** bitmap) {
    const Data d = MissingInX();
    SafeArrayPtr x = FloatArray(d.x), y = FloatArray(d.y);
    SAFEARRAY* xs = x.get();
    SAFEARRAY* ys = y.get();
    SAFEARRAY* none = nullptr;
    ROptPLSstruct r = RegressionRecord<ROptPLSstruct>(MCENTER, 2, NOVAL, 0);
    return pls_->Run(&xs, kVars, kSamples, &ys, 1, &r, bitmap != nullptr ? bitmap : &none, &none);
  }

  Released<IDoPLS> pls_;
};

TEST_F(HostMissingValuesOnArrays, APlsRunWithMissingXSaysWhereTheFirstLies) {
  EXPECT_EQ(RunWithMissingX(nullptr), E_FAIL);
  const std::string text = ErrorInfoText();
  EXPECT_NE(text.find(kX), std::string::npos) << text;
  EXPECT_NE(text.find(kXWhere), std::string::npos) << text;
}

// With variable 1 excluded by the column bitmap its missing value is not
// read, and the variables keep the numbers the host gave them.
TEST_F(HostMissingValuesOnArrays, VariablesExcludedByTheBitmapAreNotCountedAndKeepTheirNumbers) {
  SAFEARRAY* bitmap = SafeArrayCreateVector(VT_UI1, 0, kVars);
  BYTE* bits = nullptr;
  ASSERT_EQ(SafeArrayAccessData(bitmap, reinterpret_cast<void**>(&bits)), S_OK);
  for (LONG v = 0; v < kVars; ++v) bits[v] = v == 0 ? 1 : 0;
  SafeArrayUnaccessData(bitmap);
  EXPECT_EQ(RunWithMissingX(&bitmap), E_FAIL);
  SafeArrayDestroy(bitmap);
  const std::string text = ErrorInfoText();
  EXPECT_NE(text.find("Missing values: 2; the first is in sample 4 at variable 9 "), std::string::npos) << text;
}

}  // namespace
