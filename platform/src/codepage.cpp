// Conversion between the 8-bit code page (UTF-8) and UTF-16.
//
// Malformed input never stops a conversion: each maximal ill-formed
// subsequence of UTF-8, and each unpaired surrogate of UTF-16, becomes
// U+FFFD, unless the caller asks with MB_ERR_INVALID_CHARS or
// WC_ERR_INVALID_CHARS for the conversion to fail instead.
#include <cstring>
#include <string>

#include "platwin/win32.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isUtf8CodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_MACCP || codePage == CP_THREAD_ACP ||
         codePage == CP_UTF8;
}

// Decodes UTF-8; false when an ill-formed sequence was replaced.
bool decodeUtf8(const unsigned char* in, size_t n, std::u16string& out) {
  bool clean = true;
  size_t i = 0;
  while (i < n) {
    const unsigned char b = in[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // no overlong forms
      if (b == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      out.push_back(kReplacement);
      clean = false;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      const unsigned char lowLimit = k == 0 ? lo : 0x80, highLimit = k == 0 ? hi : 0xBF;
      if (j >= n || in[j] < lowLimit || in[j] > highLimit) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (in[j] & 0x3F);
    }
    if (!ok) {
      // The bytes taken so far form one maximal ill-formed subsequence.
      out.push_back(kReplacement);
      clean = false;
      i = j;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i = j;
  }
  return clean;
}

void putUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Encodes UTF-16 as UTF-8; false when an unpaired surrogate was replaced.
bool encodeUtf8(const char16_t* in, size_t n, std::string& out) {
  bool clean = true;
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = in[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      putUtf8(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(in[i + 1]) - 0xDC00), out);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      putUtf8(kReplacement, out);
      clean = false;
    } else {
      putUtf8(u, out);
    }
  }
  return clean;
}

// Hands the converted text to the caller: with no room given (size 0) only
// the length is returned; a buffer that is too small gives 0 and
// ERROR_INSUFFICIENT_BUFFER.
template <typename C>
int deliver(const std::basic_string<C>& text, C* out, int size) {
  if (text.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int n = static_cast<int>(text.size());
  if (size == 0) return n;
  if (n > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, text.data(), text.size() * sizeof(C));
  return n;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR in, int inBytes, LPWSTR out, int outChars) {
  if (!isUtf8CodePage(codePage) || !in || inBytes == 0 || inBytes < -1 || outChars < 0 ||
      (outChars > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // -1: the text and its NUL.
  const size_t n = inBytes == -1 ? std::strlen(in) + 1 : static_cast<size_t>(inBytes);
  std::u16string text;
  text.reserve(n);
  if (!decodeUtf8(reinterpret_cast<const unsigned char*>(in), n, text) && (flags & MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return deliver(text, out, outChars);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR in, int inChars, LPSTR out, int outBytes,
                        LPCSTR defaultChar, BOOL* usedDefault) {
  if (!isUtf8CodePage(codePage) || !in || inChars == 0 || inChars < -1 || outBytes < 0 ||
      (outBytes > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = 0;
  if (inChars == -1) {
    while (in[n]) ++n;
    ++n;  // the NUL
  } else {
    n = static_cast<size_t>(inChars);
  }
  std::string text;
  text.reserve(n * 3);
  const bool clean = encodeUtf8(in, n, text);
  // Every valid character has a UTF-8 form, so the default character is
  // never needed; an unpaired surrogate is reported as "used default".
  if (usedDefault) *usedDefault = clean ? FALSE : TRUE;
  if (!clean && (flags & WC_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return deliver(text, out, outBytes);
}
