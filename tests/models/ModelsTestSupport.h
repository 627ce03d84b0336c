// Shared helpers of the models tests, over the test support of every layer
// (tests/support): the text parameter of the newest error, texts handed out
// with i_malloc, the number of blocks held in the tagged-record heap, and
// records with every field set, with the field-by-field comparisons of the
// round trips.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/HeapLib.h"
#include "interfaces/FoundationC.h"
#include "models/TransformOptions.h"
#include "tests/models/TestModel.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PartStreams.h"

namespace modeltest {

using testsupport::ClearErrors;
using testsupport::LastErrorCode;
using testsupport::LastErrorSource;
using testsupport::TagRefPtr;

// The first string parameter of the newest error ("" when none).
inline std::string LastErrorText() {
  const std::vector<testsupport::ErrorSeen> errors = testsupport::PendingErrors();
  return errors.empty() ? std::string() : errors.front().param;
}

// A text handed out with i_malloc, with its terminating zero byte, freed.
inline std::string TakeText(char* text) {
  if (text == nullptr) return "<null>";
  std::string s(text, std::char_traits<char>::length(text) + 1);
  i_free(text);
  return s;
}
// The expected form of such a text.
inline std::string WithZero(const std::string& s) { return s + std::string(1, '\0'); }

// Blocks allocated in the tagged-record heap (heap 3) now.
inline unsigned long RecordHeapBlocks() {
  const std::string path = ::testing::TempDir() + "record_heap_dump.txt";
  i_heapdump(path.c_str(), i_create_heap(I_HEAP_TAGREF, true));
  unsigned long blocks = 0;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      std::sscanf(line, " Allocated Blocks = %lu", &blocks);
    }
    std::fclose(f);
  }
  std::remove(path.c_str());
  return blocks;
}

// The common description of a new model of algorithm `alg`, with the
// sample count block `samples` ("Sample count: 0" for the plain count, or
// "Sample count:\r\n" and the class text).
inline std::string CommonText(const std::string& alg, const std::string& samples = "Sample count: 0") {
  return alg +
         " (v. 2.03)\r\n"
         "\r\n"
         "Created: unknown date/time\r\n"
         "User ID: (null)\r\n"
         "ID Source: (null)\r\n"
         "Windows Login: (null)\r\n"
         "\r\n"
         "Source file: (null)\r\n"
         "Exclusion set: (null)\r\n"
         "\r\n" +
         samples +
         "\r\n"
         "X variable count\r\n"
         "  Total: 0\r\n"
         "  Included: 0\r\n"
         "First X name: n/a\r\n"
         "Last X name: n/a\r\n"
         "\r\n"
         "Transforms:\r\n"
         "None\r\n"
         "\r\n"
         "Preprocessing: None\r\n"
         "Validation: None\r\n";
}

// ---- records for the tests ----

inline NVectorFloat* Floats(std::initializer_list<float> values) {
  auto* v = new NVectorFloat(1, static_cast<ULONG>(values.size()));
  ULONG i = 0;
  for (float f : values) v->Set(f, i++);
  return v;
}

inline NStringChar* Names(std::initializer_list<const char*> names) {
  auto* n = new NStringChar(1, static_cast<ULONG>(names.size()));
  ULONG i = 0;
  for (const char* s : names) n->Set(s, i++);
  return n;
}

inline TagRefPtr<TransformOptions> Recipe(std::initializer_list<ULONG> methods) {
  TagRefPtr<TransformOptions> t(new TransformOptions);
  const std::vector<ULONG> list(methods);
  EXPECT_TRUE(t->SetMethodList(static_cast<ULONG>(list.size()), list.data()));
  return t;
}

inline TransformOptions* SmoothThenDivide() {
  auto* t = new TransformOptions;
  const ULONG list[] = {tmSmooth, tmDivideBy};
  t->SetMethodList(2, list);
  t->SetSmoothWindow(7);
  return t;
}

// A recipe with every setting away from its default.
inline TagRefPtr<TransformOptions> FullRecipe() {
  TagRefPtr<TransformOptions> t = Recipe({1, 5, 7, 9, 10, 14});
  t->SetDerivativeWindow(9);
  t->SetSmoothWindow(13);
  t->SetNormalizeTo(42.0f);
  t->SetMultiplyChoice(1);
  t->SetMultiplyValue(0.25f);
  t->SetMultiplyRow(6);
  t->SetSubtractChoice(1);
  t->SetSubtractValue(-3.5f);
  t->SetSubtractVariable(8);
  t->SetDivideByChoice(6);
  t->SetDivideByVariable(2);
  t->SetDivideByMaskRow(3);
  t->SetDivideByUsesMask(true);
  t->SetBaselineChoice(2);
  t->SetBaselineSubtractSample(4);
  t->SetBaselineMaskRow(5);
  t->SetBaselineUsesMask(true);
  t->SetMSCMaskRow(7);
  t->SetMSCUsesMask(true);
  t->SetReservedWindow(17);
  t->SetAlignWindow(19);
  t->SetAlignTarget(21);
  t->SetDivideBySampleRow(23);
  t->SetWhittakerLambda(2500.0f);
  t->SetWhittakerP(0.125f);
  return t;
}

inline void ExpectSameSettings(const TransformOptions& a, const TransformOptions& b) {
  EXPECT_EQ(a.GetCount(), b.GetCount());
  for (ULONG i = 1; i <= a.GetCount(); ++i) EXPECT_EQ(a.GetMethod(i), b.GetMethod(i));
  EXPECT_EQ(a.GetLayoutMarker(), b.GetLayoutMarker());
  EXPECT_EQ(a.GetDerivativeWindow(), b.GetDerivativeWindow());
  EXPECT_EQ(a.GetSmoothWindow(), b.GetSmoothWindow());
  EXPECT_EQ(a.GetNormalizeTo(), b.GetNormalizeTo());
  EXPECT_EQ(a.GetMultiplyChoice(), b.GetMultiplyChoice());
  EXPECT_EQ(a.GetMultiplyValue(), b.GetMultiplyValue());
  EXPECT_EQ(a.GetMultiplyRow(), b.GetMultiplyRow());
  EXPECT_EQ(a.m_bySubtractByValue, b.m_bySubtractByValue);
  EXPECT_EQ(a.m_bySubtractAtVariable, b.m_bySubtractAtVariable);
  EXPECT_EQ(a.GetSubtractValue(), b.GetSubtractValue());
  EXPECT_EQ(a.GetSubtractVariable(), b.GetSubtractVariable());
  EXPECT_EQ(a.GetDivideByChoice(), b.GetDivideByChoice());
  EXPECT_EQ(a.GetDivideByVariable(), b.GetDivideByVariable());
  EXPECT_EQ(a.GetDivideByMaskRow(), b.GetDivideByMaskRow());
  EXPECT_EQ(a.GetDivideByUsesMask(), b.GetDivideByUsesMask());
  EXPECT_EQ(a.GetBaselineChoice(), b.GetBaselineChoice());
  EXPECT_EQ(a.GetBaselineSubtractSample(), b.GetBaselineSubtractSample());
  EXPECT_EQ(a.GetBaselineMaskRow(), b.GetBaselineMaskRow());
  EXPECT_EQ(a.GetBaselineUsesMask(), b.GetBaselineUsesMask());
  EXPECT_EQ(a.GetMSCMaskRow(), b.GetMSCMaskRow());
  EXPECT_EQ(a.GetMSCUsesMask(), b.GetMSCUsesMask());
  EXPECT_EQ(a.GetReservedWindow(), b.GetReservedWindow());
  EXPECT_EQ(a.GetAlignWindow(), b.GetAlignWindow());
  EXPECT_EQ(a.GetAlignTarget(), b.GetAlignTarget());
  EXPECT_EQ(a.GetDivideBySampleRow(), b.GetDivideBySampleRow());
  EXPECT_EQ(a.GetWhittakerLambda(), b.GetWhittakerLambda());
  EXPECT_EQ(a.GetWhittakerP(), b.GetWhittakerP());
}

// Links a model and sets every base field away from its default, with X
// names, an exclusion mark and a recipe.
inline void FillModel(ModelBase* m) {
  m->SetLinked(true);
  m->SetModelVersion(500);
  m->SetIncludedXCount(4);
  m->SetFactorCount(3);
  m->SetTotalXCount(5);
  m->SetLeaveOut(2);
  m->SetSampleCount(25);
  m->SetCalTransferInfo(1);
  m->SetScalingChoice(2);
  m->SetValidationChoice(1);
  m->SetSourceFile("C:\\data\\a.dat");
  m->SetCreationDate("12/01/2024");
  m->SetExclusionSet("Set 2");
  m->SetClassVarName("Grade");
  m->SetIDSource("Local");
  m->SetUserID("u1");
  m->SetWindowsLogin("analyst");
  m->SetFirstXName("w1");
  m->SetLastXName("w5");
  m->SetXNames(Names({"w1", "w2", "w3", "w4", "w5"}));
  m->SetXExclusionMark(new NMark(1, 1, 5));
  m->SetTransformOptions(SmoothThenDivide());
}

// A linked test model with every field away from its default.
inline TagRefPtr<TestModel> FilledModel() {
  TagRefPtr<TestModel> m(new TestModel("Filled", IDPLS));
  FillModel(m.get());
  return m;
}

inline void ExpectSameFields(const ModelBase& a, const ModelBase& b) {
  EXPECT_EQ(a.GetModelVersion(), b.GetModelVersion());
  EXPECT_EQ(a.GetIncludedXCount(), b.GetIncludedXCount());
  EXPECT_EQ(a.GetFactorCount(), b.GetFactorCount());
  EXPECT_EQ(a.GetTotalXCount(), b.GetTotalXCount());
  EXPECT_EQ(a.GetLeaveOut(), b.GetLeaveOut());
  EXPECT_EQ(a.GetSampleCount(), b.GetSampleCount());
  EXPECT_EQ(a.GetCalTransferInfo(), b.GetCalTransferInfo());
  EXPECT_EQ(a.GetKind(), b.GetKind());
  EXPECT_EQ(a.GetScalingChoice(), b.GetScalingChoice());
  EXPECT_EQ(a.GetValidationChoice(), b.GetValidationChoice());
  auto same = [](const char* x, const char* y) {
    EXPECT_EQ(x == nullptr, y == nullptr);
    if (x != nullptr && y != nullptr) {
      EXPECT_STREQ(x, y);
    }
  };
  same(a.GetName(), b.GetName());
  same(a.GetSourceFile(), b.GetSourceFile());
  same(a.GetCreationDate(), b.GetCreationDate());
  same(a.GetExclusionSet(), b.GetExclusionSet());
  same(a.GetClassVarName(), b.GetClassVarName());
  same(a.GetIDSource(), b.GetIDSource());
  same(a.GetUserID(), b.GetUserID());
  same(a.GetWindowsLogin(), b.GetWindowsLogin());
  same(a.GetStoredFirstXName(), b.GetStoredFirstXName());
  same(a.GetStoredLastXName(), b.GetStoredLastXName());
}

}  // namespace modeltest
