// VmNames: the names of the samples or variables of a data set; VmName: one
// name.
//
// A VmNames keeps its texts in a one-dimensional NStringChar on which it
// holds a tag, so several lists (and whoever produced the names) can share
// one storage. Names are addressed by number = base index + position
// (position 0-based); the list's own loops, its archive and linked VmNames
// work by position, so a base near 0xFFFFFFFF is harmless. A VmName either
// owns a private one-name list or refers to a position of another list.
//
// Archive blocks:
//  - VmNames: count (32-bit), then each name with its NUL in order (an
//    empty name is a single 0 byte);
//  - VmName: text length + 1, the list's base index, 0 (32-bit each), then
//    the text and its NUL.
//
// Name order (SortNames): over the common prefix, the first differing
// characters are ranked by AlphaNumericExpansion; a prefix sorts first.
#pragma once

#include <cstddef>

#include "core/DataType.h"
#include "platwin/types.h"

class NStringChar;
class NArray;
class DataBitmap;
class VmName;

class VmNames : public DataType {
 public:
  VmNames();
  VmNames(ULONG count, ULONG base);
  VmNames(const VmNames& other);
  // A null source gives a list without storage. A string array (type 12) is
  // shared (tagged) when share is true, duplicated otherwise; any other
  // array (a numeric NVector) is converted when share is false (one name per
  // element of its first dimension) and gives no storage when share is true.
  VmNames(NArray* source, ULONG base, bool share);
  // Concatenates the names of `count` one-dimensional arrays (base 1);
  // other arrays are skipped, numeric elements give their texts (up to 1023
  // characters) and an element without text an empty name.
  static VmNames* Concat(ULONG count, NArray* const* sources);
  // The same as a constructor: VmNames(2, xNames, yNames). `count` limits
  // the arrays taken from the list.
  template <class... More>
  VmNames(ULONG count, NArray* first, More*... more) : VmNames(0, 1) {
    NArray* const sources[] = {first, more...};
    AppendArrays(count < 1 + sizeof...(More) ? count : static_cast<ULONG>(1 + sizeof...(More)), sources);
  }
  ~VmNames() override;
  static DataType* Instantiate(const BYTE* kindField, const BYTE* data);
  VmNames& operator=(const VmNames& other);

  // DataType interface.
  ULONG GetArchiveSize() override;
  BYTE* Archive(ULONG& size) override;
  using DataType::Archive;
  const BYTE* Restore(const BYTE* block) override;
  static size_t ArchiveBlockSize(const BYTE* data, size_t available);

  ULONG Size() const;
  bool Resize(ULONG n);
  // Never null for a valid number (an empty slot gets the empty text);
  // null for a number outside the list.
  char* Ref(ULONG number);
  const char* Get(ULONG number) { return Ref(number); }
  bool Set(ULONG number, const char* text);
  bool Add(const char* text);
  bool Add(VmName* name);
  bool AddCopy(VmName* name);
  char* CharAt(ULONG number, ULONG i);

  bool Copy(const VmNames& other);
  bool Copy(const VmNames& other, ULONG count);
  // stride 0: consecutive NUL-terminated strings; otherwise fixed-width
  // records `stride` bytes apart (each at most stride characters).
  bool Copy(const char* buffer, ULONG count, ULONG stride);
  bool Append(const VmNames& other);
  bool Append(const VmNames& other, ULONG count);
  bool MergeCopy(VmNames* other);
  bool CopyCharTruncated(const VmNames& source, ULONG maxLength, char mark);
  bool CopyCharTruncated(const VmNames& source, ULONG count, ULONG maxLength, char mark);
  // Both copy `count` names; a count running past the end of the 32-bit
  // numbers is refused. Transfer grows the list only by the names the
  // source can give and ends with false at the first element without text.
  bool CopyRange(VmNames* source, ULONG sourceNumber, ULONG destinationNumber, ULONG count);
  bool Transfer(NArray* source, ULONG sourcePosition, ULONG destinationPosition, ULONG count);
  bool Delete(ULONG number, ULONG count = 1);
  bool Insert(const VmNames& other, ULONG number);
  bool Insert(VmName& name, ULONG number);
  bool InsertAfter(const VmNames& other, ULONG number);
  bool InsertWithin(const char* text, ULONG number, ULONG offset);
  bool Find(const char* text, ULONG& number, bool caseSensitive = true);
  bool FindNext(const char* text, ULONG& number, bool caseSensitive = true);
  VmName* GenCopy(ULONG number);
  VmName* GenLinked(ULONG number, bool weak = false);
  ULONG NameLength(ULONG number);
  bool NameTruncate(ULONG number, ULONG maxLength);
  const char* NextLowest(ULONG* keys);
  const char* RefUnmaskedName(ULONG number, DataBitmap* mask);
  void AddTabTags();
  void RemoveTabTags();
  bool SetNumberRange(ULONG fromNumber, ULONG toNumber, const char* prefix, const char* suffix);
  void SetSerialNames(const char* prefix, ULONG digits, ULONG start);
  void TrimTrailingZeros();
  bool Slide(ULONG fromNumber, ULONG toNumber, int offset);
  // SortType 1: descending; any other value: ascending.
  void SortNames(int sortType = 0);
  // Compares two names in the list's name order (<0, 0, >0).
  static int CompareNames(const char* a, const char* b);
  VmNames* Split(ULONG number);
  bool Swap(ULONG numberA, ULONG numberB);
  bool ContentsShared(VmNames* other) const { return other && other->m_pStore == m_pStore && m_pStore; }
  NStringChar* SharedData() const { return m_pStore; }
  ULONG GetBaseIndex() const { return m_ulBase; }
  void SetBaseIndex(ULONG base) { m_ulBase = base; }
  bool WriteNamesToFile(const char* path, ULONG maxCount);
  void Report(const char* title, ULONG maxCount);

 private:
  bool Position(ULONG number, ULONG& pos) const;  // number -> position
  friend class VmName;
  char* RefAt(ULONG pos);                    // Ref and Set by position
  bool SetAt(ULONG pos, const char* text);
  bool SetStore(NStringChar* store);
  bool InsertTexts(ULONG pos, const char* const* texts, ULONG count);
  void AppendArrays(ULONG count, NArray* const* sources);
  char** Slots() const;

  NStringChar* m_pStore = nullptr;
  ULONG m_ulTag = 0;
  ULONG m_ulBase = 0;
};

class VmName : public DataType {
 public:
  VmName();
  explicit VmName(const char* text);
  explicit VmName(VmName* other);
  // Restored from an archive block (DT_Instantiator).
  VmName(const BYTE* kindField, const BYTE* data);
  VmName(VmNames* list, ULONG position, bool weak);
  VmName(NStringChar* source, ULONG position, ULONG base);
  ~VmName() override;

  ULONG GetArchiveSize() override;
  BYTE* Archive(ULONG& size) override;
  using DataType::Archive;
  const BYTE* Restore(const BYTE* block) override;
  static DataType* Instantiate(const BYTE* kindField, const BYTE* data);
  static size_t ArchiveBlockSize(const BYTE* data, size_t available);

  const char* Text() const;  // null when empty
  ULONG Length() const;
  ULONG SizeOf() const;
  bool Set(const char* text);
  bool Set(const BYTE* bytes, ULONG length);
  NStringChar* SharedData(ULONG& position) const;
  VmNames* GetList() const { return m_pList; }
  ULONG GetPosition() const { return m_ulPosition; }
  bool Append(char c);
  bool Append(const char* text);
  bool Append(int value);
  bool MakeSerialName(ULONG n);
  bool isEqual(VmName* other) const;
  bool isEqual(VmName& other) const { return isEqual(&other); }

 private:
  void MakePrivate(const char* text, ULONG base);
  void DropList();
  VmNames* m_pList = nullptr;
  bool m_bHoldsList = false;
  ULONG m_ulPosition = 0;
};
