// What bench_io and bench_host_road share: the synthetic tables, the files
// written for both sides, the run of io_reference.py and the comparison
// counters. Header only; the host program links only the platform layer.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/support/BenchReference.h"

namespace iobench {

constexpr unsigned long kSamples = 10000, kVariables = 2000;
constexpr unsigned long kTextSamples = 5000, kTextVariables = 500;
constexpr long kWindow = 11;

struct Context {
  std::string python = "/usr/bin/python3";
  std::string folder;
  std::map<std::string, double> refs;
  std::string library;
};

inline Context& Ctx() {
  static Context c;
  return c;
}

// Spectrum-like values: each sample a scaled and shifted ideal curve plus
// noise (fixed seed).
inline std::vector<float> Ideal(unsigned long variables) {
  std::vector<float> v(variables);
  for (unsigned long j = 0; j < variables; ++j)
    v[j] = 1.0f + 0.8f * std::sin(0.011f * j) +
           0.3f * std::exp(-0.5f * std::pow((static_cast<float>(j) - 0.6f * variables) / 40.0f, 2.0f));
  return v;
}

// The table variable by variable (each variable's samples contiguous), as
// the store keeps it and as the host's arrays cross; `shifts` (when given)
// gets each sample's offset, a response to model.
inline std::vector<float> Table(unsigned long samples, unsigned long variables, std::vector<float>* shifts = nullptr) {
  std::mt19937 gen(30);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::uniform_real_distribution<float> scale(0.8f, 1.2f), shift(-0.1f, 0.1f);
  const std::vector<float> ideal = Ideal(variables);
  std::vector<float> a(samples), b(samples);
  for (unsigned long s = 0; s < samples; ++s) {
    a[s] = shift(gen);
    b[s] = scale(gen);
  }
  std::vector<float> x(static_cast<size_t>(samples) * variables);
  for (unsigned long j = 0; j < variables; ++j)
    for (unsigned long s = 0; s < samples; ++s)
      x[static_cast<size_t>(j) * samples + s] = a[s] + b[s] * ideal[j] + noise(gen);
  if (shifts != nullptr) *shifts = a;
  return x;
}

inline std::string PathOf(const char* name) { return Ctx().folder + "/" + name; }

// The text tables: sample by sample, "%.6e" values; ASCII a bare grid of
// blank-separated numbers, CSV with a name line and a name per sample.
inline bool WriteText() {
  const std::vector<float> x = Table(kTextSamples, kTextVariables);
  FILE* ascii = std::fopen(PathOf("table.txt").c_str(), "wb");
  FILE* csv = std::fopen(PathOf("table.csv").c_str(), "wb");
  if (!ascii || !csv) return false;
  std::fprintf(csv, "sample");
  for (unsigned long j = 1; j <= kTextVariables; ++j) std::fprintf(csv, ",v%lu", j);
  std::fprintf(csv, "\n");
  char value[32];
  for (unsigned long s = 0; s < kTextSamples; ++s) {
    std::fprintf(csv, "s%lu", s + 1);
    for (unsigned long j = 0; j < kTextVariables; ++j) {
      std::snprintf(value, sizeof value, "%.6e", x[static_cast<size_t>(j) * kTextSamples + s]);
      std::fprintf(ascii, j ? " %s" : "%s", value);
      std::fprintf(csv, ",%s", value);
    }
    std::fprintf(ascii, "\n");
    std::fprintf(csv, "\n");
  }
  return std::fclose(ascii) == 0 && std::fclose(csv) == 0;
}

// A new temporary folder with the raw table, the ideal spectrum and the
// text tables.
inline bool WriteCommonFiles() {
  Ctx().folder = benchref::TempFolder("iobench");
  if (Ctx().folder.empty()) return false;
  const std::vector<float> x = Table(kSamples, kVariables);
  const std::vector<float> ideal = Ideal(kVariables);
  return benchref::WriteFloats(PathOf("store.f32"), {{x.data(), x.size()}}) &&
         benchref::WriteFloats(PathOf("ideal.f32"), {{ideal.data(), ideal.size()}}) && WriteText();
}

inline void RemoveFiles() {
  const std::string cleanup = "rm -rf '" + Ctx().folder + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", Ctx().folder.c_str());
}

// Runs io_reference.py on the folder's files; false when it failed.
inline bool RunReferences() {
  Context& c = Ctx();
  if (c.python == "off") return true;
  const std::string args = "'" + c.folder + "' " + std::to_string(kSamples) + " " + std::to_string(kVariables) + " " +
                           std::to_string(kTextSamples) + " " + std::to_string(kTextVariables) + " " +
                           std::to_string(kWindow);
  return benchref::RunScript(benchref::ScriptCommand(c.python, IO_REFERENCE_SCRIPT, args), &c.library,
                             [&c](const char* line) {
                               char key[64];
                               double ms;
                               if (std::sscanf(line, "%63s %lf", key, &ms) != 2) return false;
                               c.refs[key] = ms;
                               return true;
                             });
}

// Counters ref_ms and vs_ref (ours / reference) of a case.
inline void Compare(benchmark::State& state, const char* reference, double oursMs) {
  auto it = Ctx().refs.find(reference);
  if (it == Ctx().refs.end()) return;
  state.counters["ref_ms"] = it->second;
  state.counters["vs_ref"] = oursMs / it->second;
}

// Takes --python=<path> out of the arguments and starts Google Benchmark.
inline void Initialize(int* argc, char** argv) {
  int kept = 0;
  for (int i = 0; i < *argc; ++i) {
    if (std::strncmp(argv[i], "--python=", 9) == 0) {
      Ctx().python = argv[i] + 9;
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  benchmark::Initialize(argc, argv);
}

}  // namespace iobench
