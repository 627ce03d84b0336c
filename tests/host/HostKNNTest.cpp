// The KNN road as an outside host walks it (this program links only the
// platform layer and includes only interfaces/): CoWarehouseData puts two
// thirds of iris (X and the class column) into the suite's warehouse, CoKNN
// runs on it (autoscaled, max K 10) and hands out every table in its shape;
// a second CoKNN restored from the first one's arrays gives the same votes;
// CoAlgLinkedModel takes the run's model (with the run's X) and saves it;
// CoKNNPredict classifies the held-out third with it, and a fresh process
// (a child of this test) that loads the file with CoModel classifies it
// alike.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IDoKNN.h"
#include "interfaces/IKNNPredict.h"
#include "interfaces/IModel.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace hostsupport;
using namespace testsupport;

namespace {

constexpr LONG kVars = 4, kMaxK = 10;
constexpr const char* kChildModel = "VELMARIN_KNN_HOST_MODEL";
constexpr const char* kChildData = "VELMARIN_KNN_HOST_DATA";
constexpr const char* kChildOut = "VELMARIN_KNN_HOST_OUT";

// Iris: the samples 3, 6, 9, ... held out, the others for the run; X
// column after column, classes 1..3.
struct Iris {
  std::vector<float> trainX, testX, trainC, testC;
  LONG train = 0, test = 0;
};
const Iris& Data() {
  static const Iris iris = [] {
    Iris d;
    std::vector<std::vector<float>> rows[2];
    int i = 0;
    for (const std::vector<float>& row : CsvRows("core/iris.csv")) {
      ++i;
      if (row.size() != kVars + 1) continue;
      rows[i % 3 == 0 ? 1 : 0].push_back(row);
    }
    for (int part = 0; part < 2; ++part) {
      std::vector<float>& x = part == 0 ? d.trainX : d.testX;
      std::vector<float>& c = part == 0 ? d.trainC : d.testC;
      for (LONG j = 0; j < kVars; ++j)
        for (const auto& r : rows[part]) x.push_back(r[static_cast<size_t>(j)]);
      for (const auto& r : rows[part]) c.push_back(r[kVars] + 1.0f);
    }
    d.train = static_cast<LONG>(d.trainC.size());
    d.test = static_cast<LONG>(d.testC.size());
    return d;
  }();
  return iris;
}

ResultTable Result(IDoKNN* knn, KNNResult which, LONG k = 0) {
  ResultTable t;
  SAFEARRAY* sa = nullptr;
  t.hr = knn->GetResultMatrix(which, k, &t.cols, &t.rows, &sa);
  t.values = TakeFloats(sa);
  return t;
}

// The predicted classes and the class fit of the held-out samples.
std::vector<float> Classify(IUKNNPredict* predictor, LONG model, SAFEARRAY* x) {
  std::vector<float> out;
  EXPECT_EQ(predictor->EZInitialize(model), S_OK) << ErrorInfoText();
  EXPECT_EQ(predictor->EZPredict(&x, kVars, Data().test, 0.95f), S_OK) << ErrorInfoText();
  for (KNNPredResult which : {knnpredClassPredicted, knnpredClassFit}) {
    LONG c = 0, r = 0;
    SAFEARRAY* sa = nullptr;
    EXPECT_EQ(predictor->GetResultMatrix(which, 0, &c, &r, &sa), S_OK) << ErrorInfoText();
    EXPECT_EQ(r, Data().test);
    const std::vector<float> v = TakeFloats(sa);
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

class HostKNN : public RegisteredServersTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RegisteredServersTest::SetUp());
    ASSERT_EQ(Data().train + Data().test, 150);
  }
};

TEST_F(HostKNN, ARunItsTablesItsRestoreAndItsSavedModelInAFreshProcess) {
  const Iris& d = Data();
  auto data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
  ASSERT_NE(data, nullptr);
  SafeArrayPtr x(FloatArray(d.trainX)), c(FloatArray(d.trainC));
  SAFEARRAY* xs = x.get();
  SAFEARRAY* cs = c.get();
  SAFEARRAY* none = nullptr;
  LONG handle = 0;
  ASSERT_EQ(data->SupplyAlgRunData(&xs, &none, &cs, d.train, kVars, 0, &handle), S_OK) << ErrorInfoText();
  SafeArrayPtr methods(SafeArrayCreateVector(VT_I4, 0, 0));
  SAFEARRAY* ms = methods.get();
  TransformOpts transform{};
  ASSERT_EQ(data->AddTransformOptions(&ms, &transform), S_OK) << ErrorInfoText();

  auto knn = CreateObject<IDoKNN>(CLSID_CoKNN, IID_IDoKNN);
  ASSERT_NE(knn, nullptr);
  ROptKNNstruct options{AUTOSCALE, kMaxK};
  ASSERT_EQ(knn->RunDW(handle, 1, &options), S_OK) << ErrorInfoText();
  LONG best = 0;
  ASSERT_EQ(knn->GetBestK(&best), S_OK);
  EXPECT_GE(best, 1);
  EXPECT_LE(best, kMaxK);
  const struct {
    KNNResult which;
    LONG cols, rows;
  } shapes[] = {{knnMisses, 1, kMaxK},         {knnVotesWithClassIndices, kMaxK, d.train},
                {knnVotesWithClassValues, kMaxK, d.train}, {knnMisclassifcations, 3, 3},
                {knnClassFit, 3, d.train},     {knnClassIndices, 1, d.train},
                {knnClassInfo, 2, 3},          {knnNearDistanceStats, 2, 3},
                {knnAlgRunX, kVars, d.train},  {knnPreprocessedX, kVars, d.train}};
  for (const auto& s : shapes) {
    const ResultTable t = Result(knn.get(), s.which);
    ASSERT_EQ(t.hr, S_OK) << s.which << ": " << ErrorInfoText();
    EXPECT_EQ(t.cols, s.cols) << s.which;
    EXPECT_EQ(t.rows, s.rows) << s.which;
  }
  // Above the maximum K: refused, with its description.
  EXPECT_EQ(Result(knn.get(), knnMisclassifcations, kMaxK + 1).hr, E_FAIL);
  EXPECT_NE(ErrorInfoText().find("NumNeighbors"), std::string::npos);

  // A second object restored from the first one's arrays.
  const ResultTable indices = Result(knn.get(), knnClassIndices), info = Result(knn.get(), knnClassInfo),
              votes = Result(knn.get(), knnVotesWithClassIndices);
  SAFEARRAY* sa = nullptr;
  ASSERT_EQ(knn->GetScalingVector(svOffset, &sa), S_OK);
  const std::vector<float> offset = TakeFloats(sa);
  ASSERT_EQ(knn->GetScalingVector(svFactor, &sa), S_OK);
  const std::vector<float> factor = TakeFloats(sa);
  auto restored = CreateObject<IDoKNNRestore>(CLSID_CoKNN, IID_IDoKNNRestore);
  SafeArrayPtr a(FloatArray(indices.values)), b(FloatArray(info.values)), v(FloatArray(votes.values)),
      o(FloatArray(offset)), f(FloatArray(factor));
  SAFEARRAY *pa = a.get(), *pb = b.get(), *pv = v.get(), *po = o.get(), *pf = f.get();
  ASSERT_EQ(restored->RestoreAlg(handle, &pa, &pb, &pv, &po, &pf, 3, best), S_OK) << ErrorInfoText();
  Released<IDoKNN> again;
  {
    IDoKNN* itf = nullptr;
    ASSERT_EQ(restored->QueryInterface(IID_IDoKNN, reinterpret_cast<void**>(&itf)), S_OK);
    again.reset(itf);
  }
  EXPECT_EQ(Result(again.get(), knnVotesWithClassValues).values, Result(knn.get(), knnVotesWithClassValues).values);
  EXPECT_EQ(Result(again.get(), knnMisclassifcations).values, Result(knn.get(), knnMisclassifcations).values);

  // The linked model takes the run's X and K; its file classifies the
  // held-out third in a fresh process as here.
  auto linked = CreateObject<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel);
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  ASSERT_EQ(linked->Create(handle, &algorithm, &model), S_OK) << ErrorInfoText();
  EXPECT_EQ(algorithm, IDKNN);
  const std::string folder = FreshTestFolder("");
  const std::string modelFile = folder + "/iris_knn.mod", dataFile = folder + "/iris_test.txt";
  Bstr file(Wide(modelFile));
  ASSERT_EQ(linked->SaveToFile(file.get()), S_OK) << ErrorInfoText();
  auto predictor = CreateObject<IUKNNPredict>(CLSID_CoKNNPredict, IID_IUKNNPredict);
  SafeArrayPtr test(FloatArray(d.testX));
  const std::vector<float> here = Classify(predictor.get(), model, test.get());
  ASSERT_EQ(here.size(), static_cast<size_t>(4 * d.test));
  LONG right = 0;
  for (LONG t = 0; t < d.test; ++t) right += here[static_cast<size_t>(t)] == d.testC[static_cast<size_t>(t)];
  EXPECT_GE(right, d.test * 9 / 10);
  {
    std::ofstream out(dataFile);
    out.precision(9);
    for (float value : d.testX) out << value << '\n';
  }
  ASSERT_TRUE(RunSelfInFreshProcess("HostKNNChild.ClassifiesWithTheSavedModel",
                                    {std::string(kChildModel) + "=" + modelFile,
                                     std::string(kChildData) + "=" + dataFile,
                                     std::string(kChildOut) + "=" + folder + "/answers.txt"}));
  std::stringstream answers(ReadFile(folder + "/answers.txt"));
  std::vector<float> fresh;
  for (float value = 0; answers >> value;) fresh.push_back(value);
  ASSERT_EQ(fresh.size(), here.size()) << "the child failed";
  for (size_t i = 0; i < fresh.size(); ++i) EXPECT_NEAR(fresh[i], here[i], 1e-4 * (1 + std::fabs(here[i]))) << i;
}

// Created by a host before any run, both objects refuse a result asked for
// with a null out-pointer, and before a run any result, with error
// information.
TEST_F(HostKNN, NullOutPointersAndResultsBeforeARunAreRefusedWithErrorInformation) {
  auto knn = CreateObject<IDoKNN>(CLSID_CoKNN, IID_IDoKNN);
  auto predictor = CreateObject<IUKNNPredict>(CLSID_CoKNNPredict, IID_IUKNNPredict);
  ASSERT_NE(knn, nullptr);
  ASSERT_NE(predictor, nullptr);
  LONG cols = 0, rows = 0;
  SAFEARRAY* sa = nullptr;
  const std::vector<NamedCall> calls = {
      {"IDoKNN::GetResultMatrix", [&] { return knn->GetResultMatrix(knnMisses, 0, &cols, &rows, nullptr); }},
      {"IDoKNN::GetBestK", [&] { return knn->GetBestK(nullptr); }},
      {"IDoKNN::GetClassFitCutoffs", [&] { return knn->GetClassFitCutoffs(0.95f, &sa); }},
      {"IDoKNN::GetScalingVector", [&] { return knn->GetScalingVector(svOffset, &sa); }},
      {"IUKNNPredict::GetResultMatrix",
       [&] { return predictor->GetResultMatrix(knnpredClassPredicted, 0, &cols, &rows, nullptr); }},
      {"IUKNNPredict::GetResultMatrix before Initialize",
       [&] { return predictor->GetResultMatrix(knnpredClassPredicted, 0, &cols, &rows, &sa); }},
  };
  for (const NamedCall& c : calls) {
    ExpectRefusedWithErrorInformation(c.name, c.call);
    EXPECT_EQ(sa, nullptr) << c.name;
  }
}

// The child of ARunItsTablesItsRestoreAndItsSavedModelInAFreshProcess
// (skipped when run on its own): a fresh
// process loads the model file with CoModel and classifies the samples of
// the data file with CoKNNPredict.
TEST(HostKNNChild, ClassifiesWithTheSavedModel) {
  const char* modelFile = std::getenv(kChildModel);
  const char* dataFile = std::getenv(kChildData);
  const char* outFile = std::getenv(kChildOut);
  if (modelFile == nullptr || dataFile == nullptr || outFile == nullptr)
    GTEST_SKIP() << "runs as the child of HostKNN only";
  ASSERT_EQ(dlopen(LibraryPath("Calvex").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "not a fresh process";
  auto loader = CreateObject<IUModel>(CLSID_CoModel, IID_IUModel);
  Bstr name(Wide(modelFile));
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  ASSERT_EQ(loader->LoadFromFile(name.get(), &algorithm, &model), S_OK) << ErrorInfoText();
  ASSERT_EQ(algorithm, IDKNN);
  std::ifstream in(dataFile);
  std::vector<float> x;
  for (float value = 0; in >> value;) x.push_back(value);
  SafeArrayPtr xs(FloatArray(x));
  auto predictor = CreateObject<IUKNNPredict>(CLSID_CoKNNPredict, IID_IUKNNPredict);
  const std::vector<float> answers = Classify(predictor.get(), model, xs.get());
  std::ofstream out(outFile);
  out.precision(9);
  for (float value : answers) out << value << '\n';
}

}  // namespace
