// Damaged copies of data files (cuts; lost, doubled and edited lines) and
// the check that a reader loaded only what such a copy holds or refused it
// naming the file.
#include "tests/warehouse/support/Damage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "tests/support/FoundationTestSupport.h"
#include "warehouse/Forest.h"

namespace whtest {

namespace {

// A line of the file: where it starts and its length without the line end.
struct LineSpan {
  size_t start = 0;
  size_t length = 0;  // without "\n" or "\r\n"
  size_t next = 0;    // start of the following line
};

std::vector<LineSpan> SplitLines(const std::string& bytes) {
  std::vector<LineSpan> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find('\n', at);
    LineSpan l;
    l.start = at;
    l.next = end == std::string::npos ? bytes.size() : end + 1;
    size_t stop = end == std::string::npos ? bytes.size() : end;
    if (stop > at && bytes[stop - 1] == '\r') --stop;
    l.length = stop - at;
    lines.push_back(l);
    at = l.next;
  }
  return lines;
}

std::string Percent(size_t numerator) { return "cut at " + std::to_string(numerator) + " %"; }

// The value tokens of a line: [start, end) offsets within the line.
std::vector<std::pair<size_t, size_t>> Tokens(const std::string& line, const std::string& separators) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && separators.find(line[i]) != std::string::npos) ++i;
    if (i >= line.size()) break;
    size_t j = i;
    while (j < line.size() && separators.find(line[j]) == std::string::npos) ++j;
    out.emplace_back(i, j);
    i = j;
  }
  return out;
}

void AddUnlessIntact(std::vector<DamagedCopy>* copies, const std::string& intact, std::string what,
                     std::string bytes) {
  if (bytes == intact) return;
  for (const DamagedCopy& c : *copies) {
    if (c.bytes == bytes) return;
  }
  copies->push_back({std::move(what), std::move(bytes)});
}

void TextDamages(const std::string& bytes, const TextDamage& damage, std::vector<DamagedCopy>* copies) {
  const std::vector<LineSpan> lines = SplitLines(bytes);
  std::vector<size_t> data;  // indices of the data lines
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = bytes.substr(lines[i].start, lines[i].length);
    if (line.empty()) continue;
    if (damage.isDataLine ? damage.isDataLine(line) : true) data.push_back(i);
  }
  if (data.empty()) return;
  const auto lineText = [&](size_t i) { return "line " + std::to_string(i + 1); };
  const size_t last = data.back();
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
  if (tokens.size() >= 2) {
    // Take out the value before the last (keeping a separator between its
    // neighbours), and add a copy of the last value after it.
    const auto& cut = tokens[tokens.size() - 2];
    const std::string lost = line.substr(0, cut.first) + line.substr(tokens.back().first);
    AddUnlessIntact(copies, bytes, lineText(middle) + " one value short",
                    bytes.substr(0, lines[middle].start) + lost + bytes.substr(lines[middle].start + lines[middle].length));
    const char sep = damage.separators.empty() ? ' ' : damage.separators[0];
    const std::string added = line.substr(0, tokens.back().second) + sep +
                              line.substr(tokens.back().first, tokens.back().second - tokens.back().first) +
                              line.substr(tokens.back().second);
    AddUnlessIntact(copies, bytes, lineText(middle) + " one value too many",
                    bytes.substr(0, lines[middle].start) + added + bytes.substr(lines[middle].start + lines[middle].length));
  }
}

// The names under a block node: texts, or numbers written as %.17g.
std::vector<std::string> NamesOf(Forest* forest, EXTERN_DATA_WAREHOUSE_ID node) {
  std::vector<std::string> out;
  if (node == 0) return out;
  TagRef* t = forest->GetData(node);
  if (t == nullptr) return out;
  if (t->GetType() == TAGREF_TYPE_NSTRING_CHAR) {
    auto* list = static_cast<NStringChar*>(t);
    for (ULONG i = 0; list->GetNumDims() == 1 && i < list->GetHighMark(0); ++i) {
      const char* s = *list->Ref(i);
      out.push_back(s != nullptr ? s : "");
    }
  } else if (t->GetType() == TAGREF_TYPE_NVECTOR_DOUBLE || t->GetType() == TAGREF_TYPE_NVECTOR_FLOAT) {
    auto* v = static_cast<NVector*>(t);
    for (ULONG i = 0; v->GetNumDims() == 1 && i < v->GetHighMark(0); ++i) {
      char text[40];
      const double value = t->GetType() == TAGREF_TYPE_NVECTOR_DOUBLE ? static_cast<NVectorDouble*>(t)->Get(i)
                                                                      : static_cast<NVectorFloat*>(t)->Get(i);
      std::snprintf(text, sizeof text, "%.17g", value);
      out.push_back(text);
    }
  }
  return out;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The element types a reader stores values in (the instrument formats keep
// a file's 16-, 32- and 64-bit integers as they are).
bool IsNumeric(ULONG type) {
  switch (type) {
    case TAGREF_TYPE_NVECTOR_SHORT:
    case TAGREF_TYPE_NVECTOR_USHORT:
    case TAGREF_TYPE_NVECTOR_INT:
    case TAGREF_TYPE_NVECTOR_UINT:
    case TAGREF_TYPE_NVECTOR_INT64:
    case TAGREF_TYPE_NVECTOR_FLOAT:
    case TAGREF_TYPE_NVECTOR_DOUBLE:
      return true;
    default:
      return false;
  }
}

// One element of a numeric array (IsNumeric) as a double.
template <class... I>
double ElementOf(TagRef* t, I... index) {
  switch (t->GetType()) {
    case TAGREF_TYPE_NVECTOR_SHORT: return static_cast<NVectorShort*>(t)->Get(index...);
    case TAGREF_TYPE_NVECTOR_USHORT: return static_cast<NVectorUShort*>(t)->Get(index...);
    case TAGREF_TYPE_NVECTOR_INT: return static_cast<NVectorInt*>(t)->Get(index...);
    case TAGREF_TYPE_NVECTOR_UINT: return static_cast<NVectorUInt*>(t)->Get(index...);
    case TAGREF_TYPE_NVECTOR_INT64: return static_cast<double>(static_cast<NVectorInt64*>(t)->Get(index...));
    case TAGREF_TYPE_NVECTOR_FLOAT: return static_cast<NVectorFloat*>(t)->Get(index...);
    default: return static_cast<NVectorDouble*>(t)->Get(index...);
  }
}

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
  return d;
}

std::vector<DamagedCopy> DamagedCopies(const std::string& bytes, const TextDamage& damage) {
  std::vector<DamagedCopy> copies;
  for (size_t percent : {25u, 50u, 75u, 90u, 99u}) {
    AddUnlessIntact(&copies, bytes, Percent(percent), bytes.substr(0, bytes.size() * percent / 100));
  }
  if (!bytes.empty()) AddUnlessIntact(&copies, bytes, "one byte short", bytes.substr(0, bytes.size() - 1));
  if (damage.text) {
    // A text cut by one byte may only lose its last line end; cut inside the
    // last number too.
    std::string trimmed = bytes;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
    if (!trimmed.empty()) AddUnlessIntact(&copies, bytes, "cut inside the last value", trimmed.substr(0, trimmed.size() - 1));
    TextDamages(bytes, damage, &copies);
  }
  return copies;
}

TableSnapshot Snapshot(Forest* forest, EXTERN_DATA_WAREHOUSE_ID root) {
  TableSnapshot s;
  if (root == 0) return s;
  EXTERN_DATA_WAREHOUSE_ID set = forest->GetLabel(root) == edttDATASET ? root : forest->FindChild(edttDATASET, root);
  if (set == 0) return s;
  static const LONG kLabels[3] = {edttXVAR_DATA, edttYVAR_DATA, edttCVAR_DATA};
  for (int b = 0; b < 3; ++b) {
    const EXTERN_DATA_WAREHOUSE_ID node = forest->FindChild(kLabels[b], set);
    TagRef* t = node != 0 ? forest->GetData(node) : nullptr;
    if (t == nullptr || !IsNumeric(t->GetType())) continue;
    auto* v = static_cast<NVector*>(t);
    TableSnapshot::Block& block = s.blocks[b];
    block.present = true;
    block.variables = v->GetNumDims() >= 1 ? v->GetHighMark(0) : 0;
    block.samples = v->GetNumDims() >= 2 ? v->GetHighMark(1) : (block.variables > 0 ? 1 : 0);
    block.values.resize(block.variables * block.samples);
    for (size_t j = 0; j < block.samples; ++j) {
      for (size_t i = 0; i < block.variables; ++i) {
        const ULONG vi = static_cast<ULONG>(i), sj = static_cast<ULONG>(j);
        block.values[i + j * block.variables] =
            v->GetNumDims() >= 2 ? ElementOf(t, vi, sj) : ElementOf(t, vi);
      }
    }
    block.names = NamesOf(forest, forest->FindChild(edttVAR_NAMES, node));
  }
  s.present = s.blocks[0].present;
  s.samples = NamesOf(forest, forest->FindChild(edttSAMP_NAMES, set));
  return s;
}

std::string Faithful(const TableSnapshot& intact, const TableSnapshot& damaged) {
  static const char* kBlock[3] = {"X", "Y", "C"};
  if (!damaged.present) return "the load holds no X block";
  for (int b = 0; b < 3; ++b) {
    const auto& i = intact.blocks[b];
    const auto& d = damaged.blocks[b];
    if (i.present != d.present) return std::string("the ") + kBlock[b] + " block is " + (d.present ? "added" : "lost");
    if (!d.present) continue;
    if (i.variables != d.variables) {
      return std::string("the ") + kBlock[b] + " block holds " + std::to_string(d.variables) + " variables where the file has " +
             std::to_string(i.variables);
    }
    if (i.names != d.names) return std::string("the ") + kBlock[b] + " block's variable names differ";
  }
  // Each damaged sample must be an intact sample, in order.
  size_t next = 0;
  for (size_t j = 0; j < damaged.SampleCount(); ++j) {
    bool found = false;
    for (; next < intact.SampleCount() && !found; ++next) {
      bool same = true;
      for (int b = 0; b < 3 && same; ++b) {
        const auto& i = intact.blocks[b];
        const auto& d = damaged.blocks[b];
        if (!d.present) continue;
        if (d.samples != damaged.SampleCount() || i.samples != intact.SampleCount()) return "blocks of unequal sample counts";
        for (size_t v = 0; v < d.variables && same; ++v) {
          same = SameBits(i.values[v + next * i.variables], d.values[v + j * d.variables]);
        }
      }
      if (same && j < damaged.samples.size() && next < intact.samples.size()) {
        same = damaged.samples[j] == intact.samples[next];
      }
      found = same;
    }
    if (!found) {
      std::string where = "sample " + std::to_string(j + 1);
      if (j < damaged.samples.size()) where += " ('" + damaged.samples[j] + "')";
      return where + " holds values that no sample of the file holds at that place";
    }
  }
  return "";
}

std::string CheckDamagedLoad(bool loaded, const TableSnapshot& intact, const TableSnapshot& damaged,
                             const std::string& fileName, bool specific) {
  if (loaded) {
    const std::string why = Faithful(intact, damaged);
    return why.empty() ? "" : "loaded with S_OK, but " + why;
  }
  static const ULONG kBare[] = {10236, 10240, 10246, 20947};
  bool namesFile = false;
  for (const testsupport::ErrorSeen& e : testsupport::PendingErrors()) {
    if (e.severity < 2) continue;
    if (specific && std::find(std::begin(kBare), std::end(kBare), e.code) != std::end(kBare)) continue;
    for (const std::string& p : e.strings) {
      if (p.find(fileName) != std::string::npos) namesFile = true;
    }
  }
  return namesFile ? "" : "refused without a reason that names '" + fileName + "':" + Pending();
}

}  // namespace whtest
