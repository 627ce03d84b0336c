// Feeds arbitrary bytes to the read-only instrument spectrum readers
// (Analect, Brimrose, OPUS, GWav, HPWav, Indico, LTI, NSAS, PE spectrum,
// PE NIR) through a storage, as a client
// would: each input is opened as every one of those types. Every input must
// end in a load or a declared error: never a crash, a hang, an over-read or
// a leak.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "tests/warehouse/fuzz/FuzzDriver.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"

namespace {

struct Reader {
  ULONG type;
  const char* file;  // the input's name for this type (in the work folder)
};
constexpr Reader kReaders[] = {
    {9, "fuzz-in.asf"},  // Analect
    {18, "fuzz-in.dat"},  // Brimrose
    {11, "fuzz-in.0"},    // OPUS
    {16, "fuzz-in.asc"},  // GWav
    {10, "fuzz-in.wav"},  // HPWav
    {8, "fuzz-in.asd"},   // Indico
    {17, "fuzz-lti.dat"},  // LTI (no .ING beside it)
    {20, "fuzz-in.da"},   // NSAS (no .CN beside it)
    {12, "fuzz-in.sp"},   // PE spectrum
    {14, "fuzz-in.nir"},  // PE NIR
};

// The input's path for each reader, in the work folder (on the RAM disk with
// libFuzzer): made once, not for every input.
const std::vector<std::string>& InputPaths() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> p;
    for (const Reader& r : kReaders) p.push_back(fuzzdriver::WorkPath(r.file));
    return p;
  }();
  return paths;
}

void RunOne(const uint8_t* data, size_t size) {
  // The PE reader refuses every file before reading it when the profile
  // names no "Common Files" folder.
  fuzzdriver::UsePrivateProfile(true);
  // Error handling opens and halts with each input, so that the records and
  // handed-out texts of one input are all freed before the next: an input
  // then frees what it allocates, and the leak check stays quiet.
  const ULONG scope = err_StartErrorHandling();
  static FileTypes* types = new FileTypes;
  auto* forest = new Forest;
  const std::vector<std::string>& paths = InputPaths();
  for (size_t i = 0; i < std::size(kReaders); ++i) {
    const Reader& r = kReaders[i];
    fuzzdriver::WriteInput(paths[i], data, size);
    const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
    Storage* storage = fuzzdriver::NewStorage(forest, types, root);
    if (storage->Open(paths[i].c_str(), r.type, 0) == r.type) storage->QuorlanePostLoad(0);
    fuzzdriver::Drop(storage);
    forest->Remove(root);
    if (void* e = err_IsError()) err_ClearAll(e);
  }
  delete forest;
  err_HaltErrorHandling(scope);
}

}  // namespace

#if defined(VELMARIN_LIBFUZZER) && defined(VELMARIN_FUZZ_MAX_LEN)
// The longest input libFuzzer makes, unless the command line gives its own
// -max_len: without it libFuzzer takes the longest seed (a 2 MB NSAS file,
// capped at 1 MB), and every byte of a long input costs ten readers their
// work. Longer seeds are cut to it; the small seeds of seeds/spectra keep
// the layouts of the large real files within it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzdriver::AddDefaultMaxLen(argc, argv, VELMARIN_FUZZ_MAX_LEN);
  return 0;
}
#endif

VELMARIN_FUZZ_TARGET(RunOne)
