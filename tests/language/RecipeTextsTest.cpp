// The recipe's texts in the language modules: every string-resource id the
// preprocessing recipe names (1265 to 1298) has a text in both modules, and
// the English one is the recipe's own name text.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "models/TransformOptions.h"

namespace {

struct Entry {
  unsigned id;
  const char* text;
};
const Entry kEnglish[] = {
#include "language/strings_en.inc"
};
const Entry kChinese[] = {
#include "language/strings_zh.inc"
};

template <size_t N>
std::map<unsigned, std::string> Table(const Entry (&entries)[N]) {
  std::map<unsigned, std::string> table;
  for (const Entry& e : entries) table.emplace(e.id, e.text);
  return table;
}

// Every (id, English text) pair the recipe names.
std::map<unsigned, std::string> RecipeTexts() {
  std::map<unsigned, std::string> texts;
  for (ULONG code = 1; code <= kTransformMethodCodes; ++code) {
    texts[TransformOptions::MethodTextId(code)] = TransformOptions::MethodName(code);
  }
  for (LONG kind = 0; kind <= 6; ++kind) {
    texts[TransformOptions::DivideByChoiceTextId(kind)] = TransformOptions::DivideByChoiceName(kind);
  }
  for (LONG kind = 0; kind <= 3; ++kind) {
    texts[TransformOptions::BaselineChoiceTextId(kind)] = TransformOptions::BaselineChoiceName(kind);
  }
  for (LONG choice = 0; choice <= 1; ++choice) {
    texts[TransformOptions::MultiplyChoiceTextId(choice)] = TransformOptions::MultiplyChoiceName(choice);
  }
  return texts;
}

TEST(RecipeTexts, BothModulesHoldEveryRecipeText) {
  const auto english = Table(kEnglish);
  const auto chinese = Table(kChinese);
  const auto recipe = RecipeTexts();
  EXPECT_EQ(recipe.size(), 27u);
  for (const auto& [id, text] : recipe) {
    SCOPED_TRACE(id);
    EXPECT_GE(id, 1265u);
    EXPECT_LE(id, 1298u);
    ASSERT_EQ(english.count(id), 1u);
    EXPECT_EQ(english.at(id), text);
    ASSERT_EQ(chinese.count(id), 1u);
    EXPECT_FALSE(chinese.at(id).empty());
  }
  // Nothing else of the range is claimed by either module.
  for (unsigned id = 1265; id <= 1298; ++id) {
    EXPECT_EQ(english.count(id), recipe.count(id)) << id;
    EXPECT_EQ(chinese.count(id), recipe.count(id)) << id;
  }
}

}  // namespace
