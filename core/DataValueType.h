// DataValueType: one typed scalar, byte block, string or VARIANT as a leaf of
// the data type tree (the node that the typed DataType::AddDataType adders
// make). DataSet: a named node whose children are values and other data
// types; the usual root of a zipped tree, which its archive constructor
// reads back.
//
// Value archive block, little-endian: u32 value type, then 1 byte (bool,
// unsigned char), 4 bytes (int, float, unsigned long), 8 bytes (double),
// the 16 bytes of the VARIANT, u32 length and the bytes (byte block), or the
// string and its NUL; nothing for type 0. A VARIANT that holds a pointer
// (a BSTR, an interface, an array, anything by reference) is archived as an
// empty VARIANT (16 zero bytes), since its pointer means nothing outside the
// process; an archived VARIANT of such a type is restored empty.
//
// A VARIANT value is taken in with VariantCopy (a BSTR, array or interface
// is copied or referenced as VariantCopy does), handed out with VariantCopy
// (FillVariant) and cleared with the value.
#pragma once

#include <cstddef>

#include "core/DataType.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

enum ValueType : ULONG {
  dvNone = 0,
  dvBool = 1,
  dvUChar = 2,
  dvInt = 3,
  dvFloat = 4,
  dvDouble = 5,
  dvVariant = 6,
  dvULong = 7,
  dvBytes = 8,   // owned byte block (heap library), its length apart
  dvString = 9,  // owned copy of a C string
};

// The first member spans the whole union, so that PossibleValues{} is all
// zero bytes.
union PossibleValues {
  BYTE raw[16];
  bool b;
  BYTE uc;
  int i;
  float f;
  double d;
  VARIANT v;
  ULONG ul;
  BYTE* pb;
  char* psz;
};
static_assert(sizeof(PossibleValues) == 16, "a value is 16 bytes");

class DataValueType : public DataType {
 public:
  DataValueType();
  explicit DataValueType(bool value);
  explicit DataValueType(BYTE value);
  explicit DataValueType(int value);
  explicit DataValueType(float value);
  explicit DataValueType(double value);
  // Copied with VariantCopy; a VARIANT that VariantCopy refuses (VT_LPSTR,
  // an invalid type) gives an empty VARIANT and error 20000.
  explicit DataValueType(const VARIANT& value);
  explicit DataValueType(ULONG value);
  // A heap copy of the length bytes (none for a null block, length 0 or a
  // block whose archive would pass 4 GB).
  DataValueType(const BYTE* data, ULONG length);
  // A private copy of the string (a null string gives the empty string).
  explicit DataValueType(const char* text);
  // Archive constructor (DT_Instantiator): type 0, then Restore(data) when
  // data is not null.
  DataValueType(const BYTE* kindField, const BYTE* data);
  ~DataValueType() override;

  // DataType interface.
  ULONG GetArchiveSize() override;
  BYTE* Archive(ULONG& size) override;
  using DataType::Archive;
  const BYTE* Restore(const BYTE* block) override;
  const BYTE* Restore(const BYTE* block, size_t available);
  static size_t ArchiveBlockSize(const BYTE* data, size_t available);
  static DataType* Instantiate(const BYTE* kindField, const BYTE* data);

  bool IsValueType(ValueType type) const { return m_eValueType == type; }
  ValueType GetValueType() const { return m_eValueType; }
  // Frees what the value owned, zeroes it and sets the type (a VARIANT
  // value starts empty).
  void SetValueType(ValueType type);
  PossibleValues& Value() { return m_value; }
  const PossibleValues& Value() const { return m_value; }
  // 1 unsigned char; 4 int, float, unsigned long; 8 double; 16 VARIANT; the
  // length of a byte block; 0 otherwise.
  ULONG GetLength() const;
  // Writes v as an out-parameter (whatever it held is not cleared): bool
  // VT_BOOL 1 or 0, unsigned char VT_UI1, int VT_I4, float VT_R4, double
  // VT_R8, VARIANT a VariantCopy, string VT_LPSTR borrowing the stored text;
  // true for those. Unsigned long fills VT_I4 but reports false; none and
  // byte blocks leave v alone and report false.
  bool FillVariant(VARIANT* v) const;

 private:
  void Clear();

  ULONG m_ulLength = 0;
  ValueType m_eValueType = dvNone;
  PossibleValues m_value{};
};

class DataSet : public DataType {
 public:
  explicit DataSet(const char* name = nullptr);
  // Takes its name from the archive's first table-of-contents entry and
  // unzips the archive into itself with DT_Instantiator. The first form
  // trusts the archive's own size word; the second checks everything
  // against `size` (a refused archive leaves an empty set and error 20000).
  explicit DataSet(const BYTE* zip);
  DataSet(const BYTE* zip, size_t size);
  // Instantiator constructor: an empty set.
  DataSet(const BYTE* kindField, const BYTE* data);

  // A set has no data block of its own: its content is its children.
  BYTE* OldArchive(ULONG& size) override;
  ULONG GetArchiveSize() override { return 0; }
  BYTE* Archive(ULONG& size) override;
  using DataType::Archive;
  const BYTE* Restore(const BYTE*) override { return nullptr; }
  static DataType* Instantiate(const BYTE* kindField, const BYTE* data);
  static size_t ArchiveBlockSize(const BYTE* data, size_t available);

  // The value of the first descendant with that name (FindDataType). A name
  // that no value node has gives a zeroed value that belongs to this set
  // (writes to it are lost); FindValue tells the two apart.
  PossibleValues& GetValue(const char* name);
  // The first descendant with that name when it is a value node, else null.
  DataValueType* FindValue(const char* name);

 private:
  PossibleValues m_none{};
};

