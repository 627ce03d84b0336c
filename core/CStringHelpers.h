// Free functions over narrow NUL-terminated strings: search, trimming,
// justification, substring surgery, words and columns, wild-card matching
// of file names, digit-string alignment, a sort key for characters and
// copies into the various heaps. Positions are 0-based unless stated.
//
// Destinations are supplied by the caller and must be large enough for the
// result. Results of the substring functions are bounded: Delete, PosCopy,
// SetString and RJustify produce at most 255 characters, Insert, LJustify
// and PrepItem at most 259 and CJustify at most 4095 (longer results are
// cut, never written past those bounds).
//
// "Free store" blocks come from malloc and are released with free; heap
// library blocks (GenCopyIMalloc) with i_free. str, GetWordWithString and
// ExpandColSpaces return process-wide buffers replaced by the next call.
#pragma once

#include "platwin/types.h"

inline constexpr int kStrWorkSize = 256;        // Delete, PosCopy, SetString, RJustify
inline constexpr int kStrWideWorkSize = 260;    // Insert, LJustify, PrepItem
inline constexpr int kStrCenterWorkSize = 4096; // CJustify

// Up to `digits` hexadecimal digits (0 means 8; more than 8 gives
// 0xFFFFFFFF). The value is shifted by 4 for each position before its digit
// is read, so a text that ends early returns the value shifted for the
// position where it stopped ("1F" read as 8 digits gives 0x1F0).
ULONG ahtou(const char* text, int digits);
int _tcscmpi(const char* a, const char* b);
int CharCount(char ch, const char* text);
char* CharStr(char ch, int n, char* dst);
char* CngChar(const char* text, const char* oldPiece, const char* newPiece, char* dst, int size);
int ConsecutiveChars(char ch, const char* text, int start, int step);
// Plain decimal text of a value ("12.0", "0.5"), on the free store.
char* ConstructDigitString(double value);
char* Delete(const char* text, int pos, int count, char* dst);
char* DupString(const char* text);
// Reads a u32 byte count and that many bytes; out = a NUL-terminated copy
// on the free store (null for length 0). Returns the position behind the
// string. The bounded form refuses (null, out null) a string that runs past
// `available` bytes.
const BYTE* ConvertBStr(const BYTE* stream, char*& out);
const BYTE* ConvertBStr(const BYTE* stream, size_t available, char*& out);
// Splits at the first '.'; base and ext must hold the name's length + 1.
void FnParse(const char* name, char* base, char* ext);
ULONG GetDigitStringVariationStartPosition(const char* a, const char* b);
char* Insert(const char* text, const char* piece, int pos, char* dst);
char* LJustify(const char* text, int width, char* dst);
char* CJustify(const char* text, int width, char* dst);
char* RJustify(const char* text, int width, char* dst);
int LoadStringA(UINT id, char* dst, int size);
void NormalizeDigitStrings(char*& a, char*& b);
// Wild-card match with '*' only.
char PatternMatch(const char* pattern, const char* text);
char* PosCopy(const char* text, int from, int to, char* dst);
char* PrepItem(const char* text, int width, char* dst);
int Pos(const char* needle, const char* text);
int RevPos(const char* needle, const char* text);
char* SetString(const char* text, int n, char* dst);
// Positions of every '*' of the pattern; `positions` needs room for one
// entry per star.
void SetUp(int* count, int* positions, const char* pattern);
char* StrLTrim(const char* text, char* dst);
char* StrRTrim(const char* text, char* dst);
char* StrTrimA(const char* text, char* dst);
bool TemplateMatch(const char* templ, const char* name);
int UpperCaseLoc(const char* text);
bool InSet(char ch, const char* set);
char* OverWrite(const char* text, const char* piece, int pos, char* dst);
int WordCount(const char* text, const char* separators);
char* StrToUpper(char* text);
char* StrToLower(char* text);
// The n-th word (1-based); dst unchanged when there are fewer words.
char* GetWord(const char* text, int n, char* dst, const char* separators);
char* GetWordWithString(const char* text, const char* piece, const char* separators);
// widths[0] = number of columns, widths[1..n] = widths (free store).
void BuildColSpaces(const char* line, unsigned*& widths, char separator);
char* ExpandColSpaces(const char* line, const unsigned* widths, int gap, char fill, char separator);
bool StripTrailingRN(char* text);
unsigned StripTrailingBlanks(char* text);
unsigned StripLeadingChars(char* text, char ch);
int ExtendWithChars(char* text, int length, char ch);
int FindByte(BYTE b, const BYTE* bytes, int n);
unsigned MakeLocationMap(const char* text, char ch, unsigned* positions, unsigned max);
char* str(char ch);
// Pointer to the n-th (1-based) occurrence of ch; null when fewer.
char* strnchr(char* text, int n, char ch);
char* strcpyc(char* dst, const char* text, char ch);
char* strccpy(char* dst, const char* text, char ch);
char* strcngc(char* text, char oldCh, char newCh);
int AlphaNumericExpansion(char ch);
char* GenCopyIMalloc(const char* text);
char16_t* GenMarshalWideString(const char* text);
char* GenTcsConvert(const char* text);
