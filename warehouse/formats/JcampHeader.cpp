// JcampHeader: the stored header lines of a JCAMP-DX block, the labels
// recognised in them and the rewriting of title, point count and abscissa
// range before a save.
#include "warehouse/formats/JcampHeader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "foundation/Assert.h"
#include "foundation/NVector.h"

namespace {

// In the order a line is compared with them; the data-table label has three
// spellings, each with the form it announces.
constexpr const char* kLabelText[JcampHeader::kLabelCount - 1] = {
    "##TITLE=",  "##JCAMP-DX=", "##FIRSTX=",  "##LASTX=", "##DELTAX=",
    "##NPOINTS=", "##XFACTOR=",  "##YFACTOR=", "##BLOCKS="};
struct TableLabel {
  const char* label;
  const char* form;
  JcampHeader::Form value;
};
constexpr TableLabel kTableLabels[] = {
    {"##XYDATA=", "(X++(Y..Y))", JcampHeader::kVariableList},
    {"##XYPOINTS=", "(XY..XY)", JcampHeader::kPointList},
    {"##RADATA=", "(R++(A..A))", JcampHeader::kVariableList},
};
// Room for a rewritten title line: the label, a blank, the title and the
// terminator.
constexpr size_t kTitleLineBytes = 4096;

bool StartsWith(std::string_view line, const char* label) { return line.substr(0, std::strlen(label)) == label; }

// Counts read as the C library's "%d" reads them; a negative count is 0 and
// one beyond 32 bits the largest count.
ULONG CountAfter(std::string_view line, size_t labelLength) {
  const std::string text(line.substr(labelLength));
  const LONGLONG value = nconv::ParseInteger(text.c_str());
  if (value < 0) return 0;
  return value > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<ULONG>(value);
}

double RealAfter(std::string_view line, size_t labelLength) {
  const std::string text(line.substr(labelLength));
  return nconv::ParseReal(text.c_str());
}

}  // namespace

JcampHeader::JcampHeader() : NStringChar(1, kSlots) {
  m_pDestroy = &JcampHeader::DestroyEntry;
  std::fill(std::begin(m_uIndex), std::end(m_uIndex), kNotSeen);
}

bool JcampHeader::DestroyEntry(TagRef* self) { return NString::DestroyEntry(self); }

JcampHeader* JcampHeader::Make() {
  auto* header = new JcampHeader;
  if (header == nullptr) return nullptr;
  if (header->GetType() != TAGREF_TYPE_NSTRING_CHAR || header->GetHighMark(0) != kSlots) {
    header->DeleteIfUntagged();
    return nullptr;
  }
  return header;
}

JcampHeader* JcampHeader::From(TagRef* data) {
  // The destroy entry is the one mark a plain string array cannot carry.
  if (data == nullptr || data->GetType() != TAGREF_TYPE_NSTRING_CHAR || data->m_pDestroy != &JcampHeader::DestroyEntry) {
    return nullptr;
  }
  return static_cast<JcampHeader*>(data);
}

JcampHeader* JcampHeader::Rebuild(TagRef* data) {
  if (data == nullptr || data->GetType() != TAGREF_TYPE_NSTRING_CHAR) return nullptr;
  auto* lines = static_cast<NStringChar*>(data);
  if (lines->GetNumDims() != 1) return nullptr;
  JcampHeader* header = Make();
  if (header == nullptr) return nullptr;
  // Slots after the last line are unused; an empty slot before it was an
  // empty line (the array keeps an empty text as no text).
  ULONG count = lines->GetHighMark(0);
  while (count > 0 && *lines->Ref(count - 1) == nullptr) --count;
  for (ULONG i = 0; i < count; ++i) {
    const char* line = *lines->Ref(i);
    if (line == nullptr) line = "";
    if (!header->AddLine(line, std::strlen(line))) {
      header->DeleteIfUntagged();
      return nullptr;
    }
  }
  return header;
}

bool JcampHeader::AddLine(const char* text, size_t length) {
  // A line is stored as a text, which ends at a NUL byte: it is read as far
  // as it is kept, so that a save writes back what was recognised.
  std::string_view line(text, length);
  line = line.substr(0, line.find('\0'));
  const ULONG index = m_uLinesSeen++;
  ULONG label = kLabelCount;
  for (ULONG l = 0; l < kDataTable && label == kLabelCount; ++l) {
    if (StartsWith(line, kLabelText[l])) label = l;
  }
  for (ULONG t = 0; t < std::size(kTableLabels) && label == kLabelCount; ++t) {
    if (!StartsWith(line, kTableLabels[t].label)) continue;
    label = kDataTable;
    m_uTableLabel = t;
    if (line.find(kTableLabels[t].form, std::strlen(kTableLabels[t].label)) != std::string_view::npos) {
      m_bForm = kTableLabels[t].value;
    }
  }
  if (label != kLabelCount) {
    m_uIndex[label] = index;
    const size_t skip = label == kDataTable ? 0 : std::strlen(kLabelText[label]);
    switch (label) {
      case kFirstX: m_dFirstX = RealAfter(line, skip); break;
      case kLastX: m_dLastX = RealAfter(line, skip); break;
      case kXFactor: m_dXFactor = RealAfter(line, skip); break;
      case kYFactor: m_dYFactor = RealAfter(line, skip); break;
      case kNPoints: m_uPoints = CountAfter(line, skip); break;
      case kBlocks: m_uBlocks = CountAfter(line, skip); break;
      default: break;
    }
  }
  if (m_uLineCount >= kSlots) return true;  // recognised, not stored
  VM_ASSERT(m_uLineCount == index);
  const std::string copy(line);
  if (!Set(copy.c_str(), m_uLineCount)) return false;
  ++m_uLineCount;
  return true;
}

LONG JcampHeader::SlotOf(Label label) const {
  const ULONG index = m_uIndex[label];
  return index < m_uLineCount ? static_cast<LONG>(index) : -1;
}

const char* JcampHeader::Title() {
  const LONG slot = SlotOf(kTitle);
  if (slot < 0) return nullptr;
  char** line = Ref(static_cast<ULONG>(slot));
  if (line == nullptr || *line == nullptr) return nullptr;
  return *line + std::strlen(kLabelText[kTitle]);
}

bool JcampHeader::Rewrite(Label label, const std::string& line) {
  const LONG slot = SlotOf(label);
  if (slot < 0) return true;
  return Set(line.c_str(), static_cast<ULONG>(slot));
}

bool JcampHeader::SetTitle(const char* title) {
  if (title == nullptr) title = "";
  while (*title == ' ' || *title == '\t') ++title;  // "%s %s" puts the one blank
  char line[kTitleLineBytes];
  std::snprintf(line, sizeof line, "%s %s", kLabelText[kTitle], title);
  return Rewrite(kTitle, line);
}

bool JcampHeader::SetFirstX(double value) {
  char line[400];
  std::snprintf(line, sizeof line, "%s %f", kLabelText[kFirstX], value);
  m_dFirstX = value;
  return Rewrite(kFirstX, line);
}

bool JcampHeader::SetLastX(double value) {
  char line[400];
  std::snprintf(line, sizeof line, "%s %f", kLabelText[kLastX], value);
  m_dLastX = value;
  return Rewrite(kLastX, line);
}

bool JcampHeader::SetPointCount(ULONG count) {
  char line[64];
  std::snprintf(line, sizeof line, "%s %u", kLabelText[kNPoints], static_cast<unsigned>(count));
  m_uPoints = count;
  return Rewrite(kNPoints, line);
}

std::vector<std::string> JcampHeader::LinesWithoutSlot(const char* title) {
  std::vector<std::string> out;
  char text[400];
  auto missing = [this](Label l) { return m_uIndex[l] != kNotSeen && SlotOf(l) < 0; };
  if (missing(kTitle)) {
    while (title != nullptr && (*title == ' ' || *title == '\t')) ++title;
    out.emplace_back(std::string(kLabelText[kTitle]) + " " + (title != nullptr ? title : ""));
  }
  if (missing(kBlocks)) {
    std::snprintf(text, sizeof text, "%s %u", kLabelText[kBlocks], static_cast<unsigned>(m_uBlocks));
    out.emplace_back(text);
  }
  const struct {
    Label label;
    double value;
  } reals[] = {{kXFactor, m_dXFactor}, {kYFactor, m_dYFactor}, {kFirstX, m_dFirstX}, {kLastX, m_dLastX}};
  for (const auto& r : reals) {
    if (!missing(r.label)) continue;
    std::snprintf(text, sizeof text, "%s %.17g", kLabelText[r.label], r.value);
    out.emplace_back(text);
  }
  if (missing(kNPoints)) {
    std::snprintf(text, sizeof text, "%s %u", kLabelText[kNPoints], static_cast<unsigned>(m_uPoints));
    out.emplace_back(text);
  }
  if (missing(kDataTable)) {
    const TableLabel& t = kTableLabels[m_uTableLabel];
    out.emplace_back(std::string(t.label) + (m_bForm != kNoForm ? t.form : ""));
  }
  return out;
}
