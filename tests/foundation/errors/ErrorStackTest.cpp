// Tests of the error stack: scopes, declared records and parameters,
// clearing, severity boosts, allocation failures and handed-out texts.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ErrorLog.h"
#include "foundation/ErrorRecord.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "tests/foundation/errors/ErrorsTestSupport.h"

using namespace errtest;

namespace {

// Turns the getter's bool and its handed-out text into one comparable string. A record that is no
// longer on the stack reads as "<failed>", so tests can check for a freed record with a plain
// EXPECT_EQ.
std::string Source(void* record) {
  char* text = nullptr;
  return err_GetSource(record, text) ? std::string(text) : std::string("<failed>");
}

// The 99 lies above the cap of 3, so a getter that left its output untouched would show up. A
// failed lookup writes 0, which is also the severity of a message, so a result of 0 alone does not
// prove that the record exists.
ULONG Severity(void* record) {
  ULONG s = 99;
  err_GetSeverity(record, s);
  return s;
}

// A failed lookup comes back as 0xFFFFFFFF, which keeps it apart from the code 0 that messages
// carry.
ULONG Code(void* record) {
  ULONG c = 0;
  err_GetCode(record, c);
  return c;
}

class ErrorStackTest : public ErrorsTest {};

class HaltedStackTest : public ErrorsTest {
 protected:
  // Set in the constructor because googletest runs it before SetUp. Tests on this fixture start
  // with the stack halted and issue their own handles, counting from 1.
  HaltedStackTest() { openScope_ = false; }
};

// Logging is configured before the calls, so the missing log file shows that the records were
// refused and not merely that there was nowhere to write them.
TEST_F(HaltedStackTest, NothingIsAcceptedBeforeAScopeOpens) {
  ConfigureLog(logDir_);
  EXPECT_TRUE(err_IsHalted());
  EXPECT_EQ(err_Declare("X::Y", 2, 10151, 0), nullptr);
  EXPECT_EQ(err_PostMessage("hello"), nullptr);
  EXPECT_EQ(err_IsError(), nullptr);
  EXPECT_FALSE(FileExists(logDir_ + "/Log.txt"));
}

TEST_F(HaltedStackTest, LastScopeClosingLogsAndFreesEverything) {
  ConfigureLog("");  // nothing can be logged while the scopes are open
  HANDLE heap = i_create_heap(I_HEAP_ERRORS, true);
  ULONG a = err_StartErrorHandling();
  ULONG b = err_StartErrorHandling();
  // Handles are consecutive: a is 1 and b is 2 here.
  EXPECT_EQ(b, a + 1);
  void* first = err_Declare("One::Run", 2, 30003, 0);
  err_Declare("Two::Run", 1, 30004, 1, ERR_PARAM_STRING, "param");
  char* handedOut = nullptr;
  // The handed-out text is a block of its own that outlives the cleared record. Closing the last
  // scope must free it too, or the block count further down would exceed 1.
  ASSERT_TRUE(err_GetSource(first, handedOut));
  ASSERT_TRUE(err_Clear(first));
  err_Declare("Three::Run", 3, 30005, 0);

  // None of these stray closes may count. If the second close of b were taken for another open
  // scope, a's scope would end early and the stack would already be halted at the check below.
  err_HaltErrorHandling(0);      // never issued
  err_HaltErrorHandling(b + 5);  // above the highest handle
  err_HaltErrorHandling(b);
  err_HaltErrorHandling(b);  // already closed
  EXPECT_FALSE(err_IsHalted());
  EXPECT_NE(err_IsError(), nullptr);

  // The log is switched on only now, while "Two::Run" and "Three::Run" are still unlogged, so what
  // the log holds about them must come from closing the last scope.
  ConfigureLog(logDir_);
  err_HaltErrorHandling(a);
  EXPECT_TRUE(err_IsHalted());
  EXPECT_EQ(err_IsError(), nullptr);
  // Only the control block is left in the error heap.
  EXPECT_EQ(CountBlocks(heap), 1u);
  // Records left at the end are written oldest first, so "Two::Run" has to appear before
  // "Three::Run".
  std::string log = LogText();
  size_t two = log.find("Source = \"Two::Run\"");
  size_t three = log.find("Source = \"Three::Run\"");
  EXPECT_NE(two, std::string::npos);
  EXPECT_NE(three, std::string::npos);
  EXPECT_LT(two, three);
  EXPECT_EQ(log.find("One::Run"), std::string::npos);  // cleared before it could be logged

  // Handles start again at 1.
  ULONG again = err_StartErrorHandling();
  EXPECT_EQ(again, 1u);
  err_HaltErrorHandling(again);
}

TEST_F(HaltedStackTest, AtMost32000ScopesAreOpen) {
  for (ULONG h = 1; h <= 32000; ++h) ASSERT_EQ(err_StartErrorHandling(), h);
  EXPECT_EQ(err_StartErrorHandling(), 0u);  // refused
  // Closing the newest handle does not free a number for reuse.
  err_HaltErrorHandling(32000);
  // 31999 scopes are open at this point, yet the request is refused: the limit applies to the
  // highest number issued, not to how many scopes are open.
  EXPECT_EQ(err_StartErrorHandling(), 0u);
  // Handle 32000 is already closed, so the loop ends at 31999. Numbering restarts at 1 only once
  // no scope is left open.
  for (ULONG h = 1; h < 32000; ++h) err_HaltErrorHandling(h);
  EXPECT_TRUE(err_IsHalted());
  ULONG again = err_StartErrorHandling();
  EXPECT_EQ(again, 1u);
  err_HaltErrorHandling(again);
}

TEST_F(ErrorStackTest, GettersOfARecordNotOnTheStackFail) {
  void* cleared = err_Declare("Gone", 2, 10151, 1, ERR_PARAM_INT, 5);
  ASSERT_TRUE(err_Clear(cleared));
  int notARecord = 0;
  // Three kinds of bad handle: a record that was freed, an address that was never a record, and
  // null. Each must be refused by lookup on the stack, without trusting what the pointer refers
  // to.
  for (void* r : {cleared, static_cast<void*>(&notARecord), static_cast<void*>(nullptr)}) {
    // The outputs start with values a failed getter does not produce, so the checks prove that
    // failure resets them and does not just return false.
    char* text = reinterpret_cast<char*>(&notARecord);
    EXPECT_FALSE(err_GetSource(r, text));
    EXPECT_EQ(text, nullptr);
    ULONG severity = 9, code = 9, count = 9, type = 9;
    EXPECT_FALSE(err_GetSeverity(r, severity));
    EXPECT_EQ(severity, 0u);
    EXPECT_FALSE(err_GetCode(r, code));
    EXPECT_EQ(code, 0xFFFFFFFFu);
    EXPECT_FALSE(err_GetNumParams(r, count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(err_GetParamType(r, type, 0));
    EXPECT_EQ(type, 0u);
    void* value = &notARecord;
    EXPECT_FALSE(err_GetParam(r, value, 0));
    EXPECT_EQ(value, nullptr);
    EXPECT_FALSE(err_BoostSeverity(r, 3));
    EXPECT_FALSE(err_Clear(r));
    EXPECT_FALSE(err_ClearAll(r));
    EXPECT_EQ(err_NextError(r), nullptr);
  }
}

TEST_F(ErrorStackTest, DeclaredParametersAreReturnedWithTheirTypes) {
  int target = 0;
  // After the count come pairs of type and value. C++ promotes variadic floats to double, so
  // ERR_PARAM_FLOAT takes 0.1 as a double and the stack narrows it, which is why 0.1f is expected
  // below.
  void* r = err_Declare("Vector::Add (Vector *)", 2, 10181, 6, ERR_PARAM_STRING, "text", ERR_PARAM_INT, -5,
                        ERR_PARAM_UNSIGNED, 4000000000u, ERR_PARAM_FLOAT, 0.1, ERR_PARAM_DOUBLE, 0.1,
                        ERR_PARAM_POINTER, &target);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Source(r), "Vector::Add (Vector *)");
  EXPECT_EQ(Severity(r), 2u);
  EXPECT_EQ(Code(r), 10181u);
  ULONG count = 0;
  ASSERT_TRUE(err_GetNumParams(r, count));
  EXPECT_EQ(count, 6u);
  for (ULONG i = 0; i < 6; ++i) {
    ULONG type = 0;
    ASSERT_TRUE(err_GetParamType(r, type, i));
    // Relies on the six type constants having the values 1 to 6 in the order they are passed
    // above, so parameter 0 has type 1 and parameter 5 has type 6.
    EXPECT_EQ(type, i + 1);
  }
  void* v = nullptr;
  ASSERT_TRUE(err_GetParam(r, v, 0));
  // For a string the returned pointer is the text itself. For the other types it points at the
  // stored value, so a pointer parameter has to be read through void**.
  EXPECT_STREQ(static_cast<char*>(v), "text");
  ASSERT_TRUE(err_GetParam(r, v, 1));
  EXPECT_EQ(*static_cast<int*>(v), -5);
  ASSERT_TRUE(err_GetParam(r, v, 2));
  EXPECT_EQ(*static_cast<unsigned*>(v), 4000000000u);
  ASSERT_TRUE(err_GetParam(r, v, 3));
  EXPECT_EQ(*static_cast<float*>(v), 0.1f);
  ASSERT_TRUE(err_GetParam(r, v, 4));
  EXPECT_EQ(*static_cast<double*>(v), 0.1);
  ASSERT_TRUE(err_GetParam(r, v, 5));
  EXPECT_EQ(*static_cast<void**>(v), &target);

  ULONG type = 7;
  // Indexes are zero-based, so 6 is the first one past the end. It fails and resets the output
  // just as an unknown record does.
  EXPECT_FALSE(err_GetParamType(r, type, 6));
  EXPECT_EQ(type, 0u);
  EXPECT_FALSE(err_GetParam(r, v, 6));
  EXPECT_EQ(v, nullptr);
}

TEST_F(ErrorStackTest, LongStringParameterIsCutTo1023Characters) {
  std::string longText(2000, 'q');
  // Of the 2000 characters passed, 1023 are kept, which with the terminator makes 1024 bytes.
  void* r = err_Declare("S", 2, 20000, 1, ERR_PARAM_STRING, longText.c_str());
  void* v = nullptr;
  ASSERT_TRUE(err_GetParam(r, v, 0));
  EXPECT_EQ(std::string(static_cast<char*>(v)), std::string(1023, 'q'));
}

TEST_F(ErrorStackTest, SeverityAboveThreeIsStoredAsThree) {
  EXPECT_EQ(Severity(err_Declare("S", 7, 1, 0)), 3u);
  EXPECT_EQ(Severity(err_Declare("S", 3, 1, 0)), 3u);
  EXPECT_EQ(Severity(err_Declare("S", 0, 1, 0)), 0u);
}

TEST_F(ErrorStackTest, NullSourceAndMessages) {
  EXPECT_EQ(Source(err_Declare(nullptr, 2, 5, 0)), "No source supplied");
  EXPECT_EQ(err_PostMessage(nullptr), nullptr);
  // A message is an ordinary record with severity 0 and code 0, its text held as the source. That
  // is why the same getters work on it.
  void* m = err_PostMessage("Loading file");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Source(m), "Loading file");
  EXPECT_EQ(Severity(m), 0u);
  EXPECT_EQ(Code(m), 0u);
}

TEST_F(ErrorStackTest, CodeOfLoggedRecordHasNoLoggedBit) {
  RegisterLanguage("one");
  ConfigureLog(logDir_);
  void* r = err_Declare("S", 2, 30003, 0);
  // Checked first because only a record that has really been logged can show whether the logged
  // mark leaks into the code it reports.
  ASSERT_NE(LogText().find("Resource ID = 30003"), std::string::npos);
  EXPECT_EQ(Code(r), 30003u);
}

TEST_F(ErrorStackTest, WalkingErrorsPassesOverMessages) {
  void* e1 = err_Declare("A", 1, 1, 0);
  err_PostMessage("note");
  void* e2 = err_Declare("B", 2, 2, 0);
  err_PostMessage("newest note");
  // From newest to oldest the stack holds note, B, note, A. The walk therefore yields B, then A,
  // then null, and passing null does not restart it.
  EXPECT_EQ(err_IsError(), e2);
  EXPECT_EQ(err_NextError(e2), e1);
  EXPECT_EQ(err_NextError(e1), nullptr);
  EXPECT_EQ(err_NextError(nullptr), nullptr);
}

TEST_F(ErrorStackTest, ClearAllLeavesMessages) {
  err_Declare("A", 1, 1, 0);
  void* m1 = err_PostMessage("kept 1");
  err_Declare("B", 2, 2, 0);
  void* m2 = err_PostMessage("kept 2");
  void* newest = err_Declare("C", 3, 3, 0);
  // Clearing begins at the given record and moves towards older ones, so starting at the newest
  // reaches all three errors while the messages between them stay linked.
  EXPECT_TRUE(err_ClearAll(newest));
  EXPECT_EQ(err_IsError(), nullptr);
  EXPECT_EQ(Source(m1), "kept 1");
  EXPECT_EQ(Source(m2), "kept 2");
  EXPECT_FALSE(err_ClearAll(nullptr));
  // Starting at a message clears the older errors only.
  void* old = err_Declare("D", 2, 4, 0);
  void* note = err_PostMessage("start here");
  void* younger = err_Declare("E", 2, 5, 0);
  // D is older than the note and goes; E is younger and stays. The failing err_Clear(old) below
  // confirms that D has left the stack.
  EXPECT_TRUE(err_ClearAll(note));
  EXPECT_EQ(err_IsError(), younger);
  EXPECT_EQ(err_NextError(younger), nullptr);
  EXPECT_FALSE(err_Clear(old));
}

TEST_F(ErrorStackTest, ClearUnlinksAnyRecord) {
  void* a = err_Declare("A", 2, 1, 0);
  void* b = err_Declare("B", 2, 2, 0);
  void* c = err_Declare("C", 2, 3, 0);
  EXPECT_TRUE(err_Clear(b));  // the middle one
  EXPECT_EQ(err_NextError(c), a);
  EXPECT_FALSE(err_Clear(b));  // no longer on the stack
  EXPECT_EQ(Source(b), "<failed>");
  EXPECT_TRUE(err_Clear(c));  // the newest: its older one becomes the newest
  EXPECT_EQ(err_IsError(), a);
  // A new record must link to a, which shows that clearing the newest one left a properly in its
  // place.
  void* d = err_Declare("D", 2, 4, 0);
  EXPECT_EQ(err_NextError(d), a);
  EXPECT_TRUE(err_Clear(d));
  EXPECT_TRUE(err_Clear(a));
  EXPECT_EQ(err_IsError(), nullptr);
  // An empty stack: nothing to clear.
  EXPECT_FALSE(err_Clear(a));
  EXPECT_FALSE(err_Clear(nullptr));
  EXPECT_EQ(err_IsError(), nullptr);
}

TEST_F(ErrorStackTest, BoostRaisesSeverityOfErrorsOnly) {
  ConfigureLog("");  // not logged: no note
  void* m = err_PostMessage("a message");
  void* w = err_Declare("W", 1, 1, 0);
  EXPECT_FALSE(err_BoostSeverity(m, 2));
  // 9 is capped to 3, as in err_Declare.
  EXPECT_TRUE(err_BoostSeverity(w, 9));
  EXPECT_EQ(Severity(w), 3u);
  EXPECT_TRUE(err_BoostSeverity(w, 1));  // lower: no change, still true
  EXPECT_EQ(Severity(w), 3u);
  EXPECT_EQ(err_IsError(), w);
  int notOnStack = 0;
  EXPECT_FALSE(err_BoostSeverity(&notOnStack, 2));
}

TEST_F(ErrorStackTest, BoostOfLoggedRecordPostsANote) {
  RegisterLanguage("one");
  ConfigureLog(logDir_);
  void* w = err_Declare("W", 1, 30003, 0);
  // Raising a record that is already in the log cannot alter the written entry, so the change is
  // recorded as a posted message naming the record's address and both severities.
  ASSERT_TRUE(err_BoostSeverity(w, 2));
  std::string note = "Previously logged error " + Address(w) + " boosted from severity 1 to severity 2.";
  EXPECT_NE(LogText().find("  MESSAGE "), std::string::npos);
  EXPECT_NE(LogText().find(": " + note + "\r\n"), std::string::npos);
}

TEST_F(ErrorStackTest, UnknownParameterTypeLeavesUnloggedRecordOnStack) {
  ConfigureLog(logDir_);
  // The pairs are (int, 1), (9, 2), (int, 3). The first is stored, type 9 is unknown and ends the
  // reading, and the third is not reached, so the count is 1. The null result does not mean that
  // nothing was pushed: the record is still found through err_IsError.
  EXPECT_EQ(err_Declare("Bad::Param", 2, 30003, 3, ERR_PARAM_INT, 1, 9u, 2, ERR_PARAM_INT, 3), nullptr);
  void* r = err_IsError();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Source(r), "Bad::Param");
  ULONG count = 0;
  err_GetNumParams(r, count);
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(FileExists(logDir_ + "/Log.txt"));
}

TEST_F(ErrorStackTest, FailedRecordAllocationLeavesTheStackReachable) {
  void* a = err_Declare("A", 2, 1, 0);
  void* b = err_Declare("B", 2, 2, 0);
  for (ULONG budget : {0u, 1u}) {  // the record itself, then its source copy
    // A budget of 0 fails the first allocation and a budget of 1 the second. In both cases the
    // half-built record must not become the newest, or b and a would be cut off.
    i_fail_after(budget);
    EXPECT_EQ(err_Declare("C", 2, 3, 0), nullptr);
    i_fail_after(I_NO_ALLOCATION_LIMIT);
    EXPECT_EQ(err_IsError(), b);
    EXPECT_EQ(err_NextError(b), a);
  }
  void* c = err_Declare("C", 2, 3, 0);
  EXPECT_EQ(err_NextError(c), b);
}

TEST_F(ErrorStackTest, FailedParameterAllocationKeepsTheRecord) {
  i_fail_after(2);  // record and source; the parameter's value fails
  EXPECT_EQ(err_Declare("P", 2, 3, 1, ERR_PARAM_DOUBLE, 2.5), nullptr);
  // The limit is lifted before the checks because reading the source hands out a heap block of its
  // own.
  i_fail_after(I_NO_ALLOCATION_LIMIT);
  void* r = err_IsError();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Source(r), "P");
  ULONG count = 9;
  err_GetNumParams(r, count);
  EXPECT_EQ(count, 0u);
}

// Whether a handed-out block is still allocated in the error heap.
bool Alive(const void* block) {
  // HeapValidate expects the address where the allocation starts, which lies I_BLOCK_HEADER bytes
  // before the pointer callers receive.
  return HeapValidate(i_create_heap(I_HEAP_ERRORS, true), 0, static_cast<const char*>(block) - I_BLOCK_HEADER);
}

// The sweep depends on the running number of clears, so an extra err_Clear anywhere in this test
// would shift it and break the checks.
TEST_F(ErrorStackTest, HandedOutTextsLiveAtLeast1800Seconds) {
  const ULONG t0 = 1700000000;
  err_SetFixedTime(t0);
  void* keep = err_Declare("Keep", 2, 1, 0);
  char* text = nullptr;
  ASSERT_TRUE(err_GetSource(keep, text));
  // 99 clears at t0 + 1800: the 100th sweeps, but nothing is old enough yet.
  err_SetFixedTime(t0 + 1800);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(err_Clear(err_Declare("Tmp", 2, 1, 0)));
  EXPECT_TRUE(Alive(text));
  EXPECT_STREQ(text, "Keep");
  // At t0 + 1801 the next sweep (after 100 more clears) frees it.
  err_SetFixedTime(t0 + 1801);
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(err_Clear(err_Declare("Tmp", 2, 1, 0)));
  EXPECT_TRUE(Alive(text));  // only every 100th clear sweeps
  void* last = err_Declare("Tmp", 2, 1, 0);
  char* fresh = nullptr;
  ASSERT_TRUE(err_GetSource(last, fresh));
  // This is the 200th clear and so the second sweep. The first text is now 1801 seconds old and is
  // freed, while fresh has age 0.
  ASSERT_TRUE(err_Clear(last));
  EXPECT_FALSE(Alive(text));
  EXPECT_TRUE(Alive(fresh));  // young entries stay
  // The handed-out text was a copy, so freeing it leaves the record and its own source intact.
  EXPECT_EQ(Source(keep), "Keep");
}

// Messages (severity 0) are never cleared by err_ClearAll, and the servers
// keep their scopes open for life: only the newest few hundred are kept,
// each logged first. Errors stay whatever their number of messages.
TEST_F(ErrorStackTest, OnlyTheNewestMessagesAreKeptAndEachIsLoggedFirst) {
  constexpr int kPosted = 3000;
  // Up to 256 + 64 = 320 messages may be held at a time, which at two blocks each allows 640
  // blocks above the baseline.
  constexpr unsigned kKept = 256, kSlack = 64;
  ConfigureLog(logDir_);
  ConfigureSettings(4096, 1);  // room for every message
  HANDLE heap = i_create_heap(I_HEAP_ERRORS, true);
  void* error = err_Declare("Kept::Error", 2, 30003, 0);
  const unsigned before = CountBlocks(heap);
  std::vector<void*> posted;
  unsigned most = 0;
  for (int i = 0; i < kPosted; ++i) {
    posted.push_back(err_PostMessage(("message " + std::to_string(i)).c_str()));
    ASSERT_NE(posted.back(), nullptr);
    // Tracks the peak after each post, since a final count alone would miss growth that was
    // trimmed later.
    most = std::max(most, CountBlocks(heap));
  }
  // A record and its source copy each.
  EXPECT_LE(most, before + 2 * (kKept + kSlack));
  // Counted before the Source calls below, which would add handed-out blocks.
  EXPECT_GE(CountBlocks(heap), before + 2 * kKept);
  EXPECT_EQ(err_IsError(), error);
  EXPECT_EQ(Source(error), "Kept::Error");
  EXPECT_EQ(Source(posted.back()), "message " + std::to_string(kPosted - 1));
  // Index 3000 - 256 = 2744 is the oldest message that is guaranteed to remain.
  EXPECT_EQ(Source(posted[kPosted - kKept]), "message " + std::to_string(kPosted - kKept));
  EXPECT_EQ(Source(posted.front()), "<failed>");  // freed
  const std::vector<std::string> logged = PostedMessages(logDir_ + "/");
  // All 3000 must be in the log, including those already dropped from the stack.
  ASSERT_EQ(logged.size(), static_cast<size_t>(kPosted));
  EXPECT_EQ(logged.front(), "message 0");
  EXPECT_EQ(logged.back(), "message " + std::to_string(kPosted - 1));
}

TEST_F(ErrorStackTest, MessagesThatCouldNotBeLoggedAreBoundedToo) {
  ConfigureLog("");
  HANDLE heap = i_create_heap(I_HEAP_ERRORS, true);
  const unsigned before = CountBlocks(heap);
  // With no log to write to, old messages must still be dropped, or a long-lived scope would grow
  // without limit.
  for (int i = 0; i < 2000; ++i) ASSERT_NE(err_PostMessage("Transform version: 0 Model load fails?"), nullptr);
  EXPECT_LE(CountBlocks(heap), before + 2 * (256 + 64));
}

TEST_F(ErrorStackTest, ClearedRecordsAreFreedAtOnce) {
  // With the log on (every record formatted and written) and off.
  HANDLE heap = i_create_heap(I_HEAP_ERRORS, true);
  for (bool log : {true, false}) {
    SCOPED_TRACE(log);
    ConfigureLog(log ? logDir_ : "");
    ConfigureSettings(4096, 1);
    // Taken anew for each pass, after the configuration calls, so that only the records themselves
    // affect the comparison.
    const unsigned before = CountBlocks(heap);
    for (int i = 0; i < 2000; ++i) {
      void* r = err_Declare("Open::File", 2, 30003, 2, ERR_PARAM_STRING, "name", ERR_PARAM_INT, i);
      ASSERT_NE(r, nullptr);
      ASSERT_TRUE(err_ClearAll(r));
      // The record, its source and both parameters must be gone right after the clear, without
      // waiting for the sweep that frees handed-out texts.
      ASSERT_EQ(CountBlocks(heap), before) << i;
    }
    void* stale = err_Declare("Gone", 2, 30003, 0);
    ASSERT_TRUE(err_Clear(stale));
    EXPECT_FALSE(err_Clear(stale));  // a stale handle is refused, never read
    EXPECT_EQ(Source(stale), "<failed>");
  }
}

}  // namespace

namespace {

// A text of a record's size (with its terminator) whose first bytes read as
// the newest-record marker: the stack must never take it for a record.
std::string MarkerLikeText() {
  // The text contains no zero byte, so passing it through c_str() copies its full length.
  std::string text(sizeof(errstack::Record) - 1, 'A');  // with its terminator, a record's size
  text[0] = '\x6E';
  text[1] = '\x65';
  text[2] = '\x4D';
  text[3] = '\xF9';
  return text;
}

TEST_F(ErrorStackTest, TextsThatLookLikeTheNewestMarkerAreNotRecords) {
  const std::string spoof = MarkerLikeText();
  // Used as both source and parameter, and handed out once more below, the text puts several
  // marker-like blocks into the error heap next to the real records.
  void* a = err_Declare(spoof.c_str(), 2, 1, 1, ERR_PARAM_STRING, spoof.c_str());
  ASSERT_NE(a, nullptr);
  char* handedOut = nullptr;
  ASSERT_TRUE(err_GetSource(a, handedOut));
  void* b = err_Declare("B", 2, 2, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(err_IsError(), b);
  EXPECT_EQ(err_NextError(b), a);
  EXPECT_EQ(err_NextError(a), nullptr);
  void* c = err_Declare("C", 1, 3, 0);
  EXPECT_EQ(err_NextError(c), b);
  EXPECT_EQ(Source(a), spoof);
  // Starts at whatever err_IsError finds, so a text mistaken for the newest record would leave
  // real errors behind.
  EXPECT_TRUE(err_ClearAll(err_IsError()));
  EXPECT_EQ(err_IsError(), nullptr);
}

}  // namespace
