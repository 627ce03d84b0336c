// NIPALS: principal factors of a data matrix by the nonlinear iterative
// partial least squares power iteration, factor by factor with deflation.
//
// Created on the caller's (scaled) X with a factor count; Run() extracts the
// factors, deflating X in place (on return X holds the residual after the
// last factor, tiny elements stored as +1e-24). The results stay owned by the
// object and are read after Run():
//   scores       factors columns x samples rows    (column k: score k)
//   loadings     factors columns x variables rows  (column k: loading k, unit
//                length, non-negative element sum)
//   eigenvalues  3 columns x factors rows          (column 1: sum of squares
//                of score k; columns 2 and 3 stay 0)
// A large table with fewer variables than samples runs the same iteration
// on its cross-product matrix X'X, computed once (see NIPALS.cpp); the
// results agree with the iteration on X to float rounding.
// A large table of which only a few factors are asked first tries them in a
// subspace of a few directions more than the factors, found from X by a few
// block power steps, and keeps them only when each loading is a fixed point
// of its iteration on the whole of X and X's energy outside the subspace is
// below the last factor's eigenvalue; otherwise it takes one of the roads
// above (see NIPALS.cpp).
// A factor's iteration that reaches its cap of 101 iterations without
// settling (two eigenvalues close together: a ratio of 0.98 needs several
// hundred) is never kept: on the direct road that factor and every later one
// take the loadings of the core's decomposition (SVD::RunCheapest) of the
// residual X then left; the other roads give way to the decomposition of X
// for every factor. Scores, eigenvalues, signs and the residual follow from
// those loadings as from iterated ones, so the results are the principal
// factors of X to float rounding, whatever the spectrum.
// With SetLeaveX(true), X is left as given (the direct road then iterates
// on a copy of its own) and GetX() returns it.
// An attached StateAuthority receives one progress step per factor attempt
// (the attempts of a road given up for another count too, and each factor
// the decomposition gives after an iteration did not settle; the progress
// saturates) and is polled in every iteration, between passes over X and
// before the decomposition: state 6 (cancel requested) ends the run with
// false and no message.
#pragma once

#include "platwin/types.h"

class Matrix;
class StateAuthority;
class Vector;

// The run state that asks a computation to stop.
inline constexpr int kStateCancelRequested = 6;

class NIPALS {
 public:
  // Takes a reference on X.
  NIPALS(Matrix* X, ULONG factors);
  ~NIPALS();
  NIPALS(const NIPALS&) = delete;
  NIPALS& operator=(const NIPALS&) = delete;

  // Not owned; may be null.
  void SetStateAuthority(StateAuthority* authority, ULONG step);

  void SetLeaveX(bool leave) { m_bLeaveX = leave; }

  // True when every factor was extracted, the eigenvalues passed the
  // condition test and the run was not cancelled. Failures: error 20030
  // ("NIPALS :: Results" for a score of zero sum of squares, "NIPALS :: Run"
  // for ill-conditioned eigenvalues); a failing product, a cancellation or an
  // overflowing residual give false without a message; no X gives 20020.
  bool Run();

  // The road the last Run took to its results.
  // kExact: some factor's iteration reached its cap without settling, and
  // that factor and the later ones (every factor, from a road other than the
  // direct one) are the exact ones of the core's decomposition.
  enum class Road { kDirect, kCrossProduct, kSubspace, kExact };
  Road GetRoad() const { return m_eRoad; }

  // The results (no new reference; null before Run).
  Matrix* GetScores() const { return m_pScores; }
  Matrix* GetLoadings() const { return m_pLoadings; }
  Matrix* GetEigenvalues() const { return m_pEigenvalues; }
  Matrix* GetX() const { return m_pX; }
  ULONG GetNumFactors() const { return m_ulFactors; }

 private:
  bool Extract();
  bool UseCrossProduct() const;
  bool ExtractByCrossProduct(bool& tried);
  bool UseSubspace() const;
  bool ExtractBySubspace(bool& tried);
  bool Certified(ULONG k, double outside);
  bool GiveWayToExact(bool& tried);
  Matrix* ExactLoadings(ULONG count);
  bool ExtractExactly();
  bool FinishFromLoadings(ULONG k);
  bool ScoresFromLoadings(ULONG k, bool declare);
  bool DeflateByFactors(ULONG k);
  bool Results(ULONG k);
  bool Cancelled() const;
  void BumpProgress();
  void ReleaseWork();

  Matrix* m_pX = nullptr;
  ULONG m_ulVariables = 0;
  ULONG m_ulSamples = 0;
  ULONG m_ulFactors = 0;
  Matrix* m_pScores = nullptr;
  Matrix* m_pLoadings = nullptr;
  Matrix* m_pEigenvalues = nullptr;
  Vector* m_pT = nullptr;
  Matrix* m_pScoreCopy = nullptr;
  Matrix* m_pLoadingRows = nullptr;
  Vector* m_pStart = nullptr;
  Vector* m_pP = nullptr;
  StateAuthority* m_pAuthority = nullptr;
  ULONG m_ulProgressStep = 0;
  bool m_bLeaveX = false;
  bool m_bExact = false;
  Road m_eRoad = Road::kDirect;
};
