// Tests of Matrix: shape and access, archives, column and row operations,
// statistics against numpy references and overflow rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CoreTypesTestSupport.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/NVector.h"

namespace {

using MatrixTest = CoreTypesTest;

// A matrix whose column k (1-based) holds the value k in every row.
Matrix* Columns(ULONG cols, ULONG rows) {
  // Returned with one reference, which the caller releases.
  Matrix* m = new Matrix(cols, rows, true);
  m->AddRef();
  for (ULONG c = 1; c <= cols; ++c) m->FillCol(c, static_cast<float>(c));
  return m;
}

// The first row, which identifies each column in Columns() matrices.
std::vector<float> FirstRow(Matrix* m) {
  // Walks GetCols() columns, so comparing the result with a list also checks the number of
  // columns.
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
  // Indices count from 1. One outside the visible shape, 0 included, reads as 1e38, the mark for a
  // missing value.
  EXPECT_EQ(m.Get(4, 1), 1e38f);
  EXPECT_EQ(m.Get(0, 1), 1e38f);
  EXPECT_FALSE(m.LimitRows(5));
  // Hides row 2 but keeps it stored, so the matrix is no longer actual and the row reads as
  // missing. Actualize() then shrinks the store to the visible shape.
  EXPECT_TRUE(m.LimitRows(1));
  EXPECT_FALSE(m.IsActual());
  EXPECT_EQ(m.Get(1, 2), 1e38f);
  EXPECT_TRUE(m.Actualize());
  EXPECT_TRUE(m.IsActual());
  // Columns are contiguous and StoreRows() apart.
  m.Set(2, 1, 5.0f);
  // The distance between columns is StoreRows(), 1 by now, and not GetRows(): the two differ while
  // rows are hidden.
  EXPECT_EQ(m.ColPtr(1)[m.StoreRows()], 5.0f);
}

// A matrix for overwriting has the shape, the contiguous columns and the
// column vectors of a zero-filled one, and a new reference count; an empty
// shape has no elements.
TEST_F(MatrixTest, AMatrixForOverwritingHasTheShapeOfAZeroFilledOne) {
  struct {
    ULONG cols, rows;
  } cases[] = {{3, 2}, {1, 1000}, {0, 4}, {5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cols << " x " << c.rows);
    Matrix* m = Matrix::GenForOverwrite(c.cols, c.rows);
    ASSERT_NE(m, nullptr);
    m->AddRef();
    EXPECT_EQ(m->GetRefCount(), 1u);
    EXPECT_EQ(m->GetCols(), c.cols);
    EXPECT_EQ(m->GetRows(), c.rows);
    EXPECT_EQ(m->StoreCols(), c.cols);
    EXPECT_EQ(m->StoreRows(), c.rows);
    // Without rows there are no elements to point at, so only the shape is checked for 0 x 4 and 5
    // x 0.
    for (ULONG col = 1; col <= c.cols && c.rows > 0; ++col) {
      std::fill(m->ColPtr(col), m->ColPtr(col) + c.rows, static_cast<float>(col));
      ASSERT_NE(m->GetCol(col), nullptr);
      EXPECT_EQ(m->GetCol(col)->Get(c.rows), static_cast<float>(col));
    }
    if (c.cols > 1 && c.rows > 0) {
      EXPECT_EQ(m->ColPtr(1)[m->StoreRows()], 2.0f);
    }
    m->Release();
  }
}

TEST_F(MatrixTest, ArchiveRoundTrip) {
  Matrix m(2, 3, true);
  m.AddRef();
  for (ULONG c = 1; c <= 2; ++c)
    for (ULONG r = 1; r <= 3; ++r) m.Set(c, r, static_cast<float>(c * 10 + r));
  ULONG size = 0;
  BYTE* block = m.Archive(size);
  // Two 4-byte dimensions and 2 * 3 floats: 8 + 24 = 32 bytes.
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
  // The lists give the first row. PadWithColumns(1, 2) repeats the first column once in front and
  // the last one twice behind. DeleteColumns(2, 2) takes a start and a count: columns 2 and 3 go.
  // ShiftColumns(2, 3, 1) moves the block 2 to 3 right by one, and column 4 fills the gap on its
  // left. SlideColumns() fills the freed columns with 0.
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
        // Start 1 and end 0 set the whole vector: an end of 0 stands for the last element.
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
  // Taking 2 in front and 1 behind would leave none of the 3 columns.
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
  // Written as (column 1, column 2), the rows (1, 2), (5, 6), (1, 2) lose the first. Inserting
  // before row 2 gives (5, 6), (9, 9), (1, 2), and swapping 1 with 3 gives (1, 2), (9, 9), (5, 6),
  // so GenRow(3) returns (5, 6).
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
  // Leaves m as it is and returns a new matrix, while Transpose() below changes m itself. Row 2 of
  // m is (7, 2, 3) and becomes column 2.
  Matrix* t = m->GenTrueTranspose();
  t->AddRef();
  EXPECT_EQ(t->GetCols(), 2u);
  EXPECT_EQ(t->GetRows(), 3u);
  EXPECT_EQ(t->Get(2, 1), 7.0f);
  EXPECT_TRUE(m->Transpose());
  EXPECT_EQ(m->GetCols(), 2u);
  EXPECT_EQ(m->Get(2, 1), 7.0f);
  EXPECT_EQ(m->Get(1, 3), 3.0f);
  // Moves the columns from 2 on into a new matrix and cuts them from t, so no column is in both.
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

// A line that is missing gives an empty vector, and reading stops at the first word that is not a
// number.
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
  // The order of these reads is the file format: the shape first, then one line per member. at()
  // throws when the file is missing, so the test ends here and not on a bad index later.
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
  // The fixture lists its numbers column by column from index 0, while the matrix counts from 1:
  // data[c * rows + r] goes to column c + 1, row r + 1.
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
  // The result vectors start empty and are sized by the calls.
  ASSERT_TRUE(m->ColMean(&means));
  ASSERT_TRUE(m->ColVariance(&var));
  ASSERT_TRUE(m->ColStdDev(&sd));
  for (ULONG c = 1; c <= f.cols; ++c) {
    // The bound grows with the sum of squares and has a fixed floor, because a sum near 0 would
    // leave a purely relative bound with no room.
    EXPECT_NEAR(m->ColSum(c), f.sums[c - 1], 1e-9 * std::abs(f.sumsq[c - 1]) + 1e-9);
    EXPECT_NEAR(m->ColSumOfSquares(c), f.sumsq[c - 1], 1e-9 * f.sumsq[c - 1]);
    EXPECT_FLOAT_EQ(means.Get(c), static_cast<float>(f.means[c - 1]));
    EXPECT_NEAR(var.Get(c), f.var[c - 1], 1e-4 * f.var[c - 1]);
    // The population variance divides by the number of rows, the sample variance above by one
    // less, hence two reference lines.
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
  // sd is empty, so the deviations are computed and handed back in it; the undo step needs them.
  ASSERT_TRUE(m->ColVarNorm(&sd));
  for (ULONG c = 0; c < f.cols; ++c)
    for (ULONG r = 0; r < f.rows; ++r)
      EXPECT_NEAR(m->Get(c + 1, r + 1), f.autoscaled[c * f.rows + r], 2e-4) << c << "," << r;
  // Undo: multiply by sd and add the means back.
  ASSERT_TRUE(m->InvColVarNorm(&sd));
  // The mean goes back last, because normalising came after centring: x = scaled * sd + mean.
  // Adding it first would scale it too.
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
  // Bad arguments give a mark and an error record: 1e308 where a double is returned, 1e38 where a
  // float is.
  EXPECT_EQ(m->ColSum(3), 1e308);
  EXPECT_EQ(LastErrorSource(), "Matrix::ColSum (unsigned long, unsigned long, unsigned long): uColIdx");
  EXPECT_EQ(m->ColSum(1, 4, 0), 1e308);
  EXPECT_EQ(LastErrorSource(), "Matrix::ColSum (unsigned long, unsigned long, unsigned long): row index");
  // A first row after the last, 3 to 2, counts as an empty range, so the sum is 0 and not the
  // mark.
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
  // Three values for two columns are refused, while a vector with fewer values than columns is
  // accepted by the same call.
  EXPECT_FALSE(m->ColAdd(&longer));
  EXPECT_EQ(LastErrorCode(), 10182u);
  other->Release();
  one->Release();
  m->Release();
}

TEST_F(MatrixTest, WholeMatrixReductions) {
  Matrix* m = Columns(3, 2);
  m->Set(2, 2, 1e38f);
  // The 1e38 at (2, 2) marks a missing value, so both reductions skip it. MaxColIndex() does not:
  // it names column 2, where the mark is, and not column 3 with the largest ordinary value.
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
  // Scales by the range of the whole matrix and not per column: (x - 1) / (3 - 1) turns 1, 2, 3
  // into 0, 0.5, 1.
  EXPECT_TRUE(m->TotalRangeScale());
  EXPECT_EQ(m->Get(3, 1), 1.0f);
  EXPECT_EQ(m->Get(1, 1), 0.0f);
  m->Release();
}

TEST_F(MatrixTest, ColumnExtremesNormsAndFillValue) {
  // Columns (3, -4) and (0, 5), rows (3, 0) and (-4, 5).
  Matrix* m = new Matrix(2, 2, true);
  m->AddRef();
  m->Set(1, 1, 3.0f);
  m->Set(1, 2, -4.0f);
  m->Set(2, 1, 0.0f);
  m->Set(2, 2, 5.0f);
  Vector v;
  v.AddRef();
  EXPECT_TRUE(m->ColMaxs(&v));
  EXPECT_EQ(std::vector<float>(v.Data(), v.Data() + v.Size()), (std::vector<float>{3, 5}));
  EXPECT_TRUE(m->ColMins(&v));
  EXPECT_EQ(std::vector<float>(v.Data(), v.Data() + v.Size()), (std::vector<float>{-4, 0}));
  EXPECT_TRUE(m->ColRanges(&v));
  EXPECT_EQ(std::vector<float>(v.Data(), v.Data() + v.Size()), (std::vector<float>{7, 5}));
  EXPECT_EQ(m->RowMag(1), 3.0f);                    // sqrt(9 + 0)
  EXPECT_FLOAT_EQ(m->RowMag(2), std::sqrt(41.0f));  // sqrt(16 + 25)
  EXPECT_EQ(m->RowMag(3), 1e38f);
  // Divides each column by its magnitude: column 1 becomes 3 / 5 and -4 / 5.
  EXPECT_TRUE(m->ColNorm2());  // column magnitudes 5 and 5
  EXPECT_EQ(m->Get(1, 1), 0.6f);
  EXPECT_EQ(m->Get(1, 2), -0.8f);
  EXPECT_EQ(m->Get(2, 2), 1.0f);
  // New elements of a grown store take the fill value.
  m->DefaultFill(-1.0f);
  // The fill value has to be set before this call. Elements already there keep their own values.
  EXPECT_TRUE(m->Resize(3, 3));
  EXPECT_EQ(m->Get(1, 1), 0.6f);
  EXPECT_EQ(m->Get(3, 1), -1.0f);
  EXPECT_EQ(m->Get(1, 3), -1.0f);
  m->Release();
}

TEST_F(MatrixTest, VarianceNormalisingOneRowNeedsGivenDeviations) {
  Matrix* m = new Matrix(2, 1, true);
  m->AddRef();
  m->Set(1, 1, 3.0f);
  m->Set(2, 1, 4.0f);
  Vector sd;
  sd.AddRef();
  // sd has no elements, so it is taken as output, and one row gives no deviation. The call stops
  // before it touches the matrix or sd.
  EXPECT_FALSE(m->ColVarNorm(&sd));  // no deviations to compute: nothing changes
  EXPECT_EQ(LastErrorCode(), 10181u);
  EXPECT_EQ(LastErrorSource(), "Matrix::ColStdDev (Vector *)");
  EXPECT_EQ(FirstRow(m), (std::vector<float>{3, 4}));
  EXPECT_EQ(sd.Size(), 0u);
  ClearErrors();
  EXPECT_FALSE(m->ColVarNorm(nullptr));
  ClearErrors();
  // A vector with one element per column is read as input, so one kept from another call is used
  // as it is: 3 / 2 = 1.5 and 4 / 0.5 = 8.
  sd.Resize(2);
  sd.Set(1, 2.0f);
  sd.Set(2, 0.5f);
  EXPECT_TRUE(m->ColVarNorm(&sd));  // given deviations of the right size are used
  EXPECT_EQ(FirstRow(m), (std::vector<float>{1.5f, 8}));
  EXPECT_EQ(LastErrorCode(), 0u);
  m->Release();
}

TEST_F(MatrixTest, AppendAndInsertColumns) {
  Matrix* m = new Matrix(true);
  m->AddRef();
  Matrix* src = Columns(2, 3);
  // A count of 0 appends all columns; the empty matrix takes over the row count of src.
  ASSERT_TRUE(m->AppendCols(src, 0));
  EXPECT_EQ(m->GetCols(), 2u);
  EXPECT_EQ(m->GetRows(), 3u);
  // Goes in front of column 2: 1, then 1 and 2 from src, then 2.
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

namespace {

// A Columns() matrix released when it goes out of scope.
struct Cols {
  // As a temporary it lives until the end of the whole expression, so a call such as Cols(2,
  // 3)->ColMean(1, 4, 0) still works on a live matrix.
  Cols(ULONG cols, ULONG rows) : m(Columns(cols, rows)) {}
  ~Cols() { m->Release(); }
  Matrix* operator->() const { return m; }
  Matrix* m;
};

TEST_F(MatrixTest, ErrorSourcesOfTheColumnStatistics) {
  struct Case {
    const char* what;
    bool (*run)();  // true when the operation failed as expected
    ULONG code;
    const char* source;
  };
  const Case cases[] = {
      {"ColSumOfSquares column", [] { return Cols(2, 3)->ColSumOfSquares(3) == 1e308; }, 10182,
       "Matrix::ColSumOfSquares (unsigned long, unsigned long, unsigned long): uColIdx"},
      {"ColSumOfSquares row", [] { return Cols(2, 3)->ColSumOfSquares(1, 0, 2) == 1e308; }, 10182,
       "Matrix::ColSumOfSquares (unsigned long, unsigned long, unsigned long): row index"},
      {"ColMean row", [] { return Cols(2, 3)->ColMean(1, 4, 0) == 1e38f; }, 10182,
       "Matrix::ColMean (unsigned long, unsigned long, unsigned long): row index"},
      {"ColSumSquares overflow",
       [] {
         Cols m(1, 1);
         m->Set(1.5e19f);  // square 2.25e38: a finite float above 1e38
         Vector v;
         v.AddRef();
         return !m->ColSumSquares(&v);
       },
       10178, "Matrix::ColSumSquare  (Vector *)"},
      {"ColStdDev one row",
       [] {
         Vector v;
         v.AddRef();
         return !Cols(2, 1)->ColStdDev(&v);
       },
       10181, "Matrix::ColStdDev (Vector *)"},
      {"ColStdDevRoot one row",
       [] {
         Vector v;
         v.AddRef();
         return !Cols(2, 1)->ColStdDevRoot(&v);
       },
       10181, "Matrix::ColStdDevRoot (Vector *)"},
      {"RowSums overflow",
       [] {
         Cols m(2, 1);
         // 3e38 + 3e38 = 6e38 is beyond the largest float, about 3.4e38.
         m->Set(3e38f);
         Vector v;
         v.AddRef();
         return !m->RowSums(&v);
       },
       10178, "Matrix::RowSums (Vector *)"},
      {"RowSumSquares overflow",
       [] {
         Cols m(2, 1);
         // Each square, 2.25e38, still fits a float; the sum of two, 4.5e38, does not.
         m->Set(1.5e19f);
         Vector v;
         v.AddRef();
         return !m->RowSumSquares(&v);
       },
       10178, "Matrix::RowSumSquares  ( Vector *)"},
      {"SumOfSquares beyond 1e38",
       [] {
         Cols m(2, 1);
         m->Set(1.5e19f);
         return m->SumOfSquares() == 1e38f;
       },
       10178, "Matrix::SumOfSquares ()"},
      {"ColAdd bad column", [] { return !Cols(2, 3)->ColAdd(1.0f, 3); }, 10182,
       "Matrix::ColAdd (float, unsigned long, unsigned long, unsigned long)"},
      {"InvColRngScale zero factor",
       [] {
         Vector off(2), fac(2);
         off.AddRef();
         fac.AddRef();
         fac.Set(1, 1.0f);  // the second factor stays 0
         return !Cols(2, 3)->InvColRngScale(&off, &fac);
       },
       10179, "Matrix::ColRngScale (Vector * pOffset, Vector * pFactor)"},
  };
  for (const Case& c : cases) {
    ClearErrors();
    EXPECT_TRUE(c.run()) << c.what;
    EXPECT_EQ(LastErrorCode(), c.code) << c.what;
    // The source is compared character by character, so the spacing inside the strings counts.
    EXPECT_EQ(LastErrorSource(), c.source) << c.what;
  }
}

TEST_F(MatrixTest, RowSumsOverflowOnTheWayIsReported) {
  // Running float sums 9e37, 1.1e38 (past the mark), 6e37.
  Matrix* m = Columns(3, 1);
  m->Set(1, 1, 9e37f);
  m->Set(2, 1, 2e37f);
  m->Set(3, 1, -5e37f);
  Vector v;
  v.AddRef();
  // The final 6e37 would be in range, so checking only the finished sum would miss this.
  EXPECT_FALSE(m->RowSums(&v));
  EXPECT_EQ(LastErrorCode(), 10178u);
  m->Release();
}

TEST_F(MatrixTest, ColumnSumsStopAtTheFirstOverflow) {
  Matrix* m = Columns(2, 2);
  m->FillCol(1, 3e38f);
  Vector v;
  v.AddRef();
  // 3e38 twice overflows in column 1. Its slot gets the mark, and the slot of column 2 still holds
  // 0.
  EXPECT_FALSE(m->ColSums(&v));
  EXPECT_EQ(v.Get(1), 1e38f);
  EXPECT_EQ(v.Get(2), 0.0f);  // not reached
  m->FillCol(1, -3e38f);  // as far below: stored as the mark, never as -inf
  EXPECT_FALSE(m->ColSums(&v));
  EXPECT_EQ(v.Get(1), 1e38f);
  m->FillCol(1, 1.0f);
  EXPECT_TRUE(m->ColSums(&v));
  EXPECT_EQ(v.Get(2), 4.0f);
  m->Release();
}

TEST_F(MatrixTest, ScalingConstantColumnsGivesNoNaN) {
  // 0.3f squared in float lies below the exact square, so the textbook
  // variance of a constant 0.3f column is slightly negative (numpy, float32
  // squares); its standard deviation must come out as 0, taken as 1e-24.
  Matrix* m = Columns(2, 3);
  m->FillCol(1, 0.3f);
  m->Set(2, 3, 5.0f);
  Vector sd;
  sd.AddRef();
  ASSERT_TRUE(m->ColVarNorm(&sd));
  // The vector reports the 0, while the division uses 1e-24 in its place.
  EXPECT_EQ(sd.Get(1), 0.0f);
  for (ULONG r = 1; r <= 3; ++r) EXPECT_FLOAT_EQ(m->Get(1, r), 3e23f) << r;  // 0.3 / 1e-24
  // Column 2, (2, 2, 5): deviations -1, -1, 2 from the mean 3, sd sqrt(3).
  EXPECT_FLOAT_EQ(sd.Get(2), std::sqrt(3.0f));
  EXPECT_FLOAT_EQ(m->Get(2, 3), 5.0f / std::sqrt(3.0f));
  m->Release();
}

TEST_F(MatrixTest, OverlappingColumnAndRowCopies) {
  struct Case {
    const char* what;
    ULONG first, last, dest;
    std::vector<float> expect;
  };
  // The numbers are first, last and destination. In the first case columns 1 to 3 go to 2 to 4;
  // copied from the front, column 1 would overwrite its neighbour before that was read and give 1,
  // 1, 1, 1, 5.
  const Case cases[] = {
      {"right by one", 1, 3, 2, {1, 1, 2, 3, 5}},
      {"left by one", 2, 4, 1, {2, 3, 4, 4, 5}},
      {"onto itself", 2, 3, 2, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    Matrix* m = Columns(5, 2);
    EXPECT_TRUE(m->CopyColumns(m, c.first, c.last, c.dest)) << c.what;
    EXPECT_EQ(FirstRow(m), c.expect) << c.what;
    m->Release();
  }
  Matrix* m = Columns(5, 2);
  // Three columns from 4 on would need column 6. The copy is refused as a whole, unlike CopyRows()
  // below, which cuts it.
  EXPECT_FALSE(m->CopyColumns(m, 3, 5, 2 + 2));  // would end past the last column
  Matrix* rows3 = Columns(5, 3);
  EXPECT_FALSE(m->CopyColumns(rows3, 1, 1, 1));  // row counts differ
  rows3->Release();

  // Rows: (1, 2, 3, 4) down by one inside one column matrix.
  Matrix* r = new Matrix(1, 4, true);
  r->AddRef();
  for (ULONG k = 1; k <= 4; ++k) r->Set(1, k, static_cast<float>(k));
  // The rows become 1, 1, 2, 3, so the next copy moves the 2 from row 3 to row 4 and drops its
  // second row.
  EXPECT_TRUE(r->CopyRows(r, 1, 3, 2));
  EXPECT_EQ(r->Get(1, 2), 1.0f);
  EXPECT_EQ(r->Get(1, 4), 3.0f);
  EXPECT_TRUE(r->CopyRows(r, 3, 4, 4));  // cut to end at the last row
  EXPECT_EQ(r->Get(1, 4), 2.0f);
  EXPECT_FALSE(r->CopyRows(r, 2, 1, 1));
  r->Release();
  m->Release();
}

TEST_F(MatrixTest, OverlaysClipAndMayReadThemselves) {
  Matrix* m = Columns(3, 2);
  Matrix* patch = Columns(2, 2);
  patch->Set(9.0f);
  // The patch's first element lands on column 3, row 2; parts outside are cut off without an
  // error.
  EXPECT_TRUE(m->Overlay(patch, 3, 2));  // only (3, 2) lies inside
  EXPECT_EQ(m->Get(3, 2), 9.0f);
  EXPECT_EQ(m->Get(3, 1), 3.0f);
  EXPECT_TRUE(m->Overlay(patch, 4, 1));  // outside: nothing, true
  m->Set(3, 2, 3.0f);
  // A copy that read its own output would give 1, 1, 1.
  EXPECT_TRUE(m->Overlay(m, 2, 1));  // columns 1, 2 onto 2, 3
  EXPECT_EQ(FirstRow(m), (std::vector<float>{1, 1, 2}));
  NVectorFloat* store = new NVectorFloat(1, 4);  // not two-dimensional
  // Tag() returns the number under which this hold is given back, so Untag() needs the same one.
  ULONG tag = store->Tag();
  EXPECT_FALSE(m->Overlay(store, 1, 1));
  store->Untag(tag);
  patch->Release();
  m->Release();
}

TEST_F(MatrixTest, ShapeHelpers) {
  Matrix m(true);
  m.AddRef();
  // Also gives the empty matrix its shape of 2 columns and 3 rows; ones stand where column and row
  // number agree.
  ASSERT_TRUE(m.Ident(2, 3));
  EXPECT_EQ(m.Get(1, 1), 1.0f);
  EXPECT_EQ(m.Get(2, 2), 1.0f);
  EXPECT_EQ(m.Get(1, 3), 0.0f);
  EXPECT_EQ(m.Get(2, 3), 0.0f);
  // Sets columns 1 to 2 of rows 2 to 3 and leaves row 1 alone.
  EXPECT_TRUE(m.Fill(1, 2, 2, 3, 4.0f));
  EXPECT_EQ(m.Get(2, 3), 4.0f);
  EXPECT_EQ(m.Get(1, 1), 1.0f);
  EXPECT_FALSE(m.Fill(1, 1, 3, 1, 0.0f));

  Vector v(5);
  v.AddRef();
  for (ULONG k = 1; k <= 5; ++k) v.Set(k, 10.0f * k);
  // v has five values; rows 2 and 3 take 10 and 20, and the rest is left out without an error.
  EXPECT_TRUE(m.SetColumn(1, &v, 2));  // two values fit from row 2
  EXPECT_EQ(m.Get(1, 2), 10.0f);
  EXPECT_EQ(m.Get(1, 3), 20.0f);
  EXPECT_FALSE(m.SetColumn(1, m.GetCol(1)));  // that very column
  EXPECT_TRUE(m.SetRow(1, &v, 2));  // one value fits from column 2
  EXPECT_EQ(m.Get(2, 1), 10.0f);
  EXPECT_EQ(m.Get(1, 1), 1.0f);
}

TEST_F(MatrixTest, InsertRowsPastTheLastRowChangesNothing) {
  Matrix* m = Columns(2, 2);
  Matrix* ins = Columns(2, 1);
  // The row given must exist, so rows cannot be appended this way: 3 is one past the last. The
  // check comes before the store grows, as the unchanged StoreRows() shows.
  EXPECT_FALSE(m->InsertRows(ins, 3));
  EXPECT_EQ(m->GetRows(), 2u);
  EXPECT_EQ(m->StoreRows(), 2u);
  EXPECT_TRUE(m->InsertRows(ins, 1));
  EXPECT_EQ(m->GetRows(), 3u);
  EXPECT_TRUE(m->InsertRows(m, 2));  // from itself: its three rows
  EXPECT_EQ(m->GetRows(), 6u);
  ins->Release();
  m->Release();
}

TEST_F(MatrixTest, StoresConcatenateSideBySide) {
  // The first argument is the number of dimensions, then come columns and rows; elements count
  // from 0 here, unlike in Matrix.
  NVectorFloat* a = new NVectorFloat(2, 2, 3);
  NVectorFloat* other = new NVectorFloat(2, 1, 4);  // another row count: skipped
  NVectorInt* ints = new NVectorInt(2, 1, 3);       // converted
  ULONG ta = a->Tag(), to = other->Tag(), ti = ints->Tag();
  for (ULONG c = 0; c < 2; ++c)
    for (ULONG r = 0; r < 3; ++r) a->Set(static_cast<float>(10 * c + r), c, r);
  ints->Set(-4, 0, 2);
  // The list takes float stores, so the int store is passed under a cast and its real element type
  // must be found from the store itself. The result has two columns of a and one of ints; its (2,
  // 3) is element (1, 2) of a, 10 * 1 + 2 = 12.
  Matrix m(3, a, other, reinterpret_cast<NVectorFloat*>(ints));
  m.AddRef();
  EXPECT_EQ(m.GetCols(), 3u);
  EXPECT_EQ(m.GetRows(), 3u);
  EXPECT_EQ(m.Get(2, 3), 12.0f);
  EXPECT_EQ(m.Get(3, 3), -4.0f);
  ASSERT_NE(m.GetCol(3), nullptr);
  Matrix only(1, a, other);  // the count limits the stores read
  only.AddRef();
  EXPECT_EQ(only.GetCols(), 2u);
  NVectorFloat* list[] = {a, a};
  // The same store may appear twice; column 4 is the second column of a again.
  Matrix* twice = Matrix::Concat(2, list);
  twice->AddRef();
  EXPECT_EQ(twice->GetCols(), 4u);
  EXPECT_EQ(twice->Get(4, 2), 11.0f);
  twice->Release();
  // A transposed copy of a store exchanges its dimensions.
  Matrix t(true);
  t.AddRef();
  ASSERT_TRUE(t.Copy(a, true));
  EXPECT_EQ(t.GetCols(), 3u);
  EXPECT_EQ(t.GetRows(), 2u);
  EXPECT_EQ(t.Get(3, 2), 12.0f);
  a->Untag(ta);
  other->Untag(to);
  ints->Untag(ti);
}

TEST_F(MatrixTest, ElementWiseArithmetic) {
  Matrix* a = Columns(3, 2);
  Matrix* b = Columns(2, 3);
  Matrix d(true);
  d.AddRef();
  EXPECT_TRUE(d.Sub(a, b));  // the common 2 x 2 block
  EXPECT_EQ(d.GetCols(), 2u);
  EXPECT_EQ(d.GetRows(), 2u);
  EXPECT_EQ(d.Get(2, 2), 0.0f);
  EXPECT_TRUE(a->Sub(1.0f));
  EXPECT_EQ(FirstRow(a), (std::vector<float>{0, 1, 2}));

  Vector shorter(2);
  shorter.AddRef();
  shorter.Set(10.0f, 1, 0);
  EXPECT_TRUE(a->ColAdd(&shorter));  // columns past its end are left alone
  EXPECT_EQ(FirstRow(a), (std::vector<float>{10, 11, 2}));

  // Here a product past 1e38 is a capped value and not a failure, unlike the overflowing sums
  // above.
  EXPECT_TRUE(a->RowMul(1, 1e37f));  // 11e37 capped at 1e38, no error
  EXPECT_EQ(a->Get(2, 1), 1e38f);
  EXPECT_EQ(a->Get(1, 1), 1e38f);
  EXPECT_EQ(a->Get(3, 1), 2e37f);
  EXPECT_TRUE(a->RowMul(1, -10.0f));  // -2e38 fits; -1e39 would be -inf: the mark
  EXPECT_EQ(FirstRow(a), (std::vector<float>{1e38f, 1e38f, -2e38f}));
  EXPECT_EQ(LastErrorCode(), 0u);
  EXPECT_FALSE(a->RowMul(3, 2.0f));
  EXPECT_TRUE(a->RowDiv(2, 2.0f));
  EXPECT_EQ(a->Get(3, 2), 1.0f);
  // Row 2 is 1e-9, -100, 1 when the logarithm is taken. The sign is dropped, so -100 gives 2, and
  // tiny values are raised to 1.1920929e-7, which bounds the logarithm from below.
  a->Set(1, 2, 1e-9f);
  a->Set(2, 2, -100.0f);
  EXPECT_TRUE(a->RowLog10(2));
  EXPECT_FLOAT_EQ(a->Get(1, 2), std::log10(1.1920929e-7f));
  EXPECT_FLOAT_EQ(a->Get(2, 2), 2.0f);
  EXPECT_EQ(a->Get(3, 2), 0.0f);
  b->Release();
  a->Release();
}

TEST_F(MatrixTest, ArchiveBlockSizeRefusesShapesThatOverflow) {
  // 2^31 x 2^31 floats: 4 * cols * rows wraps to 0 in 64 bits.
  BYTE block[8];
  // The wrapped product would leave only the 8 bytes of the shape, exactly the size of this block,
  // so the shape would seem to fit.
  ULONG huge = 0x80000000u;
  std::memcpy(block, &huge, 4);
  std::memcpy(block + 4, &huge, 4);
  EXPECT_EQ(Matrix::ArchiveBlockSize(block, sizeof block), 0u);
  ULONG shape[2] = {2, 3};
  std::vector<BYTE> ok(32);
  std::memcpy(ok.data(), shape, 8);
  EXPECT_EQ(Matrix::ArchiveBlockSize(ok.data(), ok.size()), 32u);
  // 8 + 4 * 2 * 3 = 32 bytes are needed; one less is refused.
  EXPECT_EQ(Matrix::ArchiveBlockSize(ok.data(), 31), 0u);
}

}  // namespace

namespace {

// Whole-store range skipping the missing marker and NaN; infinities are
// ordinary values and must not be confused with the 1e38 start values.
TEST_F(MatrixTest, RangeNoMTSkipsMissingAndKeepsInfinities) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> values;
    bool found;
    float min, max;
  };
  // In the first case no value is below a start value of 1e38, so a plain minimum search would end
  // on 1e38 and report the infinities as missing.
  const Case cases[] = {
      {{inf, inf}, true, inf, inf},
      {{-inf, 1e38f, 2.0f}, true, -inf, 2.0f},
      {{1e38f, nan}, false, 0, 0},
      {{3.0f, -1.5f, 1e38f, 7.25f}, true, -1.5f, 7.25f},
  };
  for (const Case& c : cases) {
    Matrix* m = new Matrix(static_cast<ULONG>(c.values.size()), 1, true);
    m->AddRef();
    for (ULONG i = 0; i < c.values.size(); ++i) m->Set(i + 1, 1, c.values[i]);
    float lo = 0, hi = 0;
    EXPECT_EQ(m->RangeNoMT(&lo, &hi), c.found);
    if (c.found) {
      EXPECT_EQ(lo, c.min);
      EXPECT_EQ(hi, c.max);
      EXPECT_EQ(m->MinNoMT(), c.min);
      EXPECT_EQ(m->MaxNoMT(), c.max);
    } else {
      // Without an ordinary value both return the mark, since they have no flag like that of
      // RangeNoMT().
      EXPECT_EQ(m->MinNoMT(), 1e38f);
      EXPECT_EQ(m->MaxNoMT(), 1e38f);
    }
    m->Release();
  }
}

TEST_F(MatrixTest, IndicesNearTheTopOfTheRangeAreRefused) {
  // Each call would pass its range check if the index arithmetic wrapped
  // around in 32 bits; it is refused and the matrix stays as it was.
  struct Case {
    const char* what;
    bool (*call)(Matrix*);
    ULONG error;  // 0: refused without an error record
  };
  // The copy would end at column 0xFFFFFFFF + 2 - 1, which wraps to 0 in 32 bits and so seems to
  // lie within 3 columns. The shifted block would end at 0xFFFFFFFF + 1, which wraps to 0 as well.
  const Case cases[] = {
      {"CopyColumns to the last column number", [](Matrix* m) { return m->CopyColumns(m, 1, 2, 0xFFFFFFFFu); }, 0},
      {"TrimColumns with the largest front", [](Matrix* m) { return m->TrimColumns(0xFFFFFFFFu, 0); }, 10182},
      {"ShiftColumns of a block ending at the last number",
       [](Matrix* m) { return m->ShiftColumns(2, 0xFFFFFFFFu, 1); }, 10182},
  };
  for (const Case& c : cases) {
    Matrix* m = Columns(3, 2);
    EXPECT_FALSE(c.call(m)) << c.what;
    EXPECT_EQ(LastErrorCode(), c.error) << c.what;
    EXPECT_EQ(m->GetCols(), 3u) << c.what;
    EXPECT_EQ(FirstRow(m), (std::vector<float>{1, 2, 3})) << c.what;
    ClearErrors();
    m->Release();
  }
}

TEST_F(MatrixTest, MatricesWithoutRows) {
  // A matrix with columns but no rows has no float block at all.
  Matrix* m = new Matrix(3, 0, true);
  m->AddRef();
  Vector empty;
  empty.AddRef();
  // A vector without elements fits, as its length equals the row count 0. The columns go from 3 to
  // 4 here, the padding makes them 6, the split at 5 leaves 4 and the trim leaves 2.
  EXPECT_TRUE(m->InsertColumn(&empty, 1));
  EXPECT_EQ(m->GetCols(), 4u);
  EXPECT_TRUE(m->PadWithColumns(1, 1));
  EXPECT_EQ(m->GetCols(), 6u);
  EXPECT_TRUE(m->SlideColumns(2));
  EXPECT_TRUE(m->CopyColumns(m, 1, 2, 3));
  Matrix* tail = m->GenSplit(5);
  ASSERT_NE(tail, nullptr);
  tail->AddRef();
  EXPECT_EQ(tail->GetCols(), 2u);
  EXPECT_EQ(tail->GetRows(), 0u);
  EXPECT_EQ(m->GetCols(), 4u);
  EXPECT_TRUE(m->TrimColumns(1, 1));
  EXPECT_EQ(m->GetCols(), 2u);
  ULONG size = 0;
  BYTE* block = m->Archive(size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 8u);
  Matrix back(block);
  back.AddRef();
  EXPECT_EQ(back.GetCols(), 2u);
  EXPECT_EQ(back.GetRows(), 0u);
  m->FreeArchive(block);
  tail->Release();
  m->Release();
}

// A column's vector is made when it is first asked for and stays the same
// object, a view of its column through every later change of the store;
// columns beyond the store, and matrices without column vectors, give none.
TEST_F(MatrixTest, ColumnVectorsComeOnDemandAndFollowTheStore) {
  Matrix m(2000, 1, true);
  m.AddRef();
  m.Set(1500, 1, 7.0f);
  Vector* col = m.GetCol(1500);
  ASSERT_NE(col, nullptr);
  EXPECT_EQ(m.GetCol(1500), col);
  EXPECT_EQ(col->Get(1), 7.0f);
  EXPECT_EQ(m.GetCol(2001), nullptr);
  EXPECT_EQ(m.GetCol(0), nullptr);
  // Longer columns change the layout of the store, so col has to follow column 1500 to its new
  // place.
  ASSERT_TRUE(m.Resize(2000, 3));
  m.Set(1500, 3, 9.0f);
  EXPECT_EQ(m.GetCol(1500), col);
  EXPECT_EQ(col->Get(3), 9.0f);
  ASSERT_TRUE(m.Resize(1000, 3));
  EXPECT_EQ(m.GetCol(1500), nullptr);
  ASSERT_TRUE(m.Resize(1600, 3));
  ASSERT_NE(m.GetCol(1500), nullptr);
  // The column is new, so the 9 set before the shrink does not come back.
  EXPECT_EQ(m.GetCol(1500)->Get(3), 0.0f);
  Matrix bare(3, 2, false);
  bare.AddRef();
  EXPECT_EQ(bare.GetCol(1), nullptr);
}

}  // namespace
