// ChemStationIO: loading ChemStation chromatograms (delta, second-difference
// and double signals) into a one-sample data set with its header record and
// named timing values, and saving such a data set back.
#include "warehouse/formats/ChemStationIO.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/OriginStamp.h"
#include "warehouse/WarehouseCodes.h"
#include "warehouse/formats/ChemStationHeader.h"
#include "warehouse/formats/MadeRecord.h"
#include "warehouse/formats/ReplacementFile.h"

namespace {

constexpr char kLoadSource[] = "Storvik ChemStationIO::Load";
constexpr char kDataSetSource[] = "Storvik ChemStationIO::LoadDataSet";
constexpr char kHeaderWrite[] = "Storvik ChemStationIO::Save (No File Type / Header Write Failure)";
// Save reports a header type without a writer under this label too, as well as a failed second
// header write.
constexpr char kRewrite[] = "Storvik ChemStationIO::Save (Rewind / Header Rewrite Failure)";
constexpr char kDeltaWrite[] = "Storvik ChemStationIO::WriteType8Data";
constexpr char k81Write[] = "Storvik ChemStationIO::WriteType81Data";
constexpr char k179Write[] = "Storvik ChemStationIO::WriteType179Data";

// Header fields (offsets for the types below 100 / from 100 on).
constexpr ULONG kKindText = 4;
constexpr ULONG kSampleName = 24;
constexpr ULONG kUserText = 148;
constexpr ULONG kTimeText = 178;
constexpr ULONG kInstrument = 218;
constexpr ULONG kTypeCode = 248;
constexpr ULONG kFixedWord = 264;
// Counted in blocks of 512 bytes, header included. WriteDelta sets it, and BlocksFitFile and
// SignalIsWhole compare it with the file length.
constexpr ULONG kBlockCount = 278;
// Both run fields are in milliseconds, but their encoding depends on the type: 32-bit integers in
// the delta types, 32-bit floats in the others. Reading one with the wrong getter gives a
// meaningless number without an error.
constexpr ULONG kRunStart = 282;
constexpr ULONG kRunEnd = 286;
constexpr ULONG kHeaderByte = 512;
constexpr ULONG kDescriptor = 4213;

// Positions of the fields that move between the two header sizes. A value reads as count * a + b,
// where a and b are the doubles stored at these two offsets; type 179 uses a alone.
struct Offsets {
  ULONG bunch, bunch2, kind, b, a;
};
constexpr Offsets kOld = {530, 564, 542, 636, 644};
constexpr Offsets kNew = {4122, 4156, 4134, 4724, 4732};

// Announces an absolute 32-bit count in the delta signals. As a signed word it is -32768, so that
// difference cannot be stored as a plain word.
constexpr USHORT kDeltaEscape = 0x8000;
// Announces an absolute 48-bit count in the second-difference signals. As a signed word it is
// 32767, which is therefore not available as a plain second difference.
constexpr USHORT kSecondEscape = 0x7FFF;
// Largest number of values WriteDelta puts in one block. It has to fit the low 12 bits of the
// block's head word, from which ReadDelta takes the count.
constexpr ULONG kBlockValues = 2047;
// In minutes, so about one second per value. LoadDataSet uses it when the header gives a step that
// is not finite, for example a rate word whose low half is 0.
constexpr double kFallbackStep = 0.016666666667;
// A signed 48-bit count runs from -2^47 to 2^47 - 1, the range that Count checks against this
// limit.
constexpr LONGLONG kLimit48 = 1LL << 47;

bool IsDelta(ULONG type) { return type == 8 || type == 30 || type == 108 || type == 130; }
bool IsSecondDifference(ULONG type) { return type == 81 || type == 181; }
// These are also the types LoadDataSet can decode. A type added here needs a reader there and a
// branch in Save, where whatever is neither delta nor 179 goes to WriteSecondDifferences.
bool IsWritable(ULONG type) { return IsDelta(type) || IsSecondDifference(type) || type == 179; }

// A record whose numbers NVectorDouble::GetFrom reads (null otherwise).
NArray* Numbers(TagRef* t) {
  // Accepting null lets callers pass the result of Get directly. The type is checked before the
  // cast because the entry may hold a record of another kind, such as text.
  if (t == nullptr) return nullptr;
  const ULONG type = t->GetType();
  const bool readable = type == TAGREF_TYPE_NVECTOR_DOUBLE || type == TAGREF_TYPE_NVECTOR_FLOAT ||
                        type == TAGREF_TYPE_NVECTOR_INT;
  return readable ? static_cast<NArray*>(t) : nullptr;
}

double ValueAt(NArray* a, ULONG i) {
  const ULONG index[1] = {i};
  return NVectorDouble::GetFrom(a, index, 1);
}

// Value i of the first sample of a data array of one or two dimensions.
double SignalAt(NArray* x, ULONG i) {
  // The second index picks sample 0. A one-dimensional array is read with the first index alone,
  // since the number of dimensions is passed along.
  const ULONG index[2] = {i, 0};
  return NVectorDouble::GetFrom(x, index, x->GetNumDims());
}

// floor(v + 0.5) when it lies in [-limit, limit); false otherwise (NaN,
// infinities and the missing value included).
bool Count(double v, LONGLONG limit, LONGLONG* out) {
  // Halves round upwards: 2.5 gives 3 and -2.5 gives -2.
  const double q = std::floor(v + 0.5);
  // Written as a negated range test so that NaN, which fails both comparisons, is refused as well.
  // The test also comes before the cast, which is undefined for a double outside the integer's
  // range.
  if (!(q >= -static_cast<double>(limit) && q < static_cast<double>(limit))) return false;
  *out = static_cast<LONGLONG>(q);
  return true;
}

// A file length as the messages take it (files beyond 4 GiB are not read).
ULONG FileBytes(LONGLONG length) { return static_cast<ULONG>(std::clamp<LONGLONG>(length, 0, 0xFFFFFFFF)); }

// The bunch word this system writes for `r` values per second: the values
// per step in the low 16 bits, the seconds per step in the high 16 bits,
// rounded to a step of this table.
ULONG RateWord(double r) {
  // Rates above 1.5 pick the values per step with one second per step: 6.7 gives 5 and the word
  // 0x00010005.
  ULONG c = 1;
  if (r > 150) c = 200;
  else if (r > 75) c = 100;
  else if (r > 35) c = 50;
  else if (r > 15) c = 20;
  else if (r > 7.5) c = 10;
  else if (r > 3.5) c = 5;
  else if (r > 1.5) c = 2;
  ULONG d = 1;
  // Slow rates keep one value per step and lengthen the step instead: 0.5 gives two seconds and
  // the word 0x00020001. A NaN rate fails each comparison and ends as one value per second.
  if (r <= 0.75) d = r > 0.35 ? 2 : r > 0.15 ? 5 : 10;
  return d << 16 | c;
}

// The data goes out as one item of n bytes, so a partial write returns 0 and counts as failure. An
// empty signal needs its own case because fwrite returns 0 for a size of zero.
bool WriteAll(std::FILE* f, const void* data, size_t n) { return n == 0 || std::fwrite(data, n, 1, f) == 1; }

// The file name after its last folder separator, cut at its last '.'.
std::string FileStem(const char* path) {
  std::string name = path != nullptr ? path : "";
  // The folder goes first, so that a dot in a folder name cannot cut the result: "runs.old/a.b.ch"
  // gives "a.b". A null path gives an empty name.
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

}  // namespace

ChemStationIO::ChemStationIO(Storage* storage) : BaseIO(storage) {}

ChemStationIO::~ChemStationIO() = default;

// ---- signals ------------------------------------------------------------------------------

double ChemStationIO::DeltaScale(ChemStationHeader* header) {
  // ReadDelta and WriteDelta both get their factor from here. A zero or non-finite factor is
  // replaced by the constant, which also keeps WriteDelta from dividing by zero.
  const double a = header->GetDouble((header->IsNewFormat() ? kNew : kOld).a);
  return std::isfinite(a) && a != 0.0 ? a : kDeltaScale;
}

ChemStationIO::SignalEnd ChemStationIO::ReadDelta(const std::vector<BYTE>& data, LONGLONG estimate, double scale,
                                                  double offset, std::vector<double>* out) {
  // The signal is a chain of blocks, each a head word with a value count and then the values as
  // differences from the running count, which carries on across blocks. The words 1003 0005 FFFE
  // 8000 0001 0000 (hex) hold three values: counts 5, then 3, then 65536 from the escape.
  const size_t words = data.size() / 2;
  auto word = [&data](size_t i) { return bigendian::Load16(data.data() + 2 * i); };
  // Without all its bytes, the value that begins at word `i`.
  auto cutAt = [](size_t i) { return SignalEnd{SignalEnd::kInValue, 2 * i}; };
  size_t at = 0;
  // A budget in words from the file length, kept beside the bound on the bytes really read. Each
  // word taken must lower it, the two words after an escape included.
  LONGLONG left = estimate;
  LONGLONG count = 0;
  while (left > 0 && at < words) {
    const USHORT head = word(at++);
    --left;
    // A head word with its top four bits clear ends the signal. The zero padding written by
    // WriteDelta therefore serves as the end word, and what follows it is not looked at.
    if ((head & 0xF000) == 0) return {};
    for (ULONG k = head & 0x0FFF; k > 0; --k) {
      if (left <= 0 || at >= words) return cutAt(at);
      const USHORT w = word(at++);
      --left;
      if (w == kDeltaEscape) {
        // `at` has already passed the escape word, so one is taken off to report where the cut
        // value begins.
        if (left < 2 || at + 2 > words) return cutAt(at - 1);
        // The escape carries the count itself, not a difference, so it replaces the running count.
        // The cast to LONG restores the sign.
        count = static_cast<LONG>(bigendian::Load32(data.data() + 2 * at));
        at += 2;
        left -= 2;
      } else {
        count += static_cast<SHORT>(w);
      }
      out->push_back(static_cast<double>(count) * scale + offset);
    }
  }
  // The blocks ran to the end of the file without the end word; a byte
  // left over is part of a block header.
  if (data.size() % 2 != 0) return cutAt(words);
  return {SignalEnd::kNoEndWord, data.size()};
}

ChemStationIO::SignalEnd ChemStationIO::ReadSecondDifferences(const std::vector<BYTE>& data, LONGLONG estimate,
                                                              double scale, double offset,
                                                              std::vector<double>* out) {
  // There are no blocks and no end word here: the values run to the end of the data. A plain word
  // changes the difference, and the difference changes the count. After an absolute 100, the words
  // 0005 and FFFE (hex) make the difference 5 and then 3, and the counts 105 and 108.
  const size_t words = data.size() / 2;
  size_t at = 0;
  LONGLONG left = estimate;
  // Counts wrap rather than overflow on damaged data (the values are then
  // no use, but nothing is undefined).
  ULONGLONG count = 0;
  ULONGLONG difference = 0;
  while (left > 0 && at < words) {
    const USHORT w = bigendian::Load16(data.data() + 2 * at++);
    --left;
    if (w == kSecondEscape) {
      if (left < 3 || at + 3 > words) return {SignalEnd::kInValue, 2 * (at - 1)};
      const BYTE* p = data.data() + 2 * at;
      ULONGLONG v = 0;
      for (int i = 0; i < 6; ++i) v = v << 8 | p[i];
      // Without this, a negative count would come out as a large positive one: 48 bits of ones
      // must become -1, not 2^48 - 1.
      if ((v & (1ull << 47)) != 0) v |= 0xFFFF000000000000ull;  // sign of the 48 bits
      count = v;
      // An absolute count starts the differences afresh. WriteSecondDifferences resets its own
      // difference at the same point, and the two must stay in step or the values that follow
      // decode wrongly.
      difference = 0;
      at += 3;
      left -= 3;
    } else {
      // The word is widened as a signed number first, so that FFFE adds -2 and not 65534. The sum
      // itself is kept unsigned.
      difference += static_cast<ULONGLONG>(static_cast<LONGLONG>(static_cast<SHORT>(w)));
      count += difference;
    }
    out->push_back(static_cast<double>(static_cast<LONGLONG>(count)) * scale + offset);
  }
  // An odd last byte is half of a word, so the file was cut inside a value. It is reported only
  // when the loop has used up the whole words.
  if (at == words && data.size() % 2 != 0) return {SignalEnd::kInValue, 2 * words};
  return {};
}

ChemStationIO::SignalEnd ChemStationIO::ReadDoubles(const std::vector<BYTE>& data, LONGLONG estimate, double scale,
                                                    std::vector<double>* out) {
  const size_t whole = data.size() / 8;
  // Takes the smaller of what was read and what the caller expects. A negative estimate counts as
  // none, since converting it to unsigned would make it huge.
  const size_t n = std::min<ULONGLONG>(whole, estimate > 0 ? static_cast<ULONGLONG>(estimate) : 0);
  for (size_t i = 0; i < n; ++i) {
    ULONGLONG bits = 0;
    // These doubles are little-endian, unlike the header fields: byte 7 goes in first and ends up
    // on top.
    for (int b = 7; b >= 0; --b) bits = bits << 8 | data[8 * i + b];
    out->push_back(std::bit_cast<double>(bits) * scale);
  }
  // Up to 7 bytes after the last whole value mean that the file was cut inside the next one.
  if (n == whole && data.size() % 8 != 0) return {SignalEnd::kInValue, 8 * whole};
  return {};
}

bool ChemStationIO::SignalIsWhole(const SignalEnd& end, ChemStationHeader* header, LONGLONG fileLength) const {
  // The readers give positions within the data after the header, so the header size is added to
  // report a position in the file: valueAt 100 in a type 8 file is reported as 1124.
  const ULONG headerBytes = header->HeaderBytes();
  switch (end.kind) {
    case SignalEnd::kWhole:
      return true;
    case SignalEnd::kInValue:
      ReportWithCounts(kDataSetSource, DWERR_CUT_IN_VALUE,
                       {FileBytes(fileLength), static_cast<ULONG>(headerBytes + end.valueAt)});
      return false;
    case SignalEnd::kNoEndWord: {
      // This system's writer pads the file to whole blocks of 512 bytes and
      // counts them; a signal that fills the last block leaves no room for
      // an end word, and the count says the file is whole.
      const LONG blocks = header->GetInt(kBlockCount);
      if (blocks > 0 && static_cast<LONGLONG>(blocks) * 512 == fileLength) return true;
      ReportWithCounts(kDataSetSource, DWERR_NO_END_WORD, {FileBytes(fileLength)});
      return false;
    }
  }
  return false;
}

bool ChemStationIO::BlocksFitFile(ChemStationHeader* header, LONGLONG fileLength) const {
  // Real delta files count the block the file ends in, whole or not (4032
  // bytes: 8 blocks); this system's delta writer writes whole blocks and
  // their count. The other types' writers leave the field as the header
  // had it (a count of another file's length), and type 179 files hold
  // other numbers there.
  if (!IsDelta(header->GetFileType())) return true;
  const LONG blocks = header->GetInt(kBlockCount);
  // The last counted block must begin before the end of the file. With 4032 bytes, a count of 8
  // passes (7 * 512 = 3584) and a count of 9 is refused (8 * 512 = 4096). A count of zero or less
  // says nothing and passes.
  if (blocks <= 0 || (static_cast<LONGLONG>(blocks) - 1) * 512 < fileLength) return true;
  ReportWithCounts(kDataSetSource, DWERR_BLOCK_COUNT, {static_cast<ULONG>(blocks), FileBytes(fileLength)});
  return false;
}

bool ChemStationIO::CountFitsRun(ChemStationHeader* header, ULONG count) const {
  // Made unsigned so that the shift below does not carry a sign into the high half.
  const ULONG word = static_cast<ULONG>(header->GetInt((header->IsNewFormat() ? kNew : kOld).bunch));
  const ULONG per = word >> 16, values = word & 0xFFFF;
  const double span = (static_cast<double>(header->GetFloat(kRunEnd)) - header->GetFloat(kRunStart)) / 1000.0;
  // Without a rate or a run the header says nothing about the count.
  if (per == 0 || values == 0 || !(span > 0.0) || !std::isfinite(span)) return true;
  // Instruments sample from the run start to its end, both ends included
  // (within a value and a half); this system writes its rate rounded to a
  // step of the table in RateWord.
  const double called = span * values / per + 1.0;
  if (std::fabs(count - called) <= 1.5) return true;
  // Accepts a count whose own rate rounds to the stored word: 400 values in 60 s are 6.7 per
  // second, which RateWord writes as 5, though 301 were called for. The two slightly shifted rates
  // allow for run times that were rounded to float and moved the rate across a limit of the table.
  for (const double r : {count / span, count / span * (1 + 1e-6), count / span * (1 - 1e-6)}) {
    if (RateWord(r) == word) return true;
  }
  // Capped at the largest ULONG because a long run at a high rate can call for more, and casting
  // such a double would be undefined.
  const double shown = std::min(std::floor(called + 0.5), 4294967295.0);
  ReportWithCounts(kDataSetSource, DWERR_RUN_COUNT, {static_cast<ULONG>(shown), count});
  return false;
}

// ---- load ---------------------------------------------------------------------------------

bool ChemStationIO::LoadDataSet(ChemStationHeader* header, LONGLONG fileLength) {
  // Expects the stream just behind the header, where ChemStationHeader::Read leaves it. The signal
  // is decoded into a plain vector and checked first, and only then are the data, sample name,
  // axis and header committed, in that order.
  const ULONG type = header->GetFileType();
  const bool newFormat = type >= 100;
  const Offsets& at = newFormat ? kNew : kOld;
  const LONGLONG headerBytes = header->HeaderBytes();

  // The rest of the file.
  std::vector<BYTE> data;
  try {
    const LONGLONG expected = std::max<LONGLONG>(fileLength - headerBytes, 0);
    data.resize(static_cast<size_t>(expected));
    // Shrinks to the bytes really read, so that a short read shows up as a cut signal and not as
    // trailing zeros.
    data.resize(std::fread(data.data(), 1, data.size(), GetStream()));
  } catch (const std::bad_alloc&) {
    err_DeclareCode(kDataSetSource, ERR_CODE_HEAP_ALLOCATION);
    ReportLoadFailure(kDataSetSource);
    return false;
  }

  // Named values and the signal.
  MadeRecord<NVectorDouble> runTimes(new NVectorDouble(1, 2));
  if (runTimes.get() == nullptr || runTimes->GetHighMark(0) != 2) {
    ReportLoadFailure(kDataSetSource);
    return false;
  }
  // Checked before any entry is committed and before the signal is decoded.
  if (!BlocksFitFile(header, fileLength)) return false;
  std::vector<double> values;
  SignalEnd end;
  const LONGLONG wordEstimate = (fileLength - headerBytes) / 2;
  try {
    if (IsDelta(type)) {
      // Delta files keep their run times in milliseconds as stored, while the other types are
      // turned into seconds below. The x axis and the save code rely on this difference in units.
      runTimes->Set(header->GetInt(kRunStart), 0);
      runTimes->Set(header->GetInt(kRunEnd), 1);
      MadeRecord<NVectorInt> bunch(new NVectorInt(1, 2));
      // The two words are kept undecoded, so that UpdateIntegerTiming can put them back unchanged.
      if (bunch.get() == nullptr || bunch->GetHighMark(0) != 2 || !bunch->Set(header->GetInt(at.bunch), 0) ||
          !bunch->Set(header->GetInt(at.bunch2), 1) ||
          !CommitName(edttDATASET, edttNAME_DEFINED, runTimes.get(), "Run Times") ||
          !CommitName(edttDATASET, edttNAME_DEFINED, bunch.get(), "Bunch Powers")) {
        ReportLoadFailure(kDataSetSource);
        return false;
      }
      end = ReadDelta(data, wordEstimate, DeltaScale(header), header->GetDouble(at.b), &values);
    } else if (IsSecondDifference(type) || type == 179) {
      runTimes->Set(header->GetFloat(kRunStart) / 1000.0, 0);
      runTimes->Set(header->GetFloat(kRunEnd) / 1000.0, 1);
      if (!CommitName(edttDATASET, edttNAME_DEFINED, runTimes.get(), "Run Times")) {
        ReportLoadFailure(kDataSetSource);
        return false;
      }
      if (type == 179) {
        ULONG chars = 0;
        const char16_t* text = header->GetWideText(kDescriptor, &chars);
        MadeRecord<NStringWChar> descriptor(new NStringWChar(1, 1));
        // A header without a readable descriptor is no failure: the entry is then committed
        // without a text being set.
        if (descriptor.get() == nullptr || (text != nullptr && !descriptor->Set(text, 0)) ||
            !CommitName(edttDATASET, edttNAME_DEFINED, descriptor.get(), "Signal Descriptor")) {
          ReportLoadFailure(kDataSetSource);
          return false;
        }
        const double scale = header->GetDouble(at.a);
        // A zero factor would turn the whole signal into zeros, and WriteDoubles could not divide
        // by it on a later save.
        if (scale == 0.0 || std::isnan(scale)) {
          ReportWithCounts(kDataSetSource, DWERR_HEADER_DAMAGED, {at.a});
          return false;
        }
        end = ReadDoubles(data, (fileLength - ChemStationHeader::kOldBytes) / 8, scale, &values);
      } else {
        end = ReadSecondDifferences(data, wordEstimate, header->GetDouble(at.a), header->GetDouble(at.b), &values);
      }
    } else {
      ReportWithCounts(kDataSetSource, DWERR_FILE_VERSION_OF, {type});
      return false;
    }
  } catch (const std::bad_alloc&) {
    err_DeclareCode(kDataSetSource, ERR_CODE_HEAP_ALLOCATION);
    ReportLoadFailure(kDataSetSource);
    return false;
  }

  const auto n = static_cast<ULONG>(values.size());
  // The count check is left out for delta types, because CountFitsRun reads the run fields as
  // floats and they hold integers there.
  if (!SignalIsWhole(end, header, fileLength) || (!IsDelta(type) && !CountFitsRun(header, n))) return false;
  // One row per value and one column for the single sample.
  MadeRecord<NVectorDouble> x(new NVectorDouble(2, n, 1));
  if (x.get() == nullptr || x->GetNumElements() != n) {
    ReportLoadFailure(kDataSetSource);
    return false;
  }
  if (n > 0) std::memcpy(x->GetData(), values.data(), n * sizeof(double));
  if (!Commit(edttDATASET, edttXVAR_DATA, x.get(), true, nullptr)) {
    ReportLoadFailure(kDataSetSource);
    return false;
  }

  // The sample name.
  std::string name;
  // The sample name field is read for the types below 100. For the others, and when the field is
  // empty, the file name stands in.
  if (!newFormat) {
    const char* text = header->GetText(kSampleName);
    if (text != nullptr) name = text;
  }
  if (name.empty()) name = FileStem(GetFileName());
  MadeRecord<NStringChar> sampleNames(new NStringChar(1, 1));
  if (sampleNames.get() == nullptr || !sampleNames->Set(name.c_str(), 0) ||
      !Commit(edttDATASET, edttSAMP_NAMES, sampleNames.get(), true, nullptr)) {
    ReportLoadFailure(kDataSetSource);
    return false;
  }

  // The x axis in minutes.
  double start = runTimes->Get(0);
  double step = 0.0;
  if (IsDelta(type)) {
    const LONG bunch = header->GetInt(at.bunch);
    if (type == 8 || type == 108) {
      // A power of two over 20, in seconds: a bunch value of 2 gives 4 / 20 = 0.2 s. The second
      // word is used when the first is 0.
      step = std::ldexp(1.0, bunch != 0 ? bunch : header->GetInt(at.bunch2)) / 20.0;
    } else {
      // Seconds per step over values per step: 0x00010005 gives 1 / 5 = 0.2 s. A low half of 0
      // gives infinity or NaN, which the fallback step below replaces.
      step = static_cast<double>(bunch >> 16) / static_cast<double>(static_cast<ULONG>(bunch) & 0xFFFF);
    }
    start /= 60000.0;  // ms
  } else {
    // n values span n - 1 intervals, so 11 values from 0 to 10 s are 1 s apart. The guard keeps a
    // single value from dividing by zero and an empty signal from wrapping n - 1.
    step = n >= 2 ? (runTimes->Get(1) - start) / (n - 1) : 0.0;
    start /= 60.0;  // s
  }
  // Up to here the step is in seconds for each type, while the start has already been turned into
  // minutes.
  step /= 60.0;
  if (!std::isfinite(step)) step = kFallbackStep;
  MadeRecord<NVectorFloat> axis(new NVectorFloat(1, n));
  if (axis.get() == nullptr || axis->GetNumElements() != n) {
    ReportLoadFailure(kDataSetSource);
    return false;
  }
  // Written straight into the new array's storage, as the values above.
  BYTE* times = axis->GetData();
  // The sum is kept in double and rounded to float for each value, so that float rounding does not
  // build up along the axis.
  double t = start;
  for (ULONG k = 0; k < n; ++k) {
    if (k > 0) t += step;
    const auto time = static_cast<float>(t);
    std::memcpy(times + static_cast<size_t>(k) * sizeof time, &time, sizeof time);
  }
  // The axis goes under the signal's own tag, so the signal has to be committed before it. The
  // header comes last, after the rest has succeeded.
  if (!Commit(edttXVAR_DATA, edttVAR_NAMES, axis.get(), true, nullptr) ||
      !Commit(edttDATASET, edttCHEMSTAT_BUFFER, header, true, nullptr)) {
    ReportLoadFailure(kDataSetSource);
    return false;
  }
  return true;
}

bool ChemStationIO::Load(ULONG /*options*/) {
  if (GetForest() == nullptr || GetRoot() == 0 || GetStream() == nullptr) {
    ReportLoadFailure(kLoadSource);
    return false;
  }
  // From here on a failed load leaves the earlier content gone, so the checks that need no change
  // to the data come first.
  ClearRoot();
  if (EnsureRootLabel(edttDATASET) != edttDATASET) {
    ReportLoadFailure(kLoadSource);
    return false;
  }
  // The header is read from the stream's current position, which has to be the start of the file.
  if (!Rewind(0)) {
    ReportLoadFailure(kLoadSource);
    return false;
  }
  MadeRecord<ChemStationHeader> header(new ChemStationHeader);
  if (header.get() == nullptr) {
    ReportLoadFailure(kDataSetSource);
    return false;
  }
  const LONGLONG fileLength = GetFileSize();
  if (!header->Read(GetStream())) {
    // The first 512 bytes give the type, and with it the header's size.
    const ULONG needed = fileLength >= 512 ? header->HeaderBytes() : ChemStationHeader::kOldBytes;
    ReportWithCounts(kDataSetSource, DWERR_CUT_IN_HEADER, {FileBytes(fileLength), needed});
    return false;
  }
  const ULONG type = header->GetFileType();
  // Catches a header without digits (type 0) and numbers outside the known range. Types inside it
  // that have no reader, such as 31, are refused by LoadDataSet.
  if (type < 8 || type > 181) {
    ReportWithCounts(kDataSetSource, DWERR_FILE_VERSION_OF, {type});
    return false;
  }
  return LoadDataSet(header.get(), fileLength);
}

// ---- save ---------------------------------------------------------------------------------

bool ChemStationIO::RunFromData(double perMinute, double* start, double* end) {
  // Run Times are handed back in the unit they are stored in; perMinute applies only to the axis
  // below. The caller must know which unit its type uses.
  if (NArray* run = Numbers(Get(edttDATASET, edttNAME_DEFINED, "Run Times"));
      run != nullptr && run->GetNumDims() == 1 && run->GetHighMark(0) >= 2) {
    *start = ValueAt(run, 0);
    *end = ValueAt(run, 1);
    return true;
  }
  // The axis is in minutes, so a factor of 60 gives seconds and 60000 gives milliseconds: 0.5 to
  // 10 minutes with 60 becomes 30 to 600.
  NArray* axis = Numbers(Get(edttXVAR_DATA, edttVAR_NAMES, nullptr));
  if (axis != nullptr && axis->GetNumDims() == 1 && axis->GetHighMark(0) > 0) {
    *start = ValueAt(axis, 0) * perMinute;
    *end = ValueAt(axis, axis->GetHighMark(0) - 1) * perMinute;
    return true;
  }
  // The outputs are untouched here, and callers differ: UpdateFloatTiming makes up a run,
  // WriteDelta keeps the header's times and WriteDoubles refuses to save.
  return false;
}

bool ChemStationIO::UpdateIntegerTiming(ChemStationHeader* header) {
  const Offsets& at = header->IsNewFormat() ? kNew : kOld;
  // Each entry is optional. Where one is absent or too short, the header keeps the fields it had,
  // and the result is still true.
  if (NArray* run = Numbers(Get(edttDATASET, edttNAME_DEFINED, "Run Times"));
      run != nullptr && run->GetNumDims() == 1 && run->GetHighMark(0) >= 2) {
    header->SetInt(kRunStart, nconv::TruncToInt32(ValueAt(run, 0)));
    header->SetInt(kRunEnd, nconv::TruncToInt32(ValueAt(run, 1)));
  }
  if (NArray* bunch = Numbers(Get(edttDATASET, edttNAME_DEFINED, "Bunch Powers"));
      bunch != nullptr && bunch->GetNumDims() == 1 && bunch->GetHighMark(0) >= 2) {
    header->SetInt(at.bunch, nconv::TruncToInt32(ValueAt(bunch, 0)));
    header->SetInt(at.bunch2, nconv::TruncToInt32(ValueAt(bunch, 1)));
  }
  return true;
}

bool ChemStationIO::UpdateFloatTiming(ChemStationHeader* header, ULONG points) {
  const ULONG type = header->GetFileType();
  const Offsets& at = header->IsNewFormat() ? kNew : kOld;
  // Only the large header has the descriptor field. Its room works out as (4724 - 4213 - 1) / 2 =
  // 255 characters, so a longer text cannot run into the double at 4724.
  if (header->HeaderBytes() == ChemStationHeader::kNewBytes) {
    TagRef* d = Get(edttDATASET, edttNAME_DEFINED, "Signal Descriptor");
    if (d != nullptr && d->GetType() == TAGREF_TYPE_NSTRING_WCHAR) {
      auto* texts = static_cast<NStringWChar*>(d);
      WCHAR** text = texts->GetNumElements() > 0 && texts->GetNumDims() == 1 ? texts->Ref(0) : nullptr;
      // Its characters lie between its length byte and the offset b.
      if (text != nullptr) header->SetWideText(kDescriptor, *text, 256, (kNew.b - kDescriptor - 1) / 2);
    }
  }
  double start = 0.0;
  double end = 0.0;
  // Without run times or an axis the run is taken as one value per second: 300 points give a run
  // from 0 to 300 s and a rate of 1.
  double span = points;
  if (RunFromData(60.0, &start, &end)) {
    span = end - start;
  } else {
    end = span;
  }
  header->SetFloat(kRunStart, static_cast<float>(start * 1000.0));
  header->SetFloat(kRunEnd, static_cast<float>(end * 1000.0));
  // 600 points over 60 s are 10 per second and give the word 0x0001000A.
  header->SetInt(at.bunch, static_cast<LONG>(RateWord(points / span)));
  // Filled in only when it is still 0, so a header kept from a loaded file does not lose its own
  // value.
  if (header->GetInt(at.kind) == 0) {
    header->SetInt(at.kind, type == 81 ? 4 : type == 179 ? 5 : type == 181 ? 2 : 0);
  }
  return true;
}

bool ChemStationIO::WriteDelta(std::FILE* out, ChemStationHeader* header, NArray* x) {
  const Offsets& at = header->IsNewFormat() ? kNew : kOld;
  double start = 0.0;
  double end = 0.0;
  // Repeats the run times for a data set that has only an axis, which UpdateIntegerTiming does not
  // look at. Like the other header changes made here, they reach the file through Save's second
  // header write.
  if (RunFromData(60000.0, &start, &end)) {
    header->SetInt(kRunStart, nconv::TruncToInt32(start));
    header->SetInt(kRunEnd, nconv::TruncToInt32(end));
  }
  const double b = header->GetDouble(at.b);
  // The factor the counts are scaled by goes into the header, so that the
  // file reads the same whether a reader takes it or the constant.
  const double scale = DeltaScale(header);
  header->SetDouble(at.a, scale);
  const ULONG n = x->GetHighMark(0);
  std::vector<BYTE> words;
  LONGLONG sum = 0;
  try {
    for (ULONG first = 0; first < n; first += kBlockValues) {
      // 5000 points become blocks of 2047, 2047 and 906 values.
      const ULONG count = std::min(kBlockValues, n - first);
      BYTE w[6];
      // The added bit keeps the head word's top four bits from being zero, which ReadDelta would
      // take for the end of the signal. A full block has the head 0x17FF.
      bigendian::Store16(w, static_cast<USHORT>(count | 0x1000));
      words.insert(words.end(), w, w + 2);
      for (ULONG i = first; i < first + count; ++i) {
        LONGLONG q = 0;
        // Limited to 32 bits because any count may have to be written in full after an escape.
        if (!Count((SignalAt(x, i) - b) / scale, 1LL << 31, &q)) {
          ReportSaveFailure(kDeltaWrite);
          return false;
        }
        // 0x8000 is the escape, so a difference of -32768 takes one too.
        const LONGLONG d = q - sum;
        if (d > -32768 && d < 32768) {
          bigendian::Store16(w, static_cast<USHORT>(d));
          words.insert(words.end(), w, w + 2);
        } else {
          bigendian::Store16(w, kDeltaEscape);
          bigendian::Store32(w + 2, static_cast<ULONG>(q));
          words.insert(words.end(), w, w + 6);
        }
        // The rounded count is carried on, not the exact value, because that is what the reader
        // will have reached. Rounding errors therefore do not add up.
        sum = q;
      }
    }
    // The file ends on a whole block of 512 bytes.
    const ULONGLONG length = header->HeaderBytes() + words.size();
    // A header of 1024 bytes and 3000 bytes of words make 4024, so 72 zeros bring the file to
    // 4096. The outer remainder adds nothing when the length already fits, and SignalIsWhole then
    // depends on the block count.
    words.resize(words.size() + (512 - length % 512) % 512, 0);
  } catch (const std::bad_alloc&) {
    err_DeclareCode(kDeltaWrite, ERR_CODE_HEAP_ALLOCATION);
    ReportSaveFailure(kDeltaWrite);
    return false;
  }
  const ULONGLONG length = header->HeaderBytes() + words.size();
  if (length / 512 > 0x7FFFFFFF || !WriteAll(out, words.data(), words.size())) {
    ReportSaveFailure(kDeltaWrite);
    return false;
  }
  // Set once the padded length is known, after the first copy of the header has gone out.
  header->SetInt(kBlockCount, static_cast<LONG>(length / 512));
  return true;
}

bool ChemStationIO::WriteSecondDifferences(std::FILE* out, ChemStationHeader* header, NArray* x, ULONG options) {
  const Offsets& at = header->IsNewFormat() ? kNew : kOld;
  // How often a value is written in full: every third, every tenth or, without either option,
  // every one. Option 2 wins over option 4. In full a value takes 8 bytes, as a second difference
  // 2.
  const ULONG every = (options & 2) != 0 ? 3 : (options & 4) != 0 ? 10 : 1;
  double a = header->GetDouble(at.a);
  // The default goes into the header as well, since the reader scales by what it finds there.
  if (a == 0.0) {
    a = kDefaultScale;
    header->SetDouble(at.a, a);
  }
  const double b = header->GetDouble(at.b);
  const ULONG n = x->GetHighMark(0);
  std::vector<BYTE> words;
  LONGLONG previous = 0;
  LONGLONG previousDifference = 0;
  try {
    for (ULONG i = 0; i < n; ++i) {
      LONGLONG q = 0;
      // Refuses a value whose count does not fit the 48 bits that follow an escape.
      if (!Count((SignalAt(x, i) - b) / a, kLimit48, &q)) {
        ReportSaveFailure(k81Write);
        return false;
      }
      const LONGLONG d1 = q - previous;
      const LONGLONG d2 = d1 - previousDifference;
      BYTE w[8];
      // Value 0 always goes in full, which gives the reader its starting count. A second
      // difference of 32767 would read as the escape, so it takes the full form too. With every
      // third in full, the counts 100, 105, 108 become a full 100 and then the words 5 and -2.
      if (i % every == 0 || d2 >= 32767 || d2 <= -32767) {
        bigendian::Store16(w, kSecondEscape);
        // 48 bits, two's complement, big-endian.
        const auto v = static_cast<ULONGLONG>(q);
        for (int k = 0; k < 6; ++k) w[2 + k] = static_cast<BYTE>(v >> (40 - 8 * k));
        words.insert(words.end(), w, w + 8);
        // Mirrors the reset in ReadSecondDifferences, so the next second difference is measured
        // from a difference of 0.
        previousDifference = 0;
      } else {
        bigendian::Store16(w, static_cast<USHORT>(d2));
        words.insert(words.end(), w, w + 2);
        previousDifference = d1;
      }
      previous = q;
    }
  } catch (const std::bad_alloc&) {
    err_DeclareCode(k81Write, ERR_CODE_HEAP_ALLOCATION);
    ReportSaveFailure(k81Write);
    return false;
  }
  if (!WriteAll(out, words.data(), words.size())) {
    ReportSaveFailure(k81Write);
    return false;
  }
  return true;
}

bool ChemStationIO::WriteDoubles(std::FILE* out, ChemStationHeader* header, NArray* x) {
  const double a = header->GetDouble(kNew.a);
  double start = 0.0;
  double end = 0.0;
  // There are no defaults for this type: without a usable factor or a run taken from the data, the
  // save is refused.
  if (a == 0.0 || std::isnan(a) || !RunFromData(60.0, &start, &end)) {
    ReportSaveFailure(k179Write);
    return false;
  }
  header->SetFloat(kRunStart, static_cast<float>(start * 1000.0));
  header->SetFloat(kRunEnd, static_cast<float>(end * 1000.0));
  const ULONG n = x->GetHighMark(0);
  std::vector<BYTE> bytes;
  try {
    // The 64-bit factor keeps 8 * n from wrapping for large n.
    bytes.resize(8ull * n);
  } catch (const std::bad_alloc&) {
    err_DeclareCode(k179Write, ERR_CODE_HEAP_ALLOCATION);
    ReportSaveFailure(k179Write);
    return false;
  }
  for (ULONG i = 0; i < n; ++i) {
    const auto bits = std::bit_cast<ULONGLONG>(SignalAt(x, i) / a);
    // Lowest byte first, the order ReadDoubles expects.
    for (int k = 0; k < 8; ++k) bytes[8ull * i + k] = static_cast<BYTE>(bits >> (8 * k));
  }
  if (!WriteAll(out, bytes.data(), bytes.size())) {
    ReportSaveFailure(k179Write);
    return false;
  }
  return true;
}

// Settles on a header and brings its timing up to date, writes it, lets the type's writer add the
// signal, then writes the header again with the fields that writer changed. The new file takes its
// place only at the final Commit.
bool ChemStationIO::Save(ULONG options) {
  if (GetStream() == nullptr) {
    ReportSaveFailure("Storvik ChemStationIO::Save (no Stream)");
    return false;
  }
  if (GetForest() == nullptr || EnsureRootLabel(edttDATASET) != edttDATASET) {
    ReportSaveFailure("Storvik ChemStationIO::Save (not DataSet)");
    return false;
  }
  NArray* x = Numbers(Get(edttDATASET, edttXVAR_DATA, nullptr));
  // A two-dimensional array with rows but no columns is refused, because SignalAt reads column 0.
  if (x == nullptr || x->GetNumDims() < 1 || x->GetNumDims() > 2 ||
      (x->GetNumDims() == 2 && x->GetHighMark(1) == 0 && x->GetHighMark(0) > 0)) {
    ReportSaveFailure("Storvik ChemStationIO::Save (not DataSet)");
    return false;
  }
  const ULONG points = x->GetHighMark(0);

  // The header: the one the data set has, or a new one of the chosen type.
  TagRef* kept = Get(edttDATASET, edttCHEMSTAT_BUFFER, nullptr);
  ChemStationHeader* header = kept != nullptr && kept->GetType() == TAGREF_TYPE_CHEMSTATION_HEADER
                                  ? static_cast<ChemStationHeader*>(kept)
                                  : nullptr;
  if (header != nullptr) {
    const ULONG type = header->GetFileType();
    // A type that no writer handles is refused before anything is written.
    if (type == 0 || header->GetLength() < header->HeaderBytes()) {
      ReportSaveFailure(kHeaderWrite);
      return false;
    }
    if (!IsWritable(type)) {
      ReportSaveFailure(kRewrite);
      return false;
    }
    // The run fields are integers for delta types and floats for the others, so each group needs
    // its own update.
    if (IsDelta(type)) {
      UpdateIntegerTiming(header);
    } else {
      UpdateFloatTiming(header, points);
    }
  } else {
    // Used only when the data set has no header of its own; otherwise the kept header decides the
    // type. The bits stand for types 8, 30, 31 and 81, the lowest set bit wins, and 81 is the
    // default. Type 31 has no writer and is refused below.
    if ((options & (8 | 16 | 32 | 64)) == 0) options |= 64;
    const ULONG type = (options & 8) != 0 ? 8 : (options & 16) != 0 ? 30 : (options & 32) != 0 ? 31 : 81;
    if (!IsWritable(type)) {
      ReportSaveFailure(kRewrite);
      return false;
    }
    MadeRecord<ChemStationHeader> made(new ChemStationHeader);
    // The type has to be set before the other fields, since the header refuses access while its
    // type is unknown.
    if (made.get() == nullptr || !made->SetFileType(type)) {
      ReportSaveFailure(kHeaderWrite);
      return false;
    }
    made->SetText(kKindText, type == 8 || type == 81 ? "GC DATA FILE" : "AED DATA FILE", 19);
    if (type == 81) {
      UpdateFloatTiming(made.get(), points);
    } else {
      UpdateIntegerTiming(made.get());
    }
    made->SetText(kInstrument, "GC", 9);
    made->SetInt(kTypeCode, static_cast<LONG>(type));
    TagRef* names = Get(edttDATASET, edttSAMP_NAMES, nullptr);
    if (names != nullptr && names->GetType() == TAGREF_TYPE_NSTRING_CHAR) {
      auto* list = static_cast<NStringChar*>(names);
      char** first = list->GetNumElements() > 0 ? list->Ref(0) : nullptr;
      // At most 60 characters are kept: the length is min(characters + 1, 61) - 1.
      if (first != nullptr && *first != nullptr) made->SetText(kSampleName, *first, 61);
    }
    TagRef* mark = Get(edttDATASET, edttDATAMARK, nullptr);
    // Set only when the data set has no stamp of its own, so that the temporary one, and not the
    // stored one, is disposed of below.
    OriginStamp* fresh = nullptr;
    OriginStamp* stamp = mark != nullptr && mark->GetType() == TAGREF_TYPE_ORIGIN_STAMP
                             ? static_cast<OriginStamp*>(mark)
                             : (fresh = new OriginStamp);
    if (stamp != nullptr) {
      char text[kOriginStampMachineBlock] = {};
      stamp->GetMachineString(text, sizeof text);
      made->SetText(kUserText, text, 29);
      stamp->GetTimeString(text, sizeof text);
      made->SetText(kTimeText, text, 29);
    }
    if (fresh != nullptr) fresh->DeleteIfUntagged();
    made->SetInt(kFixedWord, 3);
    made->SetByte(kHeaderByte, 1);
    // The new header becomes part of the data set, so the next save finds and reuses it. It stays
    // there even if writing the file fails afterwards.
    if (!Commit(edttDATASET, edttCHEMSTAT_BUFFER, made.get(), true, nullptr)) {
      ReportSaveFailure(kHeaderWrite);
      return false;
    }
    header = made.get();  // the node holds it now
  }

  const ULONG type = header->GetFileType();
  const ULONG headerBytes = header->HeaderBytes();
  ReplacementFile file;
  // This first copy of the header reserves its space, so that the signal starts right behind it.
  if (!ReplacementFile::MayReplace(GetStream()) || !file.Begin(GetFileName(), nullptr) ||
      !WriteAll(file.Stream(), header->GetData(0, nullptr), headerBytes)) {
    ReportSaveFailure(kHeaderWrite);
    return false;
  }
  std::FILE* out = file.Stream();
  bool written = false;
  if (IsDelta(type)) {
    written = WriteDelta(out, header, x);
  } else if (type == 179) {
    written = WriteDoubles(out, header, x);
  } else {
    written = WriteSecondDifferences(out, header, x, options);
  }
  // The writers have already reported their own failure.
  if (!written) return false;
  // Taken before going back to the start, because after the second header write the position would
  // be the end of the header and not of the file.
  const off_t length = ftello(out);
  // The header must have kept its size, or this write would run into the signal. It brings in what
  // the writer set: run times, the factor and, for delta types, the block count.
  if (length < 0 || fseeko(out, 0, SEEK_SET) != 0 || !WriteAll(out, header->GetData(0, nullptr), headerBytes) ||
      !file.Commit(length, GetStream())) {
    ReportSaveFailure(kRewrite);
    return false;
  }
  return true;
}
