// Tests of the run-state machine: granted transitions, malformed tables,
// progress heuristics and changes from another thread.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/State.h"
#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "platwin/win32.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using StateTest = testsupport::ErrorScopeTest;

TEST_F(StateTest, OnlyGrantedAuthorityMoves) {
  const int32_t table[] = {-1, 0, 0, STATE_TABLE_END, 0, 0};
  State* s = new State(2, table, nullptr);
  StateAuthority* a0 = s->GenAuthority(0);
  StateAuthority* a1 = s->GenAuthority(1);
  ASSERT_NE(a0, nullptr);
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(s->GenAuthority(0), nullptr);  // never issued twice
  EXPECT_EQ(s->GenAuthority(2), nullptr);  // beyond the authority count
  EXPECT_EQ(a1->GetState(), STATE_READY);
  EXPECT_EQ(a1->ChangeState(0), STATE_READY);  // authority 1 has no such move
  EXPECT_EQ(a0->ChangeState(5), STATE_READY);  // no such move at all
  EXPECT_EQ(a0->ChangeState(0), 0);
  EXPECT_EQ(a0->ChangeState(0), 0);  // 0 -> 0 is not in the table either
  EXPECT_EQ(a1->GetState(), 0);
  delete a0;
  EXPECT_EQ(a1->GetState(), 0);  // the State lives on with one handle left
  delete a1;                      // the last handle takes the State with it
}

TEST_F(StateTest, WalksAMultiStepTable) {
  // ready -> 0 (run), 0 -> 1 (run), 1 -> 2 (host), 2 -> 0 (run), 1 -> 3 (run)
  const int32_t table[] = {-1, 0, 0, 0, 1, 0, 1, 2, 1, 2, 0, 0, 1, 3, 0, STATE_TABLE_END, 0, 0};
  State* s = new State(2, table, nullptr);
  StateAuthority* run = s->GenAuthority(0);
  StateAuthority* host = s->GenAuthority(1);
  struct Step {
    StateAuthority* who;
    int32_t to;
    int32_t expected;
  } steps[] = {{host, 0, -1}, {run, 0, 0},  {run, 2, 0}, {run, 1, 1},  {run, 2, 1},
               {host, 2, 2},  {host, 0, 2}, {run, 0, 0}, {run, 1, 1},  {run, 3, 3}};
  for (const Step& st : steps) EXPECT_EQ(st.who->ChangeState(st.to), st.expected) << "to " << st.to;
  delete run;
  delete host;
}

TEST_F(StateTest, EmptyTableGivesReadyStateWithoutMoves) {
  const int32_t table[] = {STATE_TABLE_END, 0, 0};
  State* s = new State(1, table, nullptr);
  StateAuthority* a = s->GenAuthority(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetState(), STATE_READY);
  EXPECT_EQ(a->ChangeState(0), STATE_READY);
  delete a;
}

TEST_F(StateTest, MissingTerminatorLeavesStateUninitialised) {
  // The second triplet has a negative target: the table was not ended.
  const int32_t table[] = {-1, 0, 0, 0, -5, 0};
  State* s = new State(1, table, nullptr);
  EXPECT_EQ(s->GenAuthority(0), nullptr);
  delete s;  // never issued a handle: its creator deletes it

  State* none = new State(0, table, nullptr);
  EXPECT_EQ(none->GenAuthority(0), nullptr);
  delete none;
  State* nullTable = new State(1, nullptr, nullptr);
  EXPECT_EQ(nullTable->GenAuthority(0), nullptr);
  delete nullTable;
}

// The message of a table without a terminator reaches the log (messages do
// not stay on the error stack's list of errors).
TEST_F(StateTest, MissingTerminatorPostsItsMessage) {
  char folder[] = "/tmp/statelogXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  WritePrivateProfileStringA("Velmarin Locations", "LogFile", folder, "Velmarin.ini");
  err_ResetLogConfig();
  const int32_t table[] = {-1, 0, 0, 1, 0, -3};
  State* s = new State(2, table, nullptr);
  EXPECT_EQ(s->GenAuthority(0), nullptr);
  EXPECT_EQ(s->GenAuthority(1), nullptr);
  delete s;
  WritePrivateProfileStringA("Velmarin Locations", "LogFile", nullptr, "Velmarin.ini");
  err_ResetLogConfig();
  const std::string path = std::string(folder) + "/Log.txt";
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(": PROGRAMMING MISTAKE: State Initilization Failure.  Check the end of the "
                            "Transitions Array for a termination indicator.\r\n"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("MESSAGE"), std::string::npos);
  std::remove(path.c_str());
  rmdir(folder);
}

TEST_F(StateTest, HeuristicStepFromFreshState) {
  const int32_t table[] = {-1, 0, 0, STATE_TABLE_END, 0, 0};
  State* s = new State(1, table, nullptr);
  StateAuthority* a = s->GenAuthority(0);
  a->BumpProgress(0);
  EXPECT_EQ(a->GetProgress(), static_cast<ULONG>(4294967295.0 * static_cast<double>(0.05f)));
  EXPECT_FLOAT_EQ(a->GetProgressFrac(), 0.05f);
  // Later steps take a growing share of what remains and never reach the end.
  ULONG last = a->GetProgress();
  for (int i = 0; i < 40; ++i) {
    a->BumpProgress(0);
    ULONG now = a->GetProgress();
    EXPECT_GT(now, last);
    last = now;
  }
  EXPECT_LT(last, 0xFFFFFFFFu);
  delete a;
}

TEST_F(StateTest, ExplicitBumpsSaturate) {
  const int32_t table[] = {-1, 0, 0, STATE_TABLE_END, 0, 0};
  State* s = new State(1, table, nullptr);
  StateAuthority* a = s->GenAuthority(0);
  a->BumpProgress(0xFFFFFFFFu);
  a->BumpProgress(7);
  EXPECT_EQ(a->GetProgress(), 0xFFFFFFFFu);
  EXPECT_EQ(a->GetProgressFrac(), 1.0f);
  a->BumpProgress(0);
  EXPECT_EQ(a->GetProgress(), 0xFFFFFFFFu);
  delete a;
}

TEST_F(StateTest, ProgressTargets) {
  // states 0, 1, 2 with targets 100, 5000, 200
  const int32_t table[] = {-1, 0, 0, 0, 1, 0, 1, 2, 0, 2, 0, 0, STATE_TABLE_END, 0, 0};
  const uint32_t targets[] = {100, 5000, 200};
  State* s = new State(1, table, targets);
  StateAuthority* a = s->GenAuthority(0);
  a->BumpProgress(10);
  EXPECT_EQ(a->ChangeState(0), 0);
  EXPECT_EQ(a->GetProgress(), 100u);  // entering 0 always sets target 0
  EXPECT_EQ(a->ChangeState(1), 1);
  EXPECT_EQ(a->GetProgress(), 5000u);
  EXPECT_EQ(a->ChangeState(2), 2);
  EXPECT_EQ(a->GetProgress(), 5000u);  // a lower target leaves it alone
  EXPECT_EQ(a->ChangeState(0), 0);
  EXPECT_EQ(a->GetProgress(), 100u);
  delete a;
}

TEST_F(StateTest, RaisingToTargetRestartsHeuristic) {
  const int32_t table[] = {-1, 1, 0, STATE_TABLE_END, 0, 0};
  const uint32_t targets[] = {0, 0x80000000u};
  State* s = new State(1, table, targets);
  StateAuthority* a = s->GenAuthority(0);
  for (int i = 0; i < 5; ++i) a->BumpProgress(0);
  ASSERT_EQ(a->ChangeState(1), 1);
  a->BumpProgress(0);  // first step again: 5 % of what remains
  const double remaining = 4294967295.0 - 2147483648.0;
  EXPECT_EQ(a->GetProgress(), 0x80000000u + static_cast<ULONG>(remaining * static_cast<double>(0.05f)));
  delete a;
}

// Every bump counts towards the heuristic's exponent, explicit ones too;
// entering state 0 resets the progress to its target but keeps the count,
// while a raise to a higher target starts the count again.
TEST_F(StateTest, HeuristicStepsFollowTheBumpCount) {
  const int32_t table[] = {-1, 0, 0, 0, 1, 0, STATE_TABLE_END, 0, 0};
  const uint32_t targets[] = {100, 0x80000000u};
  State* s = new State(1, table, targets);
  StateAuthority* a = s->GenAuthority(0);
  // n-th heuristic step from p: p + trunc((2^32 - 1 - p) * 0.05f * n^0.3f),
  // the power taken in single precision.
  auto step = [](ULONG p, float n) {
    const double share = static_cast<double>(0.05f) * static_cast<double>(std::pow(n, 0.3f));
    return p + static_cast<ULONG>((4294967295.0 - p) * share);
  };
  a->BumpProgress(1000);
  a->BumpProgress(0);  // the second bump
  EXPECT_EQ(a->GetProgress(), step(1000, 2.0f));
  ASSERT_EQ(a->ChangeState(0), 0);
  EXPECT_EQ(a->GetProgress(), 100u);
  a->BumpProgress(0);  // the third bump: the count survived the move to 0
  const ULONG third = step(100, 3.0f);
  EXPECT_EQ(a->GetProgress(), third);
  ASSERT_LT(third, 0x80000000u);
  ASSERT_EQ(a->ChangeState(1), 1);
  EXPECT_EQ(a->GetProgress(), 0x80000000u);
  a->BumpProgress(0);  // the first bump after the raise
  EXPECT_EQ(a->GetProgress(), step(0x80000000u, 1.0f));
  delete a;
}

TEST_F(StateTest, HeuristicParametersAreClamped) {
  const int32_t table[] = {STATE_TABLE_END, 0, 0};
  State* s = new State(1, table, nullptr);
  StateAuthority* a = s->GenAuthority(0);
  EXPECT_TRUE(s->SetProgressHeuristic(0.8f, -1.0f));  // stored as 0.5 and 0
  a->BumpProgress(0);
  a->BumpProgress(0);  // exponent 0: every step takes half of what remains
  EXPECT_EQ(a->GetProgress(), 0xBFFFFFFFu);
  // A scale that is not a number stops the heuristic steps.
  EXPECT_TRUE(s->SetProgressHeuristic(std::nanf(""), 0.3f));
  a->BumpProgress(0);
  EXPECT_EQ(a->GetProgress(), 0xBFFFFFFFu);
  delete a;
}

TEST_F(StateTest, ConcurrentBumpsAreNotLost) {
  const int32_t table[] = {STATE_TABLE_END, 0, 0};
  State* s = new State(2, table, nullptr);
  StateAuthority* a = s->GenAuthority(0);
  StateAuthority* b = s->GenAuthority(1);
  constexpr int kBumps = 20000;
  std::thread t1([&] {
    for (int i = 0; i < kBumps; ++i) a->BumpProgress(3);
  });
  std::thread t2([&] {
    for (int i = 0; i < kBumps; ++i) b->BumpProgress(5);
  });
  t1.join();
  t2.join();
  EXPECT_EQ(a->GetProgress(), static_cast<ULONG>(kBumps * 8));
  delete a;
  delete b;
}

// A run thread advances progress while the host thread polls it and asks
// for cancellation; the run sees the request and acknowledges it.
TEST_F(StateTest, HostCancelsRunningWorkFromAnotherThread) {
  enum { kRunning = 0, kDone = 1, kCancelRequested = 2, kCancelled = 3 };
  const int32_t table[] = {-1, kRunning,         0, kRunning,         kDone,      0,
                           kRunning, kCancelRequested, 1, kCancelRequested, kCancelled, 0,
                           STATE_TABLE_END, 0, 0};
  State* s = new State(2, table, nullptr);
  StateAuthority* run = s->GenAuthority(0);
  StateAuthority* host = s->GenAuthority(1);
  ASSERT_EQ(run->ChangeState(kRunning), kRunning);

  std::atomic<bool> hostDone{false};
  std::vector<float> seen;
  std::thread hostThread([&] {
    float last = 0.0f;
    while (host->GetProgressFrac() < 0.3f) {
      float now = host->GetProgressFrac();
      if (now < last) seen.push_back(now);  // progress must never fall
      last = now;
      std::this_thread::yield();
    }
    EXPECT_EQ(host->ChangeState(kCancelled), kRunning);  // not the host's move
    EXPECT_EQ(host->ChangeState(kCancelRequested), kCancelRequested);
    hostDone = true;
  });

  int iterations = 0;
  while (run->GetState() == kRunning) {
    run->BumpProgress(0);
    ++iterations;
    std::this_thread::yield();
  }
  hostThread.join();
  EXPECT_TRUE(hostDone);
  EXPECT_TRUE(seen.empty());
  EXPECT_GT(iterations, 0);
  EXPECT_EQ(run->ChangeState(kDone), kCancelRequested);  // too late to finish
  EXPECT_EQ(run->ChangeState(kCancelled), kCancelled);
  EXPECT_EQ(host->GetState(), kCancelled);
  delete host;
  delete run;
}

}  // namespace
