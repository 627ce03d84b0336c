// A PLS predictor's outlier diagnostics as an outside host reads them (this
// program links only the platform layer and includes only interfaces/):
// a 3-factor model of octane from 40 gasoline spectra, without validation
// and with leave-one-out validation, predicts the other 20; each of the
// four columns equals what the host guide says is computed, as numpy
// computes it (tests/data/host/make_prediction_diagnostics_reference.py
// and its output).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IPLSPredict.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace hostsupport;
using namespace testsupport;

namespace {

constexpr size_t kCal = 40;
constexpr LONG kFactors = 3;

// The spectra of samples [first, last) column after column, and their
// octane numbers.
struct Block {
  std::vector<float> x, y;
  LONG vars = 0, samples = 0;
};

Block Samples(const std::vector<std::vector<float>>& rows, size_t first, size_t last) {
  Block b;
  b.vars = static_cast<LONG>(rows[0].size() - 1);
  b.samples = static_cast<LONG>(last - first);
  for (LONG v = 1; v <= b.vars; ++v)
    for (size_t s = first; s < last; ++s) b.x.push_back(rows[s][static_cast<size_t>(v)]);
  for (size_t s = first; s < last; ++s) b.y.push_back(rows[s][0]);
  return b;
}

class HostPredictionDiagnostics : public RegisteredServersTest,
                                  public ::testing::WithParamInterface<const char*> {};

TEST_P(HostPredictionDiagnostics, EveryColumnIsTheDocumentedFormula) {
  const std::string model = GetParam();
  const auto rows = CsvRows("core/gasoline.csv");
  ASSERT_EQ(rows.size(), 60u);
  const Block cal = Samples(rows, 0, kCal), fresh = Samples(rows, kCal, rows.size());

  auto data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
  ASSERT_NE(data, nullptr);
  SafeArrayPtr x = FloatArray(cal.x), y = FloatArray(cal.y);
  SAFEARRAY* xs = x.get();
  SAFEARRAY* ys = y.get();
  SAFEARRAY* none = nullptr;
  LONG handle = 0;
  ASSERT_EQ(data->SupplyAlgRunData(&xs, &ys, &none, cal.samples, cal.vars, 1, &handle), S_OK) << ErrorInfoText();

  auto pls = CreateObject<IDoPLS>(CLSID_CoPLS, IID_IDoPLS);
  ASSERT_NE(pls, nullptr);
  ROptPLSstruct record = model == "noval" ? RegressionRecord<ROptPLSstruct>(MCENTER, kFactors, NOVAL, 0)
                                          : RegressionRecord<ROptPLSstruct>(MCENTER, kFactors, CROSS, 1);
  ASSERT_EQ(pls->RunDW(handle, &record), S_OK) << ErrorInfoText();
  // The model predicts with all three factors.
  ASSERT_EQ(ResultMatrix(pls.get(), plsPerY_RegressionVector, 1, kFactors).hr, S_OK) << ErrorInfoText();
  auto linked = CreateObject<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel);
  ASSERT_NE(linked, nullptr);
  ALGO_ID algorithm = NO_ALGO;
  LONG modelHandle = 0;
  ASSERT_EQ(linked->Create(handle, &algorithm, &modelHandle), S_OK) << ErrorInfoText();
  BSTR text = nullptr;
  ASSERT_EQ(linked->GetInfo(miBestSettingLONG, 1, &text), S_OK) << ErrorInfoText();
  ASSERT_EQ(TakeBstr(text), std::to_string(kFactors));

  auto predictor = CreateObject<IUPLSPredict>(CLSID_CoPLSPredict, IID_IUPLSPredict);
  ASSERT_NE(predictor, nullptr);
  ASSERT_EQ(predictor->EZInitialize(modelHandle), S_OK) << ErrorInfoText();
  SafeArrayPtr newX = FloatArray(fresh.x);
  SAFEARRAY* nx = newX.get();
  ASSERT_EQ(predictor->EZPredict(&nx, fresh.vars, fresh.samples, 0.0f), S_OK) << ErrorInfoText();
  const ResultTable d = ResultMatrix(predictor.get(), plspredPerYOutlierDiagnostics, 1, 0);
  ASSERT_EQ(d.hr, S_OK) << ErrorInfoText();
  ASSERT_EQ(d.cols, 4);
  ASSERT_EQ(d.rows, fresh.samples);

  const auto reference = KeyedReference("host/prediction_diagnostics_reference.txt", {});
  const char* const columns[] = {"mahal", "F", "P", "leverage"};
  for (size_t c = 0; c < 4; ++c) {
    const std::vector<double>& want = reference.at(model + "_" + columns[c]);
    ASSERT_EQ(want.size(), static_cast<size_t>(fresh.samples)) << columns[c];
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_NEAR(d.values[c * want.size() + i], want[i], 2e-4 * std::max(1.0, std::fabs(want[i])))
          << columns[c] << ", new sample " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Models, HostPredictionDiagnostics, ::testing::Values("noval", "loo"));

}  // namespace
