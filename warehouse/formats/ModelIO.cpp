// ModelIO: model files, native first, the older binary model format when
// the file is not native; the decision is reported through the storage's
// file type.
#include "warehouse/formats/ModelIO.h"

#include <new>

#include "foundation/ErrorStack.h"
#include "foundation/MessageCodes.h"
#include "warehouse/Storage.h"
#include "warehouse/WarehouseCodes.h"
#include "warehouse/formats/NativeIO.h"
#include "warehouse/formats/OldModelIO.h"

namespace {

// The newest error record declared after `before` (null when none).
void* NewestSince(void* before) {
  void* newest = err_IsError();
  return newest != before ? newest : nullptr;
}

ULONG CodeOf(void* record) {
  ULONG code = 0;
  if (record != nullptr) err_GetCode(record, code);
  return code;
}

}  // namespace

ModelIO::ModelIO(Storage* storage) : BaseIO(storage) {}

ModelIO::~ModelIO() { DropInner(); }

void ModelIO::DropInner() {
  BaseIO* inner = m_pInner;
  m_pInner = nullptr;
  delete inner;
}

bool ModelIO::Fetch(EXTERN_DATA_WAREHOUSE_ID node, ULONG payloadRef) {
  if (m_pInner == nullptr) return BaseIO::Fetch(node, payloadRef);
  return m_pInner->Fetch(node, payloadRef);
}

bool ModelIO::ResolvePendingPayloads() {
  return m_pInner != nullptr ? m_pInner->ResolvePendingPayloads() : BaseIO::ResolvePendingPayloads();
}

bool ModelIO::StartInner(bool native, const char* source) {
  if (m_pInner != nullptr) return true;
  m_pStorage->SetFileType(native ? efttNATIVE : efttBINMOD);
  if (native) {
    m_pInner = new (std::nothrow) NativeIO(m_pStorage);
  } else {
    m_pInner = new (std::nothrow) OldModelIO(m_pStorage);
  }
  if (m_pInner == nullptr) err_Declare(source, ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
  return m_pInner != nullptr;
}

bool ModelIO::Load(ULONG flags) {
  static const char kSource[] = "Storvik ModelIO::Load";
  if (m_bTryNative != 0) {
    if (!StartInner(true, kSource)) return false;
    void* before = err_IsError();
    if (m_pInner->Load(flags)) return true;
    void* failure = NewestSince(before);
    if (failure == nullptr) {
      ReportLoadFailure(kSource);
      return false;
    }
    // Only "not a native file" lets the older format have a go.
    if (CodeOf(failure) != DWERR_WRONG_FILE_TYPE) return false;
    err_Clear(failure);
    m_bTryNative = 0;
    DropInner();
  }
  return StartInner(false, kSource) && m_pInner->Load(flags);
}

bool ModelIO::Save(ULONG flags) {
  static const char kSource[] = "Storvik ModelIO::Save";
  if (m_bTryNative == 0) {
    ReportSaveFailure(kSource);
    return false;
  }
  return StartInner(true, kSource) && m_pInner->Save(flags);
}
