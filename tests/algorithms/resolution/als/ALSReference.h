// The ALS reference fixture (fixtures/make_als_reference.py): the two known
// mixtures with their true profiles and amounts, and per case the options
// and the numpy results.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/Held.h"
#include "core/Matrix.h"
#include "tests/algorithms/AlgDataTestSupport.h"

namespace alsref {

struct Table {
  ULONG rows = 0, cols = 0;
  std::vector<double> values;  // column after column
};

struct Case {
  int set = 0, K = 0, init = 0, ies = 0, nnA = 0, nnP = 0, uA = 0, uP = 0, closure = 0, maxit = 0, scaling = 0;
  double tol = 0;
  std::vector<double> pure, lof, amounts, profiles, recon;
  std::vector<double> predAmounts, predResiduals;  // of the held-out mixtures (one case)
  int iterations = 0;
  double change = 0;
};

struct Reference {
  std::map<int, Table> X, S, C;
  Table newX, newC;  // ten held-out mixtures of the three sources and their amounts
  std::map<std::string, Case> cases;
  std::vector<std::string> order;
};

inline const Reference& Get() {
  static const Reference ref = [] {
    Reference r;
    algtest::ReadFixtureLines(ALG_FIXTURES, "als_reference.txt", [&](const std::string& key, std::istream& in) {
      if (key.size() == 2 && (key[0] == 'X' || key[0] == 'S' || key[0] == 'C')) {
        Table t;
        in >> t.rows >> t.cols;
        t.values = algtest::ReadNumbers(in);
        const int set = key[1] - '0';
        (key[0] == 'X' ? r.X : key[0] == 'S' ? r.S : r.C)[set] = t;
        return;
      }
      if (key == "newX3" || key == "newC3") {
        Table& t = key == "newX3" ? r.newX : r.newC;
        in >> t.rows >> t.cols;
        t.values = algtest::ReadNumbers(in);
        return;
      }
      std::string name;
      in >> name;
      Case& c = r.cases[name];
      if (key == "case") {
        in >> c.set >> c.K >> c.init >> c.ies >> c.nnA >> c.nnP >> c.uA >> c.uP >> c.closure >> c.maxit >> c.tol >>
            c.scaling;
        r.order.push_back(name);
      } else if (key == "pure") {
        c.pure = algtest::ReadNumbers(in);
      } else if (key == "lof") {
        c.lof = algtest::ReadNumbers(in);
      } else if (key == "conv") {
        in >> c.iterations >> c.change;
      } else if (key == "amounts") {
        c.amounts = algtest::ReadNumbers(in);
      } else if (key == "profiles") {
        c.profiles = algtest::ReadNumbers(in);
      } else if (key == "recon") {
        c.recon = algtest::ReadNumbers(in);
      } else if (key == "predamounts") {
        c.predAmounts = algtest::ReadNumbers(in);
      } else if (key == "predresiduals") {
        c.predResiduals = algtest::ReadNumbers(in);
      }
    });
    return r;
  }();
  return ref;
}

// A new matrix (cols x rows) of a fixture table.
inline Matrix* MakeTable(const Table& t) { return algtest::MakeMatrix(t.cols, t.rows, t.values); }

// The sampled rows and columns of the kept reconstruction.
inline std::vector<ULONG> Every(ULONG step, ULONG count) {
  std::vector<ULONG> v;
  for (ULONG i = 1; i <= count; i += step) v.push_back(i);
  return v;
}

// Largest absolute value of a list.
inline double MaxAbs(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// The largest |correlation| of column j of B (rows x kb, column after
// column) with any column of A (a matrix, rows x ka).
inline double BestCorrelation(Matrix* A, const std::vector<double>& B, ULONG rows, ULONG j) {
  double best = 0;
  for (ULONG c = 1; c <= A->GetCols(); ++c) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (ULONG r = 1; r <= rows; ++r) {
      const double a = A->Get(c, r), b = B[(j - 1) * rows + r - 1];
      sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
    }
    const double cov = sab - sa * sb / rows, va = saa - sa * sa / rows, vb = sbb - sb * sb / rows;
    if (va > 0 && vb > 0) best = std::max(best, std::fabs(cov / std::sqrt(va * vb)));
  }
  return best;
}

}  // namespace alsref
