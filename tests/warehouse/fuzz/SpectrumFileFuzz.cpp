// Feeds arbitrary bytes to the read-only instrument spectrum readers
// (Analect, Brimrose, OPUS, GWav, HPWav, Indico, LTI, NSAS, PE spectrum,
// PE NIR) through a storage, as a client
// would: each input is opened as every one of those types, and as the
// companion (LTI ".ING", NSAS ".CN") of a small valid main file. Every input
// must end in a load or a declared error: never a crash, a hang, an
// over-read or a leak. For the binary formats whose headers give their
// counts, an input that loads is also cut (CutCopyCheck.h): a cut copy that
// loads must hold the input's values wherever it keeps the input's shapes.
// NSAS is left out (its records carry their own sample numbers, so that a
// later record may replace an earlier one), and so are the text formats (a
// number cut short is another number) and OPUS.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "tests/warehouse/fuzz/CutCopyCheck.h"
#include "tests/warehouse/fuzz/FuzzDriver.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"

namespace {

struct Reader {
  ULONG type;
  const char* file;  // the input's name for this type (in the work folder)
  bool cutChecked;   // whether cut copies of a loading input are checked
};
constexpr Reader kReaders[] = {
    {9, "fuzz-in.asf", true},    // Analect
    {18, "fuzz-in.dat", true},   // Brimrose
    {11, "fuzz-in.0", false},    // OPUS
    {16, "fuzz-in.asc", false},  // GWav
    {10, "fuzz-in.wav", false},  // HPWav
    {8, "fuzz-in.asd", true},    // Indico
    {17, "fuzz-lti.dat", true},  // LTI (no .ING beside it)
    {20, "fuzz-in.da", false},   // NSAS (no .CN beside it)
    {12, "fuzz-in.sp", true},    // PE spectrum
    {14, "fuzz-in.nir", true},   // PE NIR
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

// Little-endian words into a byte string.
void Put16(std::string* bytes, size_t at, unsigned value) {
  (*bytes)[at] = static_cast<char>(value & 0xFF);
  (*bytes)[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}
void PutF32(std::string* bytes, size_t at, float value) {
  std::memcpy(bytes->data() + at, &value, sizeof value);
}

// An LTI block of 2 samples of 4 points (range code 3).
std::string LtiMain() {
  std::string b(209 + 2 * 4 * 4, '\0');
  Put16(&b, 0, 2);
  Put16(&b, 2, 4);
  PutF32(&b, 4, 1000.0f);
  b[8] = 3;
  for (size_t i = 0; i < 8; ++i) PutF32(&b, 209 + 4 * i, static_cast<float>(i));
  return b;
}

// NSAS records of samples 1 and 3 (4 points each), announcing `constituents`.
std::string NsasMain(unsigned constituents) {
  std::string b;
  for (unsigned number : {1u, 3u}) {
    std::string r(256, '\0');
    Put16(&r, 2, number);
    std::memcpy(r.data() + 4, "SAMPLE   ", 9);
    Put16(&r, 14, 4);
    Put16(&r, 16, 1100);
    Put16(&r, 18, 1400);
    Put16(&r, 30, constituents);
    for (size_t i = 0; i < 4; ++i) PutF32(&r, 128 + 4 * i, static_cast<float>(number + i));
    b += r;
  }
  return b;
}

// A companion file and the main file it belongs to.
struct Companion {
  ULONG type;
  const char* main;       // the main file's name (in the work folder)
  const char* companion;  // the input's name beside it
};
constexpr Companion kCompanions[] = {
    {17, "fuzz-main.dat", "fuzz-main.ING"},  // LTI ingredients
    {20, "fuzz-main.da", "fuzz-main.CN"},    // NSAS constituents
};

// Opens a main file as `type` on a new root of the forest (the storage
// goes on to its companion) and drops what it loaded.
void OpenOnce(Forest* forest, FileTypes* types, const std::string& path, ULONG type) {
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  Storage* storage = fuzzdriver::NewStorage(forest, types, root);
  if (storage->Open(path.c_str(), type, 0) == type) storage->QuorlanePostLoad(0);
  fuzzdriver::Drop(storage);
  forest->Remove(root);
  if (void* e = err_IsError()) err_ClearAll(e);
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
    fuzzdriver::WriteInput(paths[i], data, size);
    OpenOnce(forest, types, paths[i], kReaders[i].type);
    if (!kReaders[i].cutChecked) continue;
    // Its own path: an LTI or NSAS copy keeps its companion beside it.
    const cutcheck::CopyLoad load{types, paths[i], kReaders[i].type, 0};
    std::vector<cutcheck::Array> whole;
    if (!cutcheck::LoadArrays(forest, load, data, size, &whole)) continue;
    if (const char* fault = cutcheck::CheckCuts(forest, load, whole, data, size, {size / 2, size - 1},
                                                cutcheck::Rule::kSameValuesInSameShapes)) {
      fuzzdriver::KeepAndAbort(fault, data, size);
    }
  }
  // The companions: the NSAS main file announces as many constituents as
  // the input's size gives (0 to 39, beyond the 32 a record holds).
  static const std::string lti = LtiMain();
  static const std::vector<std::string> companionPaths = [] {
    std::vector<std::string> p;
    for (const Companion& c : kCompanions) {
      p.push_back(fuzzdriver::WorkPath(c.main));
      p.push_back(fuzzdriver::WorkPath(c.companion));
    }
    return p;
  }();
  for (size_t i = 0; i < std::size(kCompanions); ++i) {
    const Companion& c = kCompanions[i];
    const std::string main = c.type == 17 ? lti : NsasMain(static_cast<unsigned>(size % 40));
    fuzzdriver::WriteInput(companionPaths[2 * i], reinterpret_cast<const uint8_t*>(main.data()), main.size());
    fuzzdriver::WriteInput(companionPaths[2 * i + 1], data, size);
    OpenOnce(forest, types, companionPaths[2 * i], c.type);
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
