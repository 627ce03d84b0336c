// A classification road from CSV files as an outside host walks it (this
// program links only the platform layer and includes only interfaces/):
// CoFileData reads no CSV, so the warehouse opens each file under a node of
// the host's own (IShareData::Open), writes the node out as an xlsx
// workbook (IShareData::Create), which keeps every float to its last bit,
// and CoFileData loads that workbook; its X and class
// blocks go to CoWarehouseData with an SNV and Savitzky-Golay derivative
// recipe; CoPLSDA runs with leave-one-out validation; CoAlgLinkedModel saves
// the model; CoModel loads the file and CoPLSDAPredict predicts the new
// samples from arrays. The counts the run keeps, every class's PRESS, the
// predictions at every count, the class lists and the misclassifications
// equal numpy and scikit-learn (tests/data/host/make_plsda_csv_reference.py
// and plsda_csv_reference.txt, from the gasoline spectra in three octane
// classes). NaN, NA and empty fields of a CSV file reach the run as
// missing values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/FoundationC.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IFileData.h"
#include "interfaces/IModel.h"
#include "interfaces/IPLSDA.h"
#include "interfaces/IPLSDAPredict.h"
#include "interfaces/IShareData.h"
#include "interfaces/IWarehouseData.h"
#include "interfaces/TransformOpts.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace hostsupport;
using namespace testsupport;

namespace {

constexpr LONG kFactors = 6;

// The values of plsda_csv_reference.txt by key ("best", "press 2",
// "pred 3 4", ...); none for a key it lacks.
const std::vector<double>& Ref(const std::string& key) {
  static const std::map<std::string, std::vector<double>> values =
      KeyedReference("host/plsda_csv_reference.txt", {{"pred", 2}, {"press", 1}});
  static const std::vector<double> none;
  auto found = values.find(key);
  return found == values.end() ? none : found->second;
}

// The gasoline spectra as their file writes them (each value's text), one
// row per sample.
std::vector<std::vector<std::string>> SpectraTexts() {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(TestDataFolder() + "/core/gasoline.csv");
  std::string line;
  std::getline(in, line);  // the names
  while (std::getline(in, line)) {
    std::stringstream cells(line);
    std::string cell;
    std::vector<std::string> row;
    std::getline(cells, cell, ',');  // the octane
    while (std::getline(cells, cell, ',')) row.push_back(cell);
    rows.push_back(row);
  }
  return rows;
}

// A CSV file of the calibration samples (number not a multiple of 3) or of
// the new ones: a name line (the corner field empty, "*" before the class
// column), then a sample per line, its name first; and the values it holds
// column after column, for the comparison with what the road reads back.
struct CsvFile {
  std::string path;
  LONG cols = 0, rows = 0;
  std::vector<float> x, classes;
};

CsvFile WriteCsv(const std::string& path, bool calibration) {
  const std::vector<std::vector<std::string>> spectra = SpectraTexts();
  const std::vector<double>& classes = Ref("class");
  CsvFile f;
  f.path = path;
  std::vector<size_t> samples;
  for (size_t i = 0; i < spectra.size() && i < classes.size(); ++i)
    if ((i % 3 != 2) == calibration) samples.push_back(i);
  if (samples.empty()) return f;
  f.cols = static_cast<LONG>(spectra[0].size());
  f.rows = static_cast<LONG>(samples.size());
  std::string text;
  for (LONG c = 0; c < f.cols; ++c) text += ",nm" + std::to_string(900 + 2 * c);
  text += ",*octane class\r\n";
  for (size_t i : samples) {
    text += "gasoline " + std::to_string(i + 1);
    for (const std::string& v : spectra[i]) text += "," + v;
    text += "," + std::to_string(static_cast<int>(classes[i])) + "\r\n";
    f.classes.push_back(static_cast<float>(classes[i]));
  }
  for (LONG c = 0; c < f.cols; ++c)
    for (size_t i : samples) f.x.push_back(std::stof(spectra[i][static_cast<size_t>(c)]));
  WriteFile(path, text);
  return f;
}

// What the host reads of a table: its X and class blocks and their counts.
struct Blocks {
  LONG xCols = 0, xRows = 0, cCols = 0, cRows = 0;
  SafeArrayPtr x, c;
};

class HostCsvClassificationRoad : public RegisteredServersTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RegisteredServersTest::SetUp());
    ASSERT_EQ(Ref("dims").size(), 5u) << "cannot read plsda_csv_reference.txt";
    folder_ = FreshTestFolder("");
    forest_ = CreateObject<IShareData>(CLSID_CoForest, IID_IShareData);
    ASSERT_NE(forest_, nullptr);
    // The warehouse's methods answer from the whole error stack: the host
    // clears it before each call whose own answer it wants.
    ASSERT_TRUE(LoadWarehouseC(&c_));
  }
  void ClearStack() { hostsupport::ClearStack(c_); }

  // The road of a CSV file: opened by the warehouse under a node of the
  // host's (unlabelled: the reader labels it a dataset and puts the X,
  // class and Y blocks below it), written out as an xlsx workbook (Save's
  // flag 2; a workbook holds each value as a double, where an ASCII table
  // keeps seven digits), and that workbook loaded by CoFileData.
  Blocks ReadCsv(const std::string& csv) {
    Blocks b;
    ClearStack();
    EXTERN_DATA_WAREHOUSE_ID target = 0;
    EXPECT_EQ(forest_->AddChild(0, 0, &target), S_OK);
    EXTERN_FILE_TYPE_TAG type = efttCSV;
    EXTERN_DATA_STORAGE_ID opened = 0;
    EXPECT_EQ(forest_->Open(target, csv.c_str(), 0, &type, &opened), S_OK);
    EXPECT_EQ(type, efttCSV);
    EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
    EXPECT_EQ(forest_->GetLabel(target, &label), S_OK);
    EXPECT_EQ(label, edttDATASET);
    for (EXTERN_DATA_TYPE_TAG block : {edttXVAR_DATA, edttCVAR_DATA}) {
      EXTERN_DATA_WAREHOUSE_ID child = 0;
      EXPECT_EQ(forest_->FindChild(block, target, &child), S_OK);
      EXPECT_NE(child, 0u) << "no block labelled " << block;
    }
    const std::string table = csv + ".xlsx";
    EXTERN_DATA_STORAGE_ID written = 0;
    EXPECT_EQ(forest_->Create(target, table.c_str(), efttEXCEL, &written), S_OK);
    EXPECT_EQ(forest_->Save(written, 2), S_OK);
    EXPECT_EQ(forest_->Close(written), S_OK);
    EXPECT_EQ(forest_->Close(opened), S_OK);
    EXPECT_EQ(forest_->Remove(target), S_OK);

    auto file = CreateObject<IUFileData>(CLSID_CoFileData, IID_IUFileData);
    if (file == nullptr) return b;
    Bstr name(Wide(table));
    EXPECT_EQ(file->Load(name.get(), ftEXCEL), S_OK) << ErrorInfoText();
    SAFEARRAY *x = nullptr, *c = nullptr;
    EXPECT_EQ(file->GetData(fiXVAR_DATA, &b.xCols, &b.xRows, &x), S_OK) << ErrorInfoText();
    EXPECT_EQ(file->GetData(fiCVAR_DATA, &b.cCols, &b.cRows, &c), S_OK) << ErrorInfoText();
    b.x.reset(x);
    b.c.reset(c);
    return b;
  }

  // The X and class blocks as a run's data (no Y) on a new CoWarehouseData,
  // which the host keeps while the run needs them; its answer and handle.
  static HRESULT Supply(const Blocks& b, Released<IForAlgRun>* data, LONG* handle) {
    *data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
    if (*data == nullptr) return E_NOINTERFACE;
    SAFEARRAY* x = b.x.get();
    SAFEARRAY* c = b.c.get();
    SAFEARRAY* none = nullptr;
    return (*data)->SupplyAlgRunData(&x, &none, &c, b.xRows, b.xCols, 0, handle);
  }

  std::string folder_;
  Released<IShareData> forest_;
  FoundationC c_;
};

void ExpectNear(const std::vector<float>& got, const std::vector<double>& want, double absolute,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], absolute) << what << " [" << i << "]";
}

// NaN, NA (in any case) and an empty field between two commas are missing
// values of a CSV file: along the same road they reach the run's data as
// 1e38, which CoWarehouseData takes.
TEST_F(HostCsvClassificationRoad, NaNNAAndEmptyFieldsReachTheRunAsMissingValues) {
  const std::string csv = folder_ + "/missing.csv";
  WriteFile(csv,
            ",wl1,wl2,*grade\r\n"
            "wheat 1,0.31,0.38,1\r\n"
            "wheat 2,NaN,0.41,2\r\n"
            "wheat 3,0.29,,1\r\n"
            "wheat 4,na,NA,2\r\n");
  const Blocks b = ReadCsv(csv);
  ASSERT_NE(b.x, nullptr);
  ASSERT_NE(b.c, nullptr);
  EXPECT_EQ(b.xCols, 2);
  EXPECT_EQ(b.xRows, 4);
  EXPECT_EQ(FloatsOf(b.x.get()), (std::vector<float>{0.31f, 1e38f, 0.29f, 1e38f, 0.38f, 0.41f, 1e38f, 1e38f}));
  EXPECT_EQ(FloatsOf(b.c.get()), (std::vector<float>{1, 2, 1, 2}));
  Released<IForAlgRun> data;
  LONG handle = 0;
  EXPECT_EQ(Supply(b, &data, &handle), S_OK) << ErrorInfoText();
  EXPECT_NE(handle, 0);
}

TEST_F(HostCsvClassificationRoad, APLSDAModelOfCsvSpectraPredictsArraysAsScikitLearn) {
  const std::vector<double>& dims = Ref("dims");
  const LONG classes = static_cast<LONG>(dims[3]);
  ASSERT_EQ(static_cast<LONG>(dims[4]), kFactors);

  // The calibration table through the warehouse: every value and class as
  // the CSV file holds it.
  const CsvFile calFile = WriteCsv(folder_ + "/calibration.csv", true);
  ASSERT_EQ(calFile.rows, static_cast<LONG>(dims[0]));
  Blocks cal = ReadCsv(calFile.path);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(cal.xCols, calFile.cols);
  ASSERT_EQ(cal.xRows, calFile.rows);
  ASSERT_EQ(cal.cCols, 1);
  EXPECT_EQ(FloatsOf(cal.x.get()), calFile.x);
  EXPECT_EQ(FloatsOf(cal.c.get()), calFile.classes);

  // The run's data and its recipe: SNV, then the Savitzky-Golay first
  // derivative over 9 points, in the order of the list.
  Released<IForAlgRun> data;
  LONG handle = 0;
  ASSERT_EQ(Supply(cal, &data, &handle), S_OK) << ErrorInfoText();
  ASSERT_EQ(Ref("window"), std::vector<double>{9});
  SAFEARRAY* methods = SafeArrayCreateVector(VT_I4, 0, 2);
  LONG* codes = nullptr;
  SafeArrayAccessData(methods, reinterpret_cast<void**>(&codes));
  codes[0] = tmSNV;       // first the standard normal variate
  codes[1] = tmDeriv1st;  // then the Savitzky-Golay first derivative
  SafeArrayUnaccessData(methods);
  TransformOpts transform{};
  transform.lDerivativeWindow = 9;  // odd, 5 to variables - 1
  EXPECT_EQ(data->AddTransformOptions(&methods, &transform), S_OK) << ErrorInfoText();
  SafeArrayDestroy(methods);

  // PLS-DA of the class column, mean-centred, leave-one-out.
  auto plsda = CreateObject<IPLSDA>(CLSID_CoPLSDA, IID_IPLSDA);
  ASSERT_NE(plsda, nullptr);
  ROptPLSDAstruct options = RegressionRecord<ROptPLSDAstruct>(MCENTER, kFactors, CROSS, 1);
  ASSERT_EQ(plsda->RunDW(handle, 1, &options), S_OK) << ErrorInfoText();
  SAFEARRAY* sa = nullptr;
  ASSERT_EQ(plsda->GetAllBestFactors(&sa), S_OK) << ErrorInfoText();
  const std::vector<float> best = TakeFloats(sa);
  ExpectNear(best, Ref("best"), 0.0, "the counts the run keeps");
  for (LONG k = 1; k <= classes; ++k) {
    // Column 2 of a validated run's statistics: the cross-validated PRESS.
    const ResultTable essy = ResultMatrix(plsda.get(), plsdaPerC_ESSY, k, 0);
    ASSERT_EQ(essy.hr, S_OK) << ErrorInfoText();
    ASSERT_EQ(essy.cols, 6);
    ASSERT_EQ(essy.rows, kFactors);
    const std::vector<float> press(essy.values.begin() + kFactors, essy.values.begin() + 2 * kFactors);
    ExpectNear(press, Ref("press " + std::to_string(k)), 1e-3, "PRESS of class " + std::to_string(k));
  }

  // The model saved, and loaded again.
  auto linked = CreateObject<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel);
  ASSERT_NE(linked, nullptr);
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  ASSERT_EQ(linked->Create(handle, &algorithm, &model), S_OK) << ErrorInfoText();
  EXPECT_EQ(algorithm, IDPLSDA);
  Bstr modelFile(Wide(folder_ + "/octane_classes.mod"));
  ASSERT_EQ(linked->SaveToFile(modelFile.get()), S_OK) << ErrorInfoText();
  auto loader = CreateObject<IUModel>(CLSID_CoModel, IID_IUModel);
  ASSERT_NE(loader, nullptr);
  LONG loaded = 0;
  ASSERT_EQ(loader->LoadFromFile(modelFile.get(), &algorithm, &loaded), S_OK) << ErrorInfoText();
  EXPECT_EQ(algorithm, IDPLSDA);

  // The new samples by the same road, predicted from their arrays with
  // their classes as the reference.
  const CsvFile newFile = WriteCsv(folder_ + "/new.csv", false);
  Blocks fresh = ReadCsv(newFile.path);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(fresh.xRows, static_cast<LONG>(dims[1]));
  EXPECT_EQ(FloatsOf(fresh.x.get()), newFile.x);
  auto predictor = CreateObject<IUPLSDAPredict>(CLSID_CoPLSDAPredict, IID_IUPLSDAPredict);
  ASSERT_NE(predictor, nullptr);
  ASSERT_EQ(predictor->Initialize(loaded), S_OK) << ErrorInfoText();
  SAFEARRAY* nxs = fresh.x.get();
  SAFEARRAY* ncs = fresh.c.get();
  SAFEARRAY* none = nullptr;
  ASSERT_EQ(predictor->Predict(&nxs, fresh.xCols, fresh.xRows, 0.9999f, &ncs, &none, 0), S_OK) << ErrorInfoText();

  // The class lists and misclassifications at the counts the model keeps.
  // The reference assigns every class whose prediction reaches 0.5: every
  // sample passes the F test at 0.9999.
  for (LONG k = 1; k <= classes; ++k) {
    const ResultTable d = ResultMatrix(predictor.get(), plsdapredPerCOutlierDiagnostics, k, 0);
    ASSERT_EQ(d.hr, S_OK) << ErrorInfoText();
    ASSERT_EQ(d.cols, 4);
    for (LONG i = 0; i < d.rows; ++i) ASSERT_LE(d.values[static_cast<size_t>(2 * d.rows + i)], 0.9999f) << i;
  }
  auto summary = [&](PLSDAPredResult which) {
    ResultTable t;
    t.hr = predictor->GetSummaryResultMatrix(which, nullptr, &t.cols, &t.rows, &sa);
    t.values = TakeFloats(sa);
    return t;
  };
  const ResultTable lists = summary(plsdapredClassPredicted);
  ASSERT_EQ(lists.hr, S_OK) << ErrorInfoText();
  EXPECT_EQ(lists.cols, static_cast<LONG>(Ref("listwidth").at(0)));
  EXPECT_EQ(lists.rows, fresh.xRows);
  ExpectNear(lists.values, Ref("lists"), 0.0, "class lists");
  const ResultTable mis = summary(plsdapredMisclassifications);
  ASSERT_EQ(mis.hr, S_OK) << ErrorInfoText();
  EXPECT_EQ(mis.cols, classes + 1);
  EXPECT_EQ(mis.rows, classes + 1);
  ExpectNear(mis.values, Ref("mis"), 0.0, "misclassifications");

  // Every class's predictions at every count.
  for (LONG k = 1; k <= classes; ++k)
    for (LONG a = 1; a <= kFactors; ++a) {
      const ResultTable y = ResultMatrix(predictor.get(), plsdapredPerCPredictedY, k, a);
      ASSERT_EQ(y.hr, S_OK) << ErrorInfoText();
      ExpectNear(y.values, Ref("pred " + std::to_string(k) + " " + std::to_string(a)), 1e-4,
                 "class " + std::to_string(k) + ", " + std::to_string(a) + " factors");
    }
}

// Values that need all nine digits of a float (and small and large ones)
// come through the road to their last bit: the copy is a workbook, not a
// text table of seven digits.
TEST_F(HostCsvClassificationRoad, ACsvTableReachesTheArraysToItsLastBit) {
  const std::vector<float> x = {0.1f, 1.0f / 3.0f, 123456.789f, -2.71828183f, 2.5e-20f,
                                3.0e37f, 16777217.0f, -9.87654321e-12f, 7.0f};
  const LONG cols = 3, rows = 3;
  std::string text = ",a,b,c,*class\r\n";
  std::vector<float> columnAfterColumn;
  for (LONG c = 0; c < cols; ++c)
    for (LONG r = 0; r < rows; ++r) columnAfterColumn.push_back(x[static_cast<size_t>(r * cols + c)]);
  for (LONG r = 0; r < rows; ++r) {
    text += "s" + std::to_string(r + 1);
    for (LONG c = 0; c < cols; ++c) {
      char number[32];
      std::snprintf(number, sizeof number, "%.9g", static_cast<double>(x[static_cast<size_t>(r * cols + c)]));
      text += std::string(",") + number;
    }
    text += "," + std::to_string(r + 1) + "\r\n";
  }
  const std::string path = folder_ + "/digits.csv";
  WriteFile(path, text);
  Blocks b = ReadCsv(path);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(b.xCols, cols);
  ASSERT_EQ(b.xRows, rows);
  const std::vector<float> got = FloatsOf(b.x.get());
  ASSERT_EQ(got.size(), columnAfterColumn.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(std::memcmp(&got[i], &columnAfterColumn[i], sizeof(float)), 0)
        << "value " << i + 1 << ": " << got[i] << " for " << columnAfterColumn[i];
  EXPECT_EQ(FloatsOf(b.c.get()), (std::vector<float>{1, 2, 3}));
}

}  // namespace
