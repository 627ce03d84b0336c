// COM string helpers: object creation by class identifier, COM error texts
// and conversions between 8-bit, wide and BSTR strings.
#include "foundation/COMStringHelpers.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platwin/oleauto.h"
#include "platwin/win32.h"

namespace {

// Precomposed characters (the only form the UTF-8 code page produces).
constexpr DWORD kPrecomposed = 0x00000001;

// The module-wide buffer of GetCharPtrForCopy.
char* g_copyBuffer = nullptr;

// Length in characters of a wide text.
SIZE_T WideLength(const WCHAR* text) {
  SIZE_T n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// `chars` wide characters as a new[] 8-bit text with its NUL, in a buffer of
// at least `minimum` bytes; null when the conversion fails.
char* NarrowCopy(const WCHAR* text, SIZE_T chars, SIZE_T minimum) {
  int bytes = 0;
  // An empty text skips the conversion, which answers 0 for a zero length and would look like a
  // failure here. It also lets a null pointer through when it comes with a count of 0.
  if (chars > 0) {
    // The conversion takes its length as an int, so a longer text is refused before the cast could
    // make it negative.
    if (chars > 0x7FFFFFFF) return nullptr;
    bytes = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(chars), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return nullptr;
  }
  // The measured count leaves out the NUL because an explicit length was passed, hence the + 1.
  // With a minimum of 256, 3 bytes give 4 and the buffer gets 256; 300 bytes give 301.
  const SIZE_T size = static_cast<SIZE_T>(bytes) + 1 > minimum ? static_cast<SIZE_T>(bytes) + 1 : minimum;
  // The trailing () zero-fills the buffer, and that supplies the NUL: the conversion below writes
  // only the text's own bytes.
  char* out = new (std::nothrow) char[size]();
  if (out == nullptr) return nullptr;
  if (chars > 0 && WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(chars), out, bytes, nullptr, nullptr) != bytes) {
    delete[] out;
    return nullptr;
  }
  return out;
}

}  // namespace

void* GetCOMInterface(REFCLSID clsid, REFIID iid, bool showError) {
  IUnknown* unknown = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown));
  void* result = nullptr;
  if (SUCCEEDED(hr) && unknown != nullptr) {
    hr = unknown->QueryInterface(iid, &result);
    // The creation reference goes whether or not the query succeeded. On success the object lives
    // on through the reference in `result`, which the caller must release.
    unknown->Release();
    if (FAILED(hr)) result = nullptr;
  } else if (SUCCEEDED(hr)) {
    // A success code without an object is turned into a failure, so that the message box has an
    // error to describe.
    hr = E_POINTER;
  }
  if (result == nullptr && showError) {
    char text[257] = {};
    FormatMessageFromCode(static_cast<DWORD>(hr), text, sizeof(text));
    char clsidText[64] = {};
    StringFromGUIDA(clsid, clsidText, sizeof(clsidText));
    char title[128];
    std::snprintf(title, sizeof(title), "GetCOMInterface failed for CLSID:%s", clsidText);
    MessageBoxA(nullptr, text, title, MB_OK | MB_ICONWARNING);
  }
  return result;
}

char* GenStringFromCLSID(REFGUID guid) {
  char* out = new (std::nothrow) char[kGenCLSIDBufferSize]();
  if (out != nullptr) StringFromGUIDA(guid, out, static_cast<int>(kGenCLSIDBufferSize));
  return out;
}

BSTR GenBSTRFromCharPtr(const char* text) {
  if (text == nullptr) return nullptr;
  const SIZE_T bytes = std::strlen(text);
  // Empty text gives an allocated BSTR of length 0, distinct from the null for null text or
  // failure.
  if (bytes == 0) return SysAllocStringLen(nullptr, 0);
  if (bytes > 0x7FFFFFFF) return nullptr;
  const int chars = MultiByteToWideChar(CP_ACP, kPrecomposed, text, static_cast<int>(bytes), nullptr, 0);
  if (chars <= 0) return nullptr;
  // SysAllocStringLen adds the terminator itself, so `chars` counts the text alone.
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(chars));
  if (out == nullptr) return nullptr;
  if (MultiByteToWideChar(CP_ACP, kPrecomposed, text, static_cast<int>(bytes), out, chars) != chars) {
    SysFreeString(out);
    return nullptr;
  }
  return out;
}

char* GenCharPtrFromBSTR(BSTR text) {
  return NarrowCopy(text, text == nullptr ? 0 : SysStringLen(text), kGenBSTRBufferSize);
}

char* GetCharPtrForCopy(BSTR text) {
  // The old buffer is freed before the argument is examined, so an earlier result is dead even
  // when this call returns null.
  delete[] g_copyBuffer;
  g_copyBuffer = nullptr;
  if (text == nullptr || SysStringLen(text) == 0) return nullptr;
  g_copyBuffer = NarrowCopy(text, SysStringLen(text), SysStringLen(text) + 1);
  return g_copyBuffer;
}

HRESULT ProcessCOMErrorBSTR(IUnknown* object, REFIID iid, char** description) {
  // Cleared first, so each early return leaves the caller a null rather than an old pointer.
  if (description != nullptr) *description = nullptr;
  if (object == nullptr) return E_POINTER;
  ISupportErrorInfo* support = nullptr;
  HRESULT hr = object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support));
  if (FAILED(hr) || support == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
  HRESULT result = S_FALSE;
  // S_FALSE is the "no" answer and still a success code, so the comparison must be with S_OK
  // rather than SUCCEEDED.
  if (support->InterfaceSupportsErrorInfo(iid) == S_OK) {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
      BSTR text = nullptr;
      if (SUCCEEDED(info->GetDescription(&text))) {
        if (description != nullptr) *description = GenCharPtrFromBSTR(text);
        // S_OK stands even if converting the text failed and left *description null.
        result = S_OK;
      }
      SysFreeString(text);
      info->Release();  // the pending error is gone with it
    }
  }
  support->Release();
  return result;
}

WCHAR* GenWCharPtr(const char* text) {
  if (text == nullptr) return nullptr;
  const SIZE_T bytes = std::strlen(text);
  // One less than the limit in GenBSTRFromCharPtr, because bytes + 1 is passed below and must
  // still fit an int.
  if (bytes > 0x7FFFFFFE) return nullptr;
  // Including the NUL.
  const int chars = MultiByteToWideChar(CP_ACP, kPrecomposed, text, static_cast<int>(bytes + 1), nullptr, 0);
  if (chars <= 0) return nullptr;
  WCHAR* out = new (std::nothrow) WCHAR[static_cast<SIZE_T>(chars)]();
  if (out == nullptr) return nullptr;
  if (MultiByteToWideChar(CP_ACP, kPrecomposed, text, static_cast<int>(bytes + 1), out, chars) != chars) {
    delete[] out;
    return nullptr;
  }
  return out;
}

char* GenANSICharPtrFromWCharPtr(const WCHAR* text) {
  if (text == nullptr) return nullptr;
  return NarrowCopy(text, WideLength(text), kGenANSIBufferSize);
}
