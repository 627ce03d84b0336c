// What the HCA tests share: the data tables of tests/data/core as matrices,
// a run of the computation, the dendrogram read back (indices, sizes,
// similarities, heights), the clusters it names, and the memberships at k
// clusters.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/classification/hca/ClusterDataSet.h"
#include "algorithms/classification/hca/HCA.h"
#include "core/Matrix.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace hcatest {

// A table of tests/data/core (one header line, then numbers), one vector a
// row; the first and the last `dropFirst` / `dropLast` columns left out.
inline std::vector<std::vector<float>> ReadTable(const std::string& name, size_t dropFirst, size_t dropLast) {
  std::string folder = testsupport::TestDataFolder();
  if (folder.empty()) folder = "tests/data";
  std::ifstream in(folder + "/core/" + name);
  std::vector<std::vector<float>> rows;
  std::string line;
  if (!std::getline(in, line)) return rows;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<float> row;
    std::stringstream cells(line);
    std::string field;
    while (std::getline(cells, field, ',')) row.push_back(static_cast<float>(std::strtod(field.c_str(), nullptr)));
    if (row.size() < dropFirst + dropLast) continue;
    rows.emplace_back(row.begin() + static_cast<long>(dropFirst), row.end() - static_cast<long>(dropLast));
  }
  return rows;
}

// The samples (rows) by variables of a data name of the references: wine,
// gasoline, iris.
inline const std::vector<std::vector<float>>& Data(const std::string& name) {
  static std::map<std::string, std::vector<std::vector<float>>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  std::vector<std::vector<float>> rows;
  if (name == "wine") rows = ReadTable("wine.csv", 0, 1);
  if (name == "iris") rows = ReadTable("iris.csv", 0, 1);
  if (name == "gasoline") rows = ReadTable("gasoline.csv", 1, 0);
  return cache[name] = rows;
}

// A new matrix (reference count 0): one row per sample.
inline Matrix* MatrixOf(const std::vector<std::vector<float>>& rows) {
  const ULONG n = static_cast<ULONG>(rows.size()), p = rows.empty() ? 0 : static_cast<ULONG>(rows[0].size());
  Matrix* m = new Matrix(p, n);
  for (ULONG r = 1; r <= n; ++r)
    for (ULONG c = 1; c <= p; ++c) m->Set(c, r, rows[r - 1][c - 1]);
  return m;
}

struct Record {
  LONG hi = 0, lo = 0, n = 0;
  float sim = 0;
};

// One run's outcome.
struct Outcome {
  bool ok = false;
  LONG merges = 0;
  float maximum = 0;
  std::vector<Record> records;
  // The merge distances recovered from the similarities.
  std::vector<double> Heights() const {
    std::vector<double> h;
    for (const Record& r : records) h.push_back((1.0 - r.sim) * maximum);
    return h;
  }
};

inline Outcome Read(const HCA& hca) {
  Outcome o;
  o.merges = hca.GetMergeCount();
  o.maximum = hca.GetMaxDistance();
  if (const ClusterDataSet* d = hca.GetDendrogram())
    for (LONG i = 0; i < o.merges; ++i) {
      const ULONG r = static_cast<ULONG>(i);
      o.records.push_back({d->GetIdxHi(r), d->GetIdxLo(r), d->GetNumSamps(r), d->GetDist(r)});
    }
  return o;
}

// Runs HCA on `x` (taken and released).
inline Outcome RunHCA(Matrix* x, SCALING scaling, LONG linkage, bool linkSamples = true, LONG distance = EUCLIDEAN) {
  HCA hca;
  hca.SetXData(x);
  hca.SetOptions(scaling, linkage, linkSamples, distance);
  Outcome o;
  const bool ok = hca.Run();
  o = Read(hca);
  o.ok = ok;
  return o;
}

// The linkage code of a method name of the references.
inline LONG MethodCode(const std::string& name) {
  static const std::map<std::string, LONG> codes = {{"SINGLE", SINGLE},     {"CENTROID", CENTROID},
                                                    {"COMPLETE", COMPLETE}, {"INCREMENTAL", INCREMENTAL},
                                                    {"MEDIAN", MEDIAN},     {"GROUPAVG", GROUPAVG},
                                                    {"FLEXIBLE", FLEXIBLE}};
  auto it = codes.find(name);
  return it == codes.end() ? -1 : it->second;
}

// A cluster of the hierarchy: its smallest object (1-based) and its size.
using Cluster = std::pair<LONG, LONG>;
// A merge: its two clusters, the smaller-named first.
using Join = std::pair<Cluster, Cluster>;
inline Join MakeJoin(Cluster a, Cluster b) { return a < b ? Join{a, b} : Join{b, a}; }

// The joins of a dendrogram of n objects, in merge order.
inline std::vector<Join> Joins(const std::vector<Record>& records, LONG n) {
  std::vector<LONG> smallest(static_cast<size_t>(n) + 1), size(static_cast<size_t>(n) + 1, 1);
  for (LONG i = 1; i <= n; ++i) smallest[static_cast<size_t>(i)] = i;
  std::vector<Join> joins;
  for (const Record& r : records) {
    const size_t a = static_cast<size_t>(r.hi), b = static_cast<size_t>(r.lo);
    joins.push_back(MakeJoin({smallest[a], size[a]}, {smallest[b], size[b]}));
    smallest[a] = std::min(smallest[a], smallest[b]);
    size[a] += size[b];
  }
  return joins;
}

// The cluster label (the index that keeps the cluster) of every object
// after the first n - k merges.
inline std::vector<LONG> Memberships(const std::vector<Record>& records, LONG n, LONG k) {
  std::vector<LONG> label(static_cast<size_t>(n) + 1);
  for (LONG i = 1; i <= n; ++i) label[static_cast<size_t>(i)] = i;
  for (LONG s = 0; s < n - k && s < static_cast<LONG>(records.size()); ++s)
    for (LONG i = 1; i <= n; ++i)
      if (label[static_cast<size_t>(i)] == records[static_cast<size_t>(s)].lo)
        label[static_cast<size_t>(i)] = records[static_cast<size_t>(s)].hi;
  return std::vector<LONG>(label.begin() + 1, label.end());
}

// Whether two labellings make the same partition.
inline bool SamePartition(const std::vector<LONG>& x, const std::vector<LONG>& y) {
  if (x.size() != y.size()) return false;
  std::map<LONG, LONG> xy, yx;
  for (size_t i = 0; i < x.size(); ++i) {
    if (xy.emplace(x[i], y[i]).first->second != y[i] || yx.emplace(y[i], x[i]).first->second != x[i]) return false;
  }
  return true;
}

}  // namespace hcatest
