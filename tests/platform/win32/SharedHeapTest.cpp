// Two servers, each carrying its own copy of the shared-block library and
// loaded RTLD_LOCAL, meet in one block of the one process heap.
#include <gtest/gtest.h>

#include "SharedBlock.h"
#include "platwin/win32.h"

namespace {

using GetBlock = void* (*)();
using GetCopy = const void* (*)();

TEST(SharedHeap, TwoServersFindOneBlockThroughTheProcessHeap) {
  HMODULE a = LoadLibraryA("SharedBlockA.dll");
  HMODULE b = LoadLibraryA("SharedBlockB.dll");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a, b);
  auto getA = reinterpret_cast<GetBlock>(GetProcAddress(a, "SharedBlockGet"));
  auto getB = reinterpret_cast<GetBlock>(GetProcAddress(b, "SharedBlockGet"));
  auto copyA = reinterpret_cast<GetCopy>(GetProcAddress(a, "SharedBlockCopy"));
  auto copyB = reinterpret_cast<GetCopy>(GetProcAddress(b, "SharedBlockCopy"));
  ASSERT_TRUE(getA && getB && copyA && copyB);

  // Each server has its own copy of the library's state...
  EXPECT_NE(copyA(), copyB());
  EXPECT_NE(copyA(), SharedBlockCopyAddress());

  // ...and yet both reach the same block.
  auto* blockA = static_cast<SharedBlock*>(getA());
  auto* blockB = static_cast<SharedBlock*>(getB());
  ASSERT_NE(blockA, nullptr);
  EXPECT_EQ(blockA, blockB);
  EXPECT_EQ(blockA->magic, kSharedBlockMagic);
  EXPECT_EQ(blockA->users, 2u);
  EXPECT_EQ(HeapSize(GetProcessHeap(), 0, blockA), kSharedBlockSize);

  // The program's own copy finds it by walking the process heap.
  ASSERT_TRUE(HeapLock(GetProcessHeap()));
  SharedBlock* walked = SharedBlockFindLocked(GetProcessHeap());
  ASSERT_TRUE(HeapUnlock(GetProcessHeap()));
  EXPECT_EQ(walked, blockA);
  EXPECT_EQ(SharedBlockFindOrCreate(), blockA);
  EXPECT_EQ(blockA->users, 3u);
}

}  // namespace
