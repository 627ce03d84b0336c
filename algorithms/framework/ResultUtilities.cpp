// Small operations shared by the suite's option checks and results writers.
#include "algorithms/framework/ResultUtilities.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "algorithms/AlgorithmCodes.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "core/VmNames.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "platwin/win32.h"

namespace {

constexpr float kLowestProbability = 0.0001f;
constexpr float kHighestProbability = 0.9999f;
constexpr ULONG kTimeStampBytes = 64;

}  // namespace

bool IsProbabilityOK(float p, bool forPrediction) {
  // The test accepts rather than rejects, so a NaN, which fails both comparisons, falls through to
  // the error.
  if (p >= kLowestProbability && p <= kHighestProbability) return true;
  const char* format = forPrediction ? "The prediction probability (%.5f) is not between %.4f and %.4f."
                                     : "The modeling probability (%.5f) is not between %.4f and %.4f.";
  char text[160];
  std::snprintf(text, sizeof text, format, static_cast<double>(p), static_cast<double>(kLowestProbability),
                static_cast<double>(kHighestProbability));
  err_Declare("IsProbabilityOK", ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text);
  return false;
}

void DeclareBadEnumValue(const char* source) {
  err_DeclareCode(source != nullptr && source[0] != '\0' ? source : "Source Unknown", ALGERR_BAD_ENUM_VALUE);
}

char* GenTimeStampText() {
  char* text = static_cast<char*>(i_malloc(kTimeStampBytes, nullptr));
  if (text == nullptr) {
    err_DeclareCode("GenTimeStampText", ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // The text takes 24 characters (10 for the date, 2 spaces, 12 for the time) plus the terminator,
  // well within the 64 bytes.
  std::snprintf(text, kTimeStampBytes, "%02u/%02u/%04u  %02u:%02u:%02u.%03u", static_cast<unsigned>(now.wMonth),
                static_cast<unsigned>(now.wDay), static_cast<unsigned>(now.wYear), static_cast<unsigned>(now.wHour),
                static_cast<unsigned>(now.wMinute), static_cast<unsigned>(now.wSecond),
                static_cast<unsigned>(now.wMilliseconds));
  return text;
}

VmNames* GenNumberedNames(ULONG count, const char* prefix) {
  const bool bare = prefix == nullptr || prefix[0] == '\0';
  VmNames* names = new VmNames(count, 1);
  if (names == nullptr || names->Size() != count) {
    if (names != nullptr) names->Shake();
    err_DeclareCode("GenNumberedNames", ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  // The prefix, the decimal number (at most 10 digits) and the terminator.
  std::string name;
  try {
    // The 12 leaves one byte more than needed: with the prefix "PC" the buffer has 14 bytes, and
    // "PC4294967295" with its terminator takes 13.
    name.resize((bare ? 0 : std::strlen(prefix)) + 12);
  } catch (const std::bad_alloc&) {
    names->Shake();
    err_DeclareCode("GenNumberedNames", ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  for (ULONG i = 1; i <= count; ++i) {
    if (bare) {
      std::snprintf(name.data(), name.size(), "%u", static_cast<unsigned>(i));
    } else {
      std::snprintf(name.data(), name.size(), "%s%u", prefix, static_cast<unsigned>(i));
    }
    // The string's size stays that of the whole buffer in every round, so the name is passed as a
    // C string that ends at snprintf's terminator. A name that cannot be set gives up the whole
    // list, never a partly filled one.
    if (!names->Set(i, name.c_str())) {
      names->Shake();
      return nullptr;
    }
  }
  return names;
}

// The mapping works in place and must run once per matrix: with class values 2 and 5, an index 1
// becomes 2, and a second run would take that 2 as an index and turn it into 5.
bool MapClassIndicesToValues(Matrix* m, Vector* classValues) {
  if (m == nullptr || classValues == nullptr) return false;
  const ULONG classes = classValues->Size();
  for (ULONG c = 1; c <= m->GetCols(); ++c) {
    for (ULONG r = 1; r <= m->GetRows(); ++r) {
      const float v = m->Get(c, r);
      // The negated comparison also skips NaN, and the upper limit, 2 to the power 32, keeps the
      // conversion to ULONG below within its range.
      if (!(v > 0) || v >= 4294967296.0f) continue;
      const ULONG index = static_cast<ULONG>(v);
      // Truncation can still give 0: 0.5 becomes index 0 and the element stays 0.5, while 2.7
      // becomes index 2 and takes the second class value.
      if (index >= 1 && index <= classes) m->Set(c, r, classValues->Get(index));
    }
  }
  return true;
}
