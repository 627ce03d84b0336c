// COM string helpers: conversions without truncation or overflow, object
// creation by class identifier, and reading a pending COM error.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "foundation/COMStringHelpers.h"
#include "platwin/platwin.h"

namespace {

// Collects what would have been shown in message boxes.
struct BoxLog {
  int count = 0;
  std::string text;
  std::string caption;
  UINT type = 0;
};
// RecordBox is a plain function with no context argument, so what it records has to live at
// namespace scope. SetUp clears it, so counts start at zero in each test.
BoxLog g_boxes;

// Answers IDOK at once, so no test waits for a user. A null text or caption is stored as "", since
// a std::string cannot be assigned from a null pointer.
int RecordBox(LPCSTR text, LPCSTR caption, UINT type) {
  ++g_boxes.count;
  g_boxes.text = text != nullptr ? text : "";
  g_boxes.caption = caption != nullptr ? caption : "";
  g_boxes.type = type;
  return IDOK;
}

class COMStringHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_boxes = BoxLog{};
    // The earlier hook is kept for TearDown, without which RecordBox would stay installed after
    // the test.
    m_previous = PlatSetMessageBoxHook(&RecordBox);
  }
  void TearDown() override { PlatSetMessageBoxHook(m_previous); }

 private:
  PlatMessageBoxHook m_previous = nullptr;
};

constexpr CLSID kUnregistered = {0x1A2B3C4D, 0x5E6F, 0x7081, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09}};
// Differs from kIIDWithout only in the last digit of the first field, so the two are told apart by
// that field alone.
constexpr IID kIIDWithErrors = {0x0DDBA11, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kIIDWithout = {0x0DDBA12, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST_F(COMStringHelpers, CLSIDTextIsTheBracedForm) {
  char* text = GenStringFromCLSID(kUnregistered);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}");
  // 32 hex digits, four hyphens and two braces make 38 characters.
  EXPECT_EQ(std::strlen(text), 38u);
  delete[] text;
}

TEST_F(COMStringHelpers, GetCOMInterfaceForAnUnregisteredClass) {
  // The same failure is run twice: with false it must stay silent, with true it must show exactly
  // one box.
  EXPECT_EQ(GetCOMInterface(kUnregistered, IID_IUnknown, false), nullptr);
  EXPECT_EQ(g_boxes.count, 0);
  EXPECT_EQ(GetCOMInterface(kUnregistered, IID_IUnknown, true), nullptr);
  ASSERT_EQ(g_boxes.count, 1);
  EXPECT_EQ(g_boxes.caption, "GetCOMInterface failed for CLSID:{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}");
  char expected[257] = {};
  // The expected text comes from the message helper itself, so the check does not depend on the
  // wording or language of the system message.
  FormatMessageFromCode(static_cast<DWORD>(REGDB_E_CLASSNOTREG), expected, sizeof(expected));
  EXPECT_EQ(g_boxes.text, expected);
  EXPECT_EQ(g_boxes.type, MB_OK | MB_ICONWARNING);
}

TEST_F(COMStringHelpers, TextRoundTripsThroughBSTRAndWideStrings) {
  // The empty text must still give non-null results. The last one mixes one-, two- and three-byte
  // UTF-8 sequences.
  const char* texts[] = {"", "plain", "caf\xC3\xA9 \xE2\x82\xAC 1.5"};
  for (const char* t : texts) {
    BSTR b = GenBSTRFromCharPtr(t);
    ASSERT_NE(b, nullptr) << t;
    char* back = GenCharPtrFromBSTR(b);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, t);
    delete[] back;
    // A BSTR has its own allocator and must go back through SysFreeString, while the char and
    // WCHAR results are arrays for delete[].
    SysFreeString(b);
    WCHAR* w = GenWCharPtr(t);
    ASSERT_NE(w, nullptr);
    char* narrow = GenANSICharPtrFromWCharPtr(w);
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, t);
    delete[] narrow;
    delete[] w;
  }
  BSTR euro = GenBSTRFromCharPtr("\xE2\x82\xAC");
  // SysStringLen counts UTF-16 units, so the three UTF-8 bytes of the euro sign become length 1.
  EXPECT_EQ(SysStringLen(euro), 1u);
  EXPECT_EQ(euro[0], u'\u20ac');
  SysFreeString(euro);
  EXPECT_EQ(GenBSTRFromCharPtr(nullptr), nullptr);
  EXPECT_EQ(GenWCharPtr(nullptr), nullptr);
  EXPECT_EQ(GenANSICharPtrFromWCharPtr(nullptr), nullptr);
  // COM treats a null BSTR as an empty string, so this direction returns an allocated "" that must
  // be freed, unlike the three null results above.
  char* fromNull = GenCharPtrFromBSTR(nullptr);
  ASSERT_NE(fromNull, nullptr);
  EXPECT_STREQ(fromNull, "");
  delete[] fromNull;
}

TEST_F(COMStringHelpers, LongTextsAreConvertedWhole) {
  // Longer than the classic 4096-byte and 256-byte buffers, with multi-byte
  // characters so that the converted size differs from the length.
  std::string longText;
  // Every third character takes two bytes: 1000 * 2 + 2000 = 4000 bytes of UTF-8, but 3000 UTF-16
  // units.
  for (int i = 0; i < 3000; ++i) longText += (i % 3 == 0) ? "\xC3\xA9" : "x";
  BSTR b = GenBSTRFromCharPtr(longText.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3000u);
  char* back = GenCharPtrFromBSTR(b);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(back), longText);
  delete[] back;
  // Not deleted here, because the buffer belongs to the helper and is reused by its next call.
  char* copy = GetCharPtrForCopy(b);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy), longText);
  WCHAR* w = GenWCharPtr(longText.c_str());
  char* narrow = GenANSICharPtrFromWCharPtr(w);
  EXPECT_EQ(std::string(narrow), longText);
  delete[] narrow;
  delete[] w;
  SysFreeString(b);
}

TEST_F(COMStringHelpers, GetCharPtrForCopyReusesOneBuffer) {
  BSTR first = GenBSTRFromCharPtr("first");
  BSTR second = GenBSTRFromCharPtr("second");
  BSTR empty = GenBSTRFromCharPtr("");
  char* a = GetCharPtrForCopy(first);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "first");
  char* b = GetCharPtrForCopy(second);  // `a` must no longer be used
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b, "second");
  // An empty BSTR gives null here, whereas GenCharPtrFromBSTR gives "" even for a null one.
  // Callers must check the result before using it as text.
  EXPECT_EQ(GetCharPtrForCopy(empty), nullptr);
  EXPECT_EQ(GetCharPtrForCopy(nullptr), nullptr);
  SysFreeString(first);
  SysFreeString(second);
  SysFreeString(empty);
}

// A small object that reports errors through COM error information for one
// of its interfaces.
class FailingObject final : public ISupportErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // Clearing m_supportsErrorInfo hides only ISupportErrorInfo; IUnknown is still answered.
    if (IsEqualGUID(riid, IID_IUnknown) || (m_supportsErrorInfo && IsEqualGUID(riid, IID_ISupportErrorInfo))) {
      *ppv = static_cast<ISupportErrorInfo*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  // Reaching zero deletes nothing. The count starts at 1 for the owner on the stack, so a balanced
  // caller leaves it at 1.
  ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }  // lives on the stack
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    // S_FALSE is a success code, so a caller has to compare with S_OK; SUCCEEDED would accept both
    // answers.
    return IsEqualGUID(riid, kIIDWithErrors) ? S_OK : S_FALSE;
  }

  // The failing method: sets the thread's error information.
  HRESULT Fail(const char16_t* description) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) return E_UNEXPECTED;
    create->SetDescription(const_cast<LPOLESTR>(description));
    IErrorInfo* info = nullptr;
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    // SetErrorInfo takes its own reference. The two local ones are released below, leaving the
    // thread's error slot as the only holder.
    SetErrorInfo(0, info);
    info->Release();
    create->Release();
    return E_FAIL;
  }

  bool m_supportsErrorInfo = true;
  std::atomic<ULONG> m_refs{1};
};

TEST_F(COMStringHelpers, ProcessCOMErrorBSTRTurnsThePendingErrorIntoText) {
  FailingObject object;
  ASSERT_EQ(object.Fail(u"Division by zero in r\u00e9gion 3"), E_FAIL);
  char* text = nullptr;
  EXPECT_EQ(ProcessCOMErrorBSTR(&object, kIIDWithErrors, &text), S_OK);
  ASSERT_NE(text, nullptr);
  // U+00E9 in the description comes out as the two UTF-8 bytes C3 A9.
  EXPECT_STREQ(text, "Division by zero in r\xC3\xA9gion 3");
  delete[] text;
  // The pending error was taken.
  IErrorInfo* left = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
  EXPECT_EQ(object.m_refs.load(), 1u);  // every reference given back

  // Nothing pending: S_FALSE and no text.
  EXPECT_EQ(ProcessCOMErrorBSTR(&object, kIIDWithErrors, &text), S_FALSE);
  // The variable still held the address deleted above, so null here shows that the call itself
  // cleared the output.
  EXPECT_EQ(text, nullptr);
  // An interface without error information leaves the pending error alone.
  object.Fail(u"kept");
  EXPECT_EQ(ProcessCOMErrorBSTR(&object, kIIDWithout, &text), S_FALSE);
  EXPECT_EQ(text, nullptr);
  // Fetching the error proves it was still pending, and also empties the slot. The caller now owns
  // the reference and releases it.
  EXPECT_EQ(GetErrorInfo(0, &left), S_OK);
  ASSERT_NE(left, nullptr);
  left->Release();
  // An object without ISupportErrorInfo: the query's failure code.
  object.m_supportsErrorInfo = false;
  // Both calls pass a null output pointer, so these failures must be reported without writing
  // through it.
  EXPECT_EQ(ProcessCOMErrorBSTR(&object, kIIDWithErrors, nullptr), E_NOINTERFACE);
  EXPECT_EQ(ProcessCOMErrorBSTR(nullptr, kIIDWithErrors, nullptr), E_POINTER);
}

}  // namespace
