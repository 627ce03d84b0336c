// CCoPLS: the PLS run object: the factor-regression run body with PLS's
// calibration set, options, result rows and names; its interfaces' methods
// forward to the body.
#include "algorithms/regression/pls/CCoPLS.h"

#include "foundation/TagRefTypes.h"
#include "interfaces/ModelTypes.h"

namespace {

// Describes a PLS run as constant data for the same factor-regression body that serves PCR. Two
// row tables match the public result values to the body's tables, and the record kPLS joins them
// with the interface edges, the names, the algorithm kind and the model slots. The constructor
// passes that record to the base class, so what sets PLS apart lies in this data and in the
// template arguments of the class.
constexpr boundary::AutomationEdge kEdge{CLSID_CoPLS, IID_IDoPLS};
constexpr boundary::AutomationEdge kRestoreEdge{CLSID_CoPLS, IID_IDoPLSRestore};

}  // namespace

namespace fr = factorresult;

// PLS numbers these two tables 21 and 22 where PCR uses 19 and 20, so the public values of the two
// methods are not interchangeable although both lead to the same body tables.
const FactorResultRow CCoPLS::kWholeRows[] = {
    {plsAlgRunX, "p x n", fr::AlgRunX},
    {plsPreprocessedX, "p x n", fr::PreprocessedX},
};

// The array must keep the 26 rows that the class declares. Two of them, the scores and loadings in
// the NIPALS convention, have no counterpart among PCR's 24.
const FactorResultRow CCoPLS::kPerYRows[] = {
    {plsPerY_Eigenvalues, "3 x A", fr::Eigenvalues},
    {plsPerY_ESSY, "3 x A (6 x A validated)", fr::Statistics},
    {plsPerY_ESSX, "1 x A", fr::XResidualSS},
    {plsPerY_FactorSelect, "factor selection", fr::FactorSelect},
    {plsPerY_YFit, "3 x n (5 x n validated)", fr::YFit},
    {plsPerY_Scores, "A x n", fr::Scores},
    {plsPerY_Loadings, "A x p", fr::Loadings},
    {plsPerY_S, "A x A", fr::S},
    {plsPerY_U, "A x n", fr::U},
    {plsPerY_UY, "1 x A", fr::UY},
    {plsPerY_OutlierDiagnostics, "5 x n", fr::OutlierDiagnostics},
    {plsPerY_OutlierDiagnosticCutoffs, "1 x 5", fr::OutlierCutoffs},
    {plsPerY_XResiduals, "p x n", fr::XResiduals},
    {plsPerY_XReconstructed, "p x n", fr::XReconstructed},
    {plsPerY_RegressionVector, "1 x p", fr::RegressionVector},
    {plsPerY_CorrelationSpectrum, "1 x p", fr::CorrelationSpectrum},
    {plsPerY_ScoresNipals, "A x n", fr::ScoresNipals},
    {plsPerY_LoadingsNipals, "A x p", fr::LoadingsNipals},
    {plsPerY_ValidatedPredictedY, "A x n", fr::ValidatedPredictedY},
    {plsPerY_ValidatedESS, "A x n", fr::ValidatedESS},
    {plsPerY_ValidatedMDist, "A x n", fr::ValidatedDistances},
    {plsPerY_OSC_Weights, "c x p", fr::OSCWeights},
    {plsPerY_OSC_Loadings, "c x p", fr::OSCLoadings},
    {plsPerY_OSC_Scores, "c x n", fr::OSCScores},
    {plsPerY_OSC_X, "p x n", fr::OSCCorrectedX},
    {plsPerY_ScoresContribution, "p x n", fr::ScoresContribution},
};

namespace {

// The members must follow the declaration order of FactorRunKind. The result value given as
// scoresContribution also stands in kPerYRows, so a change to one has to be made in the other.
constexpr FactorRunKind kPLS{
    .edge = kEdge,
    .restoreEdge = kRestoreEdge,
    .className = "CCoPLS",
    .algorithm = algkinds::Kind::PLS,
    .modelNameFormat = "PLS %s",
    .yNamePrefix = "Yvar",
    .childStep = "Get_Pls",
    .initChildStep = "PLSCALSET::InitChild",
    .perYRestoreMethod = "RestoreAlgPerY",
    .perYValidationMethod = "RestorePerYValidation",
    .slots = plsmodel::kModelSlots,
    .wholeRows = CCoPLS::kWholeRows,
    .perYRows = CCoPLS::kPerYRows,
    .scoresContribution = plsPerY_ScoresContribution,
};

}  // namespace

// The base is a class template, named here without its arguments because a derived class may use
// the injected name. The record passed has static storage and so stays valid for the life of the
// object.
CCoPLS::CCoPLS() : FactorRegressionRunObject(kPLS) {}
