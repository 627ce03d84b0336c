// Validation by the class variable (CLASSVAR) on the warehouse road, as an
// outside host meets it (this program links only the platform layer and
// includes only interfaces/): the host supplies its class variable beside X
// and Y with SupplyAlgRunData and asks PLS, PCR or CLS for CLASSVAR; the
// segments are the classes. With the classes in blocks of eight samples the
// segments are those of STEP with eight samples a segment, so both runs
// give the same validated tables. Data without a class variable are refused
// saying so.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IDoCLS.h"
#include "interfaces/IDoPCR.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace hostsupport;
using namespace testsupport;

namespace {

constexpr LONG kVars = 10;
constexpr LONG kSamples = 24;
constexpr LONG kClassSize = 8;

// Two components' amounts (Y) and X = amounts times two profiles plus a
// small ripple, column after column; the classes are blocks of eight.
struct Blocks {
  std::vector<float> x, y, classes;
};

const Blocks& Data() {
  static const Blocks d = [] {
    Blocks b;
    std::vector<double> a(kSamples), c(kSamples);
    for (LONG s = 0; s < kSamples; ++s) {
      a[s] = 1.0 + 0.3 * (s % 5) + 0.1 * (s / kClassSize);
      c[s] = 0.5 + 0.2 * (s % 3) + 0.05 * s;
      b.classes.push_back(static_cast<float>(1 + s / kClassSize));
    }
    for (LONG v = 0; v < kVars; ++v)
      for (LONG s = 0; s < kSamples; ++s)
        b.x.push_back(static_cast<float>(a[s] * (1.0 + v) + c[s] * (kVars - v) + 0.02 * std::sin(3.1 * v + 1.3 * s)));
    for (LONG s = 0; s < kSamples; ++s) b.y.push_back(static_cast<float>(a[s]));
    for (LONG s = 0; s < kSamples; ++s) b.y.push_back(static_cast<float>(c[s]));
    return b;
  }();
  return d;
}

// The data object, with or without the class variable; the handle.
DataHandle Supply(bool withClasses) {
  return SupplyRunData(Data().x, Data().y, withClasses ? &Data().classes : nullptr, kSamples, kVars, 2);
}

// A run class: it runs on a handle with a validation choice and segment
// size, and hands out its validated tables (or its refusal's text).
struct Validated {
  HRESULT hr = E_FAIL;
  std::string error;
  std::vector<ResultTable> tables;
};
struct RunClass {
  const char* name;
  std::function<Validated(LONG handle, ValidationChoice, LONG leaveOut)> run;
};

// The run's answer and error text, and, of a run that succeeded, each of
// the tables read for each Y column of `ys`.
template <class Interface, class Result>
Validated Read(const HandleRun<Interface>& run, std::initializer_list<Result> tables, std::initializer_list<LONG> ys) {
  Validated v;
  v.hr = run.hr;
  v.error = ErrorInfoText();
  if (v.hr != S_OK) return v;
  for (Result which : tables)
    for (LONG y : ys) v.tables.push_back(ResultMatrix(run.object.get(), which, y, 0));
  return v;
}

std::vector<RunClass> RunClasses() {
  return {
      {"PLS",
       [](LONG handle, ValidationChoice validation, LONG leaveOut) {
         return Read(RunOnHandle(handle, RegressionRecord<ROptPLSstruct>(MCENTER, 3, validation, leaveOut)),
                     {plsPerY_ESSY, plsPerY_YFit}, {1, 2});
       }},
      {"PCR",
       [](LONG handle, ValidationChoice validation, LONG leaveOut) {
         return Read(RunOnHandle(handle, RegressionRecord<ROptPCRstruct>(MCENTER, 3, validation, leaveOut)),
                     {pcrPerY_ESSY, pcrPerY_YFit}, {1, 2});
       }},
      {"CLS",
       [](LONG handle, ValidationChoice validation, LONG leaveOut) {
         return Read(RunOnHandle(handle, ClsRecord(validation, leaveOut)),
                     {clsErrors, clsModelResiduals, clsValidatedPredictedY}, {1});
       }},
  };
}

class HostClassValidation : public RegisteredServersTest {};

TEST_F(HostClassValidation, TheSegmentsAreTheClassesOfTheClassVariableSuppliedBesideX) {
  for (const RunClass& runClass : RunClasses()) {
    SCOPED_TRACE(runClass.name);
    const DataHandle byClass = Supply(true), bySteps = Supply(true);
    ASSERT_NE(byClass.node, 0) << ErrorInfoText();
    ASSERT_NE(bySteps.node, 0) << ErrorInfoText();
    const Validated classes = runClass.run(byClass.node, CLASSVAR, 0);
    ASSERT_EQ(classes.hr, S_OK) << classes.error;
    const Validated steps = runClass.run(bySteps.node, STEP, kClassSize);
    ASSERT_EQ(steps.hr, S_OK) << steps.error;
    ASSERT_EQ(classes.tables.size(), steps.tables.size());
    for (size_t t = 0; t < classes.tables.size(); ++t) {
      const ResultTable &a = classes.tables[t], &b = steps.tables[t];
      ASSERT_EQ(a.hr, S_OK) << "table " << t + 1;
      ASSERT_EQ(a.cols, b.cols) << "table " << t + 1;
      ASSERT_EQ(a.rows, b.rows) << "table " << t + 1;
      ASSERT_EQ(a.values.size(), b.values.size());
      for (size_t i = 0; i < a.values.size(); ++i)
        EXPECT_NEAR(a.values[i], b.values[i], 1e-5 * (1.0 + std::fabs(b.values[i])))
            << "table " << t + 1 << ", value " << i + 1;
    }
  }
}

TEST_F(HostClassValidation, DataWithoutAClassVariableAreRefusedSayingSo) {
  for (const RunClass& runClass : RunClasses()) {
    SCOPED_TRACE(runClass.name);
    const DataHandle h = Supply(false);
    ASSERT_NE(h.node, 0) << ErrorInfoText();
    const Validated v = runClass.run(h.node, CLASSVAR, 0);
    EXPECT_EQ(v.hr, E_FAIL);
    EXPECT_EQ(v.error,
              "The data have no class variable: the class-variable "
              "validation (CLASSVAR) needs one to tell the "
              "classes apart.");
  }
}

}  // namespace
