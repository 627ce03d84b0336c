// Spreadsheet record streams (BIFF versions 2 to 8): the record types the
// warehouse reads and writes, little-endian words inside records, the RK
// number form and the rule that turns a cell's number into a stored value.
// Shared by ExcelIO's own record reader and the spreadsheet book's xls
// reader and writer.
#pragma once

#include <cmath>
#include <cstring>

#include "foundation/LittleEndian.h"
#include "platwin/storage.h"
#include "platwin/types.h"

namespace biff {

// Record types (the BIFF2 forms where they differ).
enum : USHORT {
  kDimensions2 = 0x0000,
  kInteger2 = 0x0002,
  kNumber2 = 0x0003,
  kLabel2 = 0x0004,
  kBoolErr2 = 0x0005,
  kFormula2 = 0x0006,
  kString2 = 0x0007,
  kBof2 = 0x0009,
  kEof = 0x000A,
  kDateMode = 0x0022,
  kFont = 0x0031,
  kWindow1 = 0x003D,
  kContinue = 0x003C,
  kCodePage = 0x0042,
  kRkOld = 0x007E,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kXf = 0x00E0,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kDimensions = 0x0200,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kFormula3 = 0x0206,
  kString = 0x0207,
  kBof3 = 0x0209,
  kWindow2 = 0x023E,
  kRk = 0x027E,
  kStyle = 0x0293,
  kFormula4 = 0x0406,
  kBof4 = 0x0409,
  kBof = 0x0809,
};

// The largest record data a BIFF8 stream holds in one record (the rest
// follows in CONTINUE records).
inline constexpr ULONG kMaxRecordData8 = 8224;

inline USHORT Load16(const BYTE* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }
inline void Store16(BYTE* p, USHORT v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
inline double LoadDouble(const BYTE* p) {
  const ULONGLONG bits = le_Load64(p);
  double value;
  static_assert(sizeof value == sizeof bits);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// An RK number: bit 1 set, a signed integer in the upper 30 bits, else the
// upper 30 bits are the high bits of an IEEE double whose low word is 0;
// bit 0 set divides by 100.
inline double DecodeRk(ULONG rk) {
  double value;
  if ((rk & 2u) != 0) {
    value = static_cast<double>(static_cast<LONG>(rk) >> 2);
  } else {
    const ULONGLONG bits = static_cast<ULONGLONG>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 1u) != 0 ? value / 100.0 : value;
}

// The missing value of the warehouse: the float nearest to 1.0e38.
inline constexpr float kMissing = 1e38f;
// The smallest magnitude a stored non-zero value keeps.
inline constexpr float kTiny = 1e-24f;

// A cell's number as the stored 32-bit value: above the missing value it
// is the missing value, below its negative the negative; a non-zero value
// of magnitude at most kTiny becomes kTiny with its sign. A NaN is missing.
inline float StoredValue(double value) {
  if (std::isnan(value) || value > static_cast<double>(kMissing)) return kMissing;
  if (value < -static_cast<double>(kMissing)) return -kMissing;
  if (value != 0.0 && std::fabs(value) <= static_cast<double>(kTiny)) return value < 0 ? -kTiny : kTiny;
  return static_cast<float>(value);
}

// Opens the "Workbook" stream (else the "Book" stream) of the compound file
// of that name (UTF-8) for reading; the caller releases both. False, with
// nothing held, when the file or neither stream opens.
bool OpenWorkbookStream(const char* name, IStorage** storage, IStream** stream);

}  // namespace biff
