// TransformOptions: the preprocessing recipe record: its method list and
// settings, the options record, the helper slots, the recipe texts and the
// three stored parts. The per-method parts come from the method table.
#include "models/TransformOptions.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/LittleEndian.h"
#include "foundation/MessageCodes.h"
#include "foundation/StreamProxy.h"
#include "models/TransformMethods.h"

namespace {

// Entry 0 of the method array holds no method, because the list counts from 1, but it is stored
// too. The part has this fixed size however many methods the recipe lists.
constexpr ULONG kListPartBytes = 4 * (kTransformMaxMethods + 1);
constexpr ULONG kHeadPartBytes = 12;  // version, layout marker, method count

// Part 2 sizes and the offsets of its later fields.
constexpr ULONG kSettingsV4 = 107;
// Each size is the previous one plus the new fields: 107 + 1 choice byte + 4 key bytes = 112, then
// one more key makes 116, then a row and two floats make 128.
constexpr ULONG kSettingsV5 = 112;
constexpr ULONG kSettingsV6 = 116;
constexpr ULONG kSettingsFull = 128;
// Ten 4-byte keys start here and end at 67 + 40 = 107, exactly where a version 4 part stops. The
// fields are packed without padding, so they go through byte offsets and not through a struct laid
// over the buffer.
constexpr ULONG kOffsetKeys = 67;
constexpr ULONG kOffsetMultiplyChoice = 107;
constexpr ULONG kOffsetSlot10 = 108;
constexpr ULONG kOffsetSlot11 = 112;
constexpr ULONG kOffsetMultiplyRow = 116;
constexpr ULONG kOffsetLambda = 120;
constexpr ULONG kOffsetP = 124;

constexpr float kPrintLimit = 10000.0f;

struct NamedCode {
  const char* name;
  ULONG id;
};

// The position of a row is the choice value itself, since Lookup uses the choice as the index.
// Reordering or inserting rows would rename choices in stored recipes. The text ids follow no such
// order, so they are listed one by one.
const NamedCode kDivideByChoices[] = {
    {"Sample 1-norm", 1288},     {"Sample 2-norm", 1287}, {"Sample max", 1289},  {"Sample range", 1290},
    {"Value at variable", 1291}, {"Sample vector", 1292}, {"Subset Mean", 1293},
};
const NamedCode kBaselineChoices[] = {
    {"Subtract sample", 1295},
    {"Linear fit", 1296},
    {"Quadratic fit", 1297},
    {"Cubic fit", 1298},
};
const NamedCode kMultiplyChoices[] = {
    {"By Value", 1266},
    {"By Sample", 1265},
};
// What Lookup and the method name functions fall back to, so that a caller gets a valid name
// pointer and the id 0 instead of a null pointer.
constexpr NamedCode kNone = {"", 0};

template <size_t N>
const NamedCode& Lookup(const NamedCode (&table)[N], LONGLONG index) {
  // The sign is tested before the cast, because a negative index would turn into a huge unsigned
  // value. For the seven rows of kDivideByChoices, 6 is the last index that finds a row; 7 and -1
  // both give kNone.
  return index >= 0 && static_cast<ULONGLONG>(index) < N ? table[index] : kNone;
}

// The format of a description with one float: the "%f" form within -10000
// to 10000, the "%e" form beyond.
const char* FloatFormat(float v, const char* fixed, const char* exponent) {
  // Both limits belong to the fixed form: 10000 prints as 10000.000000, while 20000 prints as
  // 2.000000e+04. A NaN fails both comparisons and takes the exponent form. The two formats must
  // expect the same arguments, since the caller passes one list for either.
  return v >= -kPrintLimit && v <= kPrintLimit ? fixed : exponent;
}

// A new i_malloc text of `size` bytes holding `text` (cut to fit).
char* NewText(const char* text, ULONG size) {
  // The block has the full `size` whatever the length of the text, and it passes to the caller,
  // who must release it. Null means that the allocation failed.
  auto* out = static_cast<char*>(i_malloc(size, nullptr));
  if (out != nullptr) std::snprintf(out, size, "%s", text);
  return out;
}

// The stored byte of a sign-extended kind.
LONG SignExtend(BYTE b) { return static_cast<signed char>(b); }

// The bit pattern is stored, not a converted number, so a float comes back from GetFloat exactly
// as it was, in the same byte order on any machine.
void PutFloat(BYTE* p, float v) { le_Store32(p, std::bit_cast<ULONG>(v)); }
float GetFloat(const BYTE* p) { return std::bit_cast<float>(le_Load32(p)); }

// VARIANT_TRUE is -1, not 1. A plain conversion from bool would give 1, which the == VARIANT_TRUE
// tests in the Set functions below take as off.
constexpr VARIANT_BOOL AsVb(bool on) { return on ? VARIANT_TRUE : 0; }

// A description into out (size bytes, cut to fit).
template <class... Args>
void Put(char* out, ULONG size, const char* format, Args... args) {
  // The arguments pass through unchecked varargs, so each caller casts to the exact type its
  // format names: unsigned for %u, double for %f and %e.
  std::snprintf(out, size, format, args...);
}

// The settings of the methods (the parameters column of the method table),
// one kind per struct: Get fills the method's fields of the options record,
// Set stores them back, Describe writes the method's description.
struct NameOnlySettings {
  // Both do nothing, yet they must exist, because kMethods takes the address of Get, Set and
  // Describe for every row of the table.
  static void Get(TransformOptions&, TransformOpts&) {}
  static void Set(TransformOptions&, const TransformOpts&) {}
  static void Describe(const TransformOptions&, const char* name, char* out, ULONG size) { Put(out, size, "%s", name); }
};

// A method whose one setting is a window, described as "name(window)".
template <ULONG TransformOptions::*Window>
struct WindowDescription {
  // The window field is a template argument, so Describe stays a static function without state,
  // and the derived structs offer it to kMethods under their own names.
  static void Describe(const TransformOptions& t, const char* name, char* out, ULONG size) {
    Put(out, size, "%s(%u)", name, static_cast<unsigned>(t.*Window));
  }
};

struct DerivativeWindowSettings : WindowDescription<&TransformOptions::m_uDerivativeWindow> {
  static void Get(TransformOptions& t, TransformOpts& o) {
    o.lDerivativeWindow = static_cast<LONG>(t.m_uDerivativeWindow);
  }
  static void Set(TransformOptions& t, const TransformOpts& o) {
    t.m_uDerivativeWindow = static_cast<ULONG>(o.lDerivativeWindow);
  }
};

struct SmoothWindowSettings : WindowDescription<&TransformOptions::m_uSmoothWindow> {
  static void Get(TransformOptions& t, TransformOpts& o) { o.lSmoothWindow = static_cast<LONG>(t.m_uSmoothWindow); }
  static void Set(TransformOptions& t, const TransformOpts& o) {
    t.m_uSmoothWindow = static_cast<ULONG>(o.lSmoothWindow);
  }
};

// The row shown for a multiplication by sample has no counterpart in Get or Set. It stays in the
// recipe, and applying an options record leaves it as it was.
struct MultiplySettings {
  static void Get(TransformOptions& t, TransformOpts& o) {
    o.fMultiplyByVal = t.m_fMultiplyValue;
    o.eMultiplyByChoice = static_cast<MultiplyByChoice>(t.m_lMultiplyChoice);
  }
  static void Set(TransformOptions& t, const TransformOpts& o) {
    t.m_fMultiplyValue = o.fMultiplyByVal;
    t.m_lMultiplyChoice = o.eMultiplyByChoice;
  }
  static void Describe(const TransformOptions& t, const char* name, char* out, ULONG size) {
    const char* choice = TransformOptions::MultiplyChoiceName(t.m_lMultiplyChoice);
    if (t.m_lMultiplyChoice == mbBySample) {
      Put(out, size, "%s [%s](%u)", name, choice, static_cast<unsigned>(t.m_uMultiplyRow));
    } else {
      // A value of 2.5 gives "[By Value](2.500000)" after the method name. Any choice other than
      // mbBySample lands here, including one that has no name in kMultiplyChoices.
      Put(out, size, FloatFormat(t.m_fMultiplyValue, "%s [%s](%f)", "%s [%s](%e)"), name, choice,
          static_cast<double>(t.m_fMultiplyValue));
    }
  }
};

struct NormalizeToSettings {
  static void Get(TransformOptions& t, TransformOpts& o) { o.fNormalizeTo = t.m_fNormalizeTo; }
  static void Set(TransformOptions& t, const TransformOpts& o) { t.m_fNormalizeTo = o.fNormalizeTo; }
  static void Describe(const TransformOptions& t, const char* name, char* out, ULONG size) {
    Put(out, size, FloatFormat(t.m_fNormalizeTo, "%s(%f)", "%s(%e)"), name, static_cast<double>(t.m_fNormalizeTo));
  }
};

struct SubtractSettings {
  static void Get(TransformOptions& t, TransformOpts& o) {
    o.eSubtractChoice = static_cast<SubtractChoice>(t.GetSubtractChoice());
    o.fSubtractValue = t.m_fSubtractValue;
    o.lSubtractValueAtVar = static_cast<LONG>(t.m_uSubtractVariable);
  }
  static void Set(TransformOptions& t, const TransformOpts& o) {
    // The setter is used instead of writing a flag directly, because the choice is held in two
    // flags that have to stay opposite.
    t.SetSubtractChoice(o.eSubtractChoice);
    t.m_fSubtractValue = o.fSubtractValue;
    t.m_uSubtractVariable = static_cast<ULONG>(o.lSubtractValueAtVar);
  }
  static void Describe(const TransformOptions& t, const char* name, char* out, ULONG size) {
    err_PostMessage("Subtrct case");
    // Tests for exactly 1, not for nonzero: a stored byte of 2 is described as a variable. The
    // second flag, m_bySubtractAtVariable, has no say here.
    if (t.m_bySubtractByValue == 1) {
      Put(out, size, FloatFormat(t.m_fSubtractValue, "%s Value(%f)", "%s Value(%e)"), name,
          static_cast<double>(t.m_fSubtractValue));
    } else {
      Put(out, size, "%s Variable(%u)", name, static_cast<unsigned>(t.m_uSubtractVariable));
    }
  }
};

struct MSCSettings {
  static void Get(TransformOptions& t, TransformOpts& o) { o.vbMSCUsesMask = AsVb(t.m_byMSCUsesMask != 0); }
  static void Set(TransformOptions& t, const TransformOpts& o) {
    // Just VARIANT_TRUE switches the mask on; any other value stores 0. The mask row is not part
    // of the options record and keeps its value in the recipe.
    t.m_byMSCUsesMask = o.vbMSCUsesMask == VARIANT_TRUE ? 1 : 0;
  }
  static void Describe(const TransformOptions& t, const char* name, char* out, ULONG size) {
    if (t.m_byMSCUsesMask != 0) {
      Put(out, size, "%s (row mask = %u)", name, static_cast<unsigned>(t.m_uMSCMaskRow));
    } else {
      Put(out, size, "%s", name);
    }
  }
};

struct DivideBySettings {
  static void Get(TransformOptions& t, TransformOpts& o) {
    o.lDivideByValueAtVar = static_cast<LONG>(t.m_uDivideByVariable);
    o.eDivideByChoice = static_cast<DivideByChoice>(t.m_lDivideByChoice);
    // The mask is reported only for kinds that can use one, although the recipe may still hold the
    // flag from an earlier kind. Passing the record back through Set then stores the flag as 0.
    // NeedsDivideByMask applies the same rule, so the two have to change together.
    o.vbDivideByUsesMask = AsVb(t.m_byDivideByUsesMask != 0 && t.m_lDivideByChoice != dbValueAtVariable &&
                                t.m_lDivideByChoice != dbSampleVector);
  }
  static void Set(TransformOptions& t, const TransformOpts& o) {
    t.m_uDivideByVariable = static_cast<ULONG>(o.lDivideByValueAtVar);
    t.m_lDivideByChoice = o.eDivideByChoice;
    t.m_byDivideByUsesMask = o.vbDivideByUsesMask == VARIANT_TRUE ? 1 : 0;
  }
  static void Describe(const TransformOptions& t, const char* name, char* out, ULONG size) {
    const char* kind = TransformOptions::DivideByChoiceName(t.m_lDivideByChoice);
    // The two kinds without a mask are tested before the flag, so that a flag left over from
    // another kind does not put a mask row into their description.
    if (t.m_lDivideByChoice == dbValueAtVariable) {
      Put(out, size, "%s [%s](%u)", name, kind, static_cast<unsigned>(t.m_uDivideByVariable));
    } else if (t.m_lDivideByChoice == dbSampleVector) {
      Put(out, size, "%s [%s](%u)", name, kind, static_cast<unsigned>(t.m_uDivideBySampleRow));
    } else if (t.m_byDivideByUsesMask != 0) {
      Put(out, size, "%s [%s](row mask = %u)", name, kind, static_cast<unsigned>(t.m_uDivideByMaskRow));
    } else {
      Put(out, size, "%s [%s]", name, kind);
    }
  }
};

struct BaselineSettings {
  static void Get(TransformOptions& t, TransformOpts& o) {
    // Setting the choice to its own value looks idle but renews m_uBaselineFitOrder, which is not
    // stored: ReadPartEntry fills in the choice alone. This is also why Get takes the recipe as
    // non-const.
    t.SetBaselineChoice(t.m_lBaselineChoice);
    o.eBLCChoice = static_cast<BLCChoice>(t.m_lBaselineChoice);
    // Same rule as in NeedsBLCMask: subtracting a sample has no mask, whatever the flag says.
    o.vbBLCUsesMask = AsVb(t.m_byBaselineUsesMask != 0 && t.m_lBaselineChoice != blcSubtractSample);
  }
  static void Set(TransformOptions& t, const TransformOpts& o) {
    t.SetBaselineChoice(o.eBLCChoice);
    t.m_byBaselineUsesMask = o.vbBLCUsesMask == VARIANT_TRUE ? 1 : 0;
  }
  static void Describe(const TransformOptions& t, const char* name, char* out, ULONG size) {
    const char* kind = TransformOptions::BaselineChoiceName(t.m_lBaselineChoice);
    if (t.m_lBaselineChoice == blcSubtractSample) {
      Put(out, size, "%s [%s](%u)", name, kind, static_cast<unsigned>(t.m_uBaselineSubtractSample));
    } else if (t.m_byBaselineUsesMask != 0) {
      Put(out, size, "%s [%s](row mask = %u)", name, kind, static_cast<unsigned>(t.m_uBaselineMaskRow));
    } else {
      Put(out, size, "%s [%s]", name, kind);
    }
  }
};

// The reserved method keeps its window in the recipe only.
struct ReservedWindowSettings : NameOnlySettings {
  // Hides the inherited Describe, while the empty Get and Set remain. An options record therefore
  // neither shows nor changes this window.
  static void Describe(const TransformOptions& t, const char* name, char* out, ULONG size) {
    Put(out, size, "%s (window = %u)", name, static_cast<unsigned>(t.m_uReservedWindow));
  }
};

struct AlignSettings {
  static void Get(TransformOptions& t, TransformOpts& o) { o.lAlignWindow = static_cast<LONG>(t.m_uAlignWindow); }
  static void Set(TransformOptions& t, const TransformOpts& o) {
    t.m_uAlignWindow = static_cast<ULONG>(o.lAlignWindow);
  }
  static void Describe(const TransformOptions& t, const char* name, char* out, ULONG size) {
    // The format appends "ed" directly to the method name, so the name in the table has to be a
    // word that takes this ending. With the default settings the text ends in "ed to 1 (window =
    // 5)".
    Put(out, size, "%sed to %u (window = %u)", name, static_cast<unsigned>(t.m_uAlignTarget),
        static_cast<unsigned>(t.m_uAlignWindow));
  }
};

struct WhittakerSettings {
  static void Get(TransformOptions& t, TransformOpts& o) {
    o.fWhittakerLam = t.m_fWhittakerLambda;
    o.fWhittakerP = t.m_fWhittakerP;
  }
  static void Set(TransformOptions& t, const TransformOpts& o) {
    t.m_fWhittakerLambda = o.fWhittakerLam;
    t.m_fWhittakerP = o.fWhittakerP;
  }
  static void Describe(const TransformOptions& t, const char* name, char* out, ULONG size) {
    err_PostMessage("Whittaker case");
    // Lambda alone selects the format; P is printed with %f in both.
    Put(out, size, FloatFormat(t.m_fWhittakerLambda, "%s Lambda(%f) P(%f)", "%s Lambda(%e) P(%f)"), name,
        static_cast<double>(t.m_fWhittakerLambda), static_cast<double>(t.m_fWhittakerP));
  }
};

// The recipe's side of the method table: name, text id and settings.
struct MethodRow {
  ULONG code;
  const char* name;
  ULONG textId;
  // These are plain function pointers, which is why the settings structs have static members only.
  // The recipe is non-const in get because of the baseline settings, which refresh a derived
  // field.
  void (*get)(TransformOptions&, TransformOpts&);
  void (*set)(TransformOptions&, const TransformOpts&);
  void (*describe)(const TransformOptions&, const char*, char*, ULONG);
};

// The parameters column is pasted in front of "Settings" to name one of the structs above. A new
// kind in the .def therefore needs a struct of that name with Get, Set and Describe, or this table
// does not compile.
constexpr MethodRow kMethods[] = {
#define TRANSFORM_METHOD(code, name, textId, parameters, check, needs, apply) \
  {code, name, textId, &parameters##Settings::Get, &parameters##Settings::Set, &parameters##Settings::Describe},
#include "models/TransformMethods.def"
#undef TRANSFORM_METHOD
};
static_assert(std::size(kMethods) == kTransformMethodCodes);

// The row of a method code; null outside the table.
const MethodRow* MethodOf(ULONGLONG code) {
  // A code too large for LONGLONG turns negative in the cast and is refused like any code below 1.
  // Code 0 is refused as well, so code - 1 cannot wrap around in the index.
  if (!IsTransformMethod(static_cast<LONGLONG>(code))) return nullptr;
  VM_ASSERT(kMethods[code - 1].code == code);
  return &kMethods[code - 1];
}

}  // namespace

// A new recipe has no methods, but its settings already hold usable values, so a method added
// later works without a call to set them. Row and variable numbers start at 1. The fit order
// starts at 0 and gets its real value from SetBaselineChoice.
TransformOptions::TransformOptions()
    : m_Slots{},
      m_uLayoutMarker(kTransformLayoutMarker),
      m_uMethodCount(0),
      m_auMethods{},
      m_uDerivativeWindow(0),
      m_uSmoothWindow(0),
      m_fNormalizeTo(100.0f),
      m_lMultiplyChoice(mbByValue),
      m_fMultiplyValue(1.0f),
      m_uMultiplyRow(1),
      m_bySubtractByValue(1),
      m_fSubtractValue(0.0f),
      m_bySubtractAtVariable(0),
      m_uSubtractVariable(1),
      m_lDivideByChoice(dbSampleRange),
      m_uDivideByVariable(1),
      m_uDivideByMaskRow(1),
      m_byDivideByUsesMask(0),
      m_lBaselineChoice(blcLinearFit),
      m_uBaselineSubtractSample(1),
      m_uBaselineMaskRow(1),
      m_byBaselineUsesMask(0),
      m_uBaselineFitOrder(0),
      m_uMSCMaskRow(1),
      m_byMSCUsesMask(0),
      m_uReservedWindow(5),
      m_uAlignWindow(5),
      m_uAlignTarget(1),
      m_uDivideBySampleRow(1),
      m_fWhittakerLambda(100000.0f),
      m_fWhittakerP(0.01f) {
  m_uType = TAGREF_TYPE_TRANSFORM_OPTIONS;
  m_uVersion = kTransformOptionsVersion;
  InstallEntries<TransformOptions>();  // the finalize entry stays the base one
}

// ---- copy ------------------------------------------------------------------------

TransformOptions* TransformOptions::Duplicate() const {
  auto* copy = new TransformOptions;
  if (copy == nullptr) return nullptr;
  // Every setting field lies between the slots and the end of the record.
  const auto* from = reinterpret_cast<const BYTE*>(&m_uLayoutMarker);
  auto* to = reinterpret_cast<BYTE*>(&copy->m_uLayoutMarker);
  // One block copy takes everything from the layout marker to the end of the object. It relies on
  // settings being declared behind m_Slots and being plain values: a pointer that owns memory
  // would end up shared by both records. The version lies outside the block, so the copy keeps the
  // current version from its constructor even when the source was read from an older one.
  std::memcpy(to, from, reinterpret_cast<const BYTE*>(this + 1) - from);
  bool ok = true;
  // Helper objects are duplicated, not shared, so a later change to one recipe's helpers does not
  // reach the other. The loop stops at the first failure, and empty slots stay empty.
  for (ULONG s = 0; s < kTransformSlots && ok; ++s) {
    TagRef* source = m_Slots[s].Object();
    if (source == nullptr) continue;
    TagRef* dup = nullptr;
    // Two kinds of object are enough here, because SetHelperItem and SetChildEntry admit only what
    // TypeOfSlot names. A third kind there would need its own branch, or it would be cast to
    // NVectorFloat.
    if (source->GetType() == TAGREF_TYPE_NMARK) {
      dup = new NMark(static_cast<NMark*>(source));
    } else {
      auto* d = new NVectorFloat;
      if (d != nullptr && !d->Duplicate(static_cast<NVectorFloat*>(source))) {
        d->DeleteIfUntagged();
        d = nullptr;
      }
      dup = d;
    }
    ok = dup != nullptr && copy->m_Slots[s].Attach(dup);
    // A duplicate that was not attached belongs to no slot and has to be released here. Those
    // already attached go with the copy, whose DestroyEntry releases its slots.
    if (!ok && dup != nullptr) dup->DeleteIfUntagged();
  }
  if (!ok) {
    copy->DeleteIfUntagged();
    return nullptr;
  }
  return copy;
}

// ---- the method list ---------------------------------------------------------------

ULONG TransformOptions::GetMethod(ULONG i) const {
  // Positions count from 1. Position 0 and positions behind the list give 0, which is not a code
  // of the table.
  return i >= 1 && i <= std::min(m_uMethodCount, kTransformMaxMethods) ? m_auMethods[i] : 0;
}

bool TransformOptions::ContainsMethod(ULONG code) const {
  VM_ASSERT(m_uMethodCount <= kTransformMaxMethods);  // the setter and the reader refuse longer lists
  const ULONG n = std::min(m_uMethodCount, kTransformMaxMethods);
  return std::find(m_auMethods + 1, m_auMethods + 1 + n, code) != m_auMethods + 1 + n;
}

ULONG TransformOptions::GetUnusedCount() const {
  // Subtracts the number of entries, not of distinct codes, so it agrees with UnusedMethod when
  // the list names each table code at most once. The comparison keeps the unsigned difference from
  // wrapping when the list is as long as the table or longer.
  return m_uMethodCount < kTransformMethodCodes ? kTransformMethodCodes - m_uMethodCount : 0;
}

// Returns a copy that counts from 0, unlike the recipe's own array, and that the caller must
// release. Null stands for an empty list as well as for a failed allocation. The copy length
// relies on the limit that SetMethodList and ReadPartEntry put on the count.
ULONG* TransformOptions::GenMethodList() const {
  if (m_uMethodCount == 0) return nullptr;
  auto* list = static_cast<ULONG*>(i_malloc(m_uMethodCount * sizeof(ULONG), nullptr));
  if (list != nullptr) std::memcpy(list, m_auMethods + 1, m_uMethodCount * sizeof(ULONG));
  return list;
}

bool TransformOptions::SetMethodList(ULONG count, const ULONG* codes) {
  // All checks come before the first change, so a refused call leaves the old list intact. The
  // codes themselves are not compared with the table: an unknown one is kept, and MethodOf skips
  // it later.
  if (count > kTransformMaxMethods || (count > 0 && codes == nullptr)) {
    err_DeclareCode("TransformOptions::SetMethodList", ERR_CODE_INDEX_RANGE);
    return false;
  }
  m_uMethodCount = count;
  for (ULONG i = 0; i < count; ++i) m_auMethods[i + 1] = codes[i];
  return true;
}

// ---- settings ----------------------------------------------------------------------

void TransformOptions::SetSubtractChoice(LONG choice) {
  // Any value other than scAtVariable counts as subtracting by value, so exactly one of the two
  // flags is 1 afterwards.
  const bool atVariable = choice == scAtVariable;
  m_bySubtractByValue = atVariable ? 0 : 1;
  m_bySubtractAtVariable = atVariable ? 1 : 0;
}

void TransformOptions::SetBaselineChoice(LONG kind) {
  m_lBaselineChoice = kind;
  // The number of a fit is also its order: the quadratic fit, row 2 of kBaselineChoices, gives 2.
  // Subtracting a sample and unknown kinds give 0.
  m_uBaselineFitOrder = kind >= blcLinearFit && kind <= blcCubicFit ? static_cast<ULONG>(kind) : 0;
}

void TransformOptions::GetTransformOpts(TransformOpts* opts) {
  if (opts == nullptr) return;
  // Only the listed methods fill in their fields below, so the record is cleared first. Fields of
  // other methods are then 0 rather than whatever the caller's memory held.
  std::memset(opts, 0, sizeof *opts);
  for (ULONG i = 1; i <= GetCount() && i <= kTransformMaxMethods; ++i) {
    if (const MethodRow* row = MethodOf(m_auMethods[i])) row->get(*this, *opts);
  }
}

// Takes over the settings of listed methods only, so the method list has to be set before this
// call. This also protects the other settings from the zeros that GetTransformOpts leaves for
// unlisted methods.
void TransformOptions::SetTransformOpts(const TransformOpts* opts) {
  if (opts == nullptr) return;
  for (ULONG i = 1; i <= GetCount() && i <= kTransformMaxMethods; ++i) {
    if (const MethodRow* row = MethodOf(m_auMethods[i])) row->set(*this, *opts);
  }
}

// ---- helper items ------------------------------------------------------------------

ULONG TransformOptions::SlotOfItem(ULONG item) {
  // kTransformSlots is the answer for "no slot", and callers test for it before indexing. The
  // named items have fixed places of their own or none; any other item below the limit is its own
  // slot number.
  switch (item) {
    case thiAlignToAnchors:
      return kTransformSlots;
    case thiAlignToAnchorsRefined:
      return 6;
    case thiDivideBySampleVector:
      return 7;
    default:
      return item < kTransformSlots ? item : kTransformSlots;
  }
}

ULONG TransformOptions::TypeOfSlot(ULONG slot) {
  if (slot >= kTransformSlots) return TAGREF_TYPE_NONE;
  // Slots 1 to 3 hold marks and the rest float vectors. Duplicate and the stored children depend
  // on this division.
  return slot >= 1 && slot <= 3 ? TAGREF_TYPE_NMARK : TAGREF_TYPE_NVECTOR_FLOAT;
}

bool TransformOptions::SetHelperItem(ULONG item, TagRef* object) {
  const ULONG slot = SlotOfItem(item);
  if (slot >= kTransformSlots) return false;
  // The type is checked before the slot changes, so a wrong object leaves the present helper in
  // place. A null object skips the check and goes on to Assign.
  if (object != nullptr && object->GetType() != TypeOfSlot(slot)) {
    err_DeclareCode("TransformOptions::SetHelperItem", ERR_CODE_TAG_WRONG_TYPE);
    return false;
  }
  return m_Slots[slot].Assign(object);
}

TagRef* TransformOptions::GetHelperItem(ULONG item) const {
  const ULONG slot = SlotOfItem(item);
  return slot < kTransformSlots ? m_Slots[slot].Object() : nullptr;
}

ULONG TransformOptions::GetAnchorCount() const {
  // Anchors may still sit in slot 6 after the align method has left the list; they do not count
  // then. An array that does not have exactly one dimension also gives 0.
  if (!Listed(tmAlign)) return 0;
  const auto* anchors = m_Slots[6].As<NArray>();
  return anchors != nullptr && anchors->GetNumDims() == 1 ? anchors->GetHighMark(0) : 0;
}

bool TransformOptions::NeedsMultiplyByThis() const { return Listed(tmMultiplyBy) && m_lMultiplyChoice == mbBySample; }

bool TransformOptions::NeedsDivideByMask() const {
  return Listed(tmDivideBy) && m_byDivideByUsesMask != 0 && m_lDivideByChoice != dbValueAtVariable &&
         m_lDivideByChoice != dbSampleVector;
}

bool TransformOptions::NeedsDivideByThis() const { return Listed(tmDivideBy) && m_lDivideByChoice == dbSampleVector; }

bool TransformOptions::NeedsBLCMask() const {
  return Listed(tmBaselineCorrect) && m_lBaselineChoice != blcSubtractSample && m_byBaselineUsesMask != 0;
}

bool TransformOptions::NeedsBLCSubtractThis() const {
  return Listed(tmBaselineCorrect) && m_lBaselineChoice == blcSubtractSample;
}

bool TransformOptions::NeedsMSCMask() const { return Listed(tmMSC) && m_byMSCUsesMask != 0; }

bool TransformOptions::NeedsHelpers() const {
  // A coarse test: these methods count whatever their settings are, so a division by the sample
  // range without a mask still answers true. Multiplying is the exception and counts only when it
  // takes a sample.
  for (ULONG code : {tmMSC, tmDivideBy, tmBaselineCorrect, tmSNV, tmAlign, tmWhittaker}) {
    if (Listed(code)) return true;
  }
  return NeedsMultiplyByThis();
}

// ---- texts -------------------------------------------------------------------------

const char* TransformOptions::MethodName(ULONG code) {
  // The text belongs to the table and must not be released, unlike the copy that GetMethodName
  // returns.
  const MethodRow* row = MethodOf(code);
  return row != nullptr ? row->name : kNone.name;
}
ULONG TransformOptions::MethodTextId(ULONG code) {
  const MethodRow* row = MethodOf(code);
  return row != nullptr ? row->textId : kNone.id;
}
const char* TransformOptions::DivideByChoiceName(LONG kind) { return Lookup(kDivideByChoices, kind).name; }
ULONG TransformOptions::DivideByChoiceTextId(LONG kind) { return Lookup(kDivideByChoices, kind).id; }
const char* TransformOptions::BaselineChoiceName(LONG kind) { return Lookup(kBaselineChoices, kind).name; }
ULONG TransformOptions::BaselineChoiceTextId(LONG kind) { return Lookup(kBaselineChoices, kind).id; }
const char* TransformOptions::MultiplyChoiceName(LONG choice) { return Lookup(kMultiplyChoices, choice).name; }
ULONG TransformOptions::MultiplyChoiceTextId(LONG choice) { return Lookup(kMultiplyChoices, choice).id; }

ULONG TransformOptions::UnusedMethod(ULONG n) const {
  ULONG seen = 0;
  for (ULONG code = 1; code <= kTransformMethodCodes; ++code) {
    // The counter moves only for codes that are not in the list, and n counts from 1. With methods
    // 1 and 3 listed, n = 1 gives 2 and n = 2 gives 4. An n of 0 never matches, and an n that is
    // too large runs off the end; both return 0.
    if (!ContainsMethod(code) && ++seen == n) return code;
  }
  return 0;
}

char* TransformOptions::GetMethodName(ULONG code) { return NewText(MethodName(code), kTransformNameBytes); }

char* TransformOptions::GetMethodDescription(ULONG code) const {
  char text[kTransformDescriptionBytes];
  DescribeMethod(code, text, sizeof text);
  return NewText(text, kTransformDescriptionBytes);
}

void TransformOptions::DescribeMethod(ULONG code, char* out, ULONG size) const {
  if (out == nullptr || size == 0) return;
  const MethodRow* row = MethodOf(code);
  if (row == nullptr) {
    // The buffer gets a terminator even for an unknown code, so callers can print it without
    // checking.
    out[0] = '\0';
    return;
  }
  row->describe(*this, row->name, out, size);
}

NStringChar* TransformOptions::GenDescriptionList() const {
  const ULONG n = std::min(m_uMethodCount, kTransformMaxMethods);
  if (n == 0) return nullptr;
  auto* list = new NStringChar(1, n);
  if (list == nullptr) return nullptr;
  for (ULONG i = 0; i < n; ++i) {
    char description[kTransformDescriptionBytes];
    // The three extra bytes are for the indent, so a description that fills its own buffer still
    // fits here uncut, terminator included.
    char line[kTransformDescriptionBytes + 3];
    DescribeMethod(m_auMethods[i + 1], description, sizeof description);
    std::snprintf(line, sizeof line, "   %s", description);
    // The string list counts from 0 while the methods count from 1, hence i here and i + 1 above.
    // If one entry fails, the whole list is dropped, so a caller never sees a partial one; null
    // also stands for an empty recipe.
    if (!list->Set(line, i)) {
      list->DeleteIfUntagged();
      return nullptr;
    }
  }
  return list;
}

// ---- entries -----------------------------------------------------------------------

bool TransformOptions::DestroyEntry(TagRef* self) {
  auto* t = static_cast<TransformOptions*>(self);
  // Only attached objects are released: a record abandoned half-read still
  // holds stored keys in some slots.
  ReleaseSlots(t->m_Slots, kTransformSlots);
  return BaseDestroy(self);
}

// The parts are the head, the method list and the settings, numbered 0 to 2 in the size, read and
// write entries.
ULONG TransformOptions::PartCountEntry(TagRef*) { return 3; }

// Version 4 gives 107 bytes, version 5 gives 112, and from 6 up to the one before the current
// version it is 116. The current version has all 128.
ULONG TransformOptions::SettingsPartSize(ULONG version) {
  if (version < 5) return kSettingsV4;
  if (version == 5) return kSettingsV5;
  return version < kTransformOptionsVersion ? kSettingsV6 : kSettingsFull;
}

// Has to match the keys in the settings part: ten from offset 67, an eleventh at 108 from version
// 5 on and a twelfth at 112 from version 6 on.
ULONG TransformOptions::ChildCountOf(ULONG version) {
  if (version == 0) return 0;
  if (version < 5) return 10;
  return version == 5 ? 11 : 12;
}

ULONG TransformOptions::PartSizeEntry(TagRef* self, ULONG part) {
  switch (part) {
    case 0:
      return kHeadPartBytes;
    case 1:
      return kListPartBytes;
    case 2:
      return SettingsPartSize(self->m_uVersion);
    default:
      return 0;
  }
}

// Part 0 has to be read before part 2, because the version that arrives with it decides how the
// settings are laid out.
bool TransformOptions::ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
  auto* t = static_cast<TransformOptions*>(self);
  if (proxy == nullptr) return false;
  if (part == 0) {
    if (availableBytes < kHeadPartBytes || !BaseReadPart(self, 0, availableBytes, proxy)) return false;
    ULONG words[2] = {};
    // The stored count is checked before it reaches the record, since other methods use it as the
    // length of m_auMethods. Marker and count are set only once everything has passed.
    if (self->m_uVersion == 0 || !proxy->ReadU32Array(words, 2) || words[1] > kTransformMaxMethods) return false;
    t->m_uLayoutMarker = words[0];
    t->m_uMethodCount = words[1];
    return true;
  }
  if (part == 1) {
    return availableBytes >= kListPartBytes && proxy->ReadU32Array(t->m_auMethods, kTransformMaxMethods + 1);
  }
  if (part != 2) return false;

  const ULONG version = self->m_uVersion;
  // Capped at 116 so that a block of the current version without the last three settings is still
  // accepted. With 120 bytes available, 116 are read; with 128, all of them.
  const ULONG need = std::min(SettingsPartSize(version), kSettingsV6);
  if (availableBytes < need) return false;
  // The settings behind the 116 bytes of version 6 are read when the block
  // holds them (gated by size: every record is written as version 8).
  const ULONG take = version >= 6 && availableBytes >= kSettingsFull ? kSettingsFull : need;
  BYTE b[kSettingsFull] = {};
  // The bytes go into a local buffer first, so a short read fails before any setting of the record
  // has changed.
  if (proxy->Read(b, 1, take) != take) return false;

  t->m_uDerivativeWindow = le_Load32(b + 0);
  t->m_uSmoothWindow = le_Load32(b + 4);
  t->m_fMultiplyValue = GetFloat(b + 8);
  t->m_fNormalizeTo = GetFloat(b + 12);
  t->m_fSubtractValue = GetFloat(b + 16);
  t->m_uSubtractVariable = le_Load32(b + 20);
  t->m_uDivideByVariable = le_Load32(b + 24);
  t->m_uReservedWindow = le_Load32(b + 28);
  t->m_uAlignWindow = le_Load32(b + 32);
  t->m_uDivideByMaskRow = le_Load32(b + 36);
  t->m_uBaselineSubtractSample = le_Load32(b + 40);
  t->m_uBaselineMaskRow = le_Load32(b + 44);
  t->m_uMSCMaskRow = le_Load32(b + 48);
  t->m_uAlignTarget = le_Load32(b + 52);
  t->m_uDivideBySampleRow = le_Load32(b + 56);
  // The kinds take one byte each and are signed: 0xFF becomes -1, for which Lookup finds no name.
  // Without the extension it would become 255, and the value would differ from the one written.
  t->m_lDivideByChoice = SignExtend(b[60]);
  t->m_lBaselineChoice = SignExtend(b[61]);
  t->m_bySubtractByValue = b[62];
  t->m_bySubtractAtVariable = b[63];
  t->m_byDivideByUsesMask = b[64];
  t->m_byBaselineUsesMask = b[65];
  t->m_byMSCUsesMask = b[66];
  // At this point the slots hold only keys. The objects come in later through SetChildEntry.
  for (ULONG s = 0; s < 10; ++s) t->m_Slots[s].SetStoredKey(le_Load32(b + kOffsetKeys + 4 * s));
  if (version >= 5) {
    t->m_lMultiplyChoice = SignExtend(b[kOffsetMultiplyChoice]);
    t->m_Slots[10].SetStoredKey(le_Load32(b + kOffsetSlot10));
  } else {
    // Parts before version 5 store neither this choice nor slot 10, so both are set here instead
    // of keeping what the record held before.
    t->m_lMultiplyChoice = mbByValue;
    t->m_Slots[10].Release();
  }
  if (version >= 6) t->m_Slots[11].SetStoredKey(le_Load32(b + kOffsetSlot11));
  // With a shorter block these three keep their present values, which in a newly built record are
  // row 1, lambda 100000 and P 0.01.
  if (take == kSettingsFull) {
    t->m_uMultiplyRow = le_Load32(b + kOffsetMultiplyRow);
    t->m_fWhittakerLambda = GetFloat(b + kOffsetLambda);
    t->m_fWhittakerP = GetFloat(b + kOffsetP);
  }
  return true;
}

bool TransformOptions::WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
  auto* t = static_cast<TransformOptions*>(self);
  if (proxy == nullptr) return false;
  if (part == 0) {
    const ULONG words[2] = {t->m_uLayoutMarker, t->m_uMethodCount};
    return BaseWritePart(self, 0, proxy) && proxy->WriteU32Array(words, 2);
  }
  if (part == 1) return proxy->WriteU32Array(t->m_auMethods, kTransformMaxMethods + 1);
  if (part != 2) return false;

  const ULONG version = self->m_uVersion;
  // The size follows the record's version just as PartSizeEntry does, so the announced length and
  // the bytes written agree.
  const ULONG size = SettingsPartSize(version);
  // The keys are checked before any byte of this part goes out, and only for the slots that this
  // version stores.
  if (!SlotsHaveKeys(t->m_Slots, ChildCountOf(version), "TransformOptions::WritePart [child key]")) return false;
  BYTE b[kSettingsFull] = {};
  le_Store32(b + 0, t->m_uDerivativeWindow);
  le_Store32(b + 4, t->m_uSmoothWindow);
  PutFloat(b + 8, t->m_fMultiplyValue);
  PutFloat(b + 12, t->m_fNormalizeTo);
  PutFloat(b + 16, t->m_fSubtractValue);
  le_Store32(b + 20, t->m_uSubtractVariable);
  le_Store32(b + 24, t->m_uDivideByVariable);
  le_Store32(b + 28, t->m_uReservedWindow);
  le_Store32(b + 32, t->m_uAlignWindow);
  le_Store32(b + 36, t->m_uDivideByMaskRow);
  le_Store32(b + 40, t->m_uBaselineSubtractSample);
  le_Store32(b + 44, t->m_uBaselineMaskRow);
  le_Store32(b + 48, t->m_uMSCMaskRow);
  le_Store32(b + 52, t->m_uAlignTarget);
  le_Store32(b + 56, t->m_uDivideBySampleRow);
  // Only the low byte is kept; SignExtend restores the value on reading if it lies between -128
  // and 127.
  b[60] = static_cast<BYTE>(t->m_lDivideByChoice);
  b[61] = static_cast<BYTE>(t->m_lBaselineChoice);
  // The flags as they were read (the setters keep them 0 or 1): a byte of
  // another writer keeps its meaning, the subtract choice tests for 1.
  b[62] = t->m_bySubtractByValue;
  b[63] = t->m_bySubtractAtVariable;
  b[64] = t->m_byDivideByUsesMask;
  b[65] = t->m_byBaselineUsesMask;
  b[66] = t->m_byMSCUsesMask;
  for (ULONG s = 0; s < 10; ++s) le_Store32(b + kOffsetKeys + 4 * s, t->m_Slots[s].KeyToWrite());
  if (version >= 5) {
    b[kOffsetMultiplyChoice] = static_cast<BYTE>(t->m_lMultiplyChoice);
    le_Store32(b + kOffsetSlot10, t->m_Slots[10].KeyToWrite());
  }
  if (version >= 6) le_Store32(b + kOffsetSlot11, t->m_Slots[11].KeyToWrite());
  // The writer goes by the size of the version, whereas the reader also looks at the bytes
  // available. The offsets have to stay the same in both functions.
  if (size == kSettingsFull) {
    le_Store32(b + kOffsetMultiplyRow, t->m_uMultiplyRow);
    PutFloat(b + kOffsetLambda, t->m_fWhittakerLambda);
    PutFloat(b + kOffsetP, t->m_fWhittakerP);
  }
  return proxy->Write(b, 1, size) == size;
}

ULONG TransformOptions::ChildCountEntry(TagRef* self) { return ChildCountOf(self->m_uVersion); }

TagRef* TransformOptions::GetChildEntry(TagRef* self, ULONG index) {
  auto* t = static_cast<TransformOptions*>(self);
  return index < kTransformSlots ? t->m_Slots[index].Child() : nullptr;
}

bool TransformOptions::SetChildEntry(TagRef* self, ULONG index, TagRef* child) {
  auto* t = static_cast<TransformOptions*>(self);
  // The index is tested before it reaches m_Slots, and the type check is what lets Duplicate cast
  // the objects later without asking again. A null child is refused here, unlike in SetHelperItem.
  if (child == nullptr || index >= kTransformSlots || child->GetType() != TypeOfSlot(index)) return false;
  return t->m_Slots[index].Attach(child);
}
