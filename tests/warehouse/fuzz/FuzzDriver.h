// FuzzDriver: what the warehouse fuzz targets share.
//
// Run is the driver of a target built without libFuzzer (with a compiler
// other than clang). Given one file, it runs that input once (to replay a
// failing input); otherwise it mutates the seeds (byte flips, cuts,
// insertions, splices) for a bounded number of rounds:
//   <target> [rounds [seed]]      (2000 rounds, random seed 1)
//   <target> <file>
// The seeds are made only for the loop. An input that runs longer than 60
// seconds ends the program ("Alarm clock"); the target's RunOne keeps each
// input in a file of its own (fuzz-in.bin, fuzz-in.csv ...), so the input
// that hung is left there.
//
// KeepAndAbort ends a run whose input broke a property the target checks:
// the input is kept as fuzz-failing-input.bin and the pending error records
// are listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"

namespace fuzzdriver {

using RunOne = void (*)(const uint8_t* data, size_t size);

// The files of a folder (not its subfolders), in name order.
std::vector<std::string> ReadSeeds(const char* folder);

// Runs the replay or the loop over the inputs that `seeds` makes (none: an
// empty input); the process exit code.
int Run(int argc, char** argv, std::vector<std::string> (*seeds)(), RunOne run);

[[noreturn]] void KeepAndAbort(const char* what, const uint8_t* data, size_t size);

// For a target's LLVMFuzzerInitialize: puts -max_len=<maxLen> in front of
// libFuzzer's options unless the command line gives its own -max_len.
// Without it libFuzzer takes the longest seed; longer seeds are cut to it.
void AddDefaultMaxLen(int* argc, char*** argv, size_t maxLen);

// The input as a file of its own name (the one that hung stays there), and
// a file's bytes ("" when it cannot be read).
void WriteInput(const std::string& path, const uint8_t* data, size_t size);
std::string ReadInput(const std::string& path);

// Where a target keeps its work file `name`: built with libFuzzer, in a
// folder of this process on the RAM disk (/dev/shm/velmarin-fuzz-<pid>/,
// removed when the process ends, or by the next target started when it was
// killed) when there is one, so that an input never
// waits on a real disk; otherwise (and in the mutation loop, which leaves
// the input that hung behind) the current folder.
std::string WorkPath(const char* name);

// Points the profile folder (PLATWIN_WINDIR) at a folder of the run's own
// beside the work files, made once, so that the profile reads of the
// readers go to the RAM disk and see no user settings. Its Velmarin.ini
// names a log folder with a size limit of 0 (nothing is logged, and the
// error log reads its configuration once, not at every record) and, with
// `commonFiles`, the work folder as "Common Files". Later calls change
// nothing.
void UsePrivateProfile(bool commonFiles);

// The number of numeric values (double, float and integer arrays) held
// below `node`: the targets save and reload a load only up to a budget of
// them (a few kilobytes of some formats may hold millions of values, which
// take seconds to write back and read again without being a fault).
unsigned long long NumbersBelow(Forest* forest, EXTERN_DATA_WAREHOUSE_ID node);

// A storage on `root` holding one reference, and its end: closed when
// open, then released.
Storage* NewStorage(Forest* forest, FileTypes* types, EXTERN_DATA_WAREHOUSE_ID root);
void Drop(Storage* storage);

// Saves the tree below `root` as a new file `name` of the type with the
// save flags; true when it was written.
bool SaveAs(Forest* forest, FileTypes* types, EXTERN_DATA_WAREHOUSE_ID root, const char* name, ULONG type,
            ULONG flags = 0);

}  // namespace fuzzdriver

// The libFuzzer entry point of a target: runs `run` on each input.
#define VELMARIN_FUZZ_ENTRY(run)                                            \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    run(data, size);                                                        \
    return 0;                                                               \
  }

// A target whose loop (without libFuzzer) mutates the files of its seed
// folder, VELMARIN_FUZZ_SEEDS.
#ifdef VELMARIN_LIBFUZZER
#define VELMARIN_FUZZ_TARGET(run) VELMARIN_FUZZ_ENTRY(run)
#else
#define VELMARIN_FUZZ_TARGET(run)                                                                        \
  VELMARIN_FUZZ_ENTRY(run)                                                                               \
  int main(int argc, char** argv) {                                                                      \
    return fuzzdriver::Run(argc, argv, [] { return fuzzdriver::ReadSeeds(VELMARIN_FUZZ_SEEDS); }, &run); \
  }
#endif
