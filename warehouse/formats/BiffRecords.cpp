// Spreadsheet record streams: opening the workbook stream of a compound
// file for the record readers.
#include "warehouse/formats/BiffRecords.h"

#include <cstring>
#include <string>

#include "platwin/win32.h"

namespace biff {

// Turns the UTF-8 name into UTF-16, opens the compound file and tries two stream names in turn.
// Both results are set together, so the caller holds both objects or neither.
bool OpenWorkbookStream(const char* name, IStorage** storage, IStream** stream) {
  *storage = nullptr;
  *stream = nullptr;
  if (name == nullptr) return false;
  // UTF-8 text never needs more UTF-16 units than it has bytes, so the byte count plus the
  // terminator is room enough.
  std::u16string wide(std::strlen(name) + 1, u'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, name, -1, reinterpret_cast<LPWSTR>(wide.data()),
                          static_cast<int>(wide.size())) <= 0) {
    return false;
  }
  IStorage* file = nullptr;
  if (FAILED(StgOpenStorage(reinterpret_cast<LPCOLESTR>(wide.c_str()), nullptr, STGM_READ | STGM_SHARE_DENY_NONE,
                            nullptr, 0, &file)) ||
      file == nullptr) {
    return false;
  }
  const DWORD mode = STGM_READ | STGM_SHARE_EXCLUSIVE;
  IStream* found = nullptr;
  for (const char16_t* streamName : {u"Workbook", u"Book"}) {
    if (SUCCEEDED(file->OpenStream(reinterpret_cast<LPCOLESTR>(streamName), nullptr, mode, 0, &found)) &&
        found != nullptr) {
      *storage = file;
      *stream = found;
      return true;
    }
    found = nullptr;
  }
  // The caller gets no pointer to release here, so the storage is given back first.
  file->Release();
  return false;
}

}  // namespace biff
