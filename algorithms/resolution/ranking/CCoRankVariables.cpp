// CCoRankVariables: the variable ranking object's own options and its dual
// member.
#include "algorithms/resolution/ranking/CCoRankVariables.h"

// Supplies what RankObject needs for ranking variables: error names, the options step for each new
// RankVariables, and the table that leads scripting calls to Run.
const RankKind CCoRankVariables::kKind{{CLSID_CoRankVariables, IID_IURankVariables},
                                       "CCoRankVariables::RunDW",
                                       "CCoRankVariables::Run",
                                       "RankVariables::Run",
                                       "variable ranking"};

namespace {

// One letter per argument in the order the lambda reads them, 0 to 5, so letters and indices must
// change together.
constexpr DualMember<CCoRankVariables> kDual[] = {
    {DISPID_IDRANKVARIABLES_RUN, "Run", "aiiarV",
     [](CCoRankVariables& self, DualArgs& a) {
       return self.Run(a.Array(0), a.Long(1), a.Long(2), a.Array(3), a.Record<udtVariableSelectOptions>(4),
                       a.OutVariant(5));
     }},
};

}  // namespace

std::span<const DualMember<CCoRankVariables>> CCoRankVariables::DualMembers() { return kDual; }

void CCoRankVariables::Configure(RankVariables& rank, const udtVariableSelectOptions& options) {
  rank.SetMethod(options.eVariableMethod);
  // Other methods leave the limits as the new ranking was constructed with them.
  if (options.eVariableMethod == SLATZ) rank.SetSlatzLimits(options.fSlatzLo, options.fSlatzHi);
}
