// Feeds arbitrary bytes to the AIA chromatogram reader (netCDF files read
// through the netCDF library) through a storage, as a client would, with
// one of the load options chosen by the input's size; what it accepted is
// saved as a new AIA file, which must load again with the option its data
// came from, and as a native project file, whose netCDF model must load
// again. A copy of an accepted input cut short (at three quarters, and by
// one byte) is refused or holds only values the whole input holds at the
// same places. Every input must end in success or a declared error: never a
// crash, a hang, an over-read or a leak.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "tests/warehouse/fuzz/CutCopyCheck.h"
#include "tests/warehouse/fuzz/FuzzDriver.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"
#include "warehouse/formats/NetCdfLibrary.h"

namespace {

constexpr ULONG kAia = 5;
constexpr ULONG kNative = 1;
// Raw data, peak areas, peak heights, named areas, named heights, markers;
// and the option that loads a save of what each gave.
constexpr ULONG kOptions[6] = {0, 8, 16, 32, 64, 256};
constexpr ULONG kReloadOptions[6] = {0, 8, 16, 8, 16, 0};

// The input and the saves, in the work folder (on the RAM disk with
// libFuzzer: the netCDF library reads and writes files by name).
const std::string kInput = fuzzdriver::WorkPath("fuzz-in.cdf");
const std::string kCut = fuzzdriver::WorkPath("fuzz-cut.cdf");
const std::string kSavedAia = fuzzdriver::WorkPath("fuzz-out.cdf");
const std::string kSavedNative = fuzzdriver::WorkPath("fuzz-out.qrl2");

// The netCDF library keeps its table of open files (half a megabyte,
// zero-filled) only while some file is open, and frees it when the last one
// closes: with no file of its own kept open, the target would make and
// clear that table at every open and free it at every close. Made once, on
// the first input, and never closed.
void KeepOneFileOpen() {
  static const bool kept = [] {
    static NetCdfLibrary library;
    if (!library.Load("warehouse_aia_fuzz")) return false;
    const std::string path = fuzzdriver::WorkPath("fuzz-kept.cdf");
    const int id = library.nccreate(path.c_str(), kNetCdfClobber);
    return id >= 0 && library.ncendef(id) >= 0;
  }();
  (void)kept;
}

using fuzzdriver::Drop;
using fuzzdriver::NewStorage;
using fuzzdriver::SaveAs;

// Loads a saved file on a new root; a refusal is a fault of the writer or
// the reader.
void Reload(Forest* forest, FileTypes* types, const char* name, ULONG type, ULONG options, const uint8_t* data,
            size_t size) {
  Storage* in = NewStorage(forest, types, forest->AddChild(0, 0));
  if (in->Open(name, type, options) != type) fuzzdriver::KeepAndAbort("a saved file does not load again", data, size);
  // Closing reads every payload a native file still holds (the model too).
  if (!in->Close()) fuzzdriver::KeepAndAbort("a saved payload does not load again", data, size);
  in->Release();
}

void RunOne(const uint8_t* data, size_t size) {
  // The profile reads of the library's search and of the error log go to
  // the RAM disk (no "Common Files": the system's library is taken).
  fuzzdriver::UsePrivateProfile(false);
  // Error handling opens and halts with each input, so that the records and
  // handed-out texts of one input are all freed before the next: an input
  // then frees what it allocates, and the leak check stays quiet.
  const ULONG scope = err_StartErrorHandling();
  KeepOneFileOpen();
  static FileTypes* types = new FileTypes;
  auto* forest = new Forest;
  fuzzdriver::WriteInput(kInput, data, size);
  const size_t choice = size % 6;
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  Storage* in = NewStorage(forest, types, root);
  if (in->Open(kInput.c_str(), kAia, kOptions[choice]) == kAia) {
    // Cut copies (three quarters, one byte short) load only what the whole
    // input holds at the same places, or are refused.
    if (const char* fault = cutcheck::CheckCuts(forest, {types, kCut, kAia, kOptions[choice]},
                                                cutcheck::ArraysBelow(forest, root), data, size,
                                                {size * 3 / 4, size - 1}, cutcheck::Rule::kHeldByWhole)) {
      fuzzdriver::KeepAndAbort(fault, data, size);
    }
    in->QuorlanePostLoad(0);
    if (SaveAs(forest, types, root, kSavedAia.c_str(), kAia)) {
      Reload(forest, types, kSavedAia.c_str(), kAia, kReloadOptions[choice], data, size);
    }
    if (SaveAs(forest, types, root, kSavedNative.c_str(), kNative)) {
      Reload(forest, types, kSavedNative.c_str(), kNative, 0, data, size);
    }
  }
  Drop(in);
  delete forest;
  if (void* e = err_IsError()) err_ClearAll(e);
  err_HaltErrorHandling(scope);
}

}  // namespace

VELMARIN_FUZZ_TARGET(RunOne)
