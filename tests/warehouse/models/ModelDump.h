// Every field of a model as text, under the keys of the legacy fixtures
// (fixtures/make_legacy_models.py): "name", "version", "t.deriv",
// "pca.scores", "reg.y0.u" ... Arrays are "<d0>x<d1>:<values in storage
// order>" ("<n>:..." for one dimension), marks "<n>:<0/1 per entry>", string
// lists "<n>:a|b", absent objects and texts "<null>", floats "%.9g". Two
// models are equal field by field when their dumps are.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "foundation/NMark.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "models/ModelALS.h"
#include "models/ModelCLS.h"
#include "models/ModelFBReg.h"
#include "models/ModelKNN.h"
#include "models/ModelLWR.h"
#include "models/ModelPCA.h"
#include "models/ModelSIMCA.h"
#include "models/ModelSMCR.h"
#include "models/TransformOptions.h"

namespace modeldump {

using Dump = std::map<std::string, std::string>;
// Stands for a missing object or a null text. An empty text stays "", so a dump tells a name that
// was never set from one that was set to nothing.
inline const std::string kNull = "<null>";

// The parameter is unsigned, so counts, flags and type tags widen without loss, but a negative
// argument would wrap: -1 comes out as 18446744073709551615.
inline std::string Num(unsigned long long v) { return std::to_string(v); }
// Nine significant digits are enough to tell any two different finite floats apart, so equal text
// means equal values. With fewer digits close values would merge; 0.1f prints as 0.100000001. The
// longest results are far shorter than the 64 byte buffer.
inline std::string Flt(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}
// Constructing a std::string from a null pointer is undefined, so null has to be caught before the
// copy.
inline std::string Text(const char* s) { return s != nullptr ? std::string(s) : kNull; }

// A float array (one or two dimensions), read without growth.
inline std::string Arr(TagRef* a) {
  if (a == nullptr) return kNull;
  // The tag is what makes the cast below valid. An array of another type is reported by its tag
  // number instead of being read as floats, so a wrong type still shows up as a difference between
  // two dumps.
  if (a->GetType() != TAGREF_TYPE_NVECTOR_FLOAT) return "<type " + Num(a->GetType()) + ">";
  auto* v = static_cast<NVectorFloat*>(a);
  const ULONG dims = v->GetNumDims();
  // The index built below has two entries, so other shapes are named, for example "<dims 3>", and
  // not walked.
  if (dims != 1 && dims != 2) return "<dims " + Num(dims) + ">";
  // The high marks serve as entry counts, and the loops stop one short of them. A 2 by 3 array
  // starts "2x3:" and six values follow, row 0 first; an array with a high mark of 0 gives just
  // "0:".
  std::string out = Num(v->GetHighMark(0));
  if (dims == 2) out += "x" + Num(v->GetHighMark(1));
  out += ":";
  const ULONG rows = v->GetHighMark(0);
  // One dimension is walked as a single column: the inner loop runs once per row with c at 0, and
  // dims tells the lookup how many index entries count.
  const ULONG cols = dims == 2 ? v->GetHighMark(1) : 1;
  bool first = true;
  for (ULONG r = 0; r < rows; ++r) {
    for (ULONG c = 0; c < cols; ++c) {
      const ULONG index[] = {r, c};
      const void* at = v->ElementAtNoGrow(index, dims, "modeldump::Arr");
      // An entry the lookup has no address for keeps this zero, so it dumps the same as a stored
      // 0.
      float f = 0.0f;
      if (at != nullptr) std::memcpy(&f, at, sizeof f);
      // A flag and not an index decides on the space, since the first value is the only one
      // without a separator and both loops move on.
      out += (first ? "" : " ") + Flt(f);
      first = false;
    }
  }
  return out;
}

// Entries are written without separators and any non-zero entry becomes 1, so marks of 1, 0 and 5
// give "3:101".
inline std::string Mark(NMark* m) {
  if (m == nullptr) return kNull;
  // A mark that does not have exactly one dimension is not indexed; it counts as zero entries and
  // dumps as "0:".
  const ULONG n = m->GetNumDims() == 1 ? m->GetHighMark(0) : 0;
  std::string out = Num(n) + ":";
  for (ULONG i = 0; i < n; ++i) out += m->Get(i) != 0 ? '1' : '0';
  return out;
}

inline std::string Strings(NStringChar* s) {
  if (s == nullptr) return kNull;
  const ULONG n = s->GetNumDims() == 1 ? s->GetHighMark(0) : 0;
  std::string out = Num(n) + ":";
  for (ULONG i = 0; i < n; ++i) {
    // Each entry holds a pointer to its text, so both the entry and the pointer in it are checked.
    // A null text is written as empty here, unlike in Text: "a", null, "c" gives "3:a||c".
    char** text = reinterpret_cast<char**>(s->Ref(i));
    out += (i ? "|" : "") + std::string(text != nullptr && *text != nullptr ? *text : "");
  }
  return out;
}

inline void Recipe(TransformOptions* t, Dump& d) {
  if (t == nullptr) {
    // A missing recipe leaves this one key, while a recipe with no methods has a count of 0 and
    // every other "t." key, so the two never compare equal.
    d["t.count"] = kNull;
    return;
  }
  d["t.count"] = Num(t->GetCount());
  // The loop includes kTransformMaxMethods itself, so the fixed 21 matches the number of entries
  // only while that constant is 20. All entries are listed, not just the first GetCount(), so what
  // lies past the count is compared too.
  std::string list = "21:";
  for (ULONG i = 0; i <= kTransformMaxMethods; ++i) list += (i ? " " : "") + Num(t->m_auMethods[i]);
  d["t.list"] = list;
  d["t.deriv"] = Num(t->GetDerivativeWindow());
  d["t.smooth"] = Num(t->GetSmoothWindow());
  d["t.mult"] = Flt(t->GetMultiplyValue());
  d["t.norm"] = Flt(t->GetNormalizeTo());
  d["t.mult_choice"] = Num(static_cast<ULONG>(t->GetMultiplyChoice()));
  d["t.mult_row"] = Num(t->GetMultiplyRow());
  d["t.sub_by_value"] = Num(t->m_bySubtractByValue);
  d["t.sub_value"] = Flt(t->GetSubtractValue());
  d["t.sub_at_var"] = Num(t->m_bySubtractAtVariable);
  d["t.sub_var"] = Num(t->GetSubtractVariable());
  // std::to_string is called directly, here and for the baseline choice, so a negative choice
  // would keep its sign instead of wrapping as it would in Num.
  d["t.div"] = std::to_string(t->GetDivideByChoice());
  d["t.div_var"] = Num(t->GetDivideByVariable());
  d["t.div_mask_row"] = Num(t->GetDivideByMaskRow());
  d["t.div_mask"] = Num(t->GetDivideByUsesMask());
  d["t.blc"] = std::to_string(t->GetBaselineChoice());
  d["t.blc_order"] = Num(t->GetBaselineFitOrder());
  d["t.blc_sample"] = Num(t->GetBaselineSubtractSample());
  d["t.blc_mask_row"] = Num(t->GetBaselineMaskRow());
  d["t.blc_mask"] = Num(t->GetBaselineUsesMask());
  d["t.msc_row"] = Num(t->GetMSCMaskRow());
  d["t.msc_mask"] = Num(t->GetMSCUsesMask());
  d["t.reserved"] = Num(t->GetReservedWindow());
  d["t.align_window"] = Num(t->GetAlignWindow());
  d["t.align_target"] = Num(t->GetAlignTarget());
  d["t.div_row"] = Num(t->GetDivideBySampleRow());
  d["t.lambda"] = Flt(t->GetWhittakerLambda());
  d["t.p"] = Flt(t->GetWhittakerP());
  d["t.marker"] = Num(t->GetLayoutMarker());
  for (ULONG s = 0; s < kTransformSlots; ++s) {
    TagRef* o = t->m_Slots[s].Object();
    // Marks need their own reader. Everything else goes to Arr, which prints the tag number if the
    // slot holds neither a mark nor a float array.
    d["t.slot" + Num(s)] = o == nullptr                           ? kNull
                           : o->GetType() == TAGREF_TYPE_NMARK ? Mark(static_cast<NMark*>(o))
                                                               : Arr(o);
  }
}

// Writes the fields every model type shares, under keys without a prefix, and then the recipe. The
// type's own function adds prefixed keys to the same map; a key used twice would silently
// overwrite the earlier value. The pointer is not checked here, as Of has already ruled out null.
inline void Base(ModelBase* m, Dump& d) {
  d["name"] = Text(m->GetName());
  d["kind"] = Num(m->GetKind());
  d["version"] = Num(m->GetModelVersion());
  d["total_x"] = Num(m->GetTotalXCount());
  d["included_x"] = Num(m->GetIncludedXCount());
  d["factors"] = Num(m->GetFactorCount());
  d["scaling"] = Num(m->GetScalingChoice());
  d["validation"] = Num(m->GetValidationChoice());
  d["leave_out"] = Num(m->GetLeaveOut());
  d["samples"] = Num(m->GetSampleCount());
  d["transfer"] = Num(m->GetCalTransferInfo());
  d["source_file"] = Text(m->GetSourceFile());
  d["creation_date"] = Text(m->GetCreationDate());
  d["exclusion_set"] = Text(m->GetExclusionSet());
  d["class_var"] = Text(m->GetClassVarName());
  d["first_x"] = Text(m->GetStoredFirstXName());
  d["last_x"] = Text(m->GetStoredLastXName());
  d["id_source"] = Text(m->GetIDSource());
  d["user_id"] = Text(m->GetUserID());
  d["login"] = Text(m->GetWindowsLogin());
  d["x_names"] = Strings(m->GetXNames());
  d["x_mark"] = Mark(m->GetXExclusionMark());
  Recipe(m->GetTransformOptions(), d);
}

// The child constants select the arrays, and Arr turns an absent child into "<null>", so each key
// is present whether or not the model has that part.
inline void PCA(ModelPCA* m, Dump& d) {
  d["pca.optimal"] = Num(m->GetOptimalFactors());
  d["pca.prob"] = Flt(m->GetProbability());
  d["pca.offset"] = Arr(m->GetArray(ModelPCA::kChildOffset));
  d["pca.factor"] = Arr(m->GetArray(ModelPCA::kChildFactor));
  d["pca.scores"] = Arr(m->GetArray(ModelPCA::kChildScores));
  d["pca.loadings"] = Arr(m->GetArray(ModelPCA::kChildLoadings));
  d["pca.eigen"] = Arr(m->GetArray(ModelPCA::kChildEigenvalues));
  d["pca.resid_sd"] = Arr(m->GetArray(ModelPCA::kChildResidualSD));
  d["pca.transfer_x"] = Arr(m->GetArray(ModelPCA::kChildTransferX));
  d["pca.q"] = Arr(m->GetArray(ModelPCA::kChildQThresholds));
}

// The class indices, class info and members are read as float arrays like the rest; if one had
// another type, its key would show the type tag.
inline void KNN(ModelKNN* m, Dump& d) {
  d["knn.neighbours"] = Num(m->GetOptimalNeighbors());
  d["knn.offset"] = Arr(m->GetArray(ModelKNN::kChildOffset));
  d["knn.factor"] = Arr(m->GetArray(ModelKNN::kChildFactor));
  d["knn.near_means"] = Arr(m->GetArray(ModelKNN::kChildNearMeans));
  d["knn.near_sds"] = Arr(m->GetArray(ModelKNN::kChildNearStdDevs));
  d["knn.x"] = Arr(m->GetArray(ModelKNN::kChildAlgRunX));
  d["knn.class_indices"] = Arr(m->GetArray(ModelKNN::kChildClassIndices));
  d["knn.class_info"] = Arr(m->GetArray(ModelKNN::kChildClassInfo));
  d["knn.members"] = Arr(m->GetArray(ModelKNN::kChildMembers));
}

inline void SIMCA(ModelSIMCA* m, Dump& d) {
  d["simca.classes"] = Num(m->GetClassCount());
  d["simca.scope"] = Num(m->GetScope());
  d["simca.prob"] = Flt(m->GetProbThreshold());
  d["simca.g_offset"] = Arr(m->GetArray(ModelSIMCA::kChildGPCAOffset));
  d["simca.g_factor"] = Arr(m->GetArray(ModelSIMCA::kChildGPCAFactor));
  d["simca.g_loadings"] = Arr(m->GetArray(ModelSIMCA::kChildGPCALoadings));
  // The class number goes into the key, so class 0 writes "simca.c0.u" and class 1 "simca.c1.u",
  // and classes are compared by position.
  for (ULONG c = 0; c < m->GetClassCount(); ++c) {
    SIMCAClassModel* cm = m->GetClassModel(c);
    const std::string p = "simca.c" + Num(c) + ".";
    if (cm == nullptr) {
      // An absent class model leaves this single key and the loop goes on, so later classes keep
      // their numbers.
      d[p + "model"] = kNull;
      continue;
    }
    d[p + "max_factors"] = Num(cm->GetMaxFactors());
    d[p + "value"] = Flt(cm->GetClassValue());
    d[p + "size"] = Num(cm->GetClassSize());
    d[p + "variables"] = Num(cm->GetNumVariables());
    d[p + "optimal"] = Num(cm->GetOptimalFactors());
    d[p + "further"] = Num(cm->GetFurtherCount());
    d[p + "flag1"] = Num(cm->GetFlag1());
    d[p + "flag2"] = Num(cm->GetFlag2());
    d[p + "variance"] = Flt(cm->GetTotalVariance());
    d[p + "u"] = Arr(cm->GetArray(SIMCAClassModel::kChildU));
    d[p + "v"] = Arr(cm->GetArray(SIMCAClassModel::kChildV));
    d[p + "s"] = Arr(cm->GetArray(SIMCAClassModel::kChildS));
    d[p + "offset"] = Arr(cm->GetArray(SIMCAClassModel::kChildOffset));
    d[p + "factor"] = Arr(cm->GetArray(SIMCAClassModel::kChildFactor));
    d[p + "extra"] = Arr(cm->GetArray(SIMCAClassModel::kChildExtra));
    d[p + "transfer_x"] = Arr(cm->GetArray(SIMCAClassModel::kChildTransferX));
  }
}

inline void FBReg(ModelFBReg* m, Dump& d) {
  d["reg.ys"] = Num(m->GetNumYs());
  d["reg.prob"] = Flt(m->GetProbability());
  d["reg.osc"] = Num(m->GetOSCCount());
  d["reg.osc_tol"] = Flt(m->GetOSCTolerance());
  d["reg.y_names"] = Strings(m->GetYNames());
  d["reg.x_offset"] = Arr(m->GetArray(ModelFBReg::kChildXOffset));
  d["reg.x_factor"] = Arr(m->GetArray(ModelFBReg::kChildXFactor));
  d["reg.y_offset"] = Arr(m->GetArray(ModelFBReg::kChildYOffset));
  d["reg.y_factor"] = Arr(m->GetArray(ModelFBReg::kChildYFactor));
  d["reg.transfer_x"] = Arr(m->GetArray(ModelFBReg::kChildTransferX));
  d["reg.transfer_y"] = Arr(m->GetArray(ModelFBReg::kChildTransferY));
  d["reg.class_sizes"] = Arr(m->GetArray(ModelFBReg::kChildClassSizes));
  // The order must follow the child numbers of FBRegComponent, because k below picks both the name
  // and the array. The list must also have at least kChildCount names, or the loop reads past its
  // end.
  static const char* const kChildren[] = {"u", "s", "v", "uy", "error", "eigen", "dosc_w", "dosc_l"};
  for (ULONG y = 0; y < m->GetNumYs(); ++y) {
    FBRegComponent* c = m->GetComponent(y);
    const std::string p = "reg.y" + Num(y) + ".";
    if (c == nullptr) {
      d[p + "component"] = kNull;
      continue;
    }
    d[p + "best"] = Num(c->GetBestFactorCount());
    d[p + "ymin"] = Flt(c->GetYMin());
    d[p + "ymax"] = Flt(c->GetYMax());
    // For y = 0 and k = 0 this stores child 0 under "reg.y0.u".
    for (ULONG k = 0; k < FBRegComponent::kChildCount; ++k) d[p + kChildren[k]] = Arr(c->GetArray(k));
  }
}

inline void CLS(ModelCLS* m, Dump& d) {
  d["cls.pures"] = Num(m->GetNumPures());
  d["cls.baseline"] = Num(m->GetBaselineChoice());
  d["cls.further"] = Flt(m->GetFurtherValue());
  d["cls.prob"] = Flt(m->GetProbThreshold());
  d["cls.khat"] = Arr(m->GetArray(ModelCLS::kChildKhat));
  d["cls.ylimits"] = Arr(m->GetArray(ModelCLS::kChildYLimits));
  d["cls.residuals"] = Arr(m->GetArray(ModelCLS::kChildResiduals));
  d["cls.xmeans"] = Arr(m->GetArray(ModelCLS::kChildXMeans));
  d["cls.cov"] = Arr(m->GetArray(ModelCLS::kChildCovariance));
  // The names are a string list, which Arr would only report by its tag, so they go through
  // Strings.
  d["cls.y_names"] = Strings(m->GetYNames());
  d["cls.extra1"] = Arr(m->GetArray(ModelCLS::kChildExtra1));
  d["cls.extra2"] = Arr(m->GetArray(ModelCLS::kChildExtra2));
}

inline void SMCR(ModelSMCR* m, Dump& d) {
  d["smcr.optimal"] = Num(m->GetOptimalSolution());
  d["smcr.solutions"] = Num(m->GetSolutionCount());
  d["smcr.offset"] = Arr(m->GetArray(ModelSMCR::kChildOffset));
  d["smcr.factor"] = Arr(m->GetArray(ModelSMCR::kChildFactor));
  d["smcr.bounds"] = Arr(m->GetArray(ModelSMCR::kChildScoreBounds));
  d["smcr.loadings"] = Arr(m->GetArray(ModelSMCR::kChildLoadings));
}

inline void ALS(ModelALS* m, Dump& d) {
  d["als.sources"] = Num(m->GetNumSources());
  // These answers go through Num, so a bool is written as 0 or 1.
  d["als.uni_amounts"] = Num(m->UnimodalAmounts());
  d["als.nonneg_amounts"] = Num(m->NonNegativeAmounts());
  d["als.uni_profiles"] = Num(m->UnimodalProfiles());
  d["als.nonneg_profiles"] = Num(m->NonNegativeProfiles());
  d["als.closure"] = Num(m->GetClosureChoice());
  d["als.offset"] = Arr(m->GetArray(ModelALS::kChildOffset));
  d["als.factor"] = Arr(m->GetArray(ModelALS::kChildFactor));
  d["als.profiles"] = Arr(m->GetArray(ModelALS::kChildProfiles));
}

inline void LWR(ModelLWR* m, Dump& d) {
  d["lwr.factors"] = Num(m->GetBestNumFactors());
  d["lwr.neighbours"] = Num(m->GetBestNumNeighbors());
  d["lwr.alg"] = Num(m->GetRegressionAlg());
  d["lwr.further"] = Flt(m->GetFurtherValue());
  // The two run arrays come from their own getters here, not by child number; absent ones still
  // dump as "<null>".
  d["lwr.x"] = Arr(m->GetAlgRunX());
  d["lwr.y"] = Arr(m->GetAlgRunY());
  d["lwr.y_name"] = Text(m->GetYName());
}

// Every field of a model record (a holder is read through to its model);
// {"type": ...} alone for anything else.
inline Dump Of(TagRef* record) {
  Dump d;
  // This dump has no "type" key, so it cannot equal the dump of a record that exists.
  if (record == nullptr) return {{"record", kNull}};
  d["type"] = Num(record->GetType());
  // static_cast checks nothing at run time, so the tag alone vouches for both casts in each case,
  // and the case label must match the class named there. A new model type needs its own case, or
  // its dump ends at "type" and says nothing of its fields.
  switch (record->GetType()) {
    case TAGREF_TYPE_MODEL_PCA:
      Base(static_cast<ModelBase*>(record), d);
      PCA(static_cast<ModelPCA*>(record), d);
      break;
    case TAGREF_TYPE_MODEL_KNN:
      Base(static_cast<ModelBase*>(record), d);
      KNN(static_cast<ModelKNN*>(record), d);
      break;
    case TAGREF_TYPE_MODEL_SIMCA:
      Base(static_cast<ModelBase*>(record), d);
      SIMCA(static_cast<ModelSIMCA*>(record), d);
      break;
    case TAGREF_TYPE_MODEL_FBREG:
      Base(static_cast<ModelBase*>(record), d);
      FBReg(static_cast<ModelFBReg*>(record), d);
      break;
    case TAGREF_TYPE_MODEL_CLS:
      Base(static_cast<ModelBase*>(record), d);
      CLS(static_cast<ModelCLS*>(record), d);
      break;
    case TAGREF_TYPE_MODEL_SMCR:
      Base(static_cast<ModelBase*>(record), d);
      SMCR(static_cast<ModelSMCR*>(record), d);
      break;
    case TAGREF_TYPE_MODEL_ALS:
      Base(static_cast<ModelBase*>(record), d);
      ALS(static_cast<ModelALS*>(record), d);
      break;
    case TAGREF_TYPE_MODEL_LWR:
      Base(static_cast<ModelBase*>(record), d);
      LWR(static_cast<ModelLWR*>(record), d);
      break;
    default:
      break;
  }
  return d;
}

}  // namespace modeldump
