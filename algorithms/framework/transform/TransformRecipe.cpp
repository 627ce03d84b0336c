// A run's preprocessing recipe from a caller's method list, options record
// and helper arrays.
#include "algorithms/framework/transform/TransformRecipe.h"

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "models/TransformOptions.h"

// Turns what a COM caller hands over into a TransformOptions recipe, either whole from a method
// list and an options record or one helper item at a time. Both functions convert SAFEARRAYs with
// GenTRFromSA and hold the result under a TagLock while it is read or stored. A refused method
// list returns null only after the half-built recipe has been released.
TransformOptions* GenTransformInfo(SAFEARRAY* methods, const TransformOpts* opts) {
  constexpr const char* kSource = "GenTransformInfo";
  TransformOptions* options = new TransformOptions;
  if (options == nullptr) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  if (methods != nullptr) {
    // The codes arrive as integers of any width (or VARIANTs); the float
    // array holds each of them exactly.
    TagLock codes(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, &methods, 0, 0));
    if (!codes.Held()) {
      algerr::DeclareUnlessPending(kSource, ALGERR_MISSING_OBJECT, "The method list");
      options->DeleteIfUntagged();
      return nullptr;
    }
    NVectorFloat* values = codes.As<NVectorFloat>();
    // A record that is not one-dimensional counts as an empty list, so the recipe then gets zero
    // methods rather than an error.
    const ULONG count = values->GetNumDims() == 1 ? values->GetHighMark(0) : 0;
    if (count > kTransformMaxMethods) {
      err_Declare(kSource, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "Number of transform methods",
                  ERR_PARAM_INT, 0, ERR_PARAM_INT, static_cast<LONG>(kTransformMaxMethods));
      options->DeleteIfUntagged();
      return nullptr;
    }
    ULONG list[kTransformMaxMethods] = {};
    for (ULONG k = 0; k < count; ++k) {
      const float v = values->Get(k);
      // The range is tested before the cast because converting a float outside the ULONG range is
      // undefined in C++. 7.0 becomes code 7, while -1, NaN and anything from 2^32 up become 0.
      list[k] = v >= 0 && v < 4294967296.0f ? static_cast<ULONG>(v) : 0;
    }
    if (!options->SetMethodList(count, list)) {
      options->DeleteIfUntagged();
      return nullptr;
    }
  }
  if (opts != nullptr) options->SetTransformOpts(opts);
  return options;
}

bool SetTransformHelperItem(TransformOptions* options, ULONG item, SAFEARRAY** sa, LONG cols, LONG rows) {
  constexpr const char* kSource = "SetTransformHelperItem";
  // This test comes first so that a value past the last item fails silently; the last item itself
  // passes it and gets its own error below.
  if (item > thiAlignToAnchorsRefined) return false;
  if (item == thiAlignToAnchors) {
    err_Declare(kSource, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING,
                "Call to obsolete xresALIGNTO_ANCHORS; programmer error.");
    return false;
  }
  if (item == thiAlignToAnchorsRefined) {
    err_Declare(kSource, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING,
                "Inappropriate call to xresALIGNTO_ANCHORS_REFINED; programmer error.");
    return false;
  }
  if (options == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "The transform options");
    return false;
  }
  TagRef* record = nullptr;
  switch (item) {
    case thiMSCMask:
    case thiDivideByMask:
    case thiBLCMask: record = GenTRFromSA(TAGREF_TYPE_NMARK, sa, 0, 0); break;
    case thiAlignAnchors: record = GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, sa, cols, rows); break;
    default: record = GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, sa, 0, 0); break;
  }
  // A null record has two meanings: with an error pending the conversion failed, and without one
  // the array was empty and the null goes on to SetHelperItem to empty the item.
  if (record == nullptr && err_IsError() != nullptr) return false;
  TagLock held(record);
  if (record != nullptr && !held.Held()) return false;
  return options->SetHelperItem(item, record);
}
