// BSTR: a block holding a 4-byte byte count, the characters and a 16-bit
// NUL. The BSTR points at the first character, so it can be read as an
// ordinary NUL-terminated OLE string when it holds no embedded NULs.
#include <cstdlib>
#include <cstring>

#include "oleauto_elements.h"
#include "platwin/win32.h"

namespace {

constexpr std::size_t kPrefix = sizeof(DWORD);
// Largest byte count whose block (prefix, text, terminator and rounding)
// still fits the 32-bit count.
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

// A new BSTR of `bytes` bytes, copied from `data` when given and zero-filled
// otherwise. Three zero bytes follow the text: a NUL byte directly behind an
// odd byte count and a full 16-bit NUL at the next character position.
BSTR allocBytes(const void* data, UINT bytes) {
  if (bytes > kMaxBytes) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + 3));
  if (!block) return nullptr;
  std::memcpy(block, &bytes, kPrefix);
  if (data)
    std::memcpy(block + kPrefix, data, bytes);
  else
    std::memset(block + kPrefix, 0, bytes);
  std::memset(block + kPrefix + bytes, 0, 3);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

unsigned char* blockOf(BSTR bstr) { return reinterpret_cast<unsigned char*>(bstr) - kPrefix; }

UINT textLength(const OLECHAR* text) {
  UINT n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

PLATWIN_API BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, textLength(text));
}

PLATWIN_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return allocBytes(text, length * UINT(sizeof(OLECHAR)));
}

PLATWIN_API BSTR SysAllocStringByteLen(const char* bytes, UINT length) { return allocBytes(bytes, length); }

PLATWIN_API BOOL SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length) {
  if (!bstr) return FALSE;
  // The new text may lie inside the old string: copy before freeing.
  BSTR fresh = SysAllocStringLen(text, length);
  if (!fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

PLATWIN_API BOOL SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (!bstr) return FALSE;
  if (!text) {
    SysFreeString(*bstr);
    *bstr = nullptr;
    return TRUE;
  }
  return SysReAllocStringLen(bstr, text, textLength(text));
}

PLATWIN_API void SysFreeString(BSTR bstr) {
  if (bstr) std::free(blockOf(bstr));
}

PLATWIN_API UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  DWORD bytes;
  std::memcpy(&bytes, blockOf(bstr), kPrefix);
  return bytes;
}

PLATWIN_API UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / UINT(sizeof(OLECHAR)); }

BSTR platwin_detail::bstrFromUtf8(const char* text) {
  if (!text) return nullptr;
  int bytes = int(std::strlen(text));
  if (bytes == 0) return SysAllocStringLen(nullptr, 0);
  int chars = MultiByteToWideChar(CP_UTF8, 0, text, bytes, nullptr, 0);
  if (chars <= 0) return nullptr;
  BSTR out = SysAllocStringLen(nullptr, UINT(chars));
  if (out && MultiByteToWideChar(CP_UTF8, 0, text, bytes, out, chars) != chars) {
    SysFreeString(out);
    out = nullptr;
  }
  return out;
}
