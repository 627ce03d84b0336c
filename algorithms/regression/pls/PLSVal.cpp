// PLSVal: the validation passes of the PLS calibrations, each on training
// rows rescaled on their own, predicting the held-out rows with 1..A factors.
#include "algorithms/regression/pls/PLSVal.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "algorithms/framework/AlgBase.h"
#include "algorithms/regression/factor/FactorKernels.h"
#include "algorithms/regression/factor/ValMap.h"
#include "core/FloatKernels.h"
#include "core/MatrixAlgebra.h"
#include "foundation/Assert.h"

using numerics::Held;

namespace {

using factork::Dot;
using factork::OutsideZero;

// One (pass, response) of a validation run together with others.
struct Lane {
  ULONG pass = 0, response = 0;
  std::vector<double> mu;  // training means of the variables (0 without scaling)
  std::vector<double> r;   // deflated training y, 0 on the held-out rows
  std::vector<double> T;   // normalised scores, n x A, 0 on the held-out rows
  std::vector<double> W;   // weights, m x A
  std::vector<double> S;   // A x A, column-major
  std::vector<unsigned char> held;  // 1 on the held-out rows
};

}  // namespace

PLSVal::PLSVal(ULONG numY, bool perYX) : CrossValidation<PLS>(numY, perYX) {}

PLSVal::~PLSVal() = default;

bool PLSVal::InitXInAndXOut(ULONG p, ULONG set) {
  return m_work.InitXInAndXOut(p, set, "PLSVal::InitXInAndXOut (UINT i)");
}

bool PLSVal::InitDepVar(ULONG p, ULONG j) { return m_work.InitDepVar(p, j, "PLSVal::InitDepVar"); }

bool PLSVal::RunPasses(Vector* classes) {
  if (!m_work.Begin(classes)) return false;
  if (CanRunTogether()) return RunPassesTogether();
  const ULONG passes = m_work.GetNumPasses(), numY = m_work.GetNumY();
  const bool several = m_work.GetNumXSets() > 1;
  for (ULONG p = 1; p <= passes; ++p) {
    if (!InitXInAndXOut(p, 1)) return false;
    for (ULONG j = 1; j <= numY; ++j) {
      if (j >= 2 && several && !InitXInAndXOut(p, j)) return false;
      SetX(m_work.GetXIn());
      if (!InitDepVar(p, j)) return false;
      Replace(m_pY, m_work.GetYIn());
      const bool ok = ExtractFactors() && ComputeUY() && PredictHeldOut(p, j);
      DropFactors();
      if (!ok) return false;
    }
  }
  return true;
}

bool PLSVal::PredictHeldOut(ULONG p, ULONG j) {
  Matrix* Xout = m_work.GetXOut();
  if (Xout == nullptr || m_pV == nullptr || m_pUY == nullptr || m_pU == nullptr || m_pS == nullptr) return false;
  const size_t s = Xout->GetRows(), m = Xout->GetCols(), A = m_pV->GetCols();
  std::vector<double>& R = m_directions;
  if (!GenRegressionDirections(R)) return false;
  // One pass over X-out for the scores on W and the products with R (every
  // element of the work written before it is read).
  std::vector<double>& dirs = m_heldDirections;
  std::vector<double>& proj = m_heldProjections;
  std::vector<double>& pred = m_heldPredictions;
  try {
    dirs.resize(m * 2 * A);
    proj.resize(s * 2 * A);
    pred.resize(s * A);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t a = 0; a < A; ++a) {
    const float* w = m_pV->ColPtr(static_cast<ULONG>(a + 1));
    for (size_t k = 0; k < m; ++k) {
      dirs[k + a * m] = w[k];
      dirs[k + (A + a) * m] = R[k + a * m];
    }
  }
  factork::RowProjections(Xout->ColPtr(1), Xout->StoreRows(), s, m, dirs.data(), m, 2 * A, proj.data(), s);
  // Predicted y with a factors: the sum over f <= a of UY(f) (X r_f).
  const float* uy = m_pUY->ColPtr(1);
  for (size_t k = 0; k < s; ++k) {
    double acc = 0.0;
    for (size_t a = 0; a < A; ++a) {
      acc += uy[a] * proj[k + (A + a) * s];
      pred[k + a * s] = acc;
    }
  }
  Held<Matrix> train(new (std::nothrow) Matrix());
  if (!train || !train->Mul(m_pU, m_pS)) return false;  // training scores U S
  return m_work.StoreHeldOut(p, j, pred.data(), proj.data(), dirs.data(), train.get());
}

bool PLSVal::CanRunTogether() const {
  const SCALING scaling = m_work.GetScaling();
  return m_work.GetNumXSets() == 1 && (scaling == NOSCALE || scaling == MCENTER);
}

bool PLSVal::RunPassesTogether() {
  Matrix* X = m_work.GetXSet(1);
  ValMap* map = m_work.GetMap();
  if (X == nullptr || map == nullptr || m_lFactors < 1) return false;
  const size_t n = X->GetRows(), m = X->GetCols(), A = static_cast<size_t>(m_lFactors);
  const size_t ld = X->StoreRows();
  const float* x = X->ColPtr(1);
  const ULONG passes = m_work.GetNumPasses(), numY = m_work.GetNumY();
  const bool centre = m_work.GetScaling() == MCENTER;
  // Segment of every sample, 0-based rows.
  std::vector<ULONG> seg(n);
  for (size_t i = 0; i < n; ++i) seg[i] = map->GetSegment(static_cast<ULONG>(i + 1));

  const size_t total = static_cast<size_t>(passes) * numY;
  std::vector<Lane> lanes;
  std::vector<double> R, H, Wm, Z, sums;
  for (size_t first = 0; first < total; first += factork::kMaxLanes) {
    const size_t K = std::min(factork::kMaxLanes, total - first);
    lanes.assign(K, Lane());
    // Column sums over all rows and over the held-out rows of each lane's
    // pass, in one pass over X.
    std::vector<ULONG> lanePass(K);
    for (size_t l = 0; l < K; ++l) {
      lanes[l].pass = static_cast<ULONG>((first + l) / numY + 1);
      lanes[l].response = static_cast<ULONG>((first + l) % numY + 1);
      lanePass[l] = lanes[l].pass;
    }
    const ULONG p0 = lanePass.front(), p1 = lanePass.back();
    const size_t np = p1 - p0 + 1;
    sums.assign((np + 1) * m, 0.0);  // row 0: all rows; row 1 + k: pass p0 + k
    std::vector<size_t> heldCount(np, 0);
    for (size_t i = 0; i < n; ++i)
      if (seg[i] >= p0 && seg[i] <= p1) ++heldCount[seg[i] - p0];
    if (centre) {
      // Runs of consecutive rows that add to the same sums (slot 0: the
      // rows of no pass in this group). Long runs (contiguous segments) are
      // summed a few columns side by side; rows of short ones one by one.
      struct Run {
        size_t start, length, slot;
      };
      std::vector<Run> runs;
      auto slotOf = [&](size_t i) { return seg[i] >= p0 && seg[i] <= p1 ? 1 + seg[i] - p0 : size_t{0}; };
      for (size_t i = 0; i < n;) {
        const size_t slot = slotOf(i);
        size_t end = i + 1;
        while (end < n && slotOf(end) == slot) ++end;
        runs.push_back({i, end - i, slot});
        i = end;
      }
      if (n >= 16 * runs.size()) {
        double part[fk::kScanColumns];
        for (size_t j0 = 0; j0 < m; j0 += fk::kScanColumns) {
          const size_t k = std::min(fk::kScanColumns, m - j0);
          for (const Run& run : runs) {
            fk::SumColumns(x + j0 * ld + run.start, ld, run.length, k, part);
            for (size_t c = 0; c < k; ++c) {
              sums[j0 + c] += part[c];
              if (run.slot != 0) sums[run.slot * m + j0 + c] += part[c];
            }
          }
        }
      } else {
        for (size_t j = 0; j < m; ++j) {
          const float* c = x + j * ld;
          double all = 0.0;
          for (size_t i = 0; i < n; ++i) {
            all += c[i];
            if (seg[i] >= p0 && seg[i] <= p1) sums[(1 + seg[i] - p0) * m + j] += c[i];
          }
          sums[j] = all;
        }
      }
    }
    R.assign(n * K, 0.0);
    for (size_t l = 0; l < K; ++l) {
      Lane& L = lanes[l];
      const size_t s = heldCount[L.pass - p0];
      if (s == 0 || s >= n) return false;
      L.mu.assign(m, 0.0);
      if (centre)
        for (size_t j = 0; j < m; ++j) L.mu[j] = (sums[j] - sums[(1 + L.pass - p0) * m + j]) / static_cast<double>(n - s);
      L.held.assign(n, 0);
      for (size_t i = 0; i < n; ++i) L.held[i] = seg[i] == L.pass;
      // The training y of the lane, scaled as the pass scales it.
      if (!InitDepVar(L.pass, L.response)) return false;
      const float* yin = m_work.GetYIn()->ColPtr(1);
      double* r = R.data() + l * n;
      for (size_t i = 0, k = 0; i < n; ++i)
        if (!L.held[i]) r[i] = yin[k++];
      L.T.assign(n * A, 0.0);
      L.W.assign(m * A, 0.0);
      L.S.assign(A * A, 0.0);
    }
    H.assign(m * K, 0.0);
    Wm.assign(m * K, 0.0);
    Z.assign(n * K, 0.0);
    // The projections of a lane's score on the earlier ones (a of them).
    std::vector<double> c(A);
    for (size_t a = 0; a < A; ++a) {
      // w := X_l' r_l for every lane, normalised unless its norm is zero.
      factork::MultiColumnDots(x, ld, n, m, R.data(), n, K, H.data(), m);
      for (size_t l = 0; l < K; ++l) {
        Lane& L = lanes[l];
        const double* r = R.data() + l * n;
        double rs = 0.0;
        for (size_t i = 0; i < n; ++i) rs += r[i];
        double* w = Wm.data() + l * m;
        for (size_t j = 0; j < m; ++j) w[j] = H[l * m + j] - L.mu[j] * rs;
        const double norm = std::sqrt(Dot(w, w, m));
        if (OutsideZero(norm))
          for (size_t j = 0; j < m; ++j) w[j] /= norm;
      }
      // z := X_l w_l on the training rows.
      factork::MultiProduct(x, ld, n, m, Wm.data(), m, K, Z.data(), n);
      for (size_t l = 0; l < K; ++l) {
        Lane& L = lanes[l];
        const double* w = Wm.data() + l * m;
        double* z = Z.data() + l * n;
        const double mw = Dot(L.mu.data(), w, m);
        for (size_t i = 0; i < n; ++i) z[i] = L.held[i] ? 0.0 : z[i] - mw;
        for (size_t j = 0; j < a; ++j) c[j] = Dot(z, L.T.data() + j * n, n);
        for (size_t j = 0; j < a; ++j) {
          const double* tj = L.T.data() + j * n;
          for (size_t i = 0; i < n; ++i) z[i] -= c[j] * tj[i];
        }
        if (a > 0) L.S[(a - 1) + a * A] = c[a - 1];
        const double sa = std::sqrt(Dot(z, z, n));
        L.S[a + a * A] = sa;
        if (OutsideZero(sa))
          for (size_t i = 0; i < n; ++i) z[i] /= sa;
        std::copy(z, z + n, L.T.begin() + a * n);
        std::copy(w, w + m, L.W.begin() + a * m);
        if (a + 1 < A) {
          double* r = R.data() + l * n;
          const double q = Dot(z, r, n);
          for (size_t i = 0; i < n; ++i) r[i] -= q * z[i];
        }
      }
    }
    // The factors of every lane as the pass would hold them, then its
    // held-out predictions.
    for (size_t l = 0; l < K; ++l) {
      Lane& L = lanes[l];
      const ULONG ntrain = static_cast<ULONG>(n - heldCount[L.pass - p0]);
      Held<Matrix> U(new (std::nothrow) Matrix(static_cast<ULONG>(A), ntrain));
      Held<Matrix> V(new (std::nothrow) Matrix(static_cast<ULONG>(A), static_cast<ULONG>(m)));
      Held<Matrix> S(new (std::nothrow) Matrix(static_cast<ULONG>(A), static_cast<ULONG>(A)));
      Held<Vector> offset(new (std::nothrow) Vector(static_cast<ULONG>(m)));
      Held<Vector> scale(new (std::nothrow) Vector(static_cast<ULONG>(m)));
      if (!U || !V || !S || !offset || !scale || U->GetRows() != ntrain || V->GetRows() != m) return false;
      for (size_t a = 0; a < A; ++a) {
        float* u = U->ColPtr(static_cast<ULONG>(a + 1));
        const double* t = L.T.data() + a * n;
        for (size_t i = 0, k = 0; i < n; ++i)
          if (!L.held[i]) u[k++] = static_cast<float>(t[i]);
        float* v = V->ColPtr(static_cast<ULONG>(a + 1));
        for (size_t j = 0; j < m; ++j) v[j] = static_cast<float>(L.W[a * m + j]);
        float* sc = S->ColPtr(static_cast<ULONG>(a + 1));
        for (size_t k = 0; k < A; ++k) sc[k] = static_cast<float>(L.S[k + a * A]);
      }
      for (size_t j = 0; j < m; ++j) {
        offset->Data()[j] = static_cast<float>(L.mu[j]);
        scale->Data()[j] = 1.0f;
      }
      if (!m_work.InitXOut(L.pass, 1, offset.get(), scale.get()) || !InitDepVar(L.pass, L.response)) return false;
      SetU(U.get());
      SetV(V.get());
      SetS(S.get());
      Replace(m_pY, m_work.GetYIn());
      const bool ok = ComputeUY() && PredictHeldOut(L.pass, L.response);
      DropFactors();
      if (!ok) return false;
    }
  }
  return true;
}
