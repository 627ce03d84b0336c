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
    .algorithm = algkinds::Kind::PCR,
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

CCoPCRPredict::CCoPCRPredict() : FactorRegressionPredictObject(kPCR) {}
