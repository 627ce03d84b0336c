// The shared part of the model-transfer adjusters: model attachment checks
// and the piecewise window test.
#include "algorithms/framework/transfer/TOCbase.h"

#include <string>

#include "algorithms/AlgorithmCodes.h"
#include "foundation/ErrorStack.h"
#include "models/ModelBase.h"

// The ready flag falls together with the model pointer, so a cleared adjuster cannot report itself
// ready without a model. The pointer is dropped, not deleted.
void TOCbase::ClearBase() {
  m_ulPairs = 0;
  m_eType = adjNONE;
  m_ulWindow = 0;
  m_pModel = nullptr;
  m_ulKind = 0;
  m_bReady = 0;
}

bool TOCbase::CheckWindow(VmADJUST type, ULONG windowSize, ULONG columns) {
  if (type != adjPIECEWISE) return true;
  // Integer division rounds the limit down: 11 columns give 5, so windows 3 and 5 pass while 4 and
  // 7 fail. With fewer than 6 columns the limit is below 3 and every piecewise window is refused.
  const ULONG limit = columns / 2;
  if (windowSize % 2 == 1 && windowSize > 2 && windowSize <= limit) return true;
  err_Declare("TOCbase", ERR_SEV_ERROR, ALGERR_TOC_WINDOW_SIZE, 2, ERR_PARAM_UNSIGNED, windowSize, ERR_PARAM_UNSIGNED,
              limit);
  return false;
}

bool TOCbase::AttachModel(ModelBase* model, VmADJUST type, algkinds::Transfer transfer, const char* source) {
  if (model == nullptr) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Model pointer");
    return false;
  }
  const ULONG kind = model->GetKind();
  const algkinds::AlgorithmKind* line = algkinds::ByKind(kind);
  // Built before the tests because both kind refusals, the one just below and the record check
  // further down, report the same list.
  const std::string kindNames = algkinds::NamesWithTransfer(transfer);
  if (line == nullptr || line->transfer != transfer) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_TOC_MODEL_KIND, 1, ERR_PARAM_STRING, kindNames.c_str());
    return false;
  }
  if (type < adjADDITIVE || type > adjPIECEWISE) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Adjustment type");
    return false;
  }
  if (model->GetCalTransferInfo() == 0) {
    err_Declare("TOCbase", ERR_SEV_ERROR, ALGERR_TOC_NO_TRANSFER_DATA, 0);
    return false;
  }
  // The kind decides how the model is read: it must be the record of that
  // kind.
  if (model->GetType() != line->modelType) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_TOC_MODEL_KIND, 1, ERR_PARAM_STRING, kindNames.c_str());
    return false;
  }
  // Members are written only after the last check, so a refusal leaves them as the caller had
  // them; CanAdjustPatRec therefore clears first.
  m_pModel = model;
  m_ulKind = kind;
  return true;
}
