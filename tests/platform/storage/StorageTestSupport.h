// Shared helpers of the structured-storage tests: fixture paths, OLE path
// strings, whole-stream reads and stream listings.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platwin/platwin.h"
#include "tests/support/PlatformTestSupport.h"

inline std::string fixturePath(const std::string& name) {
  const char* root = std::getenv("VELMARIN_TESTDATA");
  return std::string(root ? root : "tests/data") + "/platform/storage/" + name;
}

// OLE path strings from UTF-8.
using testsupport::Wide;

inline std::vector<std::uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Reads a stream from its current position to the end in chunks of an
// awkward size; false when a read fails.
inline bool readStream(IStream* stream, std::vector<std::uint8_t>& out, ULONG chunk = 1000) {
  out.clear();
  std::vector<std::uint8_t> buffer(chunk);
  for (;;) {
    ULONG got = 0;
    if (FAILED(stream->Read(buffer.data(), chunk, &got))) return false;
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    if (got < chunk) return true;
  }
}

struct Listed {
  std::vector<std::string> path;  // storages, then the stream
  std::uint64_t length;
  std::string sha256;
};

// Reads "<a/b/stream>\t<length>\t<sha256>" lines written by make_fixtures.py.
inline std::vector<Listed> readListing(const std::string& file) {
  std::vector<Listed> out;
  std::ifstream in(fixturePath(file));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string path, length, digest;
    std::getline(fields, path, '\t');
    std::getline(fields, length, '\t');
    std::getline(fields, digest, '\t');
    Listed l{{}, std::stoull(length), digest};
    std::istringstream parts(path);
    for (std::string p; std::getline(parts, p, '/');) l.path.push_back(p);
    out.push_back(l);
  }
  return out;
}

// Opens the stream at `path` below `root` (intermediate storages released).
inline HRESULT openPath(IStorage* root, const std::vector<std::string>& path, DWORD mode, IStream** stream) {
  IStorage* at = root;
  at->AddRef();
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    IStorage* next = nullptr;
    HRESULT hr = at->OpenStorage(Wide(path[k]).c_str(), nullptr, mode, nullptr, 0, &next);
    at->Release();
    if (FAILED(hr)) return hr;
    at = next;
  }
  HRESULT hr = at->OpenStream(Wide(path.back()).c_str(), nullptr, mode, 0, stream);
  at->Release();
  return hr;
}
