// The numpy reference of the CLS tests (fixtures/make_cls_reference.py ->
// fixtures/cls_reference.txt): the two data sets (mixture of three gasoline
// spectra, R pls's yarn set) with their classes, and per validation case
// the chosen baseline and every result table at it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/Matrix.h"
#include "core/Vector.h"
#include "tests/algorithms/AlgDataTestSupport.h"

namespace clsref {

// A table as rows x cols, row after row.
struct Table {
  ULONG rows = 0, cols = 0;
  std::vector<double> v;
  double At(ULONG r, ULONG c) const { return v[(r - 1) * cols + (c - 1)]; }
};

struct Case {
  std::string set;
  ULONG method = 0;
  LONG leaveOut = 0;
  ULONG best = 0;
  // By "<table> <j>" (j 0 for whole-run tables).
  std::map<std::string, Table> tables;
};

struct DataSet {
  ULONG n = 0, p = 0, m = 0;
  std::vector<double> x, y, classes;  // row after row
};

struct Reference {
  std::string problem;
  std::map<std::string, DataSet> sets;
  std::vector<Case> cases;
  // The samples the mixture's NOVAL model predicts (row after row) and
  // their two reference columns.
  std::vector<double> newX, newRef;
  // The case of set "predict": the predictor's tables.
  const Case* Prediction() const {
    for (const Case& c : cases)
      if (c.set == "predict") return &c;
    return nullptr;
  }
};

inline const Reference& Load() {
  static const Reference ref = [] {
    Reference r;
    std::string current;
    r.problem = algtest::ReadFixtureLines(ALG_FIXTURES, "cls_reference.txt", [&](const std::string& key,
                                                                                  std::istream& s) {
      if (key == "data") {
        DataSet d;
        s >> current >> d.n >> d.p >> d.m;
        r.sets[current] = d;
      } else if (key == "x") {
        r.sets[current].x = algtest::ReadNumbers(s);
      } else if (key == "y") {
        r.sets[current].y = algtest::ReadNumbers(s);
      } else if (key == "classes") {
        r.sets[current].classes = algtest::ReadNumbers(s);
      } else if (key == "newx") {
        r.newX = algtest::ReadNumbers(s);
      } else if (key == "newref") {
        r.newRef = algtest::ReadNumbers(s);
      } else if (key == "case") {
        Case c;
        s >> c.set >> c.method >> c.leaveOut;
        r.cases.push_back(c);
      } else if (key == "best") {
        s >> r.cases.back().best;
      } else {
        int j = 0;
        Table t;
        s >> j >> t.rows >> t.cols;
        t.v = algtest::ReadNumbers(s);
        r.cases.back().tables[key + " " + std::to_string(j)] = t;
      }
    });
    return r;
  }();
  return ref;
}

// A new matrix (reference count 0) of rows x cols values listed row after row.
inline Matrix* MatrixOf(const std::vector<double>& rowMajor, ULONG rows, ULONG cols) {
  auto* M = new Matrix(cols, rows);
  for (ULONG i = 1; i <= rows; ++i)
    for (ULONG c = 1; c <= cols; ++c) M->Set(c, i, static_cast<float>(rowMajor[(i - 1) * cols + (c - 1)]));
  return M;
}
inline Vector* VectorOf(const std::vector<double>& values) {
  auto* v = new Vector(static_cast<ULONG>(values.size()));
  for (ULONG i = 1; i <= v->Size(); ++i) v->Set(i, static_cast<float>(values[i - 1]));
  return v;
}

// The largest difference of M (rows x cols, as Matrix addresses it) from
// the table, relative to the table's largest magnitude; 1e30 when the shapes
// differ or M is null.
inline double RelativeDiff(const Matrix* M, const Table& t) {
  if (M == nullptr || M->GetRows() != t.rows || M->GetCols() != t.cols) return 1e30;
  double largest = 0.0, worst = 0.0;
  for (double v : t.v) largest = std::max(largest, std::fabs(v));
  for (ULONG i = 1; i <= t.rows; ++i)
    for (ULONG c = 1; c <= t.cols; ++c) worst = std::max(worst, std::fabs(M->Get(c, i) - t.At(i, c)));
  return largest > 0.0 ? worst / largest : worst;
}

// The same for a host's table: `cols` x `rows` floats column after column
// (a SAFEARRAY result) against the reference table of rows x cols.
inline double RelativeDiff(const std::vector<float>& v, LONG cols, LONG rows, const Table& t) {
  if (cols != static_cast<LONG>(t.cols) || rows != static_cast<LONG>(t.rows) ||
      v.size() != static_cast<size_t>(cols) * rows)
    return 1e30;
  double largest = 0.0, worst = 0.0;
  for (double x : t.v) largest = std::max(largest, std::fabs(x));
  for (ULONG i = 1; i <= t.rows; ++i)
    for (ULONG c = 1; c <= t.cols; ++c)
      worst = std::max(worst, std::fabs(v[(c - 1) * rows + (i - 1)] - t.At(i, c)));
  return largest > 0.0 ? worst / largest : worst;
}

}  // namespace clsref
