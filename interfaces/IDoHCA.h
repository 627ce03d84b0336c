// The HCA run object of the algorithm suite (class CoHCA): clusters the
// samples (or the variables) of a warehouse subset hierarchically (RunDW)
// and hands the dendrogram out as an array of CLUSTER_INFO records
// (GetClusterDataSA), one per merge, whose mrDist holds the similarity
// 1 - distance / maximum distance; the maximum distance comes separately.
//
// The object keeps no run state: RunDW may be called again and replaces the
// dendrogram. It builds no model and writes nothing under the options node.
// RunDW applies the transform recipe and helper items the host stored with
// the data (IForAlgRun::AddTransformOptions and the Add... helpers). The
// array-based Run, the object's own recipe (Initialize,
// SetTransformHelper), CancelRun and GetProgress are not implemented
// (E_NOTIMPL). Failures answer E_FAIL with the error texts as the thread's
// error information.
#pragma once

#include "interfaces/AlgOptionRecords.h"
#include "interfaces/Calvex.h"
#include "interfaces/TransformOpts.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// eLinkageMethod of ROptHCAstruct: how the distance from a merged cluster
// to every other cluster is formed (MAX_CLUSTERING is the count).
enum LinkageMethod : LONG {
  SINGLE = 0,       // the smaller of the two distances
  CENTROID = 1,     // the distance between the centroids
  COMPLETE = 2,     // the larger of the two distances
  // Ward: sqrt(2 dSS), dSS = na nb / (na + nb) |ca - cb|^2 the increase of the
  // within-cluster sum of squares that merging clusters a and b (sizes na,
  // nb, centroids ca, cb) makes; scipy's ward height, and for two samples
  // their distance.
  INCREMENTAL = 3,
  MEDIAN = 4,       // the centroid distance with equal weights for the two merged clusters
  GROUPAVG = 5,     // the mean of the distances between the members
  FLEXIBLE = 6,     // the flexible strategy with beta -0.25
  MAX_CLUSTERING = 7,
};

// eDistance of ROptHCAstruct. EUCLIDEAN_SKIPINIT takes X as the square table
// of the distances themselves (the cells above the diagonal: column index
// greater than row index); it needs the scaling NOSCALE. MAX_DISTANCE and
// INVALID_DISTANCE are taken as EUCLIDEAN.
enum DistanceMetric : LONG {
  EUCLIDEAN = 0,
  EUCLIDEAN_SKIPINIT = 1,
  MAX_DISTANCE = 2,
  INVALID_DISTANCE = 3,
};

// One merge of the dendrogram (16 bytes): the larger 1-based index of the
// merged pair (the merged cluster keeps it), the smaller one (it
// disappears), the number of objects in the new cluster, and the
// similarity of the merge.
struct CLUSTER_INFO {
  LONG idxHi;
  LONG idxLo;
  LONG nSamps;
  FLOAT mrDist;
};

static_assert(sizeof(CLUSTER_INFO) == 16);

// {DC6588E3-9CF5-11D7-90EA-00104B317D58}: the record type of the suite's
// type library (LIBID_Calvex 1.0), registered as the server loads.
inline constexpr GUID GUID_CLUSTER_INFO = {0xDC6588E3, 0x9CF5, 0x11D7, {0x90, 0xEA, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};

// ---- Interface identifier ---------------------------------------------------------
// Derived from the class identifier of CoHCA ({B0934992-...}) as those of
// the PLS run object are from CoPLS's.

// {B0934991-A1EE-11D7-90EF-00104B317D58}
inline constexpr IID IID_IDoHCA = {0xB0934991, 0xA1EE, 0x11D7, {0x90, 0xEF, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};

// ---- IDoHCA -----------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IDoHCA : IUnknown {
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                                       LONG NumRows) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, ROptHCAstruct* Options,
                                        SAFEARRAY** ColumnBitmap) = 0;
  // The dendrogram of the last run: the maximum merge distance, the number
  // of merges and a new array (the caller's) of that many CLUSTER_INFO
  // records, VT_RECORD, indexed from 0.
  virtual HRESULT STDMETHODCALLTYPE GetClusterDataSA(FLOAT* pMaxDist, LONG* pNumRecs, SAFEARRAY** ppsaResult) = 0;
  // Clusters the X of the subset above the ALGRUN_OPTIONS node `dwhOptions`;
  // with a record, its options are stored on the node first.
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, ROptHCAstruct* Options) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE CancelRun() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgress(FLOAT* Progress) = 0;
};
