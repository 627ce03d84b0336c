// RankVariables: ranks the variables (columns) of X by standard deviation,
// by the Fisher or variance weight of a class vector, or by Slatz's
// close/far pair differences.
#pragma once

#include "algorithms/resolution/ranking/RankBase.h"
#include "core/Held.h"

class Vector;

class RankVariables : public RankBase {
 public:
  // The methods (eVariableMethod of the options record).
  static constexpr LONG kStdDevRank = 0;
  static constexpr LONG kFisherWeight = 1;
  static constexpr LONG kVarianceWeight = 2;
  static constexpr LONG kSlatz = 3;

  void SetMethod(LONG method) { m_lMethod = method; }
  // The limits of SLATZ.
  void SetSlatzLimits(float low, float high) {
    m_fSlatzLo = low;
    m_fSlatzHi = high;
  }
  // One class value per sample (the two weights).
  void SetClasses(Vector* classes) { m_classes.reset(classes); }
  // Whether the method needs the class vector.
  static bool NeedsClasses(LONG method) { return method == kFisherWeight || method == kVarianceWeight; }

  // The result: the chosen columns in order. An unknown method is error
  // 20000 "Unrecognized variable selection method.".
  bool Run() override;

 private:
  LONG m_lMethod = kFisherWeight;
  float m_fSlatzLo = 0.0f;
  float m_fSlatzHi = 0.0f;
  numerics::Held<Vector> m_classes;
};
