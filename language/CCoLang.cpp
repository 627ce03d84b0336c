// CCoLang: the string server of one user-interface language module, which
// answers message texts from the module's string table.
#include "language/CCoLang.h"

#include "foundation/ServerModule.h"

CCoLang::CCoLang()
    : m_ring{}, m_counter(kRingSize - 1), m_resourceModule(boundary::ThisModule()) {
  InitializeCriticalSection(&m_lock);
}

CCoLang::~CCoLang() { DeleteCriticalSection(&m_lock); }

const char* STDMETHODCALLTYPE CCoLang::GetStr(UINT uiResID) {
  EnterCriticalSection(&m_lock);
  m_counter = (m_counter + 1) % kRingSize;
  char* buffer = m_ring[m_counter];
  LeaveCriticalSection(&m_lock);

  buffer[0] = '\0';
  LoadStringA(m_resourceModule, uiResID, buffer, kBufferSize);
  return buffer;
}
