// Feeds arbitrary bytes to the spreadsheet readers (the own BIFF reader,
// the xls and the xlsx library paths) through a storage, as a client would,
// and saves what they accepted as xls and xlsx and loads that back. Every
// input must end in success or a declared error: never a crash, a hang or a
// leak. The input and the saves are files in the target's RAM folder
// (fuzzdriver::WorkPath); FreeXL reads in the library's helper process,
// which a workbook that breaks FreeXL ends without a report of its own.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "tests/warehouse/fuzz/FuzzDriver.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"

namespace {

constexpr ULONG kExcel = 3;

using fuzzdriver::Drop;
using fuzzdriver::NewStorage;

// Saves the tree below `root` as `name` with `flags` and loads it again.
void SaveAndReload(Forest* forest, FileTypes* types, EXTERN_DATA_WAREHOUSE_ID root, const char* name, ULONG flags) {
  if (!fuzzdriver::SaveAs(forest, types, root, name, kExcel, flags)) return;
  const EXTERN_DATA_WAREHOUSE_ID again = forest->AddChild(0, 0);
  Storage* in = NewStorage(forest, types, again);
  if (in->Open(name, kExcel, flags) != kExcel) {
    const std::string input = fuzzdriver::ReadInput(fuzzdriver::WorkPath(flags == 1 ? "fuzz-in.xls" : "fuzz-in.xlsx"));
    fuzzdriver::KeepAndAbort("a saved workbook does not load again", reinterpret_cast<const uint8_t*>(input.data()),
                             input.size());
  }
  Drop(in);
  forest->Remove(again);
}

// A few kilobytes of BIFF may declare a sheet range of millions of cells,
// which the readers load as a dense table; writing that back takes tens of
// seconds without being a fault, so such loads are not saved again. The
// budget, 4,096 values, still lets through a data set too wide for an xls
// sheet (256 columns), and the writers' work on one value is the same
// whatever their number: a larger budget only makes the saves and reloads
// of mostly missing values slower.
constexpr unsigned long long kSaveBudget = 1u << 12;

void Exercise(Forest* forest, FileTypes* types, const std::string& input, ULONG flags) {
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  Storage* storage = NewStorage(forest, types, root);
  if (storage->Open(input.c_str(), kExcel, flags) == kExcel) {
    storage->Close();
    if (fuzzdriver::NumbersBelow(forest, root) <= kSaveBudget) {
      static const std::string xls = fuzzdriver::WorkPath("fuzz-out.xls");
      static const std::string xlsx = fuzzdriver::WorkPath("fuzz-out.xlsx");
      SaveAndReload(forest, types, root, xls.c_str(), 1);
      SaveAndReload(forest, types, root, xlsx.c_str(), 2);
    }
  }
  Drop(storage);
  forest->Remove(root);
  if (void* e = err_IsError()) err_ClearAll(e);
}

void RunOne(const uint8_t* data, size_t size) {
  // Error handling opens and halts with each input, so that the records and
  // handed-out texts of one input are all freed before the next: an input
  // then frees what it allocates, and the leak check stays quiet.
  const ULONG scope = err_StartErrorHandling();
  static FileTypes* types = new FileTypes;
  auto* forest = new Forest;
  // Each input in a file of its own name (the one that hung stays there).
  static const std::string xls = fuzzdriver::WorkPath("fuzz-in.xls");
  static const std::string xlsx = fuzzdriver::WorkPath("fuzz-in.xlsx");
  fuzzdriver::WriteInput(xls, data, size);
  fuzzdriver::WriteInput(xlsx, data, size);
  Exercise(forest, types, xls, 0);   // the own BIFF reader
  Exercise(forest, types, xls, 1);   // xls through the library
  Exercise(forest, types, xlsx, 2);  // xlsx through the library
  delete forest;
  err_HaltErrorHandling(scope);
}

}  // namespace

#if defined(VELMARIN_LIBFUZZER) && defined(VELMARIN_FUZZ_MAX_LEN)
// The longest input libFuzzer makes, unless the command line gives its own
// -max_len: without it libFuzzer takes the longest seed (the fixtures run to
// 170 KB), and every byte of a long input costs three readers, two saves
// and two reloads their work. Longer seeds are cut to it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzdriver::AddDefaultMaxLen(argc, argv, VELMARIN_FUZZ_MAX_LEN);
  return 0;
}
#endif

VELMARIN_FUZZ_ENTRY(RunOne)

#ifndef VELMARIN_LIBFUZZER
namespace {

std::vector<std::string> Seeds() { return fuzzdriver::ReadSeeds(VELMARIN_FUZZ_SEEDS); }

}  // namespace

int main(int argc, char** argv) { return fuzzdriver::Run(argc, argv, &Seeds, &RunOne); }
#endif
