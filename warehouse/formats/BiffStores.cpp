// The spreadsheet record reader's cell stores: the block-growing triplet
// store of values and the pointer and string arrays of the names.
#include "warehouse/formats/BiffStores.h"

#include <cstring>

#include "foundation/Assert.h"
#include "foundation/HeapLib.h"
#include "foundation/NVector.h"

namespace {

// Gathers cells of unknown number in blocks that stay where they are, and names in a pointer array
// that moves as it grows. A running index finds a triplet by counting through the block
// capacities; Maximum and Minimum scan the used part for the extent of the sheet. StringArray
// builds on PointerArray and owns the copies its slots point to, so its strings are freed through
// Clear, while Free gives back just the slots.
constexpr ULONG kEntryWords = 3;
constexpr ULONGLONG kEntryBytes = kEntryWords * sizeof(ULONG);
constexpr ULONGLONG kBlockOverhead = 16;

float FloatOf(ULONG bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

ULONG BitsOf(float value) {
  ULONG bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

// ---- CellTripletStore -----------------------------------------------------------

bool CellTripletStore::Reserve(ULONG n) {
  if (n > kMaxEntries) return false;
  if (n <= m_uCapacity) return true;
  if (m_uBlocks >= kMaxBlocks) return false;
  const ULONGLONG k = m_uBlocks + 1;
  // Block k starts at k^4 x 4096 bytes: the first gives (4096 - 16) / 12 = 340 entries, the second
  // (65536 - 16) / 12 = 5460. The arithmetic is 64-bit, so doubling for a large request cannot
  // wrap before the size check below.
  ULONGLONG size = k * k * k * k * 4096;
  while (m_uCapacity + (size - kBlockOverhead) / kEntryBytes < n) size *= 2;
  const ULONGLONG entries = (size - kBlockOverhead) / kEntryBytes;
  const ULONGLONG bytes = entries * kEntryBytes;
  if (bytes > 0xFFFFFFF0ull) return false;
  auto* block = static_cast<ULONG*>(i_malloc0(static_cast<ULONG>(bytes), nullptr));
  if (block == nullptr) return false;
  // The block is entered and counted after the heap has granted it, so a refused request changes
  // nothing.
  m_apBlocks[m_uBlocks] = block;
  m_auBlockCapacity[m_uBlocks] = static_cast<ULONG>(entries);
  ++m_uBlocks;
  m_uCapacity += static_cast<ULONG>(entries);
  return true;
}

ULONG* CellTripletStore::Locate(ULONG index) const {
  for (ULONG b = 0; b < m_uBlocks; ++b) {
    if (index < m_auBlockCapacity[b]) return m_apBlocks[b] + static_cast<size_t>(index) * kEntryWords;
    // With a first block of 340 entries, index 345 becomes entry 5 of the second.
    index -= m_auBlockCapacity[b];
  }
  return nullptr;
}

bool CellTripletStore::Set(ULONG index, ULONG column, ULONG row, float value) {
  // The limit is tested first because index + 1 would wrap to 0 for the largest ULONG.
  if (index >= kMaxEntries || !Reserve(index + 1)) return false;
  ULONG* entry = Locate(index);
  VM_ASSERT(entry != nullptr);
  entry[0] = column;
  entry[1] = row;
  entry[2] = BitsOf(value);
  if (m_uUsed < index + 1) m_uUsed = index + 1;
  return true;
}

bool CellTripletStore::Get(ULONG index, ULONG* column, ULONG* row, float* value) const {
  const ULONG* entry = Locate(index);
  *column = entry != nullptr ? entry[0] : kNoIndex;
  *row = entry != nullptr ? entry[1] : kNoIndex;
  *value = entry != nullptr ? FloatOf(entry[2]) : 0.0f;
  return entry != nullptr;
}

bool CellTripletStore::Maximum(ULONG* column, ULONG* row, float* value) const {
  ULONG maxColumn = 0, maxRow = 0;
  float maxValue = 0;
  bool valueSeen = false;
  ULONG left = m_uUsed;
  for (ULONG b = 0; b < m_uBlocks && left > 0; ++b) {
    const ULONG n = left < m_auBlockCapacity[b] ? left : m_auBlockCapacity[b];
    for (const ULONG* e = m_apBlocks[b]; e < m_apBlocks[b] + static_cast<size_t>(n) * kEntryWords; e += kEntryWords) {
      if (e[0] > maxColumn) maxColumn = e[0];
      if (e[1] > maxRow) maxRow = e[1];
      const float v = FloatOf(e[2]);
      // Without valueSeen the starting 0 would win over a sheet of negative values: -7 and -3 must
      // give -3.
      if (v != nconv::kFloatLimit && (!valueSeen || v > maxValue)) {
        maxValue = v;
        valueSeen = true;
      }
    }
    left -= n;
  }
  *column = maxColumn;
  *row = maxRow;
  *value = maxValue;
  return maxColumn != 0 || maxRow != 0 || valueSeen;
}

bool CellTripletStore::Minimum(ULONG* column, ULONG* row, float* value) const {
  ULONG minColumn = kNoIndex, minRow = kNoIndex;
  float minValue = nconv::kFloatLimit;
  bool seen = false;
  ULONG left = m_uUsed;
  for (ULONG b = 0; b < m_uBlocks && left > 0; ++b) {
    // The last block in use may be partly filled; its reserved entries must not count as column 0,
    // row 0.
    const ULONG n = left < m_auBlockCapacity[b] ? left : m_auBlockCapacity[b];
    for (const ULONG* e = m_apBlocks[b]; e < m_apBlocks[b] + static_cast<size_t>(n) * kEntryWords; e += kEntryWords) {
      seen = true;
      if (e[0] < minColumn) minColumn = e[0];
      if (e[1] < minRow) minRow = e[1];
      const float v = FloatOf(e[2]);
      // The start value is the missing value itself, so a store that holds nothing else returns it
      // together with true.
      if (v != nconv::kFloatLimit && v < minValue) minValue = v;
    }
    left -= n;
  }
  *column = minColumn;
  *row = minRow;
  *value = minValue;
  return seen;
}

void CellTripletStore::Clear() {
  for (ULONG b = 0; b < m_uBlocks; ++b) {
    i_free(m_apBlocks[b]);
    m_apBlocks[b] = nullptr;
    m_auBlockCapacity[b] = 0;
  }
  // With the block count back at 0, the next Reserve starts again at the smallest block size.
  m_uBlocks = 0;
  m_uCapacity = 0;
  m_uUsed = 0;
}

// ---- PointerArray ----------------------------------------------------------------

bool PointerArray::Create(ULONG n) {
  Free();
  return Reserve(n);
}

bool PointerArray::Reserve(ULONG n) {
  if (n <= m_uCapacity) return true;
  // A request for 600 goes from 252 through 508 to 1020.
  ULONGLONG capacity = m_uCapacity == 0 ? 252 : m_uCapacity;
  while (capacity < n) capacity = (capacity + 4) * 2 - 4;
  const ULONGLONG bytes = capacity * sizeof(void*);
  if (bytes > 0xFFFFFFF0ull) return false;
  auto* data = static_cast<void**>(i_malloc0(static_cast<ULONG>(bytes), nullptr));
  if (data == nullptr) return false;
  if (m_uCount > 0) std::memcpy(data, m_ppData, static_cast<size_t>(m_uCount) * sizeof(void*));
  i_free(m_ppData);
  m_ppData = data;
  m_uCapacity = static_cast<ULONG>(capacity);
  return true;
}

bool PointerArray::Set(ULONG i, void* p) {
  if (i == 0xFFFFFFFFu || (i >= m_uCapacity && !Reserve(i + 1))) return false;
  m_ppData[i] = p;
  if (m_uCount < i + 1) m_uCount = i + 1;
  return true;
}

void PointerArray::Free() {
  i_free(m_ppData);
  m_ppData = nullptr;
  m_uCapacity = 0;
  m_uCount = 0;
}

// ---- StringArray -------------------------------------------------------------------

bool StringArray::Set(ULONG i, const char* text) {
  // The copy is made before the old string goes, so a failure keeps the slot as it was and text
  // may be the very string held there.
  char* copy = nullptr;
  if (text != nullptr) {
    const size_t length = std::strlen(text);
    if (length >= 0xFFFFFFF0u) return false;
    copy = static_cast<char*>(i_malloc(static_cast<ULONG>(length + 1), nullptr));
    if (copy == nullptr) return false;
    std::memcpy(copy, text, length + 1);
  }
  char* old = i < m_uCount ? static_cast<char*>(m_ppData[i]) : nullptr;
  if (!PointerArray::Set(i, copy)) {
    i_free(copy);
    return false;
  }
  i_free(old);
  return true;
}

void StringArray::Clear() {
  // The strings go first, since Free drops the pointers to them.
  for (ULONG i = 0; i < m_uCount; ++i) i_free(m_ppData[i]);
  Free();
}
