// HCA: hierarchical cluster analysis, the computation behind the HCA run
// object (CCoHCA). It scales X by columns, takes the samples (or, with link
// samples false, the variables: X is transposed) as the objects to cluster,
// builds the table of their Euclidean distances (or takes X itself as that
// table), merges the two closest clusters N - 1 times, updating the
// distances to the merged cluster by the linkage method, and records each
// merge in its dendrogram (ClusterDataSet), whose distances it finally
// turns into similarities 1 - distance / maximum distance.
//
// Merge order: the smallest distance of the table; among equal distances
// the pair with the greatest row index, then the greatest column index (the
// last one met when the valid rows 2..N are read in order, each from column
// 1 up). The merged cluster keeps the larger index a; the smaller index b
// disappears. Removed clusters are marked with -2.0 in the table.
//
// The search keeps each valid row's smallest cell (ties to the greatest
// column) and reads again only the rows whose smallest cell a merge
// touched, and the size of every cluster is kept per index, so that a run
// costs about N^2 cell visits after the distances; the pairs and sizes are
// those of a full scan of the table at every step. The table is one block
// of memory (on huge pages where the system grants them).
//
// SINGLE goes through the table like the other methods rather than through
// a minimum spanning tree of the distances: its value
// (d_ka + d_kb - |d_ka - d_kb|) / 2 in float is often not the smaller
// distance itself (the sum rounds), so its merge distances, and the order
// of merges whose distances are that close, are not the tree's.
//
// Errors (source "HCA"): those of AlgBase's checks, 20118 and 20119 for a
// distance table given as X that is not square or not left unscaled, 20032
// "Linkage Method" for a linkage outside 0..6 and "Scaling Method" for a
// scaling choice outside NOSCALE..PARETO, and error 20000 for a given
// distance table with a negative, missing or too large (1e38 or more) cell
// above its diagonal, or a step that finds no distance left to merge. A
// failed scaling or a failed distance update (a negative squared distance
// under a root) ends the run with false and no error of its own; the
// records written before stay.
#pragma once

#include <cstddef>
#include <vector>

#include "algorithms/framework/AlgBase.h"
#include "interfaces/IDoHCA.h"
#include "platwin/types.h"

class ClusterDataSet;
class Matrix;

class HCA : public AlgBase {
 public:
  // Every member 0 or null, link samples true.
  HCA();
  // Releases X and the dendrogram.
  ~HCA() override;
  HCA(const HCA&) = delete;
  HCA& operator=(const HCA&) = delete;

  // The data (samples as rows), held; Run scales it and may transpose it in
  // place.
  void SetXData(Matrix* X);
  void SetOptions(SCALING scaling, LONG linkage, bool linkSamples, LONG distance);

  bool CanRun();
  bool Run();

  // The last run's dendrogram (null before a run), the number of records
  // written and the largest merge distance (set at the end of a run).
  ClusterDataSet* GetDendrogram() const { return m_pDendrogram; }
  LONG GetMergeCount() const { return m_lMergeCount; }
  float GetMaxDistance() const { return m_fMaxDistance; }
  Matrix* GetX() const { return m_pX; }

  // The distance from the merged cluster (a with b, of na and nb objects,
  // merged at distance d) to cluster k (nk objects, the INCREMENTAL method
  // only; 0 otherwise) at distances dka and dkb from a and b. -1.0 when a
  // root would be taken of a negative number (or of one that is not a
  // number), 0 for a method above FLEXIBLE.
  static float Linkage(LONG method, ULONG na, ULONG nb, ULONG nk, float dka, float dkb, float d);

 private:
  // The merge loop over the distance table of n objects (rows[i - 1] holds
  // the cells (i, j), j < i, of row i).
  bool Merge(float* const* rows, ULONG n);
  // A given distance table with a negative, missing or too large cell: the
  // error, and false.
  static bool CheckGivenDistances(const float* const* rows, ULONG n);
  // The similarity conversion and the maximum distance.
  void ConvertToSimilarities();

  Matrix* m_pX = nullptr;
  ClusterDataSet* m_pDendrogram = nullptr;
  SCALING m_eScaling = NOSCALE;
  LONG m_lDistance = EUCLIDEAN;
  LONG m_lLinkage = SINGLE;
  bool m_bLinkSamples = true;
  LONG m_lMergeCount = 0;
  float m_fMaxDistance = 0.0f;
};
