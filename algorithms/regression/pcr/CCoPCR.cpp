// CCoPCR: the PCR run object: the factor-regression run body with PCR's
// calibration set, options, result rows and names; its interfaces' methods
// forward to the body.
#include "algorithms/regression/pcr/CCoPCR.h"

#include "algorithms/regression/factor/FactorModelSlots.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/ModelTypes.h"

namespace {

// Describes a PCR run as constant data for the shared factor-regression body, with no computation
// here. The two row tables tie each public result value to a shape text and to one of the body's
// own tables. The record kPCR gathers those tables with the interface edges, the names and the
// model slots, and the constructor hands that record to the base class, whose methods do the run.
constexpr boundary::AutomationEdge kEdge{CLSID_CoPCR, IID_IDoPCR};
constexpr boundary::AutomationEdge kRestoreEdge{CLSID_CoPCR, IID_IDoPCRRestore};

}  // namespace

namespace fr = factorresult;

// The class declares this array with a bound of 2, so a row added or removed here compiles only
// when that bound changes too. The shape texts put columns first: p variables across, n samples
// down.
const FactorResultRow CCoPCR::kWholeRows[] = {
    {pcrAlgRunX, "p x n", fr::AlgRunX},
    {pcrPreprocessedX, "p x n", fr::PreprocessedX},
};

// Columns come first here as well: with 3 factors and 50 samples, "A x n" is 3 columns by 50 rows.
// The factor selection has a text of its own because PCR::GetFactorSelect adds a column to the
// common table.
const FactorResultRow CCoPCR::kPerYRows[] = {
    {pcrPerY_Eigenvalues, "3 x A", fr::Eigenvalues},
    {pcrPerY_ESSY, "3 x A (6 x A validated)", fr::Statistics},
    {pcrPerY_ESSX, "1 x A", fr::XResidualSS},
    {pcrPerY_FactorSelect, "PCR factor selection", fr::FactorSelect},
    {pcrPerY_YFit, "3 x n (5 x n validated)", fr::YFit},
    {pcrPerY_Scores, "A x n", fr::Scores},
    {pcrPerY_Loadings, "A x p", fr::Loadings},
    {pcrPerY_S, "A x A", fr::S},
    {pcrPerY_U, "A x n", fr::U},
    {pcrPerY_UY, "1 x A", fr::UY},
    {pcrPerY_OutlierDiagnostics, "5 x n", fr::OutlierDiagnostics},
    {pcrPerY_OutlierDiagnosticCutoffs, "1 x 5", fr::OutlierCutoffs},
    {pcrPerY_XResiduals, "p x n", fr::XResiduals},
    {pcrPerY_XReconstructed, "p x n", fr::XReconstructed},
    {pcrPerY_RegressionVector, "1 x p", fr::RegressionVector},
    {pcrPerY_CorrelationSpectrum, "1 x p", fr::CorrelationSpectrum},
    {pcrPerY_ValidatedPredictedY, "A x n", fr::ValidatedPredictedY},
    {pcrPerY_ValidatedESS, "A x n", fr::ValidatedESS},
    {pcrPerY_ValidatedMDist, "A x n", fr::ValidatedDistances},
    {pcrPerY_OSC_Weights, "c x p", fr::OSCWeights},
    {pcrPerY_OSC_Loadings, "c x p", fr::OSCLoadings},
    {pcrPerY_OSC_Scores, "c x n", fr::OSCScores},
    {pcrPerY_OSC_X, "p x n", fr::OSCCorrectedX},
    {pcrPerY_ScoresContribution, "p x n", fr::ScoresContribution},
};

namespace {

// Designated initializers must keep the order in which FactorRunKind declares its members. The
// step and method names are plain strings, so renaming a method such as InitChild does not change
// them.
constexpr FactorRunKind kPCR{
    .edge = kEdge,
    .restoreEdge = kRestoreEdge,
    .className = "CCoPCR",
    .algorithm = algkinds::Kind::PCR,
    .modelNameFormat = "PCR %s",
    .yNamePrefix = "Yvar",
    .childStep = "Get_Pcr",
    .initChildStep = "PCRCALSET::InitChild",
    .perYRestoreMethod = "RestoreAlgPerY",
    .perYValidationMethod = "RestorePerYValidation",
    // A PCR model keeps its components' arrays in the slots of a PLS model.
    .slots = kFactorModelSlots,
    .wholeRows = CCoPCR::kWholeRows,
    .perYRows = CCoPCR::kPerYRows,
    .scoresContribution = pcrPerY_ScoresContribution,
};

}  // namespace

// kPCR has static storage, so it outlives a run object created from it, whether the base copies it
// or refers to it.
CCoPCR::CCoPCR() : FactorRegressionRunObject(kPCR) {}
