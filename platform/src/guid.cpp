// Text form of GUIDs, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", and random
// (version 4) GUIDs.
#include <algorithm>
#include <cstdio>
#include <random>
#include <mutex>

#include "platwin/guid.h"

namespace {

// Two braces, 32 hex digits and 4 hyphens. Format writes this many characters, Parse accepts no
// other length, and buffers need one more for the NUL.
constexpr int kGuidChars = 38;  // without the NUL

// Taking the array by reference makes sizeof the full 39 bytes; with a plain pointer it would be
// the pointer's size.
void Format(REFGUID g, char (&text)[kGuidChars + 1]) {
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// The big-endian byte order of the text form.
GUID FromBytes(const BYTE (&bytes)[16]) {
  GUID g;
  // Shifts make the result independent of the machine's byte order: 00 11 22 33 gives 0x00112233.
  // Widening to DWORD first keeps the shift by 24 out of signed int.
  g.Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
  g.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

int HexValue(unsigned c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Parses exactly the braced form; `Char` is char or OLECHAR.
template <class Char>
HRESULT Parse(const Char* text, GUID* out) {
  if (!text || !out) return E_INVALIDARG;
  // Positions of the hyphens within the braced text.
  auto isHyphenAt = [](int i) { return i == 9 || i == 14 || i == 19 || i == 24; };
  BYTE bytes[16];
  int nibbles = 0;
  for (int i = 0; i < kGuidChars; ++i) {
    const unsigned c = static_cast<unsigned>(text[i]);
    // Stopping at a NUL keeps the loop inside a string that is too short.
    if (c == 0) return CO_E_CLASSSTRING;
    if (i == 0) {
      if (c != '{') return CO_E_CLASSSTRING;
    } else if (i == kGuidChars - 1) {
      if (c != '}') return CO_E_CLASSSTRING;
    } else if (isHyphenAt(i)) {
      if (c != '-') return CO_E_CLASSSTRING;
    } else {
      const int v = HexValue(c);
      if (v < 0) return CO_E_CLASSSTRING;
      // The high digit assigns the byte and the low digit is or-ed in: "3F" gives 0x30, then 0x3F.
      // The 32 digit positions fill all 16 bytes.
      if (nibbles % 2 == 0)
        bytes[nibbles / 2] = static_cast<BYTE>(v << 4);
      else
        bytes[nibbles / 2] |= static_cast<BYTE>(v);
      ++nibbles;
    }
  }
  // Trailing characters are refused; out is written only after this last check.
  if (text[kGuidChars] != 0) return CO_E_CLASSSTRING;
  *out = FromBytes(bytes);
  return S_OK;
}

}  // namespace

PLATWIN_API int StringFromGUID2(REFGUID guid, LPOLESTR out, int cchMax) {
  // Success returns 39, which counts the NUL; a buffer that is too small gives 0 and stays
  // untouched.
  if (!out || cchMax < kGuidChars + 1) return 0;
  char text[kGuidChars + 1];
  Format(guid, text);
  for (int i = 0; i <= kGuidChars; ++i) out[i] = static_cast<OLECHAR>(text[i]);
  return kGuidChars + 1;
}

PLATWIN_API int StringFromGUIDA(REFGUID guid, char* out, int cchMax) {
  if (!out || cchMax < kGuidChars + 1) return 0;
  char text[kGuidChars + 1];
  Format(guid, text);
  std::copy(text, text + kGuidChars + 1, out);
  return kGuidChars + 1;
}

PLATWIN_API HRESULT IIDFromString(LPCOLESTR text, IID* out) { return Parse(text, out); }

PLATWIN_API HRESULT CLSIDFromStringA(const char* text, CLSID* out) { return Parse(text, out); }

PLATWIN_API HRESULT CoCreateGuid(GUID* out) {
  if (!out) return E_INVALIDARG;
  // The engine is seeded once, on the first call. Each draw changes its state, so threads must
  // take turns.
  static std::mutex lock;
  static std::mt19937_64 engine{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  BYTE bytes[16];
  {
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < 16; i += 8) {
      const std::uint64_t r = engine();
      for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<BYTE>(r >> (8 * k));
    }
  }
  // Keeps the low four random bits: 0xAB becomes 0x4B, so the third group of the text starts with
  // 4.
  bytes[6] = static_cast<BYTE>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Keeps six random bits, so the fourth group starts with 8, 9, A or B.
  bytes[8] = static_cast<BYTE>((bytes[8] & 0x3F) | 0x80);  // variant 1
  *out = FromBytes(bytes);
  return S_OK;
}
