// RankObject: the COM side that the two ranking objects share, written once
// over the ranking class and its options record. A ranking object holds one
// ranking, replaced by each run; RunDW ranks a warehouse subset and Run a
// caller's array through a temporary dataset that goes with the call. Each
// method clears the error stack first and answers E_FAIL with the class's
// COM error information when it fails.
#pragma once

#include <memory>

#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/resolution/ranking/RankRun.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ComBoundary.h"

// The names a ranking object gives its steps and errors.
struct RankKind {
  boundary::AutomationEdge edge;  // the class and its vtable interface
  const char* runDWSource;        // e.g. "CCoRankSamples::RunDW"
  const char* runSource;          // e.g. "CCoRankSamples::Run"
  const char* step;               // named by 20001 when the ranking fails silently
  const char* name;               // the ranking as a host's user knows it, e.g. "variable ranking"
};

// Derived gives: static const RankKind kKind; static bool
// NeedsClasses(const Options&); static void Configure(Rank&, const Options&)
// (the method and its own options; X, the counts and the classes are set
// here).
template <class Derived, class Rank, class Options>
class RankObject {
 public:
  // The ranking of the last run (null before any).
  Rank* GetRanking() const { return m_rank.get(); }

 protected:
  HRESULT DoRunDW(LONG dwhSubset, Options* options, SAFEARRAY** ppsaResult) {
    const RankKind& kind = Derived::kKind;
    return algerr::GuardedCall(kind.edge, kind.runDWSource, [&] {
      if (!algerr::kGuard.Need(ppsaResult, kind.runDWSource, "ppsaResult") ||
          !algerr::kGuard.Need(options, kind.runDWSource, "Options"))
        return false;
      *ppsaResult = nullptr;
      const auto subset = static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhSubset);
      return ranking::NotAnOptionsNode(subset, kind.runDWSource) && RunUsingDW(subset, *options, kind.runDWSource) &&
             ranking::ResultArray(*m_rank, ppsaResult, kind.runDWSource);
    });
  }

  HRESULT DoRun(SAFEARRAY** X, LONG NumXVars, LONG NumSamples, SAFEARRAY** classes, Options* options,
                VARIANT* pvarResult) {
    const RankKind& kind = Derived::kKind;
    return algerr::GuardedCall(kind.edge, kind.runSource, [&] {
      if (!algerr::kGuard.Need(pvarResult, kind.runSource, "pvarResult") ||
          !algerr::kGuard.Need(options, kind.runSource, "Options"))
        return false;
      TemporaryDataset data;
      return ranking::ArrayDataset(data, X, NumXVars, NumSamples, classes, kind.runSource) &&
             RunUsingDW(data.Subset(), *options, kind.runSource) &&
             ranking::ResultVariant(*m_rank, pvarResult, kind.runSource);
    });
  }

 private:
  // The run body: the subset's included X (and class vector, when the
  // method needs one) into a new ranking, which then runs.
  bool RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, const Options& options, const char* source) {
    numerics::Held<Matrix> X(ranking::SubsetX(subset, source));
    if (!X) return false;
    numerics::Held<Vector> classes;
    if (Derived::NeedsClasses(options)) {
      classes.reset(ranking::SubsetClasses(subset, Derived::kKind.name, source));
      if (!classes) return false;
    }
    m_rank = std::make_unique<Rank>();
    m_rank->SetX(X.get());
    m_rank->SetMaxToRank(options.lngMaxToRank);
    m_rank->SetLimitType(options.eLimitSelectionType);
    if constexpr (requires(Rank& r) { r.SetClasses(nullptr); }) m_rank->SetClasses(classes.get());
    Derived::Configure(*m_rank, options);
    return ranking::Run(*m_rank, Derived::kKind.step);
  }

  std::unique_ptr<Rank> m_rank;
};
