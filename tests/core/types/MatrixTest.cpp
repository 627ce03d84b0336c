#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CoreTypesTestSupport.h"
#include "core/Matrix.h"
#include "core/Vector.h"

namespace {

using MatrixTest = CoreTypesTest;

// A matrix whose column k (1-based) holds the value k in every row.
Matrix* Columns(ULONG cols, ULONG rows) {
  Matrix* m = new Matrix(cols, rows, true);
  m->AddRef();
  for (ULONG c = 1; c <= cols; ++c) m->FillCol(c, static_cast<float>(c));
  return m;
}

// The first row, which identifies each column in Columns() matrices.
std::vector<float> FirstRow(Matrix* m) {
  std::vector<float> r;
  for (ULONG c = 1; c <= m->GetCols(); ++c) r.push_back(m->Get(c, 1));
  return r;
}

TEST_F(MatrixTest, ShapeAndElementAccess) {
  Matrix m(3, 2, true);
  m.AddRef();
  EXPECT_EQ(m.GetCols(), 3u);
  EXPECT_EQ(m.GetRows(), 2u);
  EXPECT_EQ(m.Get(3, 2), 0.0f);
  EXPECT_EQ(m.Get(4, 1), 1e38f);
  EXPECT_EQ(m.Get(0, 1), 1e38f);
  EXPECT_FALSE(m.LimitRows(5));
  EXPECT_TRUE(m.LimitRows(1));
  EXPECT_FALSE(m.IsActual());
  EXPECT_EQ(m.Get(1, 2), 1e38f);
  EXPECT_TRUE(m.Actualize());
  EXPECT_TRUE(m.IsActual());
  // Columns are contiguous and StoreRows() apart.
  m.Set(2, 1, 5.0f);
  EXPECT_EQ(m.ColPtr(1)[m.StoreRows()], 5.0f);
}

TEST_F(MatrixTest, ArchiveRoundTrip) {
  Matrix m(2, 3, true);
  m.AddRef();
  for (ULONG c = 1; c <= 2; ++c)
    for (ULONG r = 1; r <= 3; ++r) m.Set(c, r, static_cast<float>(c * 10 + r));
  ULONG size = 0;
  BYTE* block = m.Archive(size);
  EXPECT_EQ(size, 32u);
  Matrix back(block);
  back.AddRef();
  EXPECT_EQ(back.GetCols(), 2u);
  EXPECT_EQ(back.GetRows(), 3u);
  for (ULONG c = 1; c <= 2; ++c)
    for (ULONG r = 1; r <= 3; ++r) EXPECT_EQ(back.Get(c, r), m.Get(c, r));
  m.FreeArchive(block);
}

TEST_F(MatrixTest, ColumnMovesTable) {
  enum Op { kInsertFirst, kSlideLeft, kSlideAll, kShift, kMove, kTrim, kDelete, kPad, kSwap };
  struct Case {
    const char* what;
    Op op;
    ULONG cols;
    std::vector<float> expect;
  };
  const Case cases[] = {
      {"InsertColumn(v, 1) on 2 columns", kInsertFirst, 2, {9, 2, 1}},
      {"SlideColumns(-1)", kSlideLeft, 3, {2, 3, 0}},
      {"SlideColumns(3)", kSlideAll, 3, {0, 0, 0}},
      {"ShiftColumns(2, 3, 1)", kShift, 4, {1, 4, 2, 3}},
      {"MoveColumns(3, 4, 1)", kMove, 4, {3, 4, 1, 2}},
      {"TrimColumns(1, 1)", kTrim, 4, {2, 3}},
      {"DeleteColumns(2, 2)", kDelete, 4, {1, 4}},
      {"PadWithColumns(1, 2)", kPad, 2, {1, 1, 2, 2, 2}},
      {"SwapColumns(1, 3)", kSwap, 3, {3, 2, 1}},
  };
  for (const Case& c : cases) {
    Matrix* m = Columns(c.cols, 2);
    bool ok = false;
    switch (c.op) {
      case kInsertFirst: {
        Vector v(2);
        v.AddRef();
        v.Set(9.0f, 1, 0);
        ok = m->InsertColumn(&v, 1);
        break;
      }
      case kSlideLeft: ok = m->SlideColumns(-1); break;
      case kSlideAll: ok = m->SlideColumns(3); break;
      case kShift: ok = m->ShiftColumns(2, 3, 1); break;
      case kMove: ok = m->MoveColumns(3, 4, 1); break;
      case kTrim: ok = m->TrimColumns(1, 1); break;
      case kDelete: ok = m->DeleteColumns(2, 2); break;
      case kPad: ok = m->PadWithColumns(1, 2); break;
      case kSwap: ok = m->SwapColumns(1, 3); break;
    }
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(FirstRow(m), c.expect) << c.what;
    EXPECT_EQ(m->Get(m->GetCols(), 2), c.expect.back()) << c.what;  // every row moved
    m->Release();
  }
  Matrix* m = Columns(3, 1);
  EXPECT_FALSE(m->TrimColumns(2, 1));
  EXPECT_EQ(LastErrorCode(), 10182u);
  EXPECT_EQ(LastErrorSource(), "Matrix::TrimColumns (unsigned long, unsigned long)");
  EXPECT_FALSE(m->ShiftColumns(0, 1, 1));
  EXPECT_EQ(LastErrorCode(), 10182u);
  m->Release();
}

TEST_F(MatrixTest, RowOperations) {
  Matrix* m = Columns(2, 3);
  m->Set(1, 2, 5.0f);
  m->Set(2, 2, 6.0f);
  ASSERT_TRUE(m->DeleteRows(1, 1));
  EXPECT_EQ(m->GetRows(), 2u);
  EXPECT_EQ(m->Get(1, 1), 5.0f);
  EXPECT_EQ(m->Get(2, 1), 6.0f);
  EXPECT_EQ(m->Get(2, 2), 2.0f);
  Matrix* ins = Columns(2, 1);
  ins->Set(9.0f);
  ASSERT_TRUE(m->InsertRows(ins, 2));
  EXPECT_EQ(m->GetRows(), 3u);
  EXPECT_EQ(m->Get(1, 2), 9.0f);
  EXPECT_EQ(m->Get(1, 3), 1.0f);
  EXPECT_TRUE(m->SwapRows(1, 3));
  EXPECT_EQ(m->Get(2, 1), 2.0f);
  Vector* row = m->GenRow(3);
  ASSERT_NE(row, nullptr);
  row->AddRef();
  EXPECT_EQ(row->Get(2), 6.0f);
  row->Release();
  EXPECT_EQ(m->GenRow(4), nullptr);
  EXPECT_EQ(LastErrorSource(), "Matrix::GenRow (unsigned long)");
  ins->Release();
  m->Release();
}

TEST_F(MatrixTest, TransposeAndCopies) {
  Matrix* m = Columns(3, 2);
  m->Set(1, 2, 7.0f);
  Matrix* t = m->GenTrueTranspose();
  t->AddRef();
  EXPECT_EQ(t->GetCols(), 2u);
  EXPECT_EQ(t->GetRows(), 3u);
  EXPECT_EQ(t->Get(2, 1), 7.0f);
  EXPECT_TRUE(m->Transpose());
  EXPECT_EQ(m->GetCols(), 2u);
  EXPECT_EQ(m->Get(2, 1), 7.0f);
  EXPECT_EQ(m->Get(1, 3), 3.0f);
  Matrix* tail = t->GenSplit(2);
  ASSERT_NE(tail, nullptr);
  tail->AddRef();
  EXPECT_EQ(t->GetCols(), 1u);
  EXPECT_EQ(tail->GetCols(), 1u);
  EXPECT_EQ(tail->Get(1, 1), 7.0f);
  tail->Release();
  t->Release();
  m->Release();
}

// Column statistics against numpy (fixtures/make_stats_fixture.py).
struct StatsFixture {
  ULONG cols = 0, rows = 0;
  std::vector<double> data, sums, sumsq, means, var, pvar, sd, autoscaled, rangescaled;
};

std::vector<double> ReadLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  std::istringstream s(line);
  std::vector<double> v;
  for (double x; s >> x;) v.push_back(x);
  return v;
}

StatsFixture LoadStats() {
  StatsFixture f;
  std::ifstream in(std::string(CORETYPES_FIXTURES) + "/column_stats.txt");
  std::vector<double> shape = ReadLine(in);
  f.cols = static_cast<ULONG>(shape.at(0));
  f.rows = static_cast<ULONG>(shape.at(1));
  f.data = ReadLine(in);
  f.sums = ReadLine(in);
  f.sumsq = ReadLine(in);
  f.means = ReadLine(in);
  f.var = ReadLine(in);
  f.pvar = ReadLine(in);
  f.sd = ReadLine(in);
  f.autoscaled = ReadLine(in);
  f.rangescaled = ReadLine(in);
  return f;
}

Matrix* FromFixture(const StatsFixture& f) {
  Matrix* m = new Matrix(f.cols, f.rows, true);
  m->AddRef();
  for (ULONG c = 0; c < f.cols; ++c)
    for (ULONG r = 0; r < f.rows; ++r) m->Set(c + 1, r + 1, static_cast<float>(f.data[c * f.rows + r]));
  return m;
}

TEST_F(MatrixTest, ColumnStatisticsMatchReference) {
  StatsFixture f = LoadStats();
  ASSERT_EQ(f.data.size(), f.cols * f.rows);
  Matrix* m = FromFixture(f);
  Vector means, var, sd;
  means.AddRef();
  var.AddRef();
  sd.AddRef();
  ASSERT_TRUE(m->ColMean(&means));
  ASSERT_TRUE(m->ColVariance(&var));
  ASSERT_TRUE(m->ColStdDev(&sd));
  for (ULONG c = 1; c <= f.cols; ++c) {
    EXPECT_NEAR(m->ColSum(c), f.sums[c - 1], 1e-9 * std::abs(f.sumsq[c - 1]) + 1e-9);
    EXPECT_NEAR(m->ColSumOfSquares(c), f.sumsq[c - 1], 1e-9 * f.sumsq[c - 1]);
    EXPECT_FLOAT_EQ(means.Get(c), static_cast<float>(f.means[c - 1]));
    EXPECT_NEAR(var.Get(c), f.var[c - 1], 1e-4 * f.var[c - 1]);
    EXPECT_NEAR(m->GetCol(c)->VariancePop(), f.pvar[c - 1], 1e-4 * f.pvar[c - 1]);
    EXPECT_NEAR(sd.Get(c), f.sd[c - 1], 1e-5 * f.sd[c - 1]);
  }
  m->Release();
}

TEST_F(MatrixTest, AutoscaleAndRangeScaleMatchReference) {
  StatsFixture f = LoadStats();
  Matrix* m = FromFixture(f);
  Vector means, sd;
  means.AddRef();
  sd.AddRef();
  ASSERT_TRUE(m->ColMeanCenter(&means));
  ASSERT_TRUE(m->ColVarNorm(&sd));
  for (ULONG c = 0; c < f.cols; ++c)
    for (ULONG r = 0; r < f.rows; ++r)
      EXPECT_NEAR(m->Get(c + 1, r + 1), f.autoscaled[c * f.rows + r], 2e-4) << c << "," << r;
  // Undo: multiply by sd and add the means back.
  ASSERT_TRUE(m->InvColVarNorm(&sd));
  ASSERT_TRUE(m->InvColMeanCenter(&means));
  for (ULONG c = 0; c < f.cols; ++c)
    EXPECT_NEAR(m->Get(c + 1, 1), f.data[c * f.rows], 1e-3 * (1 + std::abs(f.data[c * f.rows])));
  m->Release();

  Matrix* r = FromFixture(f);
  Vector off, fac;
  off.AddRef();
  fac.AddRef();
  ASSERT_TRUE(r->ColRngScale(&off, &fac));
  for (ULONG c = 0; c < f.cols; ++c)
    for (ULONG k = 0; k < f.rows; ++k) EXPECT_NEAR(r->Get(c + 1, k + 1), f.rangescaled[c * f.rows + k], 1e-6);
  r->Release();
}

TEST_F(MatrixTest, ColumnStatisticErrors) {
  Matrix* m = Columns(2, 3);
  EXPECT_EQ(m->ColSum(3), 1e308);
  EXPECT_EQ(LastErrorSource(), "Matrix::ColSum (unsigned long, unsigned long, unsigned long): uColIdx");
  EXPECT_EQ(m->ColSum(1, 4, 0), 1e308);
  EXPECT_EQ(LastErrorSource(), "Matrix::ColSum (unsigned long, unsigned long, unsigned long): row index");
  EXPECT_EQ(m->ColSum(1, 3, 2), 0.0);
  EXPECT_EQ(m->ColMean(0u), 1e38f);
  EXPECT_EQ(LastErrorSource(), "Matrix::ColMean (unsigned long, unsigned long, unsigned long): ColIdx");
  Vector v;
  v.AddRef();
  EXPECT_FALSE(m->ColRngScale(nullptr, nullptr));  // constant columns
  EXPECT_EQ(LastErrorCode(), 10179u);
  EXPECT_EQ(LastErrorSource(), "Matrix::ColRngScale (Vector * pOffset, Vector * pFactor)");
  Matrix* one = Columns(2, 1);
  EXPECT_FALSE(one->ColStdDev(&v));
  EXPECT_EQ(LastErrorCode(), 10181u);
  EXPECT_FALSE(one->ColVariance(&v));  // one row: variance out of range
  EXPECT_EQ(LastErrorSource(), "Matrix::ColVariance  (Vector *)");
  Matrix* other = Columns(3, 3);
  EXPECT_FALSE(m->Add(other));
  EXPECT_EQ(LastErrorSource(), "Matrix::Add (Matrix *)");
  EXPECT_FALSE(m->RowDiv(1, 0.0f));
  EXPECT_EQ(LastErrorSource(), "Matrix::RowDiv (unsigned long, float)");
  Vector longer(3);
  longer.AddRef();
  EXPECT_FALSE(m->ColAdd(&longer));
  EXPECT_EQ(LastErrorCode(), 10182u);
  other->Release();
  one->Release();
  m->Release();
}

TEST_F(MatrixTest, WholeMatrixReductions) {
  Matrix* m = Columns(3, 2);
  m->Set(2, 2, 1e38f);
  EXPECT_EQ(m->MaxNoMT(), 3.0f);
  EXPECT_EQ(m->MinNoMT(), 1.0f);
  EXPECT_EQ(m->MaxColIndex(), 2u);
  EXPECT_FALSE(m->ColAllNonEmptyValues(2));
  EXPECT_FALSE(m->RowAllNonEmptyValues(2));
  EXPECT_TRUE(m->RowAllNonEmptyValues(1));
  m->Set(2, 2, 2.0f);
  EXPECT_FLOAT_EQ(m->Mean(), 2.0f);
  EXPECT_DOUBLE_EQ(m->SumOfSquaresD(), 2 * (1 + 4 + 9));
  EXPECT_DOUBLE_EQ(m->RowSumSquare(1), 14.0);
  Vector sums;
  sums.AddRef();
  EXPECT_TRUE(m->RowSums(&sums));
  EXPECT_EQ(sums.Get(2), 6.0f);
  EXPECT_DOUBLE_EQ(m->TotalSumElemMult(m), 28.0);
  EXPECT_TRUE(m->TotalRangeScale());
  EXPECT_EQ(m->Get(3, 1), 1.0f);
  EXPECT_EQ(m->Get(1, 1), 0.0f);
  m->Release();
}

TEST_F(MatrixTest, AppendAndInsertColumns) {
  Matrix* m = new Matrix(true);
  m->AddRef();
  Matrix* src = Columns(2, 3);
  ASSERT_TRUE(m->AppendCols(src, 0));
  EXPECT_EQ(m->GetCols(), 2u);
  EXPECT_EQ(m->GetRows(), 3u);
  ASSERT_TRUE(m->InsertColumns(src, 2));
  EXPECT_EQ(FirstRow(m), (std::vector<float>{1, 1, 2, 2}));
  ASSERT_TRUE(m->AppendCols(m, 1));  // appending from itself
  EXPECT_EQ(FirstRow(m), (std::vector<float>{1, 1, 2, 2, 1}));
  ASSERT_NE(m->GetCol(5), nullptr);
  EXPECT_EQ(m->GetCol(6), nullptr);
  src->Release();
  m->Release();
}

}  // namespace
