// The SMCR reference fixture (fixtures/make_smcr_reference.py): every line
// by its key, and the two-source mixture of the ALS fixture.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/Matrix.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/algorithms/resolution/als/ALSReference.h"

namespace smcrref {

inline const std::map<std::string, std::vector<double>>& Get() {
  static const std::map<std::string, std::vector<double>> table = [] {
    std::map<std::string, std::vector<double>> t;
    algtest::ReadFixtureLines(ALG_FIXTURES, "smcr_reference.txt",
                              [&](const std::string& key, std::istream& in) { t[key] = algtest::ReadNumbers(in); });
    return t;
  }();
  return table;
}
inline const std::vector<double>& Ref(const std::string& key) {
  static const std::vector<double> none;
  auto it = Get().find(key);
  return it == Get().end() ? none : it->second;
}

// The worst difference of M (cols x rows, column after column) from the
// reference over the reference's largest element; 1e30 for another size.
inline double RelativeWorst(Matrix* M, const std::vector<double>& ref) {
  if (M == nullptr || ref.empty() || static_cast<size_t>(M->GetCols()) * M->GetRows() != ref.size()) return 1e30;
  double worst = 0;
  const ULONG rows = M->GetRows();
  for (ULONG c = 1; c <= M->GetCols(); ++c)
    for (ULONG r = 1; r <= rows; ++r) worst = std::max(worst, std::fabs(M->Get(c, r) - ref[(c - 1) * rows + r - 1]));
  return worst / alsref::MaxAbs(ref);
}
inline double RelativeWorst(const std::vector<float>& got, const std::vector<double>& ref) {
  if (got.size() != ref.size() || ref.empty()) return 1e30;
  double worst = 0;
  for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(got[i] - ref[i]));
  return worst / alsref::MaxAbs(ref);
}

// The held-out mixtures (200 columns by 10 rows).
inline Matrix* NewX() { return algtest::MakeMatrix(200, 10, Ref("newX")); }

}  // namespace smcrref
