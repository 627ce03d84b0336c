// The edge of a COM method and of a server module: the error stack's
// HRESULT, argument checks and the exception guard, the COM error
// information of a failing automation method, hand-dispatched IDispatch
// members, the module's own scope, identity and string table.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/ComBoundary.h"
#include "foundation/ComDispatch.h"
#include "foundation/ErrorScope.h"
#include "foundation/ErrorStack.h"
#include "foundation/ServerModule.h"
#include "platwin/platwin.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using namespace testsupport;

using ComBoundaryTest = ErrorScopeTest;

// Drives the helpers at a COM method's edge and reads back what they leave behind: a result code,
// records on the error stack or the thread's COM error information. The edge objects are shared
// constants, so what carries over between calls is the stack and the error information, and steps
// clear or take these before the next expectation. The ComBoundaryTest cases run on the
// ErrorScopeTest fixture; the cases further down are plain tests, and the one on ErrorScope
// depends on that.
constexpr ULONG kMissing = 10166;
constexpr ULONG kException = 10070;
// The order of the two codes matters: the first is declared for a missing argument, the second for
// an escaping exception, and the FindError lookups below tell them apart.
constexpr boundary::MethodEdge kEdge(kMissing, kException);

// The gravest pending record decides, not the newest: an error or critical record gives E_FAIL,
// otherwise a warning gives S_FALSE, otherwise the result is S_OK.
TEST_F(ComBoundaryTest, TheErrorStackDecidesTheResult) {
  const struct {
    std::vector<ULONG> severities;  // declared oldest first
    HRESULT expected;
  } cases[] = {
      {{}, S_OK},
      {{ERR_SEV_MESSAGE}, S_OK},  // a message is not kept on the stack
      {{ERR_SEV_WARNING}, S_FALSE},
      {{ERR_SEV_WARNING, ERR_SEV_WARNING}, S_FALSE},
      {{ERR_SEV_ERROR}, E_FAIL},
      {{ERR_SEV_ERROR, ERR_SEV_WARNING}, E_FAIL},  // an older error under a newer warning
      {{ERR_SEV_CRITICAL}, E_FAIL},
  };
  for (const auto& c : cases) {
    for (ULONG severity : c.severities) err_Declare("Test::Result", severity, 20000, 1, ERR_PARAM_STRING, "x");
    EXPECT_EQ(boundary::ResultFromErrorStack(), c.expected) << c.severities.size() << " records";
    // Without this, the error of the fifth case would still be pending and give E_FAIL in the last
    // two, whatever their own records did.
    ClearErrors();
  }
}

TEST_F(ComBoundaryTest, ClearPendingErrorsEmptiesTheStack) {
  boundary::ClearPendingErrors();  // nothing pending: nothing happens
  // Two records of different severity, so that taking off just the newest, or just the warnings,
  // would not pass.
  err_Declare("Test::Clear", ERR_SEV_ERROR, 20000, 1, ERR_PARAM_STRING, "a");
  err_Declare("Test::Clear", ERR_SEV_WARNING, 20000, 1, ERR_PARAM_STRING, "b");
  boundary::ClearPendingErrors();
  EXPECT_FALSE(HasAnyError());
}

TEST_F(ComBoundaryTest, NeedNamesTheMissingArgument) {
  int value = 0;
  EXPECT_TRUE(kEdge.Need(&value, "Test::Need", "pValue"));
  EXPECT_FALSE(HasAnyError());
  EXPECT_FALSE(kEdge.Need(nullptr, "Test::Need", "pValue"));
  const ErrorSeen e = FindError(kMissing);
  EXPECT_EQ(e.severity, ERR_SEV_ERROR);
  EXPECT_EQ(e.source, "Test::Need");
  // One string parameter was declared with the record: the argument's name, checked next.
  EXPECT_EQ(e.types, "s");
  EXPECT_EQ(e.param, "pValue");
}

TEST_F(ComBoundaryTest, AnswerStoresTheValueOrCallsNothing) {
  LONG out = 0;
  int calls = 0;
  auto value = [&] {
    ++calls;
    return 42;
  };
  EXPECT_EQ(kEdge.Answer("Test::Answer", &out, "pOut", value), S_OK);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(kEdge.Answer("Test::Answer", static_cast<LONG*>(nullptr), "pOut", value), E_FAIL);
  // Still 1 after the second Answer: the null destination is refused before the work runs, so a
  // caller's missing pointer costs no side effects.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(FindError(kMissing).param, "pOut");
}

TEST_F(ComBoundaryTest, GuardedAnswersWithTheStackAndHandsTheSourceOn) {
  std::string seen;
  EXPECT_EQ(kEdge.Guarded("Test::Guarded", [&](const char* source) { seen = source; }), S_OK);
  EXPECT_EQ(seen, "Test::Guarded");
  // The body returns nothing, so S_FALSE can only come from the warning it declared, under the
  // source that Guarded handed in.
  EXPECT_EQ(
      kEdge.Guarded("Test::Guarded",
                    [](const char* source) { err_Declare(source, ERR_SEV_WARNING, 20000, 1, ERR_PARAM_STRING, "w"); }),
      S_FALSE);
  EXPECT_TRUE(HasError(20000, "Test::Guarded"));
}

TEST_F(ComBoundaryTest, EscapingExceptionsBecomeTheExceptionCode) {
  const struct {
    // A plain function pointer, to which only lambdas without captures convert; a new case that
    // captures would need another type here.
    void (*body)(const char*);
    const char* text;
  } cases[] = {
      {[](const char*) { throw std::bad_alloc(); }, "Out of memory"},
      {[](const char*) { throw std::runtime_error("reader fault"); }, "reader fault"},
      {[](const char*) { throw 7; }, "Unknown Type"},
  };
  // The text depends on what was thrown: a fixed phrase for bad_alloc, the what() text for
  // runtime_error, and "Unknown Type" for the int, which carries no message.
  for (const auto& c : cases) {
    EXPECT_EQ(kEdge.Guarded("Test::Throw", c.body), E_FAIL) << c.text;
    const ErrorSeen e = FindError(kException);
    EXPECT_EQ(e.source, "Test::Throw");
    EXPECT_EQ(e.severity, ERR_SEV_ERROR);
    EXPECT_EQ(e.param, c.text);
    ClearErrors();
  }
}

TEST_F(ComBoundaryTest, StoreWritesOnlyWhereTheCallerGaveAPlace) {
  ULONG out = 1;
  boundary::Store(&out, 9);
  EXPECT_EQ(out, 9u);
  boundary::Store(static_cast<ULONG*>(nullptr), 9);  // no place: nothing written, no failure
}

constexpr CLSID kClass = {0x5A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
constexpr IID kInterface = {0x6B2C3D4E, 0x5F60, 0x4172, {0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9, 0x0A}};
// A failure reported through this edge carries kInterface as its GUID and names kClass as its
// source.
constexpr boundary::AutomationEdge kAutomation(kClass, kInterface);

// The thread's COM error information, taken.
struct ErrorInfoSeen {
  // Stays false when no error information was set, and the other fields then keep their empty
  // defaults.
  bool present = false;
  GUID guid{};
  std::string source;
  std::string description;
};
// Taking also removes: GetErrorInfo clears the thread's current object as it hands it over, so a
// second call sees only what was set in between.
ErrorInfoSeen TakeErrorInfo() {
  ErrorInfoSeen seen;
  IErrorInfo* raw = nullptr;
  if (GetErrorInfo(0, &raw) != S_OK || raw == nullptr) return seen;
  Released<IErrorInfo> info(raw);
  seen.present = true;
  info->GetGUID(&seen.guid);
  Bstr source, description;
  info->GetSource(source.out());
  info->GetDescription(description.out());
  seen.source = source.Utf8();
  seen.description = description.Utf8();
  return seen;
}

TEST_F(ComBoundaryTest, AFailureNamesTheClassAndInterface) {
  // Drops what earlier work on this thread may have left, so that the information taken below can
  // only come from Leave.
  SetErrorInfo(0, nullptr);
  err_Declare("Test::Fail", ERR_SEV_ERROR, 20000, 1, ERR_PARAM_STRING, "it broke");
  EXPECT_EQ(kAutomation.Leave(E_FAIL), E_FAIL);
  const ErrorInfoSeen seen = TakeErrorInfo();
  ASSERT_TRUE(seen.present);
  EXPECT_EQ(seen.guid, kInterface);
  // Outside a server's object map the class is named by its identifier.
  char clsid[40];
  StringFromGUIDA(kClass, clsid, sizeof clsid);
  EXPECT_EQ(seen.source, clsid);
  EXPECT_FALSE(seen.description.empty());
  EXPECT_TRUE(HasError(20000, "Test::Fail"));  // the records stay for the host

  // The information set by Leave was taken above, so what is found after this call was set by Fail
  // itself.
  EXPECT_EQ(kAutomation.Fail(), E_FAIL);
  EXPECT_TRUE(TakeErrorInfo().present);
}

TEST_F(ComBoundaryTest, LeaveTakesOnlyTheLeadingWarningsOffOnSFalse) {
  SetErrorInfo(0, nullptr);
  err_Declare("Test::Old", ERR_SEV_ERROR, 20000, 1, ERR_PARAM_STRING, "older error");
  err_Declare("Test::New", ERR_SEV_WARNING, 20000, 1, ERR_PARAM_STRING, "newer warning");
  err_Declare("Test::New", ERR_SEV_WARNING, 20000, 1, ERR_PARAM_STRING, "newest warning");
  EXPECT_EQ(kAutomation.Leave(S_FALSE), S_FALSE);
  const std::vector<ErrorSeen> left = PendingErrors();
  // Leave works from the newest record down and stops at the first that is no warning: of three
  // records the two warnings go and the older error stays.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].source, "Test::Old");
  EXPECT_FALSE(TakeErrorInfo().present);

  // Any other result passes as it is and leaves the stack alone.
  for (HRESULT hr : {S_OK, E_INVALIDARG, E_OUTOFMEMORY}) EXPECT_EQ(kAutomation.Leave(hr), hr);
  // The error survived S_OK as well, and did not turn it into E_FAIL: Leave goes by the result it
  // is given, not by the stack.
  EXPECT_EQ(PendingErrors().size(), 1u);
  EXPECT_FALSE(TakeErrorInfo().present);

  // Unlike Leave, Enter drops errors too, so the record from Test::Old goes here.
  kAutomation.Enter();
  EXPECT_FALSE(HasAnyError());
}

TEST_F(ComBoundaryTest, CallStartsCleanRunsTheWorkAndLeaves) {
  err_Declare("Test::Earlier", ERR_SEV_ERROR, 20000, 1, ERR_PARAM_STRING, "left over");
  // Starts false so that the test fails if the work is never run; the stack is sampled inside the
  // work because a look after Call could not tell when it was emptied.
  bool clean = false;
  auto look = [&] {
    clean = !HasAnyError();
    return S_OK;
  };
  EXPECT_EQ(kAutomation.Call(look), S_OK);
  EXPECT_TRUE(clean);

  SetErrorInfo(0, nullptr);
  auto fail = [] {
    err_Declare("Test::Call", ERR_SEV_ERROR, 20000, 1, ERR_PARAM_STRING, "failed");
    return E_FAIL;
  };
  EXPECT_EQ(kAutomation.Call(fail), E_FAIL);
  EXPECT_TRUE(TakeErrorInfo().present);
  EXPECT_TRUE(HasError(20000, "Test::Call"));
}

TEST(AnsiArg, CopiesTheTextAndGivesEmptyForNull) {
  const Bstr text(u"Proben \u00e4");
  const boundary::AnsiArg copy(text.get());
  ASSERT_NE(copy.get(), nullptr);
  // U+00E4 arrives as the two bytes C3 A4, so the narrow copy is UTF-8.
  EXPECT_STREQ(copy.get(), "Proben \xC3\xA4");
  const boundary::AnsiArg none(nullptr);
  // A null BSTR stands for an empty text, and the copy is a real empty string, which a callee can
  // read without a null check.
  ASSERT_NE(none.get(), nullptr);
  EXPECT_STREQ(none.get(), "");
}

// ---- Hand-dispatched IDispatch members ----------------------------------------------

TEST(ComDispatch, ArgumentCountsAndNamedArguments) {
  VARIANT args[2] = {VarI4(1), VarI4(2)};
  DISPID named[1] = {0};
  const DISPPARAMS two{args, nullptr, 2, 0};
  const DISPPARAMS withNames{args, named, 2, 1};
  const DISPPARAMS noArray{nullptr, nullptr, 2, 0};
  EXPECT_EQ(boundary::CheckDispArgs(&two, 2), S_OK);
  EXPECT_EQ(boundary::CheckDispArgs(&two, 3), DISP_E_BADPARAMCOUNT);
  // The count of 2 is right here, so the refusal is due to the named argument alone.
  EXPECT_EQ(boundary::CheckDispArgs(&withNames, 2), DISP_E_NONAMEDARGS);
  EXPECT_EQ(boundary::CheckDispArgs(&noArray, 2), E_INVALIDARG);
  // Missing parameters are refused even where no argument is expected, rather than counted as
  // zero.
  EXPECT_EQ(boundary::CheckDispArgs(nullptr, 0), DISP_E_BADPARAMCOUNT);
}

TEST(ComDispatch, ArgumentsAreTakenInDeclarationOrderAndConverted) {
  // Declaration order: a text holding a number, then a double; they arrive
  // last first.
  Variant first(VarBstr("17")), second(VarR8(2.5));
  // Declared index 0 is found at cArgs - 1 - 0 = 1, the text "17", and index 1 at arrived[0], the
  // double 2.5.
  VARIANT arrived[2] = {second, first};
  const DISPPARAMS params{arrived, nullptr, 2, 0};
  UINT argErr = 99;
  {
    boundary::DispArg a, b;
    ASSERT_EQ(a.Prepare(&params, 0, VT_I4, &argErr), S_OK);
    ASSERT_EQ(b.Prepare(&params, 1, VT_BSTR, &argErr), S_OK);
    EXPECT_EQ(a.get().lVal, 17);
    EXPECT_EQ(Utf8(b.get().bstrVal), "2.5");
  }  // the converted text is freed here
  // The marker 99 is untouched: a Prepare that succeeds writes no argument index, while the
  // failing one below writes 0.
  EXPECT_EQ(argErr, 99u);

  Variant word(VarBstr("abc"));
  VARIANT bad[1] = {word};
  const DISPPARAMS one{bad, nullptr, 1, 0};
  boundary::DispArg c;
  EXPECT_EQ(c.Prepare(&one, 0, VT_I4, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
}

TEST(ComDispatch, HandDispatchedMembersAnswerAsTheTablesDo) {
  EXPECT_EQ(boundary::DispatchedByHand(nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  for (HRESULT hr : {DISP_E_BADPARAMCOUNT, DISP_E_NONAMEDARGS, DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, E_INVALIDARG})
    EXPECT_EQ(boundary::EndByHand(hr, nullptr), hr);
  // S_FALSE is folded into S_OK, while the failure codes above pass unchanged.
  EXPECT_EQ(boundary::EndByHand(S_FALSE, nullptr), S_OK);

  // A failure reports the member's error information in EXCEPINFO.
  PlatSetErrorInfoUtf8(GUID_NULL, "stale", "left over");
  // Filled beforehand, so that VT_EMPTY afterwards shows the result was cleared on failure.
  Variant result(VarI4(3));
  ExcepInfo excep;
  const HRESULT hr = boundary::InvokeByHand(&result, &excep, [] {
    PlatSetErrorInfoUtf8(GUID_NULL, "Member", "it failed");
    return E_FAIL;
  });
  EXPECT_EQ(hr, DISP_E_EXCEPTION);
  EXPECT_EQ(result.vt, VT_EMPTY);
  // The member's own E_FAIL moves into scode, since the call itself answers DISP_E_EXCEPTION.
  EXPECT_EQ(excep.scode, E_FAIL);
  EXPECT_EQ(Utf8(excep.bstrSource), "Member");
  EXPECT_EQ(Utf8(excep.bstrDescription), "it failed");

  // Stale error information is dropped before the member runs.
  PlatSetErrorInfoUtf8(GUID_NULL, "stale", "left over");
  ExcepInfo none;
  // This member sets no information of its own, so any source in EXCEPINFO would be the stale one.
  EXPECT_EQ(boundary::InvokeByHand(nullptr, &none, [] { return E_FAIL; }), DISP_E_EXCEPTION);
  EXPECT_EQ(none.bstrSource, nullptr);
}

enum Colour { kRed = 1, kBlue = 7 };

TEST(ComDispatch, EnumerationsTravelAsFourByteIntegers) {
  using Traits = boundary::EnumAsI4<Colour>;
  EXPECT_TRUE(Traits::supported);
  EXPECT_EQ(Traits::vt, VT_I4);
  Variant v;
  // The enumerator's value travels, not its position: kBlue goes out as 7 and comes back as kBlue.
  Traits::Out(&v, kBlue);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 7);
  EXPECT_EQ(Traits::In(v), kBlue);
}

// ---- The module's edge ------------------------------------------------------------------

TEST(ErrorScope, IsOpenForItsLifetime) {
  {
    // Must be the only open scope, hence no fixture: another one would keep the stack alive past
    // the block, and the two checks after it would fail.
    const ErrorScope scope;
    ASSERT_NE(scope.Handle(), 0u);
    EXPECT_FALSE(err_IsHalted());
    err_Declare("Test::Scope", ERR_SEV_ERROR, 20000, 1, ERR_PARAM_STRING, "kept");
    EXPECT_TRUE(HasError(20000, "Test::Scope"));
  }
  EXPECT_TRUE(err_IsHalted());  // no other scope is open in this program
  EXPECT_FALSE(HasAnyError());  // the last scope took its records along
}

// Only the address counts: it lies in this program's image, which gives PlatModuleFromAddress the
// module to compare with.
const char kProgramAnchor = 0;
const PlatStringEntry kStrings[] = {{4711, "from this module"}};
// Constructing this object before main runs is what lets LoadStringA find text 4711 in this
// module; nothing refers to it by name.
const boundary::ModuleStringTable kStringTable(kStrings);

TEST(ServerModule, NamesTheModuleOfTheCallerAndItsStringTable) {
  EXPECT_EQ(boundary::ThisModule(), PlatModuleFromAddress(&kProgramAnchor));
  char text[64] = {};
  // LoadStringA returns the number of characters copied, 16 for this text, and 0 when the
  // identifier is not found.
  EXPECT_GT(LoadStringA(boundary::ThisModule(), 4711, text, sizeof text), 0);
  EXPECT_STREQ(text, "from this module");
}

}  // namespace
