// Feeds arbitrary bytes to the native and ASCII readers (and saves what they
// accepted) through a storage, as a client would. Every input must end in
// success or a declared error: never a crash, a hang or a leak.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/StampedRecord.h"
#include "warehouse/Storage.h"
#include "warehouse/formats/AsciiIO.h"
#include "warehouse/formats/NativeIO.h"

namespace {

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A save into the native file that was loaded either replaces it by a file
// that loads again, or leaves it exactly as it was.
void SaveInPlace(FileTypes* types, Storage* storage, const std::string& input) {
  const std::string before = ReadFile(input);
  if (!storage->Save(0)) {
    if (ReadFile(input) != before) {
      std::fprintf(stderr, "a failed save changed %s\n", input.c_str());
      std::abort();
    }
    return;
  }
  // A forest of its own: the stored root index may be one that a root of
  // this forest holds.
  Forest fresh;
  const EXTERN_DATA_WAREHOUSE_ID root = fresh.AddChild(0, 0);
  auto* again = new Storage(&fresh, root, types);
  again->AddRef();
  if (again->Open(input.c_str(), 1, 0) != 1) {
    WriteFile("fuzz-failing-input.bin", reinterpret_cast<const uint8_t*>(before.data()), before.size());
    std::fprintf(stderr, "a saved native file does not load again (input kept as fuzz-failing-input.bin):\n");
    for (void* e = err_IsError(); e != nullptr; e = err_NextError(e)) {
      char* source = nullptr;
      ULONG code = 0;
      err_GetCode(e, code);
      err_GetSource(e, source);
      std::fprintf(stderr, "  %u %s\n", static_cast<unsigned>(code), source != nullptr ? source : "");
    }
    std::abort();
  }
  again->Close();
  again->Release();
}

// Opens `input` as `type` with `flags`, reads every payload and saves the
// tree into a new file of the same type (and a native file into itself).
void Exercise(Forest* forest, FileTypes* types, const std::string& input, ULONG type, ULONG flags) {
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  auto* storage = new Storage(forest, root, types);
  storage->AddRef();
  if (storage->Open(input.c_str(), type, flags) == type) {
    if (type == 1 && (flags & NativeIO::kLazyLoadFlag) != 0) SaveInPlace(types, storage, input);
    forest->ForEachInSubtree(root, [](void* f, EXTERN_DATA_WAREHOUSE_ID n) { static_cast<Forest*>(f)->GetData(n); },
                             forest);
    std::remove("fuzz-out.bin");
    auto* out = new Storage(forest, root, types);
    out->AddRef();
    if (out->Create("fuzz-out.bin", type)) out->Save(0);
    if (out->IsOpen()) out->Close();
    out->Release();
  }
  if (storage->IsOpen()) storage->Close();
  storage->Release();
  forest->Remove(root);
  if (void* e = err_IsError()) err_ClearAll(e);
}

void RunOne(const uint8_t* data, size_t size) {
  static const ULONG scope = err_StartErrorHandling();
  (void)scope;
  static FileTypes* types = new FileTypes;
  auto* forest = new Forest;
  WriteFile("fuzz-in.bin", data, size);
  Exercise(forest, types, "fuzz-in.bin", 1, 0);
  Exercise(forest, types, "fuzz-in.bin", 2, 0);
  Exercise(forest, types, "fuzz-in.bin", 1, NativeIO::kLazyLoadFlag);  // last: it may save into the input
  delete forest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunOne(data, size);
  return 0;
}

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
  std::remove("fuzz-records.qrl2");
  auto* out = new Storage(forest, root, &types);
  out->AddRef();
  if (out->Create("fuzz-records.qrl2", 1) && out->Save(0)) bytes = ReadFile("fuzz-records.qrl2");
  if (out->IsOpen()) out->Close();
  out->Release();
  delete forest;
  if (void* e = err_IsError()) err_ClearAll(e);
  err_HaltErrorHandling(scope);
  return bytes;
}

}  // namespace

// Without libFuzzer: mutate the seed files (byte flips, cuts, insertions,
// splices) for a bounded number of rounds.
constexpr unsigned kSecondsPerInput = 60;

int main(int argc, char** argv) {
  // One file given: run it once (to reproduce a failing input).
  if (argc == 2 && std::filesystem::is_regular_file(argv[1])) {
    const std::string input = ReadFile(argv[1]);
    RunOne(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    std::printf("%s: no failure\n", argv[1]);
    return 0;
  }
  const unsigned long rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  std::mt19937 random(argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1u);
  std::vector<std::string> seeds;
  for (const auto& e : std::filesystem::directory_iterator(VELMARIN_FUZZ_SEEDS)) {
    std::ifstream in(e.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) seeds.emplace_back("#D 2x2\n1 2\n3 4\n");
  if (std::string records = RecordSeed(); !records.empty()) seeds.push_back(records);
  // Native seeds: each table loaded and saved as a native project file.
  {
    const ULONG scope = err_StartErrorHandling();
    FileTypes types;
    auto* forest = new Forest;
    const size_t tables = seeds.size();
    for (size_t i = 0; i < tables; ++i) {
      WriteFile("fuzz-seed.txt", reinterpret_cast<const uint8_t*>(seeds[i].data()), seeds[i].size());
      const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
      auto* in = new Storage(forest, root, &types);
      in->AddRef();
      if (in->Open("fuzz-seed.txt", 2, 0) == 2) {
        in->Close();
        std::remove("fuzz-seed.qrl2");
        auto* out = new Storage(forest, root, &types);
        out->AddRef();
        if (out->Create("fuzz-seed.qrl2", 1) && out->Save(0)) {
          std::ifstream native("fuzz-seed.qrl2", std::ios::binary);
          seeds.emplace_back(std::istreambuf_iterator<char>(native), std::istreambuf_iterator<char>());
        }
        if (out->IsOpen()) out->Close();
        out->Release();
      }
      if (in->IsOpen()) in->Close();
      in->Release();
      forest->Remove(root);
    }
    delete forest;
    if (void* e = err_IsError()) err_ClearAll(e);
    err_HaltErrorHandling(scope);
  }
  for (unsigned long r = 0; r < rounds; ++r) {
    std::string s = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < edits && !s.empty(); ++k) {
      const size_t at = random() % s.size();
      switch (random() % 5) {
        case 0: s[at] = static_cast<char>(random()); break;
        case 1: s[at] ^= static_cast<char>(1u << (random() % 8)); break;
        case 2: s.resize(at); break;
        case 3: s.insert(at, 1 + random() % 8, static_cast<char>(random())); break;
        case 4: {
          const std::string& other = seeds[random() % seeds.size()];
          if (!other.empty()) s.replace(at, std::min<size_t>(s.size() - at, 16), other.substr(random() % other.size(), 16));
          break;
        }
      }
    }
    // An input that takes longer than this hangs the reader: the alarm ends
    // the program, and the input is left as fuzz-in.bin.
    ::alarm(kSecondsPerInput);
    RunOne(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    ::alarm(0);
  }
  std::printf("%lu inputs, no failure\n", rounds);
  return 0;
}
#endif
