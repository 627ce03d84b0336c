// The string tables of the language modules: every declared message code has
// a text in every module, and the printf directives of each text take exactly
// the typed parameters its error record carries.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "tests/language/LangModuleSupport.h"
#include "tests/language/MessageCodeTables.h"

namespace {

using namespace langtest;

struct Entry {
  UINT id;
  const char* text;
};
const Entry kEnglishTable[] = {
#include "language/strings_en.inc"
};
const Entry kChineseTable[] = {
#include "language/strings_zh.inc"
};

// The parameter kinds that a directive takes, in the way the message
// formatter reads a directive: at most one flag out of " #+-0", width
// digits, optionally "." and precision digits, then the conversion. 'd'
// stands for the floating directives, which take a float or a double.
// Returns the sequence, or nothing when a directive is malformed.
std::optional<std::string> Directives(const char* text) {
  std::string kinds;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    if (*p != '\0' && std::strchr(" #+-0", *p) != nullptr) ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.') {
      ++p;
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    if (*p == '\0') return std::nullopt;
    if (*p == 's') {
      kinds += 's';
    } else if (std::strchr("cCdio", *p) != nullptr) {
      kinds += 'i';
    } else if (std::strchr("uxX", *p) != nullptr) {
      kinds += 'u';
    } else if (std::strchr("eEfgG", *p) != nullptr) {
      kinds += 'd';
    } else if (*p == 'p') {
      kinds += 'p';
    } else {
      return std::nullopt;
    }
  }
  return kinds;
}

// What the directives must read for the declared parameter types.
std::string ExpectedDirectives(const char* types) {
  std::string kinds = types;
  for (char& c : kinds) {
    if (c == 'f') c = 'd';
  }
  return kinds;
}

std::map<UINT, std::string> TableOf(const Entry* begin, const Entry* end) {
  std::map<UINT, std::string> table;
  for (const Entry* e = begin; e != end; ++e) {
    EXPECT_TRUE(table.emplace(e->id, e->text).second) << "id " << e->id << " appears twice";
  }
  return table;
}

TEST(MessageTextTest, DirectiveParserReadsTheFormatterGrammar) {
  EXPECT_EQ(Directives("plain"), "");
  EXPECT_EQ(Directives("%s and %i, %u%%, %.2e %5.2f %-3d %#x %p %G"), "siuddiupd");
  EXPECT_EQ(Directives("100%% sure"), "");
  EXPECT_EQ(Directives("bad %ld"), std::nullopt);  // length modifiers are not recognised
  EXPECT_EQ(Directives("dangling %"), std::nullopt);
}

TEST(MessageTextTest, BothTablesHoldTheSameIdsWithTheSameDirectives) {
  const auto english = TableOf(std::begin(kEnglishTable), std::end(kEnglishTable));
  const auto chinese = TableOf(std::begin(kChineseTable), std::end(kChineseTable));
  for (const auto& [id, text] : english) {
    auto other = chinese.find(id);
    ASSERT_NE(other, chinese.end()) << "id " << id << " has no Chinese text";
    auto a = Directives(text.c_str());
    auto b = Directives(other->second.c_str());
    ASSERT_TRUE(a.has_value()) << "id " << id << ": malformed directive in \"" << text << "\"";
    ASSERT_TRUE(b.has_value()) << "id " << id << ": malformed directive in \"" << other->second << "\"";
    EXPECT_EQ(*a, *b) << "id " << id;
    // A text must fit a ring buffer (254 bytes and the terminator).
    EXPECT_LE(text.size(), 254u) << "id " << id;
    EXPECT_LE(other->second.size(), 254u) << "id " << id;
  }
  for (const auto& entry : chinese) {
    EXPECT_TRUE(english.count(entry.first)) << "id " << entry.first << " has no English text";
  }
}

// Checked through the built modules themselves, so that what is compiled in
// is what is verified.
TEST(MessageTextTest, EveryDeclaredCodeHasMatchingTextsInEveryModule) {
  for (const char* name : {kChinese, kEnglish}) {
    HMODULE module = LoadModule(name);
    ASSERT_NE(module, nullptr) << name;
    for (const MessageCodeEntry& m : kMessageCodes) {
      char text[255] = {};
      ASSERT_GT(LoadStringA(module, m.code, text, sizeof text), 0) << name << ": no text for " << m.code;
      auto kinds = Directives(text);
      ASSERT_TRUE(kinds.has_value()) << name << " " << m.code << ": malformed directive in \"" << text << "\"";
      EXPECT_EQ(*kinds, ExpectedDirectives(m.types)) << name << " " << m.code << ": \"" << text << "\"";
    }
  }
}

TEST(MessageTextTest, ModulesCarryTheirOwnTables) {
  HMODULE chinese = LoadModule(kChinese);
  HMODULE english = LoadModule(kEnglish);
  ASSERT_NE(chinese, nullptr);
  ASSERT_NE(english, nullptr);
  char a[255] = {}, b[255] = {};
  LoadStringA(chinese, 10178, a, sizeof a);
  LoadStringA(english, 10178, b, sizeof b);
  EXPECT_STREQ(a, "数值溢出");
  EXPECT_STREQ(b, "Numeric overflow.");
  EXPECT_STREQ(kChineseTable[0].text, "QelvLanguage");
}

}  // namespace
