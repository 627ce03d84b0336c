// Tests of Vector: element access, ranges, statistics, arithmetic and
// overflow rules, archives and column views.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "CoreTypesTestSupport.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/NVector.h"

namespace {

using VectorTest = CoreTypesTest;

// A stand-alone vector holding the values, held by the caller.
struct Vec {
  // The Vec takes one reference here and gives it back in its destructor, so v stays valid as long
  // as the Vec does. Elements are numbered from 1 in the order of the list.
  explicit Vec(std::initializer_list<float> values) : v(new Vector(static_cast<ULONG>(values.size()))) {
    v->AddRef();
    ULONG i = 1;
    for (float x : values) v->Set(i++, x);
  }
  ~Vec() { v->Release(); }
  // Copies the visible elements; anything hidden by LimitSize is left out.
  std::vector<float> Values() const { return std::vector<float>(v->Data(), v->Data() + v->Size()); }
  Vector* operator->() const { return v; }
  Vector* v;
};

TEST_F(VectorTest, ElementAccessOutsideGivesMissingMark) {
  Vec v{1, 2, 3};
  // Both sides of the valid numbers 1 to 3 are tried: 0 and size + 1 read as the 1e38 mark, and a
  // write there is refused.
  EXPECT_EQ(v->Get(0), 1e38f);
  EXPECT_EQ(v->Get(4), 1e38f);
  EXPECT_EQ(v->Get(3), 3.0f);
  EXPECT_FALSE(v->Set(4, 1.0f));
  Vector empty;
  EXPECT_EQ(empty.Size(), 0u);
  // An empty vector still has room for one float, so TrueSize differs from Size.
  EXPECT_EQ(empty.TrueSize(), 1u);
}

TEST_F(VectorTest, RangesAreOneBasedInclusiveWithEndZeroMeaningLast) {
  struct Case {
    // An end past the last element is cut back: 3..99 over {1, 2, 3, 4} sums 3 + 4 = 7.
    ULONG start, end;
    double sum;
    ULONG count;  // CountMatching(2)
  };
  const Case cases[] = {
      {1, 0, 10, 1}, {1, 4, 10, 1}, {2, 3, 5, 1}, {4, 0, 4, 0}, {3, 99, 7, 0}, {1, 1, 1, 0},
  };
  Vec v{1, 2, 3, 4};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(v->Sum(c.start, c.end), c.sum) << c.start << ".." << c.end;
    EXPECT_EQ(v->CountMatching(2.0f, c.start, c.end), c.count) << c.start << ".." << c.end;
  }
  // A reversed range cannot report 0, which would read as no match, so the count is all ones and
  // the sum is 1e308.
  EXPECT_EQ(v->CountMatching(2.0f, 3, 2), 0xFFFFFFFFu);
  EXPECT_EQ(v->SumAbs(3, 2), 1e308);
  // The result is an element number, with 0 for not found: the 3 sits at element 3, outside the
  // range 1..2 of the next call.
  EXPECT_EQ(v->FindFirst(3.0f, 1, 0, 0.0f), 3u);
  EXPECT_EQ(v->FindFirst(3.0f, 1, 2, 0.0f), 0u);
  EXPECT_EQ(v->IndexOfMax(1, 3), 3u);
  EXPECT_EQ(v->IndexOfMin(2, 0), 2u);
  // Zero means last for the end only; as a start it is invalid and gives 0.
  EXPECT_EQ(v->IndexOfMax(0, 3), 0u);
}

TEST_F(VectorTest, StatisticsTable) {
  struct Case {
    std::vector<float> values;
    // The first divides by n - 1 and the second by n: {4, 1, 3, 2} has squared deviations summing
    // to 5, hence 5/3 and 1.25. A single value leaves n - 1 = 0, reported as 1e308, while its
    // population variance is 0.
    double variance, variancePop;
    float median;
  };
  const Case cases[] = {
      {{3, 1, 2}, 1.0, 2.0 / 3.0, 2.0f},
      {{4, 1, 3, 2}, 5.0 / 3.0, 1.25, 2.5f},
      {{5}, 1e308, 0.0, 5.0f},
      {{2, 2, 2, 2}, 0.0, 0.0, 2.0f},
  };
  for (const Case& c : cases) {
    Vector v(static_cast<ULONG>(c.values.size()));
    v.AddRef();
    // Start 1 with end 0 covers the whole vector, so the source must hold as many floats as the
    // vector.
    v.Copy(c.values.data(), 1, 0);
    EXPECT_DOUBLE_EQ(v.Variance(), c.variance);
    EXPECT_DOUBLE_EQ(v.VariancePop(), c.variancePop);
    // An even count averages the middle pair: 2 and 3 give 2.5. Both settings of the flag must
    // agree.
    EXPECT_FLOAT_EQ(v.Median(false), c.median);
    EXPECT_FLOAT_EQ(v.Median(true), c.median);
  }
  Vector empty;
  EXPECT_EQ(empty.Median(false), 1e38f);
  EXPECT_EQ(Vec({1, 2})->VariancePop(2, 1), 1e308);  // empty range: out-of-range value, no division
  // One value has no sample variance, and the out-of-range value comes through instead of its
  // root.
  EXPECT_EQ(Vec({7})->StdDev(), 1e308);
}

TEST_F(VectorTest, DivisionByValueNearZeroFailsWith10177AndChangesNothing) {
  Vec v{1, 2};
  // The second argument is the smallest divisor accepted: 0.5 is below 1 and refused, while 2
  // passes further down.
  EXPECT_FALSE(v->Div(0.5f, 1.0f));
  EXPECT_EQ(LastErrorCode(), 10177u);
  EXPECT_EQ(LastErrorSource(), "Vector :: Div (float, float)");
  EXPECT_EQ(v.Values(), (std::vector<float>{1, 2}));
  ClearErrors();
  EXPECT_TRUE(v->Div(2.0f, 1.0f));
  EXPECT_EQ(v.Values(), (std::vector<float>{0.5f, 1}));

  Vec d{1, 0};
  // This form checks divisors as it goes. It stops at the 0 in element 2, so elements before the
  // stop have already been divided, unlike the form with one value.
  EXPECT_FALSE(v->Div(d.v, 1e-24f));
  EXPECT_EQ(LastErrorSource(), "Vector::Div (Vector *)");
  EXPECT_EQ(v.Values(), (std::vector<float>{0.5f, 1}));  // the first element was divided by 1
}

TEST_F(VectorTest, OverflowClampsToMissingAndDeclares10178) {
  Vec v{1e30f, 2};
  // 1e30 times 1e10 is beyond a float, so element 1 becomes the mark; element 2 is still
  // multiplied, and false reports the overflow.
  EXPECT_FALSE(v->Mul(1e10f));
  EXPECT_EQ(LastErrorCode(), 10178u);
  EXPECT_EQ(LastErrorSource(), "Vector::Mul (float)");
  EXPECT_EQ(v.Values(), (std::vector<float>{1e38f, 2e10f}));  // the pass finished
  ClearErrors();

  Vec a{1, 3e38f}, b{2, 3e38f};
  // 3e38 + 3e38 does not fit a float. Add leaves that element as it was, where Mul writes the
  // mark.
  EXPECT_FALSE(a->Add(b.v));
  EXPECT_EQ(LastErrorSource(), "Vector::Add (Vector *)");
  EXPECT_EQ(a.Values(), (std::vector<float>{3, 3e38f}));  // stopped at the overflow
  ClearErrors();
  // The product 9e38 is too large, so the mark is returned and the error is declared.
  Vec big{3e19f, 3e19f};
  EXPECT_EQ(big->Product(), 1e38f);
  EXPECT_EQ(LastErrorSource(), "Vector::Product (unsigned long, unsigned long)");
}

// A negative result that no float holds is an overflow like one of 1e38 or
// more: it never comes back as -infinity from a call that succeeded.
// Negative results a float holds are kept.
TEST_F(VectorTest, ResultsBelowTheFloatRangeAreOverflows) {
  struct Case {
    const char* what;
    std::vector<float> before;
    // Returns false when the operation failed as expected. Product returns a number and not a
    // bool, so its entry compares the result with the mark.
    bool (*run)(Vector* v);  // expected to fail with 10178
    const char* source;
    // The multiplications finish their pass and leave the mark at the overflow. Normalize meets
    // the overflow in its sum, -6e38, before dividing, so its vector stays unchanged.
    std::vector<float> after;
  };
  const Case cases[] = {
      {"Mul (value)", {1e30f, 2}, [](Vector* v) { return v->Mul(-1e10f); }, "Vector::Mul (float)", {1e38f, -2e10f}},
      {"Mul (vector)", {1e30f, 2},
       [](Vector* v) {
         Vec f{-1e10f, 1};
         return v->Mul(f.v);
       },
       "Vector::Mul (Vector *)", {1e38f, 2}},
      {"Product", {-1e30f, 1e10f}, [](Vector* v) { return v->Product() != 1e38f; },
       "Vector::Product (unsigned long, unsigned long)", {-1e30f, 1e10f}},
      {"Normalize", {-3e38f, -3e38f}, [](Vector* v) { return v->Normalize(); },
       "Vector::Normalize (unsigned long, unsigned long)", {-3e38f, -3e38f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearErrors();
    // Two placeholder elements, overwritten by the copy; each case therefore needs exactly two
    // values in before.
    Vec v{0, 0};
    v->Copy(c.before.data(), 1, 0);
    EXPECT_FALSE(c.run(v.v));
    EXPECT_EQ(LastErrorCode(), 10178u);
    EXPECT_EQ(LastErrorSource(), c.source);
    EXPECT_EQ(v.Values(), c.after);
  }
  ClearErrors();
  // m-transposed v and m v: -6e38 is beyond a float, -3e38 is not.
  Matrix* m = new Matrix(1, 2, true);
  m->AddRef();
  m->Set(1, 1, -3e38f);
  m->Set(1, 2, -3e38f);
  Vec ones{1, 1}, one{1}, out{0};
  // One column holding -3e38 twice, weighted with ones, sums to -6e38.
  EXPECT_FALSE(out->Mul(ones.v, m));
  EXPECT_EQ(LastErrorSource(), "Vector::Mul (Vector *, Matrix *)");
  ClearErrors();
  m->Set(1, 2, -1.0f);
  // With a single weight of 1 the rows come out as they are, and out grows from one element to
  // two. -3e38 is kept although its size is above 1e38, since a float can hold it.
  EXPECT_TRUE(out->Prod(m, one.v));
  EXPECT_EQ(out.Values(), (std::vector<float>{-3e38f, -1.0f}));
  EXPECT_EQ(LastErrorCode(), 0u);
  // The resize keeps column 1, so row 1 now sums -3e38 twice and overflows.
  m->Resize(2, 2);
  m->Set(2, 1, -3e38f);
  EXPECT_FALSE(out->Prod(m, ones.v));
  EXPECT_EQ(LastErrorSource(), "Vector::Prod (Matrix *, Vector *)");
  m->Release();
}

TEST_F(VectorTest, SortTiesTakeTheSecondPartFirst) {
  Vec v{2, 1, 2, 1};
  // One entry more than there are values: numbers start at entry 1, and entry 0 comes back as 0
  // instead of the preset 99.
  std::vector<ULONG> idx(5, 99);
  ASSERT_TRUE(v->SortPlusIdx(soAscending, idx.data(), 1, 0));
  EXPECT_EQ(v.Values(), (std::vector<float>{1, 1, 2, 2}));
  // The halves {2, 1} and {2, 1} sort to elements 2, 1 and 4, 3. Merging takes the second half on
  // a tie, which gives 4, 2, 3, 1. Code relying on a stable order would get another sequence.
  EXPECT_EQ(idx, (std::vector<ULONG>{0, 4, 2, 3, 1}));

  struct Case {
    std::vector<float> in;
    SortOrder order;
    // Elements outside the range stay in place: sorting 2..4 of {5, 4, 3, 2, 1} moves the middle
    // three only.
    ULONG start, end;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{3, 1, 2}, soAscending, 1, 0, {1, 2, 3}},
      {{3, 1, 2}, soDescending, 1, 0, {3, 2, 1}},
      {{5, 4, 3, 2, 1}, soAscending, 2, 4, {5, 2, 3, 4, 1}},
      {{1}, soAscending, 1, 0, {1}},
      {{2, 2}, soDescending, 1, 0, {2, 2}},
  };
  for (const Case& c : cases) {
    Vector w(static_cast<ULONG>(c.in.size()));
    w.AddRef();
    w.Copy(c.in.data(), 1, 0);
    EXPECT_TRUE(w.Sort(c.order, c.start, c.end));
    EXPECT_EQ(std::vector<float>(w.Data(), w.Data() + w.Size()), c.out);
  }
  // A reversed range is refused, not treated as empty.
  EXPECT_FALSE(Vec({1, 2})->Sort(soAscending, 2, 1));

  // Descending ties: equal values of the second part come first as well.
  Vec d{1, 2, 1, 2};
  std::vector<ULONG> di(5);
  ASSERT_TRUE(d->SortIdx(soDescending, di.data()));
  EXPECT_EQ(d.Values(), (std::vector<float>{1, 2, 1, 2}));  // SortIdx leaves the vector alone
  EXPECT_EQ(di, (std::vector<ULONG>{0, 4, 2, 3, 1}));
}

TEST_F(VectorTest, ArchiveOfLimitedVectorRestoresBothSizes) {
  Vec v{1, 2, 3, 4};
  // Hides elements 3 and 4 without discarding them.
  v->LimitSize(2);
  ULONG size = 0;
  BYTE* block = v->Archive(size);
  // The four floats take 16 of the 32 bytes, so the hidden ones are archived as well.
  ASSERT_EQ(size, 32u);
  Vector back(nullptr, block);
  EXPECT_EQ(back.Size(), 2u);
  EXPECT_EQ(back.TrueSize(), 4u);
  EXPECT_EQ(back.Get(2), 2.0f);
  // Brings the size back up to the true size, which makes the archived element 4 readable again.
  back.Actualize();
  EXPECT_EQ(back.Get(4), 4.0f);
  // The block is the caller's until handed back here.
  v->FreeArchive(block);
}

TEST_F(VectorTest, ReplaceComparisonTypes) {
  struct Case {
    ComparisonType type;
    // Against 2 in {1, 2, 3}, the strict comparisons and equality match one element and the
    // inclusive ones match two. The value 9 is none of the listed types and replaces nothing.
    ULONG replaced;
  };
  const Case cases[] = {{ctLess, 1}, {ctLessEqual, 2}, {ctEqual, 1}, {ctGreaterEqual, 2}, {ctGreater, 1},
                        {static_cast<ComparisonType>(9), 0}};
  for (const Case& c : cases) {
    // Built anew for every case, because Replace changes the elements.
    Vec v{1, 2, 3};
    EXPECT_EQ(v->Replace(2.0f, 0.0f, c.type, 0.0f), c.replaced) << c.type;
  }
}

TEST_F(VectorTest, ScalingAndProducts) {
  Vec v{3, 4};
  EXPECT_FLOAT_EQ(v->Mag(), 5.0f);
  // Divides by the magnitude: 3 / 5 = 0.6.
  EXPECT_TRUE(v->Norm2());
  EXPECT_FLOAT_EQ(v->Get(1), 0.6f);
  Vec r{2, 4, 6};
  // Maps the smallest value to 0 and the largest to 1: (4 - 2) / (6 - 2) = 0.5.
  EXPECT_TRUE(r->RangeScale());
  EXPECT_EQ(r.Values(), (std::vector<float>{0, 0.5f, 1}));
  Vec flat{7, 7};
  EXPECT_FALSE(flat->RangeScale());  // no range: fails before anything changes
  EXPECT_EQ(LastErrorCode(), 10177u);
  EXPECT_EQ(flat.Values(), (std::vector<float>{7, 7}));
  ClearErrors();
  Vec n{1, 3};
  // Divides by the sum, 4 here, so the elements add up to 1.
  EXPECT_TRUE(n->Normalize());
  EXPECT_EQ(n.Values(), (std::vector<float>{0.25f, 0.75f}));
  Vec z{0, 0};
  // A zero magnitude would be the divisor, so this fails with the same code as a division by a
  // value near zero.
  EXPECT_FALSE(z->Norm2());
  EXPECT_EQ(LastErrorCode(), 10177u);

  // m = [[1, 2], [3, 4]] as 2 columns (1, 3) and (2, 4) of 2 rows.
  Matrix m(2, 2, true);
  m.AddRef();
  m.Set(1, 1, 1);
  m.Set(1, 2, 3);
  m.Set(2, 1, 2);
  m.Set(2, 2, 4);
  Vec x{1, 1};
  Vec out{0};
  // The result vector takes the size it needs: out starts with one element and ends with two.
  EXPECT_TRUE(out->Prod(&m, x.v));  // m x: row sums
  EXPECT_EQ(out.Values(), (std::vector<float>{3, 7}));
  EXPECT_TRUE(out->Mul(x.v, &m));  // m' x: column sums
  EXPECT_EQ(out.Values(), (std::vector<float>{4, 6}));
  Vec wrong{1, 2, 3};
  // Three elements do not match the two columns. The refused call leaves out at {4, 6}, which the
  // next two checks use: 4 + 6 = 10, and differences of 3 and 5.
  EXPECT_FALSE(out->Prod(&m, wrong.v));
  EXPECT_EQ(LastErrorCode(), 10181u);
  EXPECT_DOUBLE_EQ(x->Dot(out.v), 10.0);
  EXPECT_FLOAT_EQ(x->Distance(out.v), std::sqrt(9.0f + 25.0f));
}

TEST_F(VectorTest, RangeAndNoMissingExtremes) {
  Vec v{5, 1e38f, -2, 3};
  float lo, hi;
  // Range treats the 1e38 mark as an ordinary value, so it becomes the maximum; the NoMT forms
  // pass over it and find 5.
  EXPECT_TRUE(v->Range(lo, hi));
  EXPECT_EQ(lo, -2.0f);
  EXPECT_EQ(hi, 1e38f);
  EXPECT_EQ(v->MaxNoMT(), 5.0f);
  EXPECT_EQ(v->MinNoMT(), -2.0f);
  // An end past the size is refused here, where Sum would cut it back. Max and Min answer the same
  // range with 1e38 and -1e38.
  EXPECT_FALSE(v->Range(lo, hi, 3, 9));
  EXPECT_EQ(LastErrorCode(), 10182u);
  EXPECT_EQ(v->Max(3, 9), 1e38f);
  EXPECT_EQ(v->Min(3, 9), -1e38f);
  Vec only{1e38f};
  // With nothing but marks there is no maximum to find, and the mark itself is returned.
  EXPECT_EQ(only->MaxNoMT(), 1e38f);
  EXPECT_FALSE(v->AllNonEmptyValues());
  EXPECT_TRUE(Vec({1, 2})->AllNonEmptyValues());
}

TEST_F(VectorTest, ColumnViewsShareTheMatrixFloats) {
  Matrix m(3, 2, true);
  m.AddRef();
  Vector* col = m.GetCol(2);
  ASSERT_NE(col, nullptr);
  // The write must land in the matrix, since the view holds no floats of its own.
  col->Set(2, 9.0f);
  EXPECT_EQ(m.Get(2, 2), 9.0f);
  EXPECT_EQ(col->Size(), 2u);
  EXPECT_FALSE(col->OwnsMatrix());
}

TEST_F(VectorTest, AColumnViewOutlivingItsColumnIsEmpty) {
  Matrix m(3, 2, true);
  m.AddRef();
  Vector* col = m.GetCol(3);
  ASSERT_NE(col, nullptr);
  col->AddRef();  // kept while the matrix drops its third column
  ASSERT_TRUE(m.Resize(2, 2));
  EXPECT_EQ(col->Size(), 0u);
  EXPECT_EQ(col->TrueSize(), 0u);
  // The view has to notice that its column is gone: reads give the mark and writes are refused, so
  // the old floats are not touched.
  EXPECT_EQ(col->Get(1), 1e38f);
  EXPECT_FALSE(col->Set(1, 5.0f));
  EXPECT_EQ(col->Max(), 1e38f);
  EXPECT_EQ(col->Median(), 1e38f);
  EXPECT_FALSE(col->Sort(soAscending));
  Vec other{1, 2};
  EXPECT_TRUE(col->Add(other.v));  // over the shorter length: nothing
  EXPECT_EQ(col->Sum(), 1e308);    // column 3 is no longer a column of the matrix
  EXPECT_EQ(LastErrorCode(), 10182u);
  col->Release();
}

TEST_F(VectorTest, StoresAreSharedOrCopied) {
  NVectorFloat* store = new NVectorFloat(2, 1, 3);
  // This tag keeps the store alive after the Vector in the block below has gone.
  ULONG tag = store->Tag();
  store->Set(4.0f, 0, 2);
  {
    // The store has two dimensions, 1 by 3, and is taken as a vector of three; element 1 of the
    // vector is position (0, 0) of the store.
    Vector shared(store, true);
    shared.AddRef();
    EXPECT_EQ(shared.Size(), 3u);
    shared.Set(1, 8.0f);
    EXPECT_EQ(store->Get(0, 0), 8.0f);
  }
  NVectorInt* ints = new NVectorInt(1, 2);
  ULONG intTag = ints->Tag();
  ints->Set(-7, 1);
  {
    // The parameter type is a float store, but the integers arrive converted by value: -7 becomes
    // -7.0f instead of having its bits read as a float.
    Vector copied(reinterpret_cast<NVectorFloat*>(ints), false);
    copied.AddRef();
    EXPECT_EQ(copied.Size(), 2u);
    EXPECT_EQ(copied.Get(2), -7.0f);
    Vector refused(store, false);  // two-dimensional: not copied
    EXPECT_EQ(refused.Size(), 0u);
  }
  // Both stores are untagged after the vectors that used them have ended.
  ints->Untag(intTag);
  store->Untag(tag);
}

TEST_F(VectorTest, GenIndicesMatchingAndTrunc) {
  Vec v{1, 2, 1, 1e38f, -1.5f};
  // Returns a new vector of element numbers stored as floats, on which the caller takes its own
  // reference. No match gives null, not an empty vector, so test the result before use.
  Vector* idx = v->GenIndicesMatching(1.0f);
  ASSERT_NE(idx, nullptr);
  idx->AddRef();
  EXPECT_EQ(std::vector<float>(idx->Data(), idx->Data() + idx->Size()), (std::vector<float>{1, 3}));
  idx->Release();
  EXPECT_EQ(v->GenIndicesMatching(7.0f), nullptr);
  // Cuts toward zero, so -1.5 becomes -1 and not -2; the mark keeps its value.
  v->Trunc();
  EXPECT_EQ(v.Values(), (std::vector<float>{1, 2, 1, 1e38f, -1}));
}

}  // namespace

namespace {

TEST_F(VectorTest, ErrorSourcesOfTheVectorOperations) {
  struct Case {
    const char* what;
    // Builds its own operands and returns true when the operation did not fail as expected.
    // Operations returning a number are compared with the mark instead.
    bool (*run)();
    ULONG code;
    const char* source;
  };
  const Case cases[] = {
      {"Sub (Vector *) overflow",
       [] {
         // The difference is -6e38, below what a float can hold.
         Vec a{-3e38f}, b{3e38f};
         return a->Sub(b.v);
       },
       10178, "Vector::Sub (Vector *)"},
      {"Mul (Vector *) overflow",
       [] {
         Vec a{1e30f, 2}, b{1e10f, 3};
         bool ok = a->Mul(b.v);
         return ok || a.Values() != std::vector<float>{1e38f, 6};  // clamped, the pass finished
       },
       10178, "Vector::Mul (Vector *)"},
      {"Mul (Vector *, Matrix *) sizes",
       [] {
         // Two columns of three rows: the transposed product needs three elements in x, which has
         // two.
         Matrix m(2, 3, true);
         m.AddRef();
         Vec x{1, 1}, out{0};
         return out->Mul(x.v, &m);
       },
       10181, "Vector::Mul (Vector *, Matrix *)"},
      {"Mul (Vector *, Matrix *) overflow",
       [] {
         Matrix m(1, 2, true);
         m.AddRef();
         // Fills the whole matrix with one value, so the column sums to 6e38.
         m.Set(3e38f);
         Vec x{1, 1}, out{0};
         return out->Mul(x.v, &m);
       },
       10178, "Vector::Mul (Vector *, Matrix *)"},
      {"Prod (Matrix *, Vector *) overflow",
       [] {
         // Two columns of one row this time, because Prod sums along the row.
         Matrix m(2, 1, true);
         m.AddRef();
         m.Set(3e38f);
         Vec x{1, 1}, out{0};
         return out->Prod(&m, x.v);
       },
       10178, "Vector::Prod (Matrix *, Vector *)"},
      {"Normalize overflow",
       [] {
         Vec a{3e38f, 3e38f};
         return a->Normalize();
       },
       10178, "Vector::Normalize (unsigned long, unsigned long)"},
      {"Range outside",
       [] {
         float lo, hi;
         return Vec({1, 2})->Range(lo, hi, 2, 3);
       },
       10182, "Vector::Range (float &, float &, unsigned long, unsigned long)"},
      {"Distance of an empty vector",
       [] {
         // A vector without elements has no valid end index, so the result is the mark, and the
         // source text also names the argument at fault.
         Vector empty;
         empty.AddRef();
         Vec b{1};
         return empty.Distance(b.v) != 1e38f;
       },
       10182, "Vector::Distance (Vector *, unsigned long, unsigned long): uEndIndex"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case declared, which could otherwise pass for this one's error.
    ClearErrors();
    EXPECT_FALSE(c.run()) << c.what;
    EXPECT_EQ(LastErrorCode(), c.code) << c.what;
    EXPECT_EQ(LastErrorSource(), c.source) << c.what;
  }
}

// Products right at the 1e38 mark: the float product of x = 3.3333331e37
// (bits 0x7DC89E21) and 3 rounds up to 1e38 although the exact product,
// 9.999999426755572e37, lies below the mark; the next float up gives an
// exact product above it (values from numpy in float32 and float64).
TEST_F(VectorTest, MultiplicationAtTheMissingMarkFollowsTheExactProduct) {
  const float below = std::bit_cast<float>(0x7DC89E21u);
  const float above = std::bit_cast<float>(0x7DC89E22u);
  Vec v{below, 1};
  // The stored value equals the mark through rounding alone, yet the call succeeds: the overflow
  // test must use the exact product and not the rounded float.
  EXPECT_TRUE(v->Mul(3.0f));
  EXPECT_EQ(LastErrorCode(), 0u);
  EXPECT_EQ(v.Values(), (std::vector<float>{1e38f, 3}));
  Vec w{above, 1};
  // The element ends as the same 1e38, this time by clamping; the return value and the error are
  // what tell the two cases apart.
  EXPECT_FALSE(w->Mul(3.0f));
  EXPECT_EQ(LastErrorCode(), 10178u);
  EXPECT_EQ(w.Values(), (std::vector<float>{1e38f, 3}));
  ClearErrors();
  Vec n{-3e38f, 2};  // only products of 1e38 or more are clamped
  EXPECT_TRUE(n->Mul(1.0f));
  EXPECT_EQ(n.Values(), (std::vector<float>{-3e38f, 2}));
}

TEST_F(VectorTest, VarianceOfConstantDataIsNeverNegative) {
  // The float square of 0.3f lies below the exact one, so the textbook
  // formula gives -5.4e-9 for three of them (numpy, float32 squares).
  Vec v{0.3f, 0.3f, 0.3f};
  EXPECT_EQ(v->Variance(), 0.0);
  EXPECT_EQ(v->VariancePop(), 0.0);
  // A variance slightly below 0 would make the root NaN, so the limit at 0 matters here too.
  EXPECT_EQ(v->StdDev(), 0.0);
  // Raising negative results to 0 must not hide a NaN among the elements.
  Vec nan{std::nanf(""), 1, 2};
  EXPECT_TRUE(std::isnan(nan->Variance()));
}

TEST_F(VectorTest, TwoOperandFormsCopyTheFirstAndMayNameThemselves) {
  Vec a{5, 5, 5}, b{1, 2};
  Vec r{0};
  EXPECT_TRUE(r->Add(a.v, b.v));  // a cut to b's length, then b added
  EXPECT_EQ(r.Values(), (std::vector<float>{6, 7}));
  // 5 - 6 and 5 - 7. Copying a over r before reading r would give zeros instead.
  EXPECT_TRUE(r->Sub(a.v, r.v));  // r = a - r, r read before it is overwritten
  EXPECT_EQ(r.Values(), (std::vector<float>{-1, -2}));
  EXPECT_TRUE(r->Mul(a.v, r.v));  // the shorter (r) copied, times a
  EXPECT_EQ(r.Values(), (std::vector<float>{-5, -10}));
  Vec d{2, 4};
  // The first vector is divided by the second: 2 / -5 and 4 / -10 both give -0.4.
  EXPECT_TRUE(r->Div(d.v, r.v, 0.0f));
  EXPECT_EQ(r.Values(), (std::vector<float>{-0.4f, -0.4f}));
  EXPECT_FALSE(r->Div(a.v, d.v, 0.0f));  // sizes differ: false, no error
  EXPECT_EQ(LastErrorCode(), 0u);
  EXPECT_TRUE(r->Mul(2.0f, d.v));
  EXPECT_EQ(r.Values(), (std::vector<float>{4, 8}));
}

TEST_F(VectorTest, CopiesAndSmallStatistics) {
  Vec v{1, 2, 3, 4};
  const float src[] = {7, 8, 9};
  // Elements 3 and 4 take 7 and 8; the 9 in src is not used.
  EXPECT_TRUE(v->Copy(src, 3, 9));  // the end is fixed first: two values land
  EXPECT_EQ(v.Values(), (std::vector<float>{1, 2, 7, 8}));
  EXPECT_FALSE(v->Copy(src, 3, 2));
  float out[2] = {0, 0};
  // Writes elements 2 and 3 to the start of out, so out[1] is element 3.
  EXPECT_TRUE(v->CopyContents(out, 2, 3));
  EXPECT_EQ(out[1], 7.0f);
  // The end is not cut back here as Copy does, so out needs no room for a shortened result.
  EXPECT_FALSE(v->CopyContents(out, 4, 5));  // end beyond the size
  Vector copy(v.v);
  copy.AddRef();
  EXPECT_EQ(copy.Size(), 4u);
  EXPECT_EQ(copy.Get(4), 8.0f);

  Vec w{-1, 2, -3, 2};
  EXPECT_DOUBLE_EQ(w->SumAbs(), 8.0);
  // The two 2s are left out of both sum and count: (-1 - 3) / 2 = -2. If nothing remains, the mark
  // is returned.
  EXPECT_FLOAT_EQ(w->MeanIgnoreValue(2.0f), -2.0f);
  EXPECT_EQ(Vec({2, 2})->MeanIgnoreValue(2.0f), 1e38f);
  // -3 is 0.1 from -2.9 and so within the tolerance; from -2.5 it is 0.5 away.
  EXPECT_TRUE(w->Contains(-2.9f, 0.2f));
  EXPECT_FALSE(w->Contains(-2.5f, 0.2f));
  // The spread of 0.5 equals the tolerance and still counts as invariant.
  EXPECT_TRUE(Vec({1, 1.5f})->IsInvariant(0.5f));
  EXPECT_FALSE(Vec({1, 1.5f})->IsInvariant(0.4f));
  EXPECT_DOUBLE_EQ(w->Prod(2, 3), -6.0);
  // Element 5 does not exist, and the range is refused with 1e308 instead of being cut.
  EXPECT_EQ(w->Prod(2, 5), 1e308);
  Vec n{std::nanf(""), 1};
  // The result tells whether something was replaced, so a second call finds no NaN and returns
  // false.
  EXPECT_TRUE(n->ReplaceNAN(5.0f));
  EXPECT_EQ(n.Values(), (std::vector<float>{5, 1}));
  EXPECT_FALSE(n->ReplaceNAN(5.0f));
}

}  // namespace
