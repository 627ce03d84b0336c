// Message boxes: without a window system the text goes to standard error
// and the box answers as if its default button had been pressed, unless a
// test hook answers instead.
#include <atomic>
#include <cstdio>

#include "platwin/win32.h"

namespace {
std::atomic<PlatMessageBoxHook> hook{nullptr};
}

PlatMessageBoxHook PlatSetMessageBoxHook(PlatMessageBoxHook h) { return hook.exchange(h); }

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  if (PlatMessageBoxHook h = hook.load()) return h(text, caption, type);
  std::fprintf(stderr, "[%s] %s\n", caption ? caption : "Error", text ? text : "");
  std::fflush(stderr);
  switch (type & 0xF) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
      return IDYES;
    default:
      return IDOK;
  }
}
