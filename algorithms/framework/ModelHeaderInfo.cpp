// ModelHeaderInfo and InitModelHeader: the header of a new model from what a
// results writer gathered.
#include "algorithms/framework/ModelHeaderInfo.h"

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "foundation/ErrorStack.h"
#include "foundation/NMark.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "models/ModelBase.h"
#include "models/TransformOptions.h"

namespace {

// Gathers the column mark, the recipe and the counts of a finished run, then writes them into a
// new model's header. A ModelHeaderInfo holds tags on the mark and the recipe while it lives, so
// it can be filled first and passed to InitModelHeader afterwards. Header texts that the info does
// not supply get a fixed placeholder.
constexpr ULONG kBuiltModelVersion = 500;
constexpr const char* kNotAvailable = "n/a";

}  // namespace

ModelHeaderInfo::~ModelHeaderInfo() {
  // Null passes the setter's type check and gives back the tag held on the old record.
  SetColumnBitmap(nullptr);
  SetTransformOptions(nullptr);
  m_lScalingChoice = m_lValidationChoice = m_lLeaveOut = m_lFactors = m_lSamples = m_lVariables = 0;
}

bool ModelHeaderInfo::SetColumnBitmap(TagRef* bitmap) {
  // The static_cast below checks nothing at run time, so the type must be tested first. A refused
  // record leaves the earlier one in place.
  if (bitmap != nullptr && bitmap->GetType() != TAGREF_TYPE_NMARK) {
    err_DeclareCode("ModelHeaderInfo::SetColumnBitmap", ERR_CODE_TAG_WRONG_TYPE);
    return false;
  }
  return TagRefAssign(&m_pColumnBitmap, &m_ulColumnBitmapTag, static_cast<NMark*>(bitmap));
}

bool ModelHeaderInfo::SetTransformOptions(TagRef* options) {
  if (options != nullptr && options->GetType() != TAGREF_TYPE_TRANSFORM_OPTIONS) {
    err_DeclareCode("ModelHeaderInfo::SetTransformOptions", ERR_CODE_TAG_WRONG_TYPE);
    return false;
  }
  return TagRefAssign(&m_pTransformOptions, &m_ulTransformOptionsTag, static_cast<TransformOptions*>(options));
}

void ModelHeaderInfo::SetCounts(LONG scaling, LONG validation, LONG leaveOut, LONG factors, LONG samples,
                                LONG variables) {
  m_lScalingChoice = scaling;
  m_lValidationChoice = validation;
  m_lLeaveOut = leaveOut;
  m_lFactors = factors;
  m_lSamples = samples;
  m_lVariables = variables;
}

bool InitModelHeader(ModelBase* model, ModelHeaderInfo* info, const char* dataSource) {
  constexpr const char* kSource = "InitModelHeader";
  if (model == nullptr || info == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING,
                model == nullptr ? "The model" : "The model header information");
    return false;
  }
  model->SetModelVersion(kBuiltModelVersion);
  NMark* bitmap = info->GetColumnBitmap();
  const ULONG variables = static_cast<ULONG>(info->m_lVariables);
  // With a mark of 10 entries and a variable count of 7, the model gets 7 included and 10 in
  // total. Without a one-dimensional mark both numbers are 7.
  const ULONG total = bitmap != nullptr && bitmap->GetNumDims() == 1 ? bitmap->GetHighMark(0) : variables;
  // The counts go in before the mark, which the model fits to its total.
  model->SetScalingChoice(static_cast<ULONG>(info->m_lScalingChoice));
  model->SetValidationChoice(static_cast<ULONG>(info->m_lValidationChoice));
  model->SetLeaveOut(static_cast<ULONG>(info->m_lLeaveOut));
  model->SetFactorCount(static_cast<ULONG>(info->m_lFactors));
  model->SetSampleCount(static_cast<ULONG>(info->m_lSamples));
  model->SetIncludedXCount(variables);
  model->SetTotalXCount(total);
  bool ok = model->SetTransformOptions(info->GetTransformOptions());
  // The call stands left of && so that it runs even after an earlier failure. Swapping the
  // operands would skip the remaining setters once one had failed.
  ok = model->SetXExclusionMark(bitmap) && ok;
  ok = model->SetCreationDate(kNotAvailable) && ok;
  ok = model->SetExclusionSet(kNotAvailable) && ok;
  ok = model->SetClassVarName(kNotAvailable) && ok;
  ok = model->SetIDSource(kNotAvailable) && ok;
  ok = model->SetUserID(kNotAvailable) && ok;
  ok = model->SetWindowsLogin(kNotAvailable) && ok;
  ok = model->SetSourceFile(dataSource != nullptr ? dataSource : "") && ok;
  model->SetCalTransferInfo(0);
  // A reason that a setter has already declared stays the newest record; the heap error only fills
  // the gap when nothing is pending.
  if (!ok) algerr::DeclareUnlessPending(kSource, ERR_CODE_HEAP_ALLOCATION);
  return ok;
}
