// FuzzDriver: bounded mutation of seed files for fuzz targets built without
// libFuzzer, the replay of a single input, and the report of a failing one.
#include "tests/warehouse/fuzz/FuzzDriver.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "foundation/ErrorStack.h"
#include "foundation/NArray.h"
#include "foundation/TagRefTypes.h"

namespace fuzzdriver {

namespace {

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr unsigned kSecondsPerInput = 60;

}  // namespace

// The order in which a directory is listed is unspecified, and Run picks seeds by index, so the
// paths are sorted to give the same random seed the same picks. A folder that cannot be opened
// only sets `error`, and the result is then empty.
std::vector<std::string> ReadSeeds(const char* folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator(folder, error)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> seeds;
  for (const auto& f : files) seeds.push_back(ReadWhole(f));
  return seeds;
}

void KeepAndAbort(const char* what, const uint8_t* data, size_t size) {
  {
    // The inner block closes the stream before the abort below, which runs no destructors and
    // could lose buffered bytes. The name is relative to the current folder, not a WorkPath, so
    // removing a process's work folder does not take the kept input with it.
    std::ofstream keep("fuzz-failing-input.bin", std::ios::binary | std::ios::trunc);
    keep.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::fprintf(stderr, "%s (input kept as fuzz-failing-input.bin):\n", what);
  for (void* e = err_IsError(); e != nullptr; e = err_NextError(e)) {
    char* source = nullptr;
    ULONG code = 0;
    err_GetCode(e, code);
    err_GetSource(e, source);
    std::fprintf(stderr, "  %u %s\n", static_cast<unsigned>(code), source != nullptr ? source : "");
  }
  std::abort();
}

void AddDefaultMaxLen(int* argc, char*** argv, size_t maxLen) {
  for (int i = 1; i < *argc; ++i) {
    if (std::string((*argv)[i]).rfind("-max_len=", 0) == 0) return;
  }
  // Both are static because *argv points into them after the return. The inserted pointer is the
  // buffer of `option`, so neither may be changed while the options are in use.
  static std::string option;
  static std::vector<char*> args;
  option = "-max_len=" + std::to_string(maxLen);
  args.assign(*argv, *argv + *argc);
  // The option goes right after the program name, so *argc must be at least 1. For example, {prog,
  // dir} becomes {prog, -max_len=4096, dir, null}, and the count rises from 2 to 3, leaving out
  // the closing null.
  args.insert(args.begin() + 1, option.data());
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
}

int Run(int argc, char** argv, std::vector<std::string> (*makeSeeds)(), RunOne run) {
  // A lone argument that names an existing file is replayed, even if the name is a number. The
  // replay sets no alarm, so it runs for as long as the input takes.
  if (argc == 2 && std::filesystem::is_regular_file(argv[1])) {
    const std::string input = ReadWhole(argv[1]);
    run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    std::printf("%s: no failure\n", argv[1]);
    return 0;
  }
  const unsigned long rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  std::mt19937 random(argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1u);
  std::vector<std::string> seeds = makeSeeds();
  // Keeps the modulo by seeds.size() below from dividing by zero.
  if (seeds.empty()) seeds.emplace_back();
  for (unsigned long r = 0; r < rounds; ++r) {
    // Each round edits a fresh copy, so edits never pile up from one round to the next and the
    // splice below reads unedited seeds.
    std::string s = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 8);
    // A cut at position 0 empties the string. The remaining edits are then skipped, as `at` could
    // not be chosen by a modulo of size 0.
    for (int k = 0; k < edits && !s.empty(); ++k) {
      const size_t at = random() % s.size();
      switch (random() % 5) {
        case 0: s[at] = static_cast<char>(random()); break;
        case 1: s[at] ^= static_cast<char>(1u << (random() % 8)); break;
        case 2: s.resize(at); break;
        case 3: s.insert(at, 1 + random() % 8, static_cast<char>(random())); break;
        case 4: {
          const std::string& other = seeds[random() % seeds.size()];
          // Both lengths are clipped to what is there. With s of 20 bytes and at = 10, 10 bytes
          // are replaced; a 40-byte seed read from offset 30 supplies 10 and s stays at 20, while
          // offset 0 supplies 16 and s grows to 26.
          if (!other.empty()) s.replace(at, std::min<size_t>(s.size() - at, 16), other.substr(random() % other.size(), 16));
          break;
        }
      }
    }
    ::alarm(kSecondsPerInput);
    // The alarm is set anew for each input and cancelled after it, so the limit applies to one
    // input and not to the whole loop.
    run(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    ::alarm(0);
  }
  std::printf("%lu inputs, no failure\n", rounds);
  return 0;
}

void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string ReadInput(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WorkPath(const char* name) {
#ifdef VELMARIN_LIBFUZZER
  // Made once. A process that crashes, times out or is stopped leaves its
  // folder behind (libFuzzer ends it without the exit handlers); the next
  // one removes the folders whose process is gone.
  static const std::string folder = [] {
    std::error_code error;
    const std::filesystem::path ram = "/dev/shm";
    // An empty folder makes WorkPath return the bare name, which lies in the current folder.
    if (!std::filesystem::is_directory(ram, error)) return std::string();
    const std::string prefix = "velmarin-fuzz-";
    for (const auto& e : std::filesystem::directory_iterator(ram, error)) {
      const std::string leaf = e.path().filename().string();
      if (leaf.rfind(prefix, 0) != 0) continue;
      const long pid = std::strtol(leaf.c_str() + prefix.size(), nullptr, 10);
      std::error_code ignored;
      // Signal 0 only asks whether the process exists. ESRCH alone proves that it is gone; a
      // refusal for lack of permission means it still runs, so its folder stays. A leaf without a
      // number gives pid 0, which kill would take as the caller's own process group.
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        std::filesystem::remove_all(e.path(), ignored);
      }
    }
    error.clear();
    const std::filesystem::path own = ram / (prefix + std::to_string(::getpid()));
    std::filesystem::create_directory(own, error);
    // A folder that already exists under this pid is no error and is used again, provided it is
    // writable.
    if (error || ::access(own.c_str(), W_OK) != 0) return std::string();
    // The exit handler captures nothing, so it needs a static path. The path is built before the
    // handler is registered and is therefore destroyed only after the handler has run.
    static const std::string removed = own.string();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removed, ignored);
    });
    return own.string() + "/";
  }();
  return folder + name;
#else
  return name;
#endif
}

void UsePrivateProfile(bool commonFiles) {
  // The static's initializer runs once, so the first call's `commonFiles` decides for the whole
  // process.
  static const bool done = [commonFiles] {
    std::error_code error;
    const std::filesystem::path windir = std::filesystem::absolute(WorkPath("fuzz-windir"), error);
    std::filesystem::create_directories(windir, error);
    ::setenv("PLATWIN_WINDIR", windir.c_str(), 1);
    const std::filesystem::path work = std::filesystem::absolute(WorkPath("."), error).lexically_normal();
    // A log folder whose size limit is 0: records are never written, and
    // the configuration is read once (without a log folder the error log
    // would read the profile again for every record declared).
    const std::filesystem::path log = windir / "log";
    // The folder must exist before the next line, because an ofstream creates files but not
    // folders.
    std::filesystem::create_directories(log, error);
    std::ofstream(log / "Settings.ini", std::ios::trunc) << "[Parameters]\nKilobytes=0\n";
    std::ofstream ini(windir / "Velmarin.ini", std::ios::trunc);
    // Appending an empty path gives the folder a closing separator, as in "/log/".
    ini << "[Velmarin Locations]\nLogFile=" << (log / "").string() << "\n";
    if (commonFiles) ini << "Common Files=" << work.string() << "\n";
    return true;
  }();
  (void)done;
}

// `node` itself is not counted, and an array carried by two nodes counts twice. The type is tested
// before the cast to NArray, which has no check of its own.
unsigned long long NumbersBelow(Forest* forest, EXTERN_DATA_WAREHOUSE_ID node) {
  unsigned long long total = 0;
  for (EXTERN_DATA_WAREHOUSE_ID child = forest->LastChild(node); child; child = forest->NextSibling(child)) {
    const ULONG type = forest->GetTagRefType(child);
    if (type == TAGREF_TYPE_NVECTOR_DOUBLE || type == TAGREF_TYPE_NVECTOR_FLOAT || type == TAGREF_TYPE_NVECTOR_INT) {
      if (auto* values = static_cast<NArray*>(forest->GetData(child))) total += values->GetNumElements();
    }
    total += NumbersBelow(forest, child);
  }
  return total;
}

Storage* NewStorage(Forest* forest, FileTypes* types, EXTERN_DATA_WAREHOUSE_ID root) {
  auto* storage = new Storage(forest, root, types);
  storage->AddRef();
  return storage;
}

// Pairs with NewStorage by giving back the reference taken there; the pointer must not be used
// afterwards.
void Drop(Storage* storage) {
  if (storage->IsOpen()) storage->Close();
  storage->Release();
}

bool SaveAs(Forest* forest, FileTypes* types, EXTERN_DATA_WAREHOUSE_ID root, const char* name, ULONG type,
            ULONG flags) {
  // Removes the file of an earlier input, so that a leftover is not taken for the result of this
  // save.
  std::remove(name);
  Storage* out = NewStorage(forest, types, root);
  const bool saved = out->Create(name, type) && out->Save(flags);
  // Runs whether or not the save succeeded, and closes the storage before the caller opens the
  // file again.
  Drop(out);
  return saved;
}

}  // namespace fuzzdriver
