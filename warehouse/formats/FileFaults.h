// The refusals of the binary spectrum readers that say what a file lacks:
// each names the file (the first parameter of its text) and where the file
// falls short of what its header gives, expected against found. Every one
// is an error of severity 2; the reader returns false after it.
//
//   if (!Holds(offset, 4ull * points)) {
//     filefaults::ValuesCut(*this, kSource, Size(), points, 4, offset);
//     return false;
//   }
#pragma once

#include "platwin/types.h"

class BaseIO;

namespace filefaults {

// The file ends at `fileBytes`, inside a header of `headerBytes` (10300).
void HeaderCut(const BaseIO& io, const char* source, ULONGLONG fileBytes, ULONGLONG headerBytes);
// The header gives `spectra` spectra (records) of `bytesEach` bytes from
// `offset`, and the file ends before them (10301).
void SpectraCut(const BaseIO& io, const char* source, ULONGLONG fileBytes, ULONGLONG spectra, ULONGLONG bytesEach,
                ULONGLONG offset);
// The header gives `values` values of `bytesEach` bytes from `offset`, and
// the file ends before them (10302).
void ValuesCut(const BaseIO& io, const char* source, ULONGLONG fileBytes, ULONGLONG values, ULONGLONG bytesEach,
               ULONGLONG offset);
// The file places a block of `bytes` at `offset`, and ends before it ends
// (10303).
void BlockCut(const BaseIO& io, const char* source, ULONGLONG fileBytes, ULONGLONG bytes, ULONGLONG offset);
// The first bytes are not those of the file type named (10304).
void NotThisType(const BaseIO& io, const char* source, const char* typeName);
// A header that gives no points or no spectra (10305).
void NoPoints(const BaseIO& io, const char* source, ULONGLONG points, ULONGLONG spectra);
// A format code (a data format, layout flags) that stands for a layout the
// reader does not read, and where it stands (10306).
void UnreadLayout(const BaseIO& io, const char* source, ULONG code, ULONGLONG offset);
// Spectrum `spectrum` (1-based) gives `points` where the header gives
// `headerPoints` (10307).
void PointMismatch(const BaseIO& io, const char* source, ULONG spectrum, ULONGLONG points, ULONGLONG headerPoints);
// The header value at `offset` is outside [lowest, highest] (10308).
void HeaderValue(const BaseIO& io, const char* source, ULONGLONG offset, ULONGLONG value, ULONGLONG lowest,
                 ULONGLONG highest);
// No block (element) of the kind the file type requires (10309).
void MissingBlock(const BaseIO& io, const char* source, ULONG kind);

}  // namespace filefaults
