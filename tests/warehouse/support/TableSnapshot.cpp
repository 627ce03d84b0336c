// The values a reader left in the warehouse, and whether they are values of
// the intact file at their places (the comparison half of the damage
// harness, which links nothing but the warehouse).
#include "tests/warehouse/support/Damage.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/Forest.h"

namespace whtest {

namespace {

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

// One element of a numeric array (IsNumericArray) as a double.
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

}  // namespace

TableSnapshot Snapshot(Forest* forest, EXTERN_DATA_WAREHOUSE_ID root) {
  TableSnapshot s;
  if (root == 0) return s;
  EXTERN_DATA_WAREHOUSE_ID set = forest->GetLabel(root) == edttDATASET ? root : forest->FindChild(edttDATASET, root);
  if (set == 0) return s;
  static const LONG kLabels[3] = {edttXVAR_DATA, edttYVAR_DATA, edttCVAR_DATA};
  for (int b = 0; b < 3; ++b) {
    const EXTERN_DATA_WAREHOUSE_ID node = forest->FindChild(kLabels[b], set);
    TagRef* t = node != 0 ? forest->GetData(node) : nullptr;
    if (t == nullptr) continue;
    if (!IsNumericArray(t->GetType())) continue;
    auto* v = static_cast<NVector*>(t);
    TableSnapshot::Block& block = s.blocks[b];
    block.present = true;
    block.variables = v->GetNumDims() >= 1 ? v->GetHighMark(0) : 0;
    block.samples = v->GetNumDims() >= 2 ? v->GetHighMark(1) : (block.variables > 0 ? 1 : 0);
    block.values.resize(block.variables * block.samples);
    for (size_t j = 0; j < block.samples; ++j) {
      for (size_t i = 0; i < block.variables; ++i) {
        const ULONG vi = static_cast<ULONG>(i), sj = static_cast<ULONG>(j);
        block.values[i + j * block.variables] = v->GetNumDims() >= 2 ? ElementOf(t, vi, sj) : ElementOf(t, vi);
      }
    }
    block.names = NamesOf(forest, forest->FindChild(edttVAR_NAMES, node));
  }
  s.present = s.blocks[0].present;
  s.samples = NamesOf(forest, forest->FindChild(edttSAMP_NAMES, set));
  return s;
}

std::string Faithful(const TableSnapshot& intact, const TableSnapshot& damaged, bool repeats) {
  static const char* kBlock[3] = {"X", "Y", "C"};
  if (intact.present && !damaged.present) return "the load holds no X block";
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
    if (d.samples != damaged.SampleCount() || i.samples != intact.SampleCount()) return "blocks of unequal sample counts";
  }
  // Sample j of the damaged table equals sample k of the intact one in
  // every block (and in its name where both have names).
  const auto same = [&](size_t j, size_t k) {
    for (int b = 0; b < 3; ++b) {
      const auto& i = intact.blocks[b];
      const auto& d = damaged.blocks[b];
      if (!d.present) continue;
      for (size_t v = 0; v < d.variables; ++v) {
        if (!SameBits(i.values[v + k * i.variables], d.values[v + j * d.variables])) return false;
      }
    }
    return j >= damaged.samples.size() || k >= intact.samples.size() || damaged.samples[j] == intact.samples[k];
  };
  // Each damaged sample must be an intact sample, in order (samples may be
  // left out: a lost line of a table without a count); with `repeats` it
  // may also be the intact sample the one before it was (a doubled line).
  size_t next = 0;
  for (size_t j = 0; j < damaged.SampleCount(); ++j) {
    if (repeats && next > 0 && same(j, next - 1)) continue;
    while (next < intact.SampleCount() && !same(j, next)) ++next;
    if (next == intact.SampleCount()) {
      std::string where = "sample " + std::to_string(j + 1);
      if (j < damaged.samples.size()) where += " ('" + damaged.samples[j] + "')";
      return where + " holds values that no sample of the file holds at that place";
    }
    ++next;
  }
  return "";
}

TableSnapshot WithoutLastSample(TableSnapshot table) {
  const size_t samples = table.SampleCount();
  if (samples == 0) return table;
  for (TableSnapshot::Block& block : table.blocks) {
    if (!block.present || block.samples != samples) continue;
    block.values.resize(block.variables * (samples - 1));
    block.samples = samples - 1;
  }
  if (table.samples.size() == samples) table.samples.pop_back();
  return table;
}

namespace {

bool IsLineEndByte(char c) { return c == '\n' || c == '\r'; }
// A character of a number as the text readers take them: digits, point,
// sign, exponent, hexadecimal digits and marks (0x1.8p1), nan and its
// payload.
bool IsNumberByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '+' || c == '-' || c == '(' ||
         c == ')' || c == '_';
}
bool IsCutOf(const std::string& intact, const std::string& copy) {
  return !copy.empty() && copy.size() < intact.size() && intact.compare(0, copy.size(), copy) == 0;
}

}  // namespace

bool CutInsideALine(const std::string& intact, const std::string& copy) {
  return IsCutOf(intact, copy) && !IsLineEndByte(copy.back()) && !IsLineEndByte(intact[copy.size()]);
}

bool CutInsideANumber(const std::string& intact, const std::string& copy) {
  return IsCutOf(intact, copy) && IsNumberByte(copy.back()) && IsNumberByte(intact[copy.size()]);
}

}  // namespace whtest
