// The gasoline transform reference (fixtures/transform_reference.{txt,bin},
// made by fixtures/make_transform_reference.py) as the tests of the transform
// engine and of the transform service read it: its cases and tolerances, the
// input X of a case, the options record, and the comparison of a result
// (and of an alignment's anchors) with the reference rows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/Matrix.h"
#include "core/Vector.h"
#include "interfaces/TransformOpts.h"
#include "tests/support/PlatformTestSupport.h"

namespace transformfixture {


// How far the engine may lie from the reference, as a fraction of a range:
// of the expected row's included values (Output), or of the input row's
// (Input, for the Whittaker baseline, whose result is a small remainder of
// the signal).
enum class Basis { Output, Input };

struct RefCase {
  const char* name;
  double tolerance;
  Basis basis;
};

inline std::ostream& operator<<(std::ostream& os, const RefCase& c) { return os << c.name; }

// Single-precision paths agree to 1e-5 of the row's range (alignment too:
// reading the shift past the last anchor as the running value instead of
// the last value given moves some rows by 6e-5 to 2e-4). The cubic automatic
// baseline fits an unscaled Vandermonde matrix (positions up to 400, so x^3
// up to 6.4e7), which in single precision may lose about a digit more:
// 5e-5, on the rows whose removal decisions keep a clear margin (the
// fixture lists them). Whittaker: 1e-4 of the signal's range.
inline const RefCase kCases[] = {
    {"smooth_w5", 1e-5, Basis::Output},
    {"smooth_w11", 1e-5, Basis::Output},
    {"smooth_w21", 1e-5, Basis::Output},
    {"deriv1_w5", 1e-5, Basis::Output},
    {"deriv1_w11", 1e-5, Basis::Output},
    {"deriv1_w21", 1e-5, Basis::Output},
    {"deriv2_w5", 1e-5, Basis::Output},
    {"deriv2_w11", 1e-5, Basis::Output},
    {"deriv2_w21", 1e-5, Basis::Output},
    {"log10", 1e-5, Basis::Output},
    {"multiply_scalar", 1e-5, Basis::Output},
    {"multiply_vector", 1e-5, Basis::Output},
    {"normalise", 1e-5, Basis::Output},
    {"subtract_constant", 1e-5, Basis::Output},
    {"subtract_at_variable", 1e-5, Basis::Output},
    {"msc_runs", 1e-5, Basis::Output},
    {"msc_mask", 1e-5, Basis::Output},
    {"divide_by_0", 1e-5, Basis::Output},
    {"divide_by_0_mask", 1e-5, Basis::Output},
    {"divide_by_1", 1e-5, Basis::Output},
    {"divide_by_1_mask", 1e-5, Basis::Output},
    {"divide_by_2", 1e-5, Basis::Output},
    {"divide_by_2_mask", 1e-5, Basis::Output},
    {"divide_by_3", 1e-5, Basis::Output},
    {"divide_by_3_mask", 1e-5, Basis::Output},
    {"divide_by_4", 1e-5, Basis::Output},
    {"divide_by_5", 1e-5, Basis::Output},
    {"divide_by_6", 1e-5, Basis::Output},
    {"snv", 1e-5, Basis::Output},
    {"baseline_0", 1e-5, Basis::Output},
    {"baseline_1_mask", 1e-5, Basis::Output},
    {"baseline_2_mask", 1e-5, Basis::Output},
    {"baseline_3_mask", 1e-5, Basis::Output},
    {"baseline_1_auto", 1e-5, Basis::Output},
    {"baseline_2_auto", 1e-5, Basis::Output},
    {"baseline_3_auto", 5e-5, Basis::Output},
    {"whittaker", 1e-4, Basis::Input},
    {"align_w11", 1e-5, Basis::Output},
    {"align_w0", 1e-5, Basis::Output},
    {"recipe_smooth_deriv_snv_msc", 1e-5, Basis::Output},
};

// Anchor positions (refined target anchors, aligned sample anchors) agree
// to this many variables (float spacing near 250 is 1.5e-5).
constexpr double kAnchorTolerance = 1e-4;

// ---- The fixture ---------------------------------------------------------------------

struct Helper {
  ULONG item = 0;
  std::string kind;  // vector, mask, matrix
  size_t offset = 0;
  ULONG cols = 0, rows = 0;
};

struct Extra {
  size_t offset = 0;
  ULONG cols = 0, rows = 0;
};

struct FixtureCase {
  std::vector<LONG> methods;
  std::vector<std::pair<std::string, std::string>> opts;
  std::vector<Helper> helpers;
  std::vector<std::pair<ULONG, size_t>> inputRows;  // row, offset of cols floats
  std::vector<ULONG> rows;                          // compared rows (1-based rows of X)
  size_t expect = 0;
  std::map<std::string, Extra> extras;
};

struct Fixture {
  ULONG cols = 0, rows = 0;
  std::vector<ULONG> excludedRows, excludedCols, compareRows;
  std::map<std::string, FixtureCase> cases;
  std::vector<std::string> order;
  std::vector<float> data;
  std::vector<float> x;  // rows x cols, row-major
  std::string problem;   // why the fixture could not be read
};

inline std::vector<ULONG> ReadNumbers(std::istringstream& in) {
  std::vector<ULONG> out;
  ULONG v;
  while (in >> v) out.push_back(v);
  return out;
}

inline Fixture ReadFixture() {
  Fixture f;
#ifdef TRANSFORM_FIXTURES
  const std::string folder = TRANSFORM_FIXTURES;  // a test program of another folder
#else
  const std::string folder = ALG_FIXTURES;
#endif
  std::ifstream bin(folder + "/transform_reference.bin", std::ios::binary);
  if (!bin) {
    f.problem = "transform_reference.bin missing";
    return f;
  }
  std::string bytes((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
  f.data.resize(bytes.size() / 4);
  for (size_t i = 0; i < f.data.size(); ++i) {
    uint32_t u = static_cast<uint8_t>(bytes[4 * i]) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 1])) << 8 |
                 static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 2])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 3])) << 24;
    std::memcpy(&f.data[i], &u, 4);
  }

  std::ifstream index(folder + "/transform_reference.txt");
  if (!index) {
    f.problem = "transform_reference.txt missing";
    return f;
  }
  std::string line, dataFile;
  FixtureCase* current = nullptr;
  while (std::getline(index, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "data") {
      in >> dataFile;
    } else if (key == "shape") {
      in >> f.cols >> f.rows;
    } else if (key == "exclude_rows") {
      f.excludedRows = ReadNumbers(in);
    } else if (key == "exclude_cols") {
      f.excludedCols = ReadNumbers(in);
    } else if (key == "compare_rows") {
      f.compareRows = ReadNumbers(in);
    } else if (key == "case") {
      std::string name;
      in >> name;
      f.order.push_back(name);
      current = &f.cases[name];
    } else if (current == nullptr) {
      f.problem = "line outside a case: " + line;
      return f;
    } else if (key == "methods") {
      LONG m;
      while (in >> m) current->methods.push_back(m);
    } else if (key == "opt") {
      std::string name, value;
      in >> name >> value;
      current->opts.emplace_back(name, value);
    } else if (key == "helper") {
      Helper h;
      in >> h.item >> h.kind >> h.offset >> h.cols;
      if (h.kind == "matrix") in >> h.rows;
      current->helpers.push_back(h);
    } else if (key == "input_row") {
      ULONG r;
      size_t off;
      in >> r >> off;
      current->inputRows.emplace_back(r, off);
    } else if (key == "rows") {
      current->rows = ReadNumbers(in);
    } else if (key == "expect") {
      in >> current->expect;
    } else if (key.rfind("expect_", 0) == 0) {
      Extra e;
      in >> e.offset >> e.cols >> e.rows;
      current->extras[key] = e;
    } else if (key == "end") {
      if (current->rows.empty()) current->rows = f.compareRows;
      current = nullptr;
    }
  }

  // The spectra: one header line, then the octane and the cols values of
  // each sample, read as doubles and rounded to floats.
  std::ifstream csv(testsupport::TestDataFolder() + "/" + dataFile);
  if (!csv) {
    f.problem = "cannot read " + dataFile;
    return f;
  }
  std::getline(csv, line);
  while (std::getline(csv, line)) {
    if (line.empty()) continue;
    std::stringstream fields(line);
    std::string field;
    std::getline(fields, field, ',');  // octane
    while (std::getline(fields, field, ',')) f.x.push_back(static_cast<float>(std::strtod(field.c_str(), nullptr)));
  }
  if (f.x.size() != static_cast<size_t>(f.rows) * f.cols) f.problem = "unexpected shape of " + dataFile;
  return f;
}

inline const Fixture& TheFixture() {
  static const Fixture f = ReadFixture();
  return f;
}

inline bool SetOption(TransformOpts& o, const std::string& name, const std::string& value) {
  const LONG l = std::strtol(value.c_str(), nullptr, 10);
  const float f = std::strtof(value.c_str(), nullptr);
  if (name == "lSmoothWindow") o.lSmoothWindow = l;
  else if (name == "lDerivativeWindow") o.lDerivativeWindow = l;
  else if (name == "fMultiplyByVal") o.fMultiplyByVal = f;
  else if (name == "fNormalizeTo") o.fNormalizeTo = f;
  else if (name == "fSubtractValue") o.fSubtractValue = f;
  else if (name == "lSubtractValueAtVar") o.lSubtractValueAtVar = l;
  else if (name == "eSubtractChoice") o.eSubtractChoice = static_cast<SubtractChoice>(l);
  else if (name == "lDivideByValueAtVar") o.lDivideByValueAtVar = l;
  else if (name == "eDivideByChoice") o.eDivideByChoice = static_cast<DivideByChoice>(l);
  else if (name == "vbDivideByUsesMask") o.vbDivideByUsesMask = static_cast<VARIANT_BOOL>(l);
  else if (name == "eBLCChoice") o.eBLCChoice = static_cast<BLCChoice>(l);
  else if (name == "vbBLCUsesMask") o.vbBLCUsesMask = static_cast<VARIANT_BOOL>(l);
  else if (name == "vbMSCUsesMask") o.vbMSCUsesMask = static_cast<VARIANT_BOOL>(l);
  else if (name == "lAlignWindow") o.lAlignWindow = l;
  else if (name == "eMultiplyByChoice") o.eMultiplyByChoice = static_cast<MultiplyByChoice>(l);
  else if (name == "fWhittakerLam") o.fWhittakerLam = f;
  else if (name == "fWhittakerP") o.fWhittakerP = f;
  else return false;
  return true;
}

inline bool Excluded(ULONG i, const std::vector<ULONG>& excluded) {
  return std::find(excluded.begin(), excluded.end(), i) != excluded.end();
}

// Position of row or column i among the included ones (1-based; 0 when excluded).
inline ULONG IncludedIndex(ULONG i, const std::vector<ULONG>& excluded) {
  if (Excluded(i, excluded)) return 0;
  ULONG before = 0;
  for (ULONG e : excluded)
    if (e < i) ++before;
  return i - before;
}

// X of a case (rows by cols, row-major): the spectra with the rows the case
// replaces (shifted spectra for alignment).
inline std::vector<float> InputX(const Fixture& f, const FixtureCase& fc) {
  std::vector<float> x = f.x;
  for (const auto& [r, off] : fc.inputRows) std::copy_n(&f.data[off], f.cols, &x[(r - 1) * f.cols]);
  return x;
}

// Compares a result (included columns by included rows) with the case's
// reference rows; the largest difference as a share of its allowance.
inline double CompareWithReference(const RefCase& rc, const FixtureCase& fc, const std::vector<float>& x,
                                   const Matrix& result) {
  const Fixture& f = TheFixture();
  const ULONG incCols = f.cols - static_cast<ULONG>(f.excludedCols.size());
  const ULONG incRows = f.rows - static_cast<ULONG>(f.excludedRows.size());
  if (result.GetCols() != incCols || result.GetRows() != incRows) {
    ADD_FAILURE() << "result is " << result.GetRows() << " x " << result.GetCols() << ", not " << incRows << " x "
                  << incCols;
    return 0.0;
  }
  double worstShare = 0.0;
  for (size_t k = 0; k < fc.rows.size(); ++k) {
    const ULONG r = fc.rows[k];
    const ULONG out = IncludedIndex(r, f.excludedRows);
    if (out == 0) {
      ADD_FAILURE() << "compared row " << r << " is excluded";
      continue;
    }
    const float* expect = &f.data[fc.expect + k * incCols];
    float lo = expect[0], hi = expect[0];
    if (rc.basis == Basis::Output) {
      for (ULONG j = 0; j < incCols; ++j) lo = std::min(lo, expect[j]), hi = std::max(hi, expect[j]);
    } else {
      lo = 1e38f, hi = -1e38f;
      for (ULONG c = 1; c <= f.cols; ++c)
        if (!Excluded(c, f.excludedCols)) {
          const float v = x[(r - 1) * f.cols + (c - 1)];
          lo = std::min(lo, v), hi = std::max(hi, v);
        }
    }
    const double allowed = rc.tolerance * (static_cast<double>(hi) - lo);
    double worst = 0.0;
    ULONG worstCol = 0;
    for (ULONG c = 1; c <= f.cols; ++c) {
      const ULONG j = IncludedIndex(c, f.excludedCols);
      if (j == 0) continue;
      const double d = std::fabs(static_cast<double>(result.Get(j, out)) - expect[j - 1]);
      if (!(d <= worst)) worst = d, worstCol = c;
    }
    worstShare = std::max(worstShare, allowed > 0 ? worst / allowed : worst);
    if (worstCol != 0) {
      const ULONG j = IncludedIndex(worstCol, f.excludedCols);
      EXPECT_LE(worst, allowed) << "row " << r << ", worst at column " << worstCol << ": result "
                                << result.Get(j, out) << ", reference " << expect[j - 1];
    }
  }
  return worstShare;
}

// Compares the aligned sample anchors (anchors by included rows) with the
// case's reference, when the case has them.
inline void CompareAlignedAnchors(const FixtureCase& fc, const Matrix* aligned) {
  const Fixture& f = TheFixture();
  auto e = fc.extras.find("expect_aligned_anchors");
  if (e == fc.extras.end()) return;
  if (aligned == nullptr || aligned->GetCols() != e->second.cols || aligned->GetRows() != e->second.rows) {
    ADD_FAILURE() << "aligned sample anchors missing or of the wrong shape";
    return;
  }
  for (ULONG r = 1; r <= e->second.rows; ++r)
    for (ULONG j = 1; j <= e->second.cols; ++j)
      EXPECT_NEAR(aligned->Get(j, r), f.data[e->second.offset + (r - 1) * e->second.cols + j - 1], kAnchorTolerance)
          << "sample " << r << ", anchor " << j;
}

}  // namespace transformfixture
