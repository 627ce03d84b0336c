// CoBasePredict: the frame of every prediction object of the suite (the
// predictor coclasses CCoPLSPredict, CCoPCRPredict, CCoCLSPredict,
// CCoPCAPredict, CCoKNNPredict, CCoSIMCAPredict, CCoALSPredict,
// CCoSMCRPredict, CCoPLSDAPredict, CCoLWRPredict).
//
// It attaches a model that lies in the warehouse (a model record, or the
// model inside the holder of a run's MODEL node), turns a prediction subset
// into the X that the model expects (padding or truncating columns when the
// process allows a mismatch, then the model's own transforms), builds the X
// repeat matrix of a model-transfer adjustment and runs the adjustment, and
// holds the predict body that every predictor would otherwise repeat: the
// COM method frames (the suite's one automation edge: Initialize and
// EZInitialize, the array-based Predict and EZPredict with their temporary
// dataset, PredictDW, GetResultMatrix and GetResultMatrixDC). The
// prediction itself, its options, its computational class and its result
// rows are the coclass's; its dual interface is dispatched by DualDispatch
// (DualDispatch.h) and its model-transfer settings are a
// PredictAdjustment (PredictAdjustment.h).
//
// A predictor class is written in these steps (CCoPLSPredict is one):
//  1. derive from platwin::ObjectRoot, CoBasePredict, SupportErrorInfo,
//     DualDispatch<Class, ID<Alg>Predict> (when it has a dual interface) and
//     IU<Alg>Predict; give it an AutomationEdge of its CLSID and interface;
//  2. its own members: the computational class (owned), a PredictAdjustment
//     when it adjusts, whatever its prediction keeps; a Forget() that
//     deletes and clears them;
//  3. Bind(node, ...) -> bool: InitUsingDW (node, name, kind), the model's
//     kind checked, the computational class rebuilt from the model, the
//     adjustment settings (PredictAdjustment::Set);
//  4. PredictUsingDW(subset, ...) -> bool: ComputationalClassExists (flag
//     clear), GenPdtXUnadjusted, PredictAdjustment::AdjustFor..., its own
//     prediction step;
//  5. its result rows (ResultRows.h) and a Table(which, ...) -> bool that
//     checks its indexes and reads them;
//  6. each COM method is one frame call: Initialize and EZInitialize
//     InitializeFrame(Bind, Forget); PredictDW
//     algerr::GuardedCall(PredictUsingDW); Predict and EZPredict
//     PredictArraysFrame(PredictionArrays, PredictUsingDW) (or with a
//     direct road from the caller's arrays first: PredictArraysFrame(
//     PredictionArrays, Direct, PredictUsingDW)); GetResultMatrix
//     ResultFrame(Table); GetResultMatrixDC ResultMatrixDCFrame over its
//     GetResultMatrix;
//  7. the dual interface's table of DualMembers (names, argument kinds,
//     calls of the same methods).
//
// Ownership: the attached model is tagged by the object (it outlives the
// warehouse node while attached) and untagged by AttachModel(null), the next
// InitUsingDW or destruction. Matrices returned are new, reference count 0:
// the caller takes the reference.
#pragma once

#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/CoBase.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/PredictArrays.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "foundation/ComBoundary.h"
#include "interfaces/Calvex.h"
#include "interfaces/IShareData.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

class ModelBase;
class TagRef;
class Vector;

class CoBasePredict : public CoBase {
 public:
  // Fewer than this many model variables per tolerated column of
  // difference (a model of fewer than 100 variables accepts none).
  static constexpr ULONG kVariablesPerMismatch = 100;

  // No model attached.
  CoBasePredict();
  // Untags the model; the CoBase part ends after it.
  ~CoBasePredict();
  CoBasePredict(const CoBasePredict&) = delete;
  CoBasePredict& operator=(const CoBasePredict&) = delete;

  // Attaches the model on `node` (source "CoBasePredict::InitUsingDW"). Any
  // model attached before is let go first. A failing GetData gives error
  // 20001 "Storvik call GetData" unless the warehouse declared why; a node
  // without a record gives 20050 "Model". With a name and a requested kind
  // (a model record type, e.g. 23 with "PLS"): a holder that IsModelKind
  // accepts gives the model inside it; otherwise the record's own type must
  // be the requested kind, else error 20061 with the name. Without them,
  // any model record or holder is taken (anything else: 20064).
  bool InitUsingDW(EXTERN_DATA_WAREHOUSE_ID node, const char* algorithmName, ULONG requestedKind);

  // Whether a record of `objectType` is the holder (run MODEL node) of the
  // requested model kind, as the algorithm kinds table has it
  // (models/AlgorithmKinds.def): a model record type of one kind matches
  // that kind's holder (16 to 21 match 47 to 52), the factor-regression
  // record 23 the holder of the kind named (45 "PLS", 46 "PCR", 44
  // "PLS-DA"). Every other request (a kind without a holder, an unknown
  // name) is false.
  static bool IsModelKind(ULONG objectType, ULONG requestedKind, const char* name);

  // True for a non-null computational class; otherwise error 20066 (the
  // results need a prediction first) when `needsPrediction`, else 20067 (a
  // prediction needs Initialize first), source
  // "CoBasePredict::ComputationalClassExists", and false.
  static bool ComputationalClassExists(const void* computationalClass, bool needsPrediction);

  // The prediction X of a subset node, ready for the model (source
  // "CoBasePredict::GenPdtXUnadjusted"): the subset's X, padded or
  // truncated to the model's count of all X variables M when the
  // process-wide mismatch flag allows (error 20056 with M and the subset's
  // count N when it does not; 20077 with M, N and M / 100 when they differ
  // by more than M / 100), restricted to the model's included variables and
  // transformed with the model's recipe. Padding repeats each row's last
  // value; both post their count to the log. The work is done on a copy:
  // the host's subset is never changed. The model's column bitmap is
  // attached to the object. Afterwards X must hold the model's included
  // count (20057) and, without transforms, no missing value (20023). A new
  // matrix (reference count 0), or null with the reason on the error stack.
  // With `takeTemporaryX`, when the subset is the temporary dataset of this
  // object's array-based prediction under way (PredictArrays) and the model
  // takes its X as it is (the model's width, every variable included, no
  // recipe), X is that dataset's stored block itself, not a copy: the
  // caller may change it in place, the dataset being removed afterwards.
  Matrix* GenPdtXUnadjusted(EXTERN_DATA_WAREHOUSE_ID subset, bool takeTemporaryX = false);

  // The X repeats of a model-transfer adjustment treated like the model's X
  // (source "CoBasePredict::GenXRepeatIn"): null gives 20050 "Xrepeat
  // matrix"; the columns must be the model's count of all X variables
  // (20055 with that count and the given one). With transforms the engine
  // of the last GenPdtXUnadjusted runs again on them; without, the model's
  // included columns are kept. A new matrix (reference count 0), or null.
  Matrix* GenXRepeatIn(Matrix* xRepeats);

  // The alignment anchors of the samples about to be predicted: when the
  // model's recipe aligns (method 13), the array (cols by rows floats)
  // becomes helper item 9 of the model's recipe (a null array empties it).
  // False when the conversion leaves an error pending; true otherwise, also
  // when there is nothing to do.
  bool SetAnchorData(SAFEARRAY** anchors, LONG cols, LONG rows);

  // The model-transfer adjustment of a prediction X (already through
  // GenPdtXUnadjusted) for the regression predictors (PLS, PCR, CLS): the X
  // repeats through GenXRepeatIn, paired by their Y repeats with the model's
  // transfer samples (TOCregress), and the adjusted X. A new matrix
  // (reference count 0), or null with the reason on the error stack.
  Matrix* AdjustXForRegression(VmADJUST type, LONG windowSize, float svdTolerance, Matrix* xRepeats,
                               Matrix* yRepeats, Matrix* x);
  // The same for the classification predictors (PCA, KNN, SIMCA: TOCpatrec);
  // `cRepeats` holds the class value of each repeat (KNN, SIMCA); `useMean`
  // pairs one mean row per class.
  Matrix* AdjustXForClasses(VmADJUST type, LONG windowSize, float svdTolerance, Matrix* xRepeats, Vector* cRepeats,
                            Matrix* x, bool useMean);

  // ---- The predict body: the COM method frames ---------------------------------------
  // Every predictor method has the suite's one automation edge,
  // algerr::GuardedCall: the pending errors cleared on entry, the class's own
  // step inside the exception guard (an escaping exception is error 20997
  // with its text and `source`, and the step counts as failed), S_OK for
  // success with nothing pending, otherwise E_FAIL with the newest error
  // texts as the COM error information of the edge's class and interface
  // (and `source` declared when the step failed without saying why).
  // PredictDW is GuardedCall of the class's PredictUsingDW on the host's
  // subset; the frames below hold what the other methods share.

  // Initialize and EZInitialize: forget() lets the former predictor go (the
  // class's computational class, adjustment and prediction), then bind() ->
  // bool binds the model and rebuilds them. A failed (or throwing) bind
  // leaves no predictor: forget() again and the model detached, so a former
  // computational class never predicts with no model or another one.
  template <class Bind, class Forget>
  HRESULT InitializeFrame(const boundary::AutomationEdge& edge, const char* source, Bind&& bind, Forget&& forget) {
    return algerr::GuardedCall(edge, source, [&] {
      forget();
      bool ok = false;
      try {
        ok = bind();
      } catch (...) {
        forget();
        DetachModel();
        throw;
      }
      if (!ok) {
        forget();
        DetachModel();
      }
      return ok;
    });
  }

  // Predict and EZPredict: PredictArrays in GuardedCall.
  template <class PredictUsingDW>
  HRESULT PredictArraysFrame(const boundary::AutomationEdge& edge, const char* source, const void* computationalClass,
                             const PredictionArrays& arrays, PredictUsingDW&& predictUsingDW) {
    return algerr::GuardedCall(edge, source,
                               [&] { return PredictArrays(source, computationalClass, arrays, predictUsingDW); });
  }
  // The same with a direct road (PredictArrays below).
  template <class Direct, class PredictUsingDW>
  HRESULT PredictArraysFrame(const boundary::AutomationEdge& edge, const char* source, const void* computationalClass,
                             const PredictionArrays& arrays, Direct&& direct, PredictUsingDW&& predictUsingDW) {
    return algerr::GuardedCall(
        edge, source, [&] { return PredictArrays(source, computationalClass, arrays, direct, predictUsingDW); });
  }

  // The body of an array-based prediction: without a computational class
  // error 20067; then the caller's arrays in a temporary dataset
  // (MakeTemporaryDataset) and predictUsingDW(its subset) -> bool. The
  // dataset is removed in every case: success, failure or exception.
  template <class PredictUsingDW>
  bool PredictArrays(const char* source, const void* computationalClass, const PredictionArrays& arrays,
                     PredictUsingDW&& predictUsingDW) {
    if (!ComputationalClassExists(computationalClass, false)) return false;
    TemporaryDataset dataset;
    if (!MakeTemporaryDataset(source, arrays, dataset)) return false;
    TemporarySubsetMark mark(m_temporarySubset, dataset.Subset());
    return predictUsingDW(dataset.Subset());
  }

  // What a predictor's direct road made of an array-based prediction.
  enum class DirectRoad { kDone, kFailed, kNotTaken };
  // The same with a direct road first: after the computational class is
  // found, direct(arrays) -> DirectRoad may predict from the caller's arrays
  // themselves (kDone, or kFailed with the reason declared); when it does
  // not take them (kNotTaken: it declares nothing and leaves the former
  // prediction's results forgotten at most), the temporary dataset's road
  // above predicts.
  template <class Direct, class PredictUsingDW>
  bool PredictArrays(const char* source, const void* computationalClass, const PredictionArrays& arrays,
                     Direct&& direct, PredictUsingDW&& predictUsingDW) {
    if (!ComputationalClassExists(computationalClass, false)) return false;
    const DirectRoad road = direct(arrays);
    if (road != DirectRoad::kNotTaken) return road == DirectRoad::kDone;
    return PredictArrays(source, computationalClass, arrays, predictUsingDW);
  }

  // The temporary dataset of an array-based prediction (source `source`):
  // X must have columns and rows (else error 20050 "X matrix in SafeArray"),
  // and becomes a float array of cols by rows (a conversion that fails:
  // 20050 "X matrix in SafeArray" unless the conversion declared why); with
  // an anchors argument the anchors go to SetAnchorData (anchorCols by rows);
  // a reference Y (given and with columns) becomes the dataset's Y block
  // (yRefCols by rows; 20050 "Y reference in SafeArray" when it cannot). The
  // records made are freed when a later step fails.
  bool MakeTemporaryDataset(const char* source, const PredictionArrays& arrays, TemporaryDataset& dataset);

  // GetResultMatrix: every out-pointer is required (error 20050 naming
  // NumCols, NumRows or ppsaResult, and nothing computed) and set to 0 and
  // null first; without a computational class error 20066; then
  // table(held) -> bool puts the table into `held` (null: no table, S_OK
  // with counts 0 when no error is pending), which goes to the caller
  // through GenSAFromResultMatrix. When the method fails after all, a table
  // already handed out is freed and the counts are 0 again.
  template <class Table>
  static HRESULT ResultFrame(const boundary::AutomationEdge& edge, const char* source, LONG* cols, LONG* rows,
                             SAFEARRAY** out, const void* computationalClass, Table&& table) {
    const HRESULT hr = algerr::GuardedCall(edge, source, [&] {
      if (!RequireResultOuts(source, cols, rows, out)) return false;
      numerics::Held<Matrix> held;
      return ComputationalClassExists(computationalClass, true) && table(held) &&
             SUCCEEDED(GenSAFromResultMatrix(held.get(), cols, rows, out));
    });
    if (FAILED(hr)) DropResult(cols, rows, out);
    return hr;
  }

  // GetResultMatrixDC of any predictor: a null pvarResult is refused with
  // error 20050 naming it (E_FAIL with COM error information of the edge);
  // otherwise ResultMatrixAsVariant over the coclass's own GetResultMatrix
  // (predict->GetResultMatrix(args..., &array): the selector, its one or
  // two indexes and the count out-pointers), whose failure (with its error
  // information) gives E_FAIL.
  template <class Predict, class... Args>
  static HRESULT ResultMatrixDCFrame(const boundary::AutomationEdge& edge, const char* source, VARIANT* result,
                                     Predict* predict, Args... args) {
    if (result == nullptr)
      return algerr::GuardedCall(edge, source, [&] { return algerr::kGuard.Need(result, source, "pvarResult"); });
    return ResultMatrixAsVariant(result, [&](SAFEARRAY** array) { return predict->GetResultMatrix(args..., array); });
  }

  // The body of every GetResultMatrixDC: `getResultMatrix(&array)` is the
  // coclass's own GetResultMatrix with the caller's arguments (and its
  // column and row counts). A failing result gives E_FAIL (the error
  // information it set stays); otherwise *result becomes a VARIANT of type
  // VT_ARRAY | VT_R4 holding the array, and S_OK. A null result pointer is
  // refused with E_POINTER before anything is computed (the COM method
  // refuses it first, with error information: ResultMatrixDCFrame).
  template <class GetResultMatrix>
  static HRESULT ResultMatrixAsVariant(VARIANT* result, GetResultMatrix&& getResultMatrix) {
    if (result == nullptr) return E_POINTER;
    SAFEARRAY* array = nullptr;
    if (FAILED(getResultMatrix(&array))) {
      if (array != nullptr) SafeArrayDestroy(array);
      return E_FAIL;
    }
    VariantInit(result);
    result->vt = static_cast<VARTYPE>(VT_ARRAY | VT_R4);
    result->parray = array;
    return S_OK;
  }
  // The form with one index (ALS, KNN, PCA and SMCR predictors).
  template <class Predict, class Which>
  static HRESULT GetResultMatrixDC(Predict* predict, Which which, LONG index, LONG* cols, LONG* rows,
                                   VARIANT* result) {
    return ResultMatrixAsVariant(
        result, [&](SAFEARRAY** array) { return predict->GetResultMatrix(which, index, cols, rows, array); });
  }
  // The form with two (CLS, PCR and PLS predictors: the Y from 1 and the
  // best setting).
  template <class Predict, class Which>
  static HRESULT GetResultMatrixDC(Predict* predict, Which which, LONG index, LONG second, LONG* cols, LONG* rows,
                                   VARIANT* result) {
    return ResultMatrixAsVariant(
        result, [&](SAFEARRAY** array) { return predict->GetResultMatrix(which, index, second, cols, rows, array); });
  }

  // The attached model (tagged by the object; null when none).
  ModelBase* GetModel() const { return m_pModel; }
  // Lets the attached model go (untag); null detaches nothing.
  void DetachModel();

 protected:
  // After a failed GetResultMatrix: a table already handed out is freed, the
  // counts set to 0 (for the out-pointers given).
  static void DropResult(LONG* cols, LONG* rows, SAFEARRAY** out);
  // The out-pointers of GetResultMatrix (see ResultFrame): false with error
  // 20050 naming the first null one; otherwise true, with 0, 0 and null
  // written through them.
  static bool RequireResultOuts(const char* source, LONG* cols, LONG* rows, SAFEARRAY** out);

  // Tags `model` and attaches it, letting the previous one go.
  bool AttachModel(ModelBase* model);

  ModelBase* m_pModel;
  ULONG m_ulModelTag;

 private:
  // Names the temporary dataset's subset of the array-based prediction
  // under way while it lives.
  struct TemporarySubsetMark {
    TemporarySubsetMark(EXTERN_DATA_WAREHOUSE_ID& mark, EXTERN_DATA_WAREHOUSE_ID subset) : m_mark(mark) {
      m_mark = subset;
    }
    ~TemporarySubsetMark() { m_mark = 0; }
    TemporarySubsetMark(const TemporarySubsetMark&) = delete;
    TemporarySubsetMark& operator=(const TemporarySubsetMark&) = delete;
    EXTERN_DATA_WAREHOUSE_ID& m_mark;
  };
  EXTERN_DATA_WAREHOUSE_ID m_temporarySubset = 0;
};
