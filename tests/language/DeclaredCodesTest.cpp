// The code tables of the layers (MessageCodeTables.h) are the one list of
// message codes: each code is listed once, every table is joined, and every
// message code the sources declare is named from a table and passes the
// parameters listed there, so that MessageTextTest holds each language
// module to a text for it whose directives take exactly those parameters.
//
// The sources of the layers are read as text: each err_Declare and
// err_DeclareCode call whose code is a table name, a number or a named
// constant with a number (an enum or constexpr definition anywhere in those
// layers) is checked; a number or a local constant is refused, since the
// table is where a code gets its name and parameters. A declaration whose
// code comes from a variable (a helper that takes the code as argument)
// cannot be resolved here; that is why no constant that looks like a code
// name (ERR_CODE_*, DWERR_*, kErr*) may be defined outside the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/language/MessageCodeTables.h"

#ifndef VELMARIN_SOURCE_DIR
#error "VELMARIN_SOURCE_DIR must name the source tree"
#endif

namespace {

namespace fs = std::filesystem;
using langtest::kMessageCodes;
using langtest::MessageCodeEntry;

// The layers whose declarations reach the language modules.
const char* const kLayers[] = {"foundation", "core", "models", "warehouse", "algorithms", "dialogs"};

// The text with comments blanked out (string and character literals kept).
std::string WithoutComments(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // A raw string is copied to its delimiter; others up to the closing quote.
      if (c == '"' && i > 0 && text[i - 1] == 'R') {
        const size_t open = text.find('(', i);
        const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
        const size_t end = text.find(close, open);
        const size_t stop = end == std::string::npos ? text.size() : end + close.size();
        out.append(text, i, stop - i);
        i = stop;
        continue;
      }
      size_t j = i + 1;
      while (j < text.size() && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text, i, j - i);
      i = j;
    } else if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? text.size() : end + 2;
      for (size_t k = i; k < stop; ++k)
        if (text[k] == '\n') out += '\n';
      i = stop;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// The top-level arguments of the call whose opening parenthesis is at
// `open`, trimmed; nothing when the parenthesis is not closed.
std::optional<std::vector<std::string>> CallArguments(const std::string& text, size_t open) {
  std::vector<std::string> args(1);
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      args.back().append(text, i, j + 1 - i);
      i = j;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      if (depth++ == 0) continue;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) {
        for (std::string& a : args) {
          const size_t first = a.find_first_not_of(" \t\r\n");
          const size_t last = a.find_last_not_of(" \t\r\n");
          a = first == std::string::npos ? std::string() : a.substr(first, last - first + 1);
        }
        return args;
      }
    } else if (c == ',' && depth == 1) {
      args.emplace_back();
      continue;
    }
    args.back() += c;
  }
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) { return IsDigit(c) || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The value of a decimal literal of at most nine digits (with any of the
// suffixes u, U, l, L), or nothing.
std::optional<unsigned> Number(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  if (digits == 0 || digits > 9) return std::nullopt;
  for (size_t i = digits; i < text.size(); ++i)
    if (std::string("uUlL").find(text[i]) == std::string::npos) return std::nullopt;
  return static_cast<unsigned>(std::stoul(text.substr(0, digits)));
}

char TypeLetter(const std::string& type) {
  static const std::map<std::string, char> letters = {
      {"ERR_PARAM_STRING", 's'}, {"ERR_PARAM_INT", 'i'},    {"ERR_PARAM_UNSIGNED", 'u'},
      {"ERR_PARAM_FLOAT", 'f'},  {"ERR_PARAM_DOUBLE", 'd'}, {"ERR_PARAM_POINTER", 'p'},
  };
  if (auto it = letters.find(type); it != letters.end()) return it->second;
  if (auto n = Number(type); n && *n >= 1 && *n <= 6) return "siufdp"[*n - 1];
  return '?';
}

struct Source {
  std::string path;  // relative to the source tree
  std::string text;  // without comments
};

// The files of the layers with one of the extensions, comments blanked out.
std::vector<Source> ReadLayers(const std::vector<std::string>& extensions) {
  std::vector<Source> sources;
  const fs::path root = VELMARIN_SOURCE_DIR;
  for (const char* layer : kLayers) {
    if (!fs::is_directory(root / layer)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      sources.push_back({fs::relative(entry.path(), root).string(), WithoutComments(text.str())});
    }
  }
  return sources;
}

bool IsMessageCode(unsigned n) { return (n >= 10000 && n <= 10999) || (n >= 20000 && n <= 20999); }

// Named numbers of the layers: "NAME = 12345" in enums and constants.
std::map<std::string, unsigned> NamedNumbers(const std::vector<Source>& sources) {
  std::map<std::string, unsigned> names;
  for (const Source& s : sources) {
    const std::string& t = s.text;
    for (size_t eq = t.find('='); eq != std::string::npos; eq = t.find('=', eq + 1)) {
      if ((eq + 1 < t.size() && t[eq + 1] == '=') || (eq > 0 && std::string("=!<>+-*/%&|^").find(t[eq - 1]) != std::string::npos))
        continue;  // a comparison or a compound assignment
      size_t end = eq;
      while (end > 0 && (t[end - 1] == ' ' || t[end - 1] == '\t')) --end;
      size_t begin = end;
      while (begin > 0 && IsNameChar(t[begin - 1])) --begin;
      if (begin == end || IsDigit(t[begin])) continue;
      size_t v = eq + 1;
      while (v < t.size() && (t[v] == ' ' || t[v] == '\t')) ++v;
      size_t stop = v;
      while (stop < t.size() && IsNameChar(t[stop])) ++stop;
      if (auto n = Number(t.substr(v, stop - v))) names[t.substr(begin, end - begin)] = *n;
    }
  }
  return names;
}

// The codes of the tables by name.
std::map<std::string, unsigned> TableNames() {
  std::map<std::string, unsigned> names;
  for (const MessageCodeEntry& m : kMessageCodes) names[m.name] = m.code;
  return names;
}

// How a declaration names its code.
enum class Named { kByTable, kByNumber, kByLocalConstant };

struct Declaration {
  std::string where;
  std::string types;
  Named named;
};

// Resolved declarations by code: `table` holds the names of the code tables,
// `local` the other named numbers of the sources.
std::map<unsigned, std::vector<Declaration>> Declarations(const std::vector<Source>& sources,
                                                          const std::map<std::string, unsigned>& table,
                                                          const std::map<std::string, unsigned>& local) {
  static const std::string kName = "err_Declare";
  std::map<unsigned, std::vector<Declaration>> found;
  for (const Source& s : sources) {
    const std::string& t = s.text;
    for (size_t at = t.find(kName); at != std::string::npos; at = t.find(kName, at + 1)) {
      if (at > 0 && IsNameChar(t[at - 1])) continue;
      size_t after = at + kName.size();
      const bool codeOnly = t.compare(after, 4, "Code") == 0;
      if (codeOnly) after += 4;
      while (after < t.size() && (t[after] == ' ' || t[after] == '\t' || t[after] == '\n')) ++after;
      if (after >= t.size() || t[after] != '(') continue;
      auto args = CallArguments(t, after);
      if (!args) continue;
      const size_t codeArg = codeOnly ? 1 : 2;
      if (args->size() <= codeArg) continue;
      const std::string& codeText = (*args)[codeArg];
      std::optional<unsigned> code = Number(codeText);
      Named named = Named::kByNumber;
      if (auto listed = table.find(codeText); !code && listed != table.end()) {
        code = listed->second;
        named = Named::kByTable;
      } else if (auto own = local.find(codeText); !code && own != local.end()) {
        code = own->second;
        named = Named::kByLocalConstant;
      }
      if (!code || *code == 0) continue;  // a code passed in by a caller, or a plain message
      std::string types;
      if (!codeOnly) {
        auto count = args->size() > 3 ? Number((*args)[3]) : std::nullopt;
        if (!count) continue;  // not a call with a count (a declaration of the function itself)
        for (unsigned k = 0; k < *count; ++k) {
          const size_t typeArg = 4 + 2 * k;
          types += typeArg < args->size() ? TypeLetter((*args)[typeArg]) : '?';
        }
      }
      const size_t line = static_cast<size_t>(std::count(t.begin(), t.begin() + static_cast<long>(at), '\n')) + 1;
      found[*code].push_back({s.path + ":" + std::to_string(line), types, named});
    }
  }
  return found;
}

bool IsCodeName(const std::string& name) {
  return name.rfind("ERR_CODE_", 0) == 0 || name.rfind("DWERR_", 0) == 0 ||
         (name.rfind("kErr", 0) == 0 && name.size() > 4 && name[4] >= 'A' && name[4] <= 'Z');
}

class DeclaredCodesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sources_ = new std::vector<Source>(ReadLayers({".h", ".cpp", ".inc"}));
    names_ = new std::map<std::string, unsigned>(NamedNumbers(*sources_));
  }
  static void TearDownTestSuite() {
    delete sources_;
    delete names_;
  }
  static inline std::vector<Source>* sources_ = nullptr;
  static inline std::map<std::string, unsigned>* names_ = nullptr;
};

TEST_F(DeclaredCodesTest, TheScannerReadsDeclarations) {
  const std::vector<Source> sample = {{"sample.cpp", WithoutComments(R"src(
enum : ULONG { MY_CODE = 10999u };
// err_Declare("commented out", 2, 10998, 0);
void f() {
  err_Declare("A::B", ERR_SEV_ERROR, MY_CODE, 2, ERR_PARAM_STRING, Name(a, b), 3, n);
  err_Declare(source, 2, code, 0);
  err_DeclareCode("A::C", 20999);
  err_Declare("A::D", ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text);
  const char* s = "err_Declare(\"in a string\", 2, 10997, 0)";
}
)src")}};
  const auto found = Declarations(sample, TableNames(), NamedNumbers(sample));
  ASSERT_EQ(found.size(), 3u);
  ASSERT_EQ(found.count(10999), 1u);
  EXPECT_EQ(found.at(10999).front().types, "su");
  EXPECT_EQ(found.at(10999).front().where, "sample.cpp:5");
  EXPECT_EQ(found.at(10999).front().named, Named::kByLocalConstant);
  ASSERT_EQ(found.count(20999), 1u);
  EXPECT_EQ(found.at(20999).front().types, "");
  EXPECT_EQ(found.at(20999).front().named, Named::kByNumber);
  ASSERT_EQ(found.count(20000), 1u);
  EXPECT_EQ(found.at(20000).front().types, "s");
  EXPECT_EQ(found.at(20000).front().named, Named::kByTable);
}

TEST_F(DeclaredCodesTest, EveryCodeIsListedOnceWithValidParameters) {
  std::map<unsigned, std::string> byCode;
  std::map<std::string, unsigned> byName;
  for (const MessageCodeEntry& m : kMessageCodes) {
    EXPECT_TRUE(IsMessageCode(m.code)) << m.name << " = " << m.code << " (" << m.table << ") lies outside 10000-10999 and 20000-20999";
    EXPECT_EQ(std::string(m.types).find_first_not_of("siufdp"), std::string::npos) << m.name << ": \"" << m.types << "\"";
    EXPECT_TRUE(byCode.emplace(m.code, m.name).second) << m.code << " is listed as " << byCode[m.code] << " and as " << m.name;
    EXPECT_TRUE(byName.emplace(m.name, m.code).second) << m.name << " is listed twice";
  }
}

TEST_F(DeclaredCodesTest, EveryCodeTableOfTheLayersIsJoined) {
  std::vector<std::string> joined;
  for (const MessageCodeEntry& m : kMessageCodes) joined.push_back(fs::path(m.table).lexically_normal().string());
  const std::vector<Source> tables = ReadLayers({".def"});
  int found = 0;
  for (const Source& t : tables) {
    if (t.text.find("MESSAGE_CODE(") == std::string::npos) continue;
    ++found;
    const std::string suffix = "/" + t.path;
    const bool isJoined = std::any_of(joined.begin(), joined.end(), [&](const std::string& j) {
      return j == t.path || (j.size() > suffix.size() && j.compare(j.size() - suffix.size(), suffix.size(), suffix) == 0);
    });
    EXPECT_TRUE(isJoined) << t.path << " is a code table that tests/language/MessageCodeTables.h does not include";
  }
  EXPECT_GE(found, 3);  // foundation, core and warehouse at least
}

TEST_F(DeclaredCodesTest, EveryDeclarationNamesATableCodeWithItsParameters) {
  ASSERT_FALSE(sources_->empty()) << "no sources under " << VELMARIN_SOURCE_DIR;
  std::map<unsigned, const MessageCodeEntry*> listed;
  for (const MessageCodeEntry& m : kMessageCodes) listed[m.code] = &m;
  const auto found = Declarations(*sources_, TableNames(), *names_);
  EXPECT_FALSE(found.empty());
  for (const auto& [code, declarations] : found) {
    if (!IsMessageCode(code)) continue;  // codes outside the modules' message ranges are not texts
    auto it = listed.find(code);
    for (const Declaration& d : declarations) {
      if (it == listed.end()) {
        ADD_FAILURE() << d.where << ": code " << code << " is in no code table";
        continue;
      }
      EXPECT_EQ(d.named, Named::kByTable) << d.where << ": code " << code << " is given as a "
                                          << (d.named == Named::kByNumber ? "number" : "local constant")
                                          << "; use its name " << it->second->name << " from " << it->second->table;
      EXPECT_EQ(d.types, it->second->types) << d.where << ": code " << code << " is declared with parameters \""
                                            << d.types << "\", " << it->second->table << " lists \""
                                            << it->second->types << "\"";
    }
  }
}

TEST_F(DeclaredCodesTest, NoCodeIsNamedOutsideTheTables) {
  for (const auto& [name, value] : *names_) {
    if (!IsCodeName(name) || !IsMessageCode(value)) continue;
    ADD_FAILURE() << name << " = " << value << " is defined in the sources; list it in its layer's code table instead";
  }
}

}  // namespace
