// The error log: configuration, rotation and writing of error records, and
// the formatting of their message texts for COM clients.
#include "foundation/ErrorLog.h"

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/ErrorRecord.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "interfaces/ILang.h"
#include "foundation/Locations.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"

using namespace errstack;

namespace {

constexpr char kSettingsFile[] = "Settings.ini";
constexpr char kParameters[] = "Parameters";
constexpr ULONG kDefaultKilobytes = 128;
constexpr ULONG kDefaultOldLogs = 1;
// Most old logs kept. A larger count, such as a negative number in the file
// (read as unsigned), would make every rotation rename billions of names.
constexpr ULONG kMaxOldLogs = 999;
constexpr size_t kMaxSourceInException = 63;
constexpr size_t kMaxModuleText = 63;
// Longest text one directive may produce; longer output keeps the directive
// literal instead.
constexpr int kMaxDirectiveOutput = 1 << 16;

// This module's copy of the log configuration. Plain data with no
// destructor: a server's error scope closes during the static destruction
// of its library, in any order with this file's statics, and its last
// records are logged (or dropped) through this configuration then.
constexpr size_t kPathChars = 2048;
struct LogConfig {
  bool loaded;
  char folder[kPathChars];  // ends in a folder separator
  unsigned long long limitBytes;
  ULONG oldLogs;
  char terse[kPathChars];
};
static_assert(std::is_trivially_destructible_v<LogConfig>);
LogConfig g_config;

// Copies a profile value into a configuration buffer; false when it does
// not fit (the log is then taken as not configured).
bool Keep(char (&buffer)[kPathChars], const std::string& value) {
  if (value.size() >= kPathChars) return false;
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return true;
}

bool LoadConfig() {
  if (g_config.loaded) return true;
  std::string folder = VelmarinLocation("LogFile");
  if (folder.empty()) return false;
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  std::string settings = folder + kSettingsFile;
  if (!Keep(g_config.folder, folder) || !Keep(g_config.terse, VelmarinLocation("TerseLogFile"))) return false;
  g_config.limitBytes =
      GetPrivateProfileIntA(kParameters, "Kilobytes", kDefaultKilobytes, settings.c_str()) * 1024ull;
  ULONG oldLogs = GetPrivateProfileIntA(kParameters, "OldLogs", kDefaultOldLogs, settings.c_str());
  g_config.oldLogs = oldLogs > kMaxOldLogs ? kMaxOldLogs : oldLogs;
  g_config.loaded = true;
  return true;
}

// File names keep the profile's form; size checks, deletions and renames of
// the rotation must name the same host files as the writes through plat_fopen.
std::string HostPath(const std::string& path) { return plat_hostpath(path.c_str()); }

std::string LogPath() { return std::string(g_config.folder) + "Log.txt"; }

std::string OldLogPath(ULONG n) { return std::string(g_config.folder) + "OldLog" + std::to_string(n) + ".txt"; }

unsigned long long FileSize(const std::string& path) {
  if (path.find_first_of("?*") != std::string::npos) return 0;
  struct stat st {};
  return stat(HostPath(path).c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(HostPath(path).c_str(), &st) == 0;
}

// Rotates the log when it has reached its limit; false when the log cannot
// take a record. An empty or missing log is never rotated (which happens only
// with a limit of 0): there is nothing to keep, and each rotation would push
// one more old log out.
bool MakeRoom() {
  const unsigned long long size = FileSize(LogPath());
  if (size < g_config.limitBytes) return true;
  ULONG keep = g_config.oldLogs;
  if (keep > 0 && size > 0) {
    std::string oldest = OldLogPath(keep);
    if (Exists(oldest) && std::remove(HostPath(oldest).c_str()) != 0) return false;
    for (ULONG n = keep - 1; n >= 1; --n) std::rename(HostPath(OldLogPath(n)).c_str(), HostPath(OldLogPath(n + 1)).c_str());
    std::rename(HostPath(LogPath()).c_str(), HostPath(OldLogPath(1)).c_str());
  }
  return FileSize(LogPath()) < g_config.limitBytes;
}

const char* const kSeverityLine[] = {
    nullptr,
    "  WARNING %p [Resource ID = %u, Source = \"%s\"]:\r\n",
    "  ERROR %p [Resource ID = %u, Source = \"%s\"]:\r\n",
    "  CRITICAL STOP %p [Resource ID = %u, Source = \"%s\"]:\r\n",
};

// A parameter's value as text, reals in `realFormat`; "" for a type outside
// 1 to 6.
std::string ParamValue(const Param* p, const char* realFormat) {
  char buffer[512];
  switch (p->type) {
    case ERR_PARAM_STRING: return static_cast<const char*>(p->value);
    case ERR_PARAM_INT: std::snprintf(buffer, sizeof buffer, "%i", *static_cast<const int*>(p->value)); break;
    case ERR_PARAM_UNSIGNED: std::snprintf(buffer, sizeof buffer, "%u", *static_cast<const unsigned*>(p->value)); break;
    case ERR_PARAM_FLOAT:
      std::snprintf(buffer, sizeof buffer, realFormat, static_cast<double>(*static_cast<const float*>(p->value)));
      break;
    case ERR_PARAM_DOUBLE: std::snprintf(buffer, sizeof buffer, realFormat, *static_cast<const double*>(p->value)); break;
    case ERR_PARAM_POINTER: std::snprintf(buffer, sizeof buffer, "%p", *static_cast<void* const*>(p->value)); break;
    default: return std::string();
  }
  return buffer;
}

void WriteParams(std::FILE* f, const Record* record) {
  static const char* const kKind[] = {nullptr, "STRING", "INTEGER", "UNSIGNED INTEGER", "FLOAT", "DOUBLE", "POINTER"};
  for (const Param* p = record->first; p; p = p->next) {
    if (p->type >= ERR_PARAM_STRING && p->type <= ERR_PARAM_POINTER)
      std::fprintf(f, "  %s PARAMETER: %s\r\n", kKind[p->type], ParamValue(p, "%f").c_str());
    else
      std::fputs("  UNRECOGNIZED PARAMETER TYPE\r\n", f);
  }
}

// Appends one record to the log (and a message to the terse log).
bool WriteRecord(Record* record) {
  if (!LoadConfig() || !MakeRoom()) return false;
  std::FILE* log = plat_fopen(LogPath().c_str(), "a+b");
  if (!log) return false;
  std::FILE* terse = nullptr;
  if (g_config.terse[0] != '\0') terse = plat_fopen(g_config.terse, "a+b");

  SYSTEMTIME t;
  GetLocalTime(&t);
  std::fprintf(log, "\r\n%02u/%02u/%04u  %02u:%02u:%02u.%03u\r\n", t.wMonth, t.wDay, t.wYear, t.wHour, t.wMinute,
               t.wSecond, t.wMilliseconds);
  std::fprintf(log, "  PROCESS ID: %u\r\n", GetCurrentProcessId());
  ULONG code = record->code & ~kLoggedBit;
  if (record->severity == ERR_SEV_MESSAGE) {
    std::fprintf(log, "  MESSAGE %p: %s\r\n", static_cast<void*>(record), record->source);
    if (terse) std::fprintf(terse, "%s\r\n", record->source);
  } else {
    std::fprintf(log, kSeverityLine[record->severity], static_cast<void*>(record), code, record->source);
    char* text = nullptr;
    bool formatted = err_FormatMessage(record, text);
    if (text) std::fprintf(log, "%s\r\n", text);
    if (!formatted) WriteParams(log, record);
    i_free(text);  // only this writer saw it
  }
  if (terse) std::fclose(terse);
  std::fclose(log);
  record->code |= kLoggedBit;
  return true;
}

// ---- Message formatter ----------------------------------------------------------

// Expected parameter type of a conversion character, 0 for none.
ULONG DirectiveType(char conversion) {
  switch (conversion) {
    case 's': return ERR_PARAM_STRING;
    case 'c': case 'C': case 'd': case 'i': case 'o': return ERR_PARAM_INT;
    case 'u': case 'x': case 'X': return ERR_PARAM_UNSIGNED;
    case 'e': case 'E': case 'f': case 'g': case 'G': return ERR_PARAM_DOUBLE;
    case 'p': return ERR_PARAM_POINTER;
    default: return 0;
  }
}

bool Accepts(ULONG expected, ULONG actual) {
  return expected == actual || (expected == ERR_PARAM_DOUBLE && actual == ERR_PARAM_FLOAT);
}

// Formats one directive with one parameter; false when it cannot.
bool FormatDirective(std::string& out, std::string directive, const Param* p) {
  if (directive.back() == 'C') directive.back() = 'c';
  const char* d = directive.c_str();
  const void* v = p->value;
  auto print = [&](char* buffer, size_t size) -> int {
    switch (p->type) {
      case ERR_PARAM_STRING: return std::snprintf(buffer, size, d, static_cast<const char*>(v));
      case ERR_PARAM_INT: return std::snprintf(buffer, size, d, *static_cast<const int*>(v));
      case ERR_PARAM_UNSIGNED: return std::snprintf(buffer, size, d, *static_cast<const unsigned*>(v));
      case ERR_PARAM_FLOAT: return std::snprintf(buffer, size, d, static_cast<double>(*static_cast<const float*>(v)));
      case ERR_PARAM_DOUBLE: return std::snprintf(buffer, size, d, *static_cast<const double*>(v));
      case ERR_PARAM_POINTER: return std::snprintf(buffer, size, d, *static_cast<void* const*>(v));
      default: return -1;
    }
  };
  int length = print(nullptr, 0);
  if (length < 0 || length > kMaxDirectiveOutput) return false;
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  print(buffer.data(), buffer.size());
  out.append(buffer.data(), static_cast<size_t>(length));
  return true;
}

// Fills the template's directives with the record's parameters, in order.
// A directive whose type does not match the next unused parameter stays
// literal, and so does "%%".
std::string FillTemplate(const char* tmpl, const Record* record) {
  std::string out;
  const Param* next = record->first;
  const char* s = tmpl;
  while (*s) {
    const char* percent = std::strchr(s, '%');
    if (!percent) {
      out += s;
      break;
    }
    out.append(s, percent);
    const char* q = percent + 1;
    if (*q == '%') {
      out += "%%";
      s = q + 1;
      continue;
    }
    if (*q && std::strchr(" #+-0", *q)) ++q;
    while (*q >= '0' && *q <= '9') ++q;
    if (*q == '.') {
      ++q;
      while (*q >= '0' && *q <= '9') ++q;
    }
    if (!*q) {  // a directive cut short by the end of the template
      out += percent;
      break;
    }
    std::string directive(percent, q + 1);
    ULONG type = DirectiveType(*q);
    if (!(type && next && Accepts(type, next->type) && FormatDirective(out, directive, next)))
      out += directive;
    else
      next = next->next;
    s = q + 1;
  }
  return out;
}

// The formatter's result: a copy of `text` in the error heap.
bool Result(char*& out, const std::string& text, bool ok) {
  out = CopyText(text.c_str(), text.size());
  return ok;
}

// What a record says without its template: its code and its parameters,
// "Error 20078 (Y block, 9, 10)", or "Error 20078" when it has none, so that
// the cause reaches the host even when no text can be had for it.
std::string CodeAndParams(const Record* record) {
  std::string out = "Error " + std::to_string(record->code & ~kLoggedBit);
  const char* separator = " (";
  for (const Param* p = record->first; p; p = p->next) {
    out += separator;
    out += ParamValue(p, "%g");
    separator = ", ";
  }
  if (record->first) out += ")";
  return out;
}

std::string SystemMessage(const char* prefix, HRESULT hr) {
  char message[257] = {};
  FormatMessageFromCode(static_cast<DWORD>(hr), message, sizeof message);
  std::string out = std::string(prefix) + message;
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();  // the system's line end
  return out;
}

struct ExceptionName {
  DWORD code;
  const char* name;
};
constexpr ExceptionName kExceptionNames[] = {
    {0x80000002u, "Datatype Misalignment"},
    {0x80000003u, "Breakpoint (Debug)"},
    {0x80000004u, "Single Step (Debug)"},
    {0xC0000005u, "Access Violation"},
    {0xC0000006u, "In Page Error"},
    {0xC0000025u, "Non-continuable exception"},
    {0xC000008Cu, "Array Bounds Exceeded"},
    {0xC000008Du, "Floating Point Denormalization Operand"},
    {0xC000008Eu, "Floating Point Divide By Zero"},
    {0xC000008Fu, "Floating Point Inexact Result"},
    {0xC0000090u, "Floating Point Invalid Operation"},
    {0xC0000091u, "Floating Point Overflow"},
    {0xC0000092u, "Floating Point Stack Check"},
    {0xC0000093u, "Floating Point Underflow"},
    {0xC0000094u, "Integer Divide by Zero"},
    {0xC0000095u, "Integer Overflow"},
    {0xC0000096u, "Privileged Instruction"},
};

}  // namespace

extern "C" {

bool err_LogRecord(void* handle) {
  // Oldest unlogged record first: collect the unlogged tail, then write
  // from its old end.
  auto* newest = static_cast<Record*>(handle);
  if (!newest || (newest->code & kLoggedBit)) return true;
  // Without a log nothing can be written; don't gather a tail that may hold
  // every record of the stack only to fail on its first write.
  if (!LoadConfig()) return false;
  std::vector<Record*> pending;
  for (auto* r = static_cast<Record*>(handle); r && !(r->code & kLoggedBit); r = r->older) pending.push_back(r);
  for (auto it = pending.rbegin(); it != pending.rend(); ++it)
    if (!WriteRecord(*it)) return false;
  return true;
}

bool err_FormatMessage(void* handle, char*& text) {
  text = nullptr;
  auto* record = static_cast<Record*>(handle);
  if (!record) return Result(text, "<No error recorded by error manager.>", false);
  IUnknown* unknown = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_CoLang, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&unknown));
  if (FAILED(hr) || !unknown) {
    if (SUCCEEDED(hr)) hr = E_POINTER;
    return Result(text,
                  CodeAndParams(record) + (hr == REGDB_E_CLASSNOTREG
                                               ? std::string("; no language module is registered.")
                                               : SystemMessage("; the language module could not be created: ", hr)),
                  false);
  }
  ILang* lang = nullptr;
  hr = unknown->QueryInterface(IID_ILang, reinterpret_cast<void**>(&lang));
  unknown->Release();
  if (FAILED(hr) || !lang) {
    if (SUCCEEDED(hr)) hr = E_POINTER;
    return Result(text, CodeAndParams(record) + SystemMessage("; the language module does not answer: ", hr), false);
  }

  ULONG code = record->code & ~kLoggedBit;
  std::string out;
  bool ok = false;
  if (code == 0) {
    out = "<No error ID recorded by error manager.>";
  } else if (const char* tmpl = lang->GetStr(code); !tmpl || !*tmpl) {
    out = "<String ID " + std::to_string(code) + " not found in language server.>";
  } else {
    out = FillTemplate(tmpl, record);
    ok = true;
  }
  lang->Release();
  return Result(text, out, ok);
}

void err_ResetLogConfig() { g_config = LogConfig{}; }

BSTR GenErrorBSTR(bool showMessageBox) {
  std::vector<std::string> texts;
  for (void* r = err_IsError(); r && texts.size() < 3; r = err_NextError(r)) {
    char* text = nullptr;
    err_GetError(r, text);
    texts.emplace_back(text ? text : "");
  }
  std::string message;
  if (texts.empty()) {
    message = "Undeclared error!";
  } else if (texts.size() == 1) {
    message = texts[0];
  } else {
    for (size_t i = 0; i < texts.size(); ++i)
      message += (i ? " " : "") + std::to_string(i + 1) + ":" + texts[i];
  }
  if (showMessageBox) MessageBoxA(nullptr, message.c_str(), "Debug", MB_OK);
  return ErrTextToBSTR(message.c_str());
}

BSTR ErrTextToBSTR(const char* text) {
  if (!text) return nullptr;
  int chars = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (chars <= 0) return nullptr;
  BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(chars - 1));
  if (!bstr) return nullptr;
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, bstr, chars) != chars) {
    SysFreeString(bstr);
    return nullptr;
  }
  return bstr;
}

const char* err_ExceptionName(DWORD exceptionCode) {
  for (const ExceptionName& e : kExceptionNames)
    if (e.code == exceptionCode) return e.name;
  return "Unknown Type";
}

BSTR GenExceptionBSTR(DWORD exceptionCode, const char* source) {
  const char* name = err_ExceptionName(exceptionCode);
  std::string cut = source ? std::string(source).substr(0, kMaxSourceInException) : "Source unknown";
  err_Declare(cut.c_str(), ERR_SEV_ERROR, ERR_CODE_EXCEPTION, 1, ERR_PARAM_STRING, name);
  return ErrTextToBSTR(name);
}

void* err_DeclareExisting(const char* module) {
  std::string detected = module ? std::string(module).substr(0, kMaxModuleText) : "an unknown source module";
  std::string text = "An already existing error (detected in " + detected + ") is described in the Velmarin log.";
  return err_Declare(module, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text.c_str());
}

}  // extern "C"
