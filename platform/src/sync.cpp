// Critical sections, interlocked operations, sleeping and the tick count.
#include <time.h>

#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "platwin/win32.h"

namespace {

// Maps Win32 locks, atomics, sleeping and the tick count onto the C++ library, compiler atomics
// and the POSIX clock. A CRITICAL_SECTION carries a std::recursive_mutex inside its own opaque
// bytes, so it must be initialised before any enter and deleted only when no thread holds it. The
// build stops if the mutex would not fit.
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::opaque),
              "CRITICAL_SECTION storage too small");
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION), "CRITICAL_SECTION storage misaligned");

std::recursive_mutex& mutexOf(CRITICAL_SECTION* cs) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(cs->opaque));
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) { new (cs->opaque) std::recursive_mutex; }

void DeleteCriticalSection(CRITICAL_SECTION* cs) { mutexOf(cs).~recursive_mutex(); }

// The mutex is recursive: the owning thread may enter again, and owes one LeaveCriticalSection per
// entry.
void EnterCriticalSection(CRITICAL_SECTION* cs) { mutexOf(cs).lock(); }

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return mutexOf(cs).try_lock() ? TRUE : FALSE; }

void LeaveCriticalSection(CRITICAL_SECTION* cs) { mutexOf(cs).unlock(); }

// The interlocked functions return the new value (increment, decrement) or
// the previous value (exchange, compare-exchange, exchange-add).
LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  // On a mismatch the builtin writes the current value into comparand. With 5 in the target,
  // comparand 5 and exchange 9 store 9 and return 5; comparand 4 stores nothing and also returns
  // 5.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // holds the previous value whether or not the exchange happened
}

LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 12 s and 345678901 ns give 12345. The cast to DWORD wraps after 2^32 ms, about 49.7 days.
  return static_cast<DWORD>(static_cast<unsigned long long>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
}
