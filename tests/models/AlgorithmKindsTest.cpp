// The algorithm kinds table: every kind found by its code, name, holder and
// option set with the same line; the model records shared by several kinds
// (23) told apart by kind or name, the exceptions to the type-code ranges
// (LWR's record 53, PLS-DA's options 41) as plain lines; unknown codes and
// names found nowhere; the names of the kinds of each model transfer.
#include <gtest/gtest.h>

#include <string>

#include "foundation/TagRefTypes.h"
#include "interfaces/ModelTypes.h"
#include "models/AlgorithmKinds.h"

namespace {

using algkinds::AlgorithmKind;

// These lines are the expected kinds table, written out by hand, and the tests hold the lookups of
// algkinds against them. The first test walks each line through the lookups and expects the same
// entry back; the others try codes and names of no kind, the shared model record, and the transfer
// and saving settings. A zero in modelType, holderType or optionsType means that the kind has no
// such record, and a lookup by zero must then find nothing.
struct KindCase {
  const char* name;
  ULONG kind, modelType, holderType, optionsType;
  bool classModel;
  algkinds::Transfer transfer;
  const char* modelName;  // ModelAlgorithmName
};

// HCA has a name but no model record, so ModelAlgorithmName answers "None" for it; in the other
// ten lines modelName repeats name.
const KindCase kKindCases[] = {
    {"HCA", IDHCA, 0, 0, TAGREF_TYPE_HCA_OPTIONS, false, algkinds::TransferNone, "None"},
    {"PCA", IDPCA, 20, 51, 31, false, algkinds::TransferClasses, "PCA"},
    {"KNN", IDKNN, 19, 50, 30, true, algkinds::TransferClasses, "KNN"},
    {"SIMCA", IDSIMCA, 21, 52, 34, true, algkinds::TransferClasses, "SIMCA"},
    {"PLS", IDPLS, 23, 45, 33, false, algkinds::TransferRegression, "PLS"},
    {"PCR", IDPCR, 23, 46, 32, false, algkinds::TransferRegression, "PCR"},
    {"CLS", IDCLS, 18, 49, 28, false, algkinds::TransferRegression, "CLS"},
    {"MCR", IDCRES, 17, 48, 27, false, algkinds::TransferNone, "MCR"},
    {"ALS", IDALS, 16, 47, 26, false, algkinds::TransferNone, "ALS"},
    {"PLS-DA", IDPLSDA, 23, 44, 41, true, algkinds::TransferNone, "PLS-DA"},
    {"LWR", IDLWR, 53, 0, 0, false, algkinds::TransferNone, "LWR"},
};

TEST(AlgorithmKindsTest, EveryKindIsFoundByItsCodeNameHolderAndOptions) {
  // The loop visits only the lines above, so without this count a kind added to the table but not
  // listed here would go unnoticed.
  ASSERT_EQ(algkinds::All().size(), std::size(kKindCases));
  for (const KindCase& c : kKindCases) {
    SCOPED_TRACE(c.name);
    const AlgorithmKind* k = algkinds::ByKind(c.kind);
    ASSERT_NE(k, nullptr);
    EXPECT_STREQ(k->name, c.name);
    EXPECT_EQ(k->modelType, c.modelType);
    EXPECT_EQ(k->holderType, c.holderType);
    EXPECT_EQ(k->optionsType, c.optionsType);
    EXPECT_EQ(k->classModel, c.classModel);
    EXPECT_EQ(k->transfer, c.transfer);
    // From here on pointers are compared, not contents: a lookup must end at the very entry that
    // ByKind gave.
    EXPECT_EQ(algkinds::ByName(c.name), k);
    EXPECT_EQ(&algkinds::Of(k->id), k);
    // HCA and LWR both have holder 0. A lookup that matched zero like another code would give one
    // of them for a missing holder, so null is expected.
    EXPECT_EQ(algkinds::ByHolderType(c.holderType), c.holderType != 0 ? k : nullptr);
    EXPECT_EQ(algkinds::IsHolderType(c.holderType), c.holderType != 0);
    EXPECT_EQ(algkinds::ByOptionsType(c.optionsType), c.optionsType != 0 ? k : nullptr);
    EXPECT_EQ(algkinds::ByModel(c.modelType, c.kind), c.modelType != 0 ? k : nullptr);
    EXPECT_EQ(algkinds::IsModelRecordType(c.modelType), c.modelType != 0);
    EXPECT_STREQ(algkinds::ModelAlgorithmName(c.kind), c.modelName);
  }
}

TEST(AlgorithmKindsTest, CodesAndNamesOfNoKindAreFoundNowhere) {
  // The braces give the list one element type, which the loop needs, since the constants and the
  // literal may differ in type.
  for (ULONG kind : {ULONG{NO_ALGO}, ULONG{IDXFORM}, ULONG{IDLIN}, ULONG{IDMAX}, ULONG{99}}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(algkinds::ByKind(kind), nullptr);
    EXPECT_STREQ(algkinds::ModelAlgorithmName(kind), "None");
  }
  // Names match whole and by case: "pls" and "PLSDA" miss although "PLS" and "PLS-DA" are kinds.
  // "None" is the answer for no kind and not itself a name.
  for (const char* name : {"", "pls", "PLSDA", "SMCR", "None"}) EXPECT_EQ(algkinds::ByName(name), nullptr) << name;
  EXPECT_EQ(algkinds::ByName(nullptr), nullptr);
  // The data-subset options (35) and the records that are no model.
  for (ULONG type : {0u, 25u, 35u, 36u, 42u, 43u}) EXPECT_EQ(algkinds::ByOptionsType(type), nullptr) << type;
  // 22 and 24 lie on both sides of the shared record 23, 54 follows LWR's 53, and 44 is a holder
  // type, not a model record.
  for (ULONG type : {0u, 22u, 24u, 25u, 44u, 54u}) EXPECT_FALSE(algkinds::IsModelRecordType(type)) << type;
  // Holder types run from 44 to 52, so 43 and 53 test the edges.
  for (ULONG type : {0u, 43u, 53u, 23u}) {
    EXPECT_EQ(algkinds::ByHolderType(type), nullptr) << type;
    EXPECT_FALSE(algkinds::IsHolderType(type)) << type;
  }
}

// A record of one kind answers for that kind whatever its kind word or the
// name asked with; the factor-regression record needs its kind or name.
TEST(AlgorithmKindsTest, ASharedModelRecordIsToldApartByKindOrName) {
  struct ByModelCase {
    ULONG modelType, kind;
    const char* expected;  // null: no line
  };
  // With {16, IDPLS} the record type alone decides and gives ALS. The pair {22, IDSIMCA} shows the
  // reverse: a known kind does not rescue an unknown record type.
  const ByModelCase byModel[] = {
      {23, IDPLS, "PLS"}, {23, IDPCR, "PCR"},  {23, IDPLSDA, "PLS-DA"}, {23, NO_ALGO, nullptr}, {23, IDPCA, nullptr},
      {20, IDPCA, "PCA"}, {20, NO_ALGO, "PCA"}, {16, IDPLS, "ALS"},      {53, IDLWR, "LWR"},     {53, NO_ALGO, "LWR"},
      {22, IDSIMCA, nullptr}, {0, IDHCA, nullptr},
  };
  for (const ByModelCase& c : byModel) {
    SCOPED_TRACE(std::to_string(c.modelType) + " kind " + std::to_string(c.kind));
    const AlgorithmKind* k = algkinds::ByModel(c.modelType, c.kind);
    if (c.expected == nullptr) {
      EXPECT_EQ(k, nullptr);
    } else {
      ASSERT_NE(k, nullptr);
      EXPECT_STREQ(k->name, c.expected);
    }
  }
  struct ByNameCase {
    ULONG modelType;
    const char* name;
    const char* expected;
  };
  // The pair {0, "HCA"} must miss although HCA's line has model type 0, because zero means no
  // record.
  const ByNameCase byName[] = {
      {23, "PLS", "PLS"},     {23, "PCR", "PCR"},   {23, "PLS-DA", "PLS-DA"}, {23, "PCA", nullptr},
      {23, nullptr, nullptr}, {23, "", nullptr},    {21, "SIMCA", "SIMCA"},   {21, "anything", "SIMCA"},
      {19, nullptr, "KNN"},   {53, "LWR", "LWR"},   {24, "PLS", nullptr},     {0, "HCA", nullptr},
  };
  for (const ByNameCase& c : byName) {
    // Adding a null char pointer to a std::string is undefined, so the trace text replaces it.
    SCOPED_TRACE(std::to_string(c.modelType) + " " + (c.name != nullptr ? c.name : "(null)"));
    const AlgorithmKind* k = algkinds::ByModelTypeAndName(c.modelType, c.name);
    if (c.expected == nullptr) {
      EXPECT_EQ(k, nullptr);
    } else {
      ASSERT_NE(k, nullptr);
      EXPECT_STREQ(k->name, c.expected);
    }
  }
}

TEST(AlgorithmKindsTest, SavingAndTransferComeFromTheKindsLine) {
  // PLS-DA shares record 23 with PLS and PCR but is not named here, because its own line has no
  // transfer.
  EXPECT_EQ(algkinds::NamesWithTransfer(algkinds::TransferRegression), "PLS, PCR, CLS.");
  EXPECT_EQ(algkinds::NamesWithTransfer(algkinds::TransferClasses), "PCA, KNN, SIMCA.");
  // PLS and PCR agree in record type and transfer yet differ in saving, so saving cannot be
  // derived from either.
  EXPECT_EQ(algkinds::ByKind(IDPLS)->saving, algkinds::SavePLS);
  EXPECT_EQ(algkinds::ByKind(IDPCR)->saving, algkinds::SaveRegression);
  EXPECT_EQ(algkinds::ByKind(IDKNN)->saving, algkinds::SaveText);
  EXPECT_EQ(algkinds::ByKind(IDPLSDA)->saving, algkinds::SaveBinary);
  EXPECT_EQ(algkinds::ByKind(IDHCA)->saving, algkinds::SaveNone);
}

}  // namespace
