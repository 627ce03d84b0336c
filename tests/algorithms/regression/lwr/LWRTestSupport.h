// What the LWR tests share: the gasoline data of the LWR model (samples
// 1-50 calibrate, 51-60 are predicted), the references of
// fixtures/make_lwr_reference.R and make_lwr_reference.py, and their checks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/algorithms/ComArrayTestSupport.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "tests/algorithms/AlgDataTestSupport.h"

namespace lwrtest {

using algtest::MaxAbs;

inline constexpr ULONG kCal = 50, kVars = 401, kNew = 10, kAll = 60;

// Octane of sample r (1-based) and its absorbance c (1-based).
inline float Octane(ULONG r) { return algtest::LoadGasolineTable().rows.at(r - 1).at(0); }
inline float Absorbance(ULONG r, ULONG c) { return algtest::LoadGasolineTable().rows.at(r - 1).at(c); }

// New matrices (reference count 0).
inline Matrix* CalibrationX(ULONG cal = kCal) {
  auto* X = new Matrix(kVars, cal);
  for (ULONG r = 1; r <= cal; ++r)
    for (ULONG c = 1; c <= kVars; ++c) X->Set(c, r, Absorbance(r, c));
  return X;
}
inline Matrix* CalibrationY(ULONG cal = kCal) {
  auto* Y = new Matrix(1, cal);
  for (ULONG r = 1; r <= cal; ++r) Y->Set(1, r, Octane(r));
  return Y;
}
// Samples 51-60; columns beyond the data repeat the last absorbance.
inline Matrix* NewX(ULONG cols = kVars) {
  auto* X = new Matrix(cols, kNew);
  for (ULONG r = 1; r <= kNew; ++r)
    for (ULONG c = 1; c <= cols; ++c) X->Set(c, r, Absorbance(kCal + r, std::min(c, kVars)));
  return X;
}
inline Vector* NewY() {
  auto* y = new Vector(kNew);
  for (ULONG r = 1; r <= kNew; ++r) y->Set(r, Octane(kCal + r));
  return y;
}

// Lines "<name> <algorithm> values..." of a fixture, keyed "<name> <algorithm>".
inline std::map<std::string, std::vector<double>> ReadFixture(const std::string& file) {
  std::map<std::string, std::vector<double>> out;
  algtest::ReadFixtureLines(ALG_FIXTURES, file, [&](const std::string& key, std::istream& rest) {
    std::vector<double> values = algtest::ReadNumbers(rest);
    if (values.empty()) return;
    const std::string name = key + " " + std::to_string(static_cast<int>(values.front()));
    values.erase(values.begin());
    out[name] = values;
  });
  return out;
}
inline const std::map<std::string, std::vector<double>>& RReference() {
  static const auto ref = ReadFixture("lwr_r_reference.txt");
  return ref;
}
inline const std::map<std::string, std::vector<double>>& NumpyReference() {
  static const auto ref = ReadFixture("lwr_reference.txt");
  return ref;
}


inline void ExpectNear(const std::vector<float>& got, const std::vector<double>& want, double rel, double abs,
                       const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], abs + rel * std::fabs(want[i])) << what << " element " << i;
}

// Outlier diagnostics (4 x kNew): distances, F ratios and leverages to 1e-4
// relative; probabilities (column 3) to 1e-4 absolute.
inline void ExpectDiagnostics(const std::vector<float>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const bool probability = i / kNew == 2;
    EXPECT_NEAR(got[i], want[i], probability ? 1e-4 : 1e-4 * std::fabs(want[i]) + 1e-7) << "diagnostics element " << i;
  }
}

}  // namespace lwrtest
