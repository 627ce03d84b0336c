// Tests of the file-type table: extension candidates, filter records and
// texts, edge values and bad arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "tests/warehouse/storage/StorageTestSupport.h"
#include "warehouse/FileTypes.h"

using namespace whtest;

namespace {

// The filter list as a dialog offers it: (type, filter number) with order,
// text id, load/save/save-object permission and extension.
struct ExpectedFilter {
  // Type and filter together are the key of a row. Filter numbers may have gaps: type 2 has 0, 1
  // and 3.
  ULONG type, filter, order, textId;
  bool load, save, saveObj;
  // Compared as stored, pattern characters included, so "*dx" and "#" are expected literally.
  const char* extension;
};
// Rows must stay sorted by type and then by filter number, because the walk test compares them in
// this order with what FirstFilter and NextFilter deliver. Types without a row, such as 4 and 13,
// are expected to have no filters. Type 19 has a row but no permission at all.
const ExpectedFilter kExpected[] = {
    {1, 0, 101, 1376, 1, 1, 1, "qrl2"},  {2, 0, 200, 1307, 1, 1, 1, "dat"},   {2, 1, 2000, 1354, 1, 1, 1, "asc"},
    {2, 3, 450, 1370, 1, 0, 0, "nqa"},   {3, 0, 410, 1311, 1, 0, 0, "xls"},   {3, 1, 405, 1372, 1, 1, 1, "xls"},
    {3, 2, 400, 1374, 1, 1, 1, "xlsx"},  {5, 1, 800, 1305, 1, 1, 1, "cdf"},   {5, 4, 760, 1301, 1, 0, 0, "cdf"},
    {5, 5, 770, 1302, 1, 0, 0, "cdf"},   {5, 6, 780, 1303, 1, 0, 0, "cdf"},   {5, 7, 790, 1304, 1, 0, 0, "cdf"},
    {5, 9, 810, 1358, 1, 0, 0, "cdf"},   {6, 0, 900, 1366, 1, 1, 0, "ch"},    {7, 0, 1800, 1313, 1, 1, 0, "spc"},
    {8, 0, 2400, 1368, 1, 0, 0, "asd"},  {9, 0, 1200, 1323, 1, 0, 0, "asf"},  {10, 0, 1100, 1319, 1, 0, 0, "wav"},
    {11, 0, 1450, 1360, 1, 0, 0, "#"},   {12, 0, 1600, 1337, 1, 0, 0, "sp"},  {14, 0, 1650, 1362, 1, 0, 0, "pdf"},
    {15, 0, 1700, 1321, 1, 0, 0, "*dx"}, {16, 0, 1000, 1317, 1, 0, 0, "asc"}, {16, 1, 1001, 1364, 1, 0, 0, "*ed"},
    {17, 0, 1300, 1327, 1, 0, 0, "dat"}, {18, 0, 950, 1309, 1, 0, 0, "dat"},  {19, 0, 100, 1339, 0, 0, 0, "qrl"},
    {20, 0, 1400, 1335, 1, 0, 0, "da"},  {21, 0, 250, 1378, 1, 1, 0, "csv"},
};

// Adds nothing to the base fixture, whose types_ is the table under test; it gives these tests a
// suite name of their own.
class FileTypesTest : public WarehouseTest {};

std::vector<ULONG> Candidates(const FileTypes& types, const char* extension) {
  std::vector<ULONG> list;
  // Type 0 asks for the first candidate and each result is passed back to get the next, until 0
  // ends the list. The limit of 10 keeps a table that runs in circles from hanging the test.
  for (ULONG t = types.TypeFromExtension(extension, 0); t != 0 && list.size() < 10;
       t = types.TypeFromExtension(extension, t))
    list.push_back(t);
  return list;
}

}  // namespace

TEST_F(FileTypesTest, ExtensionsYieldTheirCandidatesInTableOrder) {
  // The order of the candidates matters and is not numeric: "dat" yields 18, 17 and then 2. Case
  // is ignored. The star in a pattern row may stand for nothing, so "dx" matches as "jdx" does,
  // while "#" needs digits throughout, which rules out "1a".
  const std::map<std::string, std::vector<ULONG>> cases = {
      {"DAT", {18, 17, 2}}, {"dat", {18, 17, 2}}, {"asc", {16, 2}}, {"xlsx", {3}}, {"XLS", {3}},
      {"mod", {4}},         {"qrl", {19}},        {"qrl2", {1}},    {"cdf", {5}},  {"csv", {21}},
      {"da", {20}},         {"ch", {6}},          {"sp", {12}},     {"spc", {7}},  {"wav", {10}},
      {"asd", {8}},         {"asf", {9}},         {"pdf", {14}},    {"nqa", {2}},
      // Pattern rows: "*dx" and "*ed" match the ending, "#" a number.
      {"dx", {15}}, {"jdx", {15}}, {"JDX", {15}}, {"ed", {16}}, {"sed", {16}}, {"0", {11}}, {"12", {11}},
      // The "#" row's own text matches as well.
      {"#", {11}},
      // Nothing else.
      {"", {}}, {"txt", {}}, {"1a", {}}, {"##", {}}, {"#1", {}}, {"dxx", {}}, {"xlsxx", {}},
  };
  for (const auto& [extension, expected] : cases)
    EXPECT_EQ(Candidates(*types_, extension.c_str()), expected) << "extension \"" << extension << "\"";
  // A previous type that is not a candidate, or the last one, ends the list.
  EXPECT_EQ(types_->TypeFromExtension("dat", 5), 0u);
  // Type 2 is the last candidate for "dat", so the list ends; type 5 above is no candidate at all
  // and gives the same 0.
  EXPECT_EQ(types_->TypeFromExtension("dat", 2), 0u);
  EXPECT_EQ(types_->TypeFromExtension(nullptr, 0), 0u);
  // Unknown extensions, a foreign previous type and a null text are ordinary answers here, not
  // errors.
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(FileTypesTest, EveryFilterRecordIsReachableWithItsFields) {
  // Runs over every type and not just those in the list, so a filter too many in the table is
  // noticed as well.
  for (ULONG t = 0; t < FileTypes::kTypeCount; ++t) {
    std::vector<const ExpectedFilter*> expected;
    for (const ExpectedFilter& e : kExpected) {
      if (e.type == t) expected.push_back(&e);
    }
    EXPECT_EQ(types_->CountFilters(t), expected.size()) << "type " << t;
    // Enumeration through FirstFilter / NextFilter in filter-number order.
    std::vector<ULONG> walked;
    // FirstFilter declares an error for a type without filters, which would spoil the check for
    // pending errors at the end.
    if (!expected.empty()) {
      // The end mark is kNoMoreFilters and not 0, because 0 is a valid filter number. The limit of
      // 40 lies above the highest accepted number, 32, and only stops a walk that does not end.
      for (ULONG f = types_->FirstFilter(t); f != FileTypes::kNoMoreFilters && walked.size() < 40;
           f = types_->NextFilter(t, f))
        walked.push_back(f);
    }
    std::vector<ULONG> numbers;
    for (const ExpectedFilter* e : expected) numbers.push_back(e->filter);
    EXPECT_EQ(walked, numbers) << "type " << t;
    for (const ExpectedFilter* e : expected) {
      SCOPED_TRACE("type " + std::to_string(t) + " filter " + std::to_string(e->filter));
      EXPECT_EQ(types_->DisplayOrder(t, e->filter), e->order);
      EXPECT_EQ(types_->FilterStrID(t, e->filter), e->textId);
      EXPECT_EQ(types_->LoadEnabled(t, e->filter), e->load);
      EXPECT_EQ(types_->SaveEnabled(t, e->filter), e->save);
      EXPECT_EQ(types_->SaveObjEnabled(t, e->filter), e->saveObj);
      // Stops here on null, since the text comparison below would not show clearly that the record
      // is missing.
      ASSERT_NE(types_->RefExtension(t, e->filter), nullptr);
      EXPECT_STREQ(types_->RefExtension(t, e->filter), e->extension);
    }
  }
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(FileTypesTest, FilterTextsExistInBothLanguagesWithTheFilterPattern) {
  const char* data = std::getenv("VELMARIN_TESTDATA");
  // The language files are found relative to the test data folder, so without that setting the
  // test is skipped and does not fail.
  if (data == nullptr) GTEST_SKIP() << "VELMARIN_TESTDATA is not set";
  for (const char* language : {"en", "zh"}) {
    std::ifstream in(std::string(data) + "/../../language/strings_" + language + ".inc");
    ASSERT_TRUE(in.good()) << language;
    std::map<ULONG, std::string> texts;
    // Lines {id, "text"},
    for (std::string text; std::getline(in, text);) {
      const size_t open = text.find(", \""), close = text.rfind("\"}");
      // Lines of any other form are passed over, so the numbers below are computed only where both
      // marks were found in the right order.
      if (text.rfind("{", 0) != 0 || open == std::string::npos || close == std::string::npos || close <= open) continue;
      // For {12, "ab"} the first mark is at 3 and the closing one at 8. The id is the 2 characters
      // from position 1, and the text starts at 3 + 3 = 6 and has 8 - 3 - 3 = 2 characters.
      texts[std::stoul(text.substr(1, open - 1))] = text.substr(open + 3, close - open - 3);
    }
    for (const ExpectedFilter& e : kExpected) {
      SCOPED_TRACE(std::string(language) + " text " + std::to_string(e.textId));
      // Must come before the access by key, which would quietly add an empty text for a missing
      // id.
      ASSERT_EQ(texts.count(e.textId), 1u);
      const std::string& text = texts[e.textId];
      // "description|*.pattern|" where the pattern is the extension (OPUS
      // files offer "*.0" for the numbered row "#").
      std::string pattern = std::strcmp(e.extension, "#") == 0 ? "0" : e.extension;
      // For "dat" this is "|*.dat|". A pattern extension keeps its star, so "*dx" gives "|*.*dx|".
      const std::string tail = "|*." + pattern + "|";
      // A text shorter than the tail would make the start position below wrap around, as sizes are
      // unsigned.
      ASSERT_GE(text.size(), tail.size());
      EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
      // Both bars belong to the tail checked above, so this also rules out a bar inside the
      // description, which would shift the parts of the filter string.
      EXPECT_EQ(std::count(text.begin(), text.end(), '|'), 2);
    }
  }
}

TEST_F(FileTypesTest, DocumentedEdgeValues) {
  EXPECT_EQ(types_->CountFilters(5), 6u);
  EXPECT_EQ(types_->FirstFilter(5), 1u);
  // Numbers without a record are skipped: type 5 has 1, 4, 5, 6, 7 and 9.
  EXPECT_EQ(types_->NextFilter(5, 1), 4u);
  EXPECT_EQ(types_->NextFilter(5, 9), 999u);
  // 32 is the highest number accepted as a previous filter. It need not have a record itself and
  // simply ends the list, while 33 is an error.
  EXPECT_EQ(types_->NextFilter(2, 32), 999u);
  EXPECT_EQ(types_->CountFilters(13), 0u);
  EXPECT_FALSE(types_->LoadEnabled(19, 0));
  EXPECT_EQ(types_->DisplayOrder(3, 1), 405u);
  EXPECT_EQ(types_->FilterStrID(3, 2), 1374u);
  EXPECT_FALSE(types_->LoadEnabled(4, 0));  // a missing record is simply not enabled
  EXPECT_TRUE(PendingErrors().empty());

  // Filter 0 has no flag, and filter n sets bit n - 1: filter 9 gives 1 << 8 = 256. Filter 32
  // takes the top bit of a 32-bit value, so there is no flag left for 33.
  const std::pair<ULONG, ULONG> flags[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {9, 256}, {32, 0x80000000u}};
  for (const auto& [filter, flag] : flags) EXPECT_EQ(FileTypes::FlagFromFilter(filter), flag) << filter;
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(FileTypesTest, BadArgumentsDeclareTheirErrors) {
  struct Case {
    const char* what;
    std::function<void()> call;
    ULONG code;
    const char* source;
  };
  // Becomes the largest unsigned value, so the upper bound has to catch a negative type as well.
  const ULONG negative = static_cast<ULONG>(-1);
  // Types 22 and filters 33 lie just past the accepted range. The code depends on the method:
  // CountFilters and RefExtension report a bad type as 10244, the others as 10175. From
  // FirstFilter and NextFilter the result 0 looks like a valid filter number, so only the declared
  // error tells a caller that the call failed.
  const std::vector<Case> cases = {
      {"count", [&] { EXPECT_EQ(types_->CountFilters(22), 0u); }, 10244,
       "Storvik FileTypes::CountFilters {fttFileType out of bounds}"},
      {"count negative", [&] { EXPECT_EQ(types_->CountFilters(negative), 0u); }, 10244,
       "Storvik FileTypes::CountFilters {fttFileType out of bounds}"},
      {"first none", [&] { EXPECT_EQ(types_->FirstFilter(13), 0u); }, 10175,
       "Storvik FileTypes::FirstFilter {no filters}"},
      {"first type", [&] { EXPECT_EQ(types_->FirstFilter(22), 0u); }, 10175,
       "Storvik FileTypes::FirstFilter {fttFileType out of bounds}"},
      {"next type", [&] { EXPECT_EQ(types_->NextFilter(22, 0), 0u); }, 10175,
       "Storvik FileTypes::NextFilter {fttFileType out of bounds}"},
      {"next filter", [&] { EXPECT_EQ(types_->NextFilter(2, 33), 0u); }, 10175,
       "Storvik FileTypes::NextFilter {uPreviousFilter out of bounds}"},
      {"order missing", [&] { EXPECT_EQ(types_->DisplayOrder(2, 2), 0u); }, 10175,
       "Storvik FileTypes::DisplayOrder {missing entry}"},
      {"order type", [&] { EXPECT_EQ(types_->DisplayOrder(22, 0), 0u); }, 10175,
       "Storvik FileTypes::DisplayOrder {fttFileType out of bounds}"},
      {"order filter", [&] { EXPECT_EQ(types_->DisplayOrder(2, 33), 0u); }, 10175,
       "Storvik FileTypes::DisplayOrder {uFilter out of bounds}"},
      {"text missing", [&] { EXPECT_EQ(types_->FilterStrID(4, 0), 0u); }, 10175,
       "Storvik FileTypes::FilterStrID {missing entry}"},
      {"extension missing", [&] { EXPECT_EQ(types_->RefExtension(4, 0), nullptr); }, 10175,
       "Storvik FileTypes::RefExtension {strange parameter}"},
      {"extension type", [&] { EXPECT_EQ(types_->RefExtension(negative, 0), nullptr); }, 10244,
       "Storvik FileTypes::RefExtension {fttFileType out of bounds}"},
      {"extension filter", [&] { EXPECT_EQ(types_->RefExtension(1, 40), nullptr); }, 10175,
       "Storvik FileTypes::RefExtension {uFilter out of bounds}"},
      {"load type", [&] { EXPECT_FALSE(types_->LoadEnabled(22, 0)); }, 10175,
       "Storvik FileTypes::LoadEnabled {fttFileType out of bounds}"},
      {"save filter", [&] { EXPECT_FALSE(types_->SaveEnabled(1, 33)); }, 10175,
       "Storvik FileTypes::SaveEnabled {uFilter out of bounds}"},
      {"save object filter", [&] { EXPECT_FALSE(types_->SaveObjEnabled(1, 33)); }, 10175,
       "Storvik FileTypes::SaveObjEnabled {uFilter out of bounds}"},
      {"flag", [&] { EXPECT_EQ(FileTypes::FlagFromFilter(33), 0u); }, 10175,
       "Storvik FileTypes::FlagFromFilter {uFilter out of bounds}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must start with an empty list, because exactly one error is expected from its
    // call.
    ClearErrors();
    c.call();
    const std::vector<ErrorSeen> errors = PendingErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, c.code);
    EXPECT_EQ(errors[0].severity, 2u);
    EXPECT_EQ(errors[0].source, c.source);
  }
}

TEST_F(FileTypesTest, CopyExtensionAlwaysLeavesATerminatedText) {
  char buffer[8];
  // The fill shows afterwards which bytes were written and which were left alone.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_TRUE(types_->CopyExtension(3, 2, sizeof buffer, buffer));
  EXPECT_STREQ(buffer, "xlsx");
  EXPECT_TRUE(PendingErrors().empty());

  // Exactly the length: no room for the NUL, so the text is cut by one.
  std::memset(buffer, 'x', sizeof buffer);
  // A size of 4 leaves room for three characters and the NUL. The call still returns true; the cut
  // is reported only by a warning of severity 1, not the 2 of the errors above.
  EXPECT_TRUE(types_->CopyExtension(3, 2, 4, buffer));
  EXPECT_STREQ(buffer, "xls");
  EXPECT_EQ(buffer[4], 'x');  // nothing written beyond the given size
  const ErrorSeen warning = FindError(10164);
  EXPECT_EQ(warning.severity, 1u);
  // The source text says ExtensionStr although the method is CopyExtension. The comparison is
  // exact, so both sides must change together.
  EXPECT_EQ(warning.source, "Storvik FileTypes::ExtensionStr {buffer too small}");
  ClearErrors();

  std::memset(buffer, 'x', sizeof buffer);
  // Size 1 has room for the NUL alone, which still counts as success.
  EXPECT_TRUE(types_->CopyExtension(3, 2, 1, buffer));
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');
  ClearErrors();

  // Size 0: nothing may be written.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_FALSE(types_->CopyExtension(3, 2, 0, buffer));
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_FALSE(types_->CopyExtension(3, 2, 8, nullptr));
  ClearErrors();

  // A missing record leaves an empty text and its error.
  std::memset(buffer, 'x', sizeof buffer);
  // Type 4 has no filter record. The buffer is emptied all the same, so a caller that ignores the
  // result does not read its old content.
  EXPECT_FALSE(types_->CopyExtension(4, 0, sizeof buffer, buffer));
  EXPECT_EQ(buffer[0], '\0');
  // The error carries the name of RefExtension, which means the copy gets its text from there and
  // passes the failure on.
  EXPECT_TRUE(HasError(10175, "Storvik FileTypes::RefExtension {strange parameter}"));
}

TEST_F(FileTypesTest, SharedRecordsAndTheTableOutliveNothing) {
  // Two tables side by side and a destroyed one do not disturb each other.
  auto* other = new FileTypes();
  EXPECT_TRUE(other->IsValid());
  EXPECT_TRUE(types_->IsValid());
  delete other;
  // Reads a text from the remaining table after the other is gone; records freed together with the
  // other table would show up here and in the lookup below.
  EXPECT_STREQ(types_->RefExtension(15, 0), "*dx");
  EXPECT_EQ(types_->TypeFromExtension("jdx", 0), 15u);
}
