// BrukerOpusIO: the directory, parameter blocks and data block of an OPUS
// file, loaded as a one-sample data set.
#include "warehouse/formats/BrukerOpusIO.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/WarehouseCodes.h"

namespace {

// Loads one spectrum by following the file's directory to three blocks and reading two of them as
// parameter lists. ParseDirectory records where the blocks lie and refuses one that leaves the
// file, so the later steps can read within those bounds. CommitSampleName and ExtractDataFormat
// walk their blocks with NextParameter; ExtractDataFormat also sets the format, point count and x
// range that StoreData needs. Load runs the steps in that order, stops at the first failure and
// then frees the buffer they read from.
constexpr char kLoad[] = "Storvik BrukerOpusIO::Load";

constexpr ULONG kDataClass = 0;
constexpr ULONG kStatusClass = 1;
constexpr ULONG kOriginClass = 10;

bool Named(const BrukerOpusIO::Parameter& p, const char* name) { return std::memcmp(p.name, name, 3) == 0; }

}  // namespace

BrukerOpusIO::BrukerOpusIO(Storage* storage) : SpectrumFileIO(storage) {}

// The result is false in every case, so a check can report and leave in one return statement.
bool BrukerOpusIO::Fail(ULONG code, const char* source) {
  err_Declare(source, ERR_SEV_ERROR, code, 0);
  return false;
}

bool BrukerOpusIO::Load(ULONG /*flags*/) {
  // A second Load on the same object must start from the defaults: a found flag left set would
  // make the new file's first block count as an extra.
  m_origin = m_status = m_data = Block{};
  m_lDataFormat = 1;
  m_uDisplayDigits = 4;
  m_lPoints = 0;
  m_dFirstX = m_dLastX = kUnset;
  if (!StartDataSetLoad(kLoad, kLoad)) return false;
  const bool ok = ParseHeader() && ParseDirectory() && CommitSampleName() && ExtractDataFormat() && StoreData();
  FreeBuffer();
  return ok;
}

bool BrukerOpusIO::ParseHeader() {
  if (!Holds(0, kHeaderBytes) || U32(0) != kMagic) {
    return Fail(DWERR_WRONG_FILE_TYPE, "Storvik BrukerOpusIO::ParseHeader");
  }
  return true;
}

bool BrukerOpusIO::ParseDirectory() {
  // Both values are widened to 64 bits, so the products and sums made from them below cannot wrap.
  const ULONGLONG directory = U32(12);
  const ULONGLONG entries = U32(20);
  if (directory >= Size()) return Fail(DWERR_FILE_CORRUPT, "Storvik BrukerOpusIO::ParseDirectory [Bad Magic Number]");
  if (!Holds(directory, kEntryBytes * entries)) {
    return Fail(DWERR_FILE_CORRUPT, "Storvik BrukerOpusIO::ParseDirectory [Directory beyond end of file]");
  }
  // Takes the block of an entry; false (after the error) when it does not
  // lie inside the file.
  auto take = [this](Block* block, ULONGLONG at) {
    block->offset = U32(at + 8);
    block->words = U32(at + 4);
    if (!Holds(block->offset, 4 * block->words)) {
      return Fail(DWERR_FILE_CORRUPT, "Storvik BrukerOpusIO::ParseDirectory [Block beyond end of file]");
    }
    block->found = true;
    return true;
  };
  for (ULONGLONG e = 0; e < entries; ++e) {
    const ULONGLONG at = directory + kEntryBytes * e;
    // Example: 0x100F splits into kind 3, second kind 3, class 0 and spectrum 4, with bits 17 to
    // 21 clear, and is taken as the data block; 0x1013 has class 1 and is taken as the status
    // block.
    const ULONG type = U32(at);
    const ULONG kind = type & 3;
    const ULONG secondKind = (type >> 2) & 3;
    const ULONG blockClass = (type >> 4) & 0x3F;
    const ULONG spectrum = (type >> 10) & 0x7F;
    const bool spectral = spectrum == 4 || spectrum == 5;
    // Entries that match none of the three tests are passed over without a look at their offset or
    // length.
    if (blockClass == kDataClass && spectral && ((type >> 17) & 0x1F) == 0 && secondKind == 3 && kind == 3) {
      if (m_data.found) {
        err_Declare("Storvik BrukerOpusIO::ParseDirectory [Extra Data Block]", ERR_SEV_WARNING, DWERR_EXTRA_DATA, 0);
      } else if (!take(&m_data, at)) {
        return false;
      }
    } else if (blockClass == kStatusClass && kind == 3 && spectral) {
      if (m_status.found) {
        err_PostMessage(spectrum == 4
                            ? "Storvik BrukerOpusIO::ParseDirectory [Extra Status Block (Absorbance) Ignored]"
                            : "Storvik BrukerOpusIO::ParseDirectory [Extra Status Block (Transmission) Ignored]");
      } else if (!take(&m_status, at)) {
        return false;
      }
    } else if (blockClass == kOriginClass) {
      if (m_origin.found) {
        err_PostMessage("Storvik BrukerOpusIO::ParseDirectory [Extra Origin Block Ignored]");
      } else if (!take(&m_origin, at)) {
        return false;
      }
    }
  }
  // An origin block is required even though the name has a fallback; the fallback serves files
  // whose origin block holds no SNM text.
  if (!m_data.found || !m_status.found || !m_origin.found) {
    return Fail(DWERR_FILE_CORRUPT, "Storvik BrukerOpusIO::ParseDirectory [Required component missing]");
  }
  return true;
}

bool BrukerOpusIO::NextParameter(ULONGLONG* at, ULONGLONG end, Parameter* p) const {
  // The first comparison keeps the unsigned subtraction from wrapping; the 8 bytes are the name,
  // the type and the filler before the value.
  if (*at > end || end - *at < 8) return false;
  std::memcpy(p->name, m_pBuffer + *at, 4);
  p->type = U16(*at + 4);
  if (Named(*p, "END") || p->type > 4) return false;
  p->value = *at + 8;
  const ULONGLONG room = end - p->value;
  if (p->type == 0 || p->type == 1) {
    p->bytes = p->type == 0 ? 4 : 8;
    // A number cut off by the block's end ends the sequence without an error, and `*at` stays
    // where it was.
    if (p->bytes > room) return false;
    *at = p->value + p->bytes;
    return true;
  }
  // A text ends at its NUL or at the block's end; it takes its length and
  // the NUL, raised to a multiple of 4 bytes.
  const BYTE* text = m_pBuffer + p->value;
  const void* nul = std::memchr(text, 0, static_cast<size_t>(room));
  p->bytes = nul != nullptr ? static_cast<ULONGLONG>(static_cast<const BYTE*>(nul) - text) : room;
  // Adding 4 before masking counts the NUL: a text of 3 bytes takes 4, one of 4 bytes takes 8. A
  // successful call thus moves `*at` forward, which is what ends the callers' loops.
  const ULONGLONG padded = (p->bytes + 4) & ~3ULL;
  *at = padded <= room ? p->value + padded : end;
  return true;
}

bool BrukerOpusIO::CommitSampleName() {
  std::string name = SampleNameOf(GetFileName());
  ULONGLONG at = m_origin.offset;
  const ULONGLONG end = m_origin.offset + 4 * m_origin.words;
  Parameter p{};
  while (NextParameter(&at, end, &p)) {
    // An SNM with a numeric type is skipped and the search goes on. The first text one wins, even
    // when it is empty.
    if (Named(p, "SNM") && p.type >= 2) {
      name.assign(reinterpret_cast<const char*>(m_pBuffer + p.value), static_cast<size_t>(p.bytes));
      break;
    }
  }
  return StoreSampleName(name, kLoad);
}

bool BrukerOpusIO::ExtractDataFormat() {
  ULONGLONG at = m_status.offset;
  const ULONGLONG end = m_status.offset + 4 * m_status.words;
  bool unitSeen = false, firstSeen = false, lastSeen = false, pointsSeen = false;
  // A text where a number belongs yields kUnset, which the check at the end treats as a missing
  // value.
  auto number = [this](const Parameter& p) {
    return p.type == 1 ? F64(p.value) : p.type == 0 ? static_cast<double>(static_cast<LONG>(U32(p.value))) : kUnset;
  };
  Parameter p{};
  while (NextParameter(&at, end, &p)) {
    if (Named(p, "DPF")) {
      // DPF may repeat, and the last int32 one counts; one of another type leaves the format as it
      // was.
      if (p.type == 0) m_lDataFormat = static_cast<LONG>(U32(p.value));
    } else if (Named(p, "DXU")) {
      if (unitSeen) return Fail(DWERR_FILE_CORRUPT, "Storvik BrukerOpusIO::ExtractDataFormat [Multiple Display Digits entries]");
      unitSeen = true;
      // Every unit ("WN", "MI", "LGW", "MIN", "PNT" or any other) shows
      // three digits.
      m_uDisplayDigits = 3;
    } else if (Named(p, "FXV")) {
      if (firstSeen) return Fail(DWERR_FILE_CORRUPT, "Storvik BrukerOpusIO::ExtractDataFormat [Multiple First X entries]");
      firstSeen = true;
      m_dFirstX = number(p);
    } else if (Named(p, "LXV")) {
      if (lastSeen) return Fail(DWERR_FILE_CORRUPT, "Storvik BrukerOpusIO::ExtractDataFormat [Multiple Last X entries]");
      lastSeen = true;
      m_dLastX = number(p);
    } else if (Named(p, "NPT")) {
      if (pointsSeen) return Fail(DWERR_FILE_CORRUPT, "Storvik BrukerOpusIO::ExtractDataFormat [Multiple NPts entries]");
      pointsSeen = true;
      // An NPT of another type counts as seen but leaves the count at 0, so the load fails below.
      if (p.type == 0) m_lPoints = static_cast<LONG>(U32(p.value));
    }
  }
  if (m_lDataFormat != 1 && m_lDataFormat != 2) {
    return Fail(DWERR_WRONG_FILE_TYPE, "Storvik BrukerOpusIO::ExtractDataFormat [Wrong data point format]");
  }
  // No number of points, or one of 0 or less, and an x that is unset or
  // not a number leave nothing to load.
  if (m_lPoints <= 0 || m_dFirstX == kUnset || m_dLastX == kUnset || std::isnan(m_dFirstX) || std::isnan(m_dLastX)) {
    return Fail(DWERR_FILE_CORRUPT, "Storvik BrukerOpusIO::ExtractDataFormat [Missing elements]");
  }
  return true;
}

bool BrukerOpusIO::StoreData() {
  // The data block holds one 4-byte value a word.
  const ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(static_cast<ULONGLONG>(m_lPoints), m_data.words));
  // NPT is above 0 by now, so n is 0 only for a data block of 0 words.
  if (n == 0) return Fail(DWERR_FILE_CORRUPT, "Storvik BrukerOpusIO::Load [Empty data block]");
  NArray* x = nullptr;
  if (m_lDataFormat == 1) {
    auto* values = NewArray<NVectorFloat>(n, 1);
    for (ULONG i = 0; values != nullptr && i < n; ++i) *values->Ref(i, 0u) = F32(m_data.offset + 4ULL * i);
    x = values;
  } else {
    auto* values = NewArray<NVectorInt>(n, 1);
    for (ULONG i = 0; values != nullptr && i < n; ++i) {
      *values->Ref(i, 0u) = static_cast<LONG>(U32(m_data.offset + 4ULL * i));
    }
    x = values;
  }
  if (!Store(edttDATASET, edttXVAR_DATA, x, kLoad)) return false;
  auto* axis = NewArray<NVectorDouble>(n);
  if (axis != nullptr) {
    // A falling axis gets a negative step: 4000 to 400 over 1801 points gives -3600 / 1800 = -2. A
    // single point takes step 0, which avoids dividing by 0.
    const double step = n >= 2 ? (m_dLastX - m_dFirstX) / (n - 1) : 0.0;
    double value = m_dFirstX;
    double* out = axis->Ref(0u);
    for (ULONG i = 0; i < n; ++i, value += step) out[i] = value;
  }
  return Store(edttXVAR_DATA, edttVAR_NAMES, axis, kLoad);
}
