// A stand-in for the host application's identity service, registered by the
// origin stamp tests under the fourth of the candidate class identifiers.
#include <cstdlib>
#include <cstring>

#include "foundation/OriginStamp.h"
#include "platwin/server.h"

class CFakeHostIdentity : public platwin::ObjectRoot, public IOriginHostIdentity {
 public:
  PLAT_BEGIN_INTERFACE_MAP(CFakeHostIdentity)
    PLAT_INTERFACE_ENTRY(IID_IOriginHostIdentity, IOriginHostIdentity)
  PLAT_END_INTERFACE_MAP()

  // With FAKE_HOST_HEAVY_TEXTS set, texts of 2000 characters each.
  char* STDMETHODCALLTYPE FirstText() override { return Heavy() ? m_heavyFirst : const_cast<char*>("licence-4711"); }
  char* STDMETHODCALLTYPE SecondText() override { return Heavy() ? m_heavySecond : const_cast<char*>("Host Suite 9"); }

 private:
  static bool Heavy() { return std::getenv("FAKE_HOST_HEAVY_TEXTS") != nullptr; }
  static char* Filled(char* text, char c) {
    std::memset(text, c, 2000);
    text[2000] = '\0';
    return text;
  }
  char m_heavyFirstBuffer[2001];
  char m_heavySecondBuffer[2001];
  char* m_heavyFirst = Filled(m_heavyFirstBuffer, 'x');
  char* m_heavySecond = Filled(m_heavySecondBuffer, 'y');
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
