// AnalectIO: walking the element chain of an Analect file to its header and
// data elements and loading the spectrum as a one-sample data set.
#include "warehouse/formats/AnalectIO.h"

#include <bit>
#include <cstdint>
#include <type_traits>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/formats/FileFaults.h"

namespace {

// Also the distance from an element's offset to its contents: an element at 512 has its contents
// at 528.
constexpr ULONG kElementHeader = 16;
constexpr BYTE kDataElement = 1;
constexpr BYTE kHeaderElement = 2;
constexpr BYTE kFirstElement = 6;

constexpr char kLoad[] = "Storvik AnalectIO::Load";
constexpr char kFileType[] = "Storvik AnalectIO::LoadDataSet (file type)";
constexpr char kHeaderSize[] = "Storvik AnalectIO::LoadDataSet (header size)";
constexpr char kMissing[] = "Storvik AnalectIO::LoadDataSet (missing file element)";
constexpr char kElementOffset[] = "Storvik AnalectIO::LoadDataSet (element offset)";
constexpr char kUnknownFormat[] = "Storvik AnalectIO::LoadDataSet (unknown data format)";
constexpr char kDataSize[] = "Storvik AnalectIO::LoadDataSet (data size)";
constexpr char kCommit[] = "Storvik AnalectIO::LoadDataSet (Commit)";
constexpr char kTypeName[] = "Analect";
constexpr ULONG kFormatAt = 138;  // in the header element's contents

// The n little-endian values at `p` as an n x 1 array of A; null when it
// cannot be had.
template <class A>
NArray* ReadValues(const BYTE* p, ULONG n) {
  using T = typename A::Element;
  using Raw = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
  A* x = SpectrumFileIO::NewArray<A>(n, 1);
  if (x == nullptr) return nullptr;
  T* out = x->Ref(0, 0);
  for (ULONG i = 0; i < n; ++i, p += sizeof(T)) {
    Raw raw = 0;
    // Builds each value byte by byte, lowest first, so neither the host's byte order nor the
    // alignment of p matters: the bytes 34 12 (hex) give 0x1234. The bits are then reinterpreted
    // as T, which keeps signs and floating-point patterns exact.
    for (size_t b = 0; b < sizeof(T); ++b) raw = static_cast<Raw>(raw | static_cast<Raw>(p[b]) << (8 * b));
    out[i] = std::bit_cast<T>(raw);
  }
  return x;
}

}  // namespace

AnalectIO::AnalectIO(Storage* storage) : SpectrumFileIO(storage) {}

// LoadDataSet reads straight from the file buffer, so the buffer is released only after it
// returns, whether it succeeded or not.
bool AnalectIO::Load(ULONG /*flags*/) {
  if (!StartDataSetLoad(kLoad, kLoad)) return false;
  const bool ok = LoadDataSet();
  FreeBuffer();
  return ok;
}

bool AnalectIO::LoadDataSet() {
  // The Holds test must come first: it stops the two byte reads from running on a file shorter
  // than one element header.
  if (!Holds(0, kElementHeader) || U8(15) != 1 || U8(14) != kFirstElement) {
    filefaults::NotThisType(*this, kFileType, kTypeName);
    return false;
  }
  // Each step moves forward, so the walk ends.
  ULONGLONG at = 0;
  ULONGLONG next = U32(0);
  // 0 can stand for "not found" because the walk starts past offset 0 and contents lie 16 bytes
  // further on.
  ULONGLONG header = 0, data = 0;  // offsets of the contents; 0 = not found
  while (next != 0 && (header == 0 || data == 0)) {
    // Without this test a chain that points back would loop forever: an element at 400 whose next
    // offset is 400 or 100 is refused here.
    if (next <= at) {
      filefaults::HeaderValue(*this, kElementOffset, at, next, at + 1, Size());
      return false;
    }
    if (!Holds(next, kElementHeader)) {
      filefaults::BlockCut(*this, kElementOffset, Size(), kElementHeader, next);
      return false;
    }
    at = next;
    const BYTE kind = U8(at + 14);
    // The first element of a kind wins. Its extent cannot be checked yet, since the number of
    // points and their format may come from a header element further on.
    if (kind == kDataElement && data == 0) {
      data = at + kElementHeader;
    } else if (kind == kHeaderElement && header == 0) {
      if (U32(at + 8) < kHeaderBytes) {
        filefaults::HeaderValue(*this, kHeaderSize, at + 8, U32(at + 8), kHeaderBytes, 0xFFFFFFFFu);
        return false;
      }
      if (!Holds(at + kElementHeader, kHeaderBytes)) {
        filefaults::BlockCut(*this, kHeaderSize, Size(), kHeaderBytes, at + kElementHeader);
        return false;
      }
      header = at + kElementHeader;
    }
    next = U32(at);
  }
  if (header == 0 || data == 0) {
    filefaults::MissingBlock(*this, kMissing, header == 0 ? kHeaderElement : kDataElement);
    return false;
  }

  const ULONG n = U32(header + 8);
  const float firstX = F32(header + 56);
  const float lastX = F32(header + 60);
  const USHORT format = U16(header + kFormatAt);
  // Bytes per value, indexed by the format; entry 0 is only a filler, and the range check below
  // must precede any lookup.
  static constexpr ULONG kValueBytes[] = {0, 2, 4, 8, 4, 8};
  if (format < 1 || format > 5) {
    filefaults::UnreadLayout(*this, kUnknownFormat, format, header + kFormatAt);
    return false;
  }
  if (n == 0) {
    filefaults::NoPoints(*this, kDataSize, n, 1);
    return false;
  }
  // The product is taken in 64 bits: 0x20000000 values of 8 bytes would wrap to 0 in 32 bits and
  // pass the test.
  if (!Holds(data, static_cast<ULONGLONG>(n) * kValueBytes[format])) {
    filefaults::ValuesCut(*this, kDataSize, Size(), n, kValueBytes[format], data);
    return false;
  }
  const BYTE* values = m_pBuffer + data;
  NArray* x = nullptr;
  switch (format) {
    case 1: x = ReadValues<NVectorShort>(values, n); break;
    case 2: x = ReadValues<NVectorInt>(values, n); break;
    case 3: x = ReadValues<NVectorInt64>(values, n); break;
    case 4: x = ReadValues<NVectorFloat>(values, n); break;
    // Only format 5 gets here, as the range check has refused everything outside 1 to 5.
    default: x = ReadValues<NVectorDouble>(values, n); break;
  }
  if (!Store(edttDATASET, edttXVAR_DATA, x, kCommit)) return false;

  // With one point the step would be a division by 0; only the first x is
  // used then.
  auto* axis = NewArray<NVectorFloat>(n);
  if (axis != nullptr) {
    // For n = 5 from 400 to 402 the step is 0.5; a falling axis gives a negative one. The loop
    // adds the step repeatedly, so rounding can leave the last x slightly off lastX.
    const float step = n > 1 ? (lastX - firstX) / static_cast<float>(n - 1) : 0.0f;
    float value = firstX;
    float* out = axis->Ref(0);
    for (ULONG i = 0; i < n; ++i, value += step) out[i] = value;
  }
  if (!Store(edttXVAR_DATA, edttVAR_NAMES, axis, kCommit)) return false;
  return StoreSampleName(SampleNameOf(GetFileName()), kCommit);
}
