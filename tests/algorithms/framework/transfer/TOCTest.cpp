// Model-transfer adjustment: TOCregress, TOCpatrec and GenAdjustedX. Each
// adjustment type on the gasoline NIR spectra measured again on a synthetic
// second instrument is checked against numpy results
// (fixtures/make_toc_reference.py -> fixtures/toc_reference.{txt,bin});
// additive and multiplicative changes must be undone exactly; then the
// refusals and edge cases of pairing, windows and classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/transfer/AdjustedX.h"
#include "algorithms/framework/transfer/TOCbase.h"
#include "algorithms/framework/transfer/TOCpatrec.h"
#include "algorithms/framework/transfer/TOCregress.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Vector.h"
#include "foundation/NVector.h"
#include "models/ModelCLS.h"
#include "models/ModelFBReg.h"
#include "models/ModelKNN.h"
#include "models/ModelPCA.h"
#include "models/ModelSIMCA.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using numerics::Held;
using testsupport::TagRefPtr;

// Owns a result handed out unheld (count 0): deleted unless someone took it.
struct Shaker {
  void operator()(RefClass* object) const {
    if (object) object->Shake();
  }
};
template <class T>
using Fresh = std::unique_ptr<T, Shaker>;

// ---- data -------------------------------------------------------------------------------

// Row-major values of a samples x variables table.
struct Table {
  ULONG rows = 0;
  ULONG cols = 0;
  std::vector<float> v;
  float at(ULONG r, ULONG c) const { return v[static_cast<size_t>(r) * cols + c]; }  // 0-based
};

// A new matrix (unheld) of the table's rows `which` (1-based; all when empty).
Matrix* MatrixOf(const Table& t, const std::vector<ULONG>& which = {}) {
  std::vector<ULONG> rows = which;
  if (rows.empty())
    for (ULONG r = 1; r <= t.rows; ++r) rows.push_back(r);
  auto* m = new Matrix(t.cols, static_cast<ULONG>(rows.size()));
  for (ULONG i = 0; i < rows.size(); ++i)
    for (ULONG c = 0; c < t.cols; ++c) m->Set(c + 1, i + 1, t.at(rows[i] - 1, c));
  return m;
}

// A new matrix (unheld) from row-major values.
Matrix* MatrixOf(ULONG rows, ULONG cols, const std::vector<float>& v) {
  Table t{rows, cols, v};
  return MatrixOf(t);
}

// A fresh float store (untagged) holding a copy of the matrix, for a model.
NVectorFloat* StoreOf(Matrix* m) {
  Held<Matrix> hold(m);
  return m->GenCopy();
}

struct Gasoline {
  Table x;               // 60 x 401
  std::vector<float> y;  // octane
  std::string problem;
};

const Gasoline& GasolineData() {
  static const Gasoline g = [] {
    Gasoline d;
    const algtest::GasolineTable& table = algtest::LoadGasolineTable();
    if (table.names.empty()) {
      d.problem = "cannot read core/gasoline.csv";
      return d;
    }
    d.x.cols = 401;
    for (const std::vector<float>& row : table.rows) {
      if (row.size() != 402) {
        d.problem = "unexpected variable count in gasoline.csv";
        return d;
      }
      d.y.push_back(row[0]);
      d.x.v.insert(d.x.v.end(), row.begin() + 1, row.end());
      ++d.x.rows;
    }
    if (d.x.rows != 60) d.problem = "unexpected sample count in gasoline.csv";
    return d;
  }();
  return g;
}

struct RefCase {
  std::string name;
  LONG type = 0;
  ULONG window = 0;
  float tolerance = 0;
  bool single = false;
};

std::ostream& operator<<(std::ostream& os, const RefCase& c) { return os << c.name; }

struct Reference {
  std::vector<ULONG> transfer, repeats, fresh;
  std::vector<std::pair<ULONG, ULONG>> pairs;
  std::vector<RefCase> cases;
  std::map<std::string, Table> arrays;
  std::string problem;
};

std::vector<ULONG> Numbers(std::istringstream& in) {
  std::vector<ULONG> out;
  ULONG v;
  while (in >> v) out.push_back(v);
  return out;
}

const Reference& ReferenceData() {
  static const Reference ref = [] {
    Reference r;
    const std::string base = std::string(ALG_FIXTURES) + "/toc_reference";
    std::ifstream txt(base + ".txt");
    std::ifstream bin(base + ".bin", std::ios::binary);
    if (!txt || !bin) {
      r.problem = "cannot read " + base + ".{txt,bin}";
      return r;
    }
    std::vector<float> floats;
    bin.seekg(0, std::ios::end);
    floats.resize(static_cast<size_t>(bin.tellg()) / 4);
    bin.seekg(0);
    bin.read(reinterpret_cast<char*>(floats.data()), static_cast<std::streamsize>(floats.size() * 4));
    std::string line;
    while (std::getline(txt, line)) {
      std::istringstream in(line);
      std::string key;
      in >> key;
      if (key == "transfer") {
        r.transfer = Numbers(in);
      } else if (key == "repeats") {
        r.repeats = Numbers(in);
      } else if (key == "new") {
        r.fresh = Numbers(in);
      } else if (key == "pairs") {
        std::string pair;
        while (in >> pair) {
          const size_t colon = pair.find(':');
          r.pairs.emplace_back(std::stoul(pair.substr(0, colon)), std::stoul(pair.substr(colon + 1)));
        }
      } else if (key == "case" || key == "single") {
        RefCase c;
        in >> c.name >> c.type >> c.window >> c.tolerance;
        c.single = key == "single";
        r.cases.push_back(c);
      } else if (key == "array") {
        std::string name;
        Table t;
        size_t offset = 0;
        in >> name >> t.rows >> t.cols >> offset;
        const size_t n = static_cast<size_t>(t.rows) * t.cols;
        if (offset + n > floats.size()) {
          r.problem = "array " + name + " lies beyond the binary file";
          return r;
        }
        t.v.assign(floats.begin() + static_cast<std::ptrdiff_t>(offset),
                   floats.begin() + static_cast<std::ptrdiff_t>(offset + n));
        r.arrays[name] = t;
      }
    }
    return r;
  }();
  return ref;
}

// ---- models -----------------------------------------------------------------------------

// A PLS (or PCR) model whose calibration-transfer data are X (samples by
// variables) and Y (samples by Ys).
TagRefPtr<ModelFBReg> RegressionModel(Matrix* X, Matrix* Y, ULONG kind = IDPLS, bool transferFlag = true) {
  TagRefPtr<ModelFBReg> m(new ModelFBReg("toc", kind));
  m->CreateComponents(Y ? Y->GetCols() : 1);
  if (X) m->SetTransferX(StoreOf(X));
  if (Y) m->SetTransferY(StoreOf(Y));
  m->SetCalTransferInfo(transferFlag ? 1 : 0);
  return m;
}

TagRefPtr<ModelCLS> CLSModel(Matrix* X, Matrix* Y) {
  TagRefPtr<ModelCLS> m(new ModelCLS("toc"));
  m->SetNumPures(Y->GetCols());
  m->SetExtraArray(0, StoreOf(X));
  m->SetExtraArray(1, StoreOf(Y));
  m->SetCalTransferInfo(1);
  return m;
}

TagRefPtr<ModelPCA> PCAModel(Matrix* X) {
  TagRefPtr<ModelPCA> m(new ModelPCA("toc"));
  if (X) m->SetTransferX(StoreOf(X));
  m->SetCalTransferInfo(1);
  return m;
}

// A KNN model over the run X (samples by variables); `members[c]` the
// 1-based samples of class c, whose value is values[c].
TagRefPtr<ModelKNN> KNNModel(Matrix* X, const std::vector<float>& values,
                             const std::vector<std::vector<ULONG>>& members) {
  TagRefPtr<ModelKNN> m(new ModelKNN("toc"));
  const ULONG classes = static_cast<ULONG>(values.size());
  ULONG slots = 0;
  for (const auto& c : members) slots = std::max<ULONG>(slots, static_cast<ULONG>(c.size()));
  auto* info = new Matrix(classes, 2);
  auto* table = new Matrix(slots, classes);
  for (ULONG c = 0; c < classes; ++c) {
    info->Set(c + 1, 1, values[c]);
    info->Set(c + 1, 2, static_cast<float>(members[c].size()));
    for (ULONG j = 0; j < members[c].size(); ++j) table->Set(j + 1, c + 1, static_cast<float>(members[c][j]));
  }
  m->SetAlgRunX(StoreOf(X));
  m->SetClassInfo(StoreOf(info));
  m->SetClassIndexMatrix(StoreOf(table));
  m->SetCalTransferInfo(1);
  return m;
}

// A SIMCA model of classes with these values and transfer X blocks.
TagRefPtr<ModelSIMCA> SIMCAModel(const std::vector<float>& values, const std::vector<Matrix*>& transfer) {
  TagRefPtr<ModelSIMCA> m(new ModelSIMCA("toc"));
  m->CreateClassModels(static_cast<ULONG>(values.size()));
  for (ULONG c = 0; c < values.size(); ++c) {
    m->SetClassSettings(c, 1, values[c], transfer[c]->GetRows(), transfer[c]->GetCols(), 0, 1, 1.0f, 0, 0);
    m->GetClassModel(c)->SetTransferX(StoreOf(transfer[c]));
  }
  m->SetCalTransferInfo(1);
  return m;
}

Vector* VectorOf(const std::vector<float>& v) {
  auto* out = new Vector(static_cast<ULONG>(v.size()));
  for (ULONG i = 0; i < v.size(); ++i) out->Set(i + 1, v[i]);
  return out;
}

// ---- comparisons ------------------------------------------------------------------------

// Largest |a - b| over the elements, relative to the largest |b| (1 at least).
double RelativeError(Matrix* a, const Table& b) {
  EXPECT_EQ(a->GetRows(), b.rows);
  EXPECT_EQ(a->GetCols(), b.cols);
  if (a->GetRows() != b.rows || a->GetCols() != b.cols) return 1e30;
  double worst = 0.0, scale = 1.0;
  for (ULONG r = 0; r < b.rows; ++r)
    for (ULONG c = 0; c < b.cols; ++c) {
      worst = std::max(worst, std::fabs(static_cast<double>(a->Get(c + 1, r + 1)) - b.at(r, c)));
      scale = std::max(scale, std::fabs(static_cast<double>(b.at(r, c))));
    }
  return worst / scale;
}

Table TableOf(Matrix* m) {
  Table t{m->GetRows(), m->GetCols(), {}};
  for (ULONG r = 1; r <= t.rows; ++r)
    for (ULONG c = 1; c <= t.cols; ++c) t.v.push_back(m->Get(c, r));
  return t;
}

// ---- the reference cases on gasoline -----------------------------------------------------

class TOCReferenceTest : public testsupport::ErrorScopeTest, public ::testing::WithParamInterface<RefCase> {
 protected:
  void SetUp() override {
    testsupport::ErrorScopeTest::SetUp();
    ASSERT_EQ(GasolineData().problem, "");
    ASSERT_EQ(ReferenceData().problem, "");
  }
};

// Y of the samples (1-based) as a one-column matrix.
Matrix* OctaneOf(const std::vector<ULONG>& samples) {
  std::vector<float> y;
  for (ULONG s : samples) y.push_back(GasolineData().y[s - 1]);
  return MatrixOf(static_cast<ULONG>(y.size()), 1, y);
}

// The fixture reproduces every single-precision intermediate, so the results
// agree to the last place or nearly (1.3e-6 of the largest value at most,
// in the ill-conditioned 11-point windows of piecewise); the limits leave
// room for another summation order in the products.
double Tolerance(const RefCase& c) { return c.type <= adjMULTIPLICATIVE ? 1e-6 : 2e-5; }

// The adjusted X of a reference case: the first pair alone straight through
// the transfer function, or the whole road of a PLS model with its repeats.
Matrix* AdjustReferenceCase(const RefCase& c, Matrix* X) {
  const Reference& ref = ReferenceData();
  const Table& slave = ref.arrays.at("slave");
  if (c.single) {
    Held<Matrix> M(MatrixOf(GasolineData().x, {ref.transfer[ref.pairs[0].first - 1]}));
    Held<Matrix> R(MatrixOf(slave, {ref.repeats[ref.pairs[0].second - 1]}));
    const Table before = TableOf(M.get());
    Matrix* out = GenAdjustedX(c.type, M.get(), R.get(), X, c.window, c.tolerance);
    EXPECT_EQ(RelativeError(M.get(), before), 0.0) << "M is left unchanged";
    return out;
  }
  Held<Matrix> transferX(MatrixOf(GasolineData().x, ref.transfer));
  Held<Matrix> transferY(OctaneOf(ref.transfer));
  auto model = RegressionModel(transferX.get(), transferY.get());
  Held<Matrix> xRep(MatrixOf(slave, ref.repeats));
  Held<Matrix> yRep(OctaneOf(ref.repeats));
  TOCregress toc;
  if (!toc.CanAdjust(static_cast<VmADJUST>(c.type), c.window, model.get(), xRep.get(), yRep.get())) {
    ADD_FAILURE() << "CanAdjust: " << testsupport::DescribeErrors();
    return nullptr;
  }
  EXPECT_EQ(toc.GetPairCount(), ref.pairs.size());
  Matrix* table = toc.GetPairTable();
  for (ULONG i = 0; i < ref.pairs.size() && i < toc.GetPairCount(); ++i) {
    EXPECT_EQ(table->Get(1, i + 1), static_cast<float>(ref.pairs[i].first)) << "pair " << i + 1;
    EXPECT_EQ(table->Get(2, i + 1), static_cast<float>(ref.pairs[i].second)) << "pair " << i + 1;
  }
  return toc.GenAdjustedXData(X, c.tolerance);
}

TEST_P(TOCReferenceTest, EqualsNumpy) {
  const RefCase& c = GetParam();
  const Reference& ref = ReferenceData();
  Held<Matrix> X(MatrixOf(ref.arrays.at("slave"), ref.fresh));
  const Table before = TableOf(X.get());
  Fresh<Matrix> out(AdjustReferenceCase(c, X.get()));
  ASSERT_TRUE(out) << testsupport::DescribeErrors();
  EXPECT_LE(RelativeError(out.get(), ref.arrays.at(c.name)), Tolerance(c));
  EXPECT_EQ(RelativeError(X.get(), before), 0.0) << "X is left unchanged";
  EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
}

std::vector<RefCase> AllCases() {
  const Reference& ref = ReferenceData();
  return ref.cases.empty() ? std::vector<RefCase>{RefCase{"missing_fixture", 1, 0, 0, false}} : ref.cases;
}

INSTANTIATE_TEST_SUITE_P(Gasoline, TOCReferenceTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<RefCase>& info) { return info.param.name; });
}  // namespace

namespace {

// ---- exact undoing ----------------------------------------------------------------------

class TOCExactTest : public testsupport::ErrorScopeTest {
 protected:
  void SetUp() override {
    testsupport::ErrorScopeTest::SetUp();
    ASSERT_EQ(GasolineData().problem, "");
  }
};

// An additive change (an offset per wavelength) is undone by the additive
// adjustment, a multiplicative one (a slope per wavelength) by the
// multiplicative adjustment, to single precision: the new samples come back
// as the model's instrument measured them.
TEST_F(TOCExactTest, AdditiveAndMultiplicativeUndoTheirChange) {
  const Table& x = GasolineData().x;
  const std::vector<ULONG> transfer = {4, 5, 7, 8, 13, 19, 20, 21, 22, 23};
  const std::vector<ULONG> fresh = {42, 43, 44, 45, 46, 47, 48, 49, 50, 51};
  struct Change {
    VmADJUST type;
    const char* name;
  };
  for (Change change : {Change{adjADDITIVE, "additive"}, Change{adjMULTIPLICATIVE, "multiplicative"}}) {
    SCOPED_TRACE(change.name);
    // The second instrument.
    Table slave = x;
    for (ULONG r = 0; r < x.rows; ++r)
      for (ULONG c = 0; c < x.cols; ++c) {
        float& v = slave.v[static_cast<size_t>(r) * x.cols + c];
        v = change.type == adjADDITIVE ? v + (0.05f + 0.001f * static_cast<float>(c % 17))
                                       : v * (1.1f + 0.002f * static_cast<float>(c % 13));
      }
    Held<Matrix> transferX(MatrixOf(x, transfer));
    Held<Matrix> transferY(OctaneOf(transfer));
    auto model = RegressionModel(transferX.get(), transferY.get(), IDPCR);
    // Repeats in another order.
    std::vector<ULONG> repeats(transfer.rbegin(), transfer.rend());
    Held<Matrix> xRep(MatrixOf(slave, repeats));
    Held<Matrix> yRep(OctaneOf(repeats));
    TOCregress toc;
    ASSERT_TRUE(toc.CanAdjust(change.type, 0, model.get(), xRep.get(), yRep.get())) << testsupport::DescribeErrors();
    EXPECT_EQ(toc.GetPairCount(), transfer.size());
    Held<Matrix> X(MatrixOf(slave, fresh));
    Fresh<Matrix> out(toc.GenAdjustedXData(X.get(), 1e-6f));
    ASSERT_TRUE(out) << testsupport::DescribeErrors();
    Held<Matrix> master(MatrixOf(x, fresh));
    Table expected = TableOf(master.get());
    double worst = 0.0;
    for (ULONG r = 1; r <= expected.rows; ++r)
      for (ULONG c = 1; c <= expected.cols; ++c) {
        const double e = expected.at(r - 1, c - 1);
        worst = std::max(worst, std::fabs(out->Get(c, r) - e) / std::max(0.1, std::fabs(e)));
      }
    // A few units of the last place of the spectra's values.
    EXPECT_LE(worst, 5e-6);
  }
}

// ---- the transfer function's edge cases -----------------------------------------------

using TOCTest = testsupport::ErrorScopeTest;

// One pair: additive adds the difference of the two rows, multiplicative
// scales by their ratio (1 where the repeat is 0); direct and piecewise use
// no centring: with one component F = R'M / |R|^2, so X F = (X.R / |R|^2) M.
TEST_F(TOCTest, OnePair) {
  Held<Matrix> M(MatrixOf(1, 6, {2, 4, 6, 8, 10, 12}));
  Held<Matrix> R(MatrixOf(1, 6, {1, 2, 0, 4, 5, 3}));
  Held<Matrix> X(MatrixOf(2, 6, {1, 1, 1, 1, 1, 1, 0, 1, 2, 3, 4, 5}));
  Fresh<Matrix> add(GenAdjustedX(adjADDITIVE, M.get(), R.get(), X.get(), 0, 1e-6f));
  Fresh<Matrix> mul(GenAdjustedX(adjMULTIPLICATIVE, M.get(), R.get(), X.get(), 0, 1e-6f));
  Fresh<Matrix> dir(GenAdjustedX(adjDIRECT, M.get(), R.get(), X.get(), 0, 1e-6f));
  Fresh<Matrix> pw(GenAdjustedX(adjPIECEWISE, M.get(), R.get(), X.get(), 3, 1e-6f));
  ASSERT_TRUE(add && mul && dir && pw) << testsupport::DescribeErrors();
  const float m[] = {2, 4, 6, 8, 10, 12}, rr[] = {1, 2, 0, 4, 5, 3};
  double rr2 = 0;
  for (float v : rr) rr2 += v * v;
  for (ULONG row = 1; row <= 2; ++row) {
    double xr = 0;
    for (ULONG c = 1; c <= 6; ++c) xr += X->Get(c, row) * rr[c - 1];
    for (ULONG c = 1; c <= 6; ++c) {
      const float x = X->Get(c, row);
      EXPECT_FLOAT_EQ(add->Get(c, row), x + (m[c - 1] - rr[c - 1]));
      EXPECT_FLOAT_EQ(mul->Get(c, row), rr[c - 1] == 0 ? x : x * (m[c - 1] / rr[c - 1]));
      EXPECT_NEAR(dir->Get(c, row), xr / rr2 * m[c - 1], 1e-4);
    }
  }
  // Piecewise with one pair: column j gets its window's least-squares
  // coefficients of m_j on the window's single row, no intercept.
  for (ULONG row = 1; row <= 2; ++row)
    for (ULONG j = 1; j <= 6; ++j) {
      const ULONG lo = std::max<ULONG>(1, j - 1), hi = std::min<ULONG>(6, j + 1);
      double zz = 0, xz = 0;
      for (ULONG c = lo; c <= hi; ++c) {
        zz += rr[c - 1] * rr[c - 1];
        xz += X->Get(c, row) * rr[c - 1];
      }
      EXPECT_NEAR(pw->Get(j, row), xz / zz * m[j - 1], 1e-4) << "row " << row << " variable " << j;
    }
  EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
}

// Piecewise at the ends uses truncated windows (h + 1 columns): with
// repeats equal to the masters every window reproduces its own column, so
// X comes back unchanged at every variable, the first and last included.
TEST_F(TOCTest, PiecewiseIdentityWithTruncatedWindows) {
  std::vector<float> v;
  unsigned seed = 12345;
  for (int i = 0; i < 6 * 8; ++i) {
    seed = seed * 1103515245u + 12345u;
    v.push_back(static_cast<float>((seed >> 16) % 1000) / 100.0f);
  }
  Held<Matrix> M(MatrixOf(6, 8, v));
  Held<Matrix> X(MatrixOf(1, 8, {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f}));
  Fresh<Matrix> out(GenAdjustedX(adjPIECEWISE, M.get(), M.get(), X.get(), 3, 1e-6f));
  ASSERT_TRUE(out) << testsupport::DescribeErrors();
  for (ULONG c = 1; c <= 8; ++c) EXPECT_NEAR(out->Get(c, 1), X->Get(c, 1), 1e-4) << "variable " << c;
}

// Refusals of the transfer function: nothing is adjusted to zero.
TEST_F(TOCTest, GenAdjustedXRefusals) {
  Held<Matrix> M(MatrixOf(2, 4, {1, 2, 3, 4, 2, 3, 4, 5}));
  Held<Matrix> R(MatrixOf(2, 4, {1, 2, 3, 5, 2, 3, 5, 5}));
  Held<Matrix> X(MatrixOf(1, 4, {1, 1, 1, 1}));
  Held<Matrix> narrow(MatrixOf(2, 3, {1, 2, 3, 4, 5, 6}));
  Held<Matrix> oneRow(MatrixOf(1, 4, {1, 2, 3, 4}));
  Held<Matrix> X3(MatrixOf(1, 3, {1, 1, 1}));
  struct Case {
    const char* name;
    LONG type;
    Matrix *m, *r, *x;
    ULONG code;
  } cases[] = {
      {"no M", adjADDITIVE, nullptr, R.get(), X.get(), ALGERR_MISSING_OBJECT},
      {"no R", adjADDITIVE, M.get(), nullptr, X.get(), ALGERR_MISSING_OBJECT},
      {"no X", adjADDITIVE, M.get(), R.get(), nullptr, ALGERR_MISSING_OBJECT},
      {"type 0", adjNONE, M.get(), R.get(), X.get(), ALGERR_INVALID_OPTION},
      {"type 5", adjMAX_ADJUST, M.get(), R.get(), X.get(), ALGERR_INVALID_OPTION},
      {"type -1", -1, M.get(), R.get(), X.get(), ALGERR_INVALID_OPTION},
      {"M narrower", adjDIRECT, narrow.get(), R.get(), X.get(), kErrSizeMismatch},
      {"R narrower", adjDIRECT, M.get(), narrow.get(), X.get(), kErrSizeMismatch},
      {"X narrower", adjADDITIVE, M.get(), R.get(), X3.get(), kErrSizeMismatch},
      {"rows differ", adjMULTIPLICATIVE, M.get(), oneRow.get(), X.get(), kErrSizeMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh<Matrix> out(GenAdjustedX(c.type, c.m, c.r, c.x, 3, 1e-6f));
    EXPECT_FALSE(out);
    EXPECT_EQ(testsupport::LastErrorCode(), c.code);
    EXPECT_EQ(testsupport::LastErrorSource(), "GenAdjustedX");
    EXPECT_EQ(testsupport::LastErrorSeverity(), 2u);
    testsupport::ClearErrors();
  }
}

// ---- the window test ----------------------------------------------------------------------

TEST_F(TOCTest, WindowTest) {
  struct Case {
    ULONG window, columns;
    bool passes;
  } cases[] = {
      {3, 6, true}, {5, 8, false}, {5, 10, true}, {4, 10, false}, {1, 10, false}, {0, 10, false}, {3, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "window " << c.window << ", columns " << c.columns);
    EXPECT_EQ(TOCbase::CheckWindow(adjPIECEWISE, c.window, c.columns), c.passes);
    if (!c.passes) {
      const auto seen = testsupport::FindError(ALGERR_TOC_WINDOW_SIZE);
      EXPECT_EQ(seen.source, "TOCbase");
      EXPECT_EQ(seen.types, "uu");
      ASSERT_EQ(seen.words.size(), 2u);
      EXPECT_EQ(seen.words[0], c.window);
      EXPECT_EQ(seen.words[1], c.columns / 2);
    }
    testsupport::ClearErrors();
    // The other types have no window.
    for (VmADJUST t : {adjADDITIVE, adjMULTIPLICATIVE, adjDIRECT})
      EXPECT_TRUE(TOCbase::CheckWindow(t, c.window, c.columns));
  }
}

// ---- TOCregress: pairing ------------------------------------------------------------------

// A rows x 4 matrix of filler values.
Matrix* Filler(size_t rows, float base) {
  std::vector<float> v;
  for (size_t i = 0; i < rows * 4; ++i) v.push_back(static_cast<float>(i % 7) + base);
  return MatrixOf(static_cast<ULONG>(rows), 4, v);
}

// Transfer Y (q columns) and Y repeats, row-major; the X parts are filler of
// four variables.
struct Pairing {
  Held<Matrix> transferX, transferY, xRep, yRep;
  Pairing(const std::vector<float>& t, ULONG q, const std::vector<float>& y)
      : transferX(Filler(t.size() / q, 1.0f)),
        transferY(MatrixOf(static_cast<ULONG>(t.size() / q), q, t)),
        xRep(Filler(y.size() / q, 1.5f)),
        yRep(MatrixOf(static_cast<ULONG>(y.size() / q), q, y)) {}
};

struct PairCase {
  const char* name;
  std::vector<float> transferY;
  ULONG q;
  std::vector<float> yRepeats;
  std::vector<std::pair<ULONG, ULONG>> pairs;  // none: no match (20980)
};

std::ostream& operator<<(std::ostream& os, const PairCase& c) { return os << c.name; }

class TOCPairingTest : public testsupport::ErrorScopeTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(TOCPairingTest, MatchRepeats) {
  const PairCase& c = GetParam();
  Pairing data(c.transferY, c.q, c.yRepeats);
  auto model = RegressionModel(data.transferX.get(), data.transferY.get());
  TOCregress toc;
  const bool ok = toc.CanAdjust(adjADDITIVE, 0, model.get(), data.xRep.get(), data.yRep.get());
  EXPECT_EQ(ok, !c.pairs.empty());
  EXPECT_EQ(toc.IsReady(), ok);
  if (!ok) {
    EXPECT_EQ(testsupport::LastErrorCode(), ALGERR_TOC_NO_MATCH);
    EXPECT_EQ(testsupport::LastErrorSource(), "TOCregress");
    EXPECT_EQ(toc.GetPairTable(), nullptr);
    EXPECT_EQ(toc.GetXRepeats(), nullptr);
    return;
  }
  ASSERT_EQ(toc.GetPairCount(), c.pairs.size());
  for (ULONG i = 0; i < c.pairs.size(); ++i) {
    EXPECT_EQ(toc.GetPairTable()->Get(1, i + 1), static_cast<float>(c.pairs[i].first)) << "pair " << i + 1;
    EXPECT_EQ(toc.GetPairTable()->Get(2, i + 1), static_cast<float>(c.pairs[i].second)) << "pair " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TOCPairingTest,
                         ::testing::Values(
                             // The mean relative difference must stay below 1e-5.
                             PairCase{"relative_0_9e5", {100, 200}, 1, {200 * (1 + 0.9e-5f)}, {{2, 1}}},
                             PairCase{"relative_1_1e5", {100, 200}, 1, {200 * (1 + 1.1e-5f)}, {}},
                             PairCase{"mean_over_two_ys", {100, 50}, 2, {100 * (1 + 1.8e-5f), 50}, {{1, 1}}},
                             PairCase{"mean_over_two_ys_too_far", {100, 50}, 2, {100 * (1 + 2.2e-5f), 50}, {}},
                             // Each repeat pairs once; the first transfer sample in order takes it.
                             PairCase{"first_transfer_takes_it", {5, 5, 7}, 1, {7, 5}, {{1, 2}, {3, 1}}},
                             PairCase{"each_repeat_once", {5, 5}, 1, {5, 5, 5}, {{1, 1}, {2, 2}}},
                             // A negative reference is scaled by its size, never pairs any repeat.
                             PairCase{"negative_reference", {-100}, 1, {100}, {}},
                             PairCase{"negative_reference_close", {-100}, 1, {-100.0005f}, {{1, 1}}},
                             // A zero reference takes the plain difference.
                             PairCase{"zero_reference", {0}, 1, {5e-6f}, {{1, 1}}},
                             PairCase{"zero_reference_far", {0}, 1, {2e-5f}, {}},
                             // A repeat with a missing Y never pairs.
                             PairCase{"missing_y", {3}, 1, {1e38f, 3}, {{1, 2}}},
                             PairCase{"missing_y_only", {1e38f}, 1, {1e38f}, {}}),
                         [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// ---- TOCregress: refusals ------------------------------------------------------------------

struct RegressFixture : testsupport::ErrorScopeTest {
  Pairing data{{10, 20, 30}, 1, {30, 10, 20}};
};

using TOCRegressTest = RegressFixture;

TEST_F(TOCRegressTest, Refusals) {
  auto model = RegressionModel(data.transferX.get(), data.transferY.get());
  auto plain = RegressionModel(data.transferX.get(), data.transferY.get(), IDPLS, false);
  Held<Matrix> noTransferX(nullptr);
  auto pca = PCAModel(data.transferX.get());
  Held<Matrix> holed(new Matrix(data.xRep.get()));
  holed->Set(2, 3, 1e38f);
  Held<Matrix> shortY(MatrixOf(2, 1, {30, 10}));
  Held<Matrix> wideY(MatrixOf(3, 2, {30, 1, 10, 1, 20, 1}));
  struct Case {
    const char* name;
    VmADJUST type;
    ULONG window;
    ModelBase* model;
    Matrix *x, *y;
    ULONG code;
    const char* source;
    std::string param;
  } cases[] = {
      {"no model", adjADDITIVE, 0, nullptr, data.xRep.get(), data.yRep.get(), ALGERR_MISSING_OBJECT, "TOCregress",
       "Model pointer"},
      {"PCA model", adjADDITIVE, 0, pca.get(), data.xRep.get(), data.yRep.get(), ALGERR_TOC_MODEL_KIND, "TOCregress",
       "PLS, PCR, CLS."},
      {"type 0", adjNONE, 0, model.get(), data.xRep.get(), data.yRep.get(), ALGERR_INVALID_OPTION, "TOCregress",
       "Adjustment type"},
      {"type 5", adjMAX_ADJUST, 0, model.get(), data.xRep.get(), data.yRep.get(), ALGERR_INVALID_OPTION, "TOCregress",
       "Adjustment type"},
      {"no transfer data", adjADDITIVE, 0, plain.get(), data.xRep.get(), data.yRep.get(), ALGERR_TOC_NO_TRANSFER_DATA,
       "TOCbase", ""},
      {"no X repeats", adjADDITIVE, 0, model.get(), nullptr, data.yRep.get(), ALGERR_MISSING_OBJECT, "TOCregress",
       "X repeat matrix"},
      {"missing X repeat", adjADDITIVE, 0, model.get(), holed.get(), data.yRep.get(), ALGERR_HAS_MISSING_VALUES,
       "TOCregress", "X repeat matrix"},
      {"no Y repeats", adjADDITIVE, 0, model.get(), data.xRep.get(), nullptr, ALGERR_MISSING_OBJECT, "TOCregress",
       "Y repeat matrix"},
      {"rows differ", adjADDITIVE, 0, model.get(), data.xRep.get(), shortY.get(), ALGERR_TOC_XY_REPEAT_ROWS,
       "TOCregress", ""},
      {"Y columns", adjADDITIVE, 0, model.get(), data.xRep.get(), wideY.get(), ALGERR_TOC_Y_REPEAT_COLUMNS,
       "TOCregress", ""},
      {"window", adjPIECEWISE, 3, model.get(), data.xRep.get(), data.yRep.get(), ALGERR_TOC_WINDOW_SIZE, "TOCbase", ""},
  };
  TOCregress toc;
  Held<Matrix> X(MatrixOf(1, 4, {1, 2, 3, 4}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A ready adjuster first: every refusal leaves it not ready.
    ASSERT_TRUE(toc.CanAdjust(adjADDITIVE, 0, model.get(), data.xRep.get(), data.yRep.get()));
    EXPECT_FALSE(toc.CanAdjust(c.type, c.window, c.model, c.x, c.y));
    EXPECT_FALSE(toc.IsReady());
    EXPECT_EQ(toc.GetPairTable(), nullptr);
    EXPECT_EQ(toc.GetXRepeats(), nullptr);
    EXPECT_EQ(toc.GetYRepeats(), nullptr);
    const auto errors = testsupport::PendingErrors();
    ASSERT_EQ(errors.size(), 1u) << testsupport::DescribeErrors();
    EXPECT_EQ(errors[0].code, c.code);
    EXPECT_EQ(errors[0].source, c.source);
    EXPECT_EQ(errors[0].severity, 2u);
    if (!c.param.empty()) {
      EXPECT_EQ(errors[0].param, c.param);
    }
    if (c.code == ALGERR_TOC_Y_REPEAT_COLUMNS) {
      EXPECT_EQ(errors[0].types, "ii");
      EXPECT_EQ(errors[0].words, (std::vector<unsigned long long>{2, 1}));
    }
    testsupport::ClearErrors();
    // Nothing to adjust with now.
    Fresh<Matrix> out(toc.GenAdjustedXData(X.get(), 1e-6f));
    EXPECT_FALSE(out);
    EXPECT_EQ(testsupport::LastErrorCode(), ALGERR_TOC_NOT_READY);
    EXPECT_EQ(testsupport::LastErrorSource(), "TOCregress");
    testsupport::ClearErrors();
  }
}

TEST_F(TOCRegressTest, NotReadyBeforeCanAdjust) {
  TOCregress toc;
  Held<Matrix> X(MatrixOf(1, 4, {1, 2, 3, 4}));
  Fresh<Matrix> out(toc.GenAdjustedXData(X.get(), 1e-6f));
  EXPECT_FALSE(out);
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_TOC_NOT_READY, 2, "TOCregress"));
}

// Transfer X and repeats of another width than X: refused, no zero X.
TEST_F(TOCRegressTest, WidthsMustAgree) {
  auto model = RegressionModel(data.transferX.get(), data.transferY.get());
  TOCregress toc;
  ASSERT_TRUE(toc.CanAdjust(adjDIRECT, 0, model.get(), data.xRep.get(), data.yRep.get()));
  Held<Matrix> X(MatrixOf(1, 5, {1, 2, 3, 4, 5}));
  Fresh<Matrix> out(toc.GenAdjustedXData(X.get(), 1e-6f));
  EXPECT_FALSE(out);
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(kErrSizeMismatch, 2, "GenAdjustedX"));
}

// A CLS model reads its transfer X and Y from its own children; the
// additive adjustment adds mean(paired transfer X) - mean(paired repeats).
TEST_F(TOCRegressTest, CLSModel) {
  auto model = CLSModel(data.transferX.get(), data.transferY.get());
  TOCregress toc;
  ASSERT_TRUE(toc.CanAdjust(adjADDITIVE, 0, model.get(), data.xRep.get(), data.yRep.get()))
      << testsupport::DescribeErrors();
  EXPECT_EQ(toc.GetPairCount(), 3u);
  Held<Matrix> X(MatrixOf(1, 4, {1, 2, 3, 4}));
  Fresh<Matrix> out(toc.GenAdjustedXData(X.get(), 1e-6f));
  ASSERT_TRUE(out) << testsupport::DescribeErrors();
  for (ULONG c = 1; c <= 4; ++c) {
    double mt = 0, mr = 0;
    for (ULONG r = 1; r <= 3; ++r) {
      mt += data.transferX->Get(c, r) / 3.0;
      mr += data.xRep->Get(c, r) / 3.0;
    }
    EXPECT_NEAR(out->Get(c, 1), X->Get(c, 1) + mt - mr, 1e-5) << "variable " << c;
  }
}

// ---- TOCpatrec ----------------------------------------------------------------------------

using TOCPatRecTest = testsupport::ErrorScopeTest;

// Row means of the given 1-based rows of m, per column (double).
std::vector<double> ColumnMeans(Matrix* m, const std::vector<ULONG>& rows) {
  std::vector<double> out(m->GetCols(), 0.0);
  for (ULONG c = 1; c <= m->GetCols(); ++c) {
    for (ULONG r : rows) out[c - 1] += m->Get(c, r);
    out[c - 1] /= static_cast<double>(rows.size());
  }
  return out;
}

// A PCA adjustment with 10 transfer rows and 7 repeats pairs rows 1..7 of
// each (and 5 transfer rows with 7 repeats rows 1..5).
TEST_F(TOCPatRecTest, PCAPairsByPosition) {
  for (ULONG transferRows : {10u, 5u}) {
    SCOPED_TRACE(::testing::Message() << transferRows << " transfer rows");
    Held<Matrix> T(Filler(transferRows, 1.0f));
    for (ULONG r = 1; r <= transferRows; ++r) T->Set(1, r, static_cast<float>(r * r));
    Held<Matrix> rep(Filler(7, 0.5f));
    auto model = PCAModel(T.get());
    TOCpatrec toc;
    ASSERT_TRUE(toc.CanAdjustPatRec(adjADDITIVE, 0, model.get(), rep.get(), nullptr)) << testsupport::DescribeErrors();
    Held<Matrix> X(MatrixOf(1, 4, {1, 2, 3, 4}));
    Fresh<Matrix> out(toc.GenAdjustedXDataPatRec(X.get(), 1e-6f, false));
    ASSERT_TRUE(out) << testsupport::DescribeErrors();
    const ULONG n = std::min(transferRows, 7u);
    EXPECT_EQ(toc.GetPairCount(), n);
    std::vector<ULONG> rows;
    for (ULONG r = 1; r <= n; ++r) rows.push_back(r);
    const auto mt = ColumnMeans(T.get(), rows), mr = ColumnMeans(rep.get(), rows);
    for (ULONG c = 1; c <= 4; ++c) EXPECT_NEAR(out->Get(c, 1), X->Get(c, 1) + mt[c - 1] - mr[c - 1], 1e-5);
  }
}

// A KNN model of two classes (values 1 and 2) over 8 training rows.
struct KNNFixture : testsupport::ErrorScopeTest {
  Held<Matrix> runX{Filler(8, 2.0f)};
  Held<Matrix> rep{Filler(5, 0.25f)};
  Held<Vector> classes{VectorOf({2, 1, 2, 1, 1})};
  void SetUp() override {
    testsupport::ErrorScopeTest::SetUp();
    for (ULONG r = 1; r <= 8; ++r) runX->Set(2, r, static_cast<float>(10 * r));
    for (ULONG r = 1; r <= 5; ++r) rep->Set(3, r, static_cast<float>(r * r));
  }
};

using TOCKNNTest = KNNFixture;

// k: the smallest repeat count of a class (class 2: 2), lowered to the
// smallest member count of the model's matching classes.
TEST_F(TOCKNNTest, RowsPerClass) {
  struct Case {
    std::vector<std::vector<ULONG>> members;
    ULONG k;
  } cases[] = {{{{1, 2, 3, 4}, {5, 6, 7, 8}}, 2}, {{{1}, {5, 6, 7}}, 1}, {{{1, 2, 3}, {5, 6, 7}}, 2}};
  for (const Case& c : cases) {
    auto model = KNNModel(runX.get(), {1, 2}, c.members);
    TOCpatrec toc;
    ASSERT_TRUE(toc.CanAdjustPatRec(adjADDITIVE, 0, model.get(), rep.get(), classes.get()))
        << testsupport::DescribeErrors();
    EXPECT_EQ(toc.GetRowsPerClass(), c.k);
    EXPECT_EQ(toc.GetRowsPerClass(), c.k) << "kept";
  }
}

// With the mean flag each class gives one row: the mean of the model's
// class rows and the mean of its repeats; without it k rows per class (all
// of them here, so the additive means are those of the rows taken).
TEST_F(TOCKNNTest, AdditiveByClass) {
  auto model = KNNModel(runX.get(), {1, 2}, {{1, 3, 5}, {2, 4, 6, 8}});
  Held<Matrix> X(MatrixOf(1, 4, {1, 2, 3, 4}));
  for (bool useMean : {true, false}) {
    SCOPED_TRACE(useMean ? "class means" : "k rows per class");
    TOCpatrec toc;
    ASSERT_TRUE(toc.CanAdjustPatRec(adjADDITIVE, 0, model.get(), rep.get(), classes.get()))
        << testsupport::DescribeErrors();
    Fresh<Matrix> out(toc.GenAdjustedXDataPatRec(X.get(), 1e-6f, useMean));
    ASSERT_TRUE(out) << testsupport::DescribeErrors();
    EXPECT_EQ(toc.GetPairCount(), useMean ? 2u : 4u);
    std::vector<double> expected(4);
    if (useMean) {
      const auto m1 = ColumnMeans(runX.get(), {1, 3, 5}), m2 = ColumnMeans(runX.get(), {2, 4, 6, 8});
      const auto r1 = ColumnMeans(rep.get(), {2, 4, 5}), r2 = ColumnMeans(rep.get(), {1, 3});
      for (ULONG c = 0; c < 4; ++c) expected[c] = (m1[c] + m2[c]) / 2 - (r1[c] + r2[c]) / 2;
    } else {
      // k = 2: members 1, 3 of class 1 and 2, 4 of class 2; two repeats
      // of class 1 by leverage order and both of class 2.
      EXPECT_EQ(toc.GetRowsPerClass(), 2u);
      const auto m = ColumnMeans(runX.get(), {1, 3, 2, 4});
      // Which two class-1 repeats leverage picks: the two farthest apart
      // from their mean first, which for rows 2, 4, 5 (column 3 = 4, 16,
      // 25) are rows 2 and then 5 or 4; the additive mean is checked for
      // either pick below.
      const auto a = ColumnMeans(rep.get(), {2, 5, 1, 3}), b = ColumnMeans(rep.get(), {2, 4, 1, 3});
      for (ULONG c = 0; c < 4; ++c) {
        const double ea = X->Get(c + 1, 1) + m[c] - a[c], eb = X->Get(c + 1, 1) + m[c] - b[c];
        EXPECT_TRUE(std::fabs(out->Get(c + 1, 1) - ea) < 1e-4 || std::fabs(out->Get(c + 1, 1) - eb) < 1e-4)
            << "variable " << c + 1 << ": " << out->Get(c + 1, 1) << " is neither " << ea << " nor " << eb;
      }
      continue;
    }
    for (ULONG c = 1; c <= 4; ++c) EXPECT_NEAR(out->Get(c, 1), X->Get(c, 1) + expected[c - 1], 1e-4);
  }
}

TEST_F(TOCKNNTest, Refusals) {
  auto model = KNNModel(runX.get(), {1, 2}, {{1, 3, 5}, {2, 4, 6, 8}});
  auto pls = RegressionModel(runX.get(), runX.get());
  auto pca = PCAModel(runX.get());
  Held<Vector> shortC(VectorOf({1, 2}));
  Held<Vector> holedC(VectorOf({1, 2, 1e38f, 1, 2}));
  Held<Vector> absent(VectorOf({3}));
  Held<Matrix> oneRep(Filler(1, 0.5f));
  Held<Vector> absentLong(VectorOf({1, 2, 1, 2, 7.5f}));
  Held<Matrix> holedRep(new Matrix(rep.get()));
  holedRep->Set(4, 5, 1e38f);
  struct Case {
    const char* name;
    VmADJUST type;
    ULONG window;
    ModelBase* model;
    Matrix* x;
    Vector* c;
    ULONG code;
    const char* source;
    std::string param;
  } cases[] = {
      {"no model", adjADDITIVE, 0, nullptr, rep.get(), classes.get(), ALGERR_MISSING_OBJECT, "CanAdjustPatRec",
       "Model pointer"},
      {"PLS model", adjADDITIVE, 0, pls.get(), rep.get(), classes.get(), ALGERR_TOC_MODEL_KIND, "CanAdjustPatRec",
       "PCA, KNN, SIMCA."},
      {"type 0", adjNONE, 0, model.get(), rep.get(), classes.get(), ALGERR_INVALID_OPTION, "CanAdjustPatRec",
       "Adjustment type"},
      {"no X repeats", adjADDITIVE, 0, model.get(), nullptr, classes.get(), ALGERR_MISSING_OBJECT, "CanAdjustPatRec",
       "X repeat matrix"},
      {"no C", adjADDITIVE, 0, model.get(), rep.get(), nullptr, ALGERR_MISSING_OBJECT, "CanAdjustPatRec",
       "C repeat vector"},
      {"C length", adjADDITIVE, 0, model.get(), rep.get(), shortC.get(), ALGERR_TOC_XC_REPEAT_ROWS, "CanAdjustPatRec",
       ""},
      {"missing X repeat", adjADDITIVE, 0, model.get(), holedRep.get(), classes.get(), ALGERR_HAS_MISSING_VALUES,
       "TOCpatrec", "X repeat matrix"},
      {"missing C", adjADDITIVE, 0, model.get(), rep.get(), holedC.get(), ALGERR_HAS_MISSING_VALUES, "TOCpatrec",
       "C repeat vector"},
      {"one absent value", adjADDITIVE, 0, model.get(), oneRep.get(), absent.get(), ALGERR_TOC_CLASS_NOT_IN_MODEL,
       "TOCpatrec", ""},
      {"absent value", adjADDITIVE, 0, model.get(), rep.get(), absentLong.get(), ALGERR_TOC_CLASS_NOT_IN_MODEL,
       "TOCpatrec", ""},
      {"PCA without X repeats", adjADDITIVE, 0, pca.get(), nullptr, nullptr, ALGERR_MISSING_OBJECT, "TOCpatrec",
       "X repeat matrix"},
      {"window", adjPIECEWISE, 5, model.get(), rep.get(), classes.get(), ALGERR_TOC_WINDOW_SIZE, "TOCbase", ""},
  };
  TOCpatrec toc;
  Held<Matrix> X(MatrixOf(1, 4, {1, 2, 3, 4}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(toc.CanAdjustPatRec(adjADDITIVE, 0, model.get(), rep.get(), classes.get()));
    EXPECT_FALSE(toc.CanAdjustPatRec(c.type, c.window, c.model, c.x, c.c));
    EXPECT_FALSE(toc.IsReady());
    EXPECT_EQ(toc.GetXRepeats(), nullptr);
    EXPECT_EQ(toc.GetCRepeats(), nullptr);
    const auto errors = testsupport::PendingErrors();
    ASSERT_EQ(errors.size(), 1u) << testsupport::DescribeErrors();
    EXPECT_EQ(errors[0].code, c.code);
    EXPECT_EQ(errors[0].source, c.source);
    if (!c.param.empty()) {
      EXPECT_EQ(errors[0].param, c.param);
    }
    if (c.code == ALGERR_TOC_CLASS_NOT_IN_MODEL) {
      EXPECT_EQ(errors[0].types, "d");
    }
    testsupport::ClearErrors();
    Fresh<Matrix> out(toc.GenAdjustedXDataPatRec(X.get(), 1e-6f, true));
    EXPECT_FALSE(out);
    EXPECT_EQ(testsupport::LastErrorCode(), ALGERR_TOC_NOT_READY);
    EXPECT_EQ(testsupport::LastErrorSource(), "GenAdjustedXDataPatRec");
    testsupport::ClearErrors();
  }
}

// SIMCA: the class's transfer X are its reference rows.
TEST_F(TOCPatRecTest, SIMCAClassMeans) {
  Held<Matrix> t1(Filler(3, 1.0f)), t2(Filler(4, 3.0f));
  t2->Set(1, 2, 40.0f);
  auto model = SIMCAModel({5, 9}, {t1.get(), t2.get()});
  Held<Matrix> rep(Filler(4, 0.5f));
  Held<Vector> classes(VectorOf({9, 5, 9, 5}));
  TOCpatrec toc;
  ASSERT_TRUE(toc.CanAdjustPatRec(adjADDITIVE, 0, model.get(), rep.get(), classes.get()))
      << testsupport::DescribeErrors();
  EXPECT_EQ(toc.GetRowsPerClass(), 2u);
  Held<Matrix> X(MatrixOf(1, 4, {1, 2, 3, 4}));
  Fresh<Matrix> out(toc.GenAdjustedXDataPatRec(X.get(), 1e-6f, true));
  ASSERT_TRUE(out) << testsupport::DescribeErrors();
  const auto m1 = ColumnMeans(t1.get(), {1, 2, 3}), m2 = ColumnMeans(t2.get(), {1, 2, 3, 4});
  const auto r1 = ColumnMeans(rep.get(), {2, 4}), r2 = ColumnMeans(rep.get(), {1, 3});
  for (ULONG c = 1; c <= 4; ++c)
    EXPECT_NEAR(out->Get(c, 1), X->Get(c, 1) + (m1[c - 1] + m2[c - 1]) / 2 - (r1[c - 1] + r2[c - 1]) / 2, 1e-4);
}

}  // namespace
