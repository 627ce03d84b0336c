// Tests of profile (.ini) files: lookups, enumeration, writes that keep
// comments, marks and permissions, and the profile folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platwin/win32.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

std::string windowsFolder() {
  // The trailing slash is never added here, so callers append "/Name.ini" themselves.
  char dir[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(dir, sizeof dir);
  EXPECT_GT(n, 0u);
  // A result below the buffer size means the path fitted; a buffer that is too small yields the
  // size needed instead, as ComesFromEnvironment checks.
  EXPECT_LT(n, sizeof dir);
  return dir;
}

// Creates the profile folder first, since PLATWIN_WINDIR may name one that does not exist yet. The
// mkdir result is ignored because an existing folder is the normal case, and only the last path
// level is created.
void writeFile(const std::string& path, const std::string& text) {
  ::mkdir(windowsFolder().c_str(), 0777);
  testsupport::WriteFile(path, text);
}

using testsupport::ReadFile;

// Looks a string up and checks on the way that the returned count equals the length of the text in
// the buffer.
std::string getString(const char* section, const char* key, const char* def, const char* file, DWORD size = 256) {
  // The non-zero filler exposes a missing terminator: strlen would then run on through the filler
  // and disagree with the returned count.
  std::string out(size, '\x7F');
  const DWORD n = GetPrivateProfileStringA(section, key, def, out.data(), size, file);
  EXPECT_EQ(n, std::strlen(out.c_str()));
  return out.substr(0, n);
}

// Each odd entry serves a row in the lookup tests below: blanks around a value, matched and
// unmatched quotes, blanks inside the section brackets, and a second Parameters section in other
// case whose 999 must stay hidden behind 256.
const char kProfile[] =
    "; settings of the test\r\n"
    "[Velmarin Locations]\r\n"
    "LogFile =  /var/log/velmarin/  \r\n"
    "Quoted=\"  spaced value  \"\r\n"
    "Single='x'\r\n"
    "HalfQuote=\"open\r\n"
    "Empty=\r\n"
    "\r\n"
    "[ Parameters ]\r\n"
    "Kilobytes=256\r\n"
    "Neg=-5\r\n"
    "Hex=0x1F\r\n"
    "Junk=abc\r\n"
    "Trailing=12kb\r\n"
    "[PARAMETERS]\r\n"
    "Kilobytes=999\r\n";

class ProfileTest : public ::testing::Test {
 protected:
  // Rewrites the profile before every test of the fixture, so no test depends on what another left
  // behind.
  void SetUp() override { writeFile(windowsFolder() + "/Velmarin.ini", kProfile); }
};

struct StringCase {
  const char* section;
  const char* key;
  // May be null, which the lookup treats like an empty default.
  const char* def;
  const char* expected;
};

TEST_F(ProfileTest, StringLookups) {
  const StringCase cases[] = {
      {"Velmarin Locations", "LogFile", "", "/var/log/velmarin/"},
      {"velmarin locations", "LOGFILE", "", "/var/log/velmarin/"},   // case-insensitive
      {"Velmarin Locations", "Quoted", "", "  spaced value  "},      // quotes stripped
      {"Velmarin Locations", "Single", "", "x"},                     // single quotes too
      {"Velmarin Locations", "HalfQuote", "", "\"open"},             // unmatched quote kept
      {"Velmarin Locations", "Empty", "dflt", ""},                   // present but empty
      {"Velmarin Locations", "TerseLogFile", "", ""},                // missing, empty default
      {"Velmarin Locations", "Missing", "fallback", "fallback"},     // missing key
      {"Velmarin Locations", "Missing", "pad   ", "pad"},            // default loses trailing blanks
      {"Velmarin Locations", "Missing", nullptr, ""},                // null default
      {"No Such Section", "LogFile", "d", "d"},                      // missing section
      {"parameters", "kilobytes", "", "256"},                        // first of duplicate sections wins
      {"; settings of the test", "LogFile", "d", "d"},              // a comment is no section
  };
  for (const auto& c : cases)
    EXPECT_EQ(getString(c.section, c.key, c.def, "Velmarin.ini"), c.expected) << c.section << "/" << c.key;
  // The file name ignores case, and a missing file gives the default.
  EXPECT_EQ(getString("Parameters", "Kilobytes", "", "VELMARIN.INI"), "256");
  EXPECT_EQ(getString("Parameters", "Kilobytes", "128", "NoSuchFile.ini"), "128");
}

// Numbers are read from the front of the value: "12kb" gives 12 and 0x1F gives 16 + 15 = 31. Text
// without leading digits gives 0 rather than the default, and negative results come back as their
// unsigned bit pattern.
TEST_F(ProfileTest, IntLookups) {
  struct IntCase {
    const char* key;
    INT def;
    UINT expected;
  } cases[] = {
      {"Kilobytes", 128, 256u},   {"kilobytes", 128, 256u}, {"Neg", 1, static_cast<UINT>(-5)},
      {"Hex", 1, 31u},            {"Junk", 7, 0u},          {"Trailing", 7, 12u},
      {"Missing", 128, 128u},     {"Missing", -1, static_cast<UINT>(-1)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetPrivateProfileIntA("Parameters", c.key, c.def, "Velmarin.ini"), c.expected) << c.key;
  // An empty value gives the default 9, unlike "Junk=abc", which gives 0. The string lookup
  // differs again: there an empty value wins over the default.
  EXPECT_EQ(GetPrivateProfileIntA("Velmarin Locations", "Empty", 9, "Velmarin.ini"), 9u);
  EXPECT_EQ(GetPrivateProfileIntA("Parameters", "OldLogs", 1, "Settings.ini"), 1u);
}

// Five bytes hold four characters and the NUL, so "/var/log/velmarin/" is cut to "/var" and the
// count is 4. A size of zero leaves no room even for the NUL and returns 0.
TEST_F(ProfileTest, TruncatedValue) {
  char out[5];
  EXPECT_EQ(GetPrivateProfileStringA("Velmarin Locations", "LogFile", "", out, sizeof out, "Velmarin.ini"), 4u);
  EXPECT_STREQ(out, "/var");
  EXPECT_EQ(GetPrivateProfileStringA("Velmarin Locations", "LogFile", "", out, 0, "Velmarin.ini"), 0u);
}

// A null section lists the section names and a null key lists the keys of one section. Names end
// in one NUL each, and a further NUL closes the list.
TEST_F(ProfileTest, EnumeratesSectionsAndKeys) {
  writeFile(windowsFolder() + "/Enum.ini", "[One]\na=1\nB = 2\n;c=3\n[Two]\n[Three]\nx=y\n");
  char out[64];
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "ignored", out, sizeof out, "Enum.ini");
  // The count leaves out the closing NUL, so n + 1 bytes are compared: 4 + 4 + 6 = 14 for the
  // three names, plus 1.
  EXPECT_EQ(std::string(out, n + 1), std::string("One\0Two\0Three\0\0", 15));
  n = GetPrivateProfileStringA("one", nullptr, "ignored", out, sizeof out, "Enum.ini");
  // The commented-out key is not listed, and "B = 2" loses the blank before the equals sign but
  // keeps its case.
  EXPECT_EQ(std::string(out, n + 1), std::string("a\0B\0\0", 5));
  // A section without keys gives an empty list, not the default.
  n = GetPrivateProfileStringA("Two", nullptr, "ignored", out, sizeof out, "Enum.ini");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(out[0], '\0');
  // A list that does not fit is cut and still ends in two NULs: size - 2.
  n = GetPrivateProfileStringA(nullptr, nullptr, "", out, 7, "Enum.ini");
  EXPECT_EQ(n, 5u);
  // Seven bytes leave five for names: "One", its NUL and the "T" of "Two".
  EXPECT_EQ(std::string(out, 7), std::string("One\0T\0\0", 7));
}

TEST(ProfileWrite, CreatesUpdatesAndRemoves) {
  const std::string path = windowsFolder() + "/Written.ini";
  // A file left by an earlier run would change the exact text compared below.
  std::remove(path.c_str());
  ASSERT_TRUE(WritePrivateProfileStringA("Velmarin Locations", "LogFile", "/tmp/logs/", "Written.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("Parameters", "Kilobytes", "64", "Written.ini"));
  // The key must join its existing section, although Parameters has been appended after it by now.
  ASSERT_TRUE(WritePrivateProfileStringA("Velmarin Locations", "TerseLogFile", "/tmp/terse.txt", "Written.ini"));
  // Matches section and key without regard to case. The section header keeps its old spelling,
  // while the key line is replaced whole and takes the new one.
  ASSERT_TRUE(WritePrivateProfileStringA("velmarin locations", "LOGFILE", "/other/", "Written.ini"));
  EXPECT_EQ(ReadFile(path),
            "[Velmarin Locations]\nLOGFILE=/other/\nTerseLogFile=/tmp/terse.txt\n\n[Parameters]\nKilobytes=64\n");
  EXPECT_EQ(getString("Velmarin Locations", "logfile", "", "Written.ini"), "/other/");

  // A null value removes the key; a null key, as in the next call, removes the whole section with
  // its header.
  ASSERT_TRUE(WritePrivateProfileStringA("Velmarin Locations", "TerseLogFile", nullptr, "Written.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("PARAMETERS", nullptr, nullptr, "Written.ini"));
  // The blank line that separated the sections stays, since it stands before the removed header.
  EXPECT_EQ(ReadFile(path), "[Velmarin Locations]\nLOGFILE=/other/\n\n");
  EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", "Written.ini"));
}

TEST(ProfileWrite, KeepsCommentsAndLineEnds) {
  const std::string path = windowsFolder() + "/Crlf.ini";
  writeFile(path, "; keep me\r\n[S]\r\nk=1\r\n\r\n[T]\r\nz=0\r\n");
  // The new key goes after the last key, ahead of the blank line before [T], and takes the file's
  // CRLF line ends.
  ASSERT_TRUE(WritePrivateProfileStringA("S", "new", "2", "Crlf.ini"));
  EXPECT_EQ(ReadFile(path), "; keep me\r\n[S]\r\nk=1\r\nnew=2\r\n\r\n[T]\r\nz=0\r\n");
}

// A profile saved by an editor that writes UTF-8 with a byte-order mark
// still finds its first section, and a write keeps the mark and the rest.
TEST(ProfileWrite, ByteOrderMarkIsSkippedAndKept) {
  const std::string path = windowsFolder() + "/Bom.ini";
  writeFile(path, "\xEF\xBB\xBF[Velmarin Locations]\r\nLogFile=/var/log/v/\r\n[Second]\r\nk=1\r\n");
  EXPECT_EQ(getString("Velmarin Locations", "LogFile", "none", "Bom.ini"), "/var/log/v/");
  // Finding the second section as well shows that the mark does not disturb the rest of the parse.
  EXPECT_EQ(GetPrivateProfileIntA("second", "K", 7, "Bom.ini"), 1u);
  char names[64];
  const DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", names, sizeof names, "Bom.ini");
  // 18 + 1 characters for the first name and 6 + 1 for the second make 26; the mark must not show
  // up in the first name.
  EXPECT_EQ(std::string(names, n), std::string("Velmarin Locations\0Second\0", 26));
  ASSERT_TRUE(WritePrivateProfileStringA("Velmarin Locations", "TerseLogFile", "/t.txt", "Bom.ini"));
  EXPECT_EQ(ReadFile(path),
            "\xEF\xBB\xBF[Velmarin Locations]\r\nLogFile=/var/log/v/\r\nTerseLogFile=/t.txt\r\n[Second]\r\nk=1\r\n");
}

// Rewriting a profile keeps its permissions: a private one stays private,
// a shared one stays writable for its group.
TEST(ProfileWrite, RewriteKeepsPermissions) {
  const std::string path = windowsFolder() + "/Modes.ini";
  for (mode_t mode : {mode_t(0600), mode_t(0664), mode_t(0640)}) {
    writeFile(path, "[S]\nk=1\n");
    // The mode is set explicitly because the umask would alter the mode of a newly created file.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "2", "Modes.ini"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, leaving permissions and the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(ReadFile(path), "[S]\nk=2\n");
  }
}

TEST(ProfileWrite, FileWithFolderAndReadOnlyFile) {
  char cwd[MAX_PATH];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // A name with a folder is used as given, not looked up in the profile folder. Backslashes are
  // put in to check that they are accepted as separators.
  std::string windowsStyle = std::string(cwd) + "/Local.ini";
  for (char& c : windowsStyle)
    if (c == '/') c = '\\';
  std::remove((std::string(cwd) + "/Local.ini").c_str());
  ASSERT_TRUE(WritePrivateProfileStringA("A", "b", "c", windowsStyle.c_str()));
  EXPECT_EQ(ReadFile(std::string(cwd) + "/Local.ini"), "[A]\nb=c\n");
  EXPECT_EQ(getString("a", "B", "", windowsStyle.c_str()), "c");

  ASSERT_TRUE(SetFileAttributesA(windowsStyle.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(WritePrivateProfileStringA("A", "b", "d", windowsStyle.c_str()));
  // Must directly follow the failed write, before another call can change the last error.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The refused write must leave the old value in place.
  EXPECT_EQ(getString("a", "B", "", windowsStyle.c_str()), "c");
  ASSERT_TRUE(SetFileAttributesA(windowsStyle.c_str(), FILE_ATTRIBUTE_NORMAL));
}

TEST(ProfileFolder, ComesFromEnvironment) {
  const char* env = std::getenv("PLATWIN_WINDIR");
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(windowsFolder(), env);
  char tiny[2];
  // A buffer that is too small returns the size needed, this time counting the NUL.
  EXPECT_EQ(GetWindowsDirectoryA(tiny, sizeof tiny), std::strlen(env) + 1);
}

// Without PLATWIN_WINDIR the folder sits beside the class registry in the
// user's settings folder.
TEST(ProfileFolder, FallsBackToTheUserConfigurationFolder) {
  // Copied into a string because the pointer from getenv may not survive the changes below.
  // PLATWIN_WINDIR must be set, as a string cannot be built from null.
  const std::string keep = std::getenv("PLATWIN_WINDIR");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string keepXdg = xdg ? xdg : "";
  unsetenv("PLATWIN_WINDIR");
  setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(windowsFolder(), "/somewhere/config/platwin/windir");
  // A relative XDG_CONFIG_HOME is ignored, so the path falls back to .config under HOME.
  setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
  const char* home = std::getenv("HOME");
  if (home && *home) {
    EXPECT_EQ(windowsFolder(), std::string(home) + "/.config/platwin/windir");
  }
  // The environment belongs to the whole process, so it is restored for later tests. The pointer
  // now only tells whether the variable was set; its text comes from the copy.
  if (xdg)
    setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  setenv("PLATWIN_WINDIR", keep.c_str(), 1);
}

}  // namespace
