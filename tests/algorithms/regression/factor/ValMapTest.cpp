// ValMap: the segment vectors of interleaved, contiguous and class-variable
// validation, segment sizes and counts, row extraction, and GenClassIndices.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algorithms/framework/AlgBase.h"
#include "algorithms/regression/factor/ValMap.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Vector.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using numerics::Held;
using ValMapTest = testsupport::ErrorScopeTest;

// The caller owns the Vector. Vector counts from 1, so values[i] lands at element i + 1, narrowed
// from double to float.
Vector* MakeVector(const std::vector<double>& values) {
  Vector* v = new Vector(static_cast<ULONG>(values.size()));
  for (ULONG i = 0; i < values.size(); ++i) v->Set(i + 1, static_cast<float>(values[i]));
  return v;
}

// A null segment vector comes back as an empty list, which does not equal a list of zeros: "no
// vector" and "samples in no segment" stay apart.
std::vector<int> Segments(const ValMap& map) {
  std::vector<int> out;
  Vector* v = map.GetSegmentVector();
  if (v == nullptr) return out;
  for (ULONG i = 1; i <= v->Size(); ++i) out.push_back(static_cast<int>(v->Get(i)));
  return out;
}

// For CROSS and STEP, L is the segment length and r the remainder n mod L: 10 and 3 give 1, 11 and
// 4 give 3. The length of sizes doubles as the expected segment count, so samples marked 0 add
// nothing to it.
struct MapCase {
  const char* name;
  ULONG method, n, L, r;
  std::vector<double> classes;
  std::vector<int> segments;
  std::vector<ULONG> sizes;  // segments 1, 2, ...
};

// With 10 samples and L = 3 the fourth segment takes one sample. CROSS deals 1 2 3 4 once, then
// cycles over 1 2 3 because segment 4 is full; STEP cuts runs of three and leaves sample 10.
// CLASSVAR numbers the sorted distinct values: 2, 5, 7 become 1, 2, 3, so 7 2 7 5 maps to 3 1 3 2.
TEST_F(ValMapTest, SegmentVectorsAndSizes) {
  const MapCase cases[] = {
      {"cross 10/3", CROSS, 10, 3, 1, {}, {1, 2, 3, 4, 1, 2, 3, 1, 2, 3}, {3, 3, 3, 1}},
      {"step 10/3", STEP, 10, 3, 1, {}, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4}, {3, 3, 3, 1}},
      {"cross 9/3", CROSS, 9, 3, 0, {}, {1, 2, 3, 1, 2, 3, 1, 2, 3}, {3, 3, 3}},
      {"step 9/3", STEP, 9, 3, 0, {}, {1, 1, 1, 2, 2, 2, 3, 3, 3}, {3, 3, 3}},
      {"cross 11/4", CROSS, 11, 4, 3, {}, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2}, {4, 4, 3}},
      {"leave one out", CROSS, 4, 1, 0, {}, {1, 2, 3, 4}, {1, 1, 1, 1}},
      {"classes", CLASSVAR, 4, 0, 0, {7, 2, 7, 5}, {3, 1, 3, 2}, {1, 1, 2}},
      {"no validation", NOVAL, 4, 2, 0, {}, {0, 0, 0, 0}, {}},
      {"unknown method", 9, 4, 2, 0, {}, {0, 0, 0, 0}, {}},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the map, so the class vector outlives it.
    Held<Vector> classes(c.classes.empty() ? nullptr : MakeVector(c.classes));
    ValMap map(c.method, c.n, c.L, c.r, classes.get());
    EXPECT_EQ(Segments(map), c.segments);
    EXPECT_EQ(map.GetNumSegments(), c.sizes.size());
    for (ULONG k = 1; k <= c.sizes.size(); ++k) EXPECT_EQ(map.GetSegmentSize(k), c.sizes[k - 1]) << "segment " << k;
    // One past the last segment counts 0, and so does segment 0 even where the samples carry that
    // number, as with NOVAL.
    EXPECT_EQ(map.GetSegmentSize(static_cast<ULONG>(c.sizes.size()) + 1), 0u);
    EXPECT_EQ(map.GetSegmentSize(0), 0u);
    EXPECT_EQ(map.GetNumSegments(), GetNumValidationPasses(c.method, c.n, c.L, classes.get()));
  }
}

TEST_F(ValMapTest, ClassesMatchExactly) {
  // 3.5 matches no class of the table: the sample stays in no segment.
  Held<Vector> classes(MakeVector({1, 2, 1, 2}));
  // Five samples against four class values: the fifth has nothing to match and is expected in
  // segment 0.
  ValMap map(CLASSVAR, 5, 0, 0, classes.get());
  EXPECT_EQ(Segments(map), (std::vector<int>{1, 2, 1, 2, 0}));
  EXPECT_EQ(map.GetSegment(5), 0u);
  EXPECT_EQ(map.GetSegment(2), 2u);
  ASSERT_NE(map.GetClassInfo(), nullptr);
  EXPECT_EQ(map.GetClassInfo()->GetRows(), 2u);
}

TEST_F(ValMapTest, MissingClassTablePostsAMessage) {
  // The log folder is set before the map is built, so that the message lands where PostedMessages
  // reads it.
  const std::string folder = testsupport::FreshTestFolder("") + "/log/";
  testsupport::LogInto(folder);
  ValMap map(CLASSVAR, 3, 0, 0, nullptr);
  EXPECT_EQ(Segments(map), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(map.GetNumSegments(), 0u);
  EXPECT_FALSE(testsupport::HasAnyError());  // a plain message, not an error
  const std::vector<std::string> messages = testsupport::PostedMessages(folder);
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.back().find("ValMap::MakeMapFromClassVar failed to create m_pSortedClassInfo."),
            std::string::npos);
}

TEST_F(ValMapTest, ExtractKeepsSampleOrder) {
  // 10 samples x 2 columns: column 1 the sample number, column 2 its negative.
  Held<Matrix> X(new Matrix(2, 10));
  for (ULONG r = 1; r <= 10; ++r) {
    X->Set(1, r, static_cast<float>(r));
    X->Set(2, r, -static_cast<float>(r));
  }
  struct Case {
    ULONG method;
    ULONG k;
    std::vector<int> in;
  } cases[] = {
      {CROSS, 1, {1, 5, 8}},
      {CROSS, 4, {4}},
      {STEP, 2, {4, 5, 6}},
      {STEP, 4, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " segment " << c.k);
    ValMap map(c.method, 10, 3, 1, nullptr);
    const ULONG size = map.GetSegmentSize(c.k);
    ASSERT_EQ(size, c.in.size());
    Held<Matrix> in(new Matrix(2, size));
    Held<Matrix> out(new Matrix(2, 10 - size));
    // The return value is the number of source rows walked, 10 here, not the number copied, which
    // is 3 or 1.
    EXPECT_EQ(map.ExtractInRows(X.get(), in.get(), c.k), 10u);
    EXPECT_EQ(map.ExtractOutRows(X.get(), out.get(), c.k), 10u);
    std::vector<int> got;
    for (ULONG r = 1; r <= size; ++r) {
      got.push_back(static_cast<int>(in->Get(1, r)));
      EXPECT_EQ(in->Get(2, r), -in->Get(1, r));
    }
    EXPECT_EQ(got, c.in);
    std::vector<int> rest;
    for (ULONG r = 1; r <= 10 - size; ++r) rest.push_back(static_cast<int>(out->Get(1, r)));
    std::vector<int> expectedRest;
    for (int i = 1; i <= 10; ++i)
      if (std::find(c.in.begin(), c.in.end(), i) == c.in.end()) expectedRest.push_back(i);
    EXPECT_EQ(rest, expectedRest);
  }
  // A destination too small receives nothing; an unknown method does nothing.
  ValMap map(CROSS, 10, 3, 1, nullptr);
  // Segment 1 holds samples 1, 5 and 8, one row more than this destination has.
  Held<Matrix> small(new Matrix(2, 2));
  EXPECT_EQ(map.ExtractInRows(X.get(), small.get(), 1), 0u);
  EXPECT_EQ(small->Get(1, 1), 0.0f);
  ValMap none(NOVAL, 10, 3, 1, nullptr);
  Held<Matrix> dst(new Matrix(2, 10));
  EXPECT_EQ(none.ExtractOutRows(X.get(), dst.get(), 1), 0u);
  // A segment that matches no sample gives an empty extraction.
  Held<Matrix> all(new Matrix(2, 10));
  // The map has four segments, so nothing lies in segment 9 and all ten rows count as outside it.
  EXPECT_EQ(map.ExtractOutRows(X.get(), all.get(), 9), 10u);
  EXPECT_EQ(all->Get(1, 10), 10.0f);
}

// An index is the position of a value among the sorted distinct classes 2, 5, 7, counted from 1: 5
// gives 2 and 7 gives 3. The values 3 and 7.5 have no equal there and give 0.
TEST_F(ValMapTest, GenClassIndices) {
  Held<Vector> classes(MakeVector({7, 2, 7, 5}));
  Held<Vector> values(MakeVector({5, 7, 3, 2, 7.5}));
  for (bool keep : {false, true}) {
    Held<Vector> idx(GenClassIndices(classes.get(), values.get(), keep));
    ASSERT_TRUE(idx);
    ASSERT_EQ(idx->Size(), 5u);
    const float expected[] = {2, 3, 0, 1, 0};
    for (ULONG i = 1; i <= 5; ++i) EXPECT_EQ(idx->Get(i), expected[i - 1]) << i;
  }
  EXPECT_EQ(GenClassIndices(nullptr, values.get(), true), nullptr);
  EXPECT_EQ(GenClassIndices(classes.get(), nullptr, true), nullptr);
}

}  // namespace
