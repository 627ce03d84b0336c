// Feeds arbitrary bytes to the read-only instrument spectrum readers
// (Analect, Brimrose, OPUS, GWav, HPWav, Indico, LTI, NSAS, PE spectrum,
// PE NIR) through a storage, as a client
// would: each input is opened as every one of those types. Every input must
// end in a load or a declared error: never a crash, a hang, an over-read or
// a leak.
#include <cstdint>
#include <fstream>
#include <string>

#include "foundation/ErrorStack.h"
#include "tests/warehouse/fuzz/FuzzDriver.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"

namespace {

struct Reader {
  ULONG type;
  const char* file;  // the input's name for this type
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

void RunOne(const uint8_t* data, size_t size) {
  // Error handling opens and halts with each input, so that the records and
  // handed-out texts of one input are all freed before the next: an input
  // then frees what it allocates, and the leak check stays quiet.
  const ULONG scope = err_StartErrorHandling();
  static FileTypes* types = new FileTypes;
  auto* forest = new Forest;
  for (const Reader& r : kReaders) {
    fuzzdriver::WriteInput(r.file, data, size);
    const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
    Storage* storage = fuzzdriver::NewStorage(forest, types, root);
    if (storage->Open(r.file, r.type, 0) == r.type) storage->QuorlanePostLoad(0);
    fuzzdriver::Drop(storage);
    forest->Remove(root);
    if (void* e = err_IsError()) err_ClearAll(e);
  }
  delete forest;
  err_HaltErrorHandling(scope);
}

}  // namespace

VELMARIN_FUZZ_TARGET(RunOne)
