// The generic IDispatch of the suite's dual interfaces (DualDispatch) on a
// small class of the test's own: array arguments by value, by reference,
// inside a by-reference VARIANT, empty, null or omitted; scalars converted
// or refused; counts and VARIANTs written back (or cleared when nobody takes
// them); ids, flags and interfaces the table does not serve.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "algorithms/framework/DualDispatch.h"
#include "platwin/server.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using testsupport::InvokeMember;
using testsupport::VarI4;
using testsupport::VarR8;
using testsupport::VarRef;

// {5B8F0E21-3D4A-4C7E-8F10-2A6B9C3D4E01}
constexpr IID IID_IDTestDual = {0x5B8F0E21, 0x3D4A, 0x4C7E, {0x8F, 0x10, 0x2A, 0x6B, 0x9C, 0x3D, 0x4E, 0x01}};

struct IDTestDual : IDispatch {
  // Sums the array (none: -1) times the factor; the sum and the element count
  // go back as counts, the array itself as the VARIANT.
  virtual HRESULT STDMETHODCALLTYPE Sum(SAFEARRAY** values, float factor, LONG* sum, LONG* count,
                                        VARIANT* copy) = 0;
  // Two VARIANT outs: the first holds `a`, the second `b`; fails for a < 0.
  virtual HRESULT STDMETHODCALLTYPE Pair(LONG a, LONG b, VARIANT* first, VARIANT* second) = 0;
};

enum : DISPID { kDispSum = 1, kDispPair = 2 };

class CTestDual : public platwin::ObjectRoot, public DualDispatch<CTestDual, IDTestDual> {
 public:
  PLAT_BEGIN_INTERFACE_MAP(CTestDual)
  PLAT_INTERFACE_ENTRY(IID_IDTestDual, IDTestDual)
  PLAT_INTERFACE_ENTRY(IID_IDispatch, IDTestDual)
  PLAT_END_INTERFACE_MAP()

  HRESULT STDMETHODCALLTYPE Sum(SAFEARRAY** values, float factor, LONG* sum, LONG* count, VARIANT* copy) override {
    sawArray = values != nullptr;
    if (values == nullptr) {
      *sum = -1;
      *count = 0;
      return S_OK;
    }
    std::vector<float> v = Read(*values);
    float total = 0.0f;
    for (float f : v) total += f;
    *sum = static_cast<LONG>(total * factor);
    *count = static_cast<LONG>(v.size());
    VariantInit(copy);
    copy->vt = VT_ARRAY | VT_R4;
    SafeArrayCopy(*values, &copy->parray);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pair(LONG a, LONG b, VARIANT* first, VARIANT* second) override {
    if (a < 0) return E_FAIL;
    for (auto [out, value] : {std::pair{first, a}, std::pair{second, b}}) {
      out->vt = VT_BSTR;  // owned memory: a VARIANT nobody takes must be cleared
      out->bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(std::u16string(value, u'x').c_str()));
    }
    return S_OK;
  }

  static std::span<const DualMember<CTestDual>> DualMembers() {
    static constexpr DualMember<CTestDual> members[] = {
        {kDispSum, "Sum", "afIIV",
         [](CTestDual& self, DualArgs& a) {
           return self.Sum(a.Array(0), a.Float(1), a.OutLong(2), a.OutLong(3), a.OutVariant(4));
         }},
        {kDispPair, "Pair", "iiVV",
         [](CTestDual& self, DualArgs& a) {
           return self.Pair(a.Long(0), a.Long(1), a.OutVariant(2), a.OutVariant(3));
         }},
    };
    return members;
  }

  bool sawArray = false;

 private:
  static std::vector<float> Read(SAFEARRAY* sa) {
    SAFEARRAY* copy = nullptr;
    SafeArrayCopy(sa, &copy);
    return algtest::TakeFloats(copy);
  }
};

using TestObject = platwin::ComObject<CTestDual>;

class DualDispatchTest : public testsupport::ErrorScopeTest {
 protected:
  void SetUp() override {
    ErrorScopeTest::SetUp();
    object_.reset(TestObject::New());
    ASSERT_NE(object_, nullptr);
    ASSERT_EQ(object_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch_)), S_OK);
  }
  void TearDown() override {
    if (dispatch_ != nullptr) dispatch_->Release();
    object_.reset();
    ErrorScopeTest::TearDown();
  }
  testsupport::Released<TestObject> object_;
  IDispatch* dispatch_ = nullptr;
};

TEST_F(DualDispatchTest, ArrayArgumentsInEveryFormTheCallerMayUse) {
  SAFEARRAY* values = algtest::Floats({1, 2, 3, 4});
  testsupport::SafeArrayPtr keep(values);
  testsupport::Variant holder;  // a VARIANT holding the array, passed by reference
  holder.vt = VT_ARRAY | VT_R4;
  SafeArrayCopy(values, &holder.parray);
  struct Case {
    const char* what;
    VARIANT arg;
    LONG sum;  // -1: no array
    LONG count;
  } cases[] = {
      {"by value", [&] { VARIANT v{}; v.vt = VT_ARRAY | VT_R4; SafeArrayCopy(values, &v.parray); return v; }(), 20, 4},
      {"by reference",
       [&] {
         VARIANT v{};
         v.vt = VT_BYREF | VT_ARRAY | VT_R4;
         v.pparray = &values;
         return v;
       }(),
       20, 4},
      {"in a by-reference VARIANT", VarRef(&holder), 20, 4},
      {"empty", VARIANT{}, -1, 0},
      {"null", [] { VARIANT v{}; v.vt = VT_NULL; return v; }(), -1, 0},
      {"omitted", [] { VARIANT v{}; v.vt = VT_ERROR; v.scode = DISP_E_PARAMNOTFOUND; return v; }(), -1, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    LONG sum = 0;
    testsupport::Variant count;  // the count into a by-reference VARIANT
    testsupport::Variant copy;
    ASSERT_EQ(InvokeMember(dispatch_, kDispSum, DISPATCH_METHOD, {c.arg, VarR8(2.0), VarRef(&sum), VarRef(&count),
                                                                  VarRef(&copy)},
                           nullptr),
              S_OK);
    EXPECT_EQ(sum, c.sum);
    EXPECT_EQ(count.vt, VT_I4);
    EXPECT_EQ(count.lVal, c.count);
    EXPECT_EQ(object_->sawArray, c.sum != -1);
    if (c.sum != -1) {
      ASSERT_EQ(copy.vt, VT_ARRAY | VT_R4);
      EXPECT_EQ(algtest::TakeFloats(copy.parray), (std::vector<float>{1, 2, 3, 4}));
      copy.vt = VT_EMPTY;
    }
  }
}

TEST_F(DualDispatchTest, RefusedArgumentsAndCallsTheTableDoesNotServe) {
  LONG sum = 0, count = 0;
  struct Case {
    const char* what;
    DISPID id;
    WORD flags;
    std::vector<VARIANT> args;
    HRESULT hr;
    UINT argErr;  // 99: not set
  } cases[] = {
      {"a number for an array", kDispSum, DISPATCH_METHOD,
       {VarI4(3), VarR8(1.0), VarRef(&sum), VarRef(&count), VARIANT{}}, DISP_E_TYPEMISMATCH, 4},
      {"a text for a float", kDispSum, DISPATCH_METHOD,
       {VARIANT{}, testsupport::VarBstr("many"), VarRef(&sum), VarRef(&count), VARIANT{}}, DISP_E_TYPEMISMATCH, 3},
      {"too few", kDispPair, DISPATCH_METHOD, {VarI4(1)}, DISP_E_BADPARAMCOUNT, 99},
      {"unknown id", 9, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 99},
      {"a failing member", kDispPair, DISPATCH_METHOD, {VarI4(-1), VarI4(1), VARIANT{}, VARIANT{}},
       DISP_E_EXCEPTION, 99},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    UINT argErr = 99;
    testsupport::Variant result;
    EXPECT_EQ(InvokeMember(dispatch_, c.id, c.flags, c.args, &result, nullptr, &argErr), c.hr);
    EXPECT_EQ(argErr, c.argErr);
    EXPECT_EQ(result.vt, VT_EMPTY);
  }
  // Named arguments are refused.
  VARIANT arg = VarI4(1);
  DISPID named = 0;
  DISPPARAMS params{&arg, &named, 1, 1};
  EXPECT_EQ(dispatch_->Invoke(kDispPair, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_NONAMEDARGS);
  // Another interface id is not served.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(dispatch_->Invoke(kDispPair, IID_IDTestDual, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

// With no by-reference VARIANT, the first out VARIANT becomes the result and
// a second one is cleared (its memory freed); with no result either, both
// are cleared.
TEST_F(DualDispatchTest, OutVariantsNobodyTakesAreCleared) {
  testsupport::Variant result;
  ASSERT_EQ(InvokeMember(dispatch_, kDispPair, DISPATCH_METHOD, {VarI4(2), VarI4(3), VARIANT{}, VARIANT{}}, &result),
            S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(testsupport::Utf8(result.bstrVal), "xx");
  ASSERT_EQ(InvokeMember(dispatch_, kDispPair, DISPATCH_METHOD, {VarI4(2), VarI4(3), VARIANT{}, VARIANT{}}, nullptr),
            S_OK);
  testsupport::Variant second;
  testsupport::Variant none;
  ASSERT_EQ(InvokeMember(dispatch_, kDispPair, DISPATCH_METHOD, {VarI4(1), VarI4(4), VARIANT{}, VarRef(&second)},
                         &none),
            S_OK);
  EXPECT_EQ(testsupport::Utf8(second.bstrVal), "xxxx");
  EXPECT_EQ(testsupport::Utf8(none.bstrVal), "x");
  // GetIDsOfNames knows the table's names, whatever their case.
  testsupport::Bstr name(u"pair");
  LPOLESTR names[] = {name.get()};
  DISPID id = 0;
  EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, kDispPair);
}

}  // namespace
