// Developer probes: numbered trace files and an append file; they never
// affect results and ignore every failure.
#include "core/DebugProbe.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platwin/types.h"

namespace {
constexpr size_t kProbeNameSize = 512;
char g_appendName[kProbeNameSize] = "";
char g_previousName[kProbeNameSize] = "";
ULONG g_locationCounter = 0;

// Cuts a name to 511 characters and always terminates it; null is stored as an empty name.
void CopyName(char* dst, const char* src) {
  std::snprintf(dst, kProbeNameSize, "%s", src ? src : "");
}
}  // namespace

void LocationProbe(const char* text) {
  // The number is used up even when the file can't be opened, so a failure leaves a gap in the
  // sequence.
  ULONG n = g_locationCounter++;
  char name[32];
  std::snprintf(name, sizeof name, "Probe%09u.txt", n);
  if (FILE* f = std::fopen(name, "wt+")) {
    std::fprintf(f, "%s\n", text ? text : "");
    std::fclose(f);
  }
}

void SetAppendProbeFile(const char* name) {
  if (name) {
    // Must run before the new name overwrites the current one. After A, then B, a null call brings
    // back A and a second null call leaves no file set.
    CopyName(g_previousName, g_appendName);
    CopyName(g_appendName, name);
    if (g_appendName[0]) {
      if (FILE* f = std::fopen(g_appendName, "wt+")) std::fclose(f);
    }
  } else {
    // The restored file is not reopened with "wt+", so its earlier text stays and later probes add
    // to it.
    CopyName(g_appendName, g_previousName);
    g_previousName[0] = '\0';
  }
}

const char* GetAppendProbeFile() { return g_appendName; }

void AppendProbe(const char* format, ...) {
  if (!g_appendName[0] || !format) return;
  char text[kProbeNameSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A file that can't be opened blocks the caller for about 400 ms (20 tries, 20 ms each), then
  // the text is dropped.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (FILE* f = std::fopen(g_appendName, "at+")) {
      std::fputs(text, f);
      std::fclose(f);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void DebugProbe(const char*) {}
