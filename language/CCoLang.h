// CCoLang: the class behind CoLang, the string server of one user-interface
// language. Every language module is built from this code with its own
// string table; all register the same class identifier, so the module
// registered last answers for the whole system.
#pragma once

#include "interfaces/ILang.h"
#include "platwin/server.h"
#include "platwin/win32.h"

class CCoLang : public platwin::ObjectRoot, public ILang {
 public:
  static constexpr int kRingSize = 64;
  static constexpr int kBufferSize = 255;

  CCoLang();
  ~CCoLang();
  CCoLang(const CCoLang&) = delete;
  CCoLang& operator=(const CCoLang&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoLang)
    PLAT_INTERFACE_ENTRY(IID_ILang, ILang)
  PLAT_END_INTERFACE_MAP()

  // The text of string resource `uiResID` in the next buffer of the ring
  // (empty when the module has none). The buffer is the object's; it stays
  // valid until 64 further calls have cycled through the ring.
  const char* STDMETHODCALLTYPE GetStr(UINT uiResID) override;

 private:
  char m_ring[kRingSize][kBufferSize];
  LONG m_counter;             // buffer used last; the first call uses buffer 0
  CRITICAL_SECTION m_lock;    // guards m_counter
  HMODULE m_resourceModule;   // whose string table is read
};
