// SIMPdt, SIMPdtSet: SIMCA prediction of new samples with the class models
// of a saved model.
#include "algorithms/classification/simca/SIMPdt.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "algorithms/framework/AlgBase.h"
#include "core/Scaling.h"
#include "core/Statistics.h"
#include "foundation/Assert.h"

using numerics::Held;

namespace {
// Slack allowed on distance minus cut-off when classes are matched to samples, so a sample lying
// exactly on a cut-off still counts as fitting.
constexpr float kPredictionFit = 1e-12f;
}  // namespace

// ---- SIMPdt ----------------------------------------------------------------------------------

Matrix* SIMPdt::GenTrainingScores() const {
  // The product U S covers all the factors held, so it is cut to the class's best count here,
  // where Predict, the score cut-offs and the score statistics take their training scores.
  Held<Matrix> T(m_model.GenScores());
  if (!T || !T->LimitColumns(m_model.GetBestI())) return nullptr;
  return T.release();
}

// Scales a copy of X with the class's saved vectors, splits it into scores and residuals at k
// factors, then turns each sample's residual sum of squares into a distance and a probability.
// Settings, scaling vectors, S, V, total variance and factor count must be in the model first,
// since all of them are read here.
bool SIMPdt::Predict(Matrix* X, float probability, bool augment) {
  const SIMCA::Settings& s = m_model.GetSettings();
  const ULONG k = m_model.GetBestI(), n = X->GetRows();
  Held<Matrix> scaled(new (std::nothrow) Matrix(X));
  Matrix* V = m_model.GetV();
  if (!scaled || V == nullptr ||
      !ColScaleData(s.scaling, scaled.get(), m_model.GetOffset(), m_model.GetFactor()))
    return false;
  double explained = 0.0;
  // Sum of squares carried by the factors in use: singular values 3 and 2 give 13. Without factors
  // it stays 0.
  for (ULONG i = 1; i <= k; ++i) {
    const double si = m_model.GetS()->Get(i, i);
    explained += si * si;
  }
  m_s0 = ComputeModelRSD(s.classSize, s.numVariables, k, m_model.GetTotalVar(), static_cast<float>(explained));
  if (k > 0) {
    m_scores.reset(GetTestScores(scaled.get(), V, k));
    // Failed scores leave the residuals null too, so the one test below catches both failures.
    m_residuals.reset(m_scores ? new (std::nothrow) Matrix() : nullptr);
    if (!m_residuals || !GetResiduals(m_residuals.get(), scaled.get(), m_scores.get(), V, k)) return false;
  } else {
    m_scores.reset(new (std::nothrow) Matrix(0, n));
    // With no factors nothing is subtracted, so the scaled data are the residuals themselves; the
    // score matrix keeps n rows but no columns.
    m_residuals.reset(scaled.get());
    if (!m_scores) return false;
  }
  // The score-range term: the excess of each score over the training
  // scores' range, weighted by s0 over the factor's deviation.
  std::vector<double> hi(k), lo(k), sd(k);
  if (augment && k > 0) {
    Held<Matrix> T(GenTrainingScores());
    if (!T) return false;
    for (ULONG j = 1; j <= k; ++j) {
      Vector* col = T->GetCol(j);
      hi[j - 1] = col->Max();
      lo[j - 1] = col->Min();
      sd[j - 1] = std::sqrt(col->Variance());
    }
  }
  // The operands are unsigned, so they are compared before subtracting; 4 variables with 4 factors
  // give 1, which keeps the division below defined.
  const double dof = s.numVariables > k ? s.numVariables - k : 1;
  // Signed arithmetic, because the difference can drop below zero: 5 samples, 5 factors and a
  // reduction of 1 give -1, which is then raised to 1.
  const long long e = static_cast<long long>(s.classSize) - k - m_model.CompsReduction();
  const float dfe = static_cast<float>(std::max<long long>(e, 1));
  m_distances.assign(n, 0.0);
  m_probabilities.assign(n, 0.0);
  for (ULONG r = 1; r <= n; ++r) {
    double rss = 0.0;
    for (ULONG c = 1; c <= m_residuals->GetCols(); ++c) {
      const double v = m_residuals->Get(c, r);
      rss += v * v;
    }
    double A = 0.0;
    if (augment)
      for (ULONG j = 1; j <= k; ++j) {
        const double t = m_scores->Get(j, r);
        const double excess = t > hi[j - 1] ? t - hi[j - 1] : (t < lo[j - 1] ? lo[j - 1] - t : 0.0);
        // Scores inside the training range add nothing. With s0 0.5, deviation 2, range -3 to 3
        // and a score of 5, the excess is 2 and the term is 0.0625 * 4 = 0.25; a residual part of
        // 0.75 then makes the distance 1. A factor without spread is skipped, as its weight would
        // divide by zero.
        if (excess != 0.0 && sd[j - 1] > 0.0) A += (m_s0 / sd[j - 1]) * (m_s0 / sd[j - 1]) * excess * excess;
      }
    const double d = std::sqrt(rss / dof + A);
    m_distances[r - 1] = d;
    // The squared ratio of distance to s0 goes through the F distribution with 1 and dfe degrees
    // of freedom. A vanishing s0 cannot serve as divisor, and the probability is then 0.
    m_probabilities[r - 1] =
        m_s0 > 1e-22f ? 1.0 - Fdist(1.0f, dfe, static_cast<float>((d / m_s0) * (d / m_s0))) : 0.0;
  }
  // Uses the same dfe as the probabilities, so both tests rest on one distribution. An s0 of 0.5
  // and an F value of 4 give a cut-off of 1.
  m_cutoff = static_cast<float>(m_s0 * std::sqrt(static_cast<double>(FTabl(1, static_cast<unsigned>(dfe), probability))));
  return true;
}

Matrix* SIMPdt::GenScores() const { return m_scores ? new (std::nothrow) Matrix(m_scores.get()) : nullptr; }

Matrix* SIMPdt::GenScoreCutoffs() const {
  Held<Matrix> T(GenTrainingScores());
  if (!T) return nullptr;
  const ULONG k = T->GetCols();
  Held<Matrix> out(new (std::nothrow) Matrix(2, k));
  if (!out) return nullptr;
  for (ULONG j = 1; j <= k; ++j) {
    out->Set(1, j, T->GetCol(j)->Max());
    out->Set(2, j, T->GetCol(j)->Min());
  }
  return out.release();
}

Matrix* SIMPdt::GenXResiduals() const {
  Held<Matrix> E(m_residuals ? new (std::nothrow) Matrix(m_residuals.get()) : nullptr);
  // Residuals are differences, in which the offset has already cancelled, so the mode passed here
  // is VNORMALIZE and not the class's own scaling.
  if (!E || !ColUnscaleData(VNORMALIZE, E.get(), m_model.GetOffset(), m_model.GetFactor())) return nullptr;
  return E.release();
}

Matrix* SIMPdt::GenXReconstructed() const {
  if (!m_scores || !m_residuals) return nullptr;
  Held<Matrix> R(new (std::nothrow) Matrix(m_residuals->GetCols(), m_residuals->GetRows()));
  if (!R) return nullptr;
  const ULONG k = m_model.GetBestI();
  // Without factors the product is skipped and R stays zero, so what is unscaled below is the
  // model's centre alone.
  if (k > 0 && !GetXReconstructed(R.get(), m_scores.get(), m_model.GetV(), k)) return nullptr;
  if (!ColUnscaleData(m_model.GetSettings().scaling, R.get(), m_model.GetOffset(), m_model.GetFactor()))
    return nullptr;
  return R.release();
}

Matrix* SIMPdt::GenModelScoreStats() const {
  Held<Matrix> T(GenTrainingScores());
  return T ? GenColumnMeanStdDev(T.get()) : nullptr;
}

// ---- SIMPdtSet -------------------------------------------------------------------------------

SIMPdtSet::SIMPdtSet(float probability, SCALING scaling, ULONG classes)
    : m_probability(probability), m_scaling(scaling) {
  // The class models start empty; the caller fills each through GetClass and Model before calling
  // MakeClassInfo and Predict.
  for (ULONG c = 0; c < classes; ++c) m_classes.push_back(std::make_unique<SIMPdt>());
}

SIMPdt* SIMPdtSet::GetClass(ULONG index) const {
  return index >= 1 && index <= m_classes.size() ? m_classes[index - 1].get() : nullptr;
}

bool SIMPdtSet::MakeClassInfo() {
  const ULONG Q = GetNumClasses();
  m_classInfo.reset(new (std::nothrow) Matrix(2, Q));
  if (!m_classInfo) return false;
  for (ULONG q = 1; q <= Q; ++q) {
    const SIMCA::Settings& s = GetClass(q)->Model().GetSettings();
    m_classInfo->Set(1, q, s.classValue);
    m_classInfo->Set(2, q, static_cast<float>(s.classSize));
  }
  return true;
}

// Runs each class model on X and gathers the results as one column per class. MakeClassInfo must
// have run before, because the class table turns the fitting indices into class values at the end.
// The old indices go first, so HasPrediction is false after any failure, although the new X is
// kept.
bool SIMPdtSet::Predict(Matrix* X) {
  m_indices.reset();
  m_values.reset();
  m_newX.reset(X);
  const ULONG Q = GetNumClasses(), n = X->GetRows();
  m_distances.reset(new (std::nothrow) Matrix(Q, n));
  m_probabilities.reset(new (std::nothrow) Matrix(Q, n));
  m_cutoffs.reset(new (std::nothrow) Matrix(1, Q));
  Held<Vector> cutoffs(new (std::nothrow) Vector(Q));
  // A failure (a class whose prediction fails) leaves none of the tables
  // half filled.
  auto fail = [&] {
    m_distances.reset();
    m_probabilities.reset();
    m_cutoffs.reset();
    return false;
  };
  if (!m_distances || !m_probabilities || !m_cutoffs || !cutoffs) return fail();
  for (ULONG c = 1; c <= Q; ++c) {
    SIMPdt* pdt = GetClass(c);
    if (!pdt->Predict(X, m_probability, m_augment)) return fail();
    for (ULONG s = 1; s <= n; ++s) {
      m_distances->Set(c, s, static_cast<float>(pdt->Distances()[s - 1]));
      m_probabilities->Set(c, s, static_cast<float>(pdt->Probabilities()[s - 1]));
    }
    m_cutoffs->Set(1, c, pdt->GetCutoff());
    cutoffs->Set(c, pdt->GetCutoff());
  }
  // Distances 0.8 and 0.5 against cut-offs 1.0 and 0.6 fit both classes, and the row reads 2, 1
  // because class 2 is nearer.
  Held<Matrix> indices(GenFittingClassIndices(m_distances.get(), cutoffs.get(), kPredictionFit));
  Held<Matrix> values(indices ? GenClassValuesOfIndices(indices.get(), m_classInfo.get()) : nullptr);
  if (!values) return fail();
  m_indices.reset(indices.get());
  m_values.reset(values.get());
  return true;
}

Matrix* SIMPdtSet::GenMisclassifications(Vector* known) const {
  if (!m_indices || known == nullptr || known->Size() != m_indices->GetRows()) return nullptr;
  const ULONG Q = GetNumClasses();
  std::vector<ULONG> rows(known->Size());
  for (ULONG s = 1; s <= known->Size(); ++s) {
    const float v = known->Get(s);
    // An unknown class leaves the entry at 0, which keeps the sample out of the counts.
    if (std::fabs(static_cast<double>(v) - 1e38) <= 1e-24 * 1e38 || v >= 1e38f) continue;
    const ULONG q = ClassIndexOf(m_classInfo.get(), v);
    // A known value that no class model carries is counted in the extra row Q + 1, so with 3
    // classes it lands in row 4.
    rows[s - 1] = q != 0 ? q : Q + 1;
  }
  return GenMisclassificationTable(m_indices.get(), rows, Q, Q + 1);
}

Matrix* SIMPdtSet::GenGPCAScores(Vector* offset, Vector* factor, Matrix* loadings) const {
  if (!m_newX) return nullptr;
  Held<Matrix> scaled(new (std::nothrow) Matrix(m_newX.get()));
  // Scaling works in place, so it is done on a copy and the kept X can serve further calls.
  if (!scaled || !ColScaleData(m_scaling, scaled.get(), offset, factor)) return nullptr;
  return GetTestScores(scaled.get(), loadings, SIMCASET::kGPCAFactors);
}
