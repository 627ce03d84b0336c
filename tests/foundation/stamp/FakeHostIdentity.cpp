// A stand-in for the host application's identity service, registered by the
// origin stamp tests under the fourth of the candidate class identifiers.
#include "foundation/OriginStamp.h"
#include "platwin/server.h"

class CFakeHostIdentity : public platwin::ObjectRoot, public IOriginHostIdentity {
 public:
  PLAT_BEGIN_INTERFACE_MAP(CFakeHostIdentity)
    PLAT_INTERFACE_ENTRY(IID_IOriginHostIdentity, IOriginHostIdentity)
  PLAT_END_INTERFACE_MAP()

  char* STDMETHODCALLTYPE FirstText() override { return const_cast<char*>("licence-4711"); }
  char* STDMETHODCALLTYPE SecondText() override { return const_cast<char*>("Host Suite 9"); }
};

namespace {
// The fourth candidate of kOriginHostClassIds (this library does not carry
// the foundation library that defines the table).
constexpr CLSID kFakeHostClassId = {0x2EF56433, 0x12CC, 0x11D7, {0x97, 0x17, 0x00, 0x02, 0xE3, 0x15, 0xC5, 0x30}};
const platwin::ObjectMapEntry kObjects[] = {
    PLAT_OBJECT_ENTRY(kFakeHostClassId, CFakeHostIdentity, "FakeHost.Identity.1", "FakeHost.Identity",
                      "Fake host identity"),
};
}  // namespace

PLAT_IMPLEMENT_DLL_EXPORTS(kObjects, nullptr)
