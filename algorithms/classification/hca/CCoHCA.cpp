// CCoHCA: the HCA run object (IDoHCA) over CoBaseRun's frames, and the
// registration of its CLUSTER_INFO record type.
#include "algorithms/classification/hca/CCoHCA.h"

#include <cstddef>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/hca/ClusterDataSet.h"
#include "algorithms/classification/hca/HCA.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "models/AlgOptions.h"
#include "platwin/typeinfo.h"

using numerics::Held;

namespace {

constexpr const char* kSrcRunDW = "CCoHCA::RunDW";
// RecordTypeLookup::Find and ReadClusterData both declare their errors under this name, so the
// host sees the interface method it called rather than a helper.
constexpr const char* kSrcGet = "CCoHCA::GetClusterDataSA";

// The interfaces a GetClusterDataSA holds while it builds the array,
// released in every case.
struct RecordTypeLookup {
  // Null until obtained: when Find stops halfway, the destructor releases just what was reached.
  ITypeLib* lib = nullptr;
  ITypeInfo* info = nullptr;
  IRecordInfo* record = nullptr;
  ~RecordTypeLookup() {
    if (record) record->Release();
    if (info) info->Release();
    if (lib) lib->Release();
  }
  // The record information of CLUSTER_INFO; false with error 20001 naming
  // the call that failed.
  bool Find() {
    // Each call needs the pointer the one before it delivered, so the first failure ends the chain
    // and its name becomes the error's parameter. A success code that comes with a null pointer
    // counts as a failure too.
    const char* failed = nullptr;
    if (FAILED(LoadRegTypeLib(LIBID_Calvex, 1, 0, 0, &lib)) || lib == nullptr)
      failed = "LoadRegTypeLib";
    else if (FAILED(lib->GetTypeInfoOfGuid(GUID_CLUSTER_INFO, &info)) || info == nullptr)
      failed = "GetTypeInfoOfGuid";
    else if (FAILED(GetRecordInfoFromTypeInfo(info, &record)) || record == nullptr)
      failed = "GetRecordInfoFromTypeInfo";
    if (failed == nullptr) return true;
    err_Declare(kSrcGet, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, failed);
    return false;
  }
};

}  // namespace

const boundary::AutomationEdge& CCoHCA::Edge() {
  static constexpr boundary::AutomationEdge edge{CLSID_CoHCA, IID_IDoHCA};
  return edge;
}

CCoHCA::CCoHCA() = default;

CCoHCA::~CCoHCA() {
  // The HCA has a single owner, this object. A pointer taken from GetComputation ends here or at
  // the next run that gets as far as building a new HCA.
  delete m_pHCA;
  m_pHCA = nullptr;
}

HRESULT CCoHCA::RegisterClusterInfoRecord() {
  // Offsets and record size follow the struct as compiled, but a field added to CLUSTER_INFO also
  // needs an entry here and a higher count in the call below.
  static const PlatRecordField fields[] = {{"idxHi", VT_I4, offsetof(CLUSTER_INFO, idxHi)},
                                           {"idxLo", VT_I4, offsetof(CLUSTER_INFO, idxLo)},
                                           {"nSamps", VT_I4, offsetof(CLUSTER_INFO, nSamps)},
                                           {"mrDist", VT_R4, offsetof(CLUSTER_INFO, mrDist)}};
  return PlatRegisterRecordType(LIBID_Calvex, GUID_CLUSTER_INFO, "CLUSTER_INFO", fields, 4, sizeof(CLUSTER_INFO));
}

// ---- Not implemented -------------------------------------------------------------------

HRESULT CCoHCA::Initialize(SAFEARRAY**, TransformOpts*) { return NotImplementedFrame(Edge(), "CCoHCA::Initialize"); }

HRESULT CCoHCA::SetTransformHelper(TransformHelperItem, SAFEARRAY**, LONG, LONG) {
  return NotImplementedFrame(Edge(), "CCoHCA::SetTransformHelper");
}

HRESULT CCoHCA::Run(SAFEARRAY**, LONG, LONG, ROptHCAstruct*, SAFEARRAY**) {
  return NotImplementedFrame(Edge(), "CCoHCA::Run", "IDoHCA::RunDW");
}

HRESULT CCoHCA::CancelRun() { return NotImplementedFrame(Edge(), "CCoHCA::CancelRun"); }

HRESULT CCoHCA::GetProgress(FLOAT*) { return NotImplementedFrame(Edge(), "CCoHCA::GetProgress"); }

// ---- Run -------------------------------------------------------------------------------

HRESULT CCoHCA::RunDW(LONG dwhOptions, ROptHCAstruct* Options) {
  // A failed run with nothing pending is reported as 20001 "HCA::Run"; the
  // dendrogram stays in the object, nothing goes into the warehouse.
  return RunDWFrame<HCAOptions>(
      Edge(), kSrcRunDW, "HCA::Run", static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhOptions), Options,
      [&](EXTERN_DATA_WAREHOUSE_ID subset) { return RunUsingDW(subset, true); },
      [](EXTERN_DATA_WAREHOUSE_ID) { return true; });
}

bool CCoHCA::RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, bool release) {
  if (release) ReleaseRunData();
  AlgOptions* options = nullptr;
  Held<Matrix> x(GenAlgRunX(subset, TAGREF_TYPE_HCA_OPTIONS, &options));
  // Null with the reason pending, or without one (RunDW then reports the
  // run as failed).
  if (!x || options == nullptr) return false;
  ROptHCAstruct record{};
  // The downcast rests on the tag type requested from GenAlgRunX above.
  static_cast<HCAOptions*>(options)->GetRecord(&record);

  // The old HCA goes only once X and the options are at hand, so a run that stops earlier leaves
  // the previous dendrogram readable. From here on a failure leaves the new HCA in place, with the
  // merges it managed to record.
  delete m_pHCA;
  m_pHCA = new HCA();
  // The HCA takes its own hold on X, because the local one ends with this method.
  m_pHCA->SetXData(x.get());
  // VARIANT_TRUE is -1, so a host that stores 1 here gets false, and the variables are clustered
  // instead of the samples.
  m_pHCA->SetOptions(record.eScalingChoice, record.eLinkageMethod, record.vbLinkSamples == VARIANT_TRUE,
                     record.eDistance);
  return m_pHCA->Run();
}

// ---- Dendrogram ------------------------------------------------------------------------

HRESULT CCoHCA::GetClusterDataSA(FLOAT* pMaxDist, LONG* pNumRecs, SAFEARRAY** ppsaResult) {
  // m_pHCA is handed over as the evidence of a run; ReadClusterData uses it without a null check
  // of its own.
  return GetterFrame(Edge(), kSrcGet, m_pHCA,
                     {{pMaxDist, "pMaxDist"}, {pNumRecs, "pNumRecs"}, {ppsaResult, "ppsaResult"}},
                     [&] { return ReadClusterData(pMaxDist, pNumRecs, ppsaResult); });
}

HRESULT CCoHCA::ReadClusterData(FLOAT* maxDist, LONG* numRecs, SAFEARRAY** result) {
  *result = nullptr;
  // Must live until the array exists, since its creation needs the record information.
  RecordTypeLookup lookup;
  if (!lookup.Find()) return E_FAIL;
  // Counts the merges recorded, not those planned: with 5 objects 4 are planned, but if the
  // distance update of the third fails, 3 records are returned.
  const LONG count = m_pHCA->GetMergeCount();
  *maxDist = m_pHCA->GetMaxDistance();
  *numRecs = count;
  SAFEARRAY* sa = SafeArrayCreateVectorEx(VT_RECORD, 0, static_cast<ULONG>(count), lookup.record);
  if (sa == nullptr) {
    err_Declare(kSrcGet, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, "SafeArrayCreateVectorEx");
    return E_FAIL;
  }
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(sa, &data))) {
    // The host has not received the array yet, so it has to be destroyed here or it would leak.
    SafeArrayDestroy(sa);
    err_Declare(kSrcGet, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, "SafeArrayAccessData");
    return E_FAIL;
  }
  CLUSTER_INFO* records = static_cast<CLUSTER_INFO*>(data);
  // Null when the run failed before its dendrogram was built; the count is then 0 and the loop
  // never touches it.
  const ClusterDataSet* dendrogram = m_pHCA->GetDendrogram();
  for (LONG i = 0; i < count; ++i) {
    const ULONG r = static_cast<ULONG>(i);
    records[i].idxHi = dendrogram->GetIdxHi(r);
    records[i].idxLo = dendrogram->GetIdxLo(r);
    // After a complete run this is a similarity: with a maximum of 4, a merge at distance 1 reads
    // 0.75 and the farthest reads 0. A run that failed while merging leaves plain distances and a
    // maximum of 0.
    records[i].mrDist = dendrogram->GetDist(r);
    records[i].nSamps = dendrogram->GetNumSamps(r);
  }
  // The lock has to be off before the host gets the array, as a locked array cannot be destroyed.
  if (FAILED(SafeArrayUnaccessData(sa))) {
    SafeArrayDestroy(sa);
    err_Declare(kSrcGet, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, "SafeArrayUnaccessData");
    return E_FAIL;
  }
  *result = sa;
  return S_OK;
}
