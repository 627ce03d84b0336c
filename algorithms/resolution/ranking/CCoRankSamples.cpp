// CCoRankSamples: the sample ranking object's own options and its dual
// member.
#include "algorithms/resolution/ranking/CCoRankSamples.h"

// Supplies what RankObject needs for ranking samples: the names its errors carry, the options step
// that runs on each new RankSamples before it ranks, and the table through which scripting clients
// reach the same Run as vtable clients.
const RankKind CCoRankSamples::kKind{{CLSID_CoRankSamples, IID_IURankSamples},
                                     "CCoRankSamples::RunDW",
                                     "CCoRankSamples::Run",
                                     "CCoRankSamples::Run",
                                     "sample ranking"};

namespace {

constexpr DualMember<CCoRankSamples> kDual[] = {
    {DISPID_IDRANKSAMPLES_RUN, "Run", "aiirV",
     [](CCoRankSamples& self, DualArgs& a) {
       return self.Run(a.Array(0), a.Long(1), a.Long(2), a.Record<udtSampleSelectOptions>(3), a.OutVariant(4));
     }},
};

}  // namespace

std::span<const DualMember<CCoRankSamples>> CCoRankSamples::DualMembers() { return kDual; }

void CCoRankSamples::Configure(RankSamples& rank, const udtSampleSelectOptions& options) {
  rank.SetMethod(options.eSampleMethod);
  // Methods other than Duplex get 0, whatever the caller left in the field.
  rank.SetDuplexValMaxToRank(options.eSampleMethod == DUPLEX ? options.lngDuplexValMaxToRank : 0);
}
