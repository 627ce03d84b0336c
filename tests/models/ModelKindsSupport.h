// Helpers of the tests of the model kinds: float arrays of any shape, the
// shape and values of a stored array, descriptions as byte strings, the
// common description of a new model, and one model of each kind with every
// field and child away from its default, with the field-by-field
// comparison of each (for the round trips through parts and files).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/ByteBuffer.h"
#include "models/ModelALS.h"
#include "models/ModelCLS.h"
#include "models/ModelFBReg.h"
#include "models/ModelKNN.h"
#include "models/ModelLWR.h"
#include "models/ModelPCA.h"
#include "models/ModelSIMCA.h"
#include "models/ModelSMCR.h"
#include "tests/models/ModelsTestSupport.h"

namespace kindtest {

using modeltest::CommonText;
using modeltest::Floats;
using modeltest::Names;
// Supplies the tests of the model kinds with arrays, readers and ready-made models. Grid writes
// float arrays in the same order in which Elements reads them back, and ExpectSameArray compares
// two arrays through Shape and Elements. For each kind a Filled function returns an untagged model
// with distinct values, and the matching ExpectSame function compares two such models field by
// field and child by child. A field added to a model needs a line in both functions, or a round
// trip that loses it goes unnoticed.
template <class T>
using Owned = testsupport::TagRefPtr<T>;

// A two-dimensional float array of d0 x d1; `values` run through dimension
// 0 first: value (i0, i1) is values[i1 * d0 + i0] (values beyond d0 x d1
// are left out).
inline NVectorFloat* Grid(ULONG d0, ULONG d1, std::initializer_list<float> values) {
  auto* g = new NVectorFloat(2, d0, d1);
  ULONG k = 0;
  for (float v : values) {
    // For d0 = 4, the value at k = 5 goes to (1, 1). The bound also covers a zero d0, since the
    // division is then never reached. Callers may pass a list that is too long: FilledSIMCA gives
    // the same twelve values to grids of 4, 8 and 12 elements.
    if (k < d0 * d1) g->Set(v, k % d0, k / d0);
    ++k;
  }
  return g;
}

// The sizes of an array's dimensions (empty for null).
inline std::vector<ULONG> Shape(TagRef* a) {
  std::vector<ULONG> shape;
  if (a == nullptr) return shape;
  // The cast is unchecked, so the caller must pass an NArray or null.
  auto* n = static_cast<NArray*>(a);
  for (ULONG d = 0; d < n->GetNumDims(); ++d) shape.push_back(n->GetHighMark(d));
  return shape;
}

// Every element of a one- or two-dimensional float array, dimension 0
// running first (the order of Grid); empty for null.
inline std::vector<float> Elements(TagRef* a) {
  std::vector<float> out;
  auto* v = static_cast<NVectorFloat*>(a);
  if (v == nullptr) return out;
  // An array with another number of dimensions gives an empty list, so only arrays of one or two
  // dimensions have their values compared.
  if (v->GetNumDims() == 1) {
    for (ULONG i = 0; i < v->GetHighMark(0); ++i) out.push_back(v->Get(i));
  } else if (v->GetNumDims() == 2) {
    for (ULONG i1 = 0; i1 < v->GetHighMark(1); ++i1) {
      for (ULONG i0 = 0; i0 < v->GetHighMark(0); ++i0) out.push_back(v->Get(i0, i1));
    }
  }
  return out;
}

// Two float arrays hold the same shape and values (or are both absent).
inline void ExpectSameArray(TagRef* a, TagRef* b, const char* what) {
  SCOPED_TRACE(what);
  // Null gives an empty shape and no elements; this line reports a missing array as such.
  EXPECT_EQ(a == nullptr, b == nullptr);
  EXPECT_EQ(Shape(a), Shape(b));
  // Floats are compared exactly, without a tolerance, because a round trip has to give back the
  // same values.
  EXPECT_EQ(Elements(a), Elements(b));
}

// The texts of a one-dimensional string array.
inline std::vector<std::string> Texts(NStringChar* names) {
  std::vector<std::string> out;
  for (ULONG i = 0; names != nullptr && i < names->GetHighMark(0); ++i) {
    char** s = names->Ref(i);
    // A null entry gets a visible mark, which keeps it apart from an empty string; building a
    // std::string from a null pointer is not allowed.
    out.push_back(s != nullptr && *s != nullptr ? *s : "<null>");
  }
  return out;
}

// The description a model gives, with its closing zero byte.
inline std::string Described(ModelBase* m) {
  Owned<ByteBuffer> out(new ByteBuffer);
  EXPECT_TRUE(m->DescribeModel(out.get()));
  ULONG n = 0;
  const BYTE* p = out->GetData(0, &n);
  // The length is passed along, so the string keeps the closing zero byte. Built from the pointer
  // alone, it would end before it.
  return p != nullptr ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

// ---- one model of each kind with every field set ----

inline ModelFBReg* FilledFBReg(ULONG kind = IDPLSDA) {
  auto* m = new ModelFBReg("Regression", kind);
  modeltest::FillModel(m);
  m->SetProbability(0.95f);
  m->SetOSC(2, 0.001f);
  // The components must exist before the loop below sets their factor counts, limits and arrays.
  EXPECT_TRUE(m->CreateComponents(2));
  m->SetYNames(Names({"1", "2"}));
  m->SetOffsetVectors(Floats({1, 2, 3, 4}), Floats({5}));
  m->SetFactorVectors(Floats({0.5f, 0.25f, 2, 4}), Floats({3}));
  m->SetTransferX(Grid(2, 2, {1, 2, 3, 4}));
  m->SetTransferY(Grid(1, 2, {7, 8}));
  m->SetClassSizes(Floats({12, 13}));
  for (ULONG y = 1; y <= 2; ++y) {
    // The same Y is number y for the model and index y - 1 for GetComponent.
    FBRegComponent* c = m->GetComponent(y - 1);
    m->SetBestFactorCount(y, 2 + y);
    c->SetYLimits(-1.0f * y, 10.0f * y);
    for (ULONG a = 0; a < FBRegComponent::kChildCount; ++a) {
      // The first value tells the child and the last one the Y, so swapped arrays show up: child 3
      // of Y 2 holds 3, 2, 3, 4, 5, 12.
      c->SetArray(a, Grid(2, 3, {1.0f * a, 2, 3, 4, 5, 6.0f * y}));
    }
  }
  return m;
}

inline void ExpectSameFBReg(ModelFBReg* a, ModelFBReg* b) {
  modeltest::ExpectSameFields(*a, *b);
  EXPECT_EQ(a->GetNumYs(), b->GetNumYs());
  EXPECT_EQ(a->GetProbability(), b->GetProbability());
  EXPECT_EQ(a->GetOSCCount(), b->GetOSCCount());
  EXPECT_EQ(a->GetOSCTolerance(), b->GetOSCTolerance());
  EXPECT_EQ(Texts(a->GetYNames()), Texts(b->GetYNames()));
  // These children are read as float arrays, while the Y names are strings and go through Texts
  // above.
  for (ULONG c = ModelFBReg::kChildXOffset; c < ModelFBReg::kChildCount; ++c) {
    ExpectSameArray(a->GetArray(c), b->GetArray(c), "model child");
  }
  for (ULONG y = 0; y < a->GetNumYs(); ++y) {
    FBRegComponent* ca = a->GetComponent(y);
    FBRegComponent* cb = b->GetComponent(y);
    // A differing number of Ys does not end the function, so a component absent from b must stop
    // it here before it is used. ASSERT leaves only this function; the calling test goes on.
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(ca->GetBestFactorCount(), cb->GetBestFactorCount());
    EXPECT_EQ(ca->GetYMin(), cb->GetYMin());
    EXPECT_EQ(ca->GetYMax(), cb->GetYMax());
    for (ULONG c = 0; c < FBRegComponent::kChildCount; ++c) ExpectSameArray(ca->GetArray(c), cb->GetArray(c), "component");
  }
}

inline ModelPCA* FilledPCA() {
  auto* m = new ModelPCA("Principal");
  modeltest::FillModel(m);
  m->SetOptimalFactors(2);
  m->SetProbability(0.95f);
  m->SetOffsetVector(Floats({1, 2, 3, 4}));
  m->SetFactorVector(Floats({1, 1, 2, 2}));
  m->SetScores(Grid(3, 2, {1, 2, 3, 4, 5, 6}));
  // The shapes fit one data set of four variables: four offsets and factors, loadings of 3 x 4 and
  // a transfer array of 4 x 2.
  m->SetLoadings(Grid(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  m->SetEigenvalues(Floats({5, 3, 1}));
  m->SetTransferX(Grid(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
  m->SetQcrit(Grid(3, 3, {0.1f, 0.01f, 0.001f, 0.05f, 0.005f, 0.0005f, 0.02f, 0.002f, 0.0002f}));
  return m;
}

inline void ExpectSamePCA(ModelPCA* a, ModelPCA* b) {
  modeltest::ExpectSameFields(*a, *b);
  EXPECT_EQ(a->GetOptimalFactors(), b->GetOptimalFactors());
  EXPECT_EQ(a->GetProbability(), b->GetProbability());
  for (ULONG c = 0; c < ModelPCA::kChildCount; ++c) ExpectSameArray(a->GetArray(c), b->GetArray(c), "PCA child");
}

inline ModelSIMCA* FilledSIMCA() {
  auto* m = new ModelSIMCA("Classes");
  modeltest::FillModel(m);
  m->SetProbThreshold(0.95f);
  m->SetScope(1);
  // The class models must exist before the per-class setters and GetClassModel are used below.
  EXPECT_TRUE(m->CreateClassModels(3));
  for (ULONG c = 0; c < 3; ++c) {
    m->SetClassSettings(c, 5, 1.0f + c, 10 + c, 4, 7, 2, 30.0f + c, 1, 0xFF);
    m->SetClassOffsetVector(c, Floats({1, 2, 3, 4}));
    m->SetClassFactorVector(c, Floats({2, 2, 2, 2}));
    m->SetClassUSV(c, Grid(2, 2, {1, 0, 0, 1}), Grid(2, 2, {3, 0, 0, 2}), Grid(2, 4, {1, 2, 3, 4, 5, 6, 7, 8}));
    m->SetClassExtra(c, Floats({9.0f * c}));
    // The second size grows with the class: 4 x 1, 4 x 2 and 4 x 3, so the classes differ in shape
    // as well as in values.
    m->GetClassModel(c)->SetTransferX(Grid(4, 1 + c, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  }
  m->SetGPCAOffsetVector(Floats({0, 1, 0, 1}));
  m->SetGPCAFactorVector(Floats({1, 1, 1, 1}));
  m->SetGPCALoadings(Grid(2, 4, {1, 2, 3, 4, 5, 6, 7, 8}));
  // Reading a name has a side effect that is needed here: it creates the array of class names,
  // which the comparison then covers. Names count from 1, so number 2 is the class with value 2.
  EXPECT_STREQ(m->GetSubResultName(2), "2");  // builds child 3
  return m;
}

inline void ExpectSameSIMCA(ModelSIMCA* a, ModelSIMCA* b) {
  modeltest::ExpectSameFields(*a, *b);
  EXPECT_EQ(a->GetClassCount(), b->GetClassCount());
  EXPECT_EQ(a->GetProbThreshold(), b->GetProbThreshold());
  EXPECT_EQ(a->GetScope(), b->GetScope());
  // The loop stops before the class names, which are strings and must not be read as floats; Texts
  // compares them next.
  for (ULONG c = 0; c < ModelSIMCA::kChildClassNames; ++c) ExpectSameArray(a->GetArray(c), b->GetArray(c), "global");
  EXPECT_EQ(Texts(a->GetClassNames()), Texts(b->GetClassNames()));
  for (ULONG c = 0; c < a->GetClassCount(); ++c) {
    SIMCAClassModel* ca = a->GetClassModel(c);
    SIMCAClassModel* cb = b->GetClassModel(c);
    // Guards the calls below when b has fewer classes than a, since the count check above does not
    // stop the function.
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(ca->GetMaxFactors(), cb->GetMaxFactors());
    EXPECT_EQ(ca->GetNumVariables(), cb->GetNumVariables());
    EXPECT_EQ(ca->GetClassSize(), cb->GetClassSize());
    EXPECT_EQ(ca->GetOptimalFactors(), cb->GetOptimalFactors());
    EXPECT_EQ(ca->GetFurtherCount(), cb->GetFurtherCount());
    EXPECT_EQ(ca->GetClassValue(), cb->GetClassValue());
    EXPECT_EQ(ca->GetTotalVariance(), cb->GetTotalVariance());
    EXPECT_EQ(ca->GetFlag1(), cb->GetFlag1());
    for (ULONG k = 0; k < SIMCAClassModel::kChildCount; ++k) ExpectSameArray(ca->GetArray(k), cb->GetArray(k), "class");
  }
}

inline ModelKNN* FilledKNN() {
  auto* m = new ModelKNN("Neighbours");
  modeltest::FillModel(m);
  m->SetOptimalNeighbors(3);
  m->SetOffsetVector(Floats({1, 2, 3, 4}));
  m->SetFactorVector(Floats({1, 2, 1, 2}));
  m->SetNearDistanceMeans(Floats({0.5f, 0.75f}));
  m->SetNearDistanceStdDevs(Floats({0.1f, 0.2f}));
  m->SetAlgRunX(Grid(2, 4, {1, 2, 3, 4, 5, 6, 7, 8}));
  m->SetClassIndices(Floats({1, 1, 2, 2}));
  // Classes 3 and 4 with two samples each. This agrees with the class indices 1, 1, 2, 2 and with
  // the index matrix below, whose columns list samples 1 and 2, then 3 and 4, filled up with
  // zeros.
  m->SetClassInfo(Grid(2, 2, {3, 4, 2, 2}));
  m->SetClassIndexMatrix(Grid(4, 2, {1, 2, 0, 0, 3, 4, 0, 0}));
  // As for SIMCA, asking for a name creates the array of names; number 1 is the first class, whose
  // value is 3.
  EXPECT_STREQ(m->GetSubResultName(1), "3");  // builds child 8
  return m;
}

inline void ExpectSameKNN(ModelKNN* a, ModelKNN* b) {
  modeltest::ExpectSameFields(*a, *b);
  EXPECT_EQ(a->GetOptimalNeighbors(), b->GetOptimalNeighbors());
  // Only the float children before the class names are compared here; the names follow as texts.
  for (ULONG c = 0; c < ModelKNN::kChildClassNames; ++c) ExpectSameArray(a->GetArray(c), b->GetArray(c), "KNN child");
  EXPECT_EQ(Texts(a->GetClassNames()), Texts(b->GetClassNames()));
}

inline ModelCLS* FilledCLS() {
  auto* m = new ModelCLS("Pures");
  modeltest::FillModel(m);
  m->SetNumPures(2);
  m->SetBaselineChoice(3);
  m->SetFurtherValue(0.125f);
  m->SetProbThreshold(0.99f);
  m->SetKhat(Grid(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
  m->SetYLimits(Grid(2, 2, {0, 10, 1, 20}));
  m->SetModelResiduals(Floats({5, 4, 3, 2, 1}));
  m->SetXMeans(Floats({1, 1, 1, 1}));
  m->SetCovariance(Grid(2, 2, {1, 0.5f, 0.5f, 1}));
  m->SetYNames(Names({"A", "B"}));
  m->SetExtraArray(0, Floats({6}));
  m->SetExtraArray(1, Grid(1, 2, {7, 8}));
  return m;
}

inline void ExpectSameCLS(ModelCLS* a, ModelCLS* b) {
  modeltest::ExpectSameFields(*a, *b);
  EXPECT_EQ(a->GetNumPures(), b->GetNumPures());
  EXPECT_EQ(a->GetBaselineChoice(), b->GetBaselineChoice());
  EXPECT_EQ(a->GetFurtherValue(), b->GetFurtherValue());
  EXPECT_EQ(a->GetProbThreshold(), b->GetProbThreshold());
  for (ULONG c = 0; c < ModelCLS::kChildCount; ++c) ExpectSameArray(a->GetArray(c), b->GetArray(c), "CLS child");
  EXPECT_EQ(Texts(a->GetYNames()), Texts(b->GetYNames()));
}

inline ModelALS* FilledALS() {
  auto* m = new ModelALS("Resolution");
  modeltest::FillModel(m);
  m->SetNumSources(3);
  // Three flags are set with three different non-zero values, 0xFF, 1 and 2, and only unimodal
  // amounts stays off.
  m->SetConstraints(0, 0xFF, 1, 2, 2);
  m->SetOffsetVector(Floats({1, 2, 3, 4}));
  m->SetFactorVector(Floats({2, 2, 2, 2}));
  m->SetSourceProfiles(Grid(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  return m;
}

inline void ExpectSameALS(ModelALS* a, ModelALS* b) {
  modeltest::ExpectSameFields(*a, *b);
  EXPECT_EQ(a->GetNumSources(), b->GetNumSources());
  EXPECT_EQ(a->UnimodalAmounts(), b->UnimodalAmounts());
  EXPECT_EQ(a->NonNegativeAmounts(), b->NonNegativeAmounts());
  EXPECT_EQ(a->UnimodalProfiles(), b->UnimodalProfiles());
  EXPECT_EQ(a->NonNegativeProfiles(), b->NonNegativeProfiles());
  EXPECT_EQ(a->GetClosureChoice(), b->GetClosureChoice());
  // STREQ compares the characters, not the pointers, and takes two null texts as equal.
  EXPECT_STREQ(a->GetConstraintsText(), b->GetConstraintsText());
  for (ULONG c = 0; c < ModelALS::kChildCount; ++c) ExpectSameArray(a->GetArray(c), b->GetArray(c), "ALS child");
}

inline ModelSMCR* FilledSMCR() {
  auto* m = new ModelSMCR("Curves");
  modeltest::FillModel(m);
  // The solution number and the count differ, so a mix-up of the two would be noticed.
  m->SetOptimalSolution(11);
  m->SetSolutionCount(21);
  m->SetOffsetVector(Floats({1, 2, 3, 4}));
  m->SetFactorVector(Floats({2, 2, 2, 2}));
  m->SetNormalizedScoreBounds(Grid(2, 3, {1, 2, 3, 4, 5, 6}));
  m->SetNormalizedLoadings(Grid(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  return m;
}

inline void ExpectSameSMCR(ModelSMCR* a, ModelSMCR* b) {
  modeltest::ExpectSameFields(*a, *b);
  EXPECT_EQ(a->GetOptimalSolution(), b->GetOptimalSolution());
  EXPECT_EQ(a->GetSolutionCount(), b->GetSolutionCount());
  for (ULONG c = 0; c < ModelSMCR::kChildCount; ++c) ExpectSameArray(a->GetArray(c), b->GetArray(c), "SMCR child");
}

inline ModelLWR* FilledLWR() {
  auto* m = new ModelLWR("Local");
  modeltest::FillModel(m);
  m->SetBestNumFactors(3);
  m->SetBestNumNeighbors(20);
  // PCR is chosen because a new model has no valid algorithm: its value is 0, which is described
  // as illegal.
  m->SetRegressionAlg(IDPCR);
  m->SetFurtherValue(2.5f);
  m->SetAlgRunX(Grid(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  m->SetAlgRunY(Floats({3, -1, 7}));
  m->SetYName("Octane");
  return m;
}

inline void ExpectSameLWR(ModelLWR* a, ModelLWR* b) {
  modeltest::ExpectSameFields(*a, *b);
  EXPECT_EQ(a->GetBestNumFactors(), b->GetBestNumFactors());
  EXPECT_EQ(a->GetBestNumNeighbors(), b->GetBestNumNeighbors());
  EXPECT_EQ(a->GetRegressionAlg(), b->GetRegressionAlg());
  EXPECT_EQ(a->GetFurtherValue(), b->GetFurtherValue());
  // The arrays are fetched through their own getters instead of a loop over child numbers, and the
  // Y name is compared as text below.
  ExpectSameArray(a->GetAlgRunX(), b->GetAlgRunX(), "X");
  ExpectSameArray(a->GetAlgRunY(), b->GetAlgRunY(), "Y");
  EXPECT_STREQ(a->GetYName(), b->GetYName());
}

}  // namespace kindtest
