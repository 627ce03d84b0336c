// KNNPdt: the vote of a KNN model's training samples for new samples, and
// their class fit.
#include "algorithms/classification/knn/KNNPdt.h"

#include <cmath>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/knn/NeighbourVote.h"
#include "algorithms/framework/MethodErrors.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

// Classifies new samples against a stored model. The scaling, its vectors and the class tables are
// set first, then the training X, which is scaled on arrival. Predict scales the test X with the
// same vectors, builds the distance table and takes a vote for each new sample. The distances are
// kept because GenClassFit reads them afterwards, while the cut-offs need no prediction.
constexpr const char* kSource = "KNNPdt::Predict";

// Declares no error itself: Predict does that for its own call, and the Gen methods just return
// null.
Matrix* NewMatrix(ULONG cols, ULONG rows) {
  auto* m = new (std::nothrow) Matrix(cols, rows);
  if (m != nullptr && (m->GetCols() != cols || m->GetRows() != rows)) {
    Held<Matrix> drop(m);
    m = nullptr;
  }
  return m;
}

}  // namespace

// Scaling, offset and factor must be set before this call, which applies them at once. X stays
// held even when the result is false.
bool KNNPdt::SetTrainingX(Matrix* X) {
  m_trainingX.reset(X);
  return X != nullptr && m_offset && m_factor && m_offset->Size() == X->GetCols() &&
         m_factor->Size() == X->GetCols() && ColScaleData(m_scaling, X, m_offset.get(), m_factor.get());
}

void KNNPdt::SetNearDistanceStats(Vector* means, Vector* deviations) {
  m_nearMeans.reset(means);
  m_nearDevs.reset(deviations);
}

bool KNNPdt::Predict() {
  // Cleared first, so a failed call leaves no earlier prediction behind.
  m_predicted.reset();
  m_distances.reset();
  if (!m_testX || !m_trainingX || !m_classIndices || !m_classInfo) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Training or test data");
    return false;
  }
  const ULONG n = m_trainingX->GetRows(), q = m_testX->GetRows(), Q = m_classInfo->GetRows();
  // No training sample is left out here, so k may reach n, one more than the run allows. The bound
  // also makes sure the list fills.
  if (m_k < 1 || m_k > n) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "NumNeighbors", ERR_PARAM_INT, 1,
                ERR_PARAM_INT, static_cast<int>(n));
    return false;
  }
  // Scales in place, so another prediction needs a freshly set test X.
  if (!ColScaleData(m_scaling, m_testX.get(), m_offset.get(), m_factor.get())) {
    algerr::DeclareUnlessPending(kSource, ALGERR_STEP_FAILED, "ColScaleData");
    return false;
  }
  Held<Matrix> distances(new (std::nothrow) Matrix());
  Held<Matrix> predicted(NewMatrix(1, q));
  if (!distances || !predicted || !distances->Distance(m_trainingX.get(), m_testX.get())) {
    algerr::DeclareUnlessPending(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  try {
    std::vector<knn::Neighbour> list(m_k);
    knn::Ballot ballot(Q);
    for (ULONG t = 1; t <= q; ++t) {
      // One column per new sample, holding its distances to the training samples in their row
      // order.
      const float* column = distances->ColPtr(t);
      ULONG count = 0;
      for (ULONG j = 0; j < n; ++j) knn::Offer(list.data(), count, m_k, {column[j], j + 1});
      ballot.Clear();
      for (ULONG k = 0; k < count; ++k)
        ballot.Add(static_cast<ULONG>(m_classIndices->Get(1, list[k].sample)), list[k].distance);
      // The ballot returns a class index, which the table turns into the class value.
      predicted->Set(1, t, m_classInfo->Get(1, ballot.Winner()));
    }
  } catch (const std::bad_alloc&) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  m_distances.reset(distances.get());
  m_predicted.reset(predicted.get());
  return true;
}

Matrix* KNNPdt::GenClassFit() const {
  if (!HasNearDistanceStats() || !m_distances) return nullptr;
  const ULONG n = m_distances->GetRows(), q = m_distances->GetCols(), Q = GetNumClasses();
  Matrix* fit = NewMatrix(Q, q);
  if (fit == nullptr) return nullptr;
  for (ULONG t = 1; t <= q; ++t) {
    const float* column = m_distances->ColPtr(t);
    // Slot 0 stays unused, so class indices serve directly as subscripts.
    std::vector<float> dmin(Q + 1, 1e38f);
    for (ULONG j = 1; j <= n; ++j) {
      const float c = m_classIndices->Get(1, j);
      if (c >= 1.0f && c <= static_cast<float>(Q)) {
        float& d = dmin[static_cast<ULONG>(c)];
        if (column[j - 1] < d) d = column[j - 1];
      }
    }
    for (ULONG c = 1; c <= Q; ++c) {
      // The statistics cover the full class, with no member left out. With dmin 6, mean 4 and
      // deviation 2 the fit is 1.
      const float deviation = m_nearDevs->Get(c);
      // A class whose members all lie at one distance has no spread to
      // measure in: 0, as the run gives.
      if (deviation > 0.0f && deviation < 1e38f)
        fit->Set(c, t, static_cast<float>((static_cast<double>(dmin[c]) - m_nearMeans->Get(c)) / deviation));
    }
  }
  return fit;
}

// Can be called before Predict. A class of 12 under MCENTER is looked up with 11 degrees of
// freedom.
Matrix* KNNPdt::GenClassFitCutoffs() const {
  if (!m_classInfo) return nullptr;
  const ULONG Q = GetNumClasses();
  Matrix* out = NewMatrix(1, Q);
  if (out == nullptr) return nullptr;
  for (ULONG c = 1; c <= Q; ++c) out->Set(1, c, knn::ClassFitCutoff(m_classInfo->Get(2, c), m_scaling, m_probability));
  return out;
}
