// Tests of STriMatrix and TriMatrix: row shapes, copies, missing rows, and
// sample distances against scipy's pdist (fixtures/make_distance_fixture.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CoreTypesTestSupport.h"
#include "core/Matrix.h"
#include "core/TriMatrix.h"
#include "core/Vector.h"

namespace {

using TriMatrixTest = CoreTypesTest;

// A samples x variables matrix held by the caller (columns are variables).
Matrix* Samples(const std::vector<std::vector<float>>& rows) {
  // No rows gives n = 0 and p = 0 without reading rows[0]. The width comes from the first row
  // alone, so the other rows must have at least that many values.
  ULONG n = static_cast<ULONG>(rows.size()), p = n ? static_cast<ULONG>(rows[0].size()) : 0;
  Matrix* x = new Matrix(p, n, true);
  // This reference belongs to the caller, who ends it with Release.
  x->AddRef();
  // Matrix::Set takes column then row, both from 1, while the nested vectors count from 0.
  for (ULONG r = 1; r <= n; ++r)
    for (ULONG c = 1; c <= p; ++c) x->Set(c, r, rows[r - 1][c - 1]);
  return x;
}

// Entry k of the result is the length of row k + 1, because GetRows is asked by row number from 1.
std::vector<ULONG> RowSizes(STriMatrix& t) {
  std::vector<ULONG> sizes;
  for (ULONG i = 1; i <= t.GetCols(); ++i) sizes.push_back(t.GetRows(i));
  return sizes;
}

TEST_F(TriMatrixTest, ShapesOfTheConstructorAndOfResize) {
  STriMatrix full(4);
  EXPECT_EQ(full.GetCols(), 4u);
  EXPECT_EQ(RowSizes(full), (std::vector<ULONG>{1, 2, 3, 4}));  // the diagonal included
  EXPECT_EQ(full.Size(), 10u);
  // Four rows and ten floats, counted at four bytes apiece, make 56.
  EXPECT_EQ(full.SizeOf(), (4u + 10u) * 4u);
  EXPECT_TRUE(full.OwnsRows());
  // Resize to the same count still reshapes: row i shrinks from i elements to i - 1, so row 1
  // becomes empty.
  EXPECT_TRUE(full.Resize(4));
  EXPECT_EQ(RowSizes(full), (std::vector<ULONG>{0, 1, 2, 3}));  // strictly lower
  EXPECT_TRUE(full.Resize(0));
  EXPECT_EQ(full.GetCols(), 0u);
  STriMatrix none;
  EXPECT_EQ(none.Size(), 0u);
}

TEST_F(TriMatrixTest, MissingRowsAreNeverRead) {
  STriMatrix t(3);
  // 0 lies before the first row, 4 just past the last and 1000 far outside.
  for (ULONG i : {0u, 4u, 1000u}) {
    EXPECT_EQ(t.GetRows(i), 0u) << i;  // grow step 0: not reported as inside
    EXPECT_EQ(t.Row(i), nullptr);
    ClearErrors();
    // operator [] has to return a reference, so a missing row yields an empty vector and an error,
    // where Row simply gives null.
    SVector& scratch = t[i];
    EXPECT_EQ(LastErrorCode(), static_cast<ULONG>(kErrIndexRange));
    EXPECT_EQ(LastErrorSource(), "STriMatrix::operator [] (unsigned long)");
    EXPECT_EQ(scratch.Size(), 0u);
    ClearErrors();
  }
  EXPECT_EQ(t.GetCols(), 3u);
  // The buffer below the matrix must not have grown through the outside accesses either.
  EXPECT_EQ(t.Buffer<SVector*>::Size(), 3u);
  t.Invalidate();
  EXPECT_EQ(t.GetCols(), 0u);
  EXPECT_EQ(t.GetRows(1), 0u);
}

TEST_F(TriMatrixTest, CopiesOwnTheirRows) {
  STriMatrix a(3);
  a[3][2] = 7;
  // Element 3 is now hidden but still stored, so a copy has to carry both the size 2 and the true
  // size 3.
  a[3].LimitSize(2);
  STriMatrix b(a);
  EXPECT_EQ(RowSizes(b), (std::vector<ULONG>{1, 2, 2}));
  EXPECT_EQ(b[3].TrueSize(), 3u);
  EXPECT_EQ(b[3].Get(2), 7.0f);
  // Writing to b and then reading a shows that the rows are separate.
  b[3][1] = 1;
  EXPECT_EQ(a[3].Get(1), 0.0f);
  STriMatrix c;
  c = a;
  EXPECT_EQ(c[3].Get(2), 7.0f);
  STriMatrix empty;
  EXPECT_TRUE(c.Copy(empty));
  EXPECT_EQ(c.GetCols(), 0u);

  float** rows = nullptr;
  long last = 0;
  ASSERT_TRUE(a.GetDataAddress(&rows, &last));
  // last is the highest index and not the count: three rows give 2. The table counts from 0, so
  // rows[2] is row 3 and rows[2][1] its element 2.
  EXPECT_EQ(last, 2);
  EXPECT_EQ(rows[2], a[3].Data());
  EXPECT_EQ(rows[2][1], 7.0f);
  // Ends the pointer table; the floats it pointed at are those of a.
  STriMatrix::KillDataAddress(rows);
  EXPECT_FALSE(a.GetDataAddress(nullptr, &last));
}

TEST_F(TriMatrixTest, DistancesOfThreeSamples) {
  // The points form a 3-4-5 triangle: samples 1 and 2 are 5 apart, 1 and 3 are 4 apart, 2 and 3
  // are 3 apart.
  Matrix* x = Samples({{0, 0}, {3, 4}, {0, 4}});
  TriMatrix t;
  ASSERT_TRUE(t.FastDistance(x));
  EXPECT_EQ(RowSizes(t), (std::vector<ULONG>{0, 1, 2}));
  EXPECT_EQ(t[2].Get(1), 5.0f);
  EXPECT_EQ(t[3].Get(1), 4.0f);
  EXPECT_EQ(t[3].Get(2), 3.0f);
  ULONG row = 0, col = 0;
  // The smallest cell is the 3 in row 3, column 2, and both outputs count from 1.
  EXPECT_EQ(t.MinDistance(row, col), 3.0f);
  EXPECT_EQ(row, 3u);
  EXPECT_EQ(col, 2u);
  TriMatrix alias;
  ASSERT_TRUE(alias.Distance(x));
  EXPECT_EQ(alias[3].Get(2), 3.0f);
  x->Release();
}

// Every cell, whatever its place in the blocks of samples the table is
// computed in, is the float of the plain loop: float differences, squares
// summed in double in variable order, the root in double. The values mix
// magnitudes so that another order of the sum would show.
TEST_F(TriMatrixTest, EveryDistanceIsThePlainLoopsFloatWhateverTheShape) {
  std::mt19937 rng(77u);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Each pair is samples, then variables.
  const std::pair<ULONG, ULONG> shapes[] = {{2, 1}, {5, 3}, {9, 2}, {13, 7}, {37, 1}, {70, 37}, {29, 200}};
  for (const auto& [n, p] : shapes) {
    SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(p));
    std::vector<std::vector<float>> rows(n, std::vector<float>(p));
    for (ULONG k = 0; k < p; ++k) {
      // Scales cycle through 1e4, 1 and 1e-3, so squares reach from about 1e8 down to 1e-6 and
      // below within one sum.
      const float scale = (k % 3 == 0) ? 1e4f : (k % 3 == 1 ? 1.0f : 1e-3f);
      for (ULONG i = 0; i < n; ++i) rows[i][k] = scale * unit(rng);
    }
    Matrix* x = Samples(rows);
    TriMatrix t;
    ASSERT_TRUE(t.FastDistance(x));
    std::vector<std::vector<float>> own(n);
    std::vector<float*> ownRows(n);
    for (ULONG i = 0; i < n; ++i) {
      // Row i holds i cells, the strictly lower triangle. No distance is -1, so a cell left
      // unwritten counts as different.
      own[i].assign(i, -1.0f);
      ownRows[i] = own[i].data();
    }
    // The static form writes into rows supplied by the caller; it has to match the same plain loop
    // as FastDistance.
    TriMatrix::SampleDistances(*x, ownRows.data());
    // Counting mismatches gives one failure per shape; 70 samples alone have 2415 cells.
    ULONG differ = 0;
    for (ULONG i = 2; i <= n; ++i)
      for (ULONG j = 1; j < i; ++j) {
        double sum = 0;
        for (ULONG k = 0; k < p; ++k) {
          // The difference is rounded to float before it is squared. Widening the operands first
          // would give other sums and break the exact comparison below.
          const float d = rows[j - 1][k] - rows[i - 1][k];
          sum += static_cast<double>(d) * d;
        }
        const float want = static_cast<float>(std::sqrt(sum));
        // Get counts from 1 and the own rows from 0, so both expressions name the same pair of
        // samples.
        if (t[i].Get(j) != want || own[i - 1][j - 1] != want) ++differ;
      }
    EXPECT_EQ(differ, 0u);
    x->Release();
  }
}

TEST_F(TriMatrixTest, MinDistanceSkipsNegativesAndKeepsTheLastTie) {
  TriMatrix t(0);
  ULONG row = 77, col = 88;
  EXPECT_EQ(t.MinDistance(row, col), kMissing);  // nothing qualifies: outputs untouched
  EXPECT_EQ(row, 77u);
  EXPECT_EQ(col, 88u);
  // Rows now hold 0, 1, 2 and 3 elements, so the six assignments below fill the whole triangle.
  // The value 2 appears at (2,1) and (3,2), and the later one is reported.
  t.Resize(4);
  t[2][1] = 2;
  t[3][1] = -1;  // skipped
  t[3][2] = 2;
  t[4][1] = 5;
  t[4][2] = std::nanf("");  // skipped
  t[4][3] = 3;
  EXPECT_EQ(t.MinDistance(row, col), 2.0f);
  EXPECT_EQ(row, 3u);
  EXPECT_EQ(col, 2u);
}

TEST_F(TriMatrixTest, TriangleFromASquareMatrix) {
  Matrix* m = new Matrix(3, 3, true);
  m->AddRef();
  // The value spells its place: column 3, row 2 holds 32.
  for (ULONG c = 1; c <= 3; ++c)
    for (ULONG r = 1; r <= 3; ++r) m->Set(c, r, static_cast<float>(10 * c + r));
  TriMatrix t;
  ASSERT_TRUE(t.MakeTriFromSquare(m));
  // Row i is filled from column i above the diagonal. The matrix is not symmetric, so taking the
  // other half would show 12 instead of 21.
  EXPECT_EQ(RowSizes(t), (std::vector<ULONG>{0, 1, 2}));
  EXPECT_EQ(t[2].Get(1), 21.0f);  // column 2, row 1
  EXPECT_EQ(t[3].Get(1), 31.0f);
  EXPECT_EQ(t[3].Get(2), 32.0f);
  m->Release();
  // Three columns by two rows is not square, which is refused with the size error.
  Matrix* wide = new Matrix(3, 2, true);
  wide->AddRef();
  EXPECT_FALSE(t.MakeTriFromSquare(wide));
  EXPECT_EQ(LastErrorCode(), static_cast<ULONG>(kErrSizeMismatch));
  ClearErrors();
  EXPECT_FALSE(t.MakeTriFromSquare(nullptr));
  ClearErrors();
  wide->Release();
}

// One sample set of the fixture.
struct DistanceSet {
  std::string name;
  std::vector<std::vector<float>> samples;
  std::vector<double> condensed;  // pdist order: (0,1), (0,2), ..., (1,2), ...
  // The smallest distance with its row and column, numbered from 1 as MinDistance reports them.
  double minValue = 0;
  ULONG minRow = 0, minCol = 0;
};

// Reads sets made of a header "set name n p", n lines of samples, one line of distances and one
// line for the minimum. A file that does not open gives an empty result, which the test catches by
// its count of two.
std::vector<DistanceSet> ReadDistanceFixture() {
  std::ifstream f(std::string(CORETYPES_FIXTURES) + "/tri_distances.txt");
  std::vector<DistanceSet> sets;
  std::string line;
  while (std::getline(f, line)) {
    // rfind with position 0 matches at the start of the line only; other lines between sets are
    // passed over.
    if (line.rfind("set ", 0) != 0) continue;
    std::istringstream head(line.substr(4));
    DistanceSet s;
    size_t n = 0, p = 0;
    head >> s.name >> n >> p;
    for (size_t r = 0; r < n && std::getline(f, line); ++r) {
      std::istringstream in(line);
      s.samples.emplace_back(p);
      for (float& v : s.samples.back()) in >> v;
    }
    std::getline(f, line);
    std::istringstream d(line);
    for (double v; d >> v;) s.condensed.push_back(v);
    std::getline(f, line);
    // The first four characters are a label before the three numbers.
    std::istringstream m(line.substr(4));
    m >> s.minValue >> s.minRow >> s.minCol;
    sets.push_back(s);
  }
  return sets;
}

TEST_F(TriMatrixTest, DistancesEqualScipyPdist) {
  std::vector<DistanceSet> sets = ReadDistanceFixture();
  ASSERT_EQ(sets.size(), 2u);
  for (const DistanceSet& s : sets) {
    SCOPED_TRACE(s.name);
    const size_t n = s.samples.size();
    // Checked first because k indexes condensed without a bound below; n samples have n(n - 1) / 2
    // pairs.
    ASSERT_EQ(s.condensed.size(), n * (n - 1) / 2);
    Matrix* x = Samples(s.samples);
    TriMatrix t;
    ASSERT_TRUE(t.FastDistance(x));
    ASSERT_EQ(t.GetCols(), n);
    // Samples are rows of x. The transpose turns them into columns, so that GetCol gives one
    // sample as a Vector.
    Matrix* samples = x->GenTrueTranspose();
    samples->AddRef();
    // k follows the pdist order as a and b advance: with four samples, k = 3 is the pair (2,3).
    size_t k = 0;
    for (ULONG a = 1; a < n; ++a) {
      for (ULONG b = a + 1; b <= n; ++b, ++k) {
        float got = t[b].Get(a);  // row: the later sample
        // The relative part is about one float rounding step; the small constant covers distances
        // at or near zero.
        EXPECT_NEAR(got, s.condensed[k], 1.2e-7 * s.condensed[k] + 1e-12) << a << "," << b;
        // The same number as Vector::Distance between the two samples.
        EXPECT_EQ(got, samples->GetCol(a)->Distance(samples->GetCol(b)));
      }
    }
    ULONG row = 0, col = 0;
    EXPECT_NEAR(t.MinDistance(row, col), s.minValue, 1.2e-7 * s.minValue);
    EXPECT_EQ(row, s.minRow);
    EXPECT_EQ(col, s.minCol);
    samples->Release();
    x->Release();
  }
}

}  // namespace
