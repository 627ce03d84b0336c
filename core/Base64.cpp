// Base64 encoder and decoder for byte buffers (RFC 4648 alphabet and
// padding).
#include "core/Base64.h"

#include <climits>
#include <cstdint>

namespace {

// A character's position here is its six-bit value, and ValueOf computes the inverse from ranges,
// so the two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, -1 for '=' and -2 for anything else.
int ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return c == '=' ? -1 : -2;
}

}  // namespace

bool MIME_Base64Encode(const char* input, int length, char* output, int& outLength) {
  if (!input || !output || length < 1) return false;
  // Rounds up to whole groups of three, in 64 bits so that a length near INT_MAX cannot overflow:
  // 4 bytes give 6 / 3 * 4 = 8 characters.
  const int64_t encoded = (static_cast<int64_t>(length) + 2) / 3 * 4;
  if (encoded > INT_MAX || outLength < encoded) return false;
  // Unsigned bytes keep values from 0x80 up from sign-extending into the other bits of v.
  const auto* in = reinterpret_cast<const unsigned char*>(input);
  char* out = output;
  int i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  // One or two bytes remain and are padded with zero bits: the single byte 0x4D gives v =
  // 0x4D0000, indices 19 and 16, hence "TQ==".
  if (i < length) {
    const bool two = i + 2 == length;
    const uint32_t v = (in[i] << 16) | (two ? in[i + 1] << 8 : 0);
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = two ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  // outLength still holds the caller's capacity here, so this test must come before the assignment
  // below.
  if (outLength > encoded) *out = '\0';
  outLength = static_cast<int>(encoded);
  return true;
}

bool MIME_Base64Decode(const char* input, int length, char* output, int& outLength) {
  if (!input || !output || length < 0 || length % 4 != 0) return false;
  int decoded = length / 4 * 3;
  if (length > 0 && input[length - 2] == '=')
    decoded -= 2;
  else if (length > 0 && input[length - 1] == '=')
    decoded -= 1;
  // Empty input passes with decoded = 0, but still needs room for one byte, the NUL.
  if (outLength <= decoded) return false;
  // Every group is checked before anything is written: alphabet characters,
  // with '=' only as the last one or two characters of the last group.
  for (int g = 0; g < length; g += 4) {
    const bool last = g + 4 == length;
    const int a = ValueOf(input[g]), b = ValueOf(input[g + 1]);
    const int c = ValueOf(input[g + 2]), d = ValueOf(input[g + 3]);
    if (a < 0 || b < 0 || c == -2 || d == -2) return false;
    if ((c == -1 || d == -1) && !last) return false;
    // Refuses a group such as "AB=C", which the size estimate above counted as ending in two '='.
    if (c == -1 && d != -1) return false;
  }
  auto* out = reinterpret_cast<unsigned char*>(output);
  for (int g = 0; g < length; g += 4) {
    const int c = ValueOf(input[g + 2]), d = ValueOf(input[g + 3]);
    // Padding adds zero bits and its bytes are not written: "TWE=" gives v = 0x4D6100, of which
    // only 0x4D and 0x61 are stored.
    const uint32_t v = (ValueOf(input[g]) << 18) | (ValueOf(input[g + 1]) << 12) | ((c < 0 ? 0 : c) << 6) |
                       (d < 0 ? 0 : d);
    *out++ = static_cast<unsigned char>(v >> 16);
    if (c >= 0) *out++ = static_cast<unsigned char>(v >> 8);
    if (d >= 0) *out++ = static_cast<unsigned char>(v);
  }
  *out = '\0';
  outLength = decoded;
  return true;
}
