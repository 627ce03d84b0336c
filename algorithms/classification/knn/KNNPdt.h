// KNNPdt: the prediction core of a KNN model: new samples are scaled with
// the model's vectors, measured against every training sample, and get the
// class their K nearest training samples vote for (NeighbourVote.h, as the
// run votes); with the model's near-distance statistics, also the class fit
// of each new sample against each class: (dmin - mean) / deviation, dmin
// the distance to the nearest member of the class, 0 for a class whose
// deviation is 0.
//
// Shapes are columns by rows (n training samples, q new samples, Q
// classes): distances q by n, predicted classes 1 by q (class values),
// class fit Q by q, cut-offs 1 by Q.
#pragma once

#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "platwin/types.h"

class KNNPdt {
 public:
  KNNPdt() = default;

  void SetK(ULONG k) { m_k = k; }
  ULONG GetK() const { return m_k; }
  void SetScaling(SCALING scaling) { m_scaling = scaling; }
  void SetOffset(Vector* v) { m_offset.reset(v); }
  void SetFactor(Vector* v) { m_factor.reset(v); }
  // Holds the training X and scales it in place with the offset and
  // factor vectors; false when they do not fit it.
  bool SetTrainingX(Matrix* X);
  void SetClassInfo(Matrix* m) { m_classInfo.reset(m); }
  void SetClassIndices(Matrix* m) { m_classIndices.reset(m); }
  void SetNearDistanceStats(Vector* means, Vector* deviations);
  void SetProbability(float p) { m_probability = p; }
  float GetProbability() const { return m_probability; }
  void SetTestX(Matrix* X) { m_testX.reset(X); }

  ULONG GetNumTraining() const { return m_trainingX ? m_trainingX->GetRows() : 0; }
  ULONG GetNumClasses() const { return m_classInfo ? m_classInfo->GetRows() : 0; }
  bool HasNearDistanceStats() const { return m_nearMeans && m_nearDevs; }

  // Scales the test X, measures it and votes (source "KNNPdt::Predict");
  // false with the reason declared.
  bool Predict();

  // Held by the object (null before a prediction).
  Matrix* GetPredictedClasses() const { return m_predicted.get(); }
  Matrix* GetDistances() const { return m_distances.get(); }
  // New (count 0): the class fit, null without the near-distance
  // statistics or a prediction; the cut-offs at the probability.
  Matrix* GenClassFit() const;
  Matrix* GenClassFitCutoffs() const;

 private:
  numerics::Held<Matrix> m_trainingX;
  numerics::Held<Matrix> m_testX;
  numerics::Held<Matrix> m_classIndices;
  numerics::Held<Matrix> m_classInfo;
  numerics::Held<Vector> m_offset;
  numerics::Held<Vector> m_factor;
  numerics::Held<Matrix> m_predicted;
  numerics::Held<Matrix> m_distances;
  numerics::Held<Vector> m_nearMeans;
  numerics::Held<Vector> m_nearDevs;
  ULONG m_k = 0;
  SCALING m_scaling = NOSCALE;
  float m_probability = 0.0f;
};
