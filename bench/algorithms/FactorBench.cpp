// Timings of a factor-regression calibration (PLS, PCR or PLS-DA: one
// source, built as bench_algorithms_pls, bench_algorithms_pcr and
// bench_algorithms_plsda) with 10 factors,
// mean-centred X and y, on a synthetic table (a few latent factors plus
// noise): the fit alone, and the fit with cross-validation over contiguous
// segments (STEP, a tenth of the samples each), beside scikit-learn and R's
// pls package on the same data; the PCR program also times locally weighted
// regression prediction. PLS-DA: y becomes three classes (its lower, middle
// and upper third), the calibration set gets the 0/1 column of each class
// (as the PLS-DA run object makes them) and runs one PLS per class; the
// references fit one PLSRegression or plsr per class column.
//
// Sizes: 10,000 x 2,000 (the measured case) and a quick one (PLS 1,000 x
// 200, PCR 2,000 x 500: --benchmark_filter=rows:1000/ or rows:2000/). Each
// size's table is written once to a temporary file of floats (X column by
// column, then y) and handed to factor_sklearn.py (PLS:
// PLSRegression(scale=False); PCR: make_pipeline(PCA(10),
// LinearRegression()); fit and cross_val_predict over the same segments)
// and factor_r.R (plsr or pcr, the same segments), which this program runs
// itself, on one BLAS thread, before it times its own side of that size.
// The scripts time only the library calls (no interpreter start, no data
// loading) and report them; the counters of each benchmark give the
// reference times (sklearn_ms, R_ms) and the ratios ours / reference
// (vs_sklearn, vs_R: below 1 we are faster), and a table at the end repeats
// them with the root mean squared fitted or cross-validated residual of y at
// all factors from every library, which must agree.
//
// Our time covers what a run does: a fresh copy of X and y handed to the
// calibration set (it scales them in place, as scikit-learn's fit copies
// its input; counter copy_ms), the checks, the scaling, the extraction or
// decomposition, the statistics tables and, with validation, every segment.
//
// LWR (PCR program): 1,000 samples predicted from 5,000 x 200, each from its
// own local PLS model (N 50, F 5), beside lwr_sklearn.py (NearestNeighbors
// plus one PLSRegression(scale=False) per sample).
//
// Own options: --references=off skips the references, --python=<path>
// (default /usr/bin/python3) and --rscript=<path> (default /usr/bin/Rscript)
// choose the interpreters, --rscript=off or --python=off skips one, and
// --reference-cv=off keeps the references to the fit (R's cross-validation
// of the large table takes minutes).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "algorithms/regression/factor/Calibration.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "bench/support/BenchReference.h"

#if FACTOR_BENCH_PCR
#include "algorithms/regression/lwr/LWRPdt.h"
#include "algorithms/regression/pcr/PCRCALSET.h"
using BenchSet = PCRCALSET;
constexpr const char* kMethod = "pcr";
constexpr const char* kMethodName = "PCR";
constexpr long kSmallRows = 2000, kSmallCols = 500;
#elif FACTOR_BENCH_PLSDA
#include "algorithms/regression/pls/PLSCALSET.h"
using BenchSet = PLSCALSET;
constexpr const char* kMethod = "plsda";
constexpr const char* kMethodName = "PLS-DA";
constexpr long kSmallRows = 1000, kSmallCols = 200;
#else
#include "algorithms/regression/pls/PLSCALSET.h"
using BenchSet = PLSCALSET;
constexpr const char* kMethod = "pls";
constexpr const char* kMethodName = "PLS";
constexpr long kSmallRows = 1000, kSmallCols = 200;
#endif

namespace {

constexpr ULONG kFactors = 10;
constexpr ULONG kSegments = 10;
constexpr int kLatent = 5;
// The classes of the PLS-DA program (1 for every other program: y itself).
constexpr ULONG kClasses = FACTOR_BENCH_PLSDA ? 3 : 1;

// ---- The data ---------------------------------------------------------------

// X = T P' + column offsets + noise, y = T b + offset + noise, T: kLatent
// scores per sample of falling spread, P: loadings drawn once. Fixed seed.
// PLS-DA: y is then replaced by its class (1, 2, 3: below the first third
// of the sorted values, below the second, the rest).
struct Table : benchref::TableFile {
  using TableFile::TableFile;
  Matrix* X = nullptr;      // cols x rows (columns = variables)
  Matrix* y = nullptr;      // 1 x rows
  Matrix* dummy = nullptr;  // kClasses x rows: y, or one 0/1 column per class
  ~Table() {
    if (X) X->Release();
    if (y) y->Release();
    if (dummy) dummy->Release();
  }
};

// X column by column, then y: the floats handed to the references.
bool WriteTable(Table& t) {
  t.file = benchref::TablePath(kMethod, t.rows, t.cols);
  if (t.file.empty()) return false;
  std::vector<benchref::FloatBlock> blocks;
  for (ULONG c = 1; c <= t.cols; ++c) blocks.push_back({t.X->ColPtr(c), t.rows});
  blocks.push_back({t.y->ColPtr(1), t.rows});
  return benchref::WriteFloats(t.file, blocks);
}

Table* MakeTable(ULONG rows, ULONG cols) {
  auto t = std::make_unique<Table>(rows, cols);
  std::mt19937 gen(20261212);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> T(static_cast<size_t>(rows) * kLatent), P(static_cast<size_t>(cols) * kLatent);
  const double spread[kLatent] = {3.0, 2.0, 1.4, 1.0, 0.6};
  const double b[kLatent] = {1.0, -0.5, 0.25, 0.8, -0.3};
  for (ULONG i = 0; i < rows; ++i)
    for (int k = 0; k < kLatent; ++k) T[i * kLatent + k] = spread[k] * normal(gen);
  for (ULONG j = 0; j < cols; ++j)
    for (int k = 0; k < kLatent; ++k) P[j * kLatent + k] = normal(gen);
  t->X = new Matrix(cols, rows);
  t->X->AddRef();
  t->y = new Matrix(1, rows);
  t->y->AddRef();
  for (ULONG j = 0; j < cols; ++j) {
    float* col = t->X->ColPtr(j + 1);
    const double offset = 1.0 + static_cast<double>(j) / cols;
    for (ULONG i = 0; i < rows; ++i) {
      double v = offset + 0.1 * normal(gen);
      for (int k = 0; k < kLatent; ++k) v += T[i * kLatent + k] * P[j * kLatent + k];
      col[i] = static_cast<float>(v);
    }
  }
  float* y = t->y->ColPtr(1);
  for (ULONG i = 0; i < rows; ++i) {
    double v = 10.0 + 0.05 * normal(gen);
    for (int k = 0; k < kLatent; ++k) v += b[k] * T[i * kLatent + k];
    y[i] = static_cast<float>(v);
  }
  if (kClasses > 1) {
    std::vector<float> sorted(y, y + rows);
    std::sort(sorted.begin(), sorted.end());
    const float first = sorted[rows / 3], second = sorted[2 * rows / 3];
    for (ULONG i = 0; i < rows; ++i) y[i] = y[i] < first ? 1.0f : y[i] < second ? 2.0f : 3.0f;
  }
  t->dummy = new Matrix(kClasses, rows);
  t->dummy->AddRef();
  for (ULONG k = 1; k <= kClasses; ++k)
    for (ULONG i = 0; i < rows; ++i)
      t->dummy->ColPtr(k)[i] = kClasses == 1 ? y[i] : (y[i] == static_cast<float>(k) ? 1.0f : 0.0f);
  if (!WriteTable(*t)) return nullptr;
  return t.release();
}

Table* GetTable(ULONG rows, ULONG cols) { return benchref::Tables<Table>().Get(rows, cols, MakeTable); }

// ---- The references -----------------------------------------------------------

struct Options {
  std::string python = "/usr/bin/python3";
  std::string rscript = "/usr/bin/Rscript";
  bool referenceCv = true;  // --reference-cv=off: the references fit only
};
Options& Opts() {
  static Options options;
  return options;
}

// One library's figures for one size.
using Reference = benchref::CalibrationReference;

// Runs one reference script for a table and reads its report.
Reference RunReference(const std::string& interpreter, const std::string& script, const Table& t) {
  Reference ref;
  const ULONG leaveOut = t.rows / kSegments;
  const bool large = static_cast<double>(t.rows) * t.cols > 5e6;
  const int fitRuns = large ? 3 : 5, cvRuns = !Opts().referenceCv ? 0 : large ? 2 : 3;
  const std::string args = "--child " + std::string(kMethod) + " '" + t.file + "' " + std::to_string(t.rows) + " " +
                           std::to_string(t.cols) + " " + std::to_string(kFactors) + " " + std::to_string(leaveOut) +
                           " " + std::to_string(fitRuns) + " " + std::to_string(cvRuns);
  benchref::RunCalibrationScript(benchref::ScriptCommand(interpreter, script, args), cvRuns > 0, ref);
  return ref;
}

struct References {
  Reference sklearn, r;
};

std::map<std::pair<ULONG, ULONG>, References>& ReferenceTimes() {
  static std::map<std::pair<ULONG, ULONG>, References> times;
  return times;
}

// The references of a size, measured on first use (before our own timings of
// that size, outside any timed region).
const References& GetReferences(const Table& t) {
  auto key = std::make_pair(t.rows, t.cols);
  auto it = ReferenceTimes().find(key);
  if (it != ReferenceTimes().end()) return it->second;
  References refs;
  if (Opts().python != "off") {
    refs.sklearn = RunReference(Opts().python, FACTOR_SKLEARN_SCRIPT, t);
    if (refs.sklearn.failed) std::fprintf(stderr, "scikit-learn reference failed (%s)\n", FACTOR_SKLEARN_SCRIPT);
  }
  if (Opts().rscript != "off") {
    refs.r = RunReference(Opts().rscript, FACTOR_R_SCRIPT, t);
    if (refs.r.failed) std::fprintf(stderr, "R pls reference failed (%s)\n", FACTOR_R_SCRIPT);
  }
  return ReferenceTimes()[key] = refs;
}

// ---- Our side ---------------------------------------------------------------------

// A new copy of M (reference count 0).
Matrix* CopyOf(Matrix* M) {
  Matrix* copy = new Matrix(M->GetCols(), M->GetRows());
  for (ULONG c = 1; c <= M->GetCols(); ++c)
    std::memcpy(copy->ColPtr(c), M->ColPtr(c), sizeof(float) * M->GetRows());
  return copy;
}

// Root mean squared difference between column `col` of `pred` (times
// scale plus offset) and column `yCol` of y.
double Rmse(Matrix* pred, ULONG col, const Matrix* y, double scale, double offset, ULONG yCol = 1) {
  if (!pred || pred->GetCols() < col || pred->GetRows() != y->GetRows()) return -1;
  const float* p = pred->ColPtr(col);
  const float* ref = y->ColPtr(yCol);
  double sum = 0;
  for (ULONG i = 0; i < y->GetRows(); ++i) {
    const double d = p[i] * scale + offset - ref[i];
    sum += d * d;
  }
  return std::sqrt(sum / y->GetRows());
}

// One calibration run as the run object makes it: the set gets fresh
// copies of X and y (it scales them in place; PLS-DA: the 0/1 columns of
// the classes, made afresh from the class column), MCENTER, kFactors
// factors, and with `validate` STEP segments of rows / kSegments samples.
// rmse (when asked) := root mean squared fitted, or cross-validated,
// residual of y (of every class column, pooled) at all factors;
// copySeconds (when asked) := the time the copies took; lastEigenvalue
// (when asked) := the first response's eigenvalue of the last factor.
bool RunOurs(const Table& t, bool validate, double* rmse, double* copySeconds = nullptr,
             double* lastEigenvalue = nullptr) {
  BenchSet set;
  set.SetOptions(MCENTER, static_cast<LONG>(kFactors), validate ? STEP : NOVAL,
                 static_cast<LONG>(t.rows / kSegments), 0.95f);
  auto start = std::chrono::steady_clock::now();
  set.SetX(CopyOf(t.X));
  if (kClasses == 1) {
    set.SetY(CopyOf(t.y));
  } else {
    Matrix* dummy = new Matrix(kClasses, t.rows);
    const float* classes = t.y->ColPtr(1);
    for (ULONG i = 0; i < t.rows; ++i) dummy->Set(static_cast<ULONG>(classes[i]), i + 1, 1.0f);
    set.SetY(dummy);
  }
  if (copySeconds) *copySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!set.RunAll()) return false;
  if (lastEigenvalue) {
    Matrix* eig = set.GetChild(1) ? set.GetChild(1)->GetEigenvalues() : nullptr;
    *lastEigenvalue = eig && eig->GetRows() >= kFactors ? eig->Get(1, kFactors) : -1;
  }
  if (rmse) {
    double squares = 0;
    for (ULONG k = 1; k <= kClasses; ++k) {
      Calibration* child = set.GetChild(k);
      if (!child) return false;
      double r = -1;
      if (validate) {
        r = Rmse(child->GetValidatedPredictedY(), kFactors, t.dummy, 1.0, 0.0, k);
      } else {
        Matrix* fitted = child->GenFittedY();
        r = Rmse(fitted, kFactors, t.dummy, child->GetYScale(), child->GetYOffset(), k);
        if (fitted) fitted->Shake();
      }
      if (r < 0) return false;
      squares += r * r;
    }
    *rmse = std::sqrt(squares / kClasses);
  }
  return true;
}

using benchref::OurTimes;
using benchref::Ours;

void SetCounters(benchmark::State& state, double ourMs, double refMs, const char* msName, const char* ratioName) {
  if (refMs <= 0) return;
  state.counters[msName] = refMs;
  state.counters[ratioName] = ourMs / refMs;
}

// Arguments: rows, columns, validate (0: the fit alone, 1: with STEP
// cross-validation over segments of rows / 10 samples).
void BM_Factor(benchmark::State& state) {
  const ULONG rows = static_cast<ULONG>(state.range(0)), cols = static_cast<ULONG>(state.range(1));
  const bool validate = state.range(2) != 0;
  Table* t = GetTable(rows, cols);
  if (!t) {
    state.SkipWithError("could not make or write the data table");
    return;
  }
  const References& refs = GetReferences(*t);
  Ours& ours = OurTimes()[{rows, cols, validate}];
  // One untimed run per case gives the residual check (and the last
  // factor's eigenvalue) and warms the caches.
  static std::map<std::tuple<ULONG, ULONG, bool>, double> lastEigenvalues;
  double& lastEigenvalue = lastEigenvalues[{rows, cols, validate}];
  if (ours.rmse < 0 && !RunOurs(*t, validate, &ours.rmse, nullptr, &lastEigenvalue)) {
    state.SkipWithError("the calibration failed");
    return;
  }
  state.counters["eig_last"] = lastEigenvalue;
  double total = 0, copying = 0;
  for (auto _ : state) {
    double copy = 0;
    auto start = std::chrono::steady_clock::now();
    bool ok = RunOurs(*t, validate, nullptr, &copy);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    copying += copy;
    if (!ok) {
      state.SkipWithError("the calibration failed");
      break;
    }
  }
  const double ms = state.iterations() ? total * 1e3 / static_cast<double>(state.iterations()) : -1;
  state.counters["rmse"] = ours.rmse;
  if (state.iterations()) state.counters["copy_ms"] = copying * 1e3 / static_cast<double>(state.iterations());
  SetCounters(state, ms, validate ? refs.sklearn.cvMs : refs.sklearn.fitMs, "sklearn_ms", "vs_sklearn");
  SetCounters(state, ms, validate ? refs.r.cvMs : refs.r.fitMs, "R_ms", "vs_R");
  if (ms > 0 && (ours.ms < 0 || ms < ours.ms)) ours.ms = ms;  // the best of the repetitions
}

BENCHMARK(BM_Factor)
    ->ArgNames({"rows", "cols", "cv"})
    ->Args({kSmallRows, kSmallCols, 0})
    ->Args({kSmallRows, kSmallCols, 1})
    ->Args({10000, 2000, 0})
    ->Args({10000, 2000, 1})
    ->UseManualTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void PrintSummary() {
  if (OurTimes().empty()) return;
  std::printf("\n%-18s %9s %11s %7s %6s %11s %7s %6s   %s\n", "case", "ours ms", "sklearn ms", "ratio", "x", "R ms",
              "ratio", "x", "rmse: ours / sklearn / R");
  for (const auto& [key, ours] : OurTimes()) {
    const auto& [rows, cols, validate] = key;
    const References& refs = ReferenceTimes()[{rows, cols}];
    const double sk = validate ? refs.sklearn.cvMs : refs.sklearn.fitMs;
    const double r = validate ? refs.r.cvMs : refs.r.fitMs;
    char name[64];
    std::snprintf(name, sizeof name, "%s %ux%u", validate ? "fit+cv" : "fit", static_cast<unsigned>(rows),
                  static_cast<unsigned>(cols));
    const double mineMs = ours.ms;
    auto cell = [mineMs](double ref, char* out, size_t n) {
      if (ref > 0 && mineMs > 0)
        std::snprintf(out, n, "%11.1f %7.3f %6.1f", ref, mineMs / ref, ref / mineMs);
      else if (ref > 0)
        std::snprintf(out, n, "%11.1f %7s %6s", ref, "-", "-");
      else
        std::snprintf(out, n, "%11s %7s %6s", "-", "-", "-");
    };
    char skCell[64], rCell[64], mine[32];
    cell(sk, skCell, sizeof skCell);
    cell(r, rCell, sizeof rCell);
    if (ours.ms > 0)
      std::snprintf(mine, sizeof mine, "%9.1f", ours.ms);
    else
      std::snprintf(mine, sizeof mine, "%9s", "-");
    auto residual = [](double v) {
      char text[32];
      if (v >= 0)
        std::snprintf(text, sizeof text, "%.6g", v);
      else
        std::snprintf(text, sizeof text, "-");
      return std::string(text);
    };
    std::printf("%-18s %s %s %s   %s / %s / %s\n", name, mine, skCell, rCell, residual(ours.rmse).c_str(),
                residual(validate ? refs.sklearn.cvRmse : refs.sklearn.fitRmse).c_str(),
                residual(validate ? refs.r.cvRmse : refs.r.fitRmse).c_str());
  }
  std::printf("(ratio = our time / the reference's, x = the reference's / ours; sklearn's cv is cross_val_predict\n"
              " alone, R's and ours the fit plus every segment; ours the best of the repetitions' means)\n");
  for (const auto& [key, refs] : ReferenceTimes()) {
    const unsigned rows = key.first, cols = key.second;
    if (!refs.sklearn.library.empty()) std::printf("%ux%u: %s\n", rows, cols, refs.sklearn.library.c_str());
    if (!refs.r.library.empty()) std::printf("%ux%u: %s\n", rows, cols, refs.r.library.c_str());
  }
}

#if FACTOR_BENCH_PCR
// ---- LWR prediction ---------------------------------------------------------------

// The first kLwrCal samples of a (kLwrCal + kLwrNew) x kLwrCols table are the
// calibration, the others are predicted, each from its own local PLS model
// of kLwrFactors factors over its kLwrNeighbours nearest calibration samples.
constexpr ULONG kLwrCal = 5000, kLwrNew = 1000, kLwrCols = 200, kLwrFactors = 5, kLwrNeighbours = 50;

// scikit-learn's time and RMSEP (NearestNeighbors plus one PLSRegression per
// sample, lwr_sklearn.py), measured once; ms < 0: not measured.
struct LwrReference {
  std::string library;
  double ms = -1, rmsep = -1;
  bool failed = false, done = false;
};
LwrReference& LwrRef() {
  static LwrReference ref;
  return ref;
}

void RunLwrReference(const Table& t) {
  LwrReference& ref = LwrRef();
  if (ref.done || Opts().python == "off") return;
  ref.done = true;
  const std::string args = "--child '" + t.file + "' " + std::to_string(t.rows) + " " + std::to_string(t.cols) + " " +
                           std::to_string(kLwrCal) + " " + std::to_string(kLwrFactors) + " " +
                           std::to_string(kLwrNeighbours) + " 2";
  const bool ran = benchref::RunScript(
      benchref::ScriptCommand(Opts().python, LWR_SKLEARN_SCRIPT, args), &ref.library, [&ref](const char* line) {
        long cal, cols, factors, neighbours;
        double ms, rmse;
        if (std::sscanf(line, "lwr %ld %ld %ld %ld %lf %lf", &cal, &cols, &factors, &neighbours, &ms, &rmse) != 6)
          return false;
        ref.ms = ms;
        ref.rmsep = rmse;
        return true;
      });
  ref.failed = !ran || ref.ms < 0;
  if (ref.failed) std::fprintf(stderr, "scikit-learn LWR reference failed (%s)\n", LWR_SKLEARN_SCRIPT);
}

// A new matrix of columns [first, first + count) of M's rows (samples).
Matrix* RowsOf(const Matrix* M, ULONG first, ULONG count) {
  Matrix* part = new Matrix(M->GetCols(), count);
  for (ULONG c = 1; c <= M->GetCols(); ++c)
    std::memcpy(part->ColPtr(c), M->ColPtr(c) + (first - 1), sizeof(float) * count);
  return part;
}

// One prediction of the new samples; rmsep (when asked) := root mean squared
// prediction residual of y.
bool RunLwr(Matrix* calX, Matrix* calY, Matrix* newX, const Matrix* newY, double* rmsep) {
  LWRPdt lwr;
  if (!lwr.SetCalibration(calX, calY)) return false;
  lwr.SetModelOptions(kLwrFactors, kLwrNeighbours, LWRPdt::kAlgPLS, MCENTER);
  lwr.SetPredictionProbability(0.95f);
  if (!lwr.PredictLocal(newX, nullptr)) return false;
  if (rmsep) *rmsep = Rmse(lwr.GetPredictedY(), 1, newY, 1.0, 0.0);
  return true;
}

double& LwrOursMs() {
  static double ms = -1;
  return ms;
}
double& LwrOursRmsep() {
  static double rmsep = -1;
  return rmsep;
}

void BM_LWR(benchmark::State& state) {
  Table* t = GetTable(kLwrCal + kLwrNew, kLwrCols);
  if (!t) {
    state.SkipWithError("could not make or write the data table");
    return;
  }
  RunLwrReference(*t);
  Matrix* calX = RowsOf(t->X, 1, kLwrCal);
  Matrix* calY = RowsOf(t->y, 1, kLwrCal);
  Matrix* newX = RowsOf(t->X, kLwrCal + 1, kLwrNew);
  Matrix* newY = RowsOf(t->y, kLwrCal + 1, kLwrNew);
  for (Matrix* m : {calX, calY, newX, newY}) m->AddRef();
  bool ok = LwrOursRmsep() >= 0 || RunLwr(calX, calY, newX, newY, &LwrOursRmsep());
  double total = 0;
  if (ok) {
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      ok = RunLwr(calX, calY, newX, newY, nullptr);
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.SetIterationTime(seconds);
      total += seconds;
      if (!ok) break;
    }
  }
  for (Matrix* m : {calX, calY, newX, newY}) m->Release();
  if (!ok) {
    state.SkipWithError("the LWR prediction failed");
    return;
  }
  const double ms = state.iterations() ? total * 1e3 / static_cast<double>(state.iterations()) : -1;
  state.counters["rmsep"] = LwrOursRmsep();
  SetCounters(state, ms, LwrRef().ms, "sklearn_ms", "vs_sklearn");
  if (ms > 0 && (LwrOursMs() < 0 || ms < LwrOursMs())) LwrOursMs() = ms;
}

BENCHMARK(BM_LWR)->UseManualTime()->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void PrintLwrSummary() {
  if (LwrOursMs() < 0) return;
  std::printf("\nLWR %u from %u x %u (N %u, F %u, local PLS): ours %.1f ms", static_cast<unsigned>(kLwrNew),
              static_cast<unsigned>(kLwrCal), static_cast<unsigned>(kLwrCols), static_cast<unsigned>(kLwrNeighbours),
              static_cast<unsigned>(kLwrFactors), LwrOursMs());
  if (LwrRef().ms > 0)
    std::printf(", sklearn %.1f ms, ratio %.3f, x %.1f", LwrRef().ms, LwrOursMs() / LwrRef().ms,
                LwrRef().ms / LwrOursMs());
  std::printf("; rmsep ours / sklearn %.6g / %.6g\n", LwrOursRmsep(), LwrRef().rmsep);
  if (!LwrRef().library.empty()) std::printf("LWR: %s\n", LwrRef().library.c_str());
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const ULONG scope = err_StartErrorHandling();
  benchmark::Initialize(&argc, argv);
  // Google Benchmark has taken its own options; what is left is ours.
  const std::string rscript = "--rscript=";
  const bool known = benchref::TakeArguments(argc, argv, [&rscript](const std::string& arg) {
    if (arg == "--references=off") {
      Opts().python = Opts().rscript = "off";
    } else if (arg == "--reference-cv=off") {
      Opts().referenceCv = false;
    } else if (arg.compare(0, rscript.size(), rscript) == 0) {
      Opts().rscript = arg.substr(rscript.size());
    } else {
      return benchref::PythonOption(arg, &Opts().python);
    }
    return true;
  });
  if (!known) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  int status = 0;
#if FACTOR_BENCH_PCR
  PrintLwrSummary();
  if (LwrRef().failed) status = 1;
#endif
  for (const auto& [key, refs] : ReferenceTimes())
    if (refs.sklearn.failed || refs.r.failed) status = 1;
  benchref::Tables<Table>().Clear();
  benchref::RemoveTempFolder();
  err_HaltErrorHandling(scope);
  return status;
}
