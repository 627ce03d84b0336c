// The language modules as COM servers: registration, creation by class
// identifier, the ring of 64 buffers and the choice of the registered module.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/language/LangModuleSupport.h"

namespace {

using namespace langtest;

// A text of the two modules that differs between them.
constexpr UINT kHeapAllocFailed = 10151;
const char* const kChineseHeapText = "堆分配失败。";
const char* const kEnglishHeapText = "Heap allocation failed.";

class LangModuleTest : public ::testing::Test {
 protected:
  // The registry outlives a single test, and others here leave English registered or the class
  // removed, so each test registers Chinese again. This must come before CreateLang, which takes
  // whichever module is registered.
  void SetUp() override {
    if (!HasPrivateRegistry()) GTEST_SKIP() << "PLATWIN_REGISTRY is not set";
    ASSERT_EQ(RegisterServer(kChinese), S_OK);
    lang_ = CreateLang();
    ASSERT_NE(lang_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed SetUp, when there is no object to release.
    if (lang_ != nullptr) lang_->Release();
  }
  ILang* lang_ = nullptr;
};

TEST_F(LangModuleTest, CreatedByClassIdentifierAndProgId) {
  // Text 100 is the same in both modules and cannot tell them apart; the heap text can.
  EXPECT_STREQ(lang_->GetStr(100), "QelvLanguage");
  EXPECT_STREQ(lang_->GetStr(kHeapAllocFailed), kChineseHeapText);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgIDA("QelvLanguage.CoLang.1", &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_CoLang));

  IUnknown* unknown = nullptr;
  ASSERT_EQ(lang_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // A successful QueryInterface adds a reference, which is given back here.
  unknown->Release();
  void* other = nullptr;
  EXPECT_EQ(lang_->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
}

TEST_F(LangModuleTest, SixtyFifthCallReturnsTheFirstBuffer) {
  const char* first = lang_->GetStr(100);
  // The set compares addresses, not texts, so a failed insert means that a buffer came round
  // again.
  std::set<const char*> buffers{first};
  for (int call = 2; call <= 64; ++call) {
    const char* text = lang_->GetStr(kHeapAllocFailed);
    EXPECT_TRUE(buffers.insert(text).second) << "call " << call << " reused a buffer";
  }
  EXPECT_STREQ(first, "QelvLanguage");  // still valid after 63 further calls
  // Calls 1 to 64 took 64 different buffers, so call 65 overwrites the first one; its old text had
  // to be checked before this.
  EXPECT_EQ(lang_->GetStr(kHeapAllocFailed), first);
  EXPECT_STREQ(first, kChineseHeapText);
}

TEST_F(LangModuleTest, UnknownIdGivesAnEmptyTextInTheNextBuffer) {
  const char* known = lang_->GetStr(100);
  const char* unknown = lang_->GetStr(59999);
  EXPECT_NE(unknown, known);
  EXPECT_STREQ(unknown, "");
  EXPECT_STREQ(known, "QelvLanguage");
}

TEST_F(LangModuleTest, EachObjectHasItsOwnRing) {
  ILang* second = CreateLang();
  ASSERT_NE(second, nullptr);
  const char* a = lang_->GetStr(100);
  // A different text is asked for here, so a shared buffer would also show as a changed text in a.
  const char* b = second->GetStr(kHeapAllocFailed);
  EXPECT_NE(a, b);
  EXPECT_STREQ(a, "QelvLanguage");
  second->Release();
}

TEST_F(LangModuleTest, ConcurrentCallersGetDifferentBuffers) {
  // Two threads with 32 calls each make 64, exactly one round of the ring. With more calls,
  // repeated addresses would be correct and the count below would no longer hold.
  constexpr int kPerThread = 32;
  std::vector<const char*> seen[2];
  auto work = [this](std::vector<const char*>* out) {
    for (int i = 0; i < kPerThread; ++i) out->push_back(lang_->GetStr(100));
  };
  std::thread t1(work, &seen[0]);
  std::thread t2(work, &seen[1]);
  t1.join();
  t2.join();
  std::set<const char*> all(seen[0].begin(), seen[0].end());
  all.insert(seen[1].begin(), seen[1].end());
  EXPECT_EQ(all.size(), 2u * kPerThread);
}

TEST_F(LangModuleTest, TheLastRegisteredModuleAnswers) {
  ASSERT_EQ(RegisterServer(kEnglish), S_OK);
  ILang* english = CreateLang();
  ASSERT_NE(english, nullptr);
  EXPECT_STREQ(english->GetStr(kHeapAllocFailed), kEnglishHeapText);
  EXPECT_STREQ(english->GetStr(100), "QelvLanguage");
  english->Release();
  // An object created before the switch keeps its own module's texts.
  EXPECT_STREQ(lang_->GetStr(kHeapAllocFailed), kChineseHeapText);

  // Switching back shows that the choice follows the latest registration even when both modules
  // have already been used in this process.
  ASSERT_EQ(RegisterServer(kChinese), S_OK);
  ILang* chinese = CreateLang();
  ASSERT_NE(chinese, nullptr);
  EXPECT_STREQ(chinese->GetStr(kHeapAllocFailed), kChineseHeapText);
  chinese->Release();
}

// This test does without the fixture, which would register Chinese and hold an object. It
// registers English first so that there is a class to remove.
TEST(LangModuleUnregisteredTest, UnregisteringRemovesTheClass) {
  if (!HasPrivateRegistry()) GTEST_SKIP() << "PLATWIN_REGISTRY is not set";
  ASSERT_EQ(RegisterServer(kEnglish), S_OK);
  HMODULE module = LoadModule(kEnglish);
  auto unreg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer"));
  ASSERT_NE(unreg, nullptr);
  ASSERT_EQ(unreg(), S_OK);
  ILang* lang = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_CoLang, nullptr, CLSCTX_INPROC_SERVER, IID_ILang,
                             reinterpret_cast<void**>(&lang)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(lang, nullptr);
}

}  // namespace
