// The variable names of a block as the table writers write them: a text
// list as it is, axis values as their shortest exact texts.
#include "warehouse/formats/VariableNames.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/Assert.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"

namespace {

constexpr int kFloatDigits = 9;    // every float reads back from 9 digits
constexpr int kDoubleDigits = 15;  // a double's digits that sums and steps keep

std::string Printed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

// A range test, so it depends on the numeric array tags staying consecutive.
bool IsNumberArray(ULONG type) { return type >= TAGREF_TYPE_NVECTOR_CHAR && type <= TAGREF_TYPE_NVECTOR_DOUBLE2; }

}  // namespace

std::string AxisValueText(double value, bool single) {
  const int most = single ? kFloatDigits : kDoubleDigits;
  // A double is first rounded to 15 digits, so 0.30000000000000004 has the goal 0.3 and the loop
  // stops at one digit.
  const double goal =
      single ? static_cast<double>(static_cast<float>(value)) : std::strtod(Printed(value, most).c_str(), nullptr);
  for (int digits = 1; digits < most; ++digits) {
    std::string text = Printed(value, digits);
    const double back = std::strtod(text.c_str(), nullptr);
    // A float is compared after narrowing: 0.1f arrives as 0.10000000149011612, and "0.1" narrows
    // to the same float.
    if ((single ? static_cast<double>(static_cast<float>(back)) : back) == goal) return text;
  }
  // NaN also ends here, since it equals no goal.
  return Printed(value, most);
}

VariableNames::Outcome VariableNames::Read(TagRef* record, ULONG count) {
  m_pList = nullptr;
  m_values.clear();
  if (record == nullptr) return Outcome::kNone;
  const ULONG type = record->GetType();
  auto* array = static_cast<NArray*>(record);
  if (type == TAGREF_TYPE_NSTRING_CHAR && array->GetNumDims() == 1) {
    if (array->GetHighMark(0) != count) return Outcome::kWrongCount;
    // Only the pointer is kept, with no reference taken here, so the record must outlive the calls
    // to At.
    m_pList = static_cast<NStringChar*>(record);
    return Outcome::kRead;
  }
  if (!IsNumberArray(type) || array->GetNumDims() != 1) return Outcome::kNotNames;
  if (array->GetHighMark(0) != count) return Outcome::kWrongCount;
  const bool single = type != TAGREF_TYPE_NVECTOR_DOUBLE && type != TAGREF_TYPE_NVECTOR_DOUBLE2;
  m_values.reserve(count);
  for (ULONG i = 0; i < count; ++i) {
    const ULONG index[1] = {i};
    m_values.push_back(AxisValueText(NVectorDouble::GetFrom(array, index, 1), single));
  }
  // With a count of 0, an empty number array gives kRead while Present stays false.
  return Outcome::kRead;
}

// The text belongs to the record or to m_values, so a later Read can invalidate the pointer.
const char* VariableNames::At(ULONG i) const {
  if (m_pList != nullptr) {
    char** slot = m_pList->Ref(i);
    return slot != nullptr ? *slot : nullptr;
  }
  VM_ASSERT(i < m_values.size());
  return i < m_values.size() ? m_values[i].c_str() : nullptr;
}
