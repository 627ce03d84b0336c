// What the KNN tests share: iris and wine of tests/data/core (classes 1..3)
// and the reference lines of fixtures/knn_reference.txt (made by
// fixtures/make_knn_reference.py: scikit-learn's neighbours and majorities
// and a numpy transcription of the computation).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Matrix.h"
#include "core/Vector.h"
#include "models/AlgOptions.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/algorithms/classification/pca/PcaReference.h"

namespace knntest {

constexpr LONG kMaxK = 10;

struct DataSet {
  std::vector<std::vector<float>> rows;  // one per sample
  std::vector<float> classes;            // 1..3
  // The held-out third (samples 3, 6, 9, ...) and the others.
  std::vector<std::vector<float>> train, test;
  std::vector<float> trainClasses, testClasses;
};

inline const DataSet& Data(const std::string& name) {
  static std::map<std::string, DataSet> sets;
  auto it = sets.find(name);
  if (it != sets.end()) return it->second;
  DataSet d;
  const algtest::GasolineTable t = algtest::ReadCoreTable(name + ".csv");
  for (size_t i = 0; i < t.rows.size(); ++i) {
    std::vector<float> x(t.rows[i].begin(), t.rows[i].end() - 1);
    const float c = t.rows[i].back() + 1.0f;
    d.rows.push_back(x);
    d.classes.push_back(c);
    ((i + 1) % 3 == 0 ? d.test : d.train).push_back(x);
    ((i + 1) % 3 == 0 ? d.testClasses : d.trainClasses).push_back(c);
  }
  return sets.emplace(name, d).first->second;
}

// A new matrix (count 0) of the rows (variables columns, samples rows).
inline Matrix* MatrixOf(const std::vector<std::vector<float>>& rows) {
  auto* X = new Matrix(static_cast<ULONG>(rows[0].size()), static_cast<ULONG>(rows.size()));
  for (ULONG r = 1; r <= rows.size(); ++r)
    for (ULONG c = 1; c <= rows[0].size(); ++c) X->Set(c, r, rows[r - 1][c - 1]);
  return X;
}
inline Vector* VectorOf(const std::vector<float>& v) {
  auto* out = new Vector(static_cast<ULONG>(v.size()));
  for (ULONG i = 1; i <= v.size(); ++i) out->Set(i, v[i - 1]);
  return out;
}

inline const std::vector<double>& Ref(const std::string& set, const std::string& key) {
  return pcaref::Values(set + " " + key, "knn_reference.txt");
}

// A matrix's elements column after column.
inline std::vector<double> Elements(const Matrix* m) {
  std::vector<double> out;
  if (m == nullptr) return out;
  for (ULONG c = 1; c <= m->GetCols(); ++c)
    for (ULONG r = 1; r <= m->GetRows(); ++r) out.push_back(m->Get(c, r));
  return out;
}

inline std::vector<double> Elements(const Vector* v) {
  std::vector<double> out;
  if (v == nullptr) return out;
  for (ULONG i = 1; i <= v->Size(); ++i) out.push_back(v->Get(i));
  return out;
}

// Each element within `rel` of the reference, relative to the reference's
// largest magnitude.
inline void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, double rel,
                       const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  const double scale = std::max(1.0, pcaref::MaxAbs(want));
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], rel * scale) << what << " element " << i;
}

inline ROptKNNstruct Options(ScalingChoice scaling = AUTOSCALE, LONG maxK = kMaxK) {
  ROptKNNstruct r{};
  r.eScalingChoice = scaling;
  r.lMaxNeighbors = maxK;
  return r;
}

// Rows as a column-after-column array (p x n).
inline std::vector<float> Block(const std::vector<std::vector<float>>& rows) {
  std::vector<float> x;
  for (size_t j = 0; j < rows[0].size(); ++j)
    for (const auto& r : rows) x.push_back(r[j]);
  return x;
}

// A DATASET with a SUBSET of X (rows) and a C block of `classes` (one
// column), and an ALGRUN_OPTIONS child of the subset holding KNN options of
// `record`; the options node. The DATASET goes into *dataset.
inline EXTERN_DATA_WAREHOUSE_ID RunNodes(IShareData* dw, const std::vector<std::vector<float>>& rows,
                                         const std::vector<float>& classes, const ROptKNNstruct& record,
                                         EXTERN_DATA_WAREHOUSE_ID* dataset) {
  const ULONG p = static_cast<ULONG>(rows[0].size()), n = static_cast<ULONG>(rows.size());
  NVectorFloat* x = cobasetest::MakeFloats(p, n, [&](ULONG c, ULONG r) { return rows[r - 1][c - 1]; });
  NVectorFloat* c = cobasetest::MakeFloats(1, n, [&](ULONG, ULONG r) { return classes[r - 1]; });
  testsupport::ClearErrors();
  *dataset = 0;
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  EXPECT_TRUE(WarehouseData(&subset, x, c, nullptr, nullptr, nullptr)) << testsupport::DescribeErrors();
  dw->Parent(subset, dataset);
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  EXPECT_EQ(dw->AddChild(subset, 3, &node), S_OK);
  EXPECT_EQ(dw->Label(node, edttALGRUN_OPTIONS), S_OK);
  EXPECT_EQ(dw->SetData(node, new KNNOptions(&record)), S_OK);
  return node;
}

// A result table as the host reads it.
struct Table {
  HRESULT hr = E_FAIL;
  LONG cols = -1, rows = -1;
  std::vector<float> v;
  std::vector<double> Doubles() const { return std::vector<double>(v.begin(), v.end()); }
};

}  // namespace knntest
