// Tests of the error log: record and message layout, log folders, rotation
// limits, message templates and the texts handed to COM clients.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "interfaces/ILang.h"
#include "tests/foundation/errors/ErrorsTestSupport.h"

using namespace errtest;

namespace {

// Head of each record, fixed by FixClock in SetUp. It starts with a line break, so in a fresh log
// the first line is empty. Tests compare whole files against it, so a change of layout has to be
// made here too.
constexpr char kStamp[] = "\r\n03/07/2024  14:05:09.042\r\n  PROCESS ID: 4242\r\n";

// Gives the message part of a record without the log's head and parameter list. Null is replaced
// by a word because building a std::string from null is undefined, and the comparison then fails
// with a readable text.
std::string Text(void* record) {
  char* text = nullptr;
  err_GetError(record, text);
  return text ? text : "<null>";
}

class ErrorLogTest : public ErrorsTest {
 protected:
  // The base set-up runs first, since the language module, log folder and fixed clock are laid on
  // top of it. They have to be in place before the first record, as a record is written to the log
  // while it is being declared.
  void SetUp() override {
    ErrorsTest::SetUp();
    RegisterLanguage("one");
    ConfigureLog(logDir_);
    FixClock();
  }
};

// ---- Log records ---------------------------------------------------------------

struct SeverityCase {
  ULONG severity;
  // The word the log writes for this severity; it also labels the case in the test output.
  const char* name;
};

// GoogleTest finds this overload by the parameter's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const SeverityCase& c, std::ostream* os) { *os << c.name; }

// The parameter interface is added on its own because ErrorLogTest is already a test fixture;
// TestWithParam would bring in a second test base class.
class LogSeverityTest : public ErrorLogTest, public ::testing::WithParamInterface<SeverityCase> {};

// The template's "%5.2f" pads 1.5 to " 1.50", which is why two spaces follow "Value". The record's
// address is part of the line, so the expected text can be built just after the declaration.
TEST_P(LogSeverityTest, RecordIsWrittenByteExact) {
  const SeverityCase& c = GetParam();
  void* r = err_Declare("CCoPLS::RunDW", c.severity, 30001, 2, ERR_PARAM_DOUBLE, 1.5, ERR_PARAM_STRING, "x");
  ASSERT_NE(r, nullptr);
  std::string expected = std::string(kStamp) + "  " + c.name + " " + Address(r) +
                         " [Resource ID = 30001, Source = \"CCoPLS::RunDW\"]:\r\nValue  1.50 then x\r\n";
  EXPECT_EQ(LogText(), expected);
}

INSTANTIATE_TEST_SUITE_P(Severities, LogSeverityTest,
                         ::testing::Values(SeverityCase{1, "WARNING"}, SeverityCase{2, "ERROR"},
                                           SeverityCase{3, "CRITICAL STOP"}));

TEST_F(ErrorLogTest, MessageIsWrittenWithItsText) {
  // A message has no severity, resource ID or source, so its text follows the address on the same
  // line, whereas an error's text starts on a new one.
  void* m = err_PostMessage("Model loaded.");
  EXPECT_EQ(LogText(), std::string(kStamp) + "  MESSAGE " + Address(m) + ": Model loaded.\r\n");
}

// Each record carries its own stamp, and messages and errors share one sequence in the file.
TEST_F(ErrorLogTest, RecordsAreAppendedInOrder) {
  void* a = err_PostMessage("first");
  void* b = err_Declare("S", 2, 30003, 0);
  EXPECT_EQ(LogText(), std::string(kStamp) + "  MESSAGE " + Address(a) + ": first\r\n" + kStamp + "  ERROR " +
                           Address(b) + " [Resource ID = 30003, Source = \"S\"]:\r\nFirst\r\n");
}

TEST_F(ErrorLogTest, UnknownTemplateListsTheParameters) {
  int target = 0;
  // The arguments are a count and then pairs of type and value. The call is variadic, so the
  // compiler checks neither: a wrong count or a value of another size than its type states would
  // be misread. ERR_PARAM_FLOAT values arrive as doubles by the language's promotion rules.
  void* r = err_Declare("S", 2, 39999, 7, ERR_PARAM_STRING, "abc", ERR_PARAM_INT, -3, ERR_PARAM_UNSIGNED, 7u,
                        ERR_PARAM_FLOAT, 0.25, ERR_PARAM_DOUBLE, 2.5, ERR_PARAM_POINTER, &target, ERR_PARAM_INT, 0);
  std::string expected = std::string(kStamp) + "  ERROR " + Address(r) +
                         " [Resource ID = 39999, Source = \"S\"]:\r\n"
                         "<String ID 39999 not found in language server.>\r\n"
                         "  STRING PARAMETER: abc\r\n"
                         "  INTEGER PARAMETER: -3\r\n"
                         "  UNSIGNED INTEGER PARAMETER: 7\r\n"
                         "  FLOAT PARAMETER: 0.250000\r\n"
                         "  DOUBLE PARAMETER: 2.500000\r\n"
                         "  POINTER PARAMETER: " +
                         Address(&target) + "\r\n  INTEGER PARAMETER: 0\r\n";
  EXPECT_EQ(LogText(), expected);
}

// Without a language module the text still names the cause: the code and
// the parameters, then why there is no template.
TEST_F(ErrorLogTest, MissingLanguageServerIsReported) {
  // Takes away the module that SetUp registered, so the text has to come from the record alone.
  PlatUnregisterClass(CLSID_CoLang);
  void* r = err_Declare("S", 1, 30003, 1, ERR_PARAM_UNSIGNED, 12u);
  std::string expected = std::string(kStamp) + "  WARNING " + Address(r) +
                         " [Resource ID = 30003, Source = \"S\"]:\r\nError 30003 (12); no language module is registered."
                         "\r\n  UNSIGNED INTEGER PARAMETER: 12\r\n";
  EXPECT_EQ(LogText(), expected);
}

// The system's text of a failure code without its line end.
std::string Reason(HRESULT hr) {
  // Zeroed, so it remains a valid empty string if the system has no text for the code.
  char reason[300] = {};
  FormatMessageFromCode(static_cast<DWORD>(hr), reason, sizeof reason);
  std::string text = reason;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

TEST_F(ErrorLogTest, LanguageServerWithoutILangIsReported) {
  // Here a module is registered but refuses the interface, which has to read differently from
  // having no module: the text adds the system's reason for E_NOINTERFACE.
  RegisterLanguage("noquery");
  void* r = err_Declare("S", 2, 30003, 1, ERR_PARAM_STRING, "kept");
  std::string failure = "Error 30003 (kept); the language module does not answer: " + Reason(E_NOINTERFACE);
  EXPECT_EQ(LogText(), std::string(kStamp) + "  ERROR " + Address(r) + " [Resource ID = 30003, Source = \"S\"]:\r\n" +
                           failure + "\r\n  STRING PARAMETER: kept\r\n");
  // The record's own text ends with the reason. The typed parameter list is added just in the log.
  EXPECT_EQ(Text(r), failure);
}

TEST_F(ErrorLogTest, RecordsWaitForALogFolderAndAreWrittenOldestFirst) {
  // Without a folder there is nowhere to write, so the next two records stay in memory as waiting.
  ConfigureLog("");
  void* a = err_Declare("A", 2, 30003, 0);
  void* b = err_PostMessage("between");
  EXPECT_FALSE(FileExists(logDir_ + "/Log.txt"));
  // The folder becomes known between two records; the next declaration has to pick it up and first
  // write what was waiting.
  WritePrivateProfileStringA("Velmarin Locations", "LogFile", logDir_.c_str(), "Velmarin.ini");
  void* c = err_Declare("C", 2, 30004, 0);
  std::string log = LogText();
  size_t pa = log.find(Address(a)), pb = log.find(Address(b)), pc = log.find(Address(c));
  // The positions are asserted first, because npos is the largest value and would let a missing
  // last record pass the order checks.
  ASSERT_NE(pa, std::string::npos);
  ASSERT_NE(pb, std::string::npos);
  ASSERT_NE(pc, std::string::npos);
  EXPECT_LT(pa, pb);
  EXPECT_LT(pb, pc);
}

TEST_F(ErrorLogTest, LogFolderWithTrailingSeparatorIsUsedAsIs) {
  // The folder already ends in a separator, and the log must still be found under its usual name.
  ConfigureLog(logDir_ + "/");
  err_PostMessage("x");
  EXPECT_NE(LogText().find(": x\r\n"), std::string::npos);
}

// The second file gets the bare message texts, one per line, without stamp or address. Both errors
// in between leave no trace in it.
TEST_F(ErrorLogTest, TerseLogReceivesOnlyMessages) {
  std::string terse = dir_ + "/terse.txt";
  ConfigureLog(logDir_, terse);
  err_PostMessage("one message");
  err_Declare("S", 1, 30003, 0);
  err_Declare("S", 2, 30003, 0);
  err_PostMessage("another");
  EXPECT_EQ(ReadFile(terse), "one message\r\nanother\r\n");
}

// ---- Rotation ------------------------------------------------------------------

// The log folder as a Windows path on drive C: with backslashes.
std::string WindowsPath(const std::string& posix) {
  // Example: "/tmp/a" becomes "C:\tmp\a".
  std::string path = "C:" + posix;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// A full log rotates the same whether the profile names its folder the host's
// way or as a Windows path on drive C:.
TEST_F(ErrorLogTest, FullLogRotatesIntoOldLogs) {
  // Each pass writes its three starting files anew, so the second does not depend on what the
  // first rotation left.
  for (const bool windowsFolder : {false, true}) {
    SCOPED_TRACE(windowsFolder ? "Windows folder" : "host folder");
    if (windowsFolder) ConfigureLog(WindowsPath(logDir_));
    // A limit of 1 kilobyte and two old logs kept.
    ConfigureSettings(1, 2);
    // Exactly 1024 bytes: reaching the limit is enough to rotate. The next test shows that 1023
    // bytes are not.
    std::string full(1024, 'L');
    WriteFile(logDir_ + "/Log.txt", full);
    WriteFile(logDir_ + "/OldLog1.txt", "one");
    WriteFile(logDir_ + "/OldLog2.txt", "two");
    void* m = err_PostMessage("fresh");
    EXPECT_EQ(LogText(), std::string(kStamp) + "  MESSAGE " + Address(m) + ": fresh\r\n");
    // Everything moves up one place: the full log becomes number 1, "one" becomes number 2, and
    // "two" drops out because just two are kept.
    EXPECT_EQ(ReadFile(logDir_ + "/OldLog1.txt"), full);
    EXPECT_EQ(ReadFile(logDir_ + "/OldLog2.txt"), "one");
    EXPECT_FALSE(FileExists(logDir_ + "/OldLog3.txt"));
  }
}

// The size is checked before writing and not after, so a log one byte short of the limit still
// takes the whole record and ends up above it.
TEST_F(ErrorLogTest, LogBelowTheLimitGrows) {
  ConfigureSettings(1, 2);
  std::string almost(1023, 'L');
  WriteFile(logDir_ + "/Log.txt", almost);
  void* m = err_PostMessage("appended");
  EXPECT_EQ(LogText(), almost + kStamp + "  MESSAGE " + Address(m) + ": appended\r\n");
  EXPECT_FALSE(FileExists(logDir_ + "/OldLog1.txt"));
}

// No settings are written here, so the built-in limits apply: 128 * 1024 = 131072 bytes, and one
// old log, whose former content "one" is replaced and not moved on to number 2.
TEST_F(ErrorLogTest, DefaultsKeepOneOldLogOf128Kilobytes) {
  std::string full(128 * 1024, 'L');
  WriteFile(logDir_ + "/Log.txt", full);
  WriteFile(logDir_ + "/OldLog1.txt", "one");
  err_PostMessage("fresh");
  EXPECT_EQ(ReadFile(logDir_ + "/OldLog1.txt"), full);
  EXPECT_FALSE(FileExists(logDir_ + "/OldLog2.txt"));
}

TEST_F(ErrorLogTest, ZeroLimitWritesNothingAndKeepsTheOldLogs) {
  // A limit of 0 kilobytes: every log is at its limit, even a missing one.
  // Rotating a log that is not there would only push the old logs out one by
  // one, so nothing is renamed or deleted and nothing is written.
  ConfigureSettings(0, 2);
  WriteFile(logDir_ + "/OldLog1.txt", "one");
  WriteFile(logDir_ + "/OldLog2.txt", "two");
  // A record is returned even though it cannot be written; a failing log must not stop an error
  // from being recorded.
  void* a = err_PostMessage("first");
  void* b = err_Declare("S", 2, 30003, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(FileExists(logDir_ + "/Log.txt"));
  EXPECT_EQ(ReadFile(logDir_ + "/OldLog1.txt"), "one");
  EXPECT_EQ(ReadFile(logDir_ + "/OldLog2.txt"), "two");
  EXPECT_FALSE(FileExists(logDir_ + "/OldLog3.txt"));
  // A log that is there still rotates as usual; the waiting records stay
  // unwritten while the limit is 0.
  WriteFile(logDir_ + "/Log.txt", "full");
  err_PostMessage("third");
  EXPECT_FALSE(FileExists(logDir_ + "/Log.txt"));
  // The existing log was moved aside, so "one" went to number 2 and "two" was dropped, although
  // the new message was not written.
  EXPECT_EQ(ReadFile(logDir_ + "/OldLog1.txt"), "full");
  EXPECT_EQ(ReadFile(logDir_ + "/OldLog2.txt"), "one");
  // With a limit again, every waiting record is written, oldest first.
  ConfigureSettings(4, 2);
  // This one call writes the whole backlog before its own record; the positions below confirm the
  // order for three of the four.
  void* d = err_PostMessage("fourth");
  std::string log = LogText();
  size_t pa = log.find(Address(a)), pb = log.find(Address(b)), pd = log.find(Address(d));
  ASSERT_NE(pa, std::string::npos);
  ASSERT_NE(pb, std::string::npos);
  ASSERT_NE(pd, std::string::npos);
  EXPECT_LT(pa, pb);
  EXPECT_LT(pb, pd);
}

// With zero old logs there is no place to move a full log to. It is kept as it is, and new records
// wait instead of overwriting it.
TEST_F(ErrorLogTest, WithoutOldLogsLoggingStopsAtTheLimit) {
  ConfigureSettings(1, 0);
  std::string full(1024, 'L');
  WriteFile(logDir_ + "/Log.txt", full);
  void* a = err_PostMessage("lost for now");
  EXPECT_EQ(LogText(), full);
  EXPECT_FALSE(FileExists(logDir_ + "/OldLog1.txt"));
  // Once there is room again, the waiting record is written first.
  ConfigureSettings(4, 0);
  void* b = err_PostMessage("next");
  // 1024 bytes are below the new limit of 4 kilobytes, so the old content stays in front and both
  // records are appended to it.
  EXPECT_EQ(LogText(), full + kStamp + "  MESSAGE " + Address(a) + ": lost for now\r\n" + kStamp + "  MESSAGE " +
                           Address(b) + ": next\r\n");
}

TEST_F(ErrorLogTest, OldestLogThatCannotBeDeletedStopsTheRecord) {
  ConfigureSettings(1, 2);
  std::string full(1024, 'L');
  WriteFile(logDir_ + "/Log.txt", full);
  WriteFile(logDir_ + "/OldLog1.txt", "one");
  // A folder with something in it cannot be deleted as if it were a file.
  ASSERT_EQ(mkdir((logDir_ + "/OldLog2.txt").c_str(), 0777), 0);
  WriteFile(logDir_ + "/OldLog2.txt/inside", "x");
  // The oldest log has to go before the others can move up. As that fails, nothing is renamed: the
  // full log and number 1 keep their contents and the record waits.
  void* a = err_PostMessage("waits");
  EXPECT_EQ(LogText(), full);
  EXPECT_EQ(ReadFile(logDir_ + "/OldLog1.txt"), "one");
  // Once the oldest log can go, the rotation runs and both records follow.
  std::remove((logDir_ + "/OldLog2.txt/inside").c_str());
  // Just the file inside was removed, and the folder itself is still there. The rotation deletes
  // the emptied folder, since OldLog2.txt reads as a file holding "one" afterwards.
  void* b = err_PostMessage("next");
  EXPECT_EQ(LogText(), std::string(kStamp) + "  MESSAGE " + Address(a) + ": waits\r\n" + kStamp + "  MESSAGE " +
                           Address(b) + ": next\r\n");
  EXPECT_EQ(ReadFile(logDir_ + "/OldLog1.txt"), full);
  EXPECT_EQ(ReadFile(logDir_ + "/OldLog2.txt"), "one");
}

TEST_F(ErrorLogTest, LogThatCannotBeOpenedKeepsTheRecordForLater) {
  WriteFile(logDir_ + "/Log.txt", "old\r\n");
  // Makes opening the log for writing fail while reading still works. The block rests on
  // permission bits, which a process with root rights normally bypasses.
  ASSERT_EQ(chmod((logDir_ + "/Log.txt").c_str(), 0444), 0);
  void* a = err_Declare("A", 2, 30003, 0);
  EXPECT_EQ(LogText(), "old\r\n");
  ASSERT_EQ(chmod((logDir_ + "/Log.txt").c_str(), 0644), 0);
  // The log can be written again, so this call first writes the record that had to wait and then
  // its own, both after the old content.
  void* b = err_PostMessage("then");
  EXPECT_EQ(LogText(), "old\r\n" + std::string(kStamp) + "  ERROR " + Address(a) +
                           " [Resource ID = 30003, Source = \"A\"]:\r\nFirst\r\n" + kStamp + "  MESSAGE " +
                           Address(b) + ": then\r\n");
}

TEST_F(ErrorLogTest, NegativeOldLogsCountRotatesWithoutHanging) {
  // "-1" reads as the largest unsigned count; the rotation still ends at once.
  std::string settings = logDir_ + "/Settings.ini";
  WritePrivateProfileStringA("Parameters", "Kilobytes", "1", settings.c_str());
  // As an unsigned number this is 4294967295. Stepping down through that many possible file names
  // would take practically forever, so the rotation has to stop at the logs that exist.
  WritePrivateProfileStringA("Parameters", "OldLogs", "-1", settings.c_str());
  // The settings were written straight to the file and not through ConfigureSettings, so the
  // configuration is reset by hand before the next record.
  err_ResetLogConfig();
  std::string full(1024, 'L');
  WriteFile(logDir_ + "/Log.txt", full);
  WriteFile(logDir_ + "/OldLog1.txt", "one");
  void* m = err_PostMessage("fresh");
  EXPECT_EQ(LogText(), std::string(kStamp) + "  MESSAGE " + Address(m) + ": fresh\r\n");
  EXPECT_EQ(ReadFile(logDir_ + "/OldLog1.txt"), full);
  EXPECT_EQ(ReadFile(logDir_ + "/OldLog2.txt"), "one");
}

// ---- Message formatter ----------------------------------------------------------

TEST_F(ErrorLogTest, DirectivesTakeParametersOfTheirTypeInOrder) {
  EXPECT_EQ(Text(err_Declare("S", 2, 30001, 2, ERR_PARAM_DOUBLE, 1.5, ERR_PARAM_STRING, "x")), "Value  1.50 then x");
  // The first parameter is a string, which "%5.2f" cannot take. The directive stays literal and
  // does not use the parameter up, so the following "%s" still gets "x" and the 1.5 is left over.
  EXPECT_EQ(Text(err_Declare("S", 2, 30001, 2, ERR_PARAM_STRING, "x", ERR_PARAM_DOUBLE, 1.5)), "Value %5.2f then x");
  EXPECT_EQ(Text(err_Declare("S", 2, 30001, 2, ERR_PARAM_FLOAT, 2.25, ERR_PARAM_STRING, "y")), "Value  2.25 then y");
  int target = 0;
  EXPECT_EQ(Text(err_Declare("S", 2, 30002, 3, ERR_PARAM_INT, -4, ERR_PARAM_UNSIGNED, 9u, ERR_PARAM_POINTER, &target)),
            "Item -4 of 9 at " + Address(&target));
  // Too few parameters: the rest stays literal.
  EXPECT_EQ(Text(err_Declare("S", 2, 30002, 1, ERR_PARAM_INT, 8)), "Item 8 of %u at %p");
  // Both values are doubles: one goes to an exponent directive, the other to a general one that
  // drops trailing zeros.
  EXPECT_EQ(Text(err_Declare("S", 2, 30010, 2, ERR_PARAM_DOUBLE, 1250.0, ERR_PARAM_DOUBLE, 0.5)),
            "Exp 1.250000e+03 Gen 0.5");
}

// Literal directives consume no parameter: the 65 is still first when a character directive comes
// and prints as "A". The next one in line is then the signed 66, which "%x" does not take, so the
// 255 is never reached.
TEST_F(ErrorLogTest, UnsupportedDirectivesStayLiteral) {
  // "%%" stays as it is; "%ld" has a length modifier; "%-+5d" has two flags.
  EXPECT_EQ(Text(err_Declare("S", 2, 30008, 4, ERR_PARAM_INT, 65, ERR_PARAM_INT, 66, ERR_PARAM_INT, 67,
                             ERR_PARAM_UNSIGNED, 255u)),
            "100%% of %ld and %-+5d and A and %x");
  // A percent sign at the very end has no conversion letter and must not make the formatter read
  // past the text.
  EXPECT_EQ(Text(err_Declare("S", 2, 30009, 0)), "Cut %");
}

// One parameter of any type, for the table below.
struct OneParam {
  // Decides which of the members below is read; the others are ignored.
  ULONG type;
  long long integer;  // types 2 and 3
  double real;        // types 4 and 5
  const char* text;   // type 1
};

// The types in a variadic call are fixed at compile time, so each parameter type needs a call of
// its own. The casts matter: the stored long long has to be passed as the int or unsigned that the
// type code announces. For pointers the address of the text is the value, not its characters.
void* DeclareOne(ULONG code, const OneParam& p) {
  switch (p.type) {
    case ERR_PARAM_STRING: return err_Declare("S", 2, code, 1, ERR_PARAM_STRING, p.text);
    case ERR_PARAM_INT: return err_Declare("S", 2, code, 1, ERR_PARAM_INT, static_cast<int>(p.integer));
    case ERR_PARAM_UNSIGNED:
      return err_Declare("S", 2, code, 1, ERR_PARAM_UNSIGNED, static_cast<unsigned>(p.integer));
    case ERR_PARAM_FLOAT: return err_Declare("S", 2, code, 1, ERR_PARAM_FLOAT, p.real);
    case ERR_PARAM_DOUBLE: return err_Declare("S", 2, code, 1, ERR_PARAM_DOUBLE, p.real);
    default: return err_Declare("S", 2, code, 1, ERR_PARAM_POINTER, static_cast<const void*>(p.text));
  }
}

TEST_F(ErrorLogTest, EachConversionTakesOnlyItsParameterType) {
  // Each code selects a template with one directive in brackets, so a refusal shows the directive
  // itself: 30013 is "[%i]", which prints -7 for a signed parameter and stays "[%i]" for an
  // unsigned one. Widths include the sign, so 30021 gives "00042" but "-0042".
  struct Case {
    ULONG code;
    OneParam param;
    const char* expected;
  };
  // One array used for both strings and addresses, so the pointer check after the table can
  // compare with the same address.
  static const char kSome[] = "abcdef";
  // c, C, d, i, o take signed integers; u, x, X unsigned; e, E, f, g, G
  // doubles and floats; s strings; p pointers. The expected texts are those
  // of the C library's printf for the directive and value.
  const Case cases[] = {
      {30011, {ERR_PARAM_INT, 66, 0, nullptr}, "[B]"},
      {30012, {ERR_PARAM_INT, 67, 0, nullptr}, "[C]"},
      {30013, {ERR_PARAM_INT, -7, 0, nullptr}, "[-7]"},
      {30013, {ERR_PARAM_UNSIGNED, 7, 0, nullptr}, "[%i]"},
      {30014, {ERR_PARAM_INT, 8, 0, nullptr}, "[10]"},
      {30014, {ERR_PARAM_UNSIGNED, 8, 0, nullptr}, "[%o]"},
      {30015, {ERR_PARAM_UNSIGNED, 255, 0, nullptr}, "[FF]"},
      {30015, {ERR_PARAM_INT, 255, 0, nullptr}, "[%X]"},
      {30016, {ERR_PARAM_DOUBLE, 0, 1250.0, nullptr}, "[1.250000E+03]"},
      {30016, {ERR_PARAM_FLOAT, 0, 0.5, nullptr}, "[5.000000E-01]"},
      {30017, {ERR_PARAM_DOUBLE, 0, 0.0001, nullptr}, "[0.0001]"},
      {30017, {ERR_PARAM_DOUBLE, 0, 0.00001, nullptr}, "[1E-05]"},
      {30017, {ERR_PARAM_INT, 3, 0, nullptr}, "[%G]"},
      {30018, {ERR_PARAM_UNSIGNED, 255, 0, nullptr}, "[0xff]"},
      {30019, {ERR_PARAM_INT, 5, 0, nullptr}, "[ 5]"},
      {30020, {ERR_PARAM_INT, 5, 0, nullptr}, "[+5]"},
      {30021, {ERR_PARAM_INT, 42, 0, nullptr}, "[00042]"},
      {30021, {ERR_PARAM_INT, -42, 0, nullptr}, "[-0042]"},
      {30022, {ERR_PARAM_STRING, 0, 0, "ab"}, "[ab  ]"},
      {30022, {ERR_PARAM_POINTER, 0, 0, kSome}, "[%-4s]"},
      {30023, {ERR_PARAM_STRING, 0, 0, kSome}, "[abc]"},
      {30024, {ERR_PARAM_DOUBLE, 0, 3.14159, nullptr}, "[0003.142]"},
      {30024, {ERR_PARAM_STRING, 0, 0, "3.14"}, "[%08.3f]"},
      {30025, {ERR_PARAM_STRING, 0, 0, kSome}, "[%p]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(DeclareOne(c.code, c.param)), c.expected) << "code " << c.code << ", type " << c.param.type;
  }
  // Kept out of the table because the expected text contains an address that is known just at run
  // time.
  EXPECT_EQ(Text(DeclareOne(30025, {ERR_PARAM_POINTER, 0, 0, kSome})), "[" + Address(kSome) + "]");
}

// The finished text has 3 * 1023 + 2 = 3071 characters, three times the length of a single
// parameter, so the result has to be sized by the sum. Record text and log are both checked for a
// cut.
TEST_F(ErrorLogTest, LongStringParametersDoNotOverflow) {
  std::string a(1023, 'a'), b(1023, 'b'), c(1023, 'c');
  void* r = err_Declare("S", 2, 30007, 3, ERR_PARAM_STRING, a.c_str(), ERR_PARAM_STRING, b.c_str(), ERR_PARAM_STRING,
                        c.c_str());
  EXPECT_EQ(Text(r), a + "|" + b + "|" + c);
  EXPECT_NE(LogText().find(a + "|" + b + "|" + c + "\r\n"), std::string::npos);
}

TEST_F(ErrorLogTest, FormatterFailureTexts) {
  char* text = nullptr;
  // False does not mean that there is no text: each of these failures still sets one that can be
  // shown.
  EXPECT_FALSE(err_FormatMessage(nullptr, text));
  EXPECT_STREQ(text, "<No error recorded by error manager.>");
  // Released here, before the same pointer is given a new text by the next call.
  i_free(text);
  // Code 0 stands for a record without an ID, which gets its own text instead of a lookup for
  // string 0.
  EXPECT_FALSE(err_GetError(err_Declare("S", 2, 0, 0), text));
  EXPECT_STREQ(text, "<No error ID recorded by error manager.>");
  EXPECT_FALSE(err_GetError(err_Declare("S", 2, 31234, 0), text));
  EXPECT_STREQ(text, "<String ID 31234 not found in language server.>");
}

// ---- Texts for COM clients ---------------------------------------------------------

// Without a language module a host still reads each error's cause: its
// code and its parameters in order (reals in "%g"); before, every error
// read only that the language module could not be created.
TEST_F(ErrorLogTest, WithoutALanguageModuleTheTextsKeepTheCodesAndParameters) {
  PlatUnregisterClass(CLSID_CoLang);
  err_Declare("S", 2, 30003, 0);
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), "Error 30003; no language module is registered.");
  err_Declare("S", 2, 20078, 3, ERR_PARAM_STRING, "Y block", ERR_PARAM_INT, 9, ERR_PARAM_INT, 10);
  // The newest error comes first. The numbers appear once there are two or more; the single error
  // above has none.
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)),
            "1:Error 20078 (Y block, 9, 10); no language module is registered. "
            "2:Error 30003; no language module is registered.");
  // Empties the list so that the next text shows one error without a number.
  err_ClearAll(err_IsError());
  err_Declare("S", 2, 30001, 4, ERR_PARAM_UNSIGNED, 7u, ERR_PARAM_INT, -3, ERR_PARAM_FLOAT, 0.25, ERR_PARAM_DOUBLE,
              1.5e-7);
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), "Error 30001 (7, -3, 0.25, 1.5e-07); no language module is registered.");
}

TEST_F(ErrorLogTest, GenErrorBSTRJoinsTheNewestThreeErrors) {
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), "Undeclared error!");
  err_PostMessage("not an error");
  // A posted message is a record too, but it does not count as an error and so does not replace
  // the default text.
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), "Undeclared error!");
  err_Declare("S", 1, 30003, 0);
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), "First");
  err_PostMessage("between");
  err_Declare("S", 2, 30004, 0);
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), "1:Second 2:First");
  err_Declare("S", 3, 30005, 0);
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), "1:Third 2:Second 3:First");
  err_Declare("S", 2, 30006, 0);
  // Three is the limit: with the fourth error the oldest, "First", drops out, while the numbering
  // still starts at the newest.
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), "1:Fourth 2:Third 3:Second");

  // The registered language module decides the texts.
  RegisterLanguage("two");
  // The same records now read in the other language, so a text is looked up when it is asked for
  // and not stored when the error is declared.
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), "1:Vierte 2:Dritte 3:Zweite");
  RegisterLanguage("one");
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), "1:Fourth 2:Third 3:Second");
}

// The hook is a plain function without a context argument, so what it receives is kept in globals
// for the test to read.
std::string g_boxText, g_boxCaption;
// A start value different from MB_OK, so the later comparison holds just if the hook really ran.
UINT g_boxType = 99;
// Stands in for the message box and answers at once, so the test never waits for a user.
int Box(LPCSTR text, LPCSTR caption, UINT type) {
  g_boxText = text;
  g_boxCaption = caption;
  g_boxType = type;
  return IDOK;
}

TEST_F(ErrorLogTest, GenErrorBSTRCanShowTheText) {
  // The non-ASCII letter checks that the text survives both ways out, the BSTR and the message
  // box.
  err_Declare("S", 2, 30001, 2, ERR_PARAM_DOUBLE, 3.0, ERR_PARAM_STRING, "ü");
  PlatMessageBoxHook previous = PlatSetMessageBoxHook(Box);
  EXPECT_EQ(TakeBstr(GenErrorBSTR(true)), "Value  3.00 then ü");
  // The former hook is put back before the captured values are checked, so a failing check cannot
  // leave it installed for later tests.
  PlatSetMessageBoxHook(previous);
  EXPECT_EQ(g_boxText, "Value  3.00 then ü");
  EXPECT_EQ(g_boxCaption, "Debug");
  EXPECT_EQ(g_boxType, MB_OK);
}

TEST_F(ErrorLogTest, ErrTextToBSTRConvertsUtf8) {
  EXPECT_EQ(ErrTextToBSTR(nullptr), nullptr);
  BSTR b = ErrTextToBSTR("Grüße €");
  ASSERT_NE(b, nullptr);
  // Built with the BSTR's own length. The text takes 11 bytes in UTF-8 but 7 UTF-16 units, so a
  // byte-by-byte conversion would show up here.
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"Grüße €");
  SysFreeString(b);
  b = ErrTextToBSTR("");
  // An empty text gives a real BSTR of length 0, while null gives null; SysStringLen alone returns
  // 0 for both.
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 0u);
  SysFreeString(b);
}

struct ExceptionCase {
  DWORD code;
  const char* name;
};

void PrintTo(const ExceptionCase& c, std::ostream* os) { *os << c.name; }

// Needs no log or language module, as the name is looked up from the code alone.
class ExceptionNameTest : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(ExceptionNameTest, NamesTheCode) { EXPECT_STREQ(err_ExceptionName(GetParam().code), GetParam().name); }

// The last two cases check the fallback: a code that resembles the listed ones but is not among
// them, and 0.
INSTANTIATE_TEST_SUITE_P(
    Codes, ExceptionNameTest,
    ::testing::Values(ExceptionCase{0x80000002, "Datatype Misalignment"}, ExceptionCase{0x80000003, "Breakpoint (Debug)"},
                      ExceptionCase{0x80000004, "Single Step (Debug)"}, ExceptionCase{0xC0000005, "Access Violation"},
                      ExceptionCase{0xC0000006, "In Page Error"},
                      ExceptionCase{0xC0000025, "Non-continuable exception"},
                      ExceptionCase{0xC000008C, "Array Bounds Exceeded"},
                      ExceptionCase{0xC000008D, "Floating Point Denormalization Operand"},
                      ExceptionCase{0xC000008E, "Floating Point Divide By Zero"},
                      ExceptionCase{0xC000008F, "Floating Point Inexact Result"},
                      ExceptionCase{0xC0000090, "Floating Point Invalid Operation"},
                      ExceptionCase{0xC0000091, "Floating Point Overflow"},
                      ExceptionCase{0xC0000092, "Floating Point Stack Check"},
                      ExceptionCase{0xC0000093, "Floating Point Underflow"},
                      ExceptionCase{0xC0000094, "Integer Divide by Zero"},
                      ExceptionCase{0xC0000095, "Integer Overflow"},
                      ExceptionCase{0xC0000096, "Privileged Instruction"}, ExceptionCase{0xC0000001, "Unknown Type"},
                      ExceptionCase{0, "Unknown Type"}));

// One call does two things: it returns the bare name of the exception and declares an error whose
// own text puts "Exception: " in front.
TEST_F(ErrorLogTest, ExceptionIsDeclaredAsError20997) {
  std::string longSource(100, 's');
  EXPECT_EQ(TakeBstr(GenErrorBSTR(0xC0000094, longSource.c_str())), "Integer Divide by Zero");
  void* r = err_IsError();
  char* source = nullptr;
  ASSERT_TRUE(err_GetSource(r, source));
  // Source names are cut to 63 characters, so a longer one is shortened and not refused.
  EXPECT_EQ(std::string(source), std::string(63, 's'));
  ULONG code = 0, severity = 0;
  err_GetCode(r, code);
  err_GetSeverity(r, severity);
  EXPECT_EQ(code, 20997u);
  EXPECT_EQ(severity, 2u);
  EXPECT_EQ(Text(r), "Exception: Integer Divide by Zero");

  // A code without a name and a missing source are both accepted; each gets a substitute text, and
  // the error is still declared.
  EXPECT_EQ(TakeBstr(GenErrorBSTR(0x12345678, nullptr)), "Unknown Type");
  ASSERT_TRUE(err_GetSource(err_IsError(), source));
  EXPECT_STREQ(source, "Source unknown");
}

TEST_F(ErrorLogTest, DeclareExistingPointsToTheLog) {
  // The name is used twice, as the record's source and inside its text. Code 20000 and severity 2
  // are set by the function, not by the caller.
  void* r = err_DeclareExisting("CCoPLS::GetResultMatrix");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Text(r), "An already existing error (detected in CCoPLS::GetResultMatrix) is described in the Velmarin log.");
  char* source = nullptr;
  err_GetSource(r, source);
  EXPECT_STREQ(source, "CCoPLS::GetResultMatrix");
  ULONG code = 0, severity = 0;
  err_GetCode(r, code);
  err_GetSeverity(r, severity);
  EXPECT_EQ(code, 20000u);
  EXPECT_EQ(severity, 2u);

  // Without a name the two uses have different substitutes, one worded for the sentence and one
  // for the source field.
  r = err_DeclareExisting(nullptr);
  EXPECT_EQ(Text(r), "An already existing error (detected in an unknown source module) is described in the Velmarin log.");
  err_GetSource(r, source);
  EXPECT_STREQ(source, "No source supplied");

  // The cut to 63 characters applies inside the sentence too, and the words after the name must
  // still follow in full.
  std::string longModule(80, 'm');
  r = err_DeclareExisting(longModule.c_str());
  EXPECT_EQ(Text(r), "An already existing error (detected in " + std::string(63, 'm') +
                         ") is described in the Velmarin log.");
}

}  // namespace
