// CCoPCRPredict: the PCR predictor: the factor-regression predict body with
// PCR's calibration set, model kind, slots, result rows and names; its
// interfaces' methods forward to the body.
#include "algorithms/regression/pcr/CCoPCRPredict.h"

#include "algorithms/regression/factor/FactorModelSlots.h"
#include "interfaces/ModelTypes.h"

namespace fp = factorpredresult;

// The tables of PCRPredResult (shapes rows x columns: m prediction samples,
// p model variables, A model factors, k the Y's factor count).
const FactorPredictRow CCoPCRPredict::kRows[] = {
    {pcrpredPerYErrorAnalysis, "8 x 1", fp::ErrorAnalysis},
    {pcrpredPerYScores, "m x A", fp::Scores},
    {pcrpredPerYOutlierDiagnostics, "m x 4", fp::OutlierDiagnostics},
    {pcrpredPerYOutlierDiagnosticCutoffs, "4 x 1", fp::OutlierCutoffs},
    {pcrpredPerYPredictedY, "m x 1", fp::PredictedY},
    {pcrpredPerYFit, "m x 5 (m x 3 without a reference)", fp::Fit},
    {pcrpredPerYXResiduals, "m x p", fp::XResiduals},
    {pcrpredPerYXReconstructed, "m x p", fp::XReconstructed},
    {pcrpredAdjustedX, "m x all variables", fp::AdjustedX},
    {pcrpredPerY_OSC_X, "m x p", fp::OSCCorrectedX},
    {pcrpredPerY_ScoresContribution, "m x p", fp::ScoresContribution},
    {pcrpredPerY_ModelScoreStats, "k x 2", fp::ModelScoreStatistics},
};

namespace {

constexpr boundary::AutomationEdge kEdge{CLSID_CoPCRPredict, IID_IUPCRPredict};

constexpr FactorPredictKind kPCR{
    .edge = kEdge,
    .className = "CCoPCRPredict",
    .algorithm = "PCR",
    .modelKind = IDPCR,
    .newSetStep = "new PCRCALSET ()",
    .createChildrenStep = "PCRCALSET::CreateChildren",
    .badValueSource = "CCoPCR GetResultMatrix Pred",
    .noAdjustedXSource = "CCoPCR GetResultMatrix Pred",
    // A PCR model keeps its components' arrays in the slots of a PLS model.
    .slots = kFactorModelSlots,
    .rows = CCoPCRPredict::kRows,
    .adjustedX = pcrpredAdjustedX,
    .scoresContribution = pcrpredPerY_ScoresContribution,
};

}  // namespace

std::span<const DualMember<CCoPCRPredict>> CCoPCRPredict::DualMembers() {
  return kFactorPredictDualMembers<CCoPCRPredict, PCRPredResult>;
}

CCoPCRPredict::CCoPCRPredict() : FactorRegressionPredictOf(kPCR) {}

// ---- IUPCRPredict and IDPCRPredict ----------------------------------------------------

HRESULT CCoPCRPredict::Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance, LONG NumRepeats,
                                  SAFEARRAY** Xrepeats, SAFEARRAY** Yrepeats) {
  return DoInitialize(dwhModel, eCTtype, WindowSize, SVDtolerance, NumRepeats, Xrepeats, Yrepeats);
}

HRESULT CCoPCRPredict::EZInitialize(LONG dwhModel) { return DoEZInitialize(dwhModel); }

HRESULT CCoPCRPredict::PredictDW(LONG dwhSubset, float PredProbability, SAFEARRAY** MapYrefToModel) {
  return DoPredictDW(dwhSubset, PredProbability, MapYrefToModel);
}

HRESULT CCoPCRPredict::Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability, SAFEARRAY** Anchors,
                               LONG NumAnchorCols, LONG NumYrefCols, SAFEARRAY** Yref, SAFEARRAY** MapYrefToModel) {
  return DoPredict(X, NumXCols, NumXRows, PredProbability, Anchors, NumAnchorCols, NumYrefCols, Yref, MapYrefToModel);
}

HRESULT CCoPCRPredict::EZPredict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability) {
  return DoEZPredict(X, NumXCols, NumXRows, PredProbability);
}

HRESULT CCoPCRPredict::GetResultMatrix(PCRPredResult eWhich, LONG ChildIdx, LONG BestI, LONG* NumCols, LONG* NumRows,
                                       SAFEARRAY** ppsaResult) {
  return DoGetResultMatrix(eWhich, ChildIdx, BestI, NumCols, NumRows, ppsaResult);
}

HRESULT CCoPCRPredict::GetResultMatrixDC(PCRPredResult eWhich, LONG YIdx1offset, LONG BestI, LONG* NumCols,
                                         LONG* NumRows, VARIANT* pvarResult) {
  return DoGetResultMatrixDC(static_cast<IUPCRPredict*>(this), eWhich, YIdx1offset, BestI, NumCols, NumRows,
                             pvarResult);
}
