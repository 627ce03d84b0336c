// SIMCA as an outside host walks it (this program links only the platform
// layer and includes only interfaces/): CoWarehouseData puts two thirds of
// iris with its classes (1..3) into the suite's warehouse, CoSIMCA runs on
// them (the classes read from the C block) and hands out its tables in
// their shapes, CoAlgLinkedModel takes the run's model (following the run's
// factor counts) and saves it, and CoSIMCAPredict classifies the held-out
// third with the model in memory and with the file loaded by CoModel, alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IDoSIMCA.h"
#include "interfaces/IModel.h"
#include "interfaces/ISIMCAPredict.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace hostsupport;
using namespace testsupport;

namespace {

// Iris: the samples whose number is not a multiple of 3 train, the others
// are held out; classes 1..3.
struct Iris {
  // One inner vector per sample, holding its four measurements without the class. calClasses runs
  // parallel to cal, so both must grow together.
  std::vector<std::vector<float>> cal, held;
  std::vector<float> calClasses;
};

const Iris& Data() {
  static const Iris data = [] {
    Iris d;
    int i = 0;
    for (std::vector<float> v : CsvRows("core/iris.csv")) {
      // The last field of a row holds the class counted from 0; adding 1 gives the 1..3 the run is
      // supplied with.
      const float c = v.back() + 1.0f;
      v.pop_back();
      // The index counts from 0, so i = 0 and 1 train, i = 2 is held out, and so on. The 150 rows
      // split into 100 and 50.
      if (i % 3 != 2) {
        d.cal.push_back(v);
        d.calClasses.push_back(c);
      } else {
        d.held.push_back(v);
      }
      ++i;
    }
    return d;
  }();
  return data;
}

class HostClassificationRoad : public RegisteredServersTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RegisteredServersTest::SetUp());
    // The table shapes expected below rest on this split, so a missing or changed data file stops
    // the test here.
    ASSERT_EQ(Data().cal.size(), 100u);
    folder_ = FreshTestFolder("");
  }
  std::string folder_;
};

TEST_F(HostClassificationRoad, ASIMCAModelRunAndSavedPredictsAlikeFromItsFile) {
  const Iris& d = Data();
  const LONG n = static_cast<LONG>(d.cal.size()), p = 4, m = static_cast<LONG>(d.held.size());
  auto data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
  ASSERT_NE(data, nullptr);
  SafeArrayPtr x = FloatArray(ColumnMajor(d.cal)), c = FloatArray(d.calClasses);
  // The interface takes the address of a SAFEARRAY pointer, so plain copies are passed while x and
  // c keep ownership. Both must outlive the call.
  SAFEARRAY* xs = x.get();
  SAFEARRAY* cs = c.get();
  SAFEARRAY* none = nullptr;
  LONG handle = 0;
  // Rows come before columns here, and the Y block is a null array with a count of 0.
  ASSERT_EQ(data->SupplyAlgRunData(&xs, &none, &cs, n, p, 0, &handle), S_OK) << ErrorInfoText();
  ASSERT_NE(handle, 0);

  auto simca = CreateObject<IDoSIMCA>(CLSID_CoSIMCA, IID_IDoSIMCA);
  ASSERT_NE(simca, nullptr);
  ROptSIMCAstruct run{};
  run.eScalingChoice = AUTOSCALE;
  run.lNumFactorsToExtract = 3;
  run.fModelingProb = 0.95f;
  run.eScopeChoice = LOCAL;
  ASSERT_EQ(simca->RunDW(handle, 1, &run), S_OK) << ErrorInfoText();
  // Fetches one table together with its answer and shape, so a failure shows up in the caller's
  // checks. The class defaults to 1, which is the class all the per-class shapes below refer to.
  auto get = [&](SIMCAResult which, LONG child = 1) {
    ResultTable s;
    SAFEARRAY* sa = nullptr;
    s.hr = simca->GetResultMatrix(which, child, nullptr, &s.cols, &s.rows, &sa);
    s.values = TakeFloats(sa);
    return s;
  };
  struct Expected {
    SIMCAResult which;
    LONG cols, rows;
  };
  // Shapes are columns, then rows. The 34 rows are class 1's training samples: of its 50 flowers,
  // at i = 0..49, the 16 with i % 3 == 2 are held out.
  for (const Expected& e : {Expected{simcaGPCAAllScores, 3, n}, Expected{simcaClassDistances, 3, n},
                            Expected{simcaClassDistanceCutoffs, 1, 3}, Expected{simcaMisclassifications, 4, 3},
                            Expected{simcaInterclassResiduals, 3, 3}, Expected{simcaDiscriminatingPower, 1, p},
                            Expected{simcaTotalModelingPower, 1, p}, Expected{simcaPerClassEigenvalues, 3, 3},
                            Expected{simcaPerClassLoadings, 3, p}, Expected{simcaPerClassOutlierDiagnostics, 3, 34},
                            Expected{simcaPerClassOutlierDiagnosticCutoffs, 1, 3},
                            Expected{simcaPerClassModelingPower, 3, p}, Expected{simcaPerClassGPCAScores, 3, 34},
                            Expected{simcaAlgRunX, p, n}}) {
    const ResultTable s = get(e.which);
    EXPECT_EQ(s.hr, S_OK) << e.which << ": " << ErrorInfoText();
    EXPECT_EQ(s.cols, e.cols) << e.which;
    EXPECT_EQ(s.rows, e.rows) << e.which;
  }
  // Each training sample must land in exactly one cell of the table, so the cells add up to 100.
  // Whole numbers this small are exact in a float, which allows the equality check.
  float counted = 0.0f;
  for (float v : get(simcaMisclassifications).values) counted += v;
  EXPECT_EQ(counted, static_cast<float>(n));

  // Class 2 at 2 factors; the linked model follows the run.
  SafeArrayPtr two = FloatArray({2});
  SAFEARRAY* twos = two.get();
  LONG cols = 0, rows = 0;
  SAFEARRAY* sa = nullptr;
  // Asking for class 2 at 2 factors also makes the run keep that count, as the check of best[1]
  // shows. It has to happen before Create, which takes the counts the run holds at that moment.
  ASSERT_EQ(simca->GetResultMatrix(simcaClassDistances, 2, &twos, &cols, &rows, &sa), S_OK) << ErrorInfoText();
  TakeFloats(sa);
  ASSERT_EQ(simca->GetBestIForAllClasses(&sa), S_OK);
  const std::vector<float> best = TakeFloats(sa);
  ASSERT_EQ(best.size(), 3u);
  // The list counts from 0, so class 2 is entry 1.
  EXPECT_EQ(best[1], 2.0f);
  auto linked = CreateObject<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel);
  ASSERT_NE(linked, nullptr);
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  ASSERT_EQ(linked->Create(handle, &algorithm, &model), S_OK) << ErrorInfoText();
  EXPECT_EQ(algorithm, IDSIMCA);
  const std::string modelFile = folder_ + "/iris.mod";
  Bstr file(Wide(modelFile));
  ASSERT_EQ(linked->SaveToFile(file.get()), S_OK) << ErrorInfoText();

  // Classifies the held-out samples with the given model and returns both result tables joined in
  // one vector, so a single comparison covers distances and assigned classes. The vector is empty
  // if the predictor cannot be created or initialized.
  auto predict = [&](LONG modelHandle) {
    auto predictor = CreateObject<IUSIMCAPredict>(CLSID_CoSIMCAPredict, IID_IUSIMCAPredict);
    EXPECT_NE(predictor, nullptr);
    std::vector<float> out;
    if (predictor == nullptr || FAILED(predictor->EZInitialize(modelHandle))) return out;
    SafeArrayPtr nx = FloatArray(ColumnMajor(d.held));
    SAFEARRAY* nxs = nx.get();
    // Here columns come before rows, the opposite of SupplyAlgRunData.
    EXPECT_EQ(predictor->EZPredict(&nxs, p, m, 0.0f, 0.0f), S_OK) << ErrorInfoText();
    for (SIMCAPredResult which : {simcapredClassDistances, simcapredClassPredicted}) {
      LONG c2 = 0, r2 = 0;
      SAFEARRAY* t = nullptr;
      EXPECT_EQ(predictor->GetResultMatrix(which, 0, &c2, &r2, &t), S_OK) << ErrorInfoText();
      EXPECT_EQ(r2, m);
      const std::vector<float> v = TakeFloats(t);
      out.insert(out.end(), v.begin(), v.end());
    }
    return out;
  };
  const std::vector<float> inMemory = predict(model);
  // Two empty results would agree with each other, so an empty one has to fail before the
  // comparison.
  ASSERT_FALSE(inMemory.empty());
  auto loader = CreateObject<IUModel>(CLSID_CoModel, IID_IUModel);
  ASSERT_NE(loader, nullptr);
  LONG loaded = 0;
  ASSERT_EQ(loader->LoadFromFile(file.get(), &algorithm, &loaded), S_OK) << ErrorInfoText();
  EXPECT_EQ(algorithm, IDSIMCA);
  const std::vector<float> fromFile = predict(loaded);
  ASSERT_EQ(fromFile.size(), inMemory.size());
  // The tolerance is absolute near zero and relative for large values: 1e-5 at 0, and 4e-5 at 3.
  for (size_t i = 0; i < inMemory.size(); ++i)
    EXPECT_NEAR(fromFile[i], inMemory[i], 1e-5 * (1.0 + std::fabs(inMemory[i]))) << i;
}

}  // namespace
