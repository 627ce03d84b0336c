// CCoPLSPredict: the PLS predictor: the factor-regression predict body with
// PLS's calibration set, model kind, slots, result rows and names; its
// interfaces' methods forward to the body.
#include "algorithms/regression/pls/CCoPLSPredict.h"

#include "algorithms/regression/pls/PLSModelSlots.h"
#include "interfaces/ModelTypes.h"

namespace fp = factorpredresult;

// The tables of PLSPredResult (shapes rows x columns: m prediction samples,
// p model variables, A model factors, k the Y's factor count).
const FactorPredictRow CCoPLSPredict::kRows[] = {
    {plspredPerYErrorAnalysis, "8 x 1", fp::ErrorAnalysis},
    {plspredPerYScores, "m x A", fp::Scores},
    {plspredPerYOutlierDiagnostics, "m x 4", fp::OutlierDiagnostics},
    {plspredPerYOutlierDiagnosticCutoffs, "4 x 1", fp::OutlierCutoffs},
    {plspredPerYPredictedY, "m x 1", fp::PredictedY},
    {plspredPerYFit, "m x 5 (m x 3 without a reference)", fp::Fit},
    {plspredPerYXResiduals, "m x p", fp::XResiduals},
    {plspredPerYXReconstructed, "m x p", fp::XReconstructed},
    {plspredAdjustedX, "m x all variables", fp::AdjustedX},
    {plspredPerY_OSC_X, "m x p", fp::OSCCorrectedX},
    {plspredPerY_ScoresContribution, "m x p", fp::ScoresContribution},
    {plspredPerYXResidualsFullWidth, "m x all variables", fp::XResidualsFullWidth},
    {plspredPerY_ModelScoreStats, "k x 2", fp::ModelScoreStatistics},
};

namespace {

constexpr boundary::AutomationEdge kEdge{CLSID_CoPLSPredict, IID_IUPLSPredict};

constexpr FactorPredictKind kPLS{
    .edge = kEdge,
    .className = "CCoPLSPredict",
    .algorithm = algkinds::Kind::PLS,
    .newSetStep = "new PLSCALSET ()",
    .createChildrenStep = "PLSCALSET::CreateChildren",
    .badValueSource = "CCoPLSPredict GetResultMatrix",
    .noAdjustedXSource = "CCoPLS GetResultMatrix Pred",
    .slots = plsmodel::kModelSlots,
    .rows = CCoPLSPredict::kRows,
    .adjustedX = plspredAdjustedX,
    .scoresContribution = plspredPerY_ScoresContribution,
};

}  // namespace

CCoPLSPredict::CCoPLSPredict() : FactorRegressionPredictObject(kPLS) {}
