// Globally unique identifiers: value type, comparison and text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <cstring>
#include <functional>

#include "platwin/types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
inline bool operator<(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& g) const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};

// Writes the 38-character braced text and its NUL (39 OLECHARs); returns the
// number of characters written including the NUL, 0 when cchMax is too small.
PLATWIN_API int StringFromGUID2(REFGUID guid, LPOLESTR out, int cchMax);
// 8-bit variant of the above (buffer of at least 39 bytes).
PLATWIN_API int StringFromGUIDA(REFGUID guid, char* out, int cchMax);
// Parses the braced text form; CO_E_CLASSSTRING when malformed.
PLATWIN_API HRESULT IIDFromString(LPCOLESTR text, IID* out);
PLATWIN_API HRESULT CLSIDFromStringA(const char* text, CLSID* out);
PLATWIN_API HRESULT CoCreateGuid(GUID* out);
