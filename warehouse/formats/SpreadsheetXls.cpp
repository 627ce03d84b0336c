// SpreadsheetBook's xls format: reading through FreeXL with the cell
// details it leaves out taken from the workbook's own records, and writing
// BIFF8 records into a compound file of the platform layer.
#include <freexl.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platwin/storage.h"
#include "platwin/win32.h"
#include "warehouse/formats/BiffRecords.h"
#include "warehouse/formats/SpreadsheetBook.h"

// Present only in a program built with a sanitizer (see FreeXlHelper::Serve).
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

namespace {

// ---- Texts ----------------------------------------------------------------------------

const char* FreeXlWords(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND: return "the file does not exist or cannot be read";
    case FREEXL_NULL_HANDLE:
    case FREEXL_INVALID_HANDLE: return "the workbook handle is not valid";
    case FREEXL_INSUFFICIENT_MEMORY: return "out of memory";
    case FREEXL_NULL_ARGUMENT: return "an argument is missing";
    case FREEXL_INVALID_INFO_ARG: return "an unknown piece of information was asked for";
    case FREEXL_INVALID_CFBF_HEADER: return "the file is neither a compound file nor a spreadsheet record stream";
    case FREEXL_CFBF_READ_ERROR: return "the compound file cannot be read (cut short or damaged)";
    case FREEXL_CFBF_SEEK_ERROR: return "a position inside the compound file cannot be reached (cut short or damaged)";
    case FREEXL_CFBF_INVALID_SIGNATURE: return "the compound-file header has a wrong signature";
    case FREEXL_CFBF_INVALID_SECTOR_SIZE: return "the compound-file header gives an invalid sector size";
    case FREEXL_CFBF_EMPTY_FAT_CHAIN: return "the compound file's allocation table is empty";
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY: return "the compound file's allocation table holds an invalid entry";
    case FREEXL_BIFF_INVALID_BOF: return "the workbook stream does not begin with a valid BOF record";
    case FREEXL_BIFF_INVALID_SST: return "the shared-string table is damaged";
    case FREEXL_BIFF_ILLEGAL_SST_INDEX: return "a cell names a shared string that does not exist";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "the compound file holds no Workbook or Book stream";
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX: return "the sheet does not exist";
    case FREEXL_BIFF_UNSELECTED_SHEET: return "no sheet is selected";
    case FREEXL_INVALID_CHARACTER: return "a text holds a character that its code page does not have";
    case FREEXL_UNSUPPORTED_CHARSET: return "the workbook's code page is not supported";
    case FREEXL_ILLEGAL_CELL_ROW_COL: return "a cell lies outside its sheet";
    case FREEXL_ILLEGAL_RK_VALUE: return "an RK number cannot be decoded";
    case FREEXL_INVALID_MINI_STREAM: return "the compound file's mini stream is damaged";
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY: return "the compound file's mini allocation table holds an invalid entry";
    case FREEXL_CRAFTED_FILE: return "the file is damaged beyond reading";
    default: return "unknown failure";
  }
}

std::string FreeXlMessage(const char* step, int code) {
  return std::string("FreeXL: ") + step + ": " + FreeXlWords(code) + " (code " + std::to_string(code) + ")";
}

void AppendUtf8(std::string* out, ULONG c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | c >> 18));
    out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 units of a UTF-8 text (an invalid byte stands for U+FFFD).
std::u16string Utf16Of(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const BYTE b = static_cast<BYTE>(text[i]);
    ULONG c = 0xFFFD;
    size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0 || (b & 0xF0) == 0xE0 || (b & 0xF8) == 0xF0) {
      n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
      c = b & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) {
        if (i + k >= text.size() || (static_cast<BYTE>(text[i + k]) & 0xC0) != 0x80) {
          c = 0xFFFD;
          n = k;
          break;
        }
        c = c << 6 | (static_cast<BYTE>(text[i + k]) & 0x3F);
      }
    }
    i += n;
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | c >> 10));
      out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c));
    }
  }
  return out;
}

// A record text of `count` characters at p (8-bit when !wide, else UTF-16
// little-endian) as UTF-8; 8-bit characters are taken as Latin-1.
std::string Utf8Of(const BYTE* p, size_t count, bool wide) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    ULONG c = wide ? biff::Load16(p + 2 * i) : p[i];
    if (wide && c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
      const ULONG low = biff::Load16(p + 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    AppendUtf8(&out, c);
  }
  return out;
}

std::u16string WideName(const std::string& path) {
  std::u16string out(path.size() + 1, u'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, reinterpret_cast<LPWSTR>(out.data()),
                                    static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return out;
}

// ---- Dates --------------------------------------------------------------------------

LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
  y -= m <= 2;
  const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

// The serial number of a date or time text of FreeXL ("YYYY-MM-DD",
// "YYYY-MM-DD HH:MM:SS", "HH:MM:SS"); false for any other text.
bool SerialOf(const char* text, bool mode1904, double* serial) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  double days = 0;
  if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) >= 3) {
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    days = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) -
                               DaysFromCivil(mode1904 ? 1904 : 1899, mode1904 ? 1 : 12, mode1904 ? 1 : 30));
    // The 1900 system counts a 29 February 1900 that never was.
    if (!mode1904 && days < 61) days -= 1;
  } else if (std::sscanf(text, "%d:%d:%d", &h, &mi, &s) != 3) {
    return false;
  }
  *serial = days + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  return true;
}

// ---- The workbook's records -------------------------------------------------------------

struct Record {
  USHORT type;
  USHORT length;
  const BYTE* data;
  size_t offset;  // of the header in the stream
};

// Walks the records of a stream from `offset`; false at the end or at a
// record cut short.
class RecordWalk {
 public:
  RecordWalk(const std::vector<BYTE>& stream, size_t offset) : m_stream(stream), m_offset(offset) {}
  bool Next(Record* r) {
    if (m_offset + 4 > m_stream.size()) return false;
    const BYTE* p = m_stream.data() + m_offset;
    r->type = biff::Load16(p);
    r->length = biff::Load16(p + 2);
    if (m_offset + 4 + r->length > m_stream.size()) return false;
    r->data = p + 4;
    r->offset = m_offset;
    m_offset += 4 + static_cast<size_t>(r->length);
    return true;
  }

 private:
  const std::vector<BYTE>& m_stream;
  size_t m_offset;
};

}  // namespace

// ---- Reading ------------------------------------------------------------------------------

// Cell details that FreeXL leaves out, from the records of one sheet: the
// results of formulas, truth values and errors, and the numbers behind the
// date cells FreeXL gave as texts (`dates` holds row << 32 | column).
struct SpreadsheetXlsReader {
  static void Supplement(SpreadsheetSheet* sheet, const std::vector<BYTE>& stream, size_t offset,
                         const std::unordered_set<ULONGLONG>& dates) {
    RecordWalk walk(stream, offset);
    Record r{};
    int version = 8;
    bool pendingString = false;
    ULONG pendingRow = 0, pendingCol = 0;
    auto number = [&](ULONG row, ULONG col, double value) {
      if (dates.count(static_cast<ULONGLONG>(row) << 32 | col) != 0) sheet->PutNumber(row, col, value);
    };
    while (walk.Next(&r)) {
      const BYTE* p = r.data;
      const USHORT n = r.length;
      const ULONG row = n >= 4 ? biff::Load16(p) : 0;
      const ULONG col = n >= 4 ? biff::Load16(p + 2) : 0;
      if (r.type != biff::kString && r.type != biff::kString2 && r.type != biff::kContinue) pendingString = false;
      switch (r.type) {
        case biff::kBof:
          if (r.offset != offset) return;  // the next sheet
          if (n >= 2) version = biff::Load16(p) == 0x0600 ? 8 : 5;
          break;
        case biff::kBof2: version = 2; break;
        case biff::kBof3: version = 3; break;
        case biff::kBof4: version = 4; break;
        case biff::kEof: return;
        case biff::kNumber:
          if (n >= 14) number(row, col, biff::LoadDouble(p + 6));
          break;
        case biff::kNumber2:
          if (n >= 15) number(row, col, biff::LoadDouble(p + 7));
          break;
        case biff::kInteger2:
          if (n >= 9) number(row, col, biff::Load16(p + 7));
          break;
        case biff::kRk:
        case biff::kRkOld:
          if (n >= 10) number(row, col, biff::DecodeRk(le_Load32(p + 6)));
          break;
        case biff::kMulRk:
          for (ULONG k = 0; n >= 6 && 4 + 6 * (k + 1) <= static_cast<ULONG>(n) - 2; ++k) {
            number(row, col + k, biff::DecodeRk(le_Load32(p + 4 + 6 * k + 2)));
          }
          break;
        case biff::kBoolErr:
        case biff::kBoolErr2: {
          const size_t at = r.type == biff::kBoolErr2 ? 7 : 6;
          if (n >= at + 2) sheet->PutKind(row, col, p[at + 1] != 0 ? SpreadsheetSheet::kError : SpreadsheetSheet::kBoolean);
          break;
        }
        case biff::kFormula2:
        case biff::kFormula3:
        case biff::kFormula4: {
          const size_t at = version == 2 ? 7 : 6;
          if (n < at + 8) break;
          const BYTE* v = p + at;
          if (v[6] == 0xFF && v[7] == 0xFF && version >= 3) {
            switch (v[0]) {
              case 0:  // text in the STRING record that follows
                pendingString = true;
                pendingRow = row;
                pendingCol = col;
                break;
              case 1: sheet->PutKind(row, col, SpreadsheetSheet::kBoolean); break;
              case 2: sheet->PutKind(row, col, SpreadsheetSheet::kError); break;
              case 3: sheet->PutText(row, col, "", 0); break;
              default: break;
            }
          } else {
            const double value = biff::LoadDouble(v);
            if (!std::isnan(value)) sheet->PutNumber(row, col, value);
          }
          break;
        }
        case biff::kString:
        case biff::kString2: {
          if (!pendingString) break;
          pendingString = false;
          std::string text;
          if (r.type == biff::kString2 && n >= 1) {
            text = Utf8Of(p + 1, std::min<size_t>(p[0], n - 1u), false);
          } else if (version < 8 && n >= 2) {
            text = Utf8Of(p + 2, std::min<size_t>(biff::Load16(p), n - 2u), false);
          } else if (n >= 3) {
            const bool wide = (p[2] & 1) != 0;
            const size_t count = std::min<size_t>(biff::Load16(p), (n - 3u) / (wide ? 2 : 1));
            text = Utf8Of(p + 3, count, wide);
          }
          sheet->PutText(pendingRow, pendingCol, text.data(), text.size());
          break;
        }
        default: break;
      }
    }
  }
};

namespace {

// The whole record stream of an xls file: the "Workbook" or "Book" stream
// of a compound file, or the file itself (the older plain streams).
bool ReadRecordStream(const std::string& path, std::vector<BYTE>* out, bool* compound) {
  const std::u16string wide = WideName(path);
  *compound = StgIsStorageFile(reinterpret_cast<LPCOLESTR>(wide.c_str())) == S_OK;
  if (!*compound) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    BYTE buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out->insert(out->end(), buffer, buffer + n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
  }
  IStorage* storage = nullptr;
  IStream* stream = nullptr;
  if (!biff::OpenWorkbookStream(path.c_str(), &storage, &stream)) return false;
  bool ok = stream != nullptr;
  if (ok) {
    BYTE buffer[65536];
    for (;;) {
      ULONG read = 0;
      if (FAILED(stream->Read(buffer, sizeof buffer, &read))) {
        ok = false;
        break;
      }
      out->insert(out->end(), buffer, buffer + read);
      if (read < sizeof buffer) break;
    }
    stream->Release();
  }
  storage->Release();
  return ok;
}

// Where each sheet's records begin: the BOUNDSHEET offsets of the globals,
// or 0 for the single sheet of an older plain stream.
std::vector<size_t> SheetOffsets(const std::vector<BYTE>& stream, bool compound) {
  std::vector<size_t> offsets;
  if (!compound) {
    offsets.push_back(0);
    return offsets;
  }
  RecordWalk walk(stream, 0);
  Record r{};
  while (walk.Next(&r) && r.type != biff::kEof) {
    if (r.type == biff::kBoundSheet && r.length >= 4) offsets.push_back(le_Load32(r.data));
  }
  return offsets;
}

// The cells that the DIMENSIONS records of every sheet claim, as FreeXL
// makes room for them.
ULONGLONG ClaimedCells(const std::vector<BYTE>& stream) {
  ULONGLONG cells = 0;
  RecordWalk walk(stream, 0);
  Record r{};
  while (walk.Next(&r)) {
    if (r.type == biff::kDimensions && r.length >= 14) {
      cells += static_cast<ULONGLONG>(le_Load32(r.data + 4)) * biff::Load16(r.data + 10);
    } else if ((r.type == biff::kDimensions || r.type == biff::kDimensions2) && r.length >= 8) {
      cells += static_cast<ULONGLONG>(biff::Load16(r.data + 2)) * biff::Load16(r.data + 6);
    }
  }
  return cells;
}

// What a workbook may claim in all: four full xls sheets.
constexpr ULONGLONG kMaxClaimedCells = 4ull << 24;

// ---- FreeXL's reading, kept apart -----------------------------------------------------

// What FreeXL reads from a workbook, as a byte record that LoadXls takes
// apart: the code of each step in LoadXls's order up to the first that
// fails, and the cells of each sheet that hold something. FreeXL reads
// some damaged workbooks past its own buffers (a fuzzer found one that
// kills the process inside freexl_open) and drops a few bytes on others, so
// it runs in a helper process (FreeXlHelper below) and never in this one.
namespace freexl_record {

constexpr BYTE kSheetEnd = 0xFE;   // after the last cell of a sheet
constexpr BYTE kCellFailed = 0xFF; // followed by the code of freexl_get_cell_value

class Writer {
 public:
  template <typename T>
  void Put(T value) {
    m_out.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void PutText(const char* text) {
    const uint32_t length = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
    Put(length);
    m_out.append(text != nullptr ? text : "", length);
  }
  std::string& Bytes() { return m_out; }

 private:
  std::string m_out;
};

class Reader {
 public:
  explicit Reader(const std::string& bytes) : m_p(bytes.data()), m_end(bytes.data() + bytes.size()) {}
  template <typename T>
  bool Get(T* value) {
    if (static_cast<size_t>(m_end - m_p) < sizeof(T)) return false;
    std::memcpy(value, m_p, sizeof(T));
    m_p += sizeof(T);
    return true;
  }
  bool GetText(const char** text, size_t* length) {
    uint32_t n = 0;
    if (!Get(&n) || static_cast<size_t>(m_end - m_p) < n) return false;
    *text = m_p;
    *length = n;
    m_p += n;
    return true;
  }

 private:
  const char* m_p;
  const char* m_end;
};

// The record of the workbook at `path` (run in the helper).
void Read(const char* path, Writer* out) {
  const void* handle = nullptr;
  const int32_t opened = freexl_open(path, &handle);
  out->Put(opened);
  struct Closer {
    const void* h;
    ~Closer() {
      if (h != nullptr) freexl_close(h);
    }
  } closer{handle};
  if (opened != FREEXL_OK) return;
  unsigned int info = 0;
  const BYTE obfuscated = freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED;
  out->Put(obfuscated);
  if (obfuscated != 0) return;
  unsigned int dateMode = 0, sheets = 0;
  freexl_get_info(handle, FREEXL_BIFF_DATEMODE, &dateMode);
  const int32_t counted = freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets);
  out->Put(static_cast<uint32_t>(dateMode));
  out->Put(counted);
  out->Put(static_cast<uint32_t>(sheets));
  if (counted != FREEXL_OK || sheets > 65535) return;
  for (unsigned int s = 0; s < sheets; ++s) {
    const char* name = nullptr;
    const int32_t named = freexl_get_worksheet_name(handle, static_cast<unsigned short>(s), &name);
    out->Put(named);
    if (named != FREEXL_OK) return;
    out->PutText(name);
    const int32_t selected = freexl_select_active_worksheet(handle, static_cast<unsigned short>(s));
    out->Put(selected);
    if (selected != FREEXL_OK) return;
    unsigned int rows = 0;
    unsigned short cols = 0;
    const int32_t measured = freexl_worksheet_dimensions(handle, &rows, &cols);
    out->Put(measured);
    out->Put(static_cast<uint32_t>(rows));
    out->Put(static_cast<uint16_t>(cols));
    if (measured != FREEXL_OK || rows > 65536u || cols > 256u) return;  // refused by the reader
    for (unsigned int r = 0; r < rows; ++r) {
      for (unsigned int c = 0; c < cols; ++c) {
        FreeXL_CellValue value{};
        const int32_t rc = freexl_get_cell_value(handle, r, static_cast<unsigned short>(c), &value);
        if (rc != FREEXL_OK) {
          out->Put(kCellFailed);
          out->Put(rc);
          return;
        }
        if (value.type < FREEXL_CELL_INT || value.type > FREEXL_CELL_TIME) continue;
        out->Put(static_cast<BYTE>(value.type - FREEXL_CELL_NULL));
        out->Put(static_cast<uint32_t>(r));
        out->Put(static_cast<uint16_t>(c));
        switch (value.type) {
          case FREEXL_CELL_INT: out->Put(static_cast<int32_t>(value.value.int_value)); break;
          case FREEXL_CELL_DOUBLE: out->Put(value.value.double_value); break;
          default: out->PutText(value.value.text_value); break;
        }
      }
    }
    out->Put(kSheetEnd);
  }
}

}  // namespace freexl_record

// The helper process that reads workbooks with FreeXL: a copy of this
// process made on the first xls load and kept for the next ones. It reads
// the paths sent to it over a socket and answers each with the workbook's
// record. One that dies on a workbook (FreeXL's fall) gets the workbook
// refused and is replaced on the next load; after kReadsPerHelper reads it
// is replaced too, so that what FreeXL leaves behind stays small. It ends
// when this process closes its end, and is killed when this process ends.
class FreeXlHelper {
 public:
  // The record of the workbook at `path`; false when FreeXL fails on it.
  // Without a helper (no process to spare) FreeXL reads it here, as before
  // there was one.
  static bool Read(const std::string& path, std::string* record) {
    static FreeXlHelper* helper = new FreeXlHelper;  // never destroyed: the helper ends with the process
    std::lock_guard<std::mutex> hold(helper->m_lock);
    return helper->Ask(path, record);
  }

 private:
  static constexpr unsigned kReadsPerHelper = 2000;
  static constexpr size_t kMaxPath = 1u << 16;

  bool Ask(const std::string& path, std::string* record) {
    if (path.size() >= kMaxPath) return false;
    if (m_owner != ::getpid()) {
      // A copy of this process made by fork shares the socket of its
      // parent's helper: it makes its own.
      if (m_socket >= 0) ::close(m_socket);
      m_socket = -1;
      m_child = -1;
    } else if (m_reads >= kReadsPerHelper) {
      Stop();
    }
    const uint32_t length = static_cast<uint32_t>(path.size());
    std::string request(reinterpret_cast<const char*>(&length), sizeof length);
    request += path;
    // A helper that ended between two loads (stopped from outside) cannot
    // take the question: a new one is asked, once.
    for (int attempt = 0;; ++attempt) {
      if (m_socket < 0 && !Start()) {
        freexl_record::Writer here;
        freexl_record::Read(path.c_str(), &here);
        record->swap(here.Bytes());
        return true;
      }
      if (SendAll(m_socket, request.data(), request.size())) break;
      Stop();
      if (attempt > 0) return false;
    }
    ++m_reads;
    uint64_t size = 0;
    if (!ReceiveAll(m_socket, &size, sizeof size)) {
      Stop();
      return false;
    }
    record->resize(size);
    if (!ReceiveAll(m_socket, record->data(), size)) {
      Stop();
      return false;
    }
    return true;
  }

  bool Start() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return false;
    }
    if (child == 0) {
      ::close(ends[0]);
      Serve(ends[1], parent);
    }
    ::close(ends[1]);
    m_socket = ends[0];
    m_child = child;
    m_owner = ::getpid();
    m_reads = 0;
    return true;
  }

  // Closes the socket (a helper waiting for a path then ends) and reaps the
  // helper.
  void Stop() {
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
    if (m_child > 0) {
      int status = 0;
      while (::waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    m_child = -1;
  }

  [[noreturn]] static void Serve(int socket, pid_t parent) {
    // The helper never outlives the process it serves, even when FreeXL
    // loops on a workbook and no longer reads the socket. (The signal comes
    // when the thread that started it ends; the next load then starts
    // another.)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) _exit(0);
    // The fall is expected here: no crash handler of the process (a
    // sanitizer's, a fuzzer's, a host's) is to report it, and an
    // interruption of the process group ends the helper too. Under a
    // sanitizer, whose checks of the C library's calls catch FreeXL's
    // over-reads before they fault, the helper ends without its report and
    // without the last wishes that a fuzzer left to the sanitizer (keeping
    // the input as a crash of its own).
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGINT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2}) {
      std::signal(sig, SIG_DFL);
    }
    if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(nullptr);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
      ::dup2(quiet, STDERR_FILENO);
      ::close(quiet);
    }
    std::string path;
    for (;;) {
      uint32_t length = 0;
      if (!ReceiveAll(socket, &length, sizeof length) || length >= kMaxPath) break;
      path.resize(length);
      if (!ReceiveAll(socket, path.data(), length)) break;
      freexl_record::Writer out;
      freexl_record::Read(path.c_str(), &out);
      const uint64_t size = out.Bytes().size();
      if (!SendAll(socket, &size, sizeof size) || !SendAll(socket, out.Bytes().data(), out.Bytes().size())) break;
    }
    _exit(0);  // no exit handlers, no leak check: the process it serves carries on
  }

  static bool SendAll(int socket, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::send(socket, p, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  static bool ReceiveAll(int socket, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = ::recv(socket, p, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  std::mutex m_lock;
  int m_socket = -1;
  pid_t m_child = -1;
  pid_t m_owner = -1;
  unsigned m_reads = 0;
};

}  // namespace

bool SpreadsheetBook::LoadXls(const std::string& path) {
  // The records come first: they tell whether FreeXL would have to make
  // room for more cells than any real workbook holds.
  std::vector<BYTE> stream;
  bool compound = false;
  if (!ReadRecordStream(path, &stream, &compound)) {
    return Fail("the workbook's record stream cannot be read (the file is missing or the compound file damaged)");
  }
  if (ClaimedCells(stream) > kMaxClaimedCells) return Fail("the workbook's sheets claim more cells than xls sheets hold");
  // FreeXL reads compound files alone and refuses any other file: one cut
  // short of a compound-file header with a read error, a longer one for its
  // signature. It is not asked: on some record streams of a few kilobytes
  // it makes room for gigabytes before it looks at the signature.
  static constexpr BYTE kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (!compound && (stream.size() < sizeof kSignature || std::memcmp(stream.data(), kSignature, sizeof kSignature) != 0)) {
    return Fail(FreeXlMessage("opening the workbook",
                              stream.size() < 512 ? FREEXL_CFBF_READ_ERROR : FREEXL_CFBF_INVALID_SIGNATURE));
  }
  std::string record;
  if (!FreeXlHelper::Read(path, &record)) return Fail("FreeXL: the workbook is damaged (the library fails on it)");
  // The record ends after the first step that failed; one cut short
  // otherwise cannot come from the helper.
  freexl_record::Reader in(record);
  auto cut = [this] { return Fail("FreeXL: the workbook's reading was cut short"); };
  int32_t rc = FREEXL_OK;
  if (!in.Get(&rc)) return cut();
  if (rc != FREEXL_OK) return Fail(FreeXlMessage("opening the workbook", rc));
  BYTE obfuscated = 0;
  if (!in.Get(&obfuscated)) return cut();
  if (obfuscated != 0) return Fail("FreeXL: the workbook is protected by a password");
  uint32_t dateMode = 0, sheets = 0;
  if (!in.Get(&dateMode) || !in.Get(&rc) || !in.Get(&sheets)) return cut();
  if (rc != FREEXL_OK) return Fail(FreeXlMessage("counting the sheets", rc));
  if (sheets > 65535) return Fail("FreeXL: the workbook names too many sheets");

  const std::vector<size_t> offsets = SheetOffsets(stream, compound);

  for (unsigned int s = 0; s < sheets; ++s) {
    const char* name = nullptr;
    size_t nameLength = 0;
    if (!in.Get(&rc)) return cut();
    if (rc != FREEXL_OK) return Fail(FreeXlMessage("reading a sheet name", rc));
    if (!in.GetText(&name, &nameLength)) return cut();
    SpreadsheetSheet* sheet = NewSheet(std::string(name, nameLength));
    if (sheet == nullptr) return false;
    if (!in.Get(&rc)) return cut();
    if (rc != FREEXL_OK) return Fail(FreeXlMessage("selecting a sheet", rc));
    uint32_t rows = 0;
    uint16_t cols = 0;
    if (!in.Get(&rc) || !in.Get(&rows) || !in.Get(&cols)) return cut();
    if (rc != FREEXL_OK) return Fail(FreeXlMessage("reading a sheet's dimensions", rc));
    if (rows > MaxRows() || cols > MaxCols()) return Fail("FreeXL: a sheet is larger than the xls format allows");
    std::unordered_set<ULONGLONG> dates;
    for (;;) {
      BYTE type = 0;
      if (!in.Get(&type)) return cut();
      if (type == freexl_record::kSheetEnd) break;
      if (type == freexl_record::kCellFailed) {
        if (!in.Get(&rc)) return cut();
        return Fail(FreeXlMessage("reading a cell", rc));
      }
      uint32_t r = 0;
      uint16_t c = 0;
      if (!in.Get(&r) || !in.Get(&c) || r >= rows || c >= cols) return cut();
      bool ok = true;
      switch (type + FREEXL_CELL_NULL) {
        case FREEXL_CELL_INT: {
          int32_t value = 0;
          if (!in.Get(&value)) return cut();
          ok = sheet->PutNumber(r, c, value);
          break;
        }
        case FREEXL_CELL_DOUBLE: {
          double value = 0;
          if (!in.Get(&value)) return cut();
          ok = sheet->PutNumber(r, c, value);
          break;
        }
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT: {
          const char* text = nullptr;
          size_t length = 0;
          if (!in.GetText(&text, &length)) return cut();
          ok = sheet->PutText(r, c, text, length);
          break;
        }
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME: {
          const char* text = nullptr;
          size_t length = 0;
          if (!in.GetText(&text, &length)) return cut();
          // The record's own number replaces this one below.
          dates.insert(static_cast<ULONGLONG>(r) << 32 | c);
          double serial = 0;
          if (SerialOf(std::string(text, length).c_str(), dateMode == 1904, &serial)) ok = sheet->PutNumber(r, c, serial);
          break;
        }
        default: return cut();
      }
      if (!ok) return false;
    }
    if (s < offsets.size() && offsets[s] < stream.size()) SpreadsheetXlsReader::Supplement(sheet, stream, offsets[s], dates);
  }
  return true;
}

// ---- Writing -------------------------------------------------------------------------------

namespace {

class BiffWriter {
 public:
  void Record(USHORT type, const std::vector<BYTE>& data) {
    Header(type, data.size());
    m_out.insert(m_out.end(), data.begin(), data.end());
  }
  std::vector<BYTE>& Bytes() { return m_out; }

 private:
  void Header(USHORT type, size_t length) {
    BYTE h[4];
    biff::Store16(h, type);
    biff::Store16(h + 2, static_cast<USHORT>(length));
    m_out.insert(m_out.end(), h, h + 4);
  }
  std::vector<BYTE> m_out;
};

void Put16(std::vector<BYTE>* d, ULONG v) {
  d->push_back(static_cast<BYTE>(v));
  d->push_back(static_cast<BYTE>(v >> 8));
}
void Put32(std::vector<BYTE>* d, ULONG v) {
  Put16(d, v & 0xFFFF);
  Put16(d, v >> 16);
}

// A text as BIFF8 characters: one byte each when every unit is below 256,
// else UTF-16; `count` units at most.
struct BiffText {
  std::u16string units;
  bool wide = false;
  explicit BiffText(const std::string& utf8, size_t count) : units(Utf16Of(utf8)) {
    if (units.size() > count) {
      units.resize(count);
      if (!units.empty() && units.back() >= 0xD800 && units.back() < 0xDC00) units.pop_back();
    }
    for (char16_t u : units) wide = wide || u > 0xFF;
  }
  void PutUnits(std::vector<BYTE>* d, size_t from, size_t n) const {
    for (size_t i = from; i < from + n; ++i) {
      if (wide) {
        Put16(d, units[i]);
      } else {
        d->push_back(static_cast<BYTE>(units[i]));
      }
    }
  }
};

std::vector<BYTE> Bof(USHORT kind) {
  std::vector<BYTE> d;
  Put16(&d, 0x0600);
  Put16(&d, kind);
  Put16(&d, 0x0DBB);  // build
  Put16(&d, 0x07CC);  // year
  Put32(&d, 0);       // file history
  Put32(&d, 0x0006);  // lowest version that reads the file
  return d;
}

std::vector<BYTE> Font() {
  std::vector<BYTE> d;
  Put16(&d, 200);     // height: 10 points
  Put16(&d, 0);       // options
  Put16(&d, 0x7FFF);  // colour: automatic
  Put16(&d, 400);     // weight: normal
  Put16(&d, 0);       // escapement
  d.insert(d.end(), {0, 0, 0, 0});  // underline, family, character set, reserved
  const char name[] = "Arial";
  d.push_back(static_cast<BYTE>(sizeof name - 1));
  d.push_back(0);
  d.insert(d.end(), name, name + sizeof name - 1);
  return d;
}

std::vector<BYTE> Xf(bool style) {
  std::vector<BYTE> d;
  Put16(&d, 0);                            // font
  Put16(&d, 0);                            // number format: general
  Put16(&d, style ? 0xFFF5 : 0x0001);      // locked; style XF without parent, or cell XF of style 0
  d.push_back(0x20);                       // aligned at the bottom
  d.push_back(0);                          // rotation
  d.push_back(0);                          // indent
  d.push_back(style ? 0xF4 : 0xF8);        // attributes used
  Put32(&d, 0);                            // borders
  Put32(&d, 0);
  Put16(&d, 0x20C0);                       // pattern colours: automatic
  return d;
}

}  // namespace

bool SpreadsheetBook::SaveXls(const std::string& path) {
  // Shared strings: every distinct text once, in the order first written.
  std::unordered_map<std::string, ULONG> index;
  std::vector<const std::string*> strings;
  ULONG total = 0;
  for (const auto& sheet : m_sheets) {
    for (const auto& row : sheet->m_rows) {
      for (const auto& e : row) {
        if (e.cell.kind != SpreadsheetSheet::kText) continue;
        ++total;
        auto [at, added] = index.emplace(sheet->m_texts[e.cell.text], static_cast<ULONG>(strings.size()));
        if (added) strings.push_back(&at->first);
      }
    }
  }

  BiffWriter w;
  w.Record(biff::kBof, Bof(0x0005));
  {
    std::vector<BYTE> d;
    Put16(&d, 1200);  // UTF-16
    w.Record(biff::kCodePage, d);
  }
  {
    std::vector<BYTE> d;
    Put16(&d, 0);
    Put16(&d, 0);
    Put16(&d, 0x3A5C);
    Put16(&d, 0x23BE);
    Put16(&d, 0x0038);
    Put16(&d, 0);  // active sheet
    Put16(&d, 0);  // first visible tab
    Put16(&d, 1);  // selected tabs
    Put16(&d, 0x0258);
    w.Record(biff::kWindow1, d);
  }
  {
    std::vector<BYTE> d;
    Put16(&d, 0);  // dates count from 1900
    w.Record(biff::kDateMode, d);
  }
  for (int i = 0; i < 4; ++i) w.Record(biff::kFont, Font());
  for (int i = 0; i < 15; ++i) w.Record(biff::kXf, Xf(true));
  w.Record(biff::kXf, Xf(false));  // 15: the cells' format
  {
    std::vector<BYTE> d;
    Put16(&d, 0x8000);  // built-in style of XF 0
    d.push_back(0);     // "Normal"
    d.push_back(0xFF);
    w.Record(biff::kStyle, d);
  }
  std::vector<size_t> sheetOffsetAt;
  for (const auto& sheet : m_sheets) {
    const BiffText name(sheet->Name(), 31);
    std::vector<BYTE> d;
    Put32(&d, 0);  // the sheet's offset, set below
    Put16(&d, 0);  // visible worksheet
    d.push_back(static_cast<BYTE>(name.units.size()));
    d.push_back(name.wide ? 1 : 0);
    name.PutUnits(&d, 0, name.units.size());
    sheetOffsetAt.push_back(w.Bytes().size() + 4);
    w.Record(biff::kBoundSheet, d);
  }
  // The shared-string table, continued in CONTINUE records: a string's
  // header and at least one character always share a record, and a string
  // whose characters go on in the next record repeats its option byte there.
  {
    std::vector<BYTE> d;
    Put32(&d, total);
    Put32(&d, static_cast<ULONG>(strings.size()));
    USHORT type = biff::kSst;
    auto flush = [&]() {
      w.Record(type, d);
      d.clear();
      type = biff::kContinue;
    };
    for (const std::string* s : strings) {
      const BiffText text(*s, kMaxTextChars);
      const size_t unit = text.wide ? 2 : 1;
      if (d.size() + 3 + unit > biff::kMaxRecordData8) flush();
      Put16(&d, static_cast<ULONG>(text.units.size()));
      d.push_back(text.wide ? 1 : 0);
      size_t done = 0;
      while (done < text.units.size()) {
        size_t fit = (biff::kMaxRecordData8 - d.size()) / unit;
        if (fit == 0) {
          flush();
          d.push_back(text.wide ? 1 : 0);
          continue;
        }
        fit = std::min(fit, text.units.size() - done);
        text.PutUnits(&d, done, fit);
        done += fit;
      }
    }
    flush();
  }
  w.Record(biff::kEof, {});

  for (size_t s = 0; s < m_sheets.size(); ++s) {
    const SpreadsheetSheet& sheet = *m_sheets[s];
    le_Store32(w.Bytes().data() + sheetOffsetAt[s], static_cast<ULONG>(w.Bytes().size()));
    w.Record(biff::kBof, Bof(0x0010));
    const ULONG rows = sheet.LastRow(), cols = sheet.LastCol();
    {
      std::vector<BYTE> d;
      Put32(&d, 0);
      Put32(&d, rows);
      Put16(&d, 0);
      Put16(&d, cols);
      Put16(&d, 0);
      w.Record(biff::kDimensions, d);
    }
    {
      std::vector<BYTE> d;
      Put16(&d, s == 0 ? 0x06B6 : 0x00B6);  // grid, headers, zeros, outline; the first sheet selected
      Put16(&d, 0);
      Put16(&d, 0);
      Put32(&d, 64);  // grid colour: automatic
      Put16(&d, 0);
      Put16(&d, 0);
      Put32(&d, 0);
      w.Record(biff::kWindow2, d);
    }
    for (size_t r = 0; r < sheet.m_rows.size(); ++r) {
      for (const auto& e : sheet.m_rows[r]) {
        std::vector<BYTE> d;
        Put16(&d, static_cast<ULONG>(r));
        Put16(&d, e.col);
        Put16(&d, 15);
        if (e.cell.kind == SpreadsheetSheet::kNumber) {
          ULONGLONG bits;
          std::memcpy(&bits, &e.cell.number, sizeof bits);
          Put32(&d, static_cast<ULONG>(bits));
          Put32(&d, static_cast<ULONG>(bits >> 32));
          w.Record(biff::kNumber, d);
        } else if (e.cell.kind == SpreadsheetSheet::kText) {
          Put32(&d, index.at(sheet.m_texts[e.cell.text]));
          w.Record(biff::kLabelSst, d);
        }
      }
    }
    w.Record(biff::kEof, {});
  }
  if (w.Bytes().size() > 0x7FFFFFFFu) return Fail("the workbook is too large for the xls format");

  const std::u16string wide = WideName(path);
  IStorage* storage = nullptr;
  const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  HRESULT hr = StgCreateDocfile(reinterpret_cast<LPCOLESTR>(wide.c_str()), mode, 0, &storage);
  if (FAILED(hr) || storage == nullptr) return Fail("the compound file cannot be made");
  IStream* stream = nullptr;
  hr = storage->CreateStream(u"Workbook", mode, 0, 0, &stream);
  if (SUCCEEDED(hr) && stream != nullptr) {
    ULONG written = 0;
    hr = stream->Write(w.Bytes().data(), static_cast<ULONG>(w.Bytes().size()), &written);
    if (SUCCEEDED(hr) && written != w.Bytes().size()) hr = STG_E_WRITEFAULT;
    stream->Release();
  } else if (SUCCEEDED(hr)) {
    hr = STG_E_WRITEFAULT;
  }
  if (SUCCEEDED(hr)) hr = storage->Commit(STGC_DEFAULT);
  storage->Release();
  if (FAILED(hr)) return Fail("the workbook stream cannot be written to the compound file");
  return true;
}
