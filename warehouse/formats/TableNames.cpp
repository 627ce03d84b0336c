// The names of a block's variables or of the samples as the table writers
// write them: a text list as it is, numbers as their shortest exact texts.
#include "warehouse/formats/TableNames.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/Assert.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "warehouse/BaseIO.h"
#include "warehouse/WarehouseCodes.h"

namespace {

constexpr int kFloatDigits = 9;    // every float reads back from 9 digits
constexpr int kDoubleDigits = 15;  // a double's digits that sums and steps keep

// "%g" drops trailing zeros, so asking for more digits than a value needs does not pad it.
std::string Printed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

// Relies on the numeric vector type codes forming one unbroken range from CHAR to DOUBLE2.
bool IsNumberArray(ULONG type) { return type >= TAGREF_TYPE_NVECTOR_CHAR && type <= TAGREF_TYPE_NVECTOR_DOUBLE2; }

}  // namespace

std::string AxisValueText(double value, bool single) {
  const int most = single ? kFloatDigits : kDoubleDigits;
  // The target each shorter text must read back as. For doubles it is first rounded to 15 digits:
  // 0.1 + 0.2 is held as 0.30000000000000004, its target is 0.3, and the text is "0.3".
  const double goal =
      single ? static_cast<double>(static_cast<float>(value)) : std::strtod(Printed(value, most).c_str(), nullptr);
  // Plain decimals where they fit: "1100", not "1.1e+03".
  const bool plain = std::fabs(value) >= 1e-4 && std::fabs(value) < 1e15;
  // Tries ever more digits until one reads back. For 1100 the texts of one to three digits have an
  // exponent and are skipped; four digits give "1100".
  for (int digits = 1; digits < most; ++digits) {
    std::string text = Printed(value, digits);
    if (plain && text.find('e') != std::string::npos) continue;
    const double back = std::strtod(text.c_str(), nullptr);
    if ((single ? static_cast<double>(static_cast<float>(back)) : back) == goal) return text;
  }
  // Also reached by NaN, which compares unequal to everything.
  return Printed(value, most);
}

TableNames::Outcome TableNames::Read(TagRef* record, ULONG count) {
  // Results of an earlier Read are dropped first, so any outcome but kRead leaves no names.
  m_pList = nullptr;
  m_values.clear();
  if (record == nullptr) return Outcome::kNone;
  const ULONG type = record->GetType();
  auto* array = static_cast<NArray*>(record);
  if (type == TAGREF_TYPE_NSTRING_CHAR && array->GetNumDims() == 1) {
    if (array->GetHighMark(0) != count) return Outcome::kWrongCount;
    // The list is borrowed, not copied or tagged, so the record must outlive the use of At.
    m_pList = static_cast<NStringChar*>(record);
    return Outcome::kRead;
  }
  // The type is tested first, so the array methods are not called on a record of another class.
  if (!IsNumberArray(type) || array->GetNumDims() != 1) return Outcome::kNotNames;
  if (array->GetHighMark(0) != count) return Outcome::kWrongCount;
  const bool single = type != TAGREF_TYPE_NVECTOR_DOUBLE && type != TAGREF_TYPE_NVECTOR_DOUBLE2;
  m_values.reserve(count);
  for (ULONG i = 0; i < count; ++i) {
    const ULONG index[1] = {i};
    m_values.push_back(AxisValueText(NVectorDouble::GetFrom(array, index, 1), single));
  }
  return Outcome::kRead;
}

bool TableNames::Take(const BaseIO& io, TagRef* record, ULONG count, const char* shapeSource,
                      const char* countSource) {
  switch (Read(record, count)) {
    case Outcome::kNone:
    case Outcome::kRead: return true;
    case Outcome::kNotNames: io.ReportWithCounts(shapeSource, DWERR_NAMES_NOT_WRITABLE, {}); return false;
    case Outcome::kWrongCount: io.ReportSaveFailure(countSource); return false;
  }
  return false;
}

ULONG TableNames::LengthOf(TagRef* record) {
  // Relies on the array types having codes no higher than that of the text list.
  if (record == nullptr || record->GetType() > TAGREF_TYPE_NSTRING_CHAR) return 0;
  auto* array = static_cast<NArray*>(record);
  return array->GetNumDims() == 1 ? array->GetHighMark(0) : 0;
}

const char* TableNames::At(ULONG i) const {
  // A slot of a text list may be empty, so callers must be ready for null. They should also check
  // Present first, since Take succeeds without names too.
  if (m_pList != nullptr) {
    char** slot = m_pList->Ref(i);
    return slot != nullptr ? *slot : nullptr;
  }
  VM_ASSERT(i < m_values.size());
  return i < m_values.size() ? m_values[i].c_str() : nullptr;
}
