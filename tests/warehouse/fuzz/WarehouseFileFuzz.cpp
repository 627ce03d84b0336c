// Feeds arbitrary bytes to the native, ASCII and model file readers (the
// model file tries native first, then the older binary model format) and
// saves what they accepted through a storage, as a client would. Every input must end in
// success or a declared error: never a crash, a hang or a leak.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "tests/warehouse/fuzz/FuzzDriver.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/StampedRecord.h"
#include "warehouse/Storage.h"
#include "warehouse/formats/AsciiIO.h"
#include "warehouse/formats/NativeIO.h"

namespace {

using fuzzdriver::Drop;
using fuzzdriver::NewStorage;
using fuzzdriver::ReadInput;

// A save into the native file that was loaded either replaces it by a file
// that loads again, or leaves it exactly as it was.
void SaveInPlace(FileTypes* types, Storage* storage, const std::string& input) {
  const std::string before = ReadInput(input);
  if (!storage->Save(0)) {
    if (ReadInput(input) != before) {
      std::fprintf(stderr, "a failed save changed %s\n", input.c_str());
      std::abort();
    }
    return;
  }
  // A forest of its own: the stored root index may be one that a root of
  // this forest holds.
  Forest fresh;
  const EXTERN_DATA_WAREHOUSE_ID root = fresh.AddChild(0, 0);
  Storage* again = NewStorage(&fresh, types, root);
  if (again->Open(input.c_str(), 1, 0) != 1) {
    fuzzdriver::KeepAndAbort("a saved native file does not load again",
                             reinterpret_cast<const uint8_t*>(before.data()), before.size());
  }
  Drop(again);
}

// Opens `input` as `type` with `flags`, reads every payload and saves the
// tree into a new file of the same type (and a native file into itself).
void Exercise(Forest* forest, FileTypes* types, const std::string& input, ULONG type, ULONG flags) {
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  Storage* storage = NewStorage(forest, types, root);
  // A model file (type 4) reports type 1 when it is native.
  if (storage->Open(input.c_str(), type, flags) != 0) {
    if (type == 1 && (flags & NativeIO::kLazyLoadFlag) != 0) SaveInPlace(types, storage, input);
    forest->ForEachInSubtree(root, [](void* f, EXTERN_DATA_WAREHOUSE_ID n) { static_cast<Forest*>(f)->GetData(n); },
                             forest);
    fuzzdriver::SaveAs(forest, types, root, "fuzz-out.bin", type);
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
  fuzzdriver::WriteInput("fuzz-in.bin", data, size);
  Exercise(forest, types, "fuzz-in.bin", 1, 0);
  Exercise(forest, types, "fuzz-in.bin", 2, 0);
  Exercise(forest, types, "fuzz-in.bin", 4, 0);
  Exercise(forest, types, "fuzz-in.bin", 1, NativeIO::kLazyLoadFlag);  // last: it may save into the input
  delete forest;
  err_HaltErrorHandling(scope);
}

}  // namespace

VELMARIN_FUZZ_ENTRY(RunOne)

#ifndef VELMARIN_LIBFUZZER
namespace {

// A native project with payload records: stamps, string arrays, a third
// child, and a record carried by two nodes.
std::string RecordSeed() {
  const ULONG scope = err_StartErrorHandling();
  FileTypes types;
  auto* forest = new Forest;
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  auto add = [&](LONG label, TagRef* payload) {
    const EXTERN_DATA_WAREHOUSE_ID node = forest->AddChild(root, 0);
    forest->LabelData(node, label);
    forest->SetData(node, payload);
  };
  auto* names = new NStringChar(1, 2);
  names->Set("alpha", 0);
  names->Set("beta", 1);
  auto* rec = new StampedRecord1034(1);
  rec->SetStrings(names);
  auto* third = new NStringChar(1, 1);
  third->Set("third", 0);
  rec->SetThirdChild(third);
  add(edttRESULT, rec);
  auto* shared = new StampedRecord1031(0, TAGREF_TYPE_STAMPED_1032);
  shared->m_dField4 = 2.5;
  add(edttRESULT, shared);
  add(edttRESULT, shared);
  add(edttRESULT, new StampedRecord1023);
  auto* values = new NVectorFloat(2, 3, 2);
  for (ULONG i = 0; i < 3; ++i) values->Set(1.5f * i, i, 1);
  add(edttXVAR_DATA, values);
  std::string bytes;
  if (fuzzdriver::SaveAs(forest, &types, root, "fuzz-records.qrl2", 1)) bytes = ReadInput("fuzz-records.qrl2");
  delete forest;
  if (void* e = err_IsError()) err_ClearAll(e);
  err_HaltErrorHandling(scope);
  return bytes;
}

// Without libFuzzer: the seed files, a native project with records, and
// each table loaded and saved as a native project file.
std::vector<std::string> MakeSeeds() {
  std::vector<std::string> seeds = fuzzdriver::ReadSeeds(VELMARIN_FUZZ_SEEDS);
  // The model files of the older binary format (tests/data/warehouse/models).
  for (std::string& m : fuzzdriver::ReadSeeds(VELMARIN_FUZZ_SEEDS "/models")) seeds.push_back(std::move(m));
  if (seeds.empty()) seeds.emplace_back("#D 2x2\n1 2\n3 4\n");
  if (std::string records = RecordSeed(); !records.empty()) seeds.push_back(records);
  {
    const ULONG scope = err_StartErrorHandling();
    FileTypes types;
    auto* forest = new Forest;
    const size_t tables = seeds.size();
    for (size_t i = 0; i < tables; ++i) {
      fuzzdriver::WriteInput("fuzz-seed.txt", reinterpret_cast<const uint8_t*>(seeds[i].data()), seeds[i].size());
      const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
      Storage* in = NewStorage(forest, &types, root);
      if (in->Open("fuzz-seed.txt", 2, 0) == 2) {
        in->Close();
        if (fuzzdriver::SaveAs(forest, &types, root, "fuzz-seed.qrl2", 1)) seeds.push_back(ReadInput("fuzz-seed.qrl2"));
      }
      Drop(in);
      forest->Remove(root);
    }
    delete forest;
    if (void* e = err_IsError()) err_ClearAll(e);
    err_HaltErrorHandling(scope);
  }
  return seeds;
}

}  // namespace

// Mutates the seeds for a bounded number of rounds, or replays one input.
int main(int argc, char** argv) { return fuzzdriver::Run(argc, argv, &MakeSeeds, &RunOne); }
#endif
