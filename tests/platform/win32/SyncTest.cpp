// Tests of critical sections and interlocked operations.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platwin/win32.h"

namespace {

// The owner enters three times, twice by Enter and once by TryEnter, and so must leave three times
// before another thread can get in.
TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  BOOL other = TRUE;
  // The attempt needs a thread of its own, since the owner would simply enter again. Joining at
  // once makes the result ready to read.
  std::thread([&] {
    other = TryEnterCriticalSection(&cs);
    if (other) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_FALSE(other);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    other = TryEnterCriticalSection(&cs);
    if (other) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(other);
  DeleteCriticalSection(&cs);
}

// The counter is a plain long, so overlapping increments could be lost and leave the total below 4
// * 10000.
TEST(CriticalSection, GuardsACounter) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  // All threads are joined first, so none can still be using the section.
  DeleteCriticalSection(&cs);
}

// The value runs 5, 6, 5, 9, 12 and finally 1, each call starting from the last result.
TEST(Interlocked, ResultsFollowTheWin32Convention) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);        // new value
  EXPECT_EQ(InterlockedDecrement(&v), 5);        // new value
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);      // old value
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);   // old value
  EXPECT_EQ(v, 12);
  // The second argument is the new value and the third the one expected; the old value is returned
  // either way.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  LONG big = 0x7FFFFFFF;
  EXPECT_EQ(InterlockedIncrement(&big), static_cast<LONG>(0x80000000));  // wraps
}

TEST(Interlocked, ConcurrentIncrements) {
  LONG v = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) InterlockedIncrement(&v);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(v, 40000);
}

}  // namespace
