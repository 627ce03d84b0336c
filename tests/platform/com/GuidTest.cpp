// GUID text form: formatting, parsing, refusal of malformed texts, and
// random GUIDs.
#include <set>

#include "ComTestSupport.h"

using testsupport::Utf8;
using testsupport::Wide;

namespace {

struct KnownGuid {
  GUID guid;
  const char* text;
};

// Texts written out by hand from the field values (Data1, Data2, Data3,
// then the eight bytes of Data4 in order).
const KnownGuid kKnown[] = {
    {GUID_NULL, "{00000000-0000-0000-0000-000000000000}"},
    {IID_IDispatch, "{00020400-0000-0000-C000-000000000046}"},
    {{0x69C1CD0F, 0xAA00, 0x4582, {0xAF, 0xEA, 0x4B, 0xCD, 0xEB, 0x49, 0x95, 0x29}},
     "{69C1CD0F-AA00-4582-AFEA-4BCDEB499529}"},
    {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
     "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
    {{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
     "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
};

TEST(Guid, FormatsAndParsesKnownTexts) {
  for (const KnownGuid& k : kKnown) {
    OLECHAR wide[39];
    ASSERT_EQ(StringFromGUID2(k.guid, wide, 39), 39);
    EXPECT_EQ(Utf8(wide), k.text);
    char narrow[39];
    ASSERT_EQ(StringFromGUIDA(k.guid, narrow, 39), 39);
    EXPECT_STREQ(narrow, k.text);

    GUID parsed{};
    ASSERT_EQ(IIDFromString(wide, &parsed), S_OK) << k.text;
    EXPECT_EQ(parsed, k.guid) << k.text;
    GUID parsedA{};
    ASSERT_EQ(CLSIDFromStringA(k.text, &parsedA), S_OK);
    EXPECT_EQ(parsedA, k.guid);
  }
}

TEST(Guid, RandomGuidsRoundTripThroughText) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    EXPECT_EQ(g.Data3 >> 12, 4);            // version 4
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);     // variant bits 10
    char text[39];
    ASSERT_EQ(StringFromGUIDA(g, text, 39), 39);
    EXPECT_TRUE(seen.insert(text).second) << "duplicate " << text;
    GUID back{};
    ASSERT_EQ(CLSIDFromStringA(text, &back), S_OK);
    EXPECT_EQ(back, g);
  }
}

TEST(Guid, AcceptsLowerCaseHexDigits) {
  GUID g{};
  ASSERT_EQ(CLSIDFromStringA("{69c1cd0f-aa00-4582-afea-4bcdeb499529}", &g), S_OK);
  EXPECT_EQ(g, kKnown[2].guid);
}

TEST(Guid, RefusesMalformedTexts) {
  const char* bad[] = {
      "",
      "{",
      "69C1CD0F-AA00-4582-AFEA-4BCDEB499529",     // no braces
      "{69C1CD0F-AA00-4582-AFEA-4BCDEB499529",    // no closing brace
      "{69C1CD0F-AA00-4582-AFEA-4BCDEB49952}",    // one digit short
      "{69C1CD0F-AA00-4582-AFEA-4BCDEB4995299}",  // one digit too many
      "{69C1CD0F-AA00-4582-AFEA-4BCDEB499529} ",  // trailing text
      "{69C1CD0FAA00-4582-AFEA-4BCDEB499529-}",   // hyphen moved
      "{69C1CD0F-AA00-4582-AFEA_4BCDEB499529}",   // wrong separator
      "{69C1CD0G-AA00-4582-AFEA-4BCDEB499529}",   // not a hex digit
      "{ 9C1CD0F-AA00-4582-AFEA-4BCDEB499529}",   // blank
      "(69C1CD0F-AA00-4582-AFEA-4BCDEB499529)",   // wrong brackets
      "{+9C1CD0F-AA00-4582-AFEA-4BCDEB499529}",   // sign
  };
  for (const char* text : bad) {
    GUID g = IID_IDispatch;
    EXPECT_EQ(CLSIDFromStringA(text, &g), CO_E_CLASSSTRING) << text;
    EXPECT_EQ(g, IID_IDispatch) << "output changed for " << text;
    std::u16string wide = Wide(text);
    EXPECT_EQ(IIDFromString(wide.c_str(), &g), CO_E_CLASSSTRING) << text;
  }
  // A character outside 8 bits must not pass as its low byte.
  std::u16string wide = Wide("{69C1CD0F-AA00-4582-AFEA-4BCDEB499529}");
  wide[1] = static_cast<char16_t>(0x0136);  // low byte '6'
  GUID g{};
  EXPECT_EQ(IIDFromString(wide.c_str(), &g), CO_E_CLASSSTRING);
}

TEST(Guid, NullArgumentsAndShortBuffers) {
  GUID g{};
  EXPECT_EQ(IIDFromString(nullptr, &g), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromStringA("{00000000-0000-0000-0000-000000000000}", nullptr), E_INVALIDARG);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
  OLECHAR wide[38];
  EXPECT_EQ(StringFromGUID2(IID_IDispatch, wide, 38), 0);
  char narrow[38];
  EXPECT_EQ(StringFromGUIDA(IID_IDispatch, narrow, 38), 0);
}

}  // namespace
