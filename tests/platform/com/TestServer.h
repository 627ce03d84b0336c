// Interface and class identifiers of the two test servers, libtestsrv_a.so
// and libtestsrv_b.so. Both implement CLSID_PlatTestObject (so that the
// library registered last answers); only B has CLSID_PlatTestOther.
#pragma once

#include "platwin/platwin.h"

// {5B1E2A10-3C4D-4E5F-8A9B-0C1D2E3F4A51}
inline constexpr CLSID CLSID_PlatTestObject = {0x5B1E2A10, 0x3C4D, 0x4E5F, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x51}};
// {5B1E2A10-3C4D-4E5F-8A9B-0C1D2E3F4A52}
inline constexpr CLSID CLSID_PlatTestOther = {0x5B1E2A10, 0x3C4D, 0x4E5F, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x52}};
// {5B1E2A10-3C4D-4E5F-8A9B-0C1D2E3F4A53}
inline constexpr IID IID_ITestDual = {0x5B1E2A10, 0x3C4D, 0x4E5F, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x53}};
// {5B1E2A10-3C4D-4E5F-8A9B-0C1D2E3F4A54}
inline constexpr GUID LIBID_PlatTest = {0x5B1E2A10, 0x3C4D, 0x4E5F, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x54}};

inline constexpr const char* kTestObjectProgId = "PlatTest.Object.1";
inline constexpr const char* kTestObjectVersionIndependentProgId = "PlatTest.Object";
inline constexpr const char* kTestOtherProgId = "PlatTest.Other.1";

// Dispatch identifiers of ITestDual.
enum : DISPID {
  DISPID_TEST_ADD = 1,
  DISPID_TEST_CONCAT = 2,
  DISPID_TEST_SCALE = 3,
  DISPID_TEST_FAIL = 4,
  DISPID_TEST_LIBRARY = 5,
  DISPID_TEST_KIND = 6,
  DISPID_TEST_MEAN = 7,
};

struct ITestDual : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) = 0;
  virtual HRESULT STDMETHODCALLTYPE Concat(BSTR a, BSTR b, BSTR* joined) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Scale(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Scale(double value) = 0;
  // Fails with E_FAIL after setting error information whose description is
  // "failure <code>".
  virtual HRESULT STDMETHODCALLTYPE Fail(LONG code) = 0;
  // 1 in libtestsrv_a.so, 2 in libtestsrv_b.so.
  virtual HRESULT STDMETHODCALLTYPE get_Library(LONG* which) = 0;
  // The VARTYPE of the argument as given.
  virtual HRESULT STDMETHODCALLTYPE Kind(VARIANT value, LONG* vt) = 0;
  // (a + b + c) / 3 in single precision.
  virtual HRESULT STDMETHODCALLTYPE Mean(float a, float b, float c, float* mean) = 0;
};
