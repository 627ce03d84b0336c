// What the algorithm suite's COM tests do with arrays and error texts, in one
// place for every area: one-dimensional SAFEARRAYs made from and read into
// vectors, and the thread's COM error information as text.
#pragma once

#include <cstring>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platwin/com.h"
#include "tests/support/PlatformTestSupport.h"

namespace algtest {

// A new one-dimensional array of the values (VT_R4, VT_UI1, ...: `vt` must
// match T).
template <class T>
SAFEARRAY* MakeArray(VARTYPE vt, const std::vector<T>& values) {
  SAFEARRAY* sa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
  void* data = nullptr;
  if (sa != nullptr && SUCCEEDED(SafeArrayAccessData(sa, &data))) {
    if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(T));
    SafeArrayUnaccessData(sa);
  }
  return sa;
}

// A new VT_R4 array of the values.
inline SAFEARRAY* Floats(const std::vector<float>& values) { return MakeArray(VT_R4, values); }

// An owned float array for an [in] SAFEARRAY** argument (&arg), destroyed
// with the object.
struct FloatArg {
  explicit FloatArg(const std::vector<float>& v) : sa(Floats(v)) {}
  ~FloatArg() {
    if (sa) SafeArrayDestroy(sa);
  }
  FloatArg(const FloatArg&) = delete;
  FloatArg& operator=(const FloatArg&) = delete;
  SAFEARRAY** operator&() { return &sa; }
  SAFEARRAY* sa;
};

// The floats of a result array (column after column); frees it. A null
// array gives none.
inline std::vector<float> TakeFloats(SAFEARRAY* sa) {
  std::vector<float> out;
  if (sa == nullptr) return out;
  LONG upper = -1;
  SafeArrayGetUBound(sa, 1, &upper);
  void* data = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(sa, &data))) {
    const float* f = static_cast<const float*>(data);
    out.assign(f, f + upper + 1);
    SafeArrayUnaccessData(sa);
  }
  SafeArrayDestroy(sa);
  return out;
}

// The texts of a VT_BSTR result array; frees it. A null array gives none.
inline std::vector<std::string> TakeNames(SAFEARRAY* sa) {
  std::vector<std::string> out;
  if (sa == nullptr) return out;
  LONG upper = -1;
  SafeArrayGetUBound(sa, 1, &upper);
  void* data = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(sa, &data))) {
    BSTR* texts = static_cast<BSTR*>(data);
    for (LONG k = 0; k <= upper; ++k) out.push_back(testsupport::Utf8(texts[k]));
    SafeArrayUnaccessData(sa);
  }
  SafeArrayDestroy(sa);
  return out;
}

// The thread's COM error information as text ("" when none is set); taking
// it clears it.
inline std::string TakeErrorInfo() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return "";
  BSTR text = nullptr;
  info->GetDescription(&text);
  info->Release();
  return testsupport::TakeBstr(text);
}

// The largest |x| of a list (0 for an empty one).
inline double MaxAbs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// The largest |a - b| over two equal-length lists (1e30 for lists of
// different lengths).
template <class A, class B>
double WorstDiff(const A& a, const B& b) {
  double worst = a.size() == b.size() ? 0.0 : 1e30;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
  return worst;
}

}  // namespace algtest
