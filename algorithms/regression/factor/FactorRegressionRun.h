// FactorRegressionRun: the run body that the factor regressions (PLS, PCR,
// PLS-DA) share on the frame of CoBaseRun. A run object of this family
// builds one calibration per response column in a calibration set (a
// CALSET of its own kind), hands out the set's tables, writes a ModelFBReg
// into the warehouse and restores a computed run from arrays; all of that
// is here, once:
//  - PrepareAlgRunCompClass: the run's X (after the recipe), Y and options
//    from a data subset into a new calibration set, which takes over the
//    engine authority;
//  - RunUsingDW: that preparation, the class vector of a CLASSVAR
//    validation, and the run of the set;
//  - the results writer: the model (its kind, name, Y names, scaling
//    vectors and one component per Y with the slots of FactorModelSlots) in
//    a ModelHolder under a new MODEL child of the options node;
//  - the array-based Run, which puts the caller's arrays into a temporary
//    dataset of the warehouse, runs on it and removes it again;
//  - the getters (best factor counts, scaling vectors, the result tables
//    read from the class's result rows);
//  - the restores: RestoreAlg (data, options and scaling vectors), the
//    restore of one Y's factors and of its validated tables; the object
//    holds results (state 4) only once every Y and, for a validated model,
//    every Y's validated tables were restored.
//
// A class of the family is a FactorRegressionRunObject (below: a
// FactorRegressionRunOf<Options, CalSet> that implements the run and
// restore interfaces by forwarding to the Do* bodies) with a FactorRunKind
// (its names, its line of the kinds table, slots, result rows and COM
// identity):
//
//   constexpr FactorRunKind kKind{kEdge, kRestoreEdge, "CCoPLS", algkinds::Kind::PLS, "PLS %s", ...};
//   CCoPLS::CCoPLS() : FactorRegressionRunObject(kKind) {}
//
// Every Do* body is a CoBaseRun frame: pending errors cleared on entry, the
// state machine's transitions, an exception guard, and COM error
// information of the kind's edge for every failure (null out-pointers
// included: error 20050 naming the argument, E_POINTER).
#pragma once

#include <array>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/framework/ResultRows.h"
#include "algorithms/regression/factor/FactorModelSlots.h"
#include "interfaces/AlgOptionRecords.h"
#include "interfaces/Calvex.h"
#include "models/AlgorithmKinds.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

class AlgOptions;
class CALSET;
class Calibration;
class FactorRegressionRun;
class Matrix;
class ModelFBReg;

// The run options of the family (ROptPLSstruct, ROptPCRstruct and
// ROptPLSDAstruct hold these fields in this order).
struct FactorRunRecord {
  ScalingChoice eScalingChoice;
  LONG lNumFactorsToExtract;
  float fModelingProb;
  ValidationChoice eValidationChoice;
  LONG lLeaveOutNum;
  LONG lNumComponentsOSC;
  float fOSCtolerance;
};

template <class Record>
FactorRunRecord FactorRunRecordOf(const Record& r) {
  return {r.eScalingChoice, r.lNumFactorsToExtract, r.fModelingProb, r.eValidationChoice,
          r.lLeaveOutNum,   r.lNumComponentsOSC,    r.fOSCtolerance};
}

// What a result row reads: the run (its alg-run X), the calibration set,
// and for a per-Y table the calibration of Y j (1-based); `factor` is the
// factor of the scores-contribution table.
struct FactorResultContext {
  FactorRegressionRun* run;
  CALSET* set;
  Calibration* calibration;
  ULONG j;
  ULONG factor;
};
using FactorResultRow = ResultRow<FactorResultContext>;

// The sources of the tables every class of the family hands out, for its
// result rows: {plsPerY_Loadings, "A x p", factorresult::Loadings}.
namespace factorresult {
Matrix* Eigenvalues(FactorResultContext& r);
Matrix* Statistics(FactorResultContext& r);
Matrix* XResidualSS(FactorResultContext& r);
Matrix* FactorSelect(FactorResultContext& r);  // the calibration's own (PCR has one of its own)
Matrix* YFit(FactorResultContext& r);
Matrix* Scores(FactorResultContext& r);
Matrix* Loadings(FactorResultContext& r);
Matrix* S(FactorResultContext& r);
Matrix* U(FactorResultContext& r);
Matrix* UY(FactorResultContext& r);
Matrix* OutlierDiagnostics(FactorResultContext& r);
Matrix* OutlierCutoffs(FactorResultContext& r);
Matrix* XResiduals(FactorResultContext& r);
Matrix* XReconstructed(FactorResultContext& r);
Matrix* RegressionVector(FactorResultContext& r);
Matrix* CorrelationSpectrum(FactorResultContext& r);
Matrix* ScoresNipals(FactorResultContext& r);
Matrix* LoadingsNipals(FactorResultContext& r);
Matrix* ValidatedPredictedY(FactorResultContext& r);
Matrix* ValidatedESS(FactorResultContext& r);
Matrix* ValidatedDistances(FactorResultContext& r);
Matrix* OSCWeights(FactorResultContext& r);
Matrix* OSCLoadings(FactorResultContext& r);
Matrix* OSCScores(FactorResultContext& r);
Matrix* OSCCorrectedX(FactorResultContext& r);
Matrix* ScoresContribution(FactorResultContext& r);  // of factor r.factor
// Whole-run tables (no Y).
Matrix* AlgRunX(FactorResultContext& r);
Matrix* PreprocessedX(FactorResultContext& r);
}  // namespace factorresult

// What makes one class of the family: everything the body needs to know
// of it besides its calibration set and options type.
struct FactorRunKind {
  // The COM identity of failures: the run interface and the restore
  // interface of the class.
  const boundary::AutomationEdge& edge;
  const boundary::AutomationEdge& restoreEdge;
  // The class name of the error sources ("CCoPLS" gives "CCoPLS::RunDW",
  // "CCoPLS GetResultMatrix", ...).
  const char* className;
  // The algorithm's line of the kinds table: its name (named by a failed
  // run's error 20001), the run's options type, the model's kind and its
  // holder type.
  algkinds::Kind algorithm;
  // The name of a new model, filled with the time stamp ("PLS %s").
  const char* modelNameFormat;
  // The prefix of the Y names, followed by 1, 2, ... ("Yvar"; empty: the
  // bare numbers).
  const char* yNamePrefix;
  // The step named when a per-Y table has no calibration ("Get_Pls").
  const char* childStep;
  // The step named when a Y's calibration cannot be set up for a restore
  // ("PLSCALSET::InitChild").
  const char* initChildStep;
  // The method names of the per-Y restores in the error sources.
  const char* perYRestoreMethod;      // "RestoreAlgPerY"
  const char* perYValidationMethod;   // "RestorePerYValidation"
  FactorModelSlots slots;
  // The result rows of GetResultMatrix: whole-run tables (no Y index
  // needed) and per-Y tables; any other selector is a bad value.
  std::span<const FactorResultRow> wholeRows;
  std::span<const FactorResultRow> perYRows;
  // The per-Y selector of the scores contribution: BestI names its factor
  // and leaves the Y's factor count as it was.
  LONG scoresContribution;
};

class FactorRegressionRun : public CoBaseRun {
 public:
  // The methods that name themselves in error sources.
  enum Method : int {
    kPrepareAlgRunCompClass,
    kRunUsingDW,
    kRun,
    kRunDW,
    kGetBestIForAllY,
    kGetScalingVector,
    kGetResultMatrix,
    kRestoreAlg,
    kRestorePerY,
    kRestorePerYValidation,
    kGetAlignToAnchors,
    kGetTotalVar,
    kCancelRun,
    kGetProgress,
    kMethodCount,
  };

  // The state machine built (state -1), no calibration set.
  explicit FactorRegressionRun(const FactorRunKind& kind);
  // WaitForRunEnd, the calibration set deleted, DeleteAuthorities.
  ~FactorRegressionRun();
  FactorRegressionRun(const FactorRegressionRun&) = delete;
  FactorRegressionRun& operator=(const FactorRegressionRun&) = delete;

  const FactorRunKind& Kind() const { return m_kind; }
  // The algorithm's line of the kinds table.
  const algkinds::AlgorithmKind& Algorithm() const { return algkinds::Of(m_kind.algorithm); }
  // The calibration set of the last preparation (null before one).
  CALSET* GetCalibrationSet() const { return m_pCalSet; }

  // ---- The bodies of the interfaces' methods ----------------------------------------------

  HRESULT DoInitialize(SAFEARRAY** methods, TransformOpts* options);
  HRESULT DoSetTransformHelper(TransformHelperItem item, SAFEARRAY** helper, LONG cols, LONG rows);
  // A slot the class does not implement (GetAlignToAnchors, GetTotalVar,
  // CancelRun, GetProgress of the family): E_NOTIMPL with error
  // information.
  HRESULT DoNotImplemented(Method method);
  // The array-based Run; `options` is the class's new options object made
  // from the caller's record (null: the heap is full), which the body owns.
  HRESULT DoRun(SAFEARRAY** X, LONG numXCols, LONG numXRows, SAFEARRAY** Y, LONG numYs, AlgOptions* options,
                SAFEARRAY** columnBitmap, SAFEARRAY** classVariable);
  HRESULT DoGetBestIForAllY(SAFEARRAY** result);
  HRESULT DoGetScalingVector(LONG which, BOOL forYs, SAFEARRAY** result);
  HRESULT DoGetResultMatrix(LONG which, LONG child, LONG bestI, LONG* cols, LONG* rows, SAFEARRAY** result);
  HRESULT DoRestoreAlg(LONG optionsNode, SAFEARRAY** xOffset, SAFEARRAY** xFactor, SAFEARRAY** yOffsets,
                       SAFEARRAY** yFactors);
  HRESULT DoRestorePerY(LONG child, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V, SAFEARRAY** UY, SAFEARRAY** error,
                        SAFEARRAY** eigenvalues, SAFEARRAY** oscWeights, SAFEARRAY** oscLoadings, LONG bestI);
  HRESULT DoRestorePerYValidation(LONG child, LONG maxFactors, LONG numSamples, SAFEARRAY** predictedY,
                                  SAFEARRAY** ess, SAFEARRAY** distances);

 protected:
  // ---- Hooks of a class --------------------------------------------------------------------
  // A new, empty calibration set of the class (null: the heap is full).
  virtual CALSET* NewCalibrationSet() = 0;
  // Runs every Y's calibration of the set (the set's RunAll).
  virtual bool RunCalibrationSet(CALSET* set) = 0;
  // The record of the class's options object (of the kind's options type).
  virtual FactorRunRecord ReadRecord(AlgOptions* options) const = 0;
  // The interface the model holder keeps (the class's run interface).
  virtual IUnknown* RunInterface() = 0;
  // The run's Y from the subset: by default the subset's Y block
  // (GenAlgRunY). Null fails the preparation, with error 20012 (no Y data)
  // unless the hook declared why. PLS-DA makes a dummy Y of a class column
  // instead.
  virtual Matrix* GenRunY(EXTERN_DATA_WAREHOUSE_ID subset);
  // Checks of the record beyond the family's (probability, scaling); true
  // by default. PLS-DA refuses a CLASSVAR validation here.
  virtual bool CheckRecord(const FactorRunRecord& record);
  // What the class adds to a filled model (PLS-DA: the class sizes); true
  // by default.
  virtual bool FillModelExtras(ModelFBReg* model);

  // The two steps of RunDW (FactorRegressionRunOf::DoRunDW): prepare and
  // run the set from the subset, and write the model under the options
  // node.
  bool RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset);
  bool WriteResults(EXTERN_DATA_WAREHOUSE_ID optionsNode);
  // The error source "<class>::<method>", and "<class> <method>" of a bad
  // selector value.
  const char* Source(Method method) const { return m_sources[method].c_str(); }
  const char* BadValueSource(Method method) const { return m_badValueSources[method].c_str(); }

 private:
  // Builds a new calibration set from the subset; on failure no set is
  // left.
  bool PrepareAlgRunCompClass(EXTERN_DATA_WAREHOUSE_ID subset);
  // Fills a new model from the calibration set and the options record.
  bool FillModel(ModelFBReg* model, const FactorRunRecord& record, AlgOptions* options, const char* name);
  // The body of the array-based Run. `options` (the caller's record) is
  // taken: cleared once the warehouse holds it or it was freed.
  bool RunFromArrays(SAFEARRAY** X, LONG numXCols, LONG numXRows, SAFEARRAY** Y, LONG numYs, AlgOptions*& options,
                     SAFEARRAY** columnBitmap, SAFEARRAY** classVariable);
  // The table of a GetResultMatrix selector into `table`; false (reason
  // declared) on failure.
  bool ResultTable(LONG which, LONG child, LONG bestI, numerics::Held<Matrix>& table);
  // The calibration of Y `child` for a per-Y table: error 20025 for an
  // index below 1, 20001 naming the kind's child step when there is none.
  Calibration* PerYCalibration(LONG child, const char* source);
  void DeleteCalibrationSet();
  // Whether `child` names a Y of the set; error 20024 otherwise.
  bool IsYIndexOK(LONG child, const char* source) const;
  // The set a per-Y restore of `child` fills; null, with error 20050
  // without a set or IsYIndexOK's error for a bad index.
  CALSET* PerYRestoreSet(LONG child, const char* source) const;
  // Complete once every Y (and, with validation, its validated tables) has
  // been restored.
  RestoreOutcome PerYOutcome() const;

  const FactorRunKind& m_kind;
  CALSET* m_pCalSet = nullptr;
  // Per Y (index j - 1): whether the per-Y restores restored it.
  std::vector<bool> m_restoredY;
  std::vector<bool> m_restoredValidation;
  // The error sources made from the class name, by method.
  std::array<std::string, kMethodCount> m_sources;
  std::array<std::string, kMethodCount> m_badValueSources;
};

// A class of the family over its options type (PLSOptions, PCROptions,
// PLSDAOptions) and calibration set (PLSCALSET, PCRCALSET).
template <class Options, class CalSet>
class FactorRegressionRunOf : public FactorRegressionRun {
 public:
  using Record = typename Options::RecordType;

  explicit FactorRegressionRunOf(const FactorRunKind& kind) : FactorRegressionRun(kind) {}

  CalSet* GetCalibrationSet() const { return static_cast<CalSet*>(FactorRegressionRun::GetCalibrationSet()); }

  // RunDW (options node, record): the CoBaseRun road with the kind's names.
  HRESULT DoRunDW(LONG optionsNode, const Record* record) {
    return RunDWFrame<Options>(
        Kind().edge, Source(kRunDW), Algorithm().name, static_cast<EXTERN_DATA_WAREHOUSE_ID>(optionsNode), record,
        [&](EXTERN_DATA_WAREHOUSE_ID subset) { return RunUsingDW(subset); },
        [&](EXTERN_DATA_WAREHOUSE_ID node) { return WriteResults(node); });
  }
  // Run (arrays, record): the body's array run with a new options object.
  HRESULT DoRunArrays(SAFEARRAY** X, LONG numXCols, LONG numXRows, SAFEARRAY** Y, LONG numYs, const Record* record,
                      SAFEARRAY** columnBitmap, SAFEARRAY** classVariable) {
    return DoRun(X, numXCols, numXRows, Y, numYs, new Options(record), columnBitmap, classVariable);
  }

 protected:
  CALSET* NewCalibrationSet() override { return new (std::nothrow) CalSet(); }
  bool RunCalibrationSet(CALSET* set) override { return static_cast<CalSet*>(set)->RunAll(); }
  FactorRunRecord ReadRecord(AlgOptions* options) const override {
    return FactorRunRecordOf(static_cast<Options*>(options)->Values());
  }
};

// The COM side of a run class of the family, written once: its run
// interface IRun (the slots of IDoPLS: IDoPLS, IDoPCR, ...) and restore
// interface IRestore, whose methods forward to the body; `Result` is the
// class's result enumeration. GetAlignToAnchors, GetTotalVar, CancelRun and
// GetProgress answer E_NOTIMPL through the body. A run class derives from
// the platform's object root, this template and its SupportErrorInfo, and
// gives its kind and interface map:
//
//   class CCoPCR : public platwin::ObjectRoot,
//                  public FactorRegressionRunObject<PCROptions, PCRCALSET, IDoPCR, IDoPCRRestore, PCRResult>,
//                  public platwin::SupportErrorInfo<&IID_IDoPCR, &IID_IDoPCRRestore> { ... };
template <class OptionSet, class CalSet, class IRun, class IRestore, class Result>
class FactorRegressionRunObject : public FactorRegressionRunOf<OptionSet, CalSet>, public IRun, public IRestore {
  using Body = FactorRegressionRunOf<OptionSet, CalSet>;
  using Record = typename Body::Record;

 public:
  explicit FactorRegressionRunObject(const FactorRunKind& kind) : Body(kind) {}

  // ---- The run interface ----
  HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) override {
    return this->DoInitialize(MethodList, Options);
  }
  HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                               LONG NumRows) override {
    return this->DoSetTransformHelper(eItem, Helper, NumCols, NumRows);
  }
  HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** ppsaResult) override {
    if (ppsaResult != nullptr) *ppsaResult = nullptr;
    return this->DoNotImplemented(FactorRegressionRun::kGetAlignToAnchors);
  }
  HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** Y, LONG NumYs,
                                Record* Options, SAFEARRAY** ColumnBitmap, SAFEARRAY** ClassVariable) override {
    return this->DoRunArrays(X, NumXCols, NumXRows, Y, NumYs, Options, ColumnBitmap, ClassVariable);
  }
  HRESULT STDMETHODCALLTYPE GetBestIForAllY(SAFEARRAY** ppsaResult) override {
    return this->DoGetBestIForAllY(ppsaResult);
  }
  HRESULT STDMETHODCALLTYPE GetTotalVar(float* TotalVar) override {
    (void)TotalVar;
    return this->DoNotImplemented(FactorRegressionRun::kGetTotalVar);
  }
  HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector eWhich, BOOL bForYs, SAFEARRAY** ppsaResult) override {
    return this->DoGetScalingVector(eWhich, bForYs, ppsaResult);
  }
  HRESULT STDMETHODCALLTYPE GetResultMatrix(Result eWhich, LONG ChildIdx1, LONG BestI, LONG* NumCols, LONG* NumRows,
                                            SAFEARRAY** ppsaResult) override {
    return this->DoGetResultMatrix(eWhich, ChildIdx1, BestI, NumCols, NumRows, ppsaResult);
  }
  HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, Record* Options) override {
    return this->DoRunDW(dwhOptions, Options);
  }
  HRESULT STDMETHODCALLTYPE CancelRun() override { return this->DoNotImplemented(FactorRegressionRun::kCancelRun); }
  HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) override {
    (void)Progress;
    return this->DoNotImplemented(FactorRegressionRun::kGetProgress);
  }

  // ---- The restore interface ----
  HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions, SAFEARRAY** XOffset, SAFEARRAY** XFactor,
                                       SAFEARRAY** YOffsets, SAFEARRAY** YFactors) override {
    return this->DoRestoreAlg(dwhOptions, XOffset, XFactor, YOffsets, YFactors);
  }
  HRESULT STDMETHODCALLTYPE RestoreAlgPerY(LONG ChildIndex, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V,
                                           SAFEARRAY** UY, SAFEARRAY** Error, SAFEARRAY** Eigenvalues,
                                           SAFEARRAY** DOSCWeights, SAFEARRAY** DOSCLoadings, LONG BestI) override {
    return this->DoRestorePerY(ChildIndex, U, S, V, UY, Error, Eigenvalues, DOSCWeights, DOSCLoadings, BestI);
  }
  HRESULT STDMETHODCALLTYPE RestorePerYValidation(LONG ChildIndex, LONG MaxFactorsExtracted, LONG NumSmps,
                                                  SAFEARRAY** ValidatedPredictedY, SAFEARRAY** ValidatedESS,
                                                  SAFEARRAY** ValidatedDistances) override {
    return this->DoRestorePerYValidation(ChildIndex, MaxFactorsExtracted, NumSmps, ValidatedPredictedY, ValidatedESS,
                                         ValidatedDistances);
  }

 protected:
  IUnknown* RunInterface() override { return static_cast<IRun*>(this); }
};
