// Per-thread COM error information.
#include <thread>

#include "ComTestSupport.h"

using testsupport::Wide;

namespace {

// Exercises the error object that a thread keeps for its last COM failure, from creation through
// handover to release. The tests build an object with MakeErrorInfo, put it in the calling
// thread's slot with SetErrorInfo, take it out with GetErrorInfo and compare its texts through
// Source and Description. Each reference has one owner: MakeErrorInfo returns one that the caller
// must release, SetErrorInfo adds the slot's own, and GetErrorInfo passes the slot's reference on
// to the caller.
IErrorInfo* MakeErrorInfo(const char* source, const char* description, REFGUID guid) {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  // The setters take non-const strings, and these buffers must live until both calls have
  // returned.
  std::u16string s = Wide(source), d = Wide(description);
  create->SetGUID(guid);
  create->SetSource(s.data());
  create->SetDescription(d.data());
  create->SetHelpContext(77);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  // The query gave info its own reference, so this leaves exactly one, the caller's.
  // ReplacingReleasesTheOldObject relies on that count.
  create->Release();
  return info;
}

std::string Source(IErrorInfo* info) {
  testsupport::Bstr text;
  info->GetSource(text.out());
  return text.Utf8();
}

std::string Description(IErrorInfo* info) {
  testsupport::Bstr text;
  info->GetDescription(text.out());
  return text.Utf8();
}

TEST(ErrorInfo, GetErrorInfoHandsOverAndClearsTheSlot) {
  IErrorInfo* info = MakeErrorInfo("Lib.Thing.1", "it broke", IID_IDispatch);
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();  // the slot holds its own reference

  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Source(got), "Lib.Thing.1");
  EXPECT_EQ(Description(got), "it broke");
  GUID g{};
  got->GetGUID(&g);
  EXPECT_EQ(g, IID_IDispatch);
  DWORD context = 0;
  got->GetHelpContext(&context);
  EXPECT_EQ(context, 77u);
  got->Release();

  // A non-null start value shows that GetErrorInfo itself writes null when the slot is empty.
  IErrorInfo* again = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  EXPECT_EQ(again, nullptr);
}

TEST(ErrorInfo, IsNotSeenOnAnotherThread) {
  IErrorInfo* info = MakeErrorInfo("Main", "main thread error", GUID_NULL);
  SetErrorInfo(0, info);
  info->Release();

  // Neither S_OK nor S_FALSE, so the check below fails if the thread never stored its result.
  HRESULT otherResult = E_UNEXPECTED;
  std::thread other([&] {
    IErrorInfo* seen = nullptr;
    otherResult = GetErrorInfo(0, &seen);
    // The other thread's own error stays with it (and is released when
    // the thread ends).
    IErrorInfo* own = MakeErrorInfo("Other", "other thread error", GUID_NULL);
    SetErrorInfo(0, own);
    own->Release();
  });
  // Joining first makes otherResult readable and ensures that the other thread has already filled
  // its own slot when "Main" is fetched here.
  other.join();
  EXPECT_EQ(otherResult, S_FALSE);

  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  EXPECT_EQ(Source(got), "Main");
  got->Release();
}

TEST(ErrorInfo, SetErrorInfoWithNullClears) {
  IErrorInfo* info = MakeErrorInfo("A", "a", GUID_NULL);
  SetErrorInfo(0, info);
  info->Release();
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
  IErrorInfo* got = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
}

TEST(ErrorInfo, ReplacingReleasesTheOldObject) {
  // The test keeps this reference past SetErrorInfo, so that first stays valid after the slot
  // drops it and its last Release can report the count.
  IErrorInfo* first = MakeErrorInfo("First", "1", GUID_NULL);
  SetErrorInfo(0, first);
  IErrorInfo* second = MakeErrorInfo("Second", "2", GUID_NULL);
  SetErrorInfo(0, second);
  second->Release();
  // Only our reference to the first is left.
  EXPECT_EQ(first->Release(), 0u);
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  EXPECT_EQ(Source(got), "Second");
  got->Release();
}

TEST(ErrorInfo, Utf8ConvenienceConvertsTheTexts) {
  // "Maß" and a character outside the basic plane (U+1F600) in UTF-8.
  ASSERT_EQ(PlatSetErrorInfoUtf8(IID_IClassFactory, "Src", "Ma\xC3\x9F \xF0\x9F\x98\x80"), S_OK);
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  BSTR d = nullptr;
  got->GetDescription(&d);
  // Six UTF-16 units: M, a, U+00DF, a blank and the surrogate pair of U+1F600. Building the actual
  // string with SysStringLen checks the stored length too.
  const std::u16string expected = u"Ma\u00DF \U0001F600";
  EXPECT_EQ(std::u16string(d, SysStringLen(d)), expected);
  SysFreeString(d);
  GUID g{};
  got->GetGUID(&g);
  EXPECT_EQ(g, IID_IClassFactory);
  got->Release();
}

TEST(ErrorInfo, ReportErrorOutsideAServerNamesTheClassByItsClsid) {
  const CLSID clsid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  EXPECT_EQ(PlatReportError(clsid, IID_IDispatch, "bad input"), E_FAIL);
  // The first report returned the default E_FAIL; this one returns the given code and replaces the
  // object in the slot, so a single GetErrorInfo yields "bad pointer".
  EXPECT_EQ(PlatReportError(clsid, IID_IDispatch, "bad pointer", E_POINTER), E_POINTER);
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  EXPECT_EQ(Source(got), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(Description(got), "bad pointer");
  got->Release();
}

TEST(ErrorInfo, ErrorObjectAnswersBothInterfaces) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  ASSERT_EQ(info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_EQ(a, b);  // one identity
  void* none = nullptr;
  EXPECT_EQ(create->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  BSTR empty = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(info->GetHelpFile(&empty), S_OK);
  EXPECT_EQ(empty, nullptr);
  a->Release();
  b->Release();
  info->Release();
  // Four references were taken (create, a, info, b) and three are gone, so this last Release must
  // reach 0.
  EXPECT_EQ(create->Release(), 0u);
}

}  // namespace
