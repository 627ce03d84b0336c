// Two servers, each carrying its own copy of the shared-block library and
// loaded RTLD_LOCAL, meet in one block of the one process heap.
//
// The block lives as long as the process and counts every module that has
// found it, so the check runs in a fresh process of its own (gtest's
// "threadsafe" death-test style starts the program anew for it): other tests
// of this program, or a second round with --gtest_repeat, have then loaded
// nothing yet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SharedBlock.h"
#include "platwin/win32.h"

namespace {

using GetBlock = void* (*)();
using GetCopy = const void* (*)();

// Runs the scenario and returns what went wrong ("" when nothing did).
std::string MeetInOneBlock() {
  std::string problems;
  auto check = [&](bool ok, const char* what) {
    if (!ok) problems += std::string(what) + "; ";
    return ok;
  };
  HMODULE a = LoadLibraryA("SharedBlockA.dll");
  HMODULE b = LoadLibraryA("SharedBlockB.dll");
  if (!check(a && b && a != b, "the two servers did not load as two modules")) return problems;
  auto getA = reinterpret_cast<GetBlock>(GetProcAddress(a, "SharedBlockGet"));
  auto getB = reinterpret_cast<GetBlock>(GetProcAddress(b, "SharedBlockGet"));
  auto copyA = reinterpret_cast<GetCopy>(GetProcAddress(a, "SharedBlockCopy"));
  auto copyB = reinterpret_cast<GetCopy>(GetProcAddress(b, "SharedBlockCopy"));
  if (!check(getA && getB && copyA && copyB, "an export is missing")) return problems;

  // Each server has its own copy of the library's state...
  check(copyA() != copyB(), "the servers share one copy of the library");
  check(copyA() != SharedBlockCopyAddress(), "server A shares the program's copy");

  // ...and yet both reach the same block, which nobody had made before.
  auto* blockA = static_cast<SharedBlock*>(getA());
  auto* blockB = static_cast<SharedBlock*>(getB());
  if (!check(blockA != nullptr, "server A found no block")) return problems;
  check(blockA == blockB, "the servers found different blocks");
  check(blockA->magic == kSharedBlockMagic, "the block lacks the magic word");
  check(blockA->users == 2u, "the block's user count is not 2 after both servers");
  check(HeapSize(GetProcessHeap(), 0, blockA) == kSharedBlockSize, "the block has the wrong size");

  // The program's own copy finds it by walking the process heap.
  if (!check(HeapLock(GetProcessHeap()) != FALSE, "the process heap did not lock")) return problems;
  SharedBlock* walked = SharedBlockFindLocked(GetProcessHeap());
  check(HeapUnlock(GetProcessHeap()) != FALSE, "the process heap did not unlock");
  check(walked == blockA, "the walk found another block");
  check(SharedBlockFindOrCreate() == blockA, "the program's copy made a block of its own");
  check(blockA->users == 3u, "the block's user count is not 3 after the program");
  return problems;
}

TEST(SharedHeap, TwoServersFindOneBlockThroughTheProcessHeap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string problems = MeetInOneBlock();
        std::fprintf(stderr, "%s\n", problems.empty() ? "shared block: all checks passed" : problems.c_str());
        std::fflush(stderr);
        std::_Exit(problems.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "shared block: all checks passed");
}

}  // namespace
