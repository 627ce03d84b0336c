// String helpers of the core: search, trimming, justification, words and
// columns, wild-card matching and heap copies of narrow strings.
#include "core/CStringHelpers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/HeapLib.h"
#include "platwin/win32.h"

namespace {

// Writes `s` into dst, cut to `limit` - 1 characters, and returns dst.
char* Emit(const std::string& s, char* dst, int limit) {
  // A limit of 0 or less means no cut, and dst must then hold the whole text and its terminator.
  // With limit 5, "abcdefg" becomes "abcd". Callers pass a finished std::string, so dst may be the
  // very buffer their input came from.
  size_t n = s.size();
  if (limit > 0 && n > static_cast<size_t>(limit - 1)) n = static_cast<size_t>(limit - 1);
  std::memmove(dst, s.data(), n);
  dst[n] = '\0';
  return dst;
}

// The copy comes from malloc and is released with std::free; null when memory runs out.
char* FreeStoreCopy(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Only blanks are removed; tabs and line ends stay. Null or all-blank text gives an empty string.
std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// Mode 0 aligns left, 1 centres, 2 aligns right. The text is trimmed first and, when too long,
// loses its right end in every mode. Centring puts an odd blank on the right: 3 characters in
// width 10 get 3 blanks before and 4 after.
std::string Justify(const char* text, int width, int limit, int mode) {
  if (width < 0) width = 0;
  // Keeps the field within what Emit writes under the same limit, so the padding is not cut
  // afterwards.
  if (width > limit - 1) width = limit - 1;
  std::string t = Trimmed(text);
  if (t.size() > static_cast<size_t>(width)) t.resize(width);
  std::string field(width, ' ');
  size_t left = 0;
  if (mode == 1) left = (width - t.size()) / 2;
  if (mode == 2) left = width - t.size();
  field.replace(left, t.size(), t);
  return field;
}

// The test of c is needed because strchr also finds the terminator. With null seps nothing
// separates and a whole text is one word.
bool IsSep(char c, const char* seps) { return seps && c && std::strchr(seps, c) != nullptr; }

// Start and length of the n-th word (1-based).
bool FindWord(const char* text, int n, const char* seps, size_t& start, size_t& len) {
  // A run of separators counts as one, so words are never empty. In "  ab,cd" with separators "
  // ,", word 2 has start 5 and length 2. On false, start and len are not set.
  if (!text || n < 1) return false;
  int k = 0;
  size_t i = 0, L = std::strlen(text);
  while (i < L) {
    while (i < L && IsSep(text[i], seps)) ++i;
    if (i >= L) break;
    size_t b = i;
    while (i < L && !IsSep(text[i], seps)) ++i;
    if (++k == n) {
      start = b;
      len = i - b;
      return true;
    }
  }
  return false;
}

// Unlike FindWord, each separator ends a field, even an empty one: "a;;b" gives three fields, and
// an empty or null line gives one empty field.
std::vector<std::string> SplitFields(const char* line, char sep) {
  std::vector<std::string> fields;
  std::string cur;
  for (const char* p = line ? line : ""; *p; ++p) {
    if (*p == sep) {
      fields.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(*p);
    }
  }
  fields.push_back(cur);
  return fields;
}

// These buffers back the pointers returned by GetWordWithString, ExpandColSpaces and str. The next
// call of the same function frees or overwrites the earlier result, so callers must copy what they
// want to keep and must not free it.
char* g_wordBuffer = nullptr;
char* g_columnBuffer = nullptr;
char g_charBuffer[2] = {0, 0};

}  // namespace

// A digits value of 0 stands for 8, and one outside 0..8 is answered with 0xFFFFFFFF, which is
// also the value of eight F digits. "1F" read with 2 digits gives 31.
ULONG ahtou(const char* text, int digits) {
  if (digits == 0) digits = 8;
  if (digits > 8 || digits < 0) return 0xFFFFFFFFu;
  ULONG v = 0;
  for (int i = 0; i < digits; ++i) {
    if (i > 0) v <<= 4;
    char c = text ? text[i] : '\0';
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return v;
    v |= static_cast<ULONG>(d);
  }
  return v;
}

// Compares upper-cased copies, so '_' sorts after the letters; null counts as an empty text.
int _tcscmpi(const char* a, const char* b) {
  std::string x = a ? a : "", y = b ? b : "";
  // The cast to unsigned char is required: toupper is undefined for negative values other than
  // EOF.
  for (char& c : x) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : y) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::strcmp(x.c_str(), y.c_str());
}

int CharCount(char ch, const char* text) {
  int n = 0;
  for (const char* p = text ? text : ""; *p; ++p) n += (*p == ch);
  return n;
}

// dst needs n + 1 bytes; a negative n gives an empty text.
char* CharStr(char ch, int n, char* dst) {
  if (n < 0) n = 0;
  std::memset(dst, ch, static_cast<size_t>(n));
  dst[n] = '\0';
  return dst;
}

// Replaces from left to right while the result fits size, terminator included. With size 7,
// "a-b-c" and "-" to "--" yield "a--b-c": the second replacement would reach 7 characters. A size
// of 0 or less leaves dst untouched.
char* CngChar(const char* text, const char* oldPiece, const char* newPiece, char* dst, int size) {
  if (size <= 0) return dst;
  std::string s = text ? text : "";
  if (s.size() > static_cast<size_t>(size)) s.resize(size);
  std::string from = oldPiece ? oldPiece : "", to = newPiece ? newPiece : "";
  if (!from.empty()) {
    size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
      if (s.size() - from.size() + to.size() >= static_cast<size_t>(size)) break;
      s.replace(at, from.size(), to);
      // Continues behind the inserted text, so a new piece that contains the old one is not
      // replaced again and the loop ends.
      at += to.size();
    }
  }
  return Emit(s, dst, size);
}

// A negative step counts backwards: 'a' in "aab" from start 1 with step -1 gives 2. A step of 0 is
// refused because the loop would not advance.
int ConsecutiveChars(char ch, const char* text, int start, int step) {
  if (!text) return 0;
  int L = static_cast<int>(std::strlen(text));
  if (start < 0 || start >= L || step == 0) return 0;
  int n = 0;
  for (int i = start; i >= 0 && i < L && text[i] == ch; i += step) ++n;
  return n;
}

// Builds the integer digits from the right, then the fraction from the left, in a malloc block the
// caller frees. 12.5 gives "12.5" and 3 gives "3.0".
char* ConstructDigitString(double value) {
  if (!std::isfinite(value)) return FreeStoreCopy(std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf"));
  std::string sign = value < 0 ? "-" : "";
  value = std::fabs(value);
  std::string digits;
  for (double v = value; v >= 1;) {
    double q = std::floor(v / 10);
    int d = static_cast<int>(v - 10 * q);
    // For large values the rounding of v / 10 and 10 * q can push d outside 0..9; the clamp keeps
    // it a digit.
    if (d < 0) d = 0;
    if (d > 9) d = 9;
    digits.insert(digits.begin(), static_cast<char>('0' + d));
    v = q;
  }
  if (digits.empty()) digits = "0";
  std::string s = sign + digits + ".";
  double f = value - std::floor(value);
  // The 15 characters include sign and point, and the fraction is cut, not rounded. An integer
  // part of 14 or more digits gets no computed fraction.
  while (f > 0 && s.size() < 15) {
    f *= 10;
    double d = std::floor(f);
    s.push_back(static_cast<char>('0' + static_cast<int>(d)));
    f -= d;
  }
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  // The point stopped the removal of zeros, so those of the integer part survive: 100 becomes
  // "100.0".
  if (s.back() == '.') s.push_back('0');
  return FreeStoreCopy(s);
}

// A pos outside the text or a count below 1 copies the text unchanged; a count reaching past the
// end removes just the rest.
char* Delete(const char* text, int pos, int count, char* dst) {
  std::string s = text ? text : "";
  if (pos >= 0 && static_cast<size_t>(pos) < s.size() && count > 0) s.erase(pos, count);
  return Emit(s, dst, kStrWorkSize);
}

char* DupString(const char* text) { return text ? FreeStoreCopy(text) : nullptr; }

// Reads a 32-bit length and that many characters without terminator, and returns the position
// behind them. A length of 0 succeeds with out null, so success is judged by the returned position
// and not by out.
const BYTE* ConvertBStr(const BYTE* stream, size_t available, char*& out) {
  out = nullptr;
  if (!stream || available < 4) return nullptr;
  ULONG n;
  std::memcpy(&n, stream, 4);
  // Subtracting from available, known to be at least 4, avoids the wrap that n + 4 could have in
  // 32 bits.
  if (n > available - 4) return nullptr;
  if (n) {
    out = static_cast<char*>(std::malloc(n + 1));
    if (!out) return nullptr;
    std::memcpy(out, stream + 4, n);
    out[n] = '\0';
  }
  return stream + 4 + n;
}

// The caller answers for the extent here: the largest size_t takes the place of a real byte count.
const BYTE* ConvertBStr(const BYTE* stream, char*& out) {
  return ConvertBStr(stream, static_cast<size_t>(-1), out);
}

// Splits at the first dot: "a.b.c" gives "a" and "b.c". Neither output is bounded, so each needs
// room for the whole name. "a" and "a." give the same pair, which is why TemplateMatch looks for
// the dot itself.
void FnParse(const char* name, char* base, char* ext) {
  const char* n = name ? name : "";
  const char* dot = std::strchr(n, '.');
  if (!dot) {
    std::strcpy(base, n);
    ext[0] = '\0';
    return;
  }
  std::memcpy(base, n, dot - n);
  base[dot - n] = '\0';
  std::strcpy(ext, dot + 1);
}

// Length of the common beginning, equal to the length of a when b starts with all of it. If b ends
// first, its terminator differs from a[i] and stops the loop.
ULONG GetDigitStringVariationStartPosition(const char* a, const char* b) {
  if (!a) return 0;
  if (!b) b = "";
  ULONG i = 0;
  while (a[i] && a[i] == b[i]) ++i;
  return i;
}

// A pos equal to the length appends; one outside the text inserts nothing.
char* Insert(const char* text, const char* piece, int pos, char* dst) {
  std::string s = text ? text : "";
  if (pos >= 0 && static_cast<size_t>(pos) <= s.size()) s.insert(pos, piece ? piece : "");
  return Emit(s, dst, kStrWideWorkSize);
}

char* LJustify(const char* text, int width, char* dst) {
  return Emit(Justify(text, width, kStrWideWorkSize, 0), dst, kStrWideWorkSize);
}
// Each of the three variants has its own work size, which caps the width; a dst sized for one need
// not suit another.
char* CJustify(const char* text, int width, char* dst) {
  return Emit(Justify(text, width, kStrCenterWorkSize, 1), dst, kStrCenterWorkSize);
}
char* RJustify(const char* text, int width, char* dst) {
  return Emit(Justify(text, width, kStrWorkSize, 2), dst, kStrWorkSize);
}

// A null name yields the module of the process's executable, so string resources of a DLL are not
// searched.
int LoadStringA(UINT id, char* dst, int size) {
  HMODULE module = GetModuleHandleA(nullptr);
  if (!module) return 0;
  return LoadStringA(module, id, dst, size);
}

// Pads with zeros so that two numbers with a point line up: "5.25" and "123.5" become "005.25" and
// "123.50". Both pointers must be null or malloc blocks, because a changed string is freed and
// replaced; an unchanged one keeps its pointer.
void NormalizeDigitStrings(char*& a, char*& b) {
  std::string x = a ? a : "", y = b ? b : "";
  size_t dx = x.find('.'), dy = y.find('.');
  if (dx == std::string::npos) dx = x.size();
  if (dy == std::string::npos) dy = y.size();
  if (dx < dy) x.insert(0, dy - dx, '0');
  if (dy < dx) y.insert(0, dx - dy, '0');
  if (x.size() < y.size()) x.append(y.size() - x.size(), '0');
  if (y.size() < x.size()) y.append(x.size() - y.size(), '0');
  if (a == nullptr || x != a) {
    std::free(a);
    a = FreeStoreCopy(x);
  }
  if (b == nullptr || y != b) {
    std::free(b);
    b = FreeStoreCopy(y);
  }
}

// Only '*' is wild and case counts. The text before the first star must start the text and the
// part after the last star must end it; the pieces between are then searched in order. "a*b*c"
// accepts "axbyc": "xby" remains, and "b" is found in it.
char PatternMatch(const char* pattern, const char* text) {
  std::string p = pattern ? pattern : "", t = text ? text : "";
  size_t first = p.find('*');
  if (first == std::string::npos) return p == t ? 1 : 0;
  size_t last = p.rfind('*');
  std::string prefix = p.substr(0, first), suffix = p.substr(last + 1);
  if (!prefix.empty()) {
    if (t.compare(0, prefix.size(), prefix) != 0) return 0;
    // Removing the matched prefix keeps the suffix from using the same characters: "ab*ba" does
    // not match "aba".
    t.erase(0, prefix.size());
  }
  if (!suffix.empty()) {
    if (t.size() < suffix.size()) return t == suffix ? 1 : 0;
    if (t.compare(t.size() - suffix.size(), suffix.size(), suffix) != 0) return 0;
    t.erase(t.size() - suffix.size());
  }
  size_t at = 0;
  // Steps from star to star. Taking the earliest hit leaves the most text for later pieces, so no
  // backtracking is needed; adjacent stars give an empty piece, which is skipped. With a single
  // star the loop does not run.
  for (size_t s = first; s < last;) {
    size_t e = p.find('*', s + 1);
    std::string seg = p.substr(s + 1, e - s - 1);
    if (!seg.empty()) {
      size_t f = t.find(seg, at);
      if (f == std::string::npos) return 0;
      at = f + seg.size();
    }
    s = e;
  }
  return 1;
}

// Both positions are zero-based and inclusive: 1 to 3 of "abcdef" is "bcd". A to beyond the end is
// clipped; a negative from gives an empty text.
char* PosCopy(const char* text, int from, int to, char* dst) {
  std::string s = text ? text : "";
  std::string r;
  if (to >= static_cast<int>(s.size())) to = static_cast<int>(s.size()) - 1;
  if (from >= 0 && to >= from) r = s.substr(from, to - from + 1);
  return Emit(r, dst, kStrWorkSize);
}

// The first column stays blank and counts in the width: "abcdef" in width 5 becomes " abcd".
char* PrepItem(const char* text, int width, char* dst) {
  if (width < 0) width = 0;
  if (width > kStrWideWorkSize - 1) width = kStrWideWorkSize - 1;
  std::string field(width, ' ');
  std::string t = text ? text : "";
  if (width > 1) {
    if (t.size() > static_cast<size_t>(width - 1)) t.resize(width - 1);
    field.replace(1, t.size(), t);
  }
  return Emit(field, dst, kStrWideWorkSize);
}

int Pos(const char* needle, const char* text) {
  // An empty needle counts as not found, whereas strstr would report position 0.
  if (!needle || !text || !*needle || !*text) return -1;
  const char* f = std::strstr(text, needle);
  return f ? static_cast<int>(f - text) : -1;
}

int RevPos(const char* needle, const char* text) {
  if (!needle || !text || !*needle || !*text) return -1;
  std::string t = text;
  size_t f = t.rfind(needle);
  return f == std::string::npos ? -1 : static_cast<int>(f);
}

// Cuts to n characters but does not pad a shorter text.
char* SetString(const char* text, int n, char* dst) {
  std::string s = text ? text : "";
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) < s.size()) s.resize(n);
  return Emit(s, dst, kStrWorkSize);
}

// Stores the index of each star without a bound, so positions needs an entry for every star in the
// pattern.
void SetUp(int* count, int* positions, const char* pattern) {
  int n = 0;
  for (int i = 0; pattern && pattern[i]; ++i)
    if (pattern[i] == '*') positions[n++] = i;
  *count = n;
}

char* StrLTrim(const char* text, char* dst) {
  std::string s = text ? text : "";
  size_t b = s.find_first_not_of(' ');
  s = b == std::string::npos ? std::string() : s.substr(b);
  // No limit is needed, as the result is never longer than the text; dst may be the text itself.
  return Emit(s, dst, 0);
}

char* StrRTrim(const char* text, char* dst) {
  std::string s = text ? text : "";
  size_t e = s.find_last_not_of(' ');
  s = e == std::string::npos ? std::string() : s.substr(0, e + 1);
  return Emit(s, dst, 0);
}

char* StrTrimA(const char* text, char* dst) { return Emit(Trimmed(text), dst, 0); }

// Base and extension are matched separately, a missing part of the template standing for "*".
// ".txt" accepts any base, and "abc" any extension.
bool TemplateMatch(const char* templ, const char* name) {
  std::string t = templ ? templ : "", n = name ? name : "";
  std::vector<char> tb(t.size() + 2), te(t.size() + 2), nb(n.size() + 2), ne(n.size() + 2);
  FnParse(t.c_str(), tb.data(), te.data());
  FnParse(n.c_str(), nb.data(), ne.data());
  std::string base = tb.data(), ext = te.data();
  // Reached by an empty or null template and by a lone ".", which then match every name.
  if (base.empty() && ext.empty()) {
    base = "*";
    ext = "*";
  }
  if (base.empty()) base = "*";
  // A template ending in its only dot, such as "abc.", keeps the empty extension and so matches
  // only names whose extension is empty.
  if (ext.empty() && t.find('.') == std::string::npos) ext = "*";
  return PatternMatch(base.c_str(), nb.data()) && PatternMatch(ext.c_str(), ne.data());
}

int UpperCaseLoc(const char* text) {
  for (int i = 0; text && text[i]; ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') return i;
  return -1;
}

bool InSet(char ch, const char* set) {
  for (const char* p = set ? set : ""; *p; ++p)
    if (*p == ch) return true;
  return false;
}

// Blanks fill a gap before pos, and a piece reaching past the end lengthens the text: "XY" at 4
// over "ab" gives "ab  XY". dst must hold the longer of the text and pos plus the piece, with
// terminator.
char* OverWrite(const char* text, const char* piece, int pos, char* dst) {
  std::string s = text ? text : "", p = piece ? piece : "";
  if (pos < 0) pos = 0;
  if (s.size() < static_cast<size_t>(pos)) s.append(pos - s.size(), ' ');
  if (s.size() < pos + p.size()) s.resize(pos + p.size());
  s.replace(pos, p.size(), p);
  return Emit(s, dst, 0);
}

// Counts the changes from separator to word, which agrees with FindWord: GetWord finds words 1 up
// to this count.
int WordCount(const char* text, const char* separators) {
  int n = 0;
  bool in = false;
  for (const char* p = text ? text : ""; *p; ++p) {
    bool sep = IsSep(*p, separators);
    if (!sep && !in) ++n;
    in = !sep;
  }
  return n;
}

char* StrToUpper(char* text) {
  for (char* p = text; p && *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

char* StrToLower(char* text) {
  for (char* p = text; p && *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return text;
}

// When there is no n-th word dst is not written, so the caller should preset it. dst must hold the
// word and its terminator; it may be the text itself.
char* GetWord(const char* text, int n, char* dst, const char* separators) {
  size_t b, len;
  if (FindWord(text, n, separators, b, len)) {
    std::memmove(dst, text + b, len);
    dst[len] = '\0';
  }
  return dst;
}

// Widens the first occurrence of piece to the separators around it: "oba" in "a,foobar,c" with ","
// gives "foobar". The previous result is freed before text is read, so text must not point into
// it.
char* GetWordWithString(const char* text, const char* piece, const char* separators) {
  std::free(g_wordBuffer);
  g_wordBuffer = nullptr;
  if (!text || !piece || !*piece) return nullptr;
  const char* f = std::strstr(text, piece);
  if (!f) return nullptr;
  const char* b = f;
  while (b > text && !IsSep(b[-1], separators)) --b;
  const char* e = f;
  while (*e && !IsSep(*e, separators)) ++e;
  // A piece that itself holds separators: keep the whole piece.
  if (e < f + std::strlen(piece)) e = f + std::strlen(piece);
  g_wordBuffer = FreeStoreCopy(std::string(b, e));
  return g_wordBuffer;
}

// widths[0] holds the number of columns and widths[k] the widest field seen in column k. Called
// once per line, it gathers what ExpandColSpaces needs: fields of 2 and 1 characters give {2, 2,
// 1}, and a next line of 1, 3 and 1 makes it {3, 2, 3, 1}. The array must start null or come from
// malloc, since it is reallocated here.
void BuildColSpaces(const char* line, unsigned*& widths, char separator) {
  std::vector<std::string> fields = SplitFields(line, separator);
  unsigned have = widths ? widths[0] : 0;
  if (!widths || fields.size() > have) {
    unsigned n = static_cast<unsigned>(fields.size());
    unsigned* grown = static_cast<unsigned*>(std::realloc(widths, (n + 1) * sizeof(unsigned)));
    // A failed realloc leaves the old block alive, and widths still points to it.
    if (!grown) return;
    // Zeroes only the added columns, keeping the widths gathered so far; a new array is zeroed
    // from entry 0.
    for (unsigned k = (widths ? have + 1 : 0); k <= n; ++k) grown[k] = 0;
    widths = grown;
    widths[0] = n;
  }
  for (size_t k = 0; k < fields.size(); ++k)
    if (widths[k + 1] < fields[k].size()) widths[k + 1] = static_cast<unsigned>(fields[k].size());
}

// Places each field at the start of its column. Widths {2, 3, 2} with gap 1 and blank fill turn
// the fields "a" and "bc" into "a   bc", with "bc" at 3 + 1 = 4. Fields beyond the known columns
// are dropped.
char* ExpandColSpaces(const char* line, const unsigned* widths, int gap, char fill, char separator) {
  std::free(g_columnBuffer);
  g_columnBuffer = nullptr;
  if (!widths) return nullptr;
  unsigned n = widths[0];
  if (gap < 0) gap = 0;
  size_t total = 0;
  for (unsigned k = 1; k <= n; ++k) total += widths[k];
  if (n > 1) total += static_cast<size_t>(n - 1) * gap;
  std::string out(total, fill);
  std::vector<std::string> fields = SplitFields(line, separator);
  size_t at = 0;
  for (unsigned k = 0; k < n && k < fields.size(); ++k) {
    const std::string& f = fields[k];
    // The last column may run past its width, as nothing follows it; earlier ones are cut so that
    // they do not disturb the next column.
    if (k + 1 == n) {
      if (out.size() < at + f.size()) out.resize(at + f.size(), fill);
      out.replace(at, f.size(), f);
    } else {
      size_t len = f.size() < widths[k + 1] ? f.size() : widths[k + 1];
      out.replace(at, len, f, 0, len);
      at += widths[k + 1] + gap;
    }
  }
  g_columnBuffer = FreeStoreCopy(out);
  return g_columnBuffer;
}

// Removes one CR LF pair at most; a lone CR or LF stays and gives false.
bool StripTrailingRN(char* text) {
  if (!text) return false;
  size_t L = std::strlen(text);
  if (L < 2 || text[L - 2] != '\r' || text[L - 1] != '\n') return false;
  text[L - 2] = '\0';
  return true;
}

unsigned StripTrailingBlanks(char* text) {
  if (!text) return 0;
  size_t L = std::strlen(text), n = 0;
  while (L > 0 && text[L - 1] == ' ') {
    text[--L] = '\0';
    ++n;
  }
  // All trailing blanks are removed, but only the low 16 bits of their number are returned.
  return static_cast<unsigned>(n & 0xFFFF);
}

unsigned StripLeadingChars(char* text, char ch) {
  // A zero ch must be refused: it would match the terminator and carry the loop past the end of
  // the text.
  if (!text || !ch) return 0;
  size_t n = 0;
  while (text[n] == ch) ++n;
  if (n) std::memmove(text, text + n, std::strlen(text + n) + 1);
  return static_cast<unsigned>(n);
}

// The buffer needs length + 1 bytes. Returns the number of characters added, 0 when the text is
// already long enough.
int ExtendWithChars(char* text, int length, char ch) {
  if (!text) return 0;
  int L = static_cast<int>(std::strlen(text));
  if (L >= length) return 0;
  std::memset(text + L, ch, static_cast<size_t>(length - L));
  text[length] = '\0';
  return length - L;
}

int FindByte(BYTE b, const BYTE* bytes, int n) {
  for (int i = 0; bytes && i < n; ++i)
    if (bytes[i] == b) return i;
  return -1;
}

// Stops after max positions, so a result equal to max may leave further occurrences unreported.
unsigned MakeLocationMap(const char* text, char ch, unsigned* positions, unsigned max) {
  unsigned n = 0;
  for (unsigned i = 0; text && text[i] && n < max; ++i)
    if (text[i] == ch) positions[n++] = i;
  return n;
}

// Two calls in one expression share the buffer, and both pointers then show the character written
// last.
char* str(char ch) {
  g_charBuffer[0] = ch;
  g_charBuffer[1] = '\0';
  return g_charBuffer;
}

// Finds the n-th occurrence, counted from 1; a zero ch is never found, as the loop ends at the
// terminator.
char* strnchr(char* text, int n, char ch) {
  if (!text || n < 1) return nullptr;
  for (char* p = text; *p; ++p)
    if (*p == ch && --n == 0) return p;
  return nullptr;
}

// Copies what precedes the first ch, or the whole text without one; strccpy gives what follows it.
// For "key=val" and '=' they give "key" and "val".
char* strcpyc(char* dst, const char* text, char ch) {
  if (!text) text = "";
  const char* e = std::strchr(text, ch);
  size_t n = e ? static_cast<size_t>(e - text) : std::strlen(text);
  std::memmove(dst, text, n);
  dst[n] = '\0';
  return dst;
}

char* strccpy(char* dst, const char* text, char ch) {
  // A zero ch is excluded because strchr would return the terminator, and e + 1 would lie outside
  // the text.
  const char* e = (ch && text) ? std::strchr(text, ch) : nullptr;
  if (!e) {
    dst[0] = '\0';
    return dst;
  }
  std::memmove(dst, e + 1, std::strlen(e + 1) + 1);
  return dst;
}

char* strcngc(char* text, char oldCh, char newCh) {
  for (char* p = text; p && *p; ++p)
    if (*p == oldCh) *p = newCh;
  return text;
}

// Sort weights: blank 0, other characters at most 256, digits 70048 to 70057, then letters, each
// capital directly before its small letter ('A' 71000, 'a' 71001, 'B' 142000).
int AlphaNumericExpansion(char ch) {
  if (ch >= 'a' && ch <= 'z') return (ch - 96) * 71000 + 1;
  if (ch >= 'A' && ch <= 'Z') return (ch - 64) * 71000;
  if (ch >= '0' && ch <= '9') return ch + 70000;
  if (ch == ' ') return 0;
  return static_cast<unsigned char>(ch) + 1;
}

// This copy comes from the i_malloc0 heap and goes back through i_free, unlike the malloc copies
// of DupString.
char* GenCopyIMalloc(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* p = static_cast<char*>(i_malloc0(static_cast<ULONG>(n), nullptr));
  if (p) std::memcpy(p, text, n);
  return p;
}

char16_t* GenMarshalWideString(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char16_t* w = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
  if (!w) return nullptr;
  // Each byte is widened to the code unit of the same value, with no code page conversion; the
  // unsigned cast keeps bytes above 127 from being sign-extended.
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<unsigned char>(text[i]);
  w[n] = 0;
  return w;
}

char* GenTcsConvert(const char* text) { return DupString(text); }
