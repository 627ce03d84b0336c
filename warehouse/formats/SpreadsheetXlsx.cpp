// SpreadsheetBook's xlsx format: reading the zip container's workbook,
// shared strings and sheets with libzip and expat, writing with
// libxlsxwriter.
#include <expat.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "warehouse/formats/SpreadsheetBook.h"

namespace {

// Longest text gathered from one element; a longer one is cut (a cell
// keeps 32767 characters anyway).
constexpr size_t kMaxGathered = 1u << 20;
// Each chunk's byte count goes to XML_Parse as an int, so this size has to stay within the range
// of an int.
constexpr size_t kChunk = 1u << 16;

// The local part of a name from the namespace-aware parser ("uri|name").
const char* Local(const char* name) {
  // The last bar is the one that counts: a namespace URI may hold bars itself, a local name
  // cannot.
  const char* bar = std::strrchr(name, '|');
  return bar != nullptr ? bar + 1 : name;
}

// Looks up a value in expat's array of alternating names and values, which ends with a null name.
// `namespaced` must match exactly: an unprefixed attribute has no namespace even under a default
// one, so a plain "id" and a prefixed "r:id" stay apart. Null when the attribute is absent.
const char* Attribute(const char** attributes, const char* local, bool namespaced = false) {
  for (const char** a = attributes; a[0] != nullptr; a += 2) {
    if (std::strcmp(Local(a[0]), local) == 0 && (std::strchr(a[0], '|') != nullptr) == namespaced) return a[1];
  }
  return nullptr;
}

// "B12" -> column 1, row 11; false for anything else.
bool ParseReference(const char* ref, ULONG* row, ULONG* col) {
  // Letters are base-26 digits running from 1 to 26, so "AA" gives 1 * 26 + 1 = 27, column 26.
  // Both limits are tested inside the loops, which keeps a very long reference from overflowing
  // the sums. `row` and `col` are written only on success.
  ULONGLONG c = 0, r = 0;
  const char* p = ref;
  for (; (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'); ++p) {
    c = c * 26 + static_cast<ULONGLONG>((*p | 0x20) - 'a' + 1);
    if (c > 16384) return false;
  }
  // At least one letter is needed, and the first digit must be 1 to 9. That refuses "A0", whose
  // row would wrap below zero at the final subtraction.
  if (p == ref || *p < '1' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    r = r * 10 + static_cast<ULONGLONG>(*p - '0');
    if (r > 1048576) return false;
  }
  if (*p != '\0') return false;
  *col = static_cast<ULONG>(c - 1);
  *row = static_cast<ULONG>(r - 1);
  return true;
}

// A path inside the container relative to the folder of `base`.
std::string Resolve(const std::string& base, const std::string& target) {
  // With base "xl/workbook.xml" the target "worksheets/sheet1.xml" becomes
  // "xl/worksheets/sheet1.xml", while "/xl/styles.xml" only loses its slash. For a base without a
  // folder rfind gives npos, and npos + 1 is 0, so the prefix is empty.
  std::string path = target.empty() || target[0] != '/' ? base.substr(0, base.rfind('/') + 1) + target : target.substr(1);
  std::vector<std::string> parts;
  size_t start = 0;
  // The last part ends at path.size(), which sets `start` one beyond it and ends the loop. Empty
  // parts from doubled or trailing slashes are dropped below.
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, slash - start);
    if (part == "..") {
      // A ".." above the container's root is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// The parse of one XML part of the container through a handler class with
// Start(name, attributes), End(name) and Text(data, length).
template <class Handler>
struct XmlPart {
  static void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    // The user pointer must point to exactly a Handler. Container::Parse ensures this by
    // registering the pointer and these callbacks with the same template argument.
    static_cast<Handler*>(user)->Start(Local(name), attributes);
  }
  static void XMLCALL OnEnd(void* user, const XML_Char* name) { static_cast<Handler*>(user)->End(Local(name)); }
  static void XMLCALL OnText(void* user, const XML_Char* data, int length) {
    static_cast<Handler*>(user)->Text(data, static_cast<size_t>(length));
  }
};

// A text of the container with its escaped characters ("_x000D_" for a
// carriage return, "_x005F_" for an underscore) put back.
std::string Unescape(const std::string& text) {
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  ULONG pendingHigh = 0;
  for (size_t i = 0; i < text.size();) {
    ULONG unit = 0;
    // An escape is seven characters: "_x", four hex digits and "_". Anything that falls short of
    // this is copied literally, one character at a time.
    bool escaped = i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && text[i + 6] == '_';
    for (size_t k = 2; escaped && k < 6; ++k) {
      const char c = text[i + k];
      const int digit = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
      if (digit < 0) escaped = false;
      // After a bad digit `unit` holds garbage, but `escaped` is false by then and the value is
      // not used.
      unit = unit << 4 | static_cast<ULONG>(digit);
    }
    if (!escaped) {
      out.push_back(text[i++]);
      continue;
    }
    // Skipping the whole escape keeps its result from being read again: "_x005F_x000D_" yields an
    // underscore followed by the literal "x000D_".
    i += 7;
    // Escapes hold UTF-16 units, so a character beyond U+FFFF comes as two of them. The high half
    // waits here for the low one.
    if (unit >= 0xD800 && unit < 0xDC00) {
      pendingHigh = unit;
      continue;
    }
    ULONG c = unit;
    // "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low half with no high
    // half waiting becomes the replacement character U+FFFD.
    if (unit >= 0xDC00 && unit < 0xE000) c = pendingHigh != 0 ? 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00) : 0xFFFD;
    pendingHigh = 0;
    // Writes the code point as UTF-8, the encoding in which expat delivers the rest of the text.
    // U+00E9, for example, becomes the bytes C3 A9.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Gathers character data while `on`.
struct Gather {
  bool on = false;
  std::string text;
  void Add(const char* data, size_t length) {
    // expat may deliver one run of text in several calls, so the pieces are appended. Clearing
    // `text` before the next element is left to the owner.
    if (on && text.size() < kMaxGathered) text.append(data, std::min(length, kMaxGathered - text.size()));
  }
};

// ---- The parts ----------------------------------------------------------------------------

struct Relationships {
  struct Link {
    std::string id, type, target;
  };
  std::vector<Link> links;
  void Start(const char* name, const char** a) {
    if (std::strcmp(name, "Relationship") != 0) return;
    const char* id = Attribute(a, "Id");
    const char* type = Attribute(a, "Type");
    const char* target = Attribute(a, "Target");
    // A link without a target leads nowhere and is dropped; a missing id or type is kept as an
    // empty string.
    if (target != nullptr) links.push_back({id != nullptr ? id : "", type != nullptr ? type : "", target});
  }
  void End(const char*) {}
  void Text(const char*, size_t) {}
  const Link* OfType(const char* suffix) const {
    for (const Link& l : links) {
      // Only the end of the type is compared, because the URI before it differs between the
      // transitional and strict variants of the format. The first match wins, and the pointer
      // returned stays valid only while `links` is unchanged.
      const size_t n = std::strlen(suffix);
      if (l.type.size() >= n && l.type.compare(l.type.size() - n, n, suffix) == 0) return &l;
    }
    return nullptr;
  }
  const Link* WithId(const std::string& id) const {
    for (const Link& l : links) {
      if (l.id == id) return &l;
    }
    return nullptr;
  }
};

// Collects the sheets in document order. LoadXlsx creates them in that order and derives the
// fallback part name from the position.
struct WorkbookPart {
  struct Sheet {
    std::string name, id;
  };
  std::vector<Sheet> sheets;
  void Start(const char* name, const char** a) {
    if (std::strcmp(name, "sheet") != 0) return;
    const char* sheetName = Attribute(a, "name");
    // This is the prefixed relationship id that leads to the sheet's part through the workbook's
    // relationships, hence the namespaced lookup.
    const char* id = Attribute(a, "id", true);
    sheets.push_back({sheetName != nullptr ? sheetName : "", id != nullptr ? id : ""});
  }
  void End(const char*) {}
  void Text(const char*, size_t) {}
};

// Builds the list that cells index by position. An item may split its text over several "t"
// elements, one for each formatted run; they are joined because the text is cleared only when an
// "si" starts.
struct SharedStringsPart {
  std::vector<std::string> strings;
  Gather gather;
  int phonetic = 0;
  bool inItem = false;
  void Start(const char* name, const char**) {
    if (std::strcmp(name, "si") == 0) {
      inItem = true;
      gather.text.clear();
    } else if (std::strcmp(name, "rPh") == 0) {
      ++phonetic;
    } else if (std::strcmp(name, "t") == 0) {
      // Text within "rPh" is a reading aid for East Asian text and not part of the string, so it
      // is left out.
      gather.on = inItem && phonetic == 0;
    }
  }
  void End(const char* name) {
    if (std::strcmp(name, "t") == 0) {
      gather.on = false;
    } else if (std::strcmp(name, "rPh") == 0) {
      --phonetic;
    } else if (std::strcmp(name, "si") == 0) {
      // An item without text is added too; skipping it would shift the index of each later string.
      strings.push_back(Unescape(gather.text));
      inItem = false;
    }
  }
  void Text(const char* data, size_t length) { gather.Add(data, length); }
};

}  // namespace

// The cells of one sheet part.
struct SpreadsheetXlsxReader {
  SpreadsheetXlsxReader(SpreadsheetBook* b, SpreadsheetSheet* s, const std::vector<std::string>* strings)
      : book(b), sheet(s), shared(strings) {}
  // None of the three pointers is owned; book, sheet and string list must outlive the parse.
  SpreadsheetBook* book;
  SpreadsheetSheet* sheet;
  const std::vector<std::string>* shared;
  // Once set, the handlers ignore the remaining elements while expat reads on. Container::Parse
  // can therefore still return true, and the caller has to test this flag as well.
  bool failed = false;
  // The current position, 0-based. It is kept between elements because a row or cell may omit its
  // reference and then follows the previous one.
  ULONG row = 0, col = 0;
  bool anyRow = false, anyCell = false;
  std::string type;
  Gather value, inline_;
  int phonetic = 0;
  bool inCell = false, inInline = false;

  void Fail(const std::string& message) {
    // Only the first failure is reported, so a later one cannot replace its message.
    if (!failed) book->Fail(message);
    failed = true;
  }
  void Start(const char* name, const char** a) {
    if (failed) return;
    if (std::strcmp(name, "row") == 0) {
      const char* r = Attribute(a, "r");
      // A row without a number follows the one before it; the first such row is row 0.
      ULONG number = anyRow ? row + 1 : 0;
      if (r != nullptr) {
        char* end = nullptr;
        const unsigned long parsed = std::strtoul(r, &end, 10);
        // Numbers in the file start at 1. Refusing 0 here keeps the subtraction below from
        // wrapping.
        if (end == r || *end != '\0' || parsed < 1 || parsed > book->MaxRows()) return Fail("a row number is not valid");
        number = static_cast<ULONG>(parsed - 1);
      }
      row = number;
      anyRow = true;
      anyCell = false;
    } else if (std::strcmp(name, "c") == 0) {
      const char* r = Attribute(a, "r");
      const char* t = Attribute(a, "t");
      if (r != nullptr) {
        // The reference sets the row as well as the column, so it overrides the number of the
        // enclosing row element.
        if (!ParseReference(r, &row, &col)) return Fail(std::string("a cell reference is not valid: ") + r);
      } else {
        col = anyCell ? col + 1 : 0;
      }
      // ParseReference checks the format's own limits; this checks those of the book, and also
      // catches a column reached by counting on.
      if (row >= book->MaxRows() || col >= book->MaxCols()) return Fail("a cell lies beyond the sheet");
      anyCell = true;
      // A cell without a type attribute is a number.
      type = t != nullptr ? t : "n";
      // Without this a cell that has no value of its own would take over the text of the cell
      // before it.
      value.text.clear();
      inline_.text.clear();
      inCell = true;
    } else if (inCell && std::strcmp(name, "v") == 0) {
      value.on = true;
    } else if (inCell && std::strcmp(name, "is") == 0) {
      inInline = true;
    } else if (inInline && std::strcmp(name, "rPh") == 0) {
      ++phonetic;
    } else if (inInline && std::strcmp(name, "t") == 0) {
      // Inline strings follow the same rule as shared ones: runs are joined and phonetic text is
      // skipped.
      inline_.on = phonetic == 0;
    }
  }
  void End(const char* name) {
    if (failed) return;
    if (std::strcmp(name, "v") == 0) {
      value.on = false;
    } else if (std::strcmp(name, "t") == 0) {
      inline_.on = false;
    } else if (std::strcmp(name, "rPh") == 0) {
      --phonetic;
    } else if (std::strcmp(name, "is") == 0) {
      inInline = false;
    } else if (std::strcmp(name, "c") == 0 && inCell) {
      inCell = false;
      // The value arrives in child elements after the cell's start tag, so the cell can be stored
      // only at its end tag.
      Store();
    }
  }
  void Text(const char* data, size_t length) {
    // Both gatherers are offered all character data; their `on` flags decide which one keeps it.
    value.Add(data, length);
    inline_.Add(data, length);
  }
  void Store() {
    bool ok = true;
    if (type == "s") {
      // A cell without an index is left out rather than refused.
      if (value.text.empty()) return;
      char* end = nullptr;
      const unsigned long i = std::strtoul(value.text.c_str(), &end, 10);
      // The index is 0-based. One too large for strtoul comes back as ULONG_MAX and is refused by
      // the same comparison.
      if (end == value.text.c_str() || i >= shared->size()) return Fail("a cell names a shared string that does not exist");
      const std::string& s = (*shared)[i];
      ok = sheet->PutText(row, col, s.data(), s.size());
    } else if (type == "inlineStr") {
      const std::string text = Unescape(inline_.text);
      ok = sheet->PutText(row, col, text.data(), text.size());
    } else if (type == "str" || type == "d") {
      // "str" is the text result of a formula and "d" an ISO 8601 date; the date is stored as
      // text, not converted to a serial number.
      const std::string text = Unescape(value.text);
      ok = sheet->PutText(row, col, text.data(), text.size());
    } else if (type == "b") {
      // Only the kind is stored; whether the cell was true or false is not passed on.
      if (!value.text.empty()) ok = sheet->PutKind(row, col, SpreadsheetSheet::kBoolean);
    } else if (type == "e") {
      ok = sheet->PutKind(row, col, SpreadsheetSheet::kError);
    } else {
      // Cells that carry only formatting have no value and are common, so they are skipped without
      // an error.
      if (value.text.empty()) return;
      char* end = nullptr;
      const double number = std::strtod(value.text.c_str(), &end);
      // The cut keeps a long bad value from flooding the message.
      if (end == value.text.c_str()) return Fail("a number cell holds no number: " + value.text.substr(0, 40));
      ok = sheet->PutNumber(row, col, number);
    }
    if (!ok) failed = true;
  }
};

namespace {

class Container {
 public:
  Container() = default;
  ~Container() {
    // zip_discard closes the archive without writing anything back.
    if (m_pZip != nullptr) zip_discard(m_pZip);
  }
  bool Open(const std::string& path, std::string* error) {
    int code = 0;
    m_pZip = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (m_pZip != nullptr) return true;
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    *error = std::string("xlsx: the zip container cannot be opened: ") + zip_error_strerror(&e);
    // The message belongs to `e`, so it has to be copied into `error` before this frees it.
    zip_error_fini(&e);
    return false;
  }
  // Usable only after Open has succeeded. Callers use it to tell an optional part that is absent
  // from one that is damaged.
  bool Has(const std::string& entry) const { return zip_name_locate(m_pZip, entry.c_str(), 0) >= 0; }
  // Parses one entry with `handler`; false with a message in `error`.
  template <class Handler>
  bool Parse(const std::string& entry, Handler* handler, std::string* error) {
    zip_file_t* file = zip_fopen(m_pZip, entry.c_str(), 0);
    if (file == nullptr) {
      *error = "xlsx: the part " + entry + " is missing or cannot be read";
      return false;
    }
    // The '|' must be the separator that Local and Attribute search for. Since expat resolves
    // prefixes, elements are recognised whatever prefix the file's writer chose.
    XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
    if (parser == nullptr) {
      zip_fclose(file);
      *error = "out of memory";
      return false;
    }
    XML_SetUserData(parser, handler);
    XML_SetElementHandler(parser, &XmlPart<Handler>::OnStart, &XmlPart<Handler>::OnEnd);
    XML_SetCharacterDataHandler(parser, &XmlPart<Handler>::OnText);
    std::vector<char> buffer(kChunk);
    bool ok = true;
    for (;;) {
      const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
      if (n < 0) {
        *error = "xlsx: the part " + entry + " cannot be unpacked";
        ok = false;
        break;
      }
      // The empty read at the end is passed on too, as the final call. Only then does expat report
      // a document that stops early, such as one with an unclosed element.
      if (XML_Parse(parser, buffer.data(), static_cast<int>(n), n == 0) != XML_STATUS_OK) {
        *error = "xlsx: the part " + entry + " is not well-formed XML (line " +
                 std::to_string(XML_GetCurrentLineNumber(parser)) + ": " + XML_ErrorString(XML_GetErrorCode(parser)) +
                 ")";
        ok = false;
        break;
      }
      if (n == 0) break;
    }
    XML_ParserFree(parser);
    zip_fclose(file);
    return ok;
  }

 private:
  zip_t* m_pZip = nullptr;
};

}  // namespace

// Follows the relationships from the container's root to the workbook and on to its parts, using
// the customary names where a link is absent. Shared strings are read before the sheets because
// cells look them up while being parsed.
bool SpreadsheetBook::LoadXlsx(const std::string& path) {
  Container zip;
  std::string error;
  if (!zip.Open(path, &error)) return Fail(error);
  Relationships root;
  std::string workbook = "xl/workbook.xml";
  if (zip.Has("_rels/.rels")) {
    if (!zip.Parse("_rels/.rels", &root, &error)) return Fail(error);
    if (const auto* l = root.OfType("/officeDocument")) workbook = Resolve("", l->target);
  }
  WorkbookPart book;
  if (!zip.Parse(workbook, &book, &error)) return Fail(error);
  const size_t slash = workbook.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : workbook.substr(0, slash + 1);
  // For "xl/workbook.xml" this gives "xl/_rels/workbook.xml.rels".
  const std::string relsName = folder + "_rels/" + workbook.substr(folder.size()) + ".rels";
  Relationships rels;
  if (zip.Has(relsName) && !zip.Parse(relsName, &rels, &error)) return Fail(error);
  SharedStringsPart shared;
  std::string sharedName = folder + "sharedStrings.xml";
  if (const auto* l = rels.OfType("/sharedStrings")) sharedName = Resolve(workbook, l->target);
  // A workbook without this part leaves the list empty; that is an error only if a cell then
  // refers to it.
  if (zip.Has(sharedName) && !zip.Parse(sharedName, &shared, &error)) return Fail(error);
  if (book.sheets.size() > 65535) return Fail("xlsx: the workbook names too many sheets");
  for (size_t s = 0; s < book.sheets.size(); ++s) {
    const auto* l = rels.WithId(book.sheets[s].id);
    // Without a link the position decides: the third sheet in folder "xl/" is sought as
    // "xl/worksheets/sheet3.xml".
    const std::string part = l != nullptr ? Resolve(workbook, l->target) : folder + "worksheets/sheet" + std::to_string(s + 1) + ".xml";
    // The sheet is made before its link type is checked, so a chart sheet still keeps its place in
    // the order.
    SpreadsheetSheet* sheet = NewSheet(book.sheets[s].name);
    if (sheet == nullptr) return false;
    // A sheet without cells of its own (a chart sheet) stays empty.
    if (l != nullptr && l->type.find("/worksheet") == std::string::npos) continue;
    SpreadsheetXlsxReader cells(this, sheet, &shared.strings);
    // If a cell had already failed, its message stands and the XML error is not reported over it.
    if (!zip.Parse(part, &cells, &error)) return cells.failed ? false : Fail(error);
    if (cells.failed) return false;
  }
  return true;
}

// Creates the workbook, copies the cells sheet by sheet and stops at the first error. Only numbers
// and texts are written; cells of other kinds are passed over.
bool SpreadsheetBook::SaveXlsx(const std::string& path) {
  lxw_workbook* wb = workbook_new(path.c_str());
  if (wb == nullptr) return Fail("libxlsxwriter: the workbook cannot be made");
  lxw_error status = LXW_NO_ERROR;
  for (const auto& sheet : m_sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, sheet->Name().c_str());
    if (ws == nullptr) {
      // workbook_close also frees the workbook, so it has to be called on the failure path too.
      workbook_close(wb);
      return Fail("libxlsxwriter: the sheet \"" + sheet->Name() + "\" cannot be added");
    }
    for (size_t r = 0; r < sheet->m_rows.size() && status == LXW_NO_ERROR; ++r) {
      for (const auto& e : sheet->m_rows[r]) {
        if (e.cell.kind == SpreadsheetSheet::kNumber) {
          status = worksheet_write_number(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(e.col), e.cell.number,
                                          nullptr);
        } else if (e.cell.kind == SpreadsheetSheet::kText) {
          // libxlsxwriter takes at most 32767 bytes; cut at a character.
          std::string text = sheet->m_texts[e.cell.text];
          if (text.size() > 32767) {
            // `cut` indexes the first byte dropped. If a three-byte character starts at 32766,
            // byte 32767 is a continuation byte, so the cut moves back to 32766 and the whole
            // character goes.
            size_t cut = 32767;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            text.resize(cut);
          }
          status = worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(e.col), text.c_str(),
                                          nullptr);
        }
        if (status != LXW_NO_ERROR) break;
      }
    }
    if (status != LXW_NO_ERROR) break;
  }
  // The file is put together and written here, so a full disk or bad path shows up only now. An
  // earlier cell error takes precedence over this result.
  const lxw_error closed = workbook_close(wb);
  if (status == LXW_NO_ERROR) status = closed;
  if (status != LXW_NO_ERROR) return Fail(std::string("libxlsxwriter: ") + lxw_strerror(status));
  return true;
}
