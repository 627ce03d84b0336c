// The class registry file: registration records, last registration wins,
// text escaping, preservation of foreign lines, concurrent writers, and the
// registration tool's command line and exit codes.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ComTestSupport.h"
#include "TestServer.h"

using comtest::PrivateRegistry;

namespace {

// Drives the class registry through its own calls and through the registration tool run as a
// separate program, then checks the outcome by querying it or by reading the file's text.
// PLATWIN_REGISTRY names the file; child processes inherit it, so the tool and the forked writers
// work on the same registry as the test. Most tests derive a class from a number, write it with
// Register and read it back with LibraryOf. The number is added to Data1 (1000 gives 0xA00003E8),
// so different classes within a test need different numbers.
GUID NumberedClsid(DWORD n) { return {0xA0000000u + n, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}}; }

HRESULT Register(REFCLSID clsid, const char* library, const char* progId = nullptr,
                 const char* description = nullptr) {
  // The structure is filled by position and takes the description before the library, the reverse
  // of this function's parameters. Both are plain strings, so a swap would still compile.
  PlatClassRegistration reg{clsid, description, library, "Apartment", progId, nullptr, nullptr};
  return PlatRegisterClass(&reg);
}

// Turns every result other than S_OK into an empty string, so an unregistered class and a failed
// query look alike. A test that must tell them apart calls PlatQueryClassLibrary itself.
std::string LibraryOf(REFCLSID clsid) {
  char path[4096];
  return PlatQueryClassLibrary(clsid, path, sizeof path) == S_OK ? path : "";
}

using Registry = PrivateRegistry;

TEST_F(Registry, UsesTheFileNamedByTheEnvironment) {
  EXPECT_EQ(std::string(PlatRegistryPath()), registry_);
  ASSERT_EQ(Register(NumberedClsid(1), "/opt/lib/one.so"), S_OK);
  struct stat st{};
  EXPECT_EQ(stat(registry_.c_str(), &st), 0);
}

TEST(RegistryLocation, FallsBackToTheUserConfigurationFolder) {
  const char* saved = std::getenv("PLATWIN_REGISTRY");
  // The value is copied because the pointer from getenv may become invalid once the environment
  // changes. Afterwards saved only tells whether the variable was set at all.
  const std::string keep = saved ? saved : "";
  unsetenv("PLATWIN_REGISTRY");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string keepXdg = xdg ? xdg : "";
  setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_STREQ(PlatRegistryPath(), "/somewhere/config/platwin/registry.txt");
  // With both variables gone, the path must be built from HOME.
  unsetenv("XDG_CONFIG_HOME");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  if (!home.empty()) {
    EXPECT_EQ(std::string(PlatRegistryPath()), home + "/.config/platwin/registry.txt");
  }
  // Put back only if it was set before; otherwise it stays unset, as the test found it.
  if (xdg) setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1);
  if (saved) setenv("PLATWIN_REGISTRY", keep.c_str(), 1);
}

TEST_F(Registry, RegisterQueryAndUnregister) {
  const GUID c = NumberedClsid(2);
  EXPECT_EQ(LibraryOf(c), "");
  char path[64];
  // S_FALSE also passes SUCCEEDED, so callers have to compare with S_OK. The path is still
  // written, as an empty string.
  EXPECT_EQ(PlatQueryClassLibrary(c, path, sizeof path), S_FALSE);
  EXPECT_STREQ(path, "");
  ASSERT_EQ(Register(c, "/opt/lib/two.so", "Two.Thing.1"), S_OK);
  EXPECT_EQ(LibraryOf(c), "/opt/lib/two.so");
  CLSID found{};
  EXPECT_EQ(CLSIDFromProgIDA("two.thing.1", &found), S_OK);  // ProgIDs ignore case
  EXPECT_EQ(found, c);
  EXPECT_EQ(PlatUnregisterClass(c), S_OK);
  EXPECT_EQ(LibraryOf(c), "");
  EXPECT_EQ(PlatUnregisterClass(c), S_FALSE);
  // The ProgID disappears together with its class.
  EXPECT_EQ(CLSIDFromProgIDA("Two.Thing.1", &found), CO_E_CLASSSTRING);
}

TEST_F(Registry, LastRegistrationWins) {
  const GUID c = NumberedClsid(3);
  ASSERT_EQ(Register(c, "/opt/lib/first.so", "Shared.Name.1"), S_OK);
  // Another class is registered in between, so the second registration of c has to find and
  // replace a record that is no longer the latest one.
  ASSERT_EQ(Register(NumberedClsid(4), "/opt/lib/other.so"), S_OK);
  ASSERT_EQ(Register(c, "/opt/lib/second.so", "Shared.Name.1"), S_OK);
  EXPECT_EQ(LibraryOf(c), "/opt/lib/second.so");
  // One record per class.
  const std::string text = comtest::ReadFile(registry_);
  char clsidText[39];
  StringFromGUIDA(c, clsidText, 39);
  // Equal first and last positions mean a single occurrence; the query above has already shown
  // that the class is present.
  EXPECT_EQ(text.find(clsidText), text.rfind(clsidText));

  // A ProgID claimed by two classes answers with the one registered last.
  const GUID d = NumberedClsid(5);
  ASSERT_EQ(Register(d, "/opt/lib/third.so", "Shared.Name.1"), S_OK);
  CLSID found{};
  ASSERT_EQ(CLSIDFromProgIDA("Shared.Name.1", &found), S_OK);
  EXPECT_EQ(found, d);
}

TEST_F(Registry, UnregisteringALibraryKeepsAnotherLibrarysLaterRegistration) {
  const GUID c = NumberedClsid(6);
  ASSERT_EQ(Register(c, "/opt/lib/old.so"), S_OK);
  ASSERT_EQ(Register(c, "/opt/lib/new.so"), S_OK);
  // The given library is compared with the registered one. The class now belongs to new.so, so
  // nothing is removed and the result is S_FALSE.
  EXPECT_EQ(PlatUnregisterClassOfLibrary(c, "/opt/lib/old.so"), S_FALSE);
  EXPECT_EQ(LibraryOf(c), "/opt/lib/new.so");
  EXPECT_EQ(PlatUnregisterClassOfLibrary(c, "/opt/lib/new.so"), S_OK);
  EXPECT_EQ(LibraryOf(c), "");
}

TEST_F(Registry, TextsWithSeparatorsRoundTrip) {
  const GUID c = NumberedClsid(7);
  // The escapes put a tab, a backslash and a line feed into the path. Written raw, the tab would
  // split a field and the line feed would split the record.
  const char* library = "/opt/my libs/tab\there\\back\nline.so";
  ASSERT_EQ(Register(c, library, "Odd.Name.1", "a\tdescription\r\nwith breaks"), S_OK);
  EXPECT_EQ(LibraryOf(c), library);
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(c, &progId), S_OK);
  EXPECT_EQ(comtest::Utf8(progId), "Odd.Name.1");
  CoTaskMemFree(progId);
  // Every record stays on one line: header plus one record.
  const std::string text = comtest::ReadFile(registry_);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(Registry, ForeignLinesAreKeptAcrossWrites) {
  {
    // The inner block closes the stream, so both lines are on disk before Register reads and
    // rewrites the file.
    std::ofstream out(registry_);
    out << "# a note somebody wrote\n";
    // Looks like a record, but its CLSID does not parse. It must be carried over unchanged,
    // neither dropped nor repaired.
    out << "CLSID\t{not a guid}\tLibrary\t/x.so\n";
  }
  ASSERT_EQ(Register(NumberedClsid(8), "/opt/lib/eight.so"), S_OK);
  const std::string text = comtest::ReadFile(registry_);
  EXPECT_NE(text.find("# a note somebody wrote\n"), std::string::npos);
  EXPECT_NE(text.find("CLSID\t{not a guid}\tLibrary\t/x.so\n"), std::string::npos);
  EXPECT_EQ(LibraryOf(NumberedClsid(8)), "/opt/lib/eight.so");
}

// Rewriting the registry keeps its permissions: a private one stays
// private, one shared with a group stays writable for the group.
TEST_F(Registry, RewriteKeepsPermissions) {
  // The file has to exist before chmod, and this record must survive all the rewrites below.
  ASSERT_EQ(Register(NumberedClsid(20), "/opt/lib/twenty.so"), S_OK);
  DWORD n = 21;
  // 0664 shows that the mode is really carried over: a file newly created under the common umask
  // 022 would end up without group write permission.
  for (mode_t mode : {mode_t(0600), mode_t(0664), mode_t(0640)}) {
    ASSERT_EQ(chmod(registry_.c_str(), mode), 0);
    ASSERT_EQ(Register(NumberedClsid(n), "/opt/lib/more.so"), S_OK);
    struct stat st {};
    ASSERT_EQ(stat(registry_.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(LibraryOf(NumberedClsid(n)), "/opt/lib/more.so");
    ++n;
  }
  EXPECT_EQ(LibraryOf(NumberedClsid(20)), "/opt/lib/twenty.so");
}

TEST_F(Registry, RefusesRegistrationWithoutALibrary) {
  PlatClassRegistration reg{NumberedClsid(9), nullptr, nullptr, "Apartment", nullptr, nullptr, nullptr};
  EXPECT_EQ(PlatRegisterClass(&reg), E_INVALIDARG);
  EXPECT_EQ(PlatRegisterClass(nullptr), E_INVALIDARG);
}

TEST_F(Registry, ReportsAnUnwritableLocation) {
  // A regular file where the folder should be.
  const std::string blocker = registry_ + ".blocker";
  { std::ofstream(blocker) << "x"; }
  // A path below a regular file can be neither created nor opened, even by root, which a folder
  // with its write permission removed would not ensure.
  setenv("PLATWIN_REGISTRY", (blocker + "/registry.txt").c_str(), 1);
  EXPECT_EQ(Register(NumberedClsid(10), "/opt/lib/ten.so"), REGDB_E_WRITEREGDB);
  std::remove(blocker.c_str());
}

TEST_F(Registry, ConcurrentWritersLoseNoRegistration) {
  // Processes write the numbers 1000 to 1035 and threads 2000 to 2047, so no two writers share a
  // class and every missing record is a lost update.
  constexpr int kThreads = 4, kProcesses = 3, kEach = 12;
  // Writers in other processes...
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The children are forked before any writer thread starts. A child gets only the forking
    // thread, so a lock held by another thread at that moment would stay locked in it forever.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        const DWORD n = 1000 + static_cast<DWORD>(p * kEach + i);
        // Adds 1 for each failure, at most 12, which fits the 8 bits of an exit status.
        failures += FAILED(Register(NumberedClsid(n), ("/opt/proc/" + std::to_string(n) + ".so").c_str()));
      }
      // _exit skips the exit handlers and stdio buffers inherited from the test process, which
      // would otherwise run or be written twice.
      _exit(failures);
    }
    children.push_back(pid);
  }
  // ...and in threads of this one.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const DWORD n = 2000 + static_cast<DWORD>(t * kEach + i);
        if (FAILED(Register(NumberedClsid(n), ("/opt/thread/" + std::to_string(n) + ".so").c_str()))) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (pid_t pid : children) {
    int status = -1;
    waitpid(pid, &status, 0);
    // A child killed by a signal fails the first condition; a child with failed registrations
    // fails the second.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failures.load(), 0);
  for (int k = 0; k < kProcesses * kEach; ++k) {
    const DWORD n = 1000 + static_cast<DWORD>(k);
    EXPECT_EQ(LibraryOf(NumberedClsid(n)), "/opt/proc/" + std::to_string(n) + ".so");
  }
  for (int k = 0; k < kThreads * kEach; ++k) {
    const DWORD n = 2000 + static_cast<DWORD>(k);
    EXPECT_EQ(LibraryOf(NumberedClsid(n)), "/opt/thread/" + std::to_string(n) + ".so");
  }
  const std::string text = comtest::ReadFile(registry_);
  // The header plus (3 + 4) * 12 records makes 85 lines, so duplicates would show up as well as
  // losses.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + (kProcesses + kThreads) * kEach);
  // No temporary files are left behind.
  const std::filesystem::path file(registry_);
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    // Only names containing this registry's file name followed by ".tmp" count, so other files in
    // the folder do no harm.
    EXPECT_EQ(entry.path().filename().string().find(file.filename().string() + ".tmp"), std::string::npos)
        << entry.path();
  }
}

// ---- The registration tool ---------------------------------------------------

using RegistrationTool = PrivateRegistry;

TEST_F(RegistrationTool, RegistersAndUnregistersWithAReport) {
  std::string out;
  ASSERT_EQ(comtest::RegTool({}, comtest::ServerA(), &out), 0) << out;
  EXPECT_NE(out.find("DllRegisterServer"), std::string::npos) << out;
  EXPECT_NE(out.find("succeeded"), std::string::npos) << out;
  char real[4096];
  ASSERT_NE(realpath(comtest::ServerA().c_str(), real), nullptr);
  // The registered path is the resolved one, so the expected value has to go through realpath too.
  EXPECT_EQ(LibraryOf(CLSID_PlatTestObject), real);

  ASSERT_EQ(comtest::RegTool({"/u"}, comtest::ServerA(), &out), 0) << out;
  EXPECT_NE(out.find("DllUnregisterServer"), std::string::npos) << out;
  EXPECT_EQ(LibraryOf(CLSID_PlatTestObject), "");
}

TEST_F(RegistrationTool, AcceptsDashOptionsAndKeepsSilent) {
  std::string out;
  EXPECT_EQ(comtest::RegTool({"-s"}, comtest::ServerB(), &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_NE(LibraryOf(CLSID_PlatTestOther), "");
  // Dash and slash options can be mixed, and the letters ignore case.
  EXPECT_EQ(comtest::RegTool({"-u", "/S"}, comtest::ServerB(), &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(LibraryOf(CLSID_PlatTestOther), "");
}

// What a Windows program hands the tool: a path with '\' separators, a drive
// and the ".dll" name of the library, as in "C:\bin\testsrv_b.dll".
TEST_F(RegistrationTool, UnderstandsWindowsPathsAndDllNames) {
  // With a bin folder of /build/bin this becomes C:\build\bin\testsrv_b.dll. The tool has to drop
  // the drive, turn the separators and find the server library behind the ".dll" name, which the
  // realpath comparison confirms.
  std::string windowsPath = "C:" + comtest::BinFolder() + "/testsrv_b.dll";
  for (char& c : windowsPath)
    if (c == '/') c = '\\';
  std::string out;
  ASSERT_EQ(comtest::RegTool({"/S"}, windowsPath, &out), 0) << out;
  char real[4096];
  ASSERT_NE(realpath(comtest::ServerB().c_str(), real), nullptr);
  EXPECT_EQ(LibraryOf(CLSID_PlatTestOther), real);
  EXPECT_EQ(comtest::RegTool({"/u", "/s"}, windowsPath, &out), 0) << out;
  EXPECT_EQ(LibraryOf(CLSID_PlatTestOther), "");
}

// /i calls DllInstall with the command; /n leaves out Dll(Un)RegisterServer.
TEST_F(RegistrationTool, InstallCommandsReachDllInstall) {
  std::string out;
  ASSERT_EQ(comtest::RegTool({"/n", "/i:user"}, comtest::ServerA(), &out), 0) << out;
  EXPECT_EQ(out.find("DllRegisterServer"), std::string::npos) << out;
  EXPECT_NE(out.find("DllInstall"), std::string::npos) << out;
  // The class is registered although DllRegisterServer was left out, so DllInstall did the work.
  EXPECT_NE(LibraryOf(CLSID_PlatTestObject), "");
  ASSERT_EQ(comtest::RegTool({"-u", "-n", "-I:USER"}, comtest::ServerA(), &out), 0) << out;
  EXPECT_EQ(LibraryOf(CLSID_PlatTestObject), "");
  // Both steps; an unknown command fails after the registration.
  ASSERT_EQ(comtest::RegTool({"/i"}, comtest::ServerA(), &out), 0) << out;
  EXPECT_NE(out.find("DllRegisterServer"), std::string::npos) << out;
  EXPECT_NE(out.find("DllInstall"), std::string::npos) << out;
  // With /u the install step comes before the unregistration, the reverse of registering. The
  // unknown command makes DllInstall fail, which gives 5 and leaves the class in place for the
  // next call to remove.
  EXPECT_EQ(comtest::RegTool({"/u", "/i:machine"}, comtest::ServerA(), &out), 5) << out;
  EXPECT_NE(LibraryOf(CLSID_PlatTestObject), "");  // the failed install stopped the unregistration
  EXPECT_EQ(comtest::RegTool({"/u"}, comtest::ServerA(), &out), 0) << out;
  EXPECT_EQ(LibraryOf(CLSID_PlatTestObject), "");
  // /n needs /i; a server without DllInstall.
  EXPECT_EQ(comtest::RegTool({"/n"}, comtest::ServerA(), &out), 1);
  // This library loads but has no DllInstall, so the result is 4 and not the 3 of a failed load.
  EXPECT_EQ(comtest::RegTool({"/n", "/i"}, comtest::BinFolder() + "/libplatwin.so", &out), 4);
  EXPECT_NE(out.find("DllInstall"), std::string::npos) << out;
}

// The codes checked here follow the tool's progress: 1 for a bad command line, 3 when the library
// cannot be loaded, 4 when it lacks the entry point and 5 when the entry point reports failure.
TEST_F(RegistrationTool, ExitCodesTellWhatFailed) {
  std::string out;
  // Bad command lines.
  EXPECT_EQ(comtest::Run({comtest::RegTool()}, &out), 1);
  EXPECT_EQ(comtest::RegTool({"/x"}, comtest::ServerA(), &out), 1);
  // Called through Run, because the RegTool helper takes a single library.
  EXPECT_EQ(comtest::Run({comtest::RegTool(), comtest::ServerA(), comtest::ServerB()}, &out), 1);
  // A library that does not exist or is no library.
  EXPECT_EQ(comtest::RegTool({}, comtest::BinFolder() + "/libnothing_here.so", &out), 3);
  EXPECT_NE(out.find("cannot load"), std::string::npos) << out;
  EXPECT_EQ(comtest::RegTool({"/s"}, comtest::BinFolder() + "/libnothing_here.so", &out), 3);
  // Silence covers error messages too, so the exit code is all that a caller gets.
  EXPECT_EQ(out, "");
  // A library without the entry point.
  EXPECT_EQ(comtest::RegTool({}, comtest::BinFolder() + "/libplatwin.so", &out), 4);
  EXPECT_NE(out.find("DllRegisterServer"), std::string::npos) << out;
  // The entry point fails: the registry cannot be written.
  const std::string blocker = registry_ + ".blocker";
  { std::ofstream(blocker) << "x"; }
  // The tool inherits this setting, so the server loads and its entry point runs, but writing the
  // registry fails inside it.
  setenv("PLATWIN_REGISTRY", (blocker + "/registry.txt").c_str(), 1);
  EXPECT_EQ(comtest::RegTool({}, comtest::ServerA(), &out), 5);
  EXPECT_NE(out.find("failed"), std::string::npos) << out;
  std::remove(blocker.c_str());
}

}  // namespace
