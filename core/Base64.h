// Base64 encoding and decoding of byte buffers with the standard alphabet
// (A-Z, a-z, 0-9, '+', '/') and '=' padding, as in RFC 4648. Failures are
// reported by the return value; nothing is declared on the error stack.
#pragma once

// Encodes `length` bytes (at least 1) into ((length + 2) / 3) * 4
// characters. False for a null buffer, a length below 1, or an outLength
// below the encoded length. A NUL follows the text when outLength leaves
// room for it; outLength becomes the encoded length.
bool MIME_Base64Encode(const char* input, int length, char* output, int& outLength);

// Decodes `length` characters (a multiple of 4) into length / 4 * 3 bytes,
// less 2 when the text ends in "==" and 1 when it ends in one '='. False for
// a null buffer, a length that is not a multiple of 4, an outLength not
// strictly larger than the decoded length (a NUL follows the bytes), a
// character outside the alphabet, or '=' anywhere but in the last one or two
// places of the text. Nothing is written on failure; on success outLength
// becomes the decoded length.
bool MIME_Base64Decode(const char* input, int length, char* output, int& outLength);
