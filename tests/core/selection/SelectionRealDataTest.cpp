// Every selection rule on the iris, wine and gasoline NIR tables against an
// independent numpy implementation (fixtures/make_selection.py), and the
// cross-correlation against the same script.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/SVD.h"
#include "core/Selection.h"
#include "tests/core/numerics/NumericsTestUtil.h"

namespace {
using namespace numtest;
#include "fixtures/selection_expected.inc"

// A table of tests/data/core: the samples as rows of X and their classes.
struct Table {
  MatrixRef X;
  VectorRef classes;
};

// Gasoline classes by octane (as the script makes them).
constexpr double kGasolineBounds[2] = {85.95, 87.95};

// Reads a table (one header line, then comma-separated numbers; the class
// last, or for gasoline the octane first). Values are read as doubles and
// rounded to floats, as the script does.
Table ReadTable(const std::string& name) {
  const char* root = std::getenv("VELMARIN_TESTDATA");
  std::ifstream in(std::string(root ? root : "tests/data") + "/core/" + name + ".csv");
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<double> values;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) values.push_back(std::strtod(field.c_str(), nullptr));
    rows.push_back(values);
  }
  Table t;
  if (rows.empty()) return t;
  const bool gasoline = name == "gasoline";
  const ULONG n = static_cast<ULONG>(rows.size()), cols = static_cast<ULONG>(rows[0].size() - 1);
  t.X = Own(new Matrix(cols, n));
  t.classes = Own(new Vector(n));
  for (ULONG r = 1; r <= n; ++r) {
    const std::vector<double>& v = rows[r - 1];
    for (ULONG c = 1; c <= cols; ++c) t.X->Set(c, r, static_cast<float>(v[gasoline ? c : c - 1]));
    const double label = gasoline ? 1.0 + (v[0] >= kGasolineBounds[0]) + (v[0] >= kGasolineBounds[1]) : v[cols];
    t.classes->Set(r, static_cast<float>(label));
  }
  return t;
}

const Table& Data(const std::string& name) {
  static std::map<std::string, Table> tables;
  auto it = tables.find(name);
  if (it == tables.end()) it = tables.emplace(name, ReadTable(name)).first;
  return it->second;
}

MatrixRef Copy(const Table& t) { return Own(new Matrix(t.X.get())); }

std::vector<unsigned> Indices(Vector* v) {
  std::vector<unsigned> out;
  if (!v) return out;
  for (ULONG i = 1; i <= v->Size(); ++i) out.push_back(static_cast<unsigned>(v->Get(i)));
  return out;
}

// The picks of one case as the core makes them.
std::vector<unsigned> RunCase(const SelectionCase& c, const Table& t) {
  const std::string rule = c.rule;
  if (rule == "Duplex") {
    MatrixRef m = Own(SelectDuplex(t.X.get(), c.n, c.n2));
    std::vector<unsigned> out;
    if (!m) return out;
    for (ULONG i = 1; i <= c.n; ++i) out.push_back(static_cast<unsigned>(m->Get(1, i)));
    for (ULONG i = 1; i <= c.n2; ++i) out.push_back(static_cast<unsigned>(m->Get(2, i)));
    return out;
  }
  VectorRef v;
  if (rule == "KS") v = Own(SelectKS(t.X.get(), c.n));
  if (rule == "LEV") v = Own(SelectLEV(t.X.get(), c.n));
  if (rule == "Hyperblock") v = Own(SelectPCA_hyperblock(t.X.get(), c.n));
  if (rule == "Slatz")
    v = Own(SelectSlatz(t.X.get(), static_cast<float>(c.closeLimit), static_cast<float>(c.farLimit), c.n));
  if (rule == "StdDevRank") v = Own(SelectStdDevRank(t.X.get(), c.n));
  if (rule == "Fisher" || rule == "Variance") {
    MatrixRef work = Copy(t);  // the rule deflates its matrix
    v = Own(SelectFeatureWeight(work.get(), t.classes.get(), c.n, rule == "Variance"));
  }
  return Indices(v.get());
}

class SelectionRealData : public ErrorScopeTest {};

TEST_F(SelectionRealData, TablesAreComplete) {
  const struct {
    const char* name;
    ULONG rows, cols;
  } shapes[] = {{"iris", 150, 4}, {"wine", 178, 13}, {"gasoline", 60, 401}};
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    const Table& t = Data(s.name);
    ASSERT_TRUE(t.X);
    EXPECT_EQ(t.X->GetRows(), s.rows);
    EXPECT_EQ(t.X->GetCols(), s.cols);
  }
}

// Every case of the script: the picks that no near tie decides are equal,
// and the rule gives as many picks as the reference.
TEST_F(SelectionRealData, PicksEqualTheNumpyReference) {
  for (const SelectionCase& c : kSelectionCases) {
    SCOPED_TRACE(std::string(c.dataset) + " " + c.rule + "(" + std::to_string(c.n) + ", " + std::to_string(c.n2) +
                 ")");
    const Table& t = Data(c.dataset);
    ASSERT_TRUE(t.X);
    const std::vector<unsigned> picks = RunCase(c, t);
    EXPECT_EQ(LastErrorCode(), 0u);
    ASSERT_EQ(picks.size(), c.count);
    const std::vector<unsigned> expected(c.picks, c.picks + c.count);
    if (c.reliable == c.count) {
      EXPECT_EQ(picks, expected);
    } else {
      EXPECT_EQ(std::vector<unsigned>(picks.begin(), picks.begin() + c.reliable),
                std::vector<unsigned>(expected.begin(), expected.begin() + c.reliable));
    }
  }
}

// The script signs its hyperblock scores as the core's SVD does: the score
// of each factor's anchor row has the recorded sign.
TEST_F(SelectionRealData, HyperblockScoresHaveTheRecordedSigns) {
  for (const HyperblockSigns& s : kHyperblockSigns) {
    SCOPED_TRACE(s.dataset);
    MatrixRef work = Copy(Data(s.dataset));
    ASSERT_TRUE(work->ColMeanCenter());
    SVD svd(work.get(), std::min(work->GetRows(), work->GetCols()));
    ASSERT_TRUE(svd.Run(true));
    MatrixRef T = Own(svd.GetBestiScores(s.factors));
    ASSERT_EQ(T->GetCols(), s.factors);
    std::string actual;
    bool same = true;
    for (ULONG j = 1; j <= s.factors; ++j) {
      const int sign = T->Get(j, s.anchors[j - 1]) < 0 ? -1 : 1;
      actual += (j > 1 ? ", " : "") + std::to_string(sign);
      same = same && sign == s.signs[j - 1];
    }
    EXPECT_TRUE(same) << "the core's signs: [" << actual << "]";
  }
}

TEST_F(SelectionRealData, CrossCorrelationEqualsTheNumpyReference) {
  for (const CorrelationCase& c : kCorrelationCases) {
    SCOPED_TRACE(c.name);
    const Table& t = Data(c.dataset);
    const ULONG cols = t.X->GetCols();
    MatrixRef a = Own(new Matrix(cols, c.rows)), b = Own(new Matrix(cols, c.rows));
    for (ULONG col = 1; col <= cols; ++col)
      for (ULONG r = 1; r <= c.rows; ++r) {
        a->Set(col, r, t.X->Get(col, c.firstA + r));
        b->Set(col, r, t.X->Get(col, c.firstB + r));
      }
    VectorRef v = Own(MatrixCrossCorrelation(a.get(), b.get(), c.maxShift, c.step));
    ASSERT_TRUE(v);
    ASSERT_EQ(v->Size(), 2 * c.maxShift + 1);
    for (ULONG i = 1; i <= v->Size(); ++i) EXPECT_NEAR(v->Get(i), c.expected[i - 1], 2e-6) << "element " << i;
  }
}

}  // namespace
