// Feeds arbitrary bytes to one format's reader (CSV, JCAMP-DX, SPC or
// ChemStation, chosen when the target is built: VELMARIN_FUZZ_FILE_TYPE and
// _EXTENSION) through a storage, as a client would, and saves what it
// accepted (unless it is very large, see kSaveBudget) into a new file of the
// same type, which must load again. Every input must end in success or a
// declared error: never a crash, a hang, an over-read or a leak. SPC inputs
// that load are also cut (CutCopyCheck.h): a cut copy that loads must hold
// the input's values wherever it keeps the input's shapes.
//
// JCAMP-DX inputs that load are also cut (in half, before their last line,
// inside their last byte but the line end): a cut copy that loads must hold
// exactly the values of the whole input at the same places, since what a
// cut takes away is never made up.
//
// A CSV input that loads is also cut short (halfway, at nine tenths, one
// byte short and after its last whole line): each cut copy must be refused
// or hold only values the whole input holds at their places, by the damage
// harness's table rule (a number cut short at the end cannot be told from a
// shorter number, so the last sample of a copy cut inside a number is left
// out of the comparison).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "tests/warehouse/fuzz/CutCopyCheck.h"
#include "tests/warehouse/fuzz/FuzzDriver.h"
#include "tests/warehouse/support/Damage.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"

namespace {

constexpr ULONG kType = VELMARIN_FUZZ_FILE_TYPE;
const std::string kInput = fuzzdriver::WorkPath((std::string("fuzz-in.") + VELMARIN_FUZZ_FILE_EXTENSION).c_str());
const std::string kSaved = fuzzdriver::WorkPath((std::string("fuzz-out.") + VELMARIN_FUZZ_FILE_EXTENSION).c_str());
const std::string kCut = fuzzdriver::WorkPath((std::string("fuzz-cut.") + VELMARIN_FUZZ_FILE_EXTENSION).c_str());
// The readers whose cut copies are checked against the whole input.
constexpr bool kChecksCuts = kType == 21;

using fuzzdriver::Drop;
using fuzzdriver::NewStorage;

// The largest load (numeric values below the root) that is saved and
// loaded again. A few hundred bytes of compressed JCAMP-DX (DUP runs) may
// hold the 16M points the reader takes; writing that back and reading the
// 30 MB written takes seconds without being a fault, and the writer's and
// second reader's work on one value is the same whatever their number, so
// such loads are only read. 65,536 values is far above what the seeds hold.
constexpr unsigned long long kSaveBudget = 1u << 16;

// The cut copies of an accepted SPC or JCAMP-DX input (see the top).
void CheckCutsOf(Forest* forest, FileTypes* types, EXTERN_DATA_WAREHOUSE_ID root, const uint8_t* data, size_t size) {
  constexpr ULONG kSpc = 7, kJcamp = 15;
  const cutcheck::CopyLoad load{types, kCut, kType, 0};
  const char* fault = nullptr;
  if constexpr (kType == kSpc) {
    fault = cutcheck::CheckCuts(forest, load, cutcheck::ArraysBelow(forest, root), data, size, {size / 2, size - 1},
                                cutcheck::Rule::kSameValuesInSameShapes);
  } else if constexpr (kType == kJcamp) {
    // As for the save, very large loads are only read.
    if (fuzzdriver::NumbersBelow(forest, root) > kSaveBudget) return;
    size_t lastLine = size;
    while (lastLine > 0 && (data[lastLine - 1] == '\n' || data[lastLine - 1] == '\r')) --lastLine;
    const size_t beforeLastByte = lastLine > 0 ? lastLine - 1 : 0;
    while (lastLine > 0 && data[lastLine - 1] != '\n' && data[lastLine - 1] != '\r') --lastLine;
    fault = cutcheck::CheckCuts(forest, load, cutcheck::ArraysBelow(forest, root), data, size,
                                {size / 2, lastLine, beforeLastByte}, cutcheck::Rule::kEqual);
  }
  if (fault != nullptr) fuzzdriver::KeepAndAbort(fault, data, size);
}

// Loads cut copies of an input that loaded as `whole` (see the top).
void CheckCutCopies(Forest* forest, FileTypes* types, const uint8_t* data, size_t size,
                    const whtest::TableSnapshot& whole) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t lastLineEnd = size >= 2 ? bytes.find_last_of("\r\n", size - 2) : std::string::npos;
  const size_t cuts[] = {size / 2, size - size / 10, size - 1, lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1};
  for (const size_t cut : cuts) {
    if (cut == 0 || cut >= size) continue;
    const std::string copy = bytes.substr(0, cut);
    fuzzdriver::WriteInput(kCut, reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
    const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
    Storage* part = NewStorage(forest, types, root);
    if (part->Open(kCut.c_str(), kType, 0) == kType) {
      const whtest::TableSnapshot loaded = whtest::Snapshot(forest, root);
      const bool numberCut = whtest::CutInsideANumber(bytes, copy);
      if (!whtest::Faithful(whole, numberCut ? whtest::WithoutLastSample(loaded) : loaded).empty()) {
        fuzzdriver::KeepAndAbort("a cut copy loads a value that the whole input does not hold at that place", data,
                                 size);
      }
    }
    Drop(part);
    forest->Remove(root);
  }
}

void RunOne(const uint8_t* data, size_t size) {
  // Error handling opens and halts with each input, so that the records and
  // handed-out texts of one input are all freed before the next: an input
  // then frees what it allocates, and the leak check stays quiet.
  const ULONG scope = err_StartErrorHandling();
  static FileTypes* types = new FileTypes;
  auto* forest = new Forest;
  fuzzdriver::WriteInput(kInput, data, size);
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  Storage* in = NewStorage(forest, types, root);
  if (in->Open(kInput.c_str(), kType, 0) == kType) {
    if (kChecksCuts) CheckCutCopies(forest, types, data, size, whtest::Snapshot(forest, root));
    CheckCutsOf(forest, types, root, data, size);
    in->QuorlanePostLoad(0);
    if (fuzzdriver::NumbersBelow(forest, root) <= kSaveBudget &&
        fuzzdriver::SaveAs(forest, types, root, kSaved.c_str(), kType)) {
      Storage* reload = NewStorage(forest, types, forest->AddChild(0, 0));
      // A file the writer made from an accepted input that the reader
      // refuses is a fault of one or the other.
      if (reload->Open(kSaved.c_str(), kType, 0) != kType) {
        fuzzdriver::KeepAndAbort("a saved file does not load again", data, size);
      }
      Drop(reload);
    }
  }
  Drop(in);
  delete forest;
  if (void* e = err_IsError()) err_ClearAll(e);
  err_HaltErrorHandling(scope);
}

}  // namespace

#if defined(VELMARIN_LIBFUZZER) && defined(VELMARIN_FUZZ_MAX_LEN)
// The longest input libFuzzer makes, unless the command line gives its own
// -max_len: without it libFuzzer takes the longest seed, and every point of
// a long input costs the reader, the writer and the second reader their
// work. Longer seeds are cut to it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzdriver::AddDefaultMaxLen(argc, argv, VELMARIN_FUZZ_MAX_LEN);
  return 0;
}
#endif

VELMARIN_FUZZ_TARGET(RunOne)
