// Feeds arbitrary bytes to the native and ASCII readers (and saves what they
// accepted) through a storage, as a client would. Every input must end in
// success or a declared error: never a crash, a hang or a leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"
#include "warehouse/formats/AsciiIO.h"
#include "warehouse/formats/NativeIO.h"

namespace {

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Opens `input` as `type` with `flags`, reads every payload and saves the
// tree into a new file of the same type.
void Exercise(Forest* forest, FileTypes* types, const std::string& input, ULONG type, ULONG flags) {
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  auto* storage = new Storage(forest, root, types);
  storage->AddRef();
  if (storage->Open(input.c_str(), type, flags) == type) {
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
  Exercise(forest, types, "fuzz-in.bin", 1, NativeIO::kLazyLoadFlag);
  Exercise(forest, types, "fuzz-in.bin", 2, 0);
  delete forest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunOne(data, size);
  return 0;
}

#ifndef VELMARIN_LIBFUZZER
// Without libFuzzer: mutate the seed files (byte flips, cuts, insertions,
// splices) for a bounded number of rounds.
int main(int argc, char** argv) {
  const unsigned long rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  std::mt19937 random(argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1u);
  std::vector<std::string> seeds;
  for (const auto& e : std::filesystem::directory_iterator(VELMARIN_FUZZ_SEEDS)) {
    std::ifstream in(e.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) seeds.emplace_back("#D 2x2\n1 2\n3 4\n");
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
    RunOne(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  std::printf("%lu inputs, no failure\n", rounds);
  return 0;
}
#endif
