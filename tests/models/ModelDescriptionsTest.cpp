// The descriptions of the model kinds byte for byte ("\r\n" and the closing
// zero byte included), in one table of edge cases: optimal factors of one,
// three and 101 Ys, PLS-DA class texts, OSC settings, the PCA lines, twelve
// SIMCA classes, four KNN classes, CLS baselines, ALS constraints, the SMCR
// fraction, LWR with and without a Y name, and the values outside the name
// tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/models/ModelKindsSupport.h"

namespace {

using namespace kindtest;
using modeltest::WithZero;

// Builds one model per case, lets it write its description through Described, and compares the
// whole byte string with an expected text made of CommonText plus the lines of that kind. The
// table pairs a factory with its text, and one loop runs it, describing each model twice so that a
// text kept from the first call is also checked. Two further tests look at what stays behind: the
// error state after a SIMCA description, and the class text that also serves as the sample count
// text.
class ModelDescriptionsTest : public testsupport::ErrorScopeTest {};

// "Optimal factors: 1, 2, ..., 99,..." for 101 Ys valued 1 to 101.
std::string HundredAndOneLine() {
  // The loop adds 98 numbers to the first, so 99 are shown before ",...", which has no space in
  // front of it. The cut starts at 101 Ys: the case with 100 Ys below still lists them all.
  std::string line = "Optimal factors: 1";
  for (int i = 2; i <= 99; ++i) line += ", " + std::to_string(i);
  return line + ",...\r\n";
}

// Makes one component per listed factor count and returns the model without a tag, so the caller
// must take it over. EXPECT is used because the ASSERT macros of gtest only work in functions that
// return void.
ModelBase* Regression(ULONG kind, std::initializer_list<ULONG> factors) {
  auto* m = new ModelFBReg("m", kind);
  EXPECT_TRUE(m->CreateComponents(static_cast<ULONG>(factors.size())));
  // SetBestFactorCount numbers the Ys from 1, unlike GetComponent, which numbers them from 0.
  ULONG y = 1;
  for (ULONG f : factors) m->SetBestFactorCount(y++, f);
  return m;
}

// The model is built only when make is called, inside the loop and under the trace of its case,
// while the texts are all built along with the table.
struct Case {
  const char* what;
  std::function<ModelBase*()> make;
  std::string text;
};

TEST_F(ModelDescriptionsTest, EveryKindDescribesItselfByteForByte) {
  const Case cases[] = {
      {"PLS with three Ys", [] { return Regression(IDPLS, {4, 5, 6}); },
       CommonText("PLS") + "Optimal factors: 4, 5, 6\r\n# OSC components: 0"},
      {"PCR with 101 Ys",
       [] {
         auto* m = new ModelFBReg("m", IDPCR);
         EXPECT_TRUE(m->CreateComponents(101));
         // Each Y gets its own number as its factor count, so the line shows which Ys were listed:
         // it must stop after 99.
         for (ULONG y = 1; y <= 101; ++y) m->SetBestFactorCount(y, y);
         return m;
       },
       CommonText("PCR") + HundredAndOneLine() + "# OSC components: 0"},
      {"PLS with 100 Ys shows them all",
       [] {
         auto* m = new ModelFBReg("m", IDPLS);
         EXPECT_TRUE(m->CreateComponents(100));
         for (ULONG y = 1; y <= 100; ++y) m->SetBestFactorCount(y, 7);
         return m;
       },
       [] {
         // This lambda is called on the spot, so the field receives the finished string. It holds
         // one 7 and then 99 more, 100 in all and without an ellipsis.
         std::string line = "Optimal factors: 7";
         for (int i = 2; i <= 100; ++i) line += ", 7";
         return CommonText("PLS") + line + "\r\n# OSC components: 0";
       }()},
      {"PLS without components", [] { return new ModelFBReg("m", IDPLS); },
       CommonText("PLS") + "Optimal factors: 1\r\n# OSC components: 0"},
      {"PLS with OSC",
       [] {
         auto* m = static_cast<ModelFBReg*>(Regression(IDPLS, {2}));
         // The tolerance appears in brackets as 1.0e-03 when there are OSC components; the cases
         // with 0 components show no brackets.
         m->SetOSC(3, 0.001f);
         return m;
       },
       CommonText("PLS") + "Optimal factors: 2\r\n# OSC components: 3 (1.0e-03)"},
      {"PLS-DA with eleven classes",
       [] {
         auto* m = static_cast<ModelFBReg*>(Regression(IDPLSDA, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
         m->SetYNames(Names({"10", "20", "30", "40", "50", "60", "70", "80", "90", "100", "-5"}));
         // The last size, 11.9, must come out as 11: sizes are cut to whole numbers, not rounded.
         // Eleven classes also force a line break after the tenth, where the comma is dropped.
         m->SetClassSizes(Floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11.9f}));
         m->SetClassVarName("Grade");
         return m;
       },
       CommonText("PLS-DA",
                  "Sample count:\r\n10(1), 20(2), 30(3), 40(4), 50(5), 60(6), 70(7), 80(8), 90(9), 100(10)\r\n-5(11)") +
           "Optimal factors: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11\r\nClass Variable: Grade\r\n# OSC components: 0"},
      {"PLS-DA whose sizes do not match its classes",
       [] {
         auto* m = static_cast<ModelFBReg*>(Regression(IDPLSDA, {1, 2}));
         m->SetYNames(Names({"1", "2"}));
         // One size for two class names: the sample count then reads 0 instead of a partial list.
         m->SetClassSizes(Floats({4}));
         return m;
       },
       CommonText("PLS-DA", "Sample count:\r\n0") +
           "Optimal factors: 1, 2\r\nClass Variable: Not available\r\n# OSC components: 0"},
      {"PCA with probability and Q thresholds",
       [] {
         auto* m = new ModelPCA("m");
         m->SetOptimalFactors(3);
         m->SetProbability(0.95f);
         // Setting this array is what brings in the line about Q threshold info; the new PCA model
         // below has no such line.
         m->SetQcrit(Grid(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
         return m;
       },
       CommonText("PCA") + "Optimal factor: 3\r\nProbability: 0.9500\r\nContains Q Threshold Info\r\n"},
      {"a new PCA model", [] { return new ModelPCA("m"); },
       CommonText("PCA") + "Optimal factor: 0\r\nProbability: 0.0000\r\n"},
      {"SIMCA with twelve classes",
       [] {
         auto* m = new ModelSIMCA("m");
         EXPECT_TRUE(m->CreateClassModels(12));
         // Class c gets the value c + 1, the size 10 + c and c % 4 + 1 optimal factors. Class 5
         // thus has value 6, size 15 and 2 factors, shown as "6 (15)". Twelve classes show both
         // row lengths: three per row for the samples, ten per row for the factors.
         for (ULONG c = 0; c < 12; ++c) m->SetClassSettings(c, 5, 1.0f + c, 10 + c, 4, 0, c % 4 + 1, 1.0f, 0, 0);
         m->SetProbThreshold(0.95f);
         m->SetScope(1);
         m->SetClassVarName("Origin");
         return m;
       },
       CommonText("SIMCA",
                  "Sample count:\r\n1 (10), 2 (11), 3 (12)\r\n4 (13), 5 (14), 6 (15)\r\n7 (16), 8 (17), 9 (18)\r\n"
                  "10 (19), 11 (20), 12 (21)") +
           "Scope: Global\r\nProb. threshold: 0.950\r\nClass Variable: Origin\r\nTotal classes: 12\r\n"
           "Optimal factors:\r\n1, 2, 3, 4, 1, 2, 3, 4, 1, 2\r\n3, 4\r\n"},
      {"SIMCA with three classes on one line",
       [] {
         auto* m = new ModelSIMCA("m");
         EXPECT_TRUE(m->CreateClassModels(3));
         const ULONG sizes[] = {10, 12, 9};
         for (ULONG c = 0; c < 3; ++c) m->SetClassSettings(c, 5, 1.0f + c, sizes[c], 4, 0, 2, 1.0f, 0, 0);
         return m;
       },
       CommonText("SIMCA", "Sample count:\r\n1 (10), 2 (12), 3 (9)") +
           "Scope: Local\r\nProb. threshold: Not available\r\nClass Variable: Not available\r\nTotal classes: 3\r\n"
           "Optimal factors:\r\n2, 2, 2\r\n"},
      {"a new SIMCA model", [] { return new ModelSIMCA("m"); },
       CommonText("SIMCA", "Sample count:\r\n") +
           "Scope: Local\r\nProb. threshold: Not available\r\nClass Variable: Not available\r\nTotal classes: 0\r\n"
           "Optimal factors:\r\n"},
      {"KNN with four classes",
       [] {
         auto* m = new ModelKNN("m");
         // Dimension 0 runs first, so the first four values are the classes 1, 2, 3 and 7 and the
         // last four their sizes 5, 6, 7 and 1. The fourth class starts a new row.
         m->SetClassInfo(Grid(4, 2, {1, 2, 3, 7, 5, 6, 7, 1}));
         m->SetOptimalNeighbors(3);
         return m;
       },
       CommonText("KNN", "Sample count:\r\n1 (5), 2 (6), 3 (7)\r\n7 (1)") +
           "Class Variable: Not available\r\nOptimal neighbors: 3"},
      {"CLS with a linear baseline",
       [] {
         auto* m = new ModelCLS("m");
         m->SetNumPures(2);
         m->SetProbThreshold(0.99f);
         m->SetBaselineChoice(2);
         return m;
       },
       CommonText("CLS") + "# of Pures: 2\r\nProb Threshold: 0.9900\r\nBaseline: Linear"},
      {"CLS with a baseline choice outside the table",
       [] {
         auto* m = new ModelCLS("m");
         m->SetBaselineChoice(7);
         return m;
       },
       CommonText("CLS") + "# of Pures: 0\r\nProb Threshold: 0.0000\r\nBaseline: Illegal value=7"},
      {"ALS with non-negativity on both",
       [] {
         auto* m = new ModelALS("m");
         m->SetNumSources(3);
         // The order is unimodal amounts, non-negative amounts, unimodal profiles, non-negative
         // profiles, closure. Here the second and fourth are set, and closure 1 reads "Amounts".
         m->SetConstraints(0, 1, 0, 1, 1);
         return m;
       },
       CommonText("ALS") +
           "Assumed # of Sources: 3\r\nClosure Choice: Amounts\r\nNon-negativity constraints: Amounts & Profiles\r\n"
           "Unimodality constraints: None"},
      {"ALS with unimodal profiles and a closure outside the table",
       [] {
         auto* m = new ModelALS("m");
         // The 7 shows that a flag need not be 1 to count as set, and closure 3 is printed as a
         // number because it has no name.
         m->SetConstraints(0, 0x100, 7, 0, 3);  // 0x100 keeps a zero byte
         return m;
       },
       CommonText("ALS") +
           "Assumed # of Sources: 0\r\nClosure Choice: Illegal value=3\r\nNon-negativity constraints: None\r\n"
           "Unimodality constraints: Profiles"},
      {"SMCR with solution 11 of 21",
       [] {
         auto* m = new ModelSMCR("m");
         m->SetFactorCount(4);
         // The fraction counts steps from the first solution: (11 - 1) / (21 - 1) = 0.50, whereas
         // 11 / 21 would print 0.52.
         m->SetOptimalSolution(11);
         m->SetSolutionCount(21);
         return m;
       },
       CommonText("MCR") + "Assumed # of Sources: 4\r\nOptimal solution: 0.50 (= 11 of 21)"},
      {"SMCR with a single solution",
       [] {
         auto* m = new ModelSMCR("m");
         m->SetOptimalSolution(1);
         // With one solution there are no steps to divide by; the fraction must still be 0.00.
         m->SetSolutionCount(1);
         return m;
       },
       CommonText("MCR") + "Assumed # of Sources: 0\r\nOptimal solution: 0.00 (= 1 of 1)"},
      {"a new SMCR model", [] { return new ModelSMCR("m"); },
       CommonText("MCR") + "Assumed # of Sources: 0\r\nOptimal solution: 0.00 (= 0 of 0)"},
      {"LWR without a Y name",
       [] {
         auto* m = new ModelLWR("m");
         m->SetBestNumFactors(4);
         m->SetBestNumNeighbors(30);
         m->SetRegressionAlg(IDPLS);
         return m;
       },
       CommonText("LWR") +
           "Best Number of Factors: 4\r\nBest Number of Neighbors: 30\r\nRegression Alg: PLS\r\n"
           "Y Variable: Not available\r\n"},
      {"LWR of PCR with a Y name",
       [] {
         auto* m = new ModelLWR("m");
         m->SetRegressionAlg(IDPCR);
         m->SetYName("Octane");
         return m;
       },
       CommonText("LWR") +
           "Best Number of Factors: 0\r\nBest Number of Neighbors: 0\r\nRegression Alg: PCR\r\nY Variable: Octane\r\n"},
      {"LWR of an algorithm outside the table", [] { return new ModelLWR("m"); },
       CommonText("LWR") +
           "Best Number of Factors: 0\r\nBest Number of Neighbors: 0\r\nRegression Alg: Illegal value=0\r\n"
           "Y Variable: Not available\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Owned holds the model until the end of this pass, so both descriptions come from the same
    // object.
    Owned<ModelBase> m(c.make());
    EXPECT_EQ(Described(m.get()), WithZero(c.text));
    // Described again: the kept texts give the same bytes.
    EXPECT_EQ(Described(m.get()), WithZero(c.text));
  }
}

TEST_F(ModelDescriptionsTest, TheSIMCAThresholdLineIsAlsoPosted) {
  Owned<ModelSIMCA> m(new ModelSIMCA("m"));
  m->SetProbThreshold(0.5f);
  // The text is covered by the table; this call matters only for what it leaves in the error
  // state.
  Described(m.get());
  EXPECT_EQ(err_IsError(), nullptr);  // a plain message, no error
}

TEST_F(ModelDescriptionsTest, ClassTextsAreKeptAsTheSampleCountText) {
  Owned<ModelKNN> knn(new ModelKNN("m"));
  knn->SetClassInfo(Grid(2, 2, {1, 2, 8, 9}));
  EXPECT_STREQ(knn->GetClassSampleText(), "1 (8), 2 (9)");
  // Other classes are set after the text has been read, and the text must not follow them.
  knn->SetClassInfo(Grid(1, 2, {5, 5}));  // built once
  EXPECT_STREQ(knn->GetClassSampleText(), "1 (8), 2 (9)");
  EXPECT_STREQ(knn->GetSampleCountText(), "1 (8), 2 (9)");

  Owned<ModelFBReg> pls(new ModelFBReg("m", IDPLS));
  EXPECT_EQ(pls->GetClassSampleText(), nullptr);  // not PLS-DA
  // Without class texts the sample count text is simply the number.
  pls->SetSampleCount(7);
  EXPECT_STREQ(pls->GetSampleCountText(), "7");
}

}  // namespace
