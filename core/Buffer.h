// Buffer<T>: the core's growable array with a caller-chosen base index and a
// grow step; PointerBuffer<T>: the same array used for pointers to algorithm
// objects.
//
// Caller index i addresses element i - base. Indexing past the end grows the
// array by whole grow steps (zero-filled); a buffer whose grow step is 0
// never grows by indexing. An index below the base, an index a buffer
// cannot grow to, or an allocation failure is declared (error 10182, index
// out of range) and answered with a scratch element outside the array
// (zeroed on every such access, so writes to it are lost).
//
// Elements are 4-byte values (float, 32-bit unsigned), or pointers: pointer
// instances hold pointer-sized elements, own only their array (never what
// the elements point to) and have no archive (GetArchiveSize 0, Archive
// null), since a pointer means nothing outside the running process.
//
// Archive block of the value instances, 32-bit little-endian: count, base
// index, grow step, then count elements (element 0 first); its size is
// 12 + 4 x count. Restore(block) reads a block whose extent was checked with
// ArchiveBlockSize (as Unzip does); Restore(block, available) checks it
// itself and refuses (null) a block whose count reaches beyond `available`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/DataType.h"
#include "foundation/HeapLib.h"
#include "platwin/types.h"

// Declares error 10182 (index out of range) with that source.
void Buffer_IndexError(const char* source);

template <class T>
class Buffer : public DataType {
  static_assert(std::is_pointer_v<T> || (sizeof(T) == 4 && std::is_trivially_copyable_v<T>),
                "buffer elements are 4-byte values or pointers");

 public:
  static constexpr bool kArchived = !std::is_pointer_v<T>;
  // Most elements one heap block can hold (its size is a 32-bit word).
  static constexpr ULONG kMaxCount = static_cast<ULONG>(0xFFFFFFFFull / sizeof(T));

  // Every field 0, no array.
  Buffer() : DataType(vtNone) {}
  // A zero-filled array of count elements (none when count is 0).
  Buffer(ULONG count, ULONG base, ULONG grow) : DataType(vtNone), m_ulBase(base), m_ulGrow(grow) {
    if (count) Resize(count);
  }
  // Copies the base index, grow step, count and array (not the name).
  Buffer(const Buffer& src) : DataType(vtNone), m_ulBase(src.m_ulBase), m_ulGrow(src.m_ulGrow) {
    CopyArray(src);
  }
  ~Buffer() override { FreeArray(); }

  // DataType interface.
  // Allocates count zeroed elements when the array is missing; whether the
  // array exists now (false for a buffer of no elements).
  bool Validate() override {
    if (!m_pArray && m_ulCount) m_pArray = Allocate(m_ulCount);
    return m_pArray != nullptr;
  }
  // Frees the array; the count is kept (Validate brings a zeroed one back).
  void Invalidate() override { FreeArray(); }
  bool IsValid() override { return m_pArray != nullptr; }
  ULONG GetArchiveSize() override {
    if constexpr (!kArchived) {
      return 0;
    } else {
      unsigned long long need = 12ull + 4ull * m_ulCount;
      return need > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(need);
    }
  }
  BYTE* Archive(ULONG& size) override {
    BYTE* block = NewArchiveBlock(size);
    if (block) WriteBuffer(block);
    return block;
  }
  using DataType::Archive;
  const BYTE* Restore(const BYTE* block) override { return RestoreBuffer(block); }
  // Restores only a block that lies inside `available` bytes, as judged by
  // the archive layout of the object's own class.
  const BYTE* Restore(const BYTE* block, size_t available) {
    return BlockSizeOf(block, available) ? Restore(block) : nullptr;
  }
  // 12 + 4 x count when that fits `available`, else 0 (always 0 for pointer
  // instances).
  static size_t ArchiveBlockSize(const BYTE* data, size_t available) {
    if (!kArchived || !data || available < 12) return 0;
    unsigned long long need = 12ull + 4ull * DT_Read32(data);
    return need > available ? 0 : static_cast<size_t>(need);
  }

  // Element i - base. Past the end the array first grows to
  // GetNewMax(count, i - base); see the top of this file for what cannot.
  T& operator[](ULONG i) {
    if (i < m_ulBase) return Outside();
    ULONG k = i - m_ulBase;
    if (k >= m_ulCount) {
      ULONG n = GetNewMax(m_ulCount, k);
      if (n <= k || !GrowTo(n)) return Outside();
    }
    if (!m_pArray && !Validate()) return Outside();
    return m_pArray[k];
  }
  // Element i - base by value, T() outside the elements; never grows.
  T Get(ULONG i) const {
    if (i < m_ulBase || i - m_ulBase >= m_ulCount || !m_pArray) return T();
    return m_pArray[i - m_ulBase];
  }
  // count plus as many grow steps as needed to exceed k; count itself when
  // k is below it, when the grow step is 0 or when the result would pass
  // kMaxCount (so a result not above k means "cannot grow").
  ULONG GetNewMax(ULONG count, ULONG k) const {
    if (k < count || m_ulGrow == 0) return count;
    unsigned long long steps = (static_cast<unsigned long long>(k) - count) / m_ulGrow + 1;
    unsigned long long n = count + steps * m_ulGrow;
    return n > kMaxCount ? count : static_cast<ULONG>(n);
  }
  // n = 0 frees the array (count 0, true). A missing array is allocated and
  // zero-filled (true; false when out of memory); an existing one is
  // reallocated, its new tail zero-filled. True only when the array grew: a
  // shrink keeps the first elements and reports false.
  bool Resize(ULONG n) {
    if (n == 0) {
      FreeArray();
      m_ulCount = 0;
      return true;
    }
    if (n > kMaxCount) return false;
    if (!m_pArray) {
      T* a = Allocate(n);
      if (!a) return false;
      m_pArray = a;
      m_ulCount = n;
      return true;
    }
    if (n == m_ulCount) return false;
    T* a = static_cast<T*>(i_realloc(m_pArray, n * static_cast<ULONG>(sizeof(T))));
    if (!a) return false;
    bool grew = n > m_ulCount;
    if (grew) std::memset(static_cast<void*>(a + m_ulCount), 0, (n - m_ulCount) * sizeof(T));
    m_pArray = a;
    m_ulCount = n;
    return grew;
  }
  // True when i is inside. Otherwise false for an index below the base or
  // one the buffer cannot grow to (grow step 0), else the array grows to
  // GetNewMax and the growth's result is returned.
  bool CheckBounds(ULONG i) {
    if (i < m_ulBase) return false;
    ULONG k = i - m_ulBase;
    if (k < m_ulCount) return true;
    ULONG n = GetNewMax(m_ulCount, k);
    return n > k && GrowTo(n);
  }

  ULONG Size() const { return m_ulCount; }
  ULONG SizeOf() const { return m_ulCount * static_cast<ULONG>(sizeof(T)); }
  ULONG EndIndex() const { return m_ulBase - 1 + m_ulCount; }
  ULONG GetBaseIndex() const { return m_ulBase; }
  void SetBaseIndex(ULONG base) { m_ulBase = base; }
  ULONG GetGrowStep() const { return m_ulGrow; }
  void SetGrowStep(ULONG grow) { m_ulGrow = grow; }
  T* Data() { return m_pArray; }
  const T* Data() const { return m_pArray; }

  // A source without an array leaves this buffer without one (and with the
  // source's count); otherwise the array takes the source's count and
  // elements. False only when the array cannot be sized.
  bool Copy(const Buffer& src) {
    if (&src == this) return true;
    return CopyArray(src);
  }
  Buffer& operator=(const Buffer& src) {
    Copy(src);
    return *this;
  }
  // Every element becomes value.
  Buffer& operator=(const T& value) {
    if (m_pArray) std::fill(m_pArray, m_pArray + m_ulCount, value);
    return *this;
  }
  // Moves elements first..last (caller indices) so that the block starts at
  // dest when dest < first, or ends just before dest when dest > last + 1;
  // the elements in between close up behind or in front of it. Nothing when
  // dest lies inside the block or just behind it. False for a range or dest
  // outside the elements.
  bool Move(ULONG first, ULONG last, ULONG dest) {
    unsigned long long end = static_cast<unsigned long long>(m_ulBase) + m_ulCount;  // one past the last
    if (!m_pArray || first < m_ulBase || last < first || last >= end) return false;
    if (dest < m_ulBase || dest > end) return false;
    T* a = m_pArray;
    ULONG f = first - m_ulBase, l = last - m_ulBase, d = dest - m_ulBase;
    if (dest < first)
      std::rotate(a + d, a + f, a + l + 1);
    else if (dest > last + 1ull)
      std::rotate(a + f, a + l + 1, a + d);
    return true;
  }

 protected:
  // Growth by indexing; derived classes that keep elements beyond the count
  // (SVector) override it. True when the count is now n.
  virtual bool GrowTo(ULONG n) { return Resize(n) && m_ulCount == n; }

  // ArchiveBlockSize of the object's own class.
  virtual size_t BlockSizeOf(const BYTE* data, size_t available) const { return ArchiveBlockSize(data, available); }

  void FreeArray() {
    if (m_pArray) i_free(m_pArray);
    m_pArray = nullptr;
  }
  static T* Allocate(ULONG n) {
    if (n == 0 || n > kMaxCount) return nullptr;
    return static_cast<T*>(i_malloc0(n * static_cast<ULONG>(sizeof(T)), nullptr));
  }
  bool CopyArray(const Buffer& src) {
    if (!src.m_pArray) {
      FreeArray();
      m_ulCount = src.m_ulCount;
      return true;
    }
    if (!m_pArray || m_ulCount != src.m_ulCount) {
      T* a = Allocate(src.m_ulCount);
      if (!a) return false;
      FreeArray();
      m_pArray = a;
      m_ulCount = src.m_ulCount;
    }
    std::memcpy(static_cast<void*>(m_pArray), src.m_pArray, m_ulCount * sizeof(T));
    return true;
  }
  // A zeroed block of GetArchiveSize() bytes, its size in `size`; null (size
  // 0) for a pointer instance, a size beyond the 32-bit range or no memory.
  BYTE* NewArchiveBlock(ULONG& size) {
    size = 0;
    if constexpr (!kArchived) {
      return nullptr;
    } else {
      ULONG need = GetArchiveSize();
      if (need == 0 || need == 0xFFFFFFFFu) return nullptr;
      BYTE* block = static_cast<BYTE*>(i_malloc0(need, nullptr));
      if (block) size = need;
      return block;
    }
  }
  // Writes count, base index and grow step at `at` and the elements from
  // at + elements (12 for the buffer block; derived blocks put words of
  // their own in between).
  void WriteBuffer(BYTE* at, size_t elements = 12) const {
    if constexpr (kArchived) {
      DT_Write32(at, m_ulCount);
      DT_Write32(at + 4, m_ulBase);
      DT_Write32(at + 8, m_ulGrow);
      for (ULONG k = 0; k < m_ulCount; ++k) {
        ULONG word = 0;
        if (m_pArray) std::memcpy(&word, m_pArray + k, 4);
        DT_Write32(at + elements + 4 * static_cast<size_t>(k), word);
      }
    }
  }
  // Reads a block written so; the position behind the elements, or null
  // (nothing changed) when there is no block or the array cannot be
  // allocated.
  const BYTE* RestoreBuffer(const BYTE* block, size_t elements = 12) {
    if constexpr (!kArchived) {
      return nullptr;
    } else {
      if (!block) return nullptr;
      ULONG count = DT_Read32(block);
      T* a = nullptr;
      if (count) {
        a = Allocate(count);
        if (!a) return nullptr;
        for (ULONG k = 0; k < count; ++k) {
          ULONG word = DT_Read32(block + elements + 4 * static_cast<size_t>(k));
          std::memcpy(a + k, &word, 4);
        }
      }
      FreeArray();
      m_pArray = a;
      m_ulCount = count;
      m_ulBase = DT_Read32(block + 4);
      m_ulGrow = DT_Read32(block + 8);
      return block + elements + 4 * static_cast<size_t>(count);
    }
  }
  T& Outside() {
    Buffer_IndexError("Buffer::operator [] (unsigned long)");
    m_scratch = T();
    return m_scratch;
  }

  ULONG m_ulBase = 0;
  ULONG m_ulCount = 0;
  ULONG m_ulGrow = 0;
  T* m_pArray = nullptr;
  T m_scratch = T();  // answer to an index outside the array
};

// The pointer instances under their own name; they add nothing.
template <class T>
class PointerBuffer : public Buffer<T> {
  static_assert(std::is_pointer_v<T>, "PointerBuffer holds pointers");

 public:
  using Buffer<T>::Buffer;
  using Buffer<T>::operator=;
};
