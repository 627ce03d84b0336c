// ChemStationIO: single-signal chromatogram files of the ChemStation family
// (file type 6, extension "ch").
//
// The file's fixed header (1024 bytes, 6144 for the types of 100 and above)
// stays whole in the warehouse as a ChemStationHeader (edttCHEMSTAT_BUFFER
// below the data set); a save reuses it and refreshes only its timing,
// scaling and length fields. A load leaves below the target (edttDATASET):
//   edttXVAR_DATA     doubles (n, 1): the signal
//     edttVAR_NAMES   floats (n): the time of each value in minutes
//   edttSAMP_NAMES    one name: the header's sample name (types below 100)
//                     or the file name without folder and extension
//   edttNAME_DEFINED  "Run Times" (two doubles: the run start and end as the
//                     header holds them, in ms for the types 8, 30, 108 and
//                     130, in seconds for 81, 179 and 181), "Bunch Powers"
//                     (two integers: the two bunch words, types 8, 30, 108,
//                     130), "Signal Descriptor" (one UTF-16 text, type 179)
//   edttCHEMSTAT_BUFFER the header.
//
// Signals, by type:
//   8, 30, 108, 130  delta words: blocks of 16-bit big-endian words, each
//                    block a header word (top four bits 0: the end; low 12
//                    bits the count) and its words, each a difference to
//                    the previous count, or 0x8000 and a 32-bit count;
//                    the value is count x a + b, where a is the file's
//                    own factor when it is finite and not 0, else the
//                    constant 1.3332111042063912 (kDeltaScale); a save
//                    stores the factor it scaled by;
//   81, 181          second differences: 16-bit words added to a running
//                    difference that is added to the count, or 0x7FFF and
//                    a 48-bit count (the difference starts again at 0); the
//                    value is count x a + b;
//   179              little-endian doubles, each times a;
// with a the scale (float64 at 644, or 4732 for the types of 100 and above)
// and b the offset (float64 at 636, or 4724). Reader and writers agree on
// both. The x axis
// runs from the run start (ms / 60000 for the types 8, 30, 108 and 130, s /
// 60 for the others) by a step given by the bunch words (types 8, 30, 108,
// 130) or by the run's span and the point count.
//
// A file that does not hold its signal whole is refused, naming the file
// and the byte: one that ends inside its header or inside a value (an
// escape without all its bytes, half a word, part of an 8-byte double), a
// delta signal that reaches the end of the file before its end word (unless
// the header's block count says the file is whole), a header block count
// (field 278, the delta types) whose last block lies beyond the file,
// and (types 81, 179, 181) a value count that the header's run and sampling
// rate (bunch word: values per second = low 16 bits / high 16 bits) do not
// call for, within 1.5 values or as this system's own rounded rate.
//
// A save writes the data set's first sample with the header it has, or
// with a new one of type 8, 30 or 81 chosen by the option bits 8, 16 and 64
// (none: 64). Counts are rounded (floor(v + 0.5)); a value whose count does
// not fit its word (32 bits for the delta types, 48 bits for the second
// differences), the missing value among them, fails the save, and so does a
// type that no writer handles (31 from option bit 32, or one of a header
// from elsewhere), before anything is written. Saving writes a new file and
// renames it over the old one.
#pragma once

#include <vector>

#include "warehouse/BaseIO.h"

class ChemStationHeader;
class NArray;

class ChemStationIO : public BaseIO {
 public:
  // The scale of the delta types' counts in a file that holds none.
  static constexpr double kDeltaScale = 1.3332111042063912;
  // The scale of a delta type's counts: the header's factor (float64 at 644,
  // 4732 for the types of 100 and above) when it is finite and not 0,
  // otherwise kDeltaScale.
  static double DeltaScale(ChemStationHeader* header);
  // The scale a second-difference save writes into a header that has none.
  static constexpr double kDefaultScale = 0.0001302083401242271;

  explicit ChemStationIO(Storage* storage);
  ~ChemStationIO() override;

  bool Load(ULONG options) override;
  bool Save(ULONG options) override;

 private:
  // How a signal's bytes ended: whole, inside a value (the value's first
  // byte, counted from the start of the data), or (a delta signal) at the
  // end of the file without the word that ends it.
  struct SignalEnd {
    enum Kind { kWhole, kInValue, kNoEndWord } kind = kWhole;
    size_t valueAt = 0;
  };

  bool LoadDataSet(ChemStationHeader* header, LONGLONG fileLength);
  // Refuses, naming the file, a signal that the file does not hold whole;
  // true when it does.
  bool SignalIsWhole(const SignalEnd& end, ChemStationHeader* header, LONGLONG fileLength) const;
  // Refuses a header whose block count (field 278) reaches past the file.
  bool BlocksFitFile(ChemStationHeader* header, LONGLONG fileLength) const;
  // Refuses (types 81, 179, 181) a value count that the header's run and
  // sampling rate do not call for.
  bool CountFitsRun(ChemStationHeader* header, ULONG count) const;
  // Decoders of the data after the header; the values go to `out`.
  static SignalEnd ReadDelta(const std::vector<BYTE>& data, LONGLONG estimate, double scale, double offset,
                             std::vector<double>* out);
  static SignalEnd ReadSecondDifferences(const std::vector<BYTE>& data, LONGLONG estimate, double scale,
                                         double offset, std::vector<double>* out);
  static SignalEnd ReadDoubles(const std::vector<BYTE>& data, LONGLONG estimate, double scale,
                               std::vector<double>* out);

  // ---- save ----
  // The run start and end (and the span) from "Run Times", else from the
  // x axis (minutes x `perMinute`); false when neither exists.
  bool RunFromData(double perMinute, double* start, double* end);
  bool UpdateIntegerTiming(ChemStationHeader* header);
  bool UpdateFloatTiming(ChemStationHeader* header, ULONG points);
  bool WriteDelta(std::FILE* out, ChemStationHeader* header, NArray* x);
  bool WriteSecondDifferences(std::FILE* out, ChemStationHeader* header, NArray* x, ULONG options);
  bool WriteDoubles(std::FILE* out, ChemStationHeader* header, NArray* x);
};
