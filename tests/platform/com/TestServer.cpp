// A small in-process server for the activation and dispatch tests; built
// twice, with TESTSRV_LIBRARY 1 (libtestsrv_a.so) and 2 (libtestsrv_b.so).
#include <cstdio>

#include "TestServer.h"

namespace {

// Implements the object that both test servers hand out and, when TESTSRV_LIBRARY is 2, a second
// class whose interface map holds IUnknown alone. The dispatch map ties each DISPID and name to
// the same methods that a direct vtable call reaches, so both routes run one body. kObjects then
// joins class ids to classes and ProgIDs, and the export macro at the end takes that table. The
// scale is the one value the class itself keeps between calls; the other results come from the
// arguments or the build setting.
class CCoPlatTestObject : public platwin::ObjectRoot,
                          public platwin::DispatchImpl<CCoPlatTestObject, ITestDual>,
                          public platwin::SupportErrorInfo<&IID_ITestDual> {
 public:
  PLAT_BEGIN_INTERFACE_MAP(CCoPlatTestObject)
    PLAT_INTERFACE_ENTRY(IID_ITestDual, ITestDual)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, ITestDual)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  PLAT_BEGIN_DISPATCH_MAP(CCoPlatTestObject)
    PLAT_DISP_FUNC(DISPID_TEST_ADD, "Add", &CCoPlatTestObject::Add)
    PLAT_DISP_FUNC(DISPID_TEST_CONCAT, "Concat", &CCoPlatTestObject::Concat)
    PLAT_DISP_PROPGET(DISPID_TEST_SCALE, "Scale", &CCoPlatTestObject::get_Scale)
    PLAT_DISP_PROPPUT(DISPID_TEST_SCALE, "Scale", &CCoPlatTestObject::put_Scale)
    PLAT_DISP_FUNC(DISPID_TEST_FAIL, "Fail", &CCoPlatTestObject::Fail)
    PLAT_DISP_PROPGET(DISPID_TEST_LIBRARY, "Library", &CCoPlatTestObject::get_Library)
    PLAT_DISP_FUNC(DISPID_TEST_KIND, "Kind", &CCoPlatTestObject::Kind)
    PLAT_DISP_FUNC(DISPID_TEST_MEAN, "Mean", &CCoPlatTestObject::Mean)
  PLAT_END_DISPATCH_MAP()

  HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) override {
    if (!sum) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Concat(BSTR a, BSTR b, BSTR* joined) override {
    if (!joined) return E_POINTER;
    // A null BSTR has length 0, so a null argument joins as empty text and its loop reads nothing.
    // The lengths bound the loops, so embedded NULs survive: 3 and 2 characters give 5, with b
    // starting at index 3.
    const UINT la = SysStringLen(a), lb = SysStringLen(b);
    *joined = SysAllocStringLen(nullptr, la + lb);
    if (!*joined) return E_OUTOFMEMORY;
    for (UINT i = 0; i < la; ++i) (*joined)[i] = a[i];
    for (UINT i = 0; i < lb; ++i) (*joined)[la + i] = b[i];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Scale(double* value) override {
    if (!value) return E_POINTER;
    *value = scale_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Scale(double value) override {
    scale_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Fail(LONG code) override {
    char text[64];
    // The longest text, "failure -2147483648", takes 20 bytes with its NUL, so 64 never cut it
    // short.
    std::snprintf(text, sizeof text, "failure %d", static_cast<int>(code));
    // The result of the report is also the result of the method.
    return PlatReportError(CLSID_PlatTestObject, IID_ITestDual, text);
  }
  HRESULT STDMETHODCALLTYPE get_Library(LONG* which) override {
    if (!which) return E_POINTER;
    *which = TESTSRV_LIBRARY;
    return S_OK;
  }
  // Hands back the tag without any coercion, so a caller sees which type arrived.
  HRESULT STDMETHODCALLTYPE Kind(VARIANT value, LONG* vt) override {
    if (!vt) return E_POINTER;
    *vt = value.vt;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Mean(float a, float b, float c, float* mean) override {
    if (!mean) return E_POINTER;
    *mean = (a + b + c) / 3.0f;
    return S_OK;
  }

 private:
  double scale_ = 1.0;
};

#if TESTSRV_LIBRARY == 2
// A second class, with the plain IUnknown only.
class CCoPlatTestOther : public platwin::ObjectRoot, public IUnknown {
 public:
  PLAT_BEGIN_INTERFACE_MAP(CCoPlatTestOther)
    PLAT_INTERFACE_ENTRY(IID_IUnknown, IUnknown)
  PLAT_END_INTERFACE_MAP()
};
#endif

const platwin::ObjectMapEntry kObjects[] = {
    PLAT_OBJECT_ENTRY(CLSID_PlatTestObject, CCoPlatTestObject, kTestObjectProgId,
                      kTestObjectVersionIndependentProgId, "PlatTest Object"),
#if TESTSRV_LIBRARY == 2
    PLAT_OBJECT_ENTRY(CLSID_PlatTestOther, CCoPlatTestOther, kTestOtherProgId, nullptr, "PlatTest Other"),
#endif
};

}  // namespace

PLAT_IMPLEMENT_DLL_EXPORTS(kObjects, &LIBID_PlatTest)
PLAT_IMPLEMENT_DLL_INSTALL()
