// The refusals of the binary spectrum readers, each naming the file and
// what it lacks (FileFaults.h).
#include "warehouse/formats/FileFaults.h"

#include "warehouse/BaseIO.h"
#include "warehouse/WarehouseCodes.h"

namespace filefaults {

// The braces hold the counts in the order the message takes them, what was found before what was
// needed: a 100-byte file with a 512-byte header gives {100, 512}.
void HeaderCut(const BaseIO& io, const char* source, ULONGLONG fileBytes, ULONGLONG headerBytes) {
  io.ReportWithCounts(source, DWERR_HEADER_CUT, {fileBytes, headerBytes});
}

// Passes the parts of the sum, not the end it implies: 10 spectra of 400 bytes from offset 512
// need 4512 bytes.
void SpectraCut(const BaseIO& io, const char* source, ULONGLONG fileBytes, ULONGLONG spectra, ULONGLONG bytesEach,
                ULONGLONG offset) {
  io.ReportWithCounts(source, DWERR_SPECTRA_CUT, {fileBytes, spectra, bytesEach, offset});
}

// Takes the same four counts in the same order as SpectraCut, so only the code tells the two
// apart.
void ValuesCut(const BaseIO& io, const char* source, ULONGLONG fileBytes, ULONGLONG values, ULONGLONG bytesEach,
               ULONGLONG offset) {
  io.ReportWithCounts(source, DWERR_VALUES_CUT, {fileBytes, values, bytesEach, offset});
}

// The size goes before the offset, as in the signature.
void BlockCut(const BaseIO& io, const char* source, ULONGLONG fileBytes, ULONGLONG bytes, ULONGLONG offset) {
  io.ReportWithCounts(source, DWERR_BLOCK_CUT, {fileBytes, bytes, offset});
}

// Has a name instead of counts to insert, hence the other reporting call.
void NotThisType(const BaseIO& io, const char* source, const char* typeName) {
  io.ReportNaming(source, DWERR_NOT_THIS_TYPE, typeName);
}

// Passes both counts, since either may be the one that is zero.
void NoPoints(const BaseIO& io, const char* source, ULONGLONG points, ULONGLONG spectra) {
  io.ReportWithCounts(source, DWERR_NO_POINTS, {points, spectra});
}

void UnreadLayout(const BaseIO& io, const char* source, ULONG code, ULONGLONG offset) {
  io.ReportWithCounts(source, DWERR_UNREAD_LAYOUT, {code, offset});
}

void PointMismatch(const BaseIO& io, const char* source, ULONG spectrum, ULONGLONG points, ULONGLONG headerPoints) {
  io.ReportWithCounts(source, DWERR_POINT_MISMATCH, {spectrum, points, headerPoints});
}

// The limits are inclusive and go last, lowest first.
void HeaderValue(const BaseIO& io, const char* source, ULONGLONG offset, ULONGLONG value, ULONGLONG lowest,
                 ULONGLONG highest) {
  io.ReportWithCounts(source, DWERR_HEADER_VALUE, {offset, value, lowest, highest});
}

void MissingBlock(const BaseIO& io, const char* source, ULONG kind) {
  io.ReportWithCounts(source, DWERR_MISSING_BLOCK, {kind});
}

}  // namespace filefaults
