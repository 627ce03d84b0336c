// Damaged copies of data files (cuts; lost, doubled and edited lines) and
// the check that a reader loaded only what such a copy holds or refused it
// naming the file.
#include "tests/warehouse/support/Damage.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <sstream>

#include "tests/support/FoundationTestSupport.h"

namespace whtest {

namespace {

// A line of the file: where it starts and its length without the line end.
struct LineSpan {
  size_t start = 0;
  size_t length = 0;  // without "\n" or "\r\n"
  size_t next = 0;    // start of the following line
};

// Lines end at LF, CR LF or a CR alone (as the text readers take them).
std::vector<LineSpan> SplitLines(const std::string& bytes) {
  std::vector<LineSpan> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find_first_of("\r\n", at);
    LineSpan l;
    l.start = at;
    l.length = (end == std::string::npos ? bytes.size() : end) - at;
    // A last line without a line end gets the file size as its next, which ends the loop. A file
    // that does end in a line end yields no empty line after it.
    l.next = end == std::string::npos ? bytes.size() : end + 1;
    // CR LF counts as one line end. In "a\r\nb" the CR is at 1 and next moves from 2 to 3; without
    // this step an empty line would appear between the two.
    if (end != std::string::npos && bytes[end] == '\r' && l.next < bytes.size() && bytes[l.next] == '\n') ++l.next;
    lines.push_back(l);
    at = l.next;
  }
  return lines;
}

std::string Percent(size_t numerator) { return "cut at " + std::to_string(numerator) + " %"; }

// The value tokens of a line: [start, end) offsets within the line.
std::vector<std::pair<size_t, size_t>> Tokens(const std::string& line, const std::string& separators) {
  // A run of separators counts as one, so "1,,3" gives two tokens, [0, 1) and [3, 4), and an empty
  // field is not a value.
  std::vector<std::pair<size_t, size_t>> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && separators.find(line[i]) != std::string::npos) ++i;
    // Reached when the line ends in separators; no empty token is added for them.
    if (i >= line.size()) break;
    size_t j = i;
    while (j < line.size() && separators.find(line[j]) == std::string::npos) ++j;
    out.emplace_back(i, j);
    i = j;
  }
  return out;
}

// Keeps every copy different from the intact file and from the copies before it. When two kinds of
// damage give the same bytes, the first one's description stays.
void AddUnlessIntact(std::vector<DamagedCopy>* copies, const std::string& intact, std::string what,
                     std::string bytes) {
  if (bytes == intact) return;
  for (const DamagedCopy& c : *copies) {
    if (c.bytes == bytes) return;
  }
  copies->push_back({std::move(what), std::move(bytes)});
}

// Cuts and joins the original bytes by the line spans instead of rebuilding the text, so each
// untouched line keeps its own line end.
void TextDamages(const std::string& bytes, const TextDamage& damage, std::vector<DamagedCopy>* copies) {
  const std::vector<LineSpan> lines = SplitLines(bytes);
  std::vector<size_t> data;  // indices of the data lines
  // Header lines are counted from the top of the file, blank ones included; blank lines after them
  // are skipped but still count in the line numbers reported.
  for (size_t i = damage.headerLines; i < lines.size(); ++i) {
    const std::string line = bytes.substr(lines[i].start, lines[i].length);
    if (line.empty()) continue;
    // Without a predicate every line that is not empty is data.
    if (damage.isDataLine ? damage.isDataLine(line) : true) data.push_back(i);
  }
  if (data.empty()) return;
  const auto lineText = [&](size_t i) { return "line " + std::to_string(i + 1); };
  const size_t last = data.back();
  // Five data lines give index 2. With one or two, the middle line is also the last, and the
  // second "lost" copy is dropped as a duplicate.
  const size_t middle = data[data.size() / 2];
  const auto without = [&](size_t i) {
    return bytes.substr(0, lines[i].start) + bytes.substr(lines[i].next);
  };
  AddUnlessIntact(copies, bytes, lineText(last) + " (the last data line) lost", without(last));
  AddUnlessIntact(copies, bytes, lineText(middle) + " (a middle data line) lost", without(middle));
  AddUnlessIntact(copies, bytes, lineText(middle) + " doubled",
                  bytes.substr(0, lines[middle].next) + bytes.substr(lines[middle].start, lines[middle].next - lines[middle].start) +
                      bytes.substr(lines[middle].next));
  const std::string line = bytes.substr(lines[middle].start, lines[middle].length);
  const auto tokens = Tokens(line, damage.separators);
  // A line with a single value is left alone, as there is no value before the last to take out.
  if (tokens.size() >= 2) {
    // Take out the value before the last (keeping a separator between its
    // neighbours), and add a copy of the last value after it.
    const auto& cut = tokens[tokens.size() - 2];
    // For "1 2 3" the tokens are [0, 1), [2, 3) and [4, 5): the text before 2 is joined to the
    // text from 4, giving "1 3".
    const std::string lost = line.substr(0, cut.first) + line.substr(tokens.back().first);
    AddUnlessIntact(copies, bytes, lineText(middle) + " one value short",
                    bytes.substr(0, lines[middle].start) + lost + bytes.substr(lines[middle].start + lines[middle].length));
    const char sep = damage.separators.empty() ? ' ' : damage.separators[0];
    // "1 2 3" becomes "1 2 3 3". Whatever follows the last value, such as trailing blanks, stays
    // behind the added copy.
    const std::string added = line.substr(0, tokens.back().second) + sep +
                              line.substr(tokens.back().first, tokens.back().second - tokens.back().first) +
                              line.substr(tokens.back().second);
    AddUnlessIntact(copies, bytes, lineText(middle) + " one value too many",
                    bytes.substr(0, lines[middle].start) + added + bytes.substr(lines[middle].start + lines[middle].length));
  }
}

// Lists code, source and strings of each pending error, so that a failed check shows what the
// reader did report.
std::string Pending() {
  std::ostringstream s;
  for (const testsupport::ErrorSeen& e : testsupport::PendingErrors()) {
    s << "\n  " << e.code << " " << e.source;
    for (const std::string& p : e.strings) s << " '" << p << "'";
  }
  return s.str();
}

}  // namespace

TextDamage TextDamage::Whitespace() {
  TextDamage d;
  d.text = true;
  d.separators = " \t";
  // A line is data when its first character other than a blank or tab is a digit, a sign or a
  // point, which leaves out headings that begin with a letter. The cast is needed because isdigit
  // is undefined for negative char values.
  d.isDataLine = [](const std::string& line) {
    const size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    const char c = line[i];
    return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '+' || c == '.';
  };
  return d;
}

TextDamage TextDamage::Comma() {
  TextDamage d;
  d.text = true;
  d.separators = ",";
  d.isDataLine = nullptr;
  // There is no predicate to tell headings from data here, so the first line is skipped by count.
  d.headerLines = 1;
  return d;
}

std::vector<DamagedCopy> DamagedCopies(const std::string& bytes, const TextDamage& damage) {
  std::vector<DamagedCopy> copies;
  // The division rounds down: 10 bytes are cut to 2, 5, 7, 9 and 9, and the second 9 is dropped as
  // a duplicate.
  for (size_t percent : {25u, 50u, 75u, 90u, 99u}) {
    AddUnlessIntact(&copies, bytes, Percent(percent), bytes.substr(0, bytes.size() * percent / 100));
  }
  // For an empty file, size() - 1 would wrap around.
  if (!bytes.empty()) AddUnlessIntact(&copies, bytes, "one byte short", bytes.substr(0, bytes.size() - 1));
  if (damage.text) {
    // A text cut by one byte may only lose its last line end; cut inside the
    // last number too.
    std::string trimmed = bytes;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
    // For "12\n" the cut by one byte leaves "12", still the full value; this one leaves "1".
    if (!trimmed.empty()) AddUnlessIntact(&copies, bytes, "cut inside the last value", trimmed.substr(0, trimmed.size() - 1));
    TextDamages(bytes, damage, &copies);
  }
  return copies;
}

// An empty result means the outcome is acceptable; otherwise the text says what was wrong. The
// pending errors are read only after a refusal, so they must still be there when this is called.
std::string CheckDamagedLoad(bool loaded, const TableSnapshot& intact, const TableSnapshot& damaged,
                             const std::string& fileName, bool specific) {
  if (loaded) {
    const std::string why = Faithful(intact, damaged);
    return why.empty() ? "" : "loaded with S_OK, but " + why;
  }
  // When `specific` is set, an error with one of these codes does not count as a reason, even if
  // it names the file.
  static const ULONG kBare[] = {10236, 10240, 10246, 20947};
  bool namesFile = false;
  for (const testsupport::ErrorSeen& e : testsupport::PendingErrors()) {
    if (e.severity < 2) continue;
    if (specific && std::find(std::begin(kBare), std::end(kBare), e.code) != std::end(kBare)) continue;
    for (const std::string& p : e.strings) {
      // One matching string in one counted error is enough, and the name may be part of a longer
      // path.
      if (p.find(fileName) != std::string::npos) namesFile = true;
    }
  }
  return namesFile ? "" : "refused without a reason that names '" + fileName + "':" + Pending();
}

// Stricter about refusals than CheckDamagedLoad: a single error must both name the file and have a
// code from firstPlaceCode to lastPlaceCode, both ends included.
std::string CheckTextTableLoad(const TextTableLayout& layout, const std::string& intactBytes, const DamagedCopy& copy,
                               bool loaded, const TableSnapshot& intact, const TableSnapshot& damaged,
                               const std::string& fileName, ULONG firstPlaceCode, ULONG lastPlaceCode) {
  if (!loaded) {
    const std::string why = CheckDamagedLoad(false, intact, damaged, fileName);
    if (!why.empty()) return why;
    for (const testsupport::ErrorSeen& e : testsupport::PendingErrors()) {
      const bool namesFile = std::any_of(e.strings.begin(), e.strings.end(),
                                         [&](const std::string& p) { return p.find(fileName) != std::string::npos; });
      if (namesFile && e.code >= firstPlaceCode && e.code <= lastPlaceCode) return "";
    }
    return "refused without a text that says where:" + Pending();
  }
  // A number cut short can still be a number: "12.5" cut to "12" reads without complaint. The last
  // sample is then left out of the comparison. In a ragged layout a cut anywhere inside a line is
  // excused in the same way.
  const bool lastLineCut =
      CutInsideANumber(intactBytes, copy.bytes) || (layout.ragged && CutInsideALine(intactBytes, copy.bytes));
  const std::string why = Faithful(intact, lastLineCut ? WithoutLastSample(damaged) : damaged, layout.countless);
  return why.empty() ? "" : "loaded with S_OK, but " + why;
}

}  // namespace whtest
