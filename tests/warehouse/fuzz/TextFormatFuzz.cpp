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
// A CSV input that loads is also cut short (halfway, at nine tenths, one byte short and
// after its last whole line): each cut copy must be refused or hold only
// values the whole input holds at their places (a number cut short at the
// end cannot be told from a shorter number, so the last sample of a copy
// cut inside a number is left out of the comparison).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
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

// Every double below `node` (arrays of one or two dimensions), in tree and
// index order, as bits.
void CollectValues(Forest* forest, EXTERN_DATA_WAREHOUSE_ID node, std::vector<uint64_t>* out) {
  for (EXTERN_DATA_WAREHOUSE_ID child = forest->LastChild(node); child; child = forest->NextSibling(child)) {
    if (forest->GetTagRefType(child) == TAGREF_TYPE_NVECTOR_DOUBLE) {
      auto* a = static_cast<NVectorDouble*>(forest->GetData(child));
      const ULONG dims = a != nullptr ? a->GetNumDims() : 0;
      const ULONG rows = dims >= 1 ? a->GetHighMark(0) : 0;
      const ULONG columns = dims == 2 ? a->GetHighMark(1) : 1;
      out->push_back((static_cast<uint64_t>(rows) << 32) | columns);
      for (ULONG i = 0; dims >= 1 && dims <= 2 && i < rows; ++i) {
        for (ULONG j = 0; j < columns; ++j) {
          const double v = dims == 2 ? a->Get(i, j) : a->Get(i);
          uint64_t bits;
          std::memcpy(&bits, &v, sizeof bits);
          out->push_back(bits);
        }
      }
    }
    CollectValues(forest, child, out);
  }
}

// The values a load of `bytes` holds; false when it is refused.
bool LoadValues(Forest* forest, FileTypes* types, const uint8_t* bytes, size_t size, std::vector<uint64_t>* values) {
  fuzzdriver::WriteInput(kInput, bytes, size);
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  Storage* in = NewStorage(forest, types, root);
  const bool loaded = in->Open(kInput.c_str(), kType, 0) == kType;
  if (loaded) CollectValues(forest, root, values);
  Drop(in);
  forest->Clear(root);
  return loaded;
}

// The cut copies of an input that loaded must load its values or be refused.
void CheckCuts(FileTypes* types, const uint8_t* data, size_t size) {
  auto* forest = new Forest;
  std::vector<uint64_t> whole;
  // As for the save, very large loads are only read.
  if (LoadValues(forest, types, data, size, &whole) && whole.size() <= kSaveBudget) {
    size_t lastLine = size;
    while (lastLine > 0 && (data[lastLine - 1] == '\n' || data[lastLine - 1] == '\r')) --lastLine;
    const size_t beforeLastByte = lastLine > 0 ? lastLine - 1 : 0;
    while (lastLine > 0 && data[lastLine - 1] != '\n' && data[lastLine - 1] != '\r') --lastLine;
    for (size_t cut : {size / 2, lastLine, beforeLastByte}) {
      if (cut == 0 || cut >= size) continue;
      std::vector<uint64_t> part;
      if (LoadValues(forest, types, data, cut, &part) && part != whole) {
        fuzzdriver::KeepAndAbort("a cut copy loads values the whole input does not hold there", data, size);
      }
      if (void* e = err_IsError()) err_ClearAll(e);
    }
  }
  delete forest;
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
  constexpr ULONG kSpc = 7;
  if constexpr (kType == kSpc) {
    if (const char* fault = cutcheck::CheckCuts(forest, types, kInput, kType, data, size)) {
      fuzzdriver::KeepAndAbort(fault, data, size);
    }
  }
  delete forest;
  if (void* e = err_IsError()) err_ClearAll(e);
  if (kType == 15) CheckCuts(types, data, size);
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
