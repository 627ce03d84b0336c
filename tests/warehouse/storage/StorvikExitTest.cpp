// A process that ends with an error pending in the Storvik server, under
// each log configuration that cannot take the record (a size limit of 0, a
// folder that does not exist) and one that can: the server's error scope
// closes while the process's statics are destroyed, and the record is
// logged or dropped, never read after it is freed. The sanitizer builds run
// the child under AddressSanitizer, which fails it on any such read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platwin/platwin.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using namespace testsupport;

struct LogCase {
  const char* what;
  const char* folder;     // the log folder, below the test's folder
  bool make;              // whether the folder exists
  const char* kilobytes;  // Settings.ini's Kilobytes ("" for no Settings.ini)
  bool logged;            // whether the record reaches Log.txt
};
const LogCase kCases[] = {
    {"a size limit of 0", "zero", true, "0", false},
    {"a log folder that does not exist", "missing", false, "", false},
    {"a log that takes the record", "working", true, "", true},
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

TEST(StorvikExitTest, APendingErrorAtExitIsLoggedOrDroppedUnderEveryLogConfiguration) {
  ASSERT_EQ(RegisterServer("Storvik"), S_OK) << LibraryPath("Storvik");
  const std::string dir = FreshTestFolder("");
  for (const LogCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string profile = dir + "/" + c.folder + "-profile";
    const std::string folder = dir + "/" + c.folder + "/";
    ASSERT_EQ(plat_mkdir(profile.c_str()), 0);
    WriteFile(profile + "/Velmarin.ini", "[Velmarin Locations]\nLogFile=" + folder + "\n");
    if (c.make) {
      ASSERT_EQ(plat_mkdir(folder.c_str()), 0);
    }
    if (*c.kilobytes != '\0') WriteFile(folder + "Settings.ini", std::string("[Parameters]\nKilobytes=") + c.kilobytes + "\n");
    const std::string errors = dir + "/" + c.folder + "-stderr.txt";
    const std::string command = "PLATWIN_WINDIR=" + Quoted(profile) + " " + Quoted(BinFolder() + "/storvik_exit_host") +
                                " " + Quoted(dir + "/no-such-file.qrl2") + " 2>" + Quoted(errors);
    const int status = std::system(command.c_str());
    const std::string report = ReadFile(errors);
    EXPECT_EQ(status, 0) << report;
    for (const char* sign : {"Sanitizer", "runtime error", "Invalid read"}) {
      EXPECT_EQ(report.find(sign), std::string::npos) << report;
    }
    const std::string log = ReadFile(folder + "Log.txt");
    EXPECT_EQ(log.find("Storvik Storage::Open") != std::string::npos, c.logged) << log;
  }
}

}  // namespace
