// Feeds arbitrary bytes to the native, ASCII and model file readers (the
// model file tries native first, then the older binary model format) and
// saves what they accepted through a storage, as a client would; a copy of
// an accepted native or model input cut short is refused or holds only
// what the whole input holds at the same places. Every input must end in
// success or a declared error: never a crash, a hang or a leak. Built with
// libFuzzer, the input and the saves live on the RAM disk (WorkPath) and
// inputs are at most VELMARIN_FUZZ_MAX_LEN bytes; `--write-seeds <folder>`
// writes the generated native seeds (seeds/file).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "tests/warehouse/fuzz/CutCopyCheck.h"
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

// The work files: on the RAM disk when built with libFuzzer (see WorkPath).
const std::string kInput = fuzzdriver::WorkPath("fuzz-in.bin");
const std::string kOutput = fuzzdriver::WorkPath("fuzz-out.bin");
const std::string kCut = fuzzdriver::WorkPath("fuzz-cut.bin");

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

// Loads copies of the input cut at three quarters and by one byte as
// `type`: each is refused, or its arrays begin as the whole input's do.
void CheckCutCopies(Forest* forest, FileTypes* types, EXTERN_DATA_WAREHOUSE_ID root, ULONG type, const uint8_t* data,
                    size_t size) {
  if (const char* fault = cutcheck::CheckCuts(forest, {types, kCut, type, 0}, cutcheck::ArraysBelow(forest, root), data,
                                              size, {size * 3 / 4, size - 1}, cutcheck::Rule::kHeldByWhole)) {
    fuzzdriver::KeepAndAbort(fault, data, size);
  }
}

// Opens `input` as `type` with `flags`, reads every payload and saves the
// tree into a new file of the same type (and a native file into itself).
void Exercise(Forest* forest, FileTypes* types, const std::string& input, ULONG type, ULONG flags,
              const uint8_t* data, size_t size) {
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  Storage* storage = NewStorage(forest, types, root);
  // A model file (type 4) reports type 1 when it is native.
  if (storage->Open(input.c_str(), type, flags) != 0) {
    // The binary files (not the text tables, whose last number cut short
    // is still a number) refuse a cut copy or load only what the whole
    // file holds at the same places.
    if (type != 2 && flags == 0) CheckCutCopies(forest, types, root, type, data, size);
    if (type == 1 && (flags & NativeIO::kLazyLoadFlag) != 0) SaveInPlace(types, storage, input);
    forest->ForEachInSubtree(root, [](void* f, EXTERN_DATA_WAREHOUSE_ID n) { static_cast<Forest*>(f)->GetData(n); },
                             forest);
    fuzzdriver::SaveAs(forest, types, root, kOutput.c_str(), type);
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
  fuzzdriver::WriteInput(kInput, data, size);
  Exercise(forest, types, kInput, 1, 0, data, size);
  Exercise(forest, types, kInput, 2, 0, data, size);
  Exercise(forest, types, kInput, 4, 0, data, size);
  Exercise(forest, types, kInput, 1, NativeIO::kLazyLoadFlag, data, size);  // last: it may save into the input
  delete forest;
  err_HaltErrorHandling(scope);
}

}  // namespace

VELMARIN_FUZZ_ENTRY(RunOne)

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
  const std::string saved = fuzzdriver::WorkPath("fuzz-records.qrl2");
  std::string bytes;
  if (fuzzdriver::SaveAs(forest, &types, root, saved.c_str(), 1)) bytes = ReadInput(saved);
  std::remove(saved.c_str());
  delete forest;
  if (void* e = err_IsError()) err_ClearAll(e);
  err_HaltErrorHandling(scope);
  return bytes;
}

// The regular files of a folder (not its subfolders) in name order.
std::vector<std::filesystem::path> FilesIn(const char* folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator(folder, error)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Native files no larger than this are kept as seeds.
constexpr size_t kLargestNativeSeed = 4096;

// The native project files made from the other seeds, by name: a project
// with records, and each text table (tests/data/warehouse/*.txt, loaded as
// ASCII) and each model file (of the older format, loaded as a model) saved
// as a native file, those that save in at most kLargestNativeSeed bytes. Of
// the small one-model seeds one model a kind is taken: the newest version
// up to 4.02 whose native file fits (a native model file of every kind).
std::vector<std::pair<std::string, std::string>> NativeSeeds() {
  std::vector<std::pair<std::string, std::string>> made;
  if (std::string records = RecordSeed(); !records.empty()) made.emplace_back("native_records.qrl2", records);
  struct Source {
    std::filesystem::path path;
    ULONG type;
    std::string kind;  // of a one-model seed: the first of its kind that fits is kept
    int version;
  };
  std::vector<Source> sources;
  for (const auto& f : FilesIn(VELMARIN_FUZZ_SEEDS)) sources.push_back({f, 2, "", 0});
  for (const auto& f : FilesIn(VELMARIN_FUZZ_MODEL_SEEDS)) sources.push_back({f, 4, "", 0});
  std::vector<Source> oneModel;
  for (const auto& f : FilesIn(VELMARIN_FUZZ_MADE_SEEDS)) {
    const std::string stem = f.stem().string();  // model_<kind>_<version>
    const size_t cut = stem.rfind('_');
    if (stem.rfind("model_", 0) != 0 || f.extension() != ".mod" || cut <= 6) continue;
    const int version = std::atoi(stem.c_str() + cut + 1);
    if (version <= 402) oneModel.push_back({f, 4, stem.substr(6, cut - 6), version});
  }
  std::sort(oneModel.begin(), oneModel.end(), [](const Source& a, const Source& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.version > b.version;
  });
  sources.insert(sources.end(), oneModel.begin(), oneModel.end());
  std::vector<std::string> kindsKept;
  const ULONG scope = err_StartErrorHandling();
  FileTypes types;
  auto* forest = new Forest;
  const std::string saved = fuzzdriver::WorkPath("fuzz-seed.qrl2");
  for (const Source& source : sources) {
    const std::filesystem::path& path = source.path;
    const ULONG type = source.type;
    if (!source.kind.empty() &&
        std::find(kindsKept.begin(), kindsKept.end(), source.kind) != kindsKept.end())
      continue;
    const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
    Storage* in = NewStorage(forest, &types, root);
    // A model tree is saved as a model file (written in the native format).
    if (in->Open(path.c_str(), type, 0) != 0) {
      if (fuzzdriver::SaveAs(forest, &types, root, saved.c_str(), type == 4 ? 4 : 1)) {
        std::string bytes = ReadInput(saved);
        if (!bytes.empty() && bytes.size() <= kLargestNativeSeed) {
          made.emplace_back("native_" + path.stem().string() + ".qrl2", std::move(bytes));
          if (!source.kind.empty()) kindsKept.push_back(source.kind);
        }
      }
      std::remove(saved.c_str());
    }
    Drop(in);
    forest->Remove(root);
    if (void* e = err_IsError()) err_ClearAll(e);
  }
  delete forest;
  err_HaltErrorHandling(scope);
  return made;
}

// `<target> --write-seeds <folder>` writes the native seeds into the folder
// and ends the program; false for any other command line. The seeds in
// tests/warehouse/fuzz/seeds/file were written so; write them again there
// when the native format changes.
bool WriteSeeds(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--write-seeds") return false;
  std::filesystem::create_directories(argv[2]);
  const auto seeds = NativeSeeds();
  for (const auto& [name, bytes] : seeds) {
    fuzzdriver::WriteInput((std::filesystem::path(argv[2]) / name).string(),
                           reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu native seeds written to %s\n", seeds.size(), argv[2]);
  return true;
}

}  // namespace

#ifdef VELMARIN_LIBFUZZER
// Before libFuzzer reads its options: --write-seeds (see WriteSeeds), and
// the longest input, -max_len=VELMARIN_FUZZ_MAX_LEN unless the command line
// gives one. Without it libFuzzer takes the longest seed (31 KB of an older
// model file holding every version of a kind), and every input pays the
// ASCII reader and writer for each of its bytes; the one-model seeds
// (seeds/file) reach the same parse steps within the limit, and longer
// seeds are cut to it. Inputs given as files (a replay) are run whole.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (WriteSeeds(*argc, *argv)) std::exit(0);
  bool folders = false;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = (*argv)[i];
    std::error_code error;
    if (arg[0] != '-' && std::filesystem::is_directory(arg, error)) folders = true;
  }
  if (folders) fuzzdriver::AddDefaultMaxLen(argc, argv, VELMARIN_FUZZ_MAX_LEN);
  return 0;
}
#else
// Mutates the files of the seed folders (the text tables, the model files,
// the one-model and native seeds) for a bounded number of rounds, replays
// one input, or writes the native seeds.
int main(int argc, char** argv) {
  if (WriteSeeds(argc, argv)) return 0;
  return fuzzdriver::Run(
      argc, argv,
      [] {
        std::vector<std::string> seeds = fuzzdriver::ReadSeeds(VELMARIN_FUZZ_SEEDS);
        for (const char* folder : {VELMARIN_FUZZ_MODEL_SEEDS, VELMARIN_FUZZ_MADE_SEEDS}) {
          for (std::string& s : fuzzdriver::ReadSeeds(folder)) seeds.push_back(std::move(s));
        }
        if (seeds.empty()) seeds.emplace_back("#D 2x2\n1 2\n3 4\n");
        return seeds;
      },
      &RunOne);
}
#endif
