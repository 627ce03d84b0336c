// The refusals of the binary spectrum readers, each naming the file and
// what it lacks (FileFaults.h).
#include "warehouse/formats/FileFaults.h"

#include "foundation/ErrorStack.h"
#include "warehouse/BaseIO.h"
#include "warehouse/WarehouseCodes.h"

namespace filefaults {

namespace {

// The texts take 32-bit counts; the readers hold files below 4 GiB, and a
// header's count beyond that shows as the largest count.
ULONG Count(ULONGLONG value) { return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(value); }

const char* NameOf(const BaseIO& io) {
  const char* name = io.GetFileName();
  return name != nullptr ? name : "";
}

}  // namespace

void HeaderCut(const BaseIO& io, const char* source, ULONGLONG fileBytes, ULONGLONG headerBytes) {
  err_Declare(source, ERR_SEV_ERROR, DWERR_HEADER_CUT, 3, ERR_PARAM_STRING, NameOf(io), ERR_PARAM_UNSIGNED,
              Count(fileBytes), ERR_PARAM_UNSIGNED, Count(headerBytes));
}

void SpectraCut(const BaseIO& io, const char* source, ULONGLONG fileBytes, ULONGLONG spectra, ULONGLONG bytesEach,
                ULONGLONG offset) {
  err_Declare(source, ERR_SEV_ERROR, DWERR_SPECTRA_CUT, 5, ERR_PARAM_STRING, NameOf(io), ERR_PARAM_UNSIGNED,
              Count(fileBytes), ERR_PARAM_UNSIGNED, Count(spectra), ERR_PARAM_UNSIGNED, Count(bytesEach),
              ERR_PARAM_UNSIGNED, Count(offset));
}

void ValuesCut(const BaseIO& io, const char* source, ULONGLONG fileBytes, ULONGLONG values, ULONGLONG bytesEach,
               ULONGLONG offset) {
  err_Declare(source, ERR_SEV_ERROR, DWERR_VALUES_CUT, 5, ERR_PARAM_STRING, NameOf(io), ERR_PARAM_UNSIGNED,
              Count(fileBytes), ERR_PARAM_UNSIGNED, Count(values), ERR_PARAM_UNSIGNED, Count(bytesEach),
              ERR_PARAM_UNSIGNED, Count(offset));
}

void BlockCut(const BaseIO& io, const char* source, ULONGLONG fileBytes, ULONGLONG bytes, ULONGLONG offset) {
  err_Declare(source, ERR_SEV_ERROR, DWERR_BLOCK_CUT, 4, ERR_PARAM_STRING, NameOf(io), ERR_PARAM_UNSIGNED,
              Count(fileBytes), ERR_PARAM_UNSIGNED, Count(bytes), ERR_PARAM_UNSIGNED, Count(offset));
}

void NotThisType(const BaseIO& io, const char* source, const char* typeName) {
  err_Declare(source, ERR_SEV_ERROR, DWERR_NOT_THIS_TYPE, 2, ERR_PARAM_STRING, NameOf(io), ERR_PARAM_STRING,
              typeName);
}

void NoPoints(const BaseIO& io, const char* source, ULONGLONG points, ULONGLONG spectra) {
  err_Declare(source, ERR_SEV_ERROR, DWERR_NO_POINTS, 3, ERR_PARAM_STRING, NameOf(io), ERR_PARAM_UNSIGNED,
              Count(points), ERR_PARAM_UNSIGNED, Count(spectra));
}

void UnreadLayout(const BaseIO& io, const char* source, ULONG code, ULONGLONG offset) {
  err_Declare(source, ERR_SEV_ERROR, DWERR_UNREAD_LAYOUT, 3, ERR_PARAM_STRING, NameOf(io), ERR_PARAM_UNSIGNED, code,
              ERR_PARAM_UNSIGNED, Count(offset));
}

void PointMismatch(const BaseIO& io, const char* source, ULONG spectrum, ULONGLONG points, ULONGLONG headerPoints) {
  err_Declare(source, ERR_SEV_ERROR, DWERR_POINT_MISMATCH, 4, ERR_PARAM_STRING, NameOf(io), ERR_PARAM_UNSIGNED,
              spectrum, ERR_PARAM_UNSIGNED, Count(points), ERR_PARAM_UNSIGNED, Count(headerPoints));
}

void HeaderValue(const BaseIO& io, const char* source, ULONGLONG offset, ULONGLONG value, ULONGLONG lowest,
                 ULONGLONG highest) {
  err_Declare(source, ERR_SEV_ERROR, DWERR_HEADER_VALUE, 5, ERR_PARAM_STRING, NameOf(io), ERR_PARAM_UNSIGNED,
              Count(offset), ERR_PARAM_UNSIGNED, Count(value), ERR_PARAM_UNSIGNED, Count(lowest),
              ERR_PARAM_UNSIGNED, Count(highest));
}

void MissingBlock(const BaseIO& io, const char* source, ULONG kind) {
  err_Declare(source, ERR_SEV_ERROR, DWERR_MISSING_BLOCK, 2, ERR_PARAM_STRING, NameOf(io), ERR_PARAM_UNSIGNED, kind);
}

}  // namespace filefaults
