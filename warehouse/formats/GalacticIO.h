// GalacticIO: SPC spectra files (file type 7, extension "spc").
//
// The whole file is read into memory (BufferedIO) and parsed from there.
// Both header layouts are read: "K" (512 bytes) and the older "M" (224
// bytes, converted field by field into a "K" header); the file's header and
// log block are kept in a GalacticHeader record so that a save writes them
// back. A load leaves below the data set (target node, edttDATASET):
//   edttXVAR_DATA     floats (points, subfiles), or (planes, points,
//                     subfiles per plane) when the header counts W planes
//     edttVAR_NAMES   the X axis: one float per point
//   edttSLICE_NAMES   with W planes: the W value of each plane
//   edttSAMP_NAMES    the Z value of each subfile of a plane (floats)
//   edttMETA_DATA     "Units" (X and Y unit codes of the system) and
//                     "TimeStamps" (year, month, day, hour, minute)
//   edttGALACTIC_BUFFER the header record.
// The post-load step turns the time stamps into C variables "!Year" ...
// "!Minute" and the Z values into the Y variable "SPCZValue" and names the
// samples after the file; the pre-save step turns them back. A save writes
// every spectrum as floats with one X array, and appends the line
// "Modified by Velmarin Software ..." to the log.
//
// Counts are checked against the file before anything is allocated, and
// every refusal names the file and what it lacks (FileFaults.h): a header
// cut short (10300); a point count, subfiles and W planes that would need
// more bytes than the file holds (10301); a subheader, values or a log
// that run past the end (10302, 10303); no points or subfiles (10305); a
// subheader point count that is not the header's (10307); more W planes
// than subfiles, an "M" point count that is no finite 32-bit number and a
// log shorter than its own header (10308); an unknown version byte (10304);
// several subfiles with their own X values each, which are not read (the
// flag byte, 10306).
#pragma once

#include <vector>

#include "warehouse/BufferedIO.h"

class GalacticHeader;
class NArray;
class NVectorFloat;

class GalacticIO : public BufferedIO {
 public:
  explicit GalacticIO(Storage* storage);
  ~GalacticIO() override;

  bool Load(ULONG flags) override;
  bool QuorlanePostLoad(ULONG flags) override;
  bool QuorlanePreSave(ULONG flags) override;
  bool Save(ULONG flags) override;

  // Copy the values of one spectrum between a flat buffer (as many floats
  // as the array has points) and the data array: (points, samples) or
  // (planes, points, samples per plane); `plane` is ignored for two
  // dimensions. Errors 10175: a missing argument, an array of other than 2
  // or 3 dimensions, a plane or sample outside the array or no points.
  static bool TransferSpectrum0(NVectorFloat* array, ULONG plane, ULONG sample, const float* source);
  static bool TransferSpectrum1(float* destination, ULONG plane, ULONG sample, NArray* array);

  // The unit codes of the system for SPC X-type and Y-type codes (0 gives
  // 1, a code without a row 0), and back (a code without a row gives 0).
  static USHORT SystemXUnit(BYTE spc);
  static USHORT SystemYUnit(BYTE spc);
  static BYTE SpcXUnit(USHORT system);
  static BYTE SpcYUnit(USHORT system);

 private:
  // Fills the header record from the file; the data start and, for an "M"
  // file with several subfiles, the subfile count go to the outputs.
  bool ParseHeader(GalacticHeader* header, ULONG* dataOffset, ULONG* oldSubfiles);
  bool LoadDataSet();
  // Reads `points` floats at *offset into `out`, moving the offset.
  bool ParseXValues(ULONGLONG* offset, ULONG points, NVectorFloat* out);
  // Reads the values of one subfile at *offset into `out`, moving the offset.
  bool ParseSpectrum(ULONGLONG* offset, ULONG points, BYTE flags, signed char exponent, bool oldLayout,
                     std::vector<float>* out);
  bool WriteLog(std::FILE* out, GalacticHeader* header, const char* source);
};
