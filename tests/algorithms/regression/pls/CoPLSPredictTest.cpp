// Tests of the PLS predictor (CCoPLSPredict): a model of the first 50
// gasoline samples (octane, mean-centred, 10 factors, leave-one-out), made
// from a PLSCALSET run and stored as the run's results writer stores it,
// predicts the other 10 samples. Predictions are checked against R pls
// (fixtures/make_plspredict_reference.R), the prediction tables against a
// numpy/scipy transcription (fixtures/make_plspredict_diagnostics.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/services/CCoModel.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/ModelHeaderInfo.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/regression/pls/CCoPLS.h"
#include "algorithms/regression/pls/CCoPLSPredict.h"
#include "algorithms/regression/factor/Calibration.h"
#include "algorithms/regression/pls/PLSCALSET.h"
#include "core/DataBitmap.h"
#include "core/DataConversion.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "foundation/MessageCodes.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/ModelTypes.h"
#include "models/AlgOptions.h"
#include "models/ModelFBReg.h"
#include "models/ModelHolder.h"
#include "platwin/server.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

// A vector of `values` with elements of type vt (VT_R8, VT_R4 or VT_I4).
SAFEARRAY* NumberVector(VARTYPE vt, const std::vector<double>& values) {
  // The array has one dimension and starts at index 0. A vt other than the three handled below
  // gets an array of the right length with none of the values written to it.
  SAFEARRAY* sa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
  void* data = nullptr;
  // A failed creation gives back null, and a failed access gives back the array with no values
  // written, so the helper itself reports nothing.
  if (sa == nullptr || FAILED(SafeArrayAccessData(sa, &data))) return sa;
  for (size_t i = 0; i < values.size(); ++i) {
    if (vt == VT_R8) static_cast<double*>(data)[i] = values[i];
    if (vt == VT_R4) static_cast<float*>(data)[i] = static_cast<float>(values[i]);
    if (vt == VT_I4) static_cast<LONG*>(data)[i] = static_cast<LONG>(values[i]);
  }
  // Access locks the array, and SafeArrayDestroy refuses a locked one, so the lock has to go
  // before the array is handed to an owner that will destroy it.
  SafeArrayUnaccessData(sa);
  return sa;
}

using numerics::Held;
using testsupport::ErrorScopeTest;
using testsupport::FindError;
using testsupport::SafeArrayPtr;

// The 60 samples split into rows 0 to 49 for the calibration and 50 to 59 for the prediction, so
// row r of the new samples is table row kCal + r throughout. kFactors is also the highest count a
// result may be asked for.
constexpr ULONG kCal = 50, kVars = 401, kFactors = 10, kNew = 10;

// ---- Data and references ------------------------------------------------------------------

struct Gasoline {
  std::vector<float> octane;             // 60 values
  std::vector<std::vector<float>> rows;  // 60 rows of 401
};

// Splits each table row of 402 numbers into the octane value at the front and the 401 absorbances
// after it. The split is done on the first call and the same object is returned from then on, so
// references into it stay valid for the whole test run.
const Gasoline& Data() {
  static const Gasoline data = [] {
    Gasoline g;
    for (const std::vector<float>& row : algtest::LoadGasolineTable().rows) {
      // A row of another length is dropped before either push, which keeps octane[i] and rows[i]
      // on the same sample. The fixed indexes up to 59 used by the tests need all 60 rows to pass
      // this check.
      if (row.size() != kVars + 1) continue;
      g.octane.push_back(row[0]);
      g.rows.emplace_back(row.begin() + 1, row.end());
    }
    return g;
  }();
  return data;
}

// Lines "<name> <k> values..." (or "<name> values...") of a fixture.
std::map<std::string, std::vector<double>> ReadFixture(const std::string& file) {
  std::map<std::string, std::vector<double>> out;
  algtest::ReadFixtureLines(ALG_FIXTURES, file, [&](const std::string& key, std::istream& rest) {
    std::string name = key;
    std::vector<double> values = algtest::ReadNumbers(rest);
    // These six kinds of line have one entry per factor count, so the first number moves from the
    // values into the key: "cut 5 a b" is stored under "cut 5" as {a, b}. Such a line needs at
    // least that one number. Lines of other names, such as "scores", keep all their numbers.
    if (name == "pred" || name == "table" || name == "diag" || name == "cut" || name == "err" || name == "sstats") {
      name += " " + std::to_string(static_cast<int>(values.front()));
      values.erase(values.begin());
    }
    // A key that occurs twice keeps the values of its later line.
    out[name] = values;
  });
  return out;
}
const std::map<std::string, std::vector<double>>& RReference() {
  // The file is read once, on first use. The tests look keys up with at(), so a key that is not in
  // the fixture throws out_of_range instead of comparing against an empty list.
  static const auto ref = ReadFixture("plspredict_reference.txt");
  return ref;
}
const std::map<std::string, std::vector<double>>& NumpyReference() {
  static const auto ref = ReadFixture("plspredict_diagnostics.txt");
  return ref;
}

// A cols x rows VT_R4 array, column after column, of f(c, r) (0-based).
template <class F>
SAFEARRAY* FloatArray(ULONG cols, ULONG rows, F f) {
  // The result is one flat dimension, with value (c, r) at c * rows + r. With 10 rows, column 2
  // and row 3 land at element 23. The callback counts from 0 here, whereas the one given to
  // cobasetest::MakeFloats counts from 1.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, cols * rows);
  float* p = nullptr;
  SafeArrayAccessData(sa, reinterpret_cast<void**>(&p));
  for (ULONG c = 0; c < cols; ++c)
    for (ULONG r = 0; r < rows; ++r) p[c * rows + r] = static_cast<float>(f(c, r));
  SafeArrayUnaccessData(sa);
  return sa;
}
SAFEARRAY* NewSamplesX(ULONG cols = kVars) {
  // With fewer than 401 columns the last variables are left off, which is how the mismatch test
  // gets its 400. A column past the table would repeat the last variable instead of reading beyond
  // the row.
  return FloatArray(cols, kNew, [](ULONG c, ULONG r) { return Data().rows[kCal + r][c < kVars ? c : kVars - 1]; });
}
SAFEARRAY* NewSamplesOctane() {
  return FloatArray(1, kNew, [](ULONG, ULONG r) { return Data().octane[kCal + r]; });
}

// Copies the elements and leaves the array with the caller, who still has to destroy it or clear
// the VARIANT that holds it. Only the first bound is read, so the array must have one dimension.
// Null gives an empty vector.
std::vector<float> Floats(SAFEARRAY* sa) {
  std::vector<float> v;
  if (sa == nullptr) return v;
  float* p = nullptr;
  SafeArrayAccessData(sa, reinterpret_cast<void**>(&p));
  v.assign(p, p + sa->rgsabound[0].cElements);
  SafeArrayUnaccessData(sa);
  return v;
}

// The object is held only for the length of the conversion and let go on return. Callers therefore
// pass a freshly made object and do not touch it again; an object borrowed from a calibration has
// to be copied first.
NVectorFloat* Store(DataType* data) {
  Held<DataType> held(data);
  return static_cast<NVectorFloat*>(GenTagRefFromDatatype(data));
}

// ---- The model ------------------------------------------------------------------------------

// A PLS model of the first 50 samples as the run's results writer stores
// it (validated: slot 5 holds the leave-one-out residual SS, A by n).
ModelFBReg* BuildModel(ULONG kind = IDPLS) {
  // Calibrates with PLSCALSET directly, then copies the outcome piece by piece into a ModelFBReg.
  // The kind only marks the model: asking for IDPCR still stores PLS results, which is enough for
  // a test that expects the kind to be refused.
  const Gasoline& g = Data();
  Held<Matrix> X(new Matrix(kVars, kCal));
  Held<Matrix> Y(new Matrix(1, kCal));
  // Matrix takes the column first and counts both indexes from 1, while the gasoline rows count
  // from 0, hence the r - 1 and c - 1.
  for (ULONG r = 1; r <= kCal; ++r) {
    Y->Set(1, r, g.octane[r - 1]);
    for (ULONG c = 1; c <= kVars; ++c) X->Set(c, r, g.rows[r - 1][c - 1]);
  }
  PLSCALSET set;
  set.SetX(X.get());
  set.SetY(Y.get());
  set.SetOptions(MCENTER, kFactors, CROSS, 1, 0.95f);
  // A failed run gives null, so callers check the pointer before they put the model in a node.
  if (!set.RunAll()) return nullptr;
  // The child belongs to the set and dies with it at the end of this function. That is why the
  // matrices and vectors taken through Get calls below are copied before they are stored in the
  // model, which lives on.
  Calibration* c = set.GetChild(1);

  auto* model = new ModelFBReg("PLS test", kind);
  ModelHeaderInfo info;
  info.SetCounts(MCENTER, CROSS, 1, kFactors, kCal, kVars);
  EXPECT_TRUE(InitModelHeader(model, &info, "gasoline"));
  model->SetProbability(0.95f);
  model->SetOSC(0, 0.0f);
  model->SetOffsetVectors(Store(new Vector(set.GetXOffset())), Store(new Vector(set.GetYOffsets())));
  model->SetFactorVectors(Store(new Vector(set.GetXScale())), Store(new Vector(set.GetYScales())));
  model->CreateComponents(1);
  FBRegComponent* component = model->GetComponent(0);
  // There is one response, so component 0 of the model corresponds to child 1 of the set:
  // components count from 0, children from 1.
  component->SetBestFactorCount(c->GetBestFactors());
  component->SetYLimits(set.GetYMin()->Get(1), set.GetYMax()->Get(1));
  component->SetArray(0, Store(new Matrix(c->GetV())));
  component->SetArray(1, Store(new Matrix(c->GetS())));
  component->SetArray(2, Store(new Matrix(c->GetUY())));
  // GenScoresTable makes a new matrix, so it goes to Store as it is. The neighbouring slots take
  // Get results, which the calibration still owns, and so store copies.
  component->SetArray(3, Store(c->GenScoresTable()));
  component->SetArray(4, Store(new Matrix(c->GetStatistics())));
  component->SetArray(5, Store(new Matrix(c->GetValidatedResidualSS())));
  return model;
}

// ---- Fixture --------------------------------------------------------------------------------

class CoPLSPredictTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function. Without this check the
    // set-up would go on and create a predictor with no working warehouse behind it.
    if (HasFatalFailure()) return;
    predictor_ = platwin::ComObject<CCoPLSPredict>::New();
    ASSERT_NE(predictor_, nullptr);
  }
  void TearDown() override {
    // The predictor is null when SetUp stopped early, and TearDown runs even then. The object was
    // made with New and is given up by Release, not by delete.
    if (predictor_ != nullptr) static_cast<IUPLSPredict*>(predictor_)->Release();
    for (EXTERN_DATA_WAREHOUSE_ID node : nodes_) dw_->Remove(node);
    ErrorScopeTest::TearDown();
  }

  // A root node labelled `label` holding `data`.
  EXTERN_DATA_WAREHOUSE_ID Root(EXTERN_DATA_TYPE_TAG label, TagRef* data) {
    // Parent 0 makes the node a root. It is noted in nodes_ so that TearDown removes it. Null data
    // leaves a labelled node with nothing in it, which is what the test of failed initialisation
    // needs.
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    EXPECT_EQ(dw_->AddChild(0, 3, &node), S_OK);
    EXPECT_EQ(dw_->Label(node, label), S_OK);
    if (data != nullptr) {
      EXPECT_EQ(dw_->SetData(node, data), S_OK);
    }
    nodes_.push_back(node);
    return node;
  }
  // The MODEL node that a PLS run (CoPLS RunDW) of the first 50 samples
  // writes: octane, MCENTER, 10 factors, leave-one-out unless told; the
  // variables `excluded` (0-based) left out of the run.
  EXTERN_DATA_WAREHOUSE_ID ModelNode(ULONG validation = CROSS, SCALING scaling = MCENTER,
                                     const std::vector<ULONG>& excluded = {}) {
    // The model comes from a real run: the samples go into a dataset with a subset, an options
    // node is hung under the subset, CCoPLS runs on that node, and the MODEL node it leaves there
    // is returned.
    testsupport::ClearErrors();  // the warehouse refuses work while errors are pending
    NVectorFloat* x = cobasetest::MakeFloats(kVars, kCal, [](ULONG c, ULONG r) { return Data().rows[r - 1][c - 1]; });
    NVectorFloat* y = cobasetest::MakeFloats(1, kCal, [](ULONG, ULONG r) { return Data().octane[r - 1]; });
    EXTERN_DATA_WAREHOUSE_ID subset = 0, dataset = 0, options = 0;
    // With nothing to exclude the bitmap pointer stays null and the loop below does not touch it.
    // Bits count from 1, so excluded variable 0 sets bit 1 and variable 400 sets bit 401.
    Held<DataBitmap> columns(excluded.empty() ? nullptr : new DataBitmap(kVars, false, 1));
    for (ULONG c : excluded) columns->SetBit(c + 1, true);
    EXPECT_TRUE(WarehouseData(&subset, x, nullptr, y, nullptr, columns.get())) << testsupport::DescribeErrors();
    EXPECT_EQ(dw_->Parent(subset, &dataset), S_OK);
    // Only the dataset is noted for removal, because the subset, the options and the MODEL node
    // all hang below it.
    nodes_.push_back(dataset);
    ROptPLSstruct record{};
    record.eScalingChoice = scaling;
    record.lNumFactorsToExtract = kFactors;
    record.fModelingProb = 0.95f;
    record.eValidationChoice = static_cast<ValidationChoice>(validation);
    // One sample is left out per pass only under CROSS; any other validation choice gets a
    // leave-out count of 0.
    record.lLeaveOutNum = validation == CROSS ? 1 : 0;
    EXPECT_EQ(dw_->AddChild(subset, 3, &options), S_OK);
    EXPECT_EQ(dw_->Label(options, edttALGRUN_OPTIONS), S_OK);
    // The options node and the call to RunDW are given the same record, so the settings stored in
    // the tree agree with those of the run.
    EXPECT_EQ(dw_->SetData(options, new PLSOptions(&record)), S_OK);
    testsupport::Released<platwin::ComObject<CCoPLS>> run(platwin::ComObject<CCoPLS>::New());
    EXPECT_EQ(run->RunDW(static_cast<LONG>(options), &record), S_OK) << testsupport::DescribeErrors();
    // The first child of the options node labelled as a model is the answer. If the run left none,
    // the test is marked as failed and 0 comes back, which is the parent of the roots and not a
    // model node.
    for (EXTERN_DATA_WAREHOUSE_ID c : cobasetest::Children(dw_, options))
      if (cobasetest::LabelOf(dw_, c) == edttMODEL) return c;
    ADD_FAILURE() << "no MODEL node";
    return 0;
  }
  // The model built here from a PLSCALSET run, in a type-45 holder.
  EXTERN_DATA_WAREHOUSE_ID BuiltModelNode() {
    // Wraps the model in a holder before it goes into the node. The model tests that fail on
    // purpose, and the one that saves to a file, put a bare ModelFBReg into the node instead.
    ModelFBReg* model = BuildModel();
    EXPECT_NE(model, nullptr);
    auto* holder = new ModelHolder(TAGREF_TYPE_HOLDER_PLS);
    EXPECT_TRUE(holder->SetModel(model));
    return Root(edttMODEL, holder);
  }

  IUPLSPredict* P() { return predictor_; }

  // The array is destroyed when this helper returns, and the tests ask for tables only afterwards.
  // The predictor must therefore have kept what it needs by the end of EZPredict. A probability of
  // 0 asks for the one stored in the model.
  HRESULT EZPredictNew(float probability = 0.0f, ULONG cols = kVars) {
    SafeArrayPtr x(NewSamplesX(cols));
    SAFEARRAY* raw = x.get();
    return P()->EZPredict(&raw, static_cast<LONG>(cols), kNew, probability);
  }
  // The map has one entry per Y of the model, holding the number, from 1, of the reference column
  // that belongs to it. {1.0f} pairs the only Y with the only octane column. As in EZPredictNew,
  // the three arrays are gone before a table is read.
  HRESULT PredictWithReference(std::vector<float> map, float probability = 0.0f) {
    SafeArrayPtr x(NewSamplesX());
    SafeArrayPtr ref(NewSamplesOctane());
    SafeArrayPtr m(FloatArray(static_cast<ULONG>(map.size()), 1, [&](ULONG c, ULONG) { return map[c]; }));
    SAFEARRAY* xs = x.get();
    SAFEARRAY* rs = ref.get();
    SAFEARRAY* ms = m.get();
    return P()->Predict(&xs, kVars, kNew, probability, nullptr, 0, 1, &rs, &ms);
  }

  // The counts start at -1 so that a call which sets them to 0 can be told from one that never
  // wrote them.
  struct Table {
    HRESULT hr = E_FAIL;
    LONG cols = -1, rows = -1;
    std::vector<float> values;
  };
  // A positive bestI sets the factor count for this Y, and 0 keeps the count in force. The score
  // contribution table is an exception: it uses a positive bestI for that one answer without
  // changing the count.
  Table Get(LONG which, LONG y, LONG bestI) {
    Table t;
    SAFEARRAY* sa = nullptr;
    t.hr = P()->GetResultMatrix(static_cast<PLSPredResult>(which), y, bestI, &t.cols, &t.rows, &sa);
    t.values = Floats(sa);
    // Floats has only copied the numbers, so the array is destroyed here. A refused call may leave
    // it null.
    if (sa != nullptr) SafeArrayDestroy(sa);
    return t;
  }

  void ExpectNear(const std::vector<float>& got, const std::vector<double>& want, double rel, double abs,
                  const std::string& what) {
    // A wrong size ends this helper before an element is read out of range, but the calling test
    // goes on. Below, the allowed error is abs + rel * |want|: for an expected 88 with rel 1e-4
    // and abs 0 that is 0.0088.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], want[i], abs + rel * std::fabs(want[i])) << what << " element " << i;
  }

  // Comparing this number before and after a prediction shows whether a temporary dataset was left
  // behind.
  size_t RootCount() { return cobasetest::Roots(dw_).size(); }

  CCoPLSPredict* predictor_ = nullptr;
  std::vector<EXTERN_DATA_WAREHOUSE_ID> nodes_;
};

// ---- Predictions and tables against the references ----------------------------------------

TEST_F(CoPLSPredictTest, PredictionsEqualRForEveryFactorCount) {
  // One prediction serves all ten counts. Each Get with k from 1 to 10 only changes the factor
  // count and derives the Ys again, so the new samples are handed over once.
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK) << testsupport::DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << testsupport::DescribeErrors();
  for (LONG k = 1; k <= static_cast<LONG>(kFactors); ++k) {
    Table t = Get(plspredPerYPredictedY, 1, k);
    ASSERT_EQ(t.hr, S_OK);
    EXPECT_EQ(t.cols, 1);
    EXPECT_EQ(t.rows, static_cast<LONG>(kNew));
    ExpectNear(t.values, RReference().at("pred " + std::to_string(k)), 1e-4, 0.0, "k=" + std::to_string(k));
  }
  // The count set last stays in force.
  ExpectNear(Get(plspredPerYPredictedY, 1, 0).values, RReference().at("pred 10"), 1e-4, 0.0, "kept k");
}

TEST_F(CoPLSPredictTest, TablesEqualTheNumpyTranscription) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK) << testsupport::DescribeErrors();
  // The reference octane is needed here because the error analysis does not exist without it and
  // the fit table has fewer columns.
  ASSERT_EQ(PredictWithReference({1.0f}), S_OK) << testsupport::DescribeErrors();
  const auto& ref = NumpyReference();

  // The scores have all 10 columns whatever count is in force, so they are checked once, outside
  // the loop over k.
  Table scores = Get(plspredPerYScores, 1, 0);
  EXPECT_EQ(scores.cols, static_cast<LONG>(kFactors));
  EXPECT_EQ(scores.rows, static_cast<LONG>(kNew));
  ExpectNear(scores.values, ref.at("scores"), 1e-3, 1e-5, "scores");

  for (LONG k : {1, 3, 5, 8}) {
    const std::string key = " " + std::to_string(k);
    Table diag = Get(plspredPerYOutlierDiagnostics, 1, k);
    ASSERT_EQ(diag.hr, S_OK) << testsupport::DescribeErrors();
    EXPECT_EQ(diag.cols, 4);
    std::vector<double> want = ref.at("diag" + key);
    // Distances, F ratios and leverages to 1e-3 relative; probabilities to
    // 1e-3 absolute.
    for (size_t i = 0; i < want.size(); ++i) {
      // The table is stored column after column with 10 rows, so i / kNew is the column from 0:
      // elements 20 to 29 give 2, the probabilities. They get an absolute tolerance because a
      // relative one would be far too tight for a probability near 0.
      const bool probability = i / kNew == 2;
      EXPECT_NEAR(diag.values[i], want[i], probability ? 1e-3 : 1e-3 * std::fabs(want[i]) + 1e-6)
          << "diag k=" << k << " element " << i;
    }
    // The F and t quantiles are searched to about four digits.
    ExpectNear(Get(plspredPerYOutlierDiagnosticCutoffs, 1, k).values, ref.at("cut" + key), 1e-3, 0.0, "cut" + key);
    ExpectNear(Get(plspredPerYFit, 1, k).values, ref.at("table" + key), 1e-4, 1e-4, "table" + key);
    ExpectNear(Get(plspredPerYErrorAnalysis, 1, k).values, ref.at("err" + key), 1e-3, 1e-4, "err" + key);
    // The statistics have one row per factor in use, so k = 3 gives a table of 2 columns by 3
    // rows, unlike the scores above.
    Table stats = Get(plspredPerY_ModelScoreStats, 1, k);
    EXPECT_EQ(stats.cols, 2);
    EXPECT_EQ(stats.rows, k);
    ExpectNear(stats.values, ref.at("sstats" + key), 1e-3, 1e-5, "sstats" + key);
  }
}

TEST_F(CoPLSPredictTest, ModelBuiltHereAndByTheRunPredictAlike) {
  // Ties BuildModel to the real run. Several later tests start from the hand-built model, and
  // their results mean something only while both models give the R predictions.
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(BuiltModelNode())), S_OK) << testsupport::DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << testsupport::DescribeErrors();
  for (LONG k : {2, 6, 10})
    ExpectNear(Get(plspredPerYPredictedY, 1, k).values, RReference().at("pred " + std::to_string(k)), 1e-4, 0.0,
               "k=" + std::to_string(k));
}

// Slot 5 of a validated model holds the validated residual SS (A by n):
// the X residual SS per factor are its column sums. Without validation the
// slot holds them directly (1 by A).
TEST_F(CoPLSPredictTest, ResidualSSPerFactorFromSlotFive) {
  for (ULONG validation : {static_cast<ULONG>(CROSS), static_cast<ULONG>(NOVAL)}) {
    SCOPED_TRACE(validation);
    const EXTERN_DATA_WAREHOUSE_ID node = ModelNode(validation);
    TagRef* data = nullptr;
    dw_->GetData(node, &data);
    // The cast relies on the run having stored a ModelHolder in the node. A node holding a bare
    // model would need a different cast.
    ASSERT_NE(data, nullptr);
    auto* model = static_cast<ModelFBReg*>(static_cast<ModelHolder*>(data)->GetModel());
    Held<Matrix> slot(static_cast<Matrix*>(GenDatatypeFromTagRef(model->GetComponent(0)->GetArray(5), vtMatrix)));
    ASSERT_TRUE(slot);
    ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(node)), S_OK) << testsupport::DescribeErrors();
    // GenXResidualSS gives the sums as one column with a row per factor, in both validation cases,
    // although slot 5 has a different shape in each.
    Held<Matrix> rss(predictor_->GetCalibrationSet()->GetChild(1)->GenXResidualSS());
    ASSERT_TRUE(rss);
    ASSERT_EQ(rss->GetCols(), 1u);
    ASSERT_EQ(rss->GetRows(), kFactors);
    for (ULONG a = 1; a <= kFactors; ++a) {
      double want = 0.0;
      // The validated slot has a column per factor and a row per sample, so the value for factor a
      // is the sum of the 50 rows in column a.
      if (validation == CROSS) {
        ASSERT_EQ(slot->GetCols(), kFactors);
        ASSERT_EQ(slot->GetRows(), kCal);
        for (ULONG i = 1; i <= kCal; ++i) want += slot->Get(a, i);
      } else {
        ASSERT_EQ(slot->GetCols(), 1u);
        want = slot->Get(1, a);
      }
      EXPECT_NEAR(rss->Get(1, a), want, 1e-5 * want) << "factor " << a;
    }
  }
}

TEST_F(CoPLSPredictTest, DualGetResultMatrixDCHoldsTheSameNumbers) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK);
  ASSERT_EQ(EZPredictNew(), S_OK);
  // This also sets the count to 4, the same as the calls below ask for, so the three answers can
  // be compared with exact equality.
  Table direct = Get(plspredPerYPredictedY, 1, 4);

  IDispatch* dispatch = nullptr;
  ASSERT_EQ(P()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  testsupport::Released<IDispatch> release(dispatch);
  // The method is looked up by name and called by its id, the way a scripting client reaches it,
  // so this covers the dispatch table as well as the method.
  testsupport::Bstr name(u"GetResultMatrixDC");
  LPOLESTR names[] = {name.get()};
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  LONG cols = 0, rows = 0;
  VARIANT table;
  VariantInit(&table);
  // Invoke takes the arguments in reverse. Counting down from args[5] they are the kind of table,
  // Y 1, count 4, then the columns, the rows and the result, the last three by reference.
  VARIANT args[6];  // last argument first
  args[0].vt = VT_BYREF | VT_VARIANT;
  args[0].pvarVal = &table;
  args[1].vt = VT_BYREF | VT_I4;
  args[1].plVal = &rows;
  args[2].vt = VT_BYREF | VT_I4;
  args[2].plVal = &cols;
  args[3].vt = VT_I4;
  args[3].lVal = 4;
  args[4].vt = VT_I4;
  args[4].lVal = 1;
  args[5].vt = VT_I4;
  args[5].lVal = plspredPerYPredictedY;
  DISPPARAMS params{args, nullptr, 6, 0};
  ASSERT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(cols, 1);
  EXPECT_EQ(rows, static_cast<LONG>(kNew));
  // The type is checked before parray is read, since that member means something only when the
  // VARIANT holds an array. VariantClear then frees the array, which Floats has only copied.
  ASSERT_EQ(table.vt, VT_ARRAY | VT_R4);
  EXPECT_EQ(Floats(table.parray), direct.values);
  VariantClear(&table);

  // The vtable form through IDPLSPredict reaches the same body.
  IDPLSPredict* dual = nullptr;
  ASSERT_EQ(P()->QueryInterface(IID_IDPLSPredict, reinterpret_cast<void**>(&dual)), S_OK);
  testsupport::Released<IDPLSPredict> releaseDual(dual);
  VARIANT viaDual;
  // A VARIANT has to be initialised before it is passed for output or cleared, because its type
  // field is otherwise whatever was on the stack.
  VariantInit(&viaDual);
  ASSERT_EQ(dual->GetResultMatrixDC(plspredPerYPredictedY, 1, 4, &cols, &rows, &viaDual), S_OK);
  EXPECT_EQ(Floats(viaDual.parray), direct.values);
  VariantClear(&viaDual);
}

// ---- Edge cases -----------------------------------------------------------------------------

TEST_F(CoPLSPredictTest, ProbabilityZeroUsesTheModelsForTheCutoffs) {
  // The third cutoff value is the probability that was used. The order matters: 0 is passed after
  // a prediction at 0.9, so getting 0.95 shows that the model's value is taken and not the one
  // from the previous call.
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK);
  ASSERT_EQ(EZPredictNew(0.9f), S_OK);
  EXPECT_FLOAT_EQ(Get(plspredPerYOutlierDiagnosticCutoffs, 1, 3).values.at(2), 0.9f);
  ASSERT_EQ(EZPredictNew(0.0f), S_OK);
  EXPECT_FLOAT_EQ(Get(plspredPerYOutlierDiagnosticCutoffs, 1, 3).values.at(2), 0.95f);
  // Out of range: the probability check refuses it.
  EXPECT_EQ(EZPredictNew(1.5f), E_FAIL);
  EXPECT_EQ(FindError(ERR_CODE_GENERAL).code, ERR_CODE_GENERAL);
}

TEST_F(CoPLSPredictTest, ResultRefusalsAndEmptyTables) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK);
  ASSERT_EQ(PredictWithReference({1.0f}), S_OK);
  // Each refusal has one cause. The model has one Y and 10 factors, so Y 2 and count 11 are out of
  // range, while Y 0 and count -1 are refused with the general code. The corrected X of a model
  // without OSC is no error: it succeeds with an empty table.
  struct Case {
    LONG which, y, bestI;
    HRESULT hr;
    ULONG code;  // 0: none pending
    const char* source;
  } cases[] = {
      {plspredPreprocessedX, 1, 0, E_FAIL, ALGERR_BAD_ENUM_VALUE, "CCoPLSPredict GetResultMatrix"},
      {14, 1, 0, E_FAIL, ALGERR_BAD_ENUM_VALUE, "CCoPLSPredict GetResultMatrix"},
      {plspredAdjustedX, 0, -1, E_FAIL, ALGERR_BAD_ENUM_VALUE, "CCoPLS GetResultMatrix Pred"},
      {plspredPerYPredictedY, 0, 0, E_FAIL, ERR_CODE_GENERAL, "CCoPLSPredict::GetResultMatrix"},
      {plspredPerYPredictedY, 1, -1, E_FAIL, ERR_CODE_GENERAL, "CCoPLSPredict::GetResultMatrix"},
      {plspredPerYPredictedY, 2, 0, E_FAIL, ALGERR_VALUE_RANGE, "CCoPLSPredict::GetResultMatrix"},
      {plspredPerY_ScoresContribution, 1, 11, E_FAIL, ALGERR_VALUE_RANGE, "CCoPLSPredict::GetResultMatrix"},
      {plspredPerY_OSC_X, 1, 0, S_OK, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("which " + std::to_string(c.which) + " y " + std::to_string(c.y) + " bestI " +
                 std::to_string(c.bestI));
    Table t = Get(c.which, c.y, c.bestI);
    EXPECT_EQ(t.hr, c.hr);
    EXPECT_TRUE(t.values.empty());
    // The refused call has to write 0 here; an untouched count would still be the -1 that Table
    // starts with.
    EXPECT_EQ(t.cols, 0);
    if (c.code != 0) {
      EXPECT_EQ(FindError(c.code).source, c.source) << testsupport::DescribeErrors();
    } else {
      // This case follows seven refused ones, so it also shows that a call that succeeds leaves
      // none of their errors pending.
      EXPECT_FALSE(testsupport::HasAnyError());
    }
  }
}

TEST_F(CoPLSPredictTest, ContributionUsesTheCountInForceAndKeepsIt) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK);
  ASSERT_EQ(EZPredictNew(), S_OK);
  // Puts a count in force that differs from the model's 10, so that the checks below can tell
  // "count in force" from "all factors".
  ASSERT_EQ(Get(plspredPerYPredictedY, 1, 4).hr, S_OK);  // count 4 in force
  Table ofCount = Get(plspredPerY_ScoresContribution, 1, 0);
  Table ofFour = Get(plspredPerY_ScoresContribution, 1, 4);
  Table ofTwo = Get(plspredPerY_ScoresContribution, 1, 2);
  ASSERT_EQ(ofCount.hr, S_OK);
  EXPECT_EQ(ofCount.cols, static_cast<LONG>(kVars));
  EXPECT_EQ(ofCount.rows, static_cast<LONG>(kNew));
  EXPECT_EQ(ofCount.values, ofFour.values);
  EXPECT_NE(ofTwo.values, ofFour.values);
  // The contributions were last asked for with count 2. Finding 4 here, and the four-factor
  // predictions below, shows that this request did not replace the count in force.
  EXPECT_EQ(predictor_->GetCalibrationSet()->GetBestI(1), 4u);
  ExpectNear(Get(plspredPerYPredictedY, 1, 0).values, RReference().at("pred 4"), 1e-4, 0.0, "count kept");
}

TEST_F(CoPLSPredictTest, ReferenceMapDecidesWhichYsHaveOne) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK);
  // Entries that name no column of the one-column reference, huge and
  // not-a-number ones among them, leave the Y without a reference.
  for (float entry : {0.0f, 2.0f, -1.0f, 0.5f, 1e10f, -1e10f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(entry);
    ASSERT_EQ(PredictWithReference({entry}), S_OK);
    // Without a reference the error analysis is refused, while the fit table is still given with 3
    // columns in place of 5. The prediction itself succeeds for each of these entries.
    EXPECT_EQ(Get(plspredPerYErrorAnalysis, 1, 3).hr, E_FAIL);
    EXPECT_EQ(FindError(ALGERR_MISSING_OBJECT).param, "The reference Ys");
    EXPECT_EQ(Get(plspredPerYFit, 1, 3).cols, 3);
  }
  // The fraction of an entry is dropped: 1.7 names column 1, just as 0.5 above names column 0 and
  // so none.
  for (float entry : {1.0f, 1.7f}) {
    SCOPED_TRACE(entry);
    ASSERT_EQ(PredictWithReference({entry}), S_OK);
    EXPECT_EQ(Get(plspredPerYFit, 1, 3).cols, 5);
    EXPECT_EQ(Get(plspredPerYErrorAnalysis, 1, 3).rows, 8);
  }
}

TEST_F(CoPLSPredictTest, CallsOutOfOrderAreRefused) {
  // The order required is initialise, predict, then read. Each step tried too early has its own
  // error: a prediction lacks a predictor, and a table lacks a prediction, both before and after
  // the initialisation.
  EXPECT_EQ(EZPredictNew(), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTOR).code, ALGERR_NO_PREDICTOR);
  EXPECT_EQ(Get(plspredPerYPredictedY, 1, 0).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTION).code, ALGERR_NO_PREDICTION);
  testsupport::ClearErrors();  // the warehouse refuses work while errors are pending
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK);
  EXPECT_EQ(Get(plspredPerYPredictedY, 1, 0).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTION).code, ALGERR_NO_PREDICTION);
}

TEST_F(CoPLSPredictTest, FailedInitializeLeavesNoPredictor) {
  const EXTERN_DATA_WAREHOUSE_ID good = BuiltModelNode();
  ModelFBReg* pcr = BuildModel(IDPCR);
  ASSERT_NE(pcr, nullptr);
  // The two bad nodes fail for different reasons: this one holds a model of the wrong kind, and
  // the next has the right label but no data.
  const EXTERN_DATA_WAREHOUSE_ID other = Root(edttMODEL, pcr);
  const EXTERN_DATA_WAREHOUSE_ID empty = Root(edttMODEL, nullptr);
  struct Case {
    EXTERN_DATA_WAREHOUSE_ID node;
    ULONG code;
  } cases[] = {{other, ALGERR_WRONG_MODEL_KIND}, {empty, ALGERR_MISSING_OBJECT}};
  for (const Case& c : cases) {
    // Each round starts from a predictor that works and has results. The null checks below then
    // show that a failed initialisation drops the earlier model and does not fall back on it.
    ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(good)), S_OK);
    ASSERT_EQ(EZPredictNew(), S_OK);
    EXPECT_EQ(P()->EZInitialize(static_cast<LONG>(c.node)), E_FAIL);
    EXPECT_EQ(FindError(c.code).code, c.code) << testsupport::DescribeErrors();
    EXPECT_EQ(predictor_->GetCalibrationSet(), nullptr);
    EXPECT_EQ(predictor_->GetModel(), nullptr);
    EXPECT_EQ(EZPredictNew(), E_FAIL);
    EXPECT_EQ(FindError(ALGERR_NO_PREDICTOR).code, ALGERR_NO_PREDICTOR);
    EXPECT_EQ(Get(plspredPerYPredictedY, 1, 0).hr, E_FAIL);
  }
  // The wrong-kind error came from the first round. Its absence after the second shows that later
  // calls clear the errors of earlier ones; FindError gives code 0 when nothing matches.
  EXPECT_EQ(FindError(ALGERR_WRONG_MODEL_KIND).code, 0u);
}

TEST_F(CoPLSPredictTest, RepeatsOfTheWrongSizeFailInitialize) {
  const EXTERN_DATA_WAREHOUSE_ID node = ModelNode();
  // The values do not matter, only the sizes: 3 repeats are announced and X has 3 rows, but Y has
  // 2, so the initialisation must fail.
  SafeArrayPtr xr(FloatArray(kVars, 3, [](ULONG, ULONG) { return 0.0; }));
  SafeArrayPtr yr(FloatArray(1, 2, [](ULONG, ULONG) { return 0.0; }));  // 2 rows, not 3
  SAFEARRAY* xs = xr.get();
  SAFEARRAY* ys = yr.get();
  EXPECT_EQ(P()->Initialize(static_cast<LONG>(node), adjADDITIVE, 0, 0.0f, 3, &xs, &ys), E_FAIL);
  EXPECT_EQ(predictor_->GetCalibrationSet(), nullptr);
  EXPECT_EQ(FindError(ERR_CODE_GENERAL).code, ERR_CODE_GENERAL);
  // No adjustment needs no repeats.
  EXPECT_EQ(P()->Initialize(static_cast<LONG>(node), adjNONE, 0, 0.0f, 0, nullptr, nullptr), S_OK);
  // The predictor works again after the refusal. It was initialised without an adjustment, so
  // there is no adjusted X to give.
  ASSERT_EQ(EZPredictNew(), S_OK);
  EXPECT_EQ(Get(plspredAdjustedX, 0, -1).hr, E_FAIL);
}

// An additive instrument change (+0.01 on every variable) measured on the
// model's five transfer samples is undone before the prediction.
TEST_F(CoPLSPredictTest, AdditiveAdjustmentUndoesAnInstrumentOffset) {
  constexpr ULONG kTransfer = 5;
  constexpr float kShift = 0.01f;
  ModelFBReg* model = BuildModel();
  ASSERT_NE(model, nullptr);
  model->SetCalTransferInfo(1);
  // The model keeps the unshifted spectra of samples 1 to 5. The callback counts from 1 here, so
  // row r - 1 is the same sample as row r in the FloatArray calls below.
  ASSERT_TRUE(model->SetTransferX(
      cobasetest::MakeFloats(kVars, kTransfer, [](ULONG c, ULONG r) { return Data().rows[r - 1][c - 1]; })));
  ASSERT_TRUE(
      model->SetTransferY(cobasetest::MakeFloats(1, kTransfer, [](ULONG, ULONG r) { return Data().octane[r - 1]; })));
  auto* holder = new ModelHolder(TAGREF_TYPE_HOLDER_PLS);
  ASSERT_TRUE(holder->SetModel(model));
  const EXTERN_DATA_WAREHOUSE_ID node = Root(edttMODEL, holder);

  // The same five samples as seen by the changed instrument: each absorbance is 0.01 higher than
  // in the model's transfer set, and the octanes are unchanged. The difference between the two
  // sets is what the adjustment has to find.
  SafeArrayPtr xr(FloatArray(kVars, kTransfer, [&](ULONG c, ULONG r) { return Data().rows[r][c] + kShift; }));
  SafeArrayPtr yr(FloatArray(1, kTransfer, [](ULONG, ULONG r) { return Data().octane[r]; }));
  SAFEARRAY* xs = xr.get();
  SAFEARRAY* ys = yr.get();
  ASSERT_EQ(P()->Initialize(static_cast<LONG>(node), adjADDITIVE, 0, 0.0f, kTransfer, &xs, &ys), S_OK)
      << testsupport::DescribeErrors();
  // The samples to predict carry the same 0.01 shift, so they match the R reference, made from
  // unshifted spectra, only if the adjustment takes it off again.
  SafeArrayPtr x(FloatArray(kVars, kNew, [&](ULONG c, ULONG r) { return Data().rows[kCal + r][c] + kShift; }));
  SAFEARRAY* raw = x.get();
  ASSERT_EQ(P()->EZPredict(&raw, kVars, kNew, 0.0f), S_OK) << testsupport::DescribeErrors();
  ExpectNear(Get(plspredPerYPredictedY, 1, 5).values, RReference().at("pred 5"), 1e-4, 0.0, "adjusted");

  // Value 8 ignores the index and BestI.
  Table adjusted = Get(plspredAdjustedX, 0, -1);
  ASSERT_EQ(adjusted.hr, S_OK) << testsupport::DescribeErrors();
  EXPECT_EQ(adjusted.cols, static_cast<LONG>(kVars));
  EXPECT_EQ(adjusted.rows, static_cast<LONG>(kNew));
  // Every 50th variable is checked, from 0 to 400, for all ten samples. The adjusted values must
  // be the original absorbances again to within 1e-5, a thousandth of the shift.
  for (ULONG c = 0; c < kVars; c += 50)
    for (ULONG r = 0; r < kNew; ++r)
      EXPECT_NEAR(adjusted.values[c * kNew + r], Data().rows[kCal + r][c], 1e-5) << c << "," << r;
  // A new Initialize forgets the adjustment.
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(node)), S_OK);
  ASSERT_EQ(EZPredictNew(), S_OK);
  EXPECT_EQ(Get(plspredAdjustedX, 0, -1).hr, E_FAIL);
}

// The model saved as a model file through the warehouse and loaded again
// by CoModel predicts as before.
TEST_F(CoPLSPredictTest, ModelLoadedFromAFilePredictsAsR) {
  const std::string path = testsupport::FreshTestFolder("") + "/octane_pls.mod";
  ModelFBReg* model = BuildModel();
  ASSERT_NE(model, nullptr);
  {
    // The file is written from a small tree, a MODELSET root with the model as its only child.
    // These nodes are removed by the test itself and so are not noted in nodes_.
    EXTERN_DATA_WAREHOUSE_ID set = 0, node = 0;
    ASSERT_EQ(dw_->AddChild(0, edwfSTOP_NOTIFY, &set), S_OK);
    ASSERT_EQ(dw_->Label(set, edttMODELSET), S_OK);
    model->SetLinked(true);  // a model is written only as part of its set
    ASSERT_EQ(dw_->AddChild(set, edwfSTOP_NOTIFY, &node), S_OK);
    ASSERT_EQ(dw_->Label(node, edttMODEL), S_OK);
    ASSERT_EQ(dw_->Index(node, 0), S_OK);
    ASSERT_EQ(dw_->SetData(node, model), S_OK);
    EXTERN_DATA_STORAGE_ID storage = 0;
    // The storage is created for the set, saved and then closed, in that order, and closed before
    // the loader opens the same file.
    ASSERT_EQ(dw_->Create(set, path.c_str(), efttBINMOD, &storage), S_OK) << testsupport::DescribeErrors();
    ASSERT_EQ(dw_->Save(storage, 0), S_OK) << testsupport::DescribeErrors();
    ASSERT_EQ(dw_->Close(storage), S_OK);
    // Taking the set out of the warehouse leaves the file as the only copy, so what is predicted
    // below can only come from what was saved.
    ASSERT_EQ(dw_->Remove(set), S_OK);
  }
  testsupport::Released<platwin::ComObject<CCoModel>> loader(platwin::ComObject<CCoModel>::New());
  // SysAllocString copies the text, so the temporary wide string may go at the end of this
  // statement. The copy is freed below.
  BSTR name = SysAllocString(reinterpret_cast<const OLECHAR*>(testsupport::Wide(path).c_str()));
  ALGO_ID alg = NO_ALGO;
  LONG handle = 0;
  // The result is kept and asserted only after SysFreeString, because a failed ASSERT returns at
  // once and would leave the string allocated.
  const HRESULT loaded = static_cast<IUModel*>(loader.get())->LoadFromFile(name, &alg, &handle);
  SysFreeString(name);
  ASSERT_EQ(loaded, S_OK) << testsupport::DescribeErrors();
  EXPECT_EQ(alg, IDPLS);
  // The loader's handle is passed on as a model node id, just like the nodes made by the fixture.
  ASSERT_EQ(P()->EZInitialize(handle), S_OK) << testsupport::DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << testsupport::DescribeErrors();
  for (LONG k : {3, 7})
    ExpectNear(Get(plspredPerYPredictedY, 1, k).values, RReference().at("pred " + std::to_string(k)), 1e-4, 0.0,
               "k=" + std::to_string(k));
  // The cutoffs are computed with probability 0, so they also show that the probability stored in
  // the model came through the file.
  ExpectNear(Get(plspredPerYOutlierDiagnosticCutoffs, 1, 5).values, NumpyReference().at("cut 5"), 1e-3, 0.0, "cut 5");
}

TEST_F(CoPLSPredictTest, TemporaryDatasetIsRemovedAfterSuccessAndFailure) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK);
  // Counted after the model node exists, since its dataset is a root too. From here on a
  // prediction must leave the number as it is, whether it succeeds or fails.
  const size_t before = RootCount();
  ASSERT_EQ(EZPredictNew(), S_OK);
  EXPECT_EQ(RootCount(), before);
  ASSERT_EQ(PredictWithReference({1.0f}), S_OK);
  EXPECT_EQ(RootCount(), before);
  // 400 columns against a model of 401: refused without the mismatch flag.
  EXPECT_EQ(EZPredictNew(0.0f, kVars - 1), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_MODEL_XVAR_MISMATCH).code, ALGERR_MODEL_XVAR_MISMATCH);
  EXPECT_EQ(RootCount(), before);
  // A failed prediction leaves no results.
  EXPECT_EQ(Get(plspredPerYPredictedY, 1, 0).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTION).code, ALGERR_NO_PREDICTION);
}

TEST_F(CoPLSPredictTest, PredictDWTakesTheReferenceFromTheSubset) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK);
  // Both arrays are filled with indexes from 1, so r = 1 is table row 50, the first new sample.
  NVectorFloat* x =
      cobasetest::MakeFloats(kVars, kNew, [](ULONG c, ULONG r) { return Data().rows[kCal + r - 1][c - 1]; });
  NVectorFloat* y = cobasetest::MakeFloats(1, kNew, [](ULONG, ULONG r) { return Data().octane[kCal + r - 1]; });
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  ASSERT_TRUE(WarehouseData(&subset, x, nullptr, y, nullptr, nullptr));
  EXTERN_DATA_WAREHOUSE_ID dataset = 0;
  ASSERT_EQ(dw_->Parent(subset, &dataset), S_OK);
  nodes_.push_back(dataset);
  SafeArrayPtr map(FloatArray(1, 1, [](ULONG, ULONG) { return 1.0; }));
  SAFEARRAY* ms = map.get();
  // No reference array is passed, only the map. Entry 1 picks the first Y column of the subset,
  // and the error analysis must then equal the one made from arrays.
  ASSERT_EQ(P()->PredictDW(static_cast<LONG>(subset), 0.0f, &ms), S_OK) << testsupport::DescribeErrors();
  ExpectNear(Get(plspredPerYErrorAnalysis, 1, 5).values, NumpyReference().at("err 5"), 1e-3, 1e-4, "err 5");
}

// ---- The direct road of an array prediction -------------------------------------------------

// The tables of one prediction that depend on its X, side by side.
struct PredictionTables {
  // Values are copied out because the target X belongs to the calibration and its memory is reused
  // by the next prediction. The comparison is exact and goes by position, so both sides must
  // collect their tables in the same order.
  std::vector<std::vector<float>> tables;
  std::vector<float> targetX;
  bool operator==(const PredictionTables&) const = default;
};

// The samples of rows `first`.. of the gasoline table as a cols x count
// array (the new samples from row 50).
SAFEARRAY* SamplesX(ULONG first, ULONG count) {
  // Rows wrap round at the end of the table. The warm-up prediction starts one sample later than
  // the real one, so with first 50 and count 10 its last row is 60, which becomes row 0.
  return FloatArray(kVars, count, [&](ULONG c, ULONG r) { return Data().rows[(first + r) % Data().rows.size()][c]; });
}

// Predicted from the caller's arrays (EZPredict: no temporary dataset)
// and from a warehouse subset of the same samples (PredictDW: the subset's
// X restricted, copied and scaled as before), the scaled X, the scores,
// predicted Ys, X residuals and diagnostics agree to the last bit, also
// with variables left out, autoscaling, one or a few samples, and a
// second prediction that reuses the first one's working matrix. The
// scores equal Matrix::Mul of the target X and V, the predicted Y the
// calibration's own product with the regression vector.
TEST_F(CoPLSPredictTest, ArraysAndSubsetsPredictAlikeToTheLastBit) {
  // The cases vary the scaling, the variables left out, the first sample and the count. The first
  // and last variable, 0 and 400, are among those excluded, and counts run from a single sample to
  // the whole table.
  struct Case {
    SCALING scaling;
    std::vector<ULONG> excluded;
    ULONG first, count;
  } cases[] = {
      {MCENTER, {}, kCal, kNew},        {MCENTER, {}, 0, 1},     {AUTOSCALE, {0, 7, 200, 400}, kCal, kNew},
      {AUTOSCALE, {0, 7, 200, 400}, 3, 5}, {AUTOSCALE, {}, 0, 60}, {MCENTER, {5}, 20, 9},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(t.scaling)) + " excluded " + std::to_string(t.excluded.size()) + " samples " +
                 std::to_string(t.count));
    ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode(NOVAL, t.scaling, t.excluded))), S_OK)
        << testsupport::DescribeErrors();
    // Reads everything from the latest prediction, so it has to be called before the next one. It
    // is run once after the arrays and once after the subset.
    auto tables = [&] {
      PredictionTables out;
      Calibration* c = predictor_->GetCalibrationSet()->GetChild(1);
      Matrix* X = c->GetTargetX();
      EXPECT_NE(X, nullptr);
      if (X == nullptr) return out;
      // The predicted Y of the count in force kept by the prediction, and
      // the scores, against the calibration's own products.
      const std::vector<float> kept = Get(plspredPerYPredictedY, 1, 0).values;
      Held<Matrix> own(c->GenPredictedY());
      Held<Matrix> scores(c->GenProjectedScores());
      Held<Matrix> product(new Matrix());
      EXPECT_TRUE(product->Mul(X, c->GetV()));
      EXPECT_TRUE(own && scores);
      if (own && scores) {
        EXPECT_EQ(std::vector<float>(own->ColPtr(1), own->ColPtr(1) + own->GetRows()), kept);
        // Compares the bytes of the whole score matrix, rows times 10 floats from its first column
        // on. This is stricter than comparing values, since even 0 and -0 would differ.
        EXPECT_EQ(0, std::memcmp(scores->ColPtr(1), product->ColPtr(1), sizeof(float) * X->GetRows() * kFactors));
      }
      // GetCols is the number of variables the model uses, so with 4 of the 401 left out 397
      // columns are collected.
      for (ULONG col = 1; col <= X->GetCols(); ++col)
        out.targetX.insert(out.targetX.end(), X->ColPtr(col), X->ColPtr(col) + X->GetRows());
      for (auto [which, k] : std::vector<std::pair<LONG, LONG>>{{plspredPerYPredictedY, 4},
                                                                {plspredPerYPredictedY, 10},
                                                                {plspredPerYScores, 0},
                                                                {plspredPerYXResiduals, 6},
                                                                {plspredPerYOutlierDiagnostics, 3},
                                                                {plspredPerYFit, 5}}) {
        Table table = Get(which, 1, k);
        EXPECT_EQ(table.hr, S_OK) << which << " " << testsupport::DescribeErrors();
        out.tables.push_back(table.values);
      }
      return out;
    };
    // Some other samples first, so that the prediction below reuses (and
    // overwrites) the working matrix of this one.
    SafeArrayPtr before(SamplesX(t.first + 1, t.count));
    SAFEARRAY* raw = before.get();
    ASSERT_EQ(P()->EZPredict(&raw, kVars, static_cast<LONG>(t.count), 0.0f), S_OK) << testsupport::DescribeErrors();
    SafeArrayPtr x(SamplesX(t.first, t.count));
    raw = x.get();
    ASSERT_EQ(P()->EZPredict(&raw, kVars, static_cast<LONG>(t.count), 0.0f), S_OK) << testsupport::DescribeErrors();
    const PredictionTables direct = tables();

    // Row r counts from 1 here, so (first + r - 1) modulo 60 picks the same samples in the same
    // order as SamplesX.
    NVectorFloat* stored = cobasetest::MakeFloats(
        kVars, t.count, [&](ULONG c, ULONG r) { return Data().rows[(t.first + r - 1) % Data().rows.size()][c - 1]; });
    EXTERN_DATA_WAREHOUSE_ID subset = 0, dataset = 0;
    ASSERT_TRUE(WarehouseData(&subset, stored, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(dw_->Parent(subset, &dataset), S_OK);
    nodes_.push_back(dataset);
    ASSERT_EQ(P()->PredictDW(static_cast<LONG>(subset), 0.0f, nullptr), S_OK) << testsupport::DescribeErrors();
    const PredictionTables general = tables();
    // Two empty results would compare as equal, so the comparison counts only if something was
    // collected.
    EXPECT_FALSE(direct.targetX.empty());
    EXPECT_TRUE(direct == general);
  }
}

// What the direct road does not take goes through the temporary dataset,
// which says why and is removed: a missing value among the model's
// variables (error 20023), a reference Y of doubles (converted into the
// dataset, whose X is taken as stored), an X of doubles (converted). A
// reference Y of floats takes the direct road; a host's subset is never
// changed by a prediction.
TEST_F(CoPLSPredictTest, ArraysTheDirectRoadLeavesAreRefusedOrPredictedAsBefore) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK);
  const size_t roots = RootCount();
  SafeArrayPtr missing(FloatArray(kVars, kNew, [](ULONG c, ULONG r) {
    // 1e38 stands for a missing value in this data. It is put in a single cell, variable 18 of
    // sample 4, and that alone must refuse the whole prediction.
    return c == 17 && r == 3 ? 1e38 : Data().rows[kCal + r][c];
  }));
  SAFEARRAY* raw = missing.get();
  EXPECT_EQ(P()->EZPredict(&raw, kVars, kNew, 0.0f), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_X_MISSING_VALUES).code, ALGERR_X_MISSING_VALUES) << testsupport::DescribeErrors();
  EXPECT_EQ(RootCount(), roots);
  EXPECT_EQ(Get(plspredPerYPredictedY, 1, 0).hr, E_FAIL);

  testsupport::ClearErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << testsupport::DescribeErrors();
  // These numbers are the yardstick for the rest of the test: the predictions with a reference and
  // those from the subset must equal them exactly, not just closely.
  const std::vector<float> direct = Get(plspredPerYPredictedY, 1, 6).values;
  // A reference Y of floats is read where it lies; one of doubles goes
  // through the temporary dataset, whose X is then scaled in place: the
  // same numbers either way.
  ASSERT_EQ(PredictWithReference({1.0f}), S_OK) << testsupport::DescribeErrors();
  EXPECT_EQ(Get(plspredPerYFit, 1, 5).cols, 5);
  EXPECT_EQ(Get(plspredPerYPredictedY, 1, 6).values, direct);
  const std::vector<float> analysis = Get(plspredPerYErrorAnalysis, 1, 6).values;
  EXPECT_EQ(analysis.size(), 8u);
  // A reference Y of doubles and a map of 4-byte integers are read by their
  // element type: the same prediction and analysis.
  std::vector<double> octane(kNew);
  for (ULONG r = 0; r < kNew; ++r) octane[r] = Data().octane[kCal + r];
  // One type is changed at a time, first the reference to doubles with a float map, then the map
  // to integers with a float reference, so a failure points at the argument that caused it.
  for (const auto& [refType, mapType] : {std::pair<VARTYPE, VARTYPE>{VT_R8, VT_R4}, {VT_R4, VT_I4}}) {
    SCOPED_TRACE(testing::Message() << "reference type " << refType << ", map type " << mapType);
    SafeArrayPtr x(NewSamplesX());
    SafeArrayPtr ref(NumberVector(refType, octane));
    SafeArrayPtr m(NumberVector(mapType, {1.0}));
    SAFEARRAY* xs = x.get();
    SAFEARRAY* rs = ref.get();
    SAFEARRAY* ms = m.get();
    ASSERT_EQ(P()->Predict(&xs, kVars, kNew, 0.0f, nullptr, 0, 1, &rs, &ms), S_OK) << testsupport::DescribeErrors();
    EXPECT_EQ(Get(plspredPerYPredictedY, 1, 6).values, direct);
    EXPECT_EQ(Get(plspredPerYErrorAnalysis, 1, 6).values, analysis);
  }
  EXPECT_EQ(RootCount(), roots);
  // A host's subset is read, never changed: predicted twice alike.
  NVectorFloat* stored =
      cobasetest::MakeFloats(kVars, kNew, [](ULONG c, ULONG r) { return Data().rows[kCal + r - 1][c - 1]; });
  EXTERN_DATA_WAREHOUSE_ID subset = 0, dataset = 0;
  ASSERT_TRUE(WarehouseData(&subset, stored, nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(dw_->Parent(subset, &dataset), S_OK);
  nodes_.push_back(dataset);
  // The host's dataset is a root that stays until TearDown, so the count to compare with is taken
  // again.
  const size_t withHost = RootCount();
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(P()->PredictDW(static_cast<LONG>(subset), 0.0f, nullptr), S_OK) << testsupport::DescribeErrors();
    EXPECT_EQ(Get(plspredPerYPredictedY, 1, 6).values, direct) << "round " << round;
  }

  // Holds the same absorbances widened to doubles, 401 * 10 = 4010 elements in the usual column
  // order. EZPredict is given no type separately, so it has to read it from the array.
  SafeArrayPtr doubles(SafeArrayCreateVector(VT_R8, 0, kVars * kNew));
  double* d = nullptr;
  ASSERT_EQ(SafeArrayAccessData(doubles.get(), reinterpret_cast<void**>(&d)), S_OK);
  for (ULONG c = 0; c < kVars; ++c)
    for (ULONG r = 0; r < kNew; ++r) d[c * kNew + r] = Data().rows[kCal + r][c];
  SafeArrayUnaccessData(doubles.get());
  raw = doubles.get();
  ASSERT_EQ(P()->EZPredict(&raw, kVars, kNew, 0.0f), S_OK) << testsupport::DescribeErrors();
  ExpectNear(Get(plspredPerYPredictedY, 1, 7).values, RReference().at("pred 7"), 1e-4, 0.0, "doubles");
  EXPECT_EQ(RootCount(), withHost);
}

// Null out-pointers after a prediction: each fails with error 20050 naming
// the argument and with error information; the predictor still answers.
TEST_F(CoPLSPredictTest, NullOutPointersFailWithErrorInformation) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK);
  ASSERT_EQ(EZPredictNew(), S_OK);
  LONG cols = 0, rows = 0;
  SAFEARRAY* sa = nullptr;
  testsupport::Variant v;
  constexpr PLSPredResult kY = plspredPerYPredictedY;
  // Each call leaves out exactly one pointer and passes the others, so the error must name that
  // argument. Storing the calls as functions lets the same checks run over both methods.
  struct Case {
    const char* param;
    std::function<HRESULT()> call;
  } cases[] = {
      {"NumCols", [&] { return P()->GetResultMatrix(kY, 1, 0, nullptr, &rows, &sa); }},
      {"NumRows", [&] { return P()->GetResultMatrix(kY, 1, 0, &cols, nullptr, &sa); }},
      {"ppsaResult", [&] { return P()->GetResultMatrix(kY, 1, 0, &cols, &rows, nullptr); }},
      {"pvarResult", [&] { return P()->GetResultMatrixDC(kY, 1, 0, &cols, &rows, nullptr); }},
      {"NumRows", [&] { return P()->GetResultMatrixDC(kY, 1, 0, &cols, nullptr, &v); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    EXPECT_EQ(c.call(), E_FAIL);
    EXPECT_EQ(FindError(ALGERR_MISSING_OBJECT).param, c.param) << testsupport::DescribeErrors();
    EXPECT_NE(testsupport::ErrorInfoText(), "");
    // A refused call must not leave a result in the arguments that were valid, since a caller who
    // sees the failure would not free it.
    EXPECT_EQ(sa, nullptr);
    EXPECT_EQ(v.vt, VT_EMPTY);
  }
  EXPECT_EQ(Get(kY, 1, 0).hr, S_OK);
}

}  // namespace
