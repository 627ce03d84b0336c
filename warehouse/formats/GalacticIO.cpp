// GalacticIO: loading SPC files ("K" and "M" layouts) into a data set with
// their header record, the post-load and pre-save steps, and saving a data
// set as an SPC file of float values.
#include "warehouse/formats/GalacticIO.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include <strings.h>

#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/LittleEndian.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/OriginStamp.h"
#include "warehouse/Forest.h"
#include "warehouse/WarehouseCodes.h"
#include "warehouse/formats/FileFaults.h"
#include "warehouse/formats/GalacticHeader.h"
#include "warehouse/formats/MadeRecord.h"
#include "warehouse/formats/ReplacementFile.h"

namespace {

constexpr BYTE kVersionNew = 0x4B;  // "K"
constexpr BYTE kVersionOld = 0x4D;  // "M"
constexpr ULONG kOldHeaderBytes = 224;
constexpr ULONG kSubheaderBytes = 32;
constexpr ULONG kMaxSubfiles = 65536;
// Where the W-plane count stands in a "K" header.
constexpr ULONG kWPlanesAt = 316;
constexpr char kTypeName[] = "SPC";

// Flag bits of the published layout.
constexpr BYTE kShortValues = 0x01;    // 16-bit values
constexpr BYTE kChromatogram = 0x02;
constexpr BYTE kMultiFile = 0x04;      // several subfiles
constexpr BYTE kAxisLabels = 0x20;
constexpr BYTE kOwnXValues = 0x40;     // each subfile its own X values
constexpr BYTE kXValues = 0x80;        // X values given

// As a byte this is 0x80, which Save also puts in each subheader. It tells ParseSpectrum that the
// 32-bit words are floats and not scaled integers.
constexpr signed char kFloatExponent = -128;

// The C variables of the date parts, in the order of "TimeStamps".
constexpr const char* kDateNames[5] = {"!Year", "!Month", "!Day", "!Hour", "!Minute"};

// Pairs of (system code, SPC code).
struct UnitPair {
  USHORT system;
  BYTE spc;
};
// Both searches take the first match, so each code must stand once on its side of the table for a
// unit to survive a load and a save.
constexpr UnitPair kXUnits[] = {
    {10, 31}, {11, 3},  {12, 2},  {13, 29}, {14, 27}, {15, 28}, {20, 1},  {21, 13}, {30, 25}, {31, 24}, {32, 23},
    {33, 4},  {34, 5},  {35, 30}, {36, 11}, {37, 12}, {40, 6},  {41, 7},  {42, 8},  {43, 26}, {50, 18}, {51, 20},
    {52, 19}, {53, 21}, {60, 9},  {61, 14}, {70, 22}, {71, 17}, {72, 16}, {73, 10}, {80, 255}, {81, 15}};
constexpr UnitPair kYUnits[] = {
    {13, 8},   {20, 27},  {21, 28},  {22, 29},  {50, 6},   {51, 20},  {52, 19},  {53, 21},  {60, 5},
    {61, 9},   {65, 7},   {70, 4},   {71, 12},  {72, 13},  {73, 17},  {74, 18},  {75, 14},  {76, 11},
    {80, 1},   {81, 2},   {82, 3},   {83, 10},  {84, 16},  {85, 22},  {86, 23},  {87, 30},  {88, 128},
    {89, 129}, {90, 130}, {91, 131}, {100, 24}, {101, 25}, {102, 26}};

template <size_t N>
USHORT ToSystem(const UnitPair (&table)[N], BYTE spc) {
  // SPC code 0 becomes system code 1, while a code missing from the table becomes 0. On the way
  // back neither 1 nor 0 is in the table, so ToSpc gives 0 for both.
  if (spc == 0) return 1;
  for (const UnitPair& p : table) {
    if (p.spc == spc) return p.system;
  }
  return 0;
}

template <size_t N>
BYTE ToSpc(const UnitPair (&table)[N], USHORT system) {
  for (const UnitPair& p : table) {
    if (p.system == system) return p.spc;
  }
  return 0;
}

// A record whose numbers NVectorFloat::GetFrom reads (null otherwise).
NArray* Numbers(TagRef* t) {
  if (t == nullptr) return nullptr;
  switch (t->GetType()) {
    case TAGREF_TYPE_NVECTOR_USHORT:
    case TAGREF_TYPE_NVECTOR_INT:
    case TAGREF_TYPE_NVECTOR_FLOAT:
    case TAGREF_TYPE_NVECTOR_DOUBLE:
    case TAGREF_TYPE_NSTRING_CHAR:
      return static_cast<NArray*>(t);
    default:
      return nullptr;
  }
}

float ValueAt(NArray* a, ULONG i) {
  const ULONG index[1] = {i};
  return NVectorFloat::GetFrom(a, index, 1);
}

// The number of samples of a data array of 1 to 3 dimensions.
ULONG SamplesOf(NArray* x) {
  switch (x->GetNumDims()) {
    case 1: return 1;
    case 2: return x->GetHighMark(1);
    case 3: return x->GetHighMark(2);
    default: return 0;
  }
}

void PutFloat(BYTE* p, float v) { le_Store32(p, std::bit_cast<ULONG>(v)); }
float GetFloat(const BYTE* p) { return std::bit_cast<float>(le_Load32(p)); }

// The file name after its last folder separator, without a final ".spc".
std::string BaseName(const char* path) {
  std::string name = path != nullptr ? path : "";
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // The ending is compared without regard to case, so "C:\data\Run.SPC" gives "Run". Other endings
  // stay part of the name.
  if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".spc") == 0) name.resize(name.size() - 4);
  return name;
}

bool WriteAll(std::FILE* f, const void* data, size_t n) { return n == 0 || std::fwrite(data, n, 1, f) == 1; }

}  // namespace

GalacticIO::GalacticIO(Storage* storage) : BufferedIO(storage) {}

GalacticIO::~GalacticIO() = default;

USHORT GalacticIO::SystemXUnit(BYTE spc) { return ToSystem(kXUnits, spc); }
USHORT GalacticIO::SystemYUnit(BYTE spc) { return ToSystem(kYUnits, spc); }
BYTE GalacticIO::SpcXUnit(USHORT system) { return ToSpc(kXUnits, system); }
BYTE GalacticIO::SpcYUnit(USHORT system) { return ToSpc(kYUnits, system); }

// ---- spectra between buffers and arrays -------------------------------------------------

namespace {

// The index list of point i of a spectrum: (i, sample) or (plane, i, sample).
struct SpectrumIndex {
  ULONG index[3];
  ULONG dims;
  ULONG pointDim;
  // The point index stands first in two dimensions and second in three, where the plane comes
  // before it. The fixed indices are set once, and At changes only the point.
  SpectrumIndex(ULONG d, ULONG plane, ULONG sample) : index{}, dims(d), pointDim(d == 3 ? 1 : 0) {
    if (d == 3) {
      index[0] = plane;
      index[2] = sample;
    } else {
      index[1] = sample;
    }
  }
  // The pointer leads into this object, so the next call of At changes what an earlier result
  // shows.
  const ULONG* At(ULONG i) {
    index[pointDim] = i;
    return index;
  }
};

// The point count of a spectrum of the array, or 0 (after error 10175 with
// `bad` or `range`) when the array or the plane and sample do not fit.
ULONG SpectrumPoints(NArray* array, ULONG plane, ULONG sample, const char* bad, const char* range) {
  const ULONG dims = array->GetNumDims();
  if (dims != 2 && dims != 3) {
    err_DeclareCode(bad, ERR_CODE_PROGRAM_ERROR);
    return 0;
  }
  const ULONG points = array->GetHighMark(dims == 3 ? 1 : 0);
  const bool inside = sample < array->GetHighMark(dims - 1) && (dims == 2 || plane < array->GetHighMark(0));
  if (points == 0 || !inside) {
    err_DeclareCode(range, ERR_CODE_PROGRAM_ERROR);
    return 0;
  }
  return points;
}

}  // namespace

// Copies one spectrum into its column of the array. The source must hold as many values as the
// array has points, since its length is not passed and cannot be checked here.
bool GalacticIO::TransferSpectrum0(NVectorFloat* array, ULONG plane, ULONG sample, const float* source) {
  if (array == nullptr || source == nullptr) {
    err_DeclareCode("Storvik GalacticIO::TransferSpectrum0 (missing parmeter)", ERR_CODE_PROGRAM_ERROR);
    return false;
  }
  const ULONG points = SpectrumPoints(array, plane, sample, "Storvik GalacticIO::TransferSpectrum0 (bad pDest)",
                                      "Storvik GalacticIO::TransferSpectrum0 (Begin traversal)");
  if (points == 0) return false;
  SpectrumIndex at(array->GetNumDims(), plane, sample);
  for (ULONG i = 0; i < points; ++i) {
    float* v = NVectorFloat::RefIn(array, at.At(i), at.dims);
    if (v == nullptr) return false;
    *v = source[i];
  }
  return true;
}

// The way back for Save: GetFrom converts the element type, so integer and double arrays come out
// as floats. The destination must have room for all points of the array.
bool GalacticIO::TransferSpectrum1(float* destination, ULONG plane, ULONG sample, NArray* array) {
  if (array == nullptr || destination == nullptr) {
    err_DeclareCode("Storvik GalacticIO::TransferSpectrum1 (missing parmeter)", ERR_CODE_PROGRAM_ERROR);
    return false;
  }
  const ULONG points = SpectrumPoints(array, plane, sample, "Storvik GalacticIO::TransferSpectrum1 (bad pSrc)",
                                      "Storvik GalacticIO::TransferSpectrum1 (Begin traversal)");
  if (points == 0) return false;
  SpectrumIndex at(array->GetNumDims(), plane, sample);
  for (ULONG i = 0; i < points; ++i) destination[i] = NVectorFloat::GetFrom(array, at.At(i), at.dims);
  return true;
}

// ---- load ---------------------------------------------------------------------------------

bool GalacticIO::ParseHeader(GalacticHeader* header, ULONG* dataOffset, ULONG* oldSubfiles) {
  static const char kSource[] = "Storvik GalacticIO::ParseHeader";
  const ULONGLONG size = static_cast<ULONGLONG>(m_pEnd - m_pBuffer);
  const BYTE* b = m_pBuffer;
  // The version is in byte 1, so two bytes must be there before the layout can be chosen.
  if (size < 2) {
    filefaults::HeaderCut(*this, kSource, size, kOldHeaderBytes);
    return false;
  }
  if (b[1] == kVersionNew) {
    if (size < GalacticHeader::kHeaderBytes) {
      filefaults::HeaderCut(*this, kSource, size, GalacticHeader::kHeaderBytes);
      return false;
    }
    header->SetHeaderBytes(b);
    *dataOffset = GalacticHeader::kHeaderBytes;
    *oldSubfiles = 0;
    return true;
  }
  if (b[1] != kVersionOld) {
    filefaults::NotThisType(*this, kSource, kTypeName);
    return false;
  }
  if (size < kOldHeaderBytes) {
    filefaults::HeaderCut(*this, kSource, size, kOldHeaderBytes);
    return false;
  }
  // The older layout, field by field.
  const BYTE flags = b[0];
  const auto exponent = static_cast<SHORT>(b[2] | b[3] << 8);
  const float points = GetFloat(b + 4);
  // Truncated to an integer: a count that is no finite 32-bit number has
  // no integer (nor any data that could follow it).
  if (!std::isfinite(points) || points < 0.0f || points >= 2147483648.0f) {
    filefaults::HeaderValue(*this, kSource, 4, le_Load32(b + 4), 0, 0x7FFFFFFF);
    return false;
  }
  const auto count = static_cast<LONG>(points);
  header->SetFlags(flags);
  // The old version stays in the record for now: LoadDataSet learns from it that the halves of the
  // integers are swapped, and changes it to "K" at the end.
  header->SetVersion(kVersionOld);
  // The 16-bit exponent must fit a signed byte. Values below -128 become -127 and not -128,
  // because -128 would mark the data as floats: -300 gives -127, 200 gives 127.
  header->SetExponent(exponent >= 128 ? 127 : exponent < -128 ? -127 : static_cast<signed char>(exponent));
  header->SetPointCount(static_cast<ULONG>(count));
  header->SetXRange(GetFloat(b + 8), GetFloat(b + 12));
  header->SetXUnit(b[16]);
  header->SetYUnit(b[17]);
  // The low 12 bits are the year and the top 4 the Z unit: 0x27CF is unit 2 and year 0x7CF, which
  // is 1999.
  const USHORT word = static_cast<USHORT>(b[18] | b[19] << 8);
  header->SetZUnit(static_cast<BYTE>(word >> 12));
  header->SetYear(word & 0xFFF);
  header->SetMonth(b[20]);
  header->SetDay(b[21]);
  header->SetHour(b[22]);
  header->SetMinute(b[23]);
  // The ninth byte stays 0 and ends the text when all 8 bytes of the field are in use.
  char resolution[9] = {};
  std::memcpy(resolution, b + 24, 8);
  header->SetResolution(resolution);
  header->SetPeakPoint(static_cast<USHORT>(b[32] | b[33] << 8));
  // One byte more than the field, so the text ends even when the field is full. SetComment then
  // keeps at most 159 characters of it.
  char comment[161] = {};
  std::memcpy(comment, b + 64, 160);
  header->SetComment(comment);
  *dataOffset = kOldHeaderBytes;
  *oldSubfiles = 1;
  // With 16-bit values and 100 points a subfile takes 32 + 200 = 232 bytes, so a file of 1000
  // bytes has (1000 - 224) / 232 = 3. The subheader keeps the divisor above 0 even when the count
  // is 0.
  if ((flags & kMultiFile) != 0) {
    // The older layout counts no subfiles: the file holds as many as fit
    // (bytes after the last whole one are not read).
    const ULONGLONG each = kSubheaderBytes + ((flags & kShortValues) != 0 ? 2ull : 4ull) * static_cast<ULONG>(count);
    *oldSubfiles = static_cast<ULONG>((size - kOldHeaderBytes) / each);
  }
  header->SetSubfileCount(*oldSubfiles);
  return true;
}

// Reads a block of float X values and moves the offset behind it. On failure the offset stays
// where it was.
bool GalacticIO::ParseXValues(ULONGLONG* offset, ULONG points, NVectorFloat* out) {
  static const char kSource[] = "Storvik GalacticIO::ParseXValues";
  if (out == nullptr || out->GetNumDims() != 1 || out->GetHighMark(0) < points) {
    err_DeclareCode(kSource, DWERR_STORAGE_ERROR);
    return false;
  }
  const ULONGLONG size = static_cast<ULONGLONG>(m_pEnd - m_pBuffer);
  // The offset is compared first, because size - *offset would wrap to a huge number if the offset
  // lay behind the end.
  if (*offset > size || size - *offset < 4ull * points) {
    filefaults::ValuesCut(*this, kSource, size, points, 4, *offset);
    return false;
  }
  float* x = reinterpret_cast<float*>(out->GetData());
  for (ULONG i = 0; i < points; ++i) x[i] = GetFloat(m_pBuffer + *offset + 4ull * i);
  *offset += 4ull * points;
  return true;
}

// Turns the values of one subfile into floats and moves the offset behind them. The output vector
// must already have room for all points, since it is written through its raw pointer.
bool GalacticIO::ParseSpectrum(ULONGLONG* offset, ULONG points, BYTE flags, signed char exponent, bool oldLayout,
                               std::vector<float>* out) {
  const ULONGLONG size = static_cast<ULONGLONG>(m_pEnd - m_pBuffer);
  const ULONG width = (flags & kShortValues) != 0 ? 2 : 4;
  if (*offset > size || size - *offset < static_cast<ULONGLONG>(width) * points) {
    filefaults::ValuesCut(*this, "Storvik GalacticIO::ParseSpectrum", size, points, width, *offset);
    return false;
  }
  const BYTE* p = m_pBuffer + *offset;
  float* y = out->data();
  if (width == 2) {
    for (ULONG i = 0; i < points; ++i) {
      const auto v = static_cast<SHORT>(p[2 * i] | p[2 * i + 1] << 8);
      // The value is a fraction scaled by a power of two: 16384 with exponent 2 is 16384 x 2^-14 =
      // 1.
      y[i] = static_cast<float>(std::ldexp(static_cast<double>(v), exponent - 16));
    }
  } else if (exponent == kFloatExponent) {
    for (ULONG i = 0; i < points; ++i) y[i] = GetFloat(p + 4 * i);
  } else {
    for (ULONG i = 0; i < points; ++i) {
      ULONG word = le_Load32(p + 4 * i);
      // In the older layout 0x00010002 becomes 0x00020001.
      if (oldLayout) word = word << 16 | word >> 16;  // the halves are the other way round
      // The same scaling with 32 bits: 0x40000000 with exponent 3 is 2^30 x 2^-29 = 2. The word is
      // made signed first so that negative values keep their sign.
      y[i] = static_cast<float>(std::ldexp(static_cast<double>(static_cast<LONG>(word)), exponent - 32));
    }
  }
  *offset += static_cast<ULONGLONG>(width) * points;
  return true;
}

// The header and the arrays stay in local holders until the Commit chain at the end, so a file
// refused on the way stores none of them. The counts are checked against the file size before the
// large arrays are made.
bool GalacticIO::LoadDataSet() {
  static const char kSource[] = "Storvik GalacticIO::LoadDataSet";
  static const char kSubheader[] = "Storvik GalacticIO::ParseSubHeader";
  const ULONGLONG size = static_cast<ULONGLONG>(m_pEnd - m_pBuffer);
  MadeRecord<GalacticHeader> header(new GalacticHeader);
  if (header.get() == nullptr) {
    ReportLoadFailure(kSource);
    return false;
  }
  ULONG dataOffset = 0;
  ULONG oldSubfiles = 0;
  if (!ParseHeader(header.get(), &dataOffset, &oldSubfiles)) return false;
  const bool oldLayout = header->GetVersion() == kVersionOld;
  const BYTE flags = header->GetFlags();

  MadeRecord<NVectorUShort> date(new NVectorUShort(1, 5));
  if (date.get() == nullptr || date->GetHighMark(0) != 5) {
    ReportLoadFailure(kSource);
    return false;
  }
  const ULONG parts[5] = {header->GetYear(), header->GetMonth(), header->GetDay(), header->GetHour(),
                          header->GetMinute()};
  for (ULONG i = 0; i < 5; ++i) date->Set(static_cast<USHORT>(parts[i]), i);

  // X axis and point count.
  ULONG points = header->GetPointCount();
  const bool givenX = (flags & kXValues) != 0;
  // The flag for own X values counts only together with the one for given X values.
  const bool ownX = givenX && (flags & kOwnXValues) != 0;
  if (ownX) {
    if ((flags & kMultiFile) != 0) {
      filefaults::UnreadLayout(*this, kSource, flags, 0);
      return false;
    }
    // The point count is read from the subheader just below, so the subheader must lie inside the
    // file first.
    if (size < dataOffset + kSubheaderBytes) {
      filefaults::BlockCut(*this, kSubheader, size, kSubheaderBytes, dataOffset);
      return false;
    }
    points = le_Load32(m_pBuffer + dataOffset + 16);
  }

  // Shape.
  ULONG planes = 1;
  ULONG perPlane = 1;
  ULONG wPlanes = 0;
  if ((flags & kMultiFile) != 0) {
    const ULONG subfiles = oldLayout ? oldSubfiles : header->GetSubfileCount();
    wPlanes = oldLayout ? 0 : header->GetWPlaneCount();
    if (subfiles == 0) {
      filefaults::NoPoints(*this, kSource, points, 0);
      return false;
    }
    // More planes than subfiles would leave 0 subfiles for each plane.
    if (wPlanes > subfiles) {
      filefaults::HeaderValue(*this, kSource, kWPlanesAt, wPlanes, 0, subfiles);
      return false;
    }
    planes = wPlanes > 0 ? wPlanes : 1;
    // Twelve subfiles in 3 planes give 4 for each plane. The division drops a remainder, so 13
    // subfiles give 4 as well.
    perPlane = wPlanes > 0 ? subfiles / wPlanes : subfiles;
  }

  // Everything the counts promise must lie in the file before anything is
  // made for it: each point takes at least two bytes, each subfile its
  // subheader (so the products below stay far inside 64 bits).
  const ULONGLONG width = (flags & kShortValues) != 0 ? 2 : 4;
  const ULONGLONG subfiles = static_cast<ULONGLONG>(planes) * perPlane;
  if (points == 0) {
    filefaults::NoPoints(*this, kSource, points, subfiles);
    return false;
  }
  const ULONGLONG xBytes = givenX ? 4ull * points : 0;
  // With 1000 float points, a shared X block and 3 subfiles in a "K" file, each subfile takes 32 +
  // 4000 = 4032 bytes. The first starts at 512 + 4000 = 4512, so the file needs at least 4512 +
  // 12096 = 16608 bytes.
  const ULONGLONG perSubfile = kSubheaderBytes + width * points + (ownX ? xBytes : 0);
  const ULONGLONG firstSubfile = dataOffset + (ownX ? 0 : xBytes);
  // The first two tests keep the product below far inside 64 bits.
  if (points > size / 2 || subfiles > size / kSubheaderBytes || firstSubfile + subfiles * perSubfile > size) {
    filefaults::SpectraCut(*this, kSource, size, subfiles, perSubfile, firstSubfile);
    return false;
  }

  MadeRecord<NVectorFloat> x(new NVectorFloat(1, points));
  // The array has three dimensions as soon as the header counts W planes, even a single one.
  // Otherwise it is (points, samples).
  MadeRecord<NVectorFloat> y(wPlanes > 0 ? new NVectorFloat(3, planes, points, perPlane)
                                   : new NVectorFloat(2, points, perPlane));
  MadeRecord<NVectorFloat> z(new NVectorFloat(1, perPlane));
  MadeRecord<NVectorFloat> w(wPlanes > 0 ? new NVectorFloat(1, planes) : nullptr);
  std::vector<float> spectrum;
  try {
    spectrum.resize(points);
  } catch (const std::bad_alloc&) {
    // reported below with the arrays
  }
  if (x.get() == nullptr || y.get() == nullptr || z.get() == nullptr || (wPlanes > 0 && w.get() == nullptr) ||
      x->GetHighMark(0) != points || y->GetNumElements() != subfiles * points || z->GetHighMark(0) != perPlane ||
      spectrum.size() != points) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }

  // A shared X block lies between the header and the first subheader, and reading it moves the
  // offset to that subheader. In a file with own X values the block comes after the subheader
  // instead.
  ULONGLONG offset = dataOffset;
  if (givenX && !ownX) {
    if (!ParseXValues(&offset, points, x.get())) return false;
  } else if (!givenX) {
    // Evenly spaced, summed in double precision.
    const double first = header->GetFirstX();
    // 101 points from 400 to 500 give a step of 1. A single point has no interval, and the test
    // avoids dividing by 0.
    const double step = points > 1 ? (header->GetLastX() - first) / (points - 1) : 0.0;
    float* out = reinterpret_cast<float*>(x->GetData());
    double value = first;
    for (ULONG i = 0; i < points; ++i) {
      if (i > 0) value += step;
      out[i] = static_cast<float>(value);
    }
  }

  const signed char fileExponent = header->GetExponent();
  const float wIncrement = header->GetWIncrement();
  float wValue = 0.0f;
  for (ULONG p = 0; p < planes; ++p) {
    for (ULONG j = 0; j < perPlane; ++j) {
      if (offset > size || size - offset < kSubheaderBytes) {
        filefaults::BlockCut(*this, kSubheader, size, kSubheaderBytes, offset);
        return false;
      }
      const BYTE* sub = m_pBuffer + offset;
      offset += kSubheaderBytes;
      if (planes > 1 && j == 0) {
        // The first plane takes its W value from its subheader. Later planes add the increment if
        // there is one and read their own subheader if not: a start of 2 with increment 0.5 gives
        // 2, 2.5, 3.
        wValue = p == 0 || wIncrement == 0.0f ? GetFloat(sub + 24) : wValue + wIncrement;
        w->Set(wValue, p);
      }
      // The Z values are taken from the first plane and serve for all planes.
      if (p == 0) z->Set(GetFloat(sub + 4), j);
      // A count of 0 means the count of the whole file, and Save writes it that way. Any other
      // number must agree, because all spectra share one array and one X axis.
      const ULONG subPoints = le_Load32(sub + 16);
      if (subPoints != 0 && subPoints != points) {
        filefaults::PointMismatch(*this, "Storvik GalacticIO::LoadDataSet (Missmatching columns)", p * perPlane + j + 1,
                                  subPoints, points);
        return false;
      }
      if (ownX && !ParseXValues(&offset, points, x.get())) return false;
      // In a file of several subfiles each one has its own exponent in byte 1 of its subheader.
      // The exponent of the main header applies to a single spectrum.
      const signed char exponent = (flags & kMultiFile) != 0 ? static_cast<signed char>(sub[1]) : fileExponent;
      if (!ParseSpectrum(&offset, points, flags, exponent, oldLayout, &spectrum)) return false;
      // The column comes from the index stored in the subheader, not from the place in the file.
      // With 4 samples in each plane, index 6 goes to sample 2.
      const ULONG index = static_cast<ULONG>(sub[2] | sub[3] << 8);
      if (!TransferSpectrum0(y.get(), p, index % perPlane, spectrum.data())) return false;
    }
  }

  if (!SetUnits(SystemXUnit(header->GetXUnit()), SystemYUnit(header->GetYUnit()))) return false;

  // The log block, taken whole (some files end exactly where it ends).
  if (const ULONG log = header->GetLogOffset(); log != 0) {
    static const char kLogMissing[] = "Storvik GalacticIO::LoadDataSet (Log missing)";
    // The size is tested first so that the subtraction cannot wrap. After this test the size word
    // read below lies inside the file.
    if (size < GalacticHeader::kLogHeaderBytes || log > size - GalacticHeader::kLogHeaderBytes) {
      filefaults::BlockCut(*this, kLogMissing, size, GalacticHeader::kLogHeaderBytes, log);
      return false;
    }
    const ULONG bytes = le_Load32(m_pBuffer + log);
    if (bytes < GalacticHeader::kLogHeaderBytes) {
      filefaults::HeaderValue(*this, kLogMissing, log, bytes, GalacticHeader::kLogHeaderBytes, size - log);
      return false;
    }
    if (bytes > size - log) {
      filefaults::BlockCut(*this, kLogMissing, size, bytes, log);
      return false;
    }
    if (!header->SetLogFromMemory(m_pBuffer + log, bytes)) {
      ReportLoadFailure(kSource);
      return false;
    }
  }
  // The record now has the "K" layout whatever the file had, and Save writes its bytes out as they
  // stand.
  header->SetVersion(kVersionNew);

  // Parents come before what hangs below them: the X data before the X axis, the metadata node
  // before its time stamps. The chain stops at the first failure. The Z values go in as sample
  // names here, and QuorlanePostLoad moves them to a Y variable.
  const bool stored = Commit(edttDATASET, edttXVAR_DATA, y.get(), true, nullptr) &&
                      (wPlanes == 0 || Commit(edttDATASET, edttSLICE_NAMES, w.get(), true, nullptr)) &&
                      Commit(edttXVAR_DATA, edttVAR_NAMES, x.get(), true, nullptr) &&
                      Commit(edttDATASET, edttSAMP_NAMES, z.get(), true, nullptr) &&
                      Commit(edttDATASET, edttMETA_DATA, nullptr, true, nullptr) &&
                      CommitName(edttMETA_DATA, edttNAME_DEFINED, date.get(), "TimeStamps") &&
                      Commit(edttDATASET, edttGALACTIC_BUFFER, header.get(), true, nullptr);
  if (!stored) ReportLoadFailure(kSource);
  return stored;
}

bool GalacticIO::Load(ULONG /*flags*/) {
  if (!StartDataSetLoad("Storvik GalacticIO::Load", "Storvik GalacticIO::Load")) return false;
  const bool ok = LoadDataSet();
  FreeBuffer();
  return ok;
}

// ---- post-load and pre-save -----------------------------------------------------------------

bool GalacticIO::QuorlanePostLoad(ULONG flags) {
  static const char kSource[] = "Storvik GalacticIO::QuorlanePostLoad";
  NArray* x = Numbers(Get(edttDATASET, edttXVAR_DATA, nullptr));
  if (x == nullptr) return false;
  const ULONG samples = SamplesOf(x);

  if (NArray* stamps = Numbers(Get(edttMETA_DATA, edttNAME_DEFINED, "TimeStamps"));
      stamps != nullptr && stamps->GetNumDims() == 1) {
    MadeRecord<NVectorFloat> c(new NVectorFloat(2, 5, samples));
    MadeRecord<NStringChar> names(new NStringChar(1, 5));
    if (c.get() == nullptr || names.get() == nullptr || c->GetNumElements() != 5 * samples) {
      ReportLoadFailure(kSource);
      return false;
    }
    for (ULONG d = 0; d < 5; ++d) {
      // A stamp array with fewer than five parts gives 0 for the missing ones. Each sample gets
      // the same date, since the file has one.
      const float value = d < stamps->GetHighMark(0) ? ValueAt(stamps, d) : 0.0f;
      for (ULONG s = 0; s < samples; ++s) c->Set(value, d, s);
      names->Set(kDateNames[d], d);
    }
    if (!Commit(edttDATASET, edttCVAR_DATA, c.get(), true, nullptr) ||
        !Commit(edttCVAR_DATA, edttVAR_NAMES, names.get(), true, nullptr)) {
      ReportLoadFailure(kSource);
      return false;
    }
  }

  // The Z values must be copied before the sample names are stored further down, because both use
  // the same node. Names that are already text are left out by the type test.
  TagRef* zData = Get(edttDATASET, edttSAMP_NAMES, nullptr);
  if (zData != nullptr && zData->GetType() == TAGREF_TYPE_NVECTOR_FLOAT &&
      static_cast<NArray*>(zData)->GetNumDims() == 1) {
    auto* z = static_cast<NVectorFloat*>(zData);
    const ULONG n = z->GetHighMark(0);
    MadeRecord<NVectorFloat> yv(new NVectorFloat(2, 1, n));
    MadeRecord<NStringChar> names(new NStringChar(1, 1));
    if (yv.get() == nullptr || names.get() == nullptr || yv->GetNumElements() != n) return false;
    for (ULONG s = 0; s < n; ++s) yv->Set(ValueAt(z, s), 0, s);
    names->Set("SPCZValue", 0);
    if (!Commit(edttDATASET, edttYVAR_DATA, yv.get(), true, nullptr) ||
        !Commit(edttYVAR_DATA, edttVAR_NAMES, names.get(), true, nullptr)) {
      return false;
    }
  }

  // Sample names after the file.
  const std::string base = BaseName(GetFileName());
  MadeRecord<NStringChar> sampleNames(new NStringChar(1, samples));
  if (sampleNames.get() == nullptr || sampleNames->GetHighMark(0) != samples) {
    ReportLoadFailure(kSource);
    return false;
  }
  // The numbers are padded to the width of the largest, so that names sort in order: 12 samples of
  // "Run" are "Run_01" to "Run_12". A single sample keeps the bare name.
  const int digits = static_cast<int>(std::to_string(samples).size());
  for (ULONG s = 0; s < samples; ++s) {
    std::string name = base;
    if (samples > 1) {
      char number[32];
      std::snprintf(number, sizeof number, "_%.*u", digits, static_cast<unsigned>(s + 1));
      name += number;
    }
    sampleNames->Set(name.c_str(), s);
  }
  if (!Commit(edttDATASET, edttSAMP_NAMES, sampleNames.get(), true, nullptr)) {
    ReportLoadFailure(kSource);
    return false;
  }
  return BaseIO::QuorlanePostLoad(flags);
}

// Brings the data set into the form Save expects: time stamps in the metadata, Z values as sample
// names and an X axis that is not flat.
bool GalacticIO::QuorlanePreSave(ULONG /*flags*/) {
  static const char kSource[] = "Storvik GalacticIO::QuorlanePreSave";
  NArray* x = Numbers(Get(edttDATASET, edttXVAR_DATA, nullptr));
  if (x == nullptr) return false;
  const ULONG samples = SamplesOf(x);

  // The time stamps from the C variables "!Year" ... "!Minute".
  auto* cNames = Get(edttCVAR_DATA, edttVAR_NAMES, nullptr);
  // Existing time stamps win, and the C variables are read only when there are none.
  if (Get(edttMETA_DATA, edttNAME_DEFINED, "TimeStamps") == nullptr && cNames != nullptr &&
      cNames->GetType() == TAGREF_TYPE_NSTRING_CHAR) {
    auto* names = static_cast<NStringChar*>(cNames);
    NArray* c = Numbers(Get(edttDATASET, edttCVAR_DATA, nullptr));
    MadeRecord<NVectorUShort> stamps(new NVectorUShort(1, 5));
    if (stamps.get() == nullptr || stamps->GetHighMark(0) != 5 ||
        !Commit(edttDATASET, edttMETA_DATA, nullptr, true, nullptr)) {
      ReportSaveFailure(kSource);
      return false;
    }
    for (ULONG d = 0; d < 5; ++d) {
      for (ULONG v = 0; names->GetNumDims() == 1 && v < names->GetHighMark(0); ++v) {
        const char* name = *names->Ref(v);
        if (name == nullptr || std::strcmp(name, kDateNames[d]) != 0) continue;
        // The date is taken from the first sample, since the file has room for one.
        if (c != nullptr && c->GetNumDims() == 2 && v < c->GetHighMark(0) && c->GetHighMark(1) > 0) {
          const ULONG index[2] = {v, 0};
          // C variables are floats, so the value is rounded and held within the range of USHORT
          // before the cast: 11.6 becomes 12 and -3 becomes 0.
          const double value = std::round(NVectorFloat::GetFrom(c, index, 2));
          stamps->Set(static_cast<USHORT>(std::clamp(value, 0.0, 65535.0)), d);
        }
        // The first variable of that name ends the search, even if it had no usable value.
        break;
      }
    }
    if (!CommitName(edttMETA_DATA, edttNAME_DEFINED, stamps.get(), "TimeStamps")) return false;
  }

  // The Z values: the Y variable "SPCZValue", else 0, 1, 2, ...
  ULONG perPlane = samples;
  MadeRecord<NVectorFloat> z(new NVectorFloat(1, perPlane));
  if (z.get() == nullptr || z->GetHighMark(0) != perPlane) {
    ReportSaveFailure(kSource);
    return false;
  }
  for (ULONG s = 0; s < perPlane; ++s) z->Set(static_cast<float>(s), s);
  NArray* y = Numbers(Get(edttDATASET, edttYVAR_DATA, nullptr));
  TagRef* yNames = y != nullptr ? Get(edttYVAR_DATA, edttVAR_NAMES, nullptr) : nullptr;
  if (y != nullptr && y->GetNumDims() == 2 && yNames != nullptr && yNames->GetType() == TAGREF_TYPE_NSTRING_CHAR) {
    auto* names = static_cast<NStringChar*>(yNames);
    for (ULONG v = 0; names->GetNumDims() == 1 && v < names->GetHighMark(0) && v < y->GetHighMark(0); ++v) {
      const char* name = *names->Ref(v);
      // This name is found in any mix of upper and lower case, unlike the date names above, which
      // must match exactly.
      if (name == nullptr || strcasecmp(name, "SPCZValue") != 0) continue;
      // When the Y data have fewer samples than the X data, the remaining Z values keep their
      // running number.
      for (ULONG s = 0; s < perPlane && s < y->GetHighMark(1); ++s) {
        const ULONG index[2] = {v, s};
        z->Set(NVectorFloat::GetFrom(y, index, 2), s);
      }
      break;
    }
  }
  // This replaces the sample names in the warehouse by numbers, which Save then writes into the
  // subheaders.
  if (!Commit(edttDATASET, edttSAMP_NAMES, z.get(), true, nullptr)) return false;

  // X values whose first and last are equal become 1, 2, ..., n.
  TagRef* xNames = Get(edttXVAR_DATA, edttVAR_NAMES, nullptr);
  if (xNames != nullptr && xNames->GetType() == TAGREF_TYPE_NVECTOR_FLOAT) {
    auto* values = static_cast<NVectorFloat*>(xNames);
    const ULONG n = values->GetNumElements();
    if (values->GetNumDims() == 1 && n > 0 && values->Get(0) == values->Get(n - 1)) {
      for (ULONG i = 0; i < n; ++i) values->Set(static_cast<float>(i + 1), i);
      // The axis was changed in place and not through Commit, so the forest has to be told that
      // the node has new data.
      if (Forest* forest = GetForest()) {
        const EXTERN_DATA_WAREHOUSE_ID xNode = forest->FindDescendant(edttXVAR_DATA, GetRoot());
        if (xNode != 0) forest->DataChanged(forest->FindChild(edttVAR_NAMES, xNode));
      }
    }
  }
  return true;
}

// ---- save ---------------------------------------------------------------------------------

bool GalacticIO::WriteLog(std::FILE* out, GalacticHeader* header, const char* source) {
  // The origin stamp of the data set, or one made now.
  TagRef* mark = Get(edttDATASET, edttDATAMARK, nullptr);
  // Remembers whether the stamp was made here. A stamp that belongs to the data set must not be
  // deleted below.
  OriginStamp* made = nullptr;
  OriginStamp* stamp = mark != nullptr && mark->GetType() == TAGREF_TYPE_ORIGIN_STAMP ? static_cast<OriginStamp*>(mark)
                                                                                       : (made = new OriginStamp);
  if (stamp == nullptr) return false;
  char line[4096] = {};
  size_t used = 0;
  auto add = [&](const char* piece) {
    if (piece == nullptr) return;
    // A piece that does not fit is cut. used never exceeds 4095, so the subtraction cannot wrap.
    const size_t n = std::min(std::strlen(piece), sizeof line - 1 - used);
    std::memcpy(line + used, piece, n);
    used += n;
  };
  char text[kOriginStampMachineBlock] = {};
  add("Modified by Velmarin Software ");
  stamp->GetTimeString(text, sizeof text);
  add(text);
  add("\r\n  Authentication Source:");
  stamp->GetHostString1(text, sizeof text);
  add(text);
  add("  ID:");
  stamp->GetHostString2(text, sizeof text);
  add(text);
  add("\r\n  User Login ID:");
  stamp->GetMachineString(text, sizeof text);
  add(text);
  add("\r\n");
  if (made != nullptr) made->DeleteIfUntagged();

  const off_t position = ftello(out);
  // The header keeps the log position in 32 bits, so a file already longer than that cannot take a
  // log.
  if (position < 0 || position > 0xFFFFFFFFLL || !header->AppendLog(line, static_cast<ULONG>(used))) {
    ReportSaveFailure(source);
    return false;
  }
  // This must follow AppendLog, which sets the field to 1.
  header->SetLogOffset(static_cast<ULONG>(position));
  NVectorChar* log = header->GetLog();
  if (log == nullptr || !WriteAll(out, log->GetData(), log->GetNumElements())) {
    ReportSaveFailure(source);
    return false;
  }
  return true;
}

// Writes the data set as a "K" file of float values with one shared X block: header, X values, a
// subheader and spectrum for each sample, then the log. Shapes and sizes are checked first, and
// the header is written twice because the log position is known only at the end.
bool GalacticIO::Save(ULONG /*flags*/) {
  auto fail = [this](const char* word) {
    ReportSaveFailure((std::string("Storvik GalacticIO::Save ") + word).c_str());
    return false;
  };
  if (GetStream() == nullptr) return fail("{missing stream}");
  if (GetForest() == nullptr || EnsureRootLabel(edttDATASET) != edttDATASET) return fail("{wrong DW node}");
  NArray* x = Numbers(Get(edttDATASET, edttXVAR_DATA, nullptr));
  // Numbers lets strings through, so text as X data is refused separately.
  if (x == nullptr || x->GetType() == TAGREF_TYPE_NSTRING_CHAR) return fail("{missing X data}");

  // Shape: (points), (points, samples) or (planes, points, samples).
  const ULONG dims = x->GetNumDims();
  ULONG planes = 1;
  ULONG points = 0;
  ULONG perPlane = 1;
  NArray* wValues = nullptr;
  switch (dims) {
    case 1: points = x->GetHighMark(0); break;
    case 2:
      points = x->GetHighMark(0);
      perPlane = x->GetHighMark(1);
      break;
    case 3:
      planes = x->GetHighMark(0);
      points = x->GetHighMark(1);
      perPlane = x->GetHighMark(2);
      wValues = Numbers(Get(edttDATASET, edttSLICE_NAMES, nullptr));
      // Each plane needs its own W value, which goes into the subheaders.
      if (wValues == nullptr || wValues->GetNumDims() != 1 || wValues->GetHighMark(0) != planes) {
        return fail("{missing SliceNames}");
      }
      break;
    default: return fail("{wrong dimensionality}");
  }
  if (points == 0 || planes == 0 || perPlane == 0) return fail("{wrong dimensionality}");
  const ULONGLONG total = static_cast<ULONGLONG>(planes) * perPlane;
  // The product is formed in 64 bits so that it cannot wrap. At most 65535 subfiles remain, so the
  // highest index is 65534 and fits the 16 bits it has in a subheader.
  if (total >= kMaxSubfiles) return fail("{data too large}");

  NArray* xValues = Numbers(Get(edttXVAR_DATA, edttVAR_NAMES, nullptr));
  if (xValues == nullptr) return fail("{missing ColNames}");
  if (xValues->GetNumDims() != 1 || xValues->GetHighMark(0) != points) return fail("{wrong size ColNames}");
  NArray* zValues = Numbers(Get(edttDATASET, edttSAMP_NAMES, nullptr));
  if (zValues == nullptr) return fail("{missing RowNames}");
  if (zValues->GetNumDims() != 1 || zValues->GetHighMark(0) != perPlane) return fail("{wrong size RowNames}");

  // The header: the one loaded, or a new one stored below the data set.
  TagRef* kept = Get(edttDATASET, edttGALACTIC_BUFFER, nullptr);
  GalacticHeader* header = kept != nullptr && kept->GetType() == TAGREF_TYPE_SPC_HEADER
                               ? static_cast<GalacticHeader*>(kept)
                               : nullptr;
  NArray* stamps = Numbers(Get(edttMETA_DATA, edttNAME_DEFINED, "TimeStamps"));
  // Stamps of the wrong shape count as none. A loaded header then keeps its own date, and a new
  // one gets the present time in UTC.
  if (stamps != nullptr && (stamps->GetNumDims() != 1 || stamps->GetHighMark(0) < 5)) stamps = nullptr;
  const bool loaded = header != nullptr;
  if (!loaded) {
    MadeRecord<GalacticHeader> made(new GalacticHeader);
    if (made.get() == nullptr) return fail("{Header write}");
    made->SetVersion(kVersionNew);
    if (stamps == nullptr) {
      const std::time_t now = std::time(nullptr);
      std::tm utc{};
      gmtime_r(&now, &utc);
      made->SetYear(static_cast<ULONG>(utc.tm_year + 1900));
      made->SetMonth(static_cast<ULONG>(utc.tm_mon + 1));
      made->SetDay(static_cast<ULONG>(utc.tm_mday));
      made->SetHour(static_cast<ULONG>(utc.tm_hour));
      made->SetMinute(static_cast<ULONG>(utc.tm_min));
    }
    made->SetResolution("1.0");
    made->SetComment("Velmarin export");
    made->SetFlags(kXValues);
    if (!Commit(edttDATASET, edttGALACTIC_BUFFER, made.get(), true, nullptr)) return fail("{Header write}");
    header = made.get();  // the node holds it now
  }
  // A save that does not go through puts the record back as it found it,
  // so that a retry adds one log line (and not one for each attempt).
  struct Rollback {
    GalacticHeader* header;
    GalacticHeader::Snapshot snapshot;
    // Runs on each early return below this point, and Save disarms it at the end by setting the
    // pointer to null. The snapshot is taken before the fields are changed for this save, so a new
    // header goes back to its starting values.
    ~Rollback() {
      if (header != nullptr) header->Restore(snapshot);
    }
  } rollback{header, header->TakeSnapshot()};
  // Flags for 16-bit values, several subfiles and own X values describe the file that was loaded,
  // not the one written here, so they are dropped: 0x25 becomes 0x80 | 0x20 = 0xA0. The flag for
  // several subfiles is set again below if needed.
  if (loaded) header->SetFlags(static_cast<BYTE>(kXValues | (header->GetFlags() & (kChromatogram | kAxisLabels))));
  if (stamps != nullptr) {
    // A negative float has no defined conversion to an unsigned number, so it counts as 0.
    auto part = [stamps](ULONG i) { return static_cast<ULONG>(std::max(0.0f, ValueAt(stamps, i))); };
    header->SetYear(part(0));
    header->SetMonth(part(1));
    header->SetDay(part(2));
    header->SetHour(part(3));
    header->SetMinute(part(4));
  }
  if (NArray* units = Numbers(Get(edttMETA_DATA, edttNAME_DEFINED, "Units"));
      units != nullptr && units->GetNumDims() == 1 && units->GetHighMark(0) >= 2) {
    header->SetXUnit(SpcXUnit(static_cast<USHORT>(ValueAt(units, 0))));
    header->SetYUnit(SpcYUnit(static_cast<USHORT>(ValueAt(units, 1))));
  }
  header->SetExponent(kFloatExponent);
  header->SetPointCount(points);
  header->SetSubfileCount(static_cast<ULONG>(total));
  std::vector<float> xs;
  std::vector<float> spectrum;
  std::vector<BYTE> bytes;
  try {
    // All memory is taken before the output is opened, so running out of it touches no file.
    xs.resize(points);
    spectrum.resize(points);
    bytes.resize(4ull * points);
  } catch (const std::bad_alloc&) {
    err_DeclareCode("Storvik GalacticIO::Save", ERR_CODE_HEAP_ALLOCATION);
    return fail("{data write}");
  }
  for (ULONG i = 0; i < points; ++i) xs[i] = ValueAt(xValues, i);
  const auto range = std::minmax_element(xs.begin(), xs.end());
  // These are the smallest and largest X, not the ends of the axis: X values running from 500 down
  // to 400 give 400 and 500. The order is not lost, because the X values themselves are written
  // and LoadDataSet reads those.
  header->SetXRange(*range.first, *range.second);
  if (total > 1) header->SetFlags(header->GetFlags() | kMultiFile);
  // The planes as the file will count them; an even W spacing is kept only
  // when the W values follow it.
  header->SetWPlaneCount(dims == 3 ? planes : 0);
  if (dims == 3) {
    // The sum is built as LoadDataSet builds it, so an exact comparison shows whether loading
    // would give the same values. With increment 0.5 and W values 2, 2.5, 3.5 the third differs
    // from 3, and the increment becomes 0, which makes the loader read each plane's own value.
    const float increment = header->GetWIncrement();
    float expected = ValueAt(wValues, 0);
    for (ULONG p = 1; p < planes && increment != 0.0f; ++p) {
      expected += increment;
      if (expected != ValueAt(wValues, p)) header->SetWIncrement(0.0f);
    }
  }

  if (!ReplacementFile::MayReplace(GetStream())) return fail("{Header write}");
  ReplacementFile file;
  // The output goes to this object's stream, and the stream of the open file is handed over only
  // at Commit.
  if (!file.Begin(GetFileName(), nullptr)) return fail("{Header write}");
  std::FILE* out = file.Stream();
  // This first copy mainly holds the place of the 512 bytes, because the log offset in it is not
  // yet the final one.
  if (!WriteAll(out, header->Bytes(), GalacticHeader::kHeaderBytes)) return fail("{Header write}");
  for (ULONG i = 0; i < points; ++i) PutFloat(bytes.data() + 4ull * i, xs[i]);
  if (!WriteAll(out, bytes.data(), bytes.size())) return fail("{data write}");
  // The index runs on through all planes and does not start again: with 4 samples in each plane,
  // sample 2 of plane 1 gets 6, and LoadDataSet finds the sample again as 6 % 4 = 2.
  ULONG index = 0;
  for (ULONG p = 0; p < planes; ++p) {
    const float w = planes > 1 ? ValueAt(wValues, p) : 0.0f;
    for (ULONG s = 0; s < perPlane; ++s, ++index) {
      VM_ASSERT(index < kMaxSubfiles);  // the subfile index has 16 bits
      // The bytes not set below stay 0. Among them is the point count at 16, where 0 refers the
      // reader to the main header.
      BYTE sub[kSubheaderBytes] = {};
      sub[1] = 0x80;
      sub[2] = static_cast<BYTE>(index);
      sub[3] = static_cast<BYTE>(index >> 8);
      PutFloat(sub + 4, ValueAt(zValues, s));
      // The second Z value is that of the next sample. The last sample has none after it and
      // repeats its own.
      PutFloat(sub + 8, ValueAt(zValues, s + 1 < perPlane ? s + 1 : s));
      PutFloat(sub + 24, w);
      if (!WriteAll(out, sub, sizeof sub)) return fail("{Subheader write}");
      // TransferSpectrum1 takes arrays of two or three dimensions, so a single spectrum of one
      // dimension is copied here.
      if (dims == 1) {
        for (ULONG i = 0; i < points; ++i) spectrum[i] = ValueAt(x, i);
      } else if (!TransferSpectrum1(spectrum.data(), p, s, x)) {
        // TransferSpectrum1 has already declared its error, so no second one is added.
        return false;
      }
      for (ULONG i = 0; i < points; ++i) PutFloat(bytes.data() + 4ull * i, spectrum[i]);
      if (!WriteAll(out, bytes.data(), bytes.size())) return fail("{data write}");
    }
  }
  if (!WriteLog(out, header, "Storvik GalacticIO::Save {Write log}")) return false;
  // The length is taken while the stream still stands behind the log, since the step back to the
  // header would lose it. Commit needs it below.
  const off_t length = ftello(out);
  // The second copy carries the log position that WriteLog put into the record.
  if (length < 0 || fseeko(out, 0, SEEK_SET) != 0 || !WriteAll(out, header->Bytes(), GalacticHeader::kHeaderBytes)) {
    return fail("{Header update}");
  }
  if (!file.Commit(length, GetStream())) return fail("{Header update}");
  rollback.header = nullptr;  // the file holds what the record now says
  return true;
}
