// Two separately built servers, each with its own copy of the foundation
// library, share one set of heaps and one error stack with this program.
#include <string>

#include "tests/foundation/errors/ErrorsTestSupport.h"
#include "tests/foundation/errors/FoundationApi.h"

using namespace errtest;

namespace {

const FoundationApi* LoadServer(const std::string& set) {
  HMODULE module = LoadLibraryA(LibraryPath("errors_teststack_" + set).c_str());
  if (!module) return nullptr;
  auto get = reinterpret_cast<GetFoundationApiFn>(GetProcAddress(module, "GetFoundationApi"));
  return get ? get() : nullptr;
}

class ModulesTest : public ErrorsTest {
 protected:
  ModulesTest() { openScope_ = false; }
  void SetUp() override {
    ErrorsTest::SetUp();
    one_ = LoadServer("one");
    two_ = LoadServer("two");
    ASSERT_NE(one_, nullptr);
    ASSERT_NE(two_, nullptr);
    ASSERT_NE(one_->declare, two_->declare);  // really two copies
    ASSERT_NE(one_->declare, &err_Declare);
  }
  const FoundationApi* one_ = nullptr;
  const FoundationApi* two_ = nullptr;
};

TEST_F(ModulesTest, ServersShareHeapsAndBlocks) {
  HANDLE h3 = one_->createHeap(I_HEAP_TAGREF, true);
  ASSERT_NE(h3, nullptr);
  EXPECT_EQ(two_->createHeap(I_HEAP_TAGREF, true), h3);
  EXPECT_EQ(i_create_heap(I_HEAP_TAGREF, true), h3);
  EXPECT_EQ(two_->createHeap(I_HEAP_CLASS_60, true), i_create_heap(I_HEAP_CLASS_60, true));

  void* block = one_->malloc(40, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(i_verify_heap(block));
  two_->free(block);  // freed by the other module through the block's header

  int forest = 0;
  one_->dwInterfaceSet(&forest);
  EXPECT_EQ(two_->dwInterface(), &forest);
  EXPECT_EQ(i_DWInterface(), &forest);
  two_->dwInterfaceSet(nullptr);
}

TEST_F(ModulesTest, ServersDeclareOntoOneStack) {
  RegisterLanguage("one");
  ConfigureLog(logDir_);
  one_->resetLogConfig();
  two_->resetLogConfig();
  ULONG scopeOne = one_->start();
  ULONG scopeTwo = two_->start();
  ASSERT_NE(scopeOne, 0u);
  EXPECT_EQ(scopeTwo, scopeOne + 1);

  void* a = one_->declare("One::Load", 2, 30003, 0);
  void* b = two_->declare("Two::Save", 1, 30004, 1, ERR_PARAM_UNSIGNED, 5u);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(one_->isError(), b);
  EXPECT_EQ(two_->nextError(b), a);
  EXPECT_EQ(err_IsError(), b);
  char* source = nullptr;
  ASSERT_TRUE(one_->getSource(b, source));
  EXPECT_STREQ(source, "Two::Save");
  ULONG code = 0;
  ASSERT_TRUE(two_->getCode(a, code));
  EXPECT_EQ(code, 30003u);
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), "1:Second 2:First");
  ASSERT_TRUE(two_->clear(a));  // cleared by the module that did not declare it
  EXPECT_EQ(one_->nextError(b), nullptr);

  // Both records were logged by their own modules into one log.
  std::string log = LogText();
  EXPECT_NE(log.find("  ERROR " + Address(a) + " [Resource ID = 30003, Source = \"One::Load\"]:\r\nFirst\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("  WARNING " + Address(b) + " [Resource ID = 30004, Source = \"Two::Save\"]:\r\nSecond\r\n"),
            std::string::npos);

  // Records left unlogged are written when the last scope closes, whichever
  // module closes it.
  ConfigureLog("");
  one_->resetLogConfig();
  two_->resetLogConfig();
  void* c = two_->declare("Two::Late", 2, 30005, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(LogText().find("Two::Late"), std::string::npos);
  ConfigureLog(logDir_);
  one_->resetLogConfig();
  two_->halt(scopeTwo);
  EXPECT_NE(one_->isError(), nullptr);
  one_->halt(scopeOne);
  EXPECT_TRUE(err_IsHalted());
  EXPECT_EQ(two_->isError(), nullptr);
  EXPECT_NE(LogText().find("  ERROR " + Address(c) + " [Resource ID = 30005, Source = \"Two::Late\"]:\r\nThird\r\n"),
            std::string::npos);
  EXPECT_EQ(CountBlocks(i_create_heap(I_HEAP_ERRORS, true)), 1u);
}

}  // namespace
