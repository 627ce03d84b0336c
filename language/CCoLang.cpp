#include "language/CCoLang.h"

namespace {

// Any object of this library names the library itself to the module lookup.
const char kModuleAnchor = 0;

}  // namespace

CCoLang::CCoLang()
    : m_ring{}, m_counter(kRingSize - 1), m_resourceModule(PlatModuleFromAddress(&kModuleAnchor)) {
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
