// Typed value nodes and data sets of the data type tree, the typed
// DataType::AddDataType adders that make value nodes, and the registration
// of the value kinds with the archive.
#include "core/DataValueType.h"

#include <cstring>

#include "core/ColorBuffer.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/LittleEndian.h"
#include "foundation/MessageCodes.h"

namespace {

constexpr const char* kSrcVariant = "DataValueType::DataValueType (VARIANT)";

// VARIANT types whose 8 value bytes are the value itself (no pointer).
bool IsPlainVariant(VARTYPE vt) {
  // Both Archive and Restore use this test. A type combined with VT_BYREF or VT_ARRAY, such as
  // VT_BYREF | VT_I4, equals none of the cases and gives false, as do VT_BSTR and the interface
  // types.
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_ERROR: case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Copies exactly n bytes and adds the NUL itself, so the source needs no terminator at s[n]. The
// caller owns the copy and frees it with i_free; null means the allocation failed.
char* HeapDup(const char* s, size_t n) {
  char* d = static_cast<char*>(i_malloc(static_cast<ULONG>(n + 1), nullptr));
  if (!d) return nullptr;
  std::memcpy(d, s, n);
  d[n] = '\0';
  return d;
}

// A string value whose copy could not be allocated holds null; reading it as "" keeps strlen and
// memcpy off a null pointer.
const char* StringOf(const PossibleValues& v) { return v.psz ? v.psz : ""; }

}  // namespace

// ------------------------------------------------------------ DataValueType

DataValueType::DataValueType() : DataType(vtDataValueType) {}

DataValueType::DataValueType(bool value) : DataType(vtDataValueType), m_eValueType(dvBool) { m_value.b = value; }

DataValueType::DataValueType(BYTE value) : DataType(vtDataValueType), m_eValueType(dvUChar) { m_value.uc = value; }

DataValueType::DataValueType(int value) : DataType(vtDataValueType), m_eValueType(dvInt) { m_value.i = value; }

DataValueType::DataValueType(float value) : DataType(vtDataValueType), m_eValueType(dvFloat) { m_value.f = value; }

DataValueType::DataValueType(double value) : DataType(vtDataValueType), m_eValueType(dvDouble) {
  m_value.d = value;
}

DataValueType::DataValueType(const VARIANT& value) : DataType(vtDataValueType), m_eValueType(dvVariant) {
  VariantInit(&m_value.v);
  if (FAILED(VariantCopy(&m_value.v, &value))) {
    // Resets the value to VT_EMPTY, so that the VariantClear in the destructor has nothing to
    // release.
    VariantInit(&m_value.v);
    err_Declare(kSrcVariant, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING,
                "The VARIANT cannot be copied; the value is empty.");
  }
}

DataValueType::DataValueType(ULONG value) : DataType(vtDataValueType), m_eValueType(dvULong) { m_value.ul = value; }

DataValueType::DataValueType(const BYTE* data, ULONG length) : DataType(vtDataValueType), m_eValueType(dvBytes) {
  // The block is a 4-byte type word, a 4-byte length and the data, so a length of 0xFFFFFFF7 still
  // gives an archive size of 0xFFFFFFFF. Refused, null or empty input leaves a dvBytes value with
  // a null pointer and length 0.
  if (data && length && length <= 0xFFFFFFFFu - 8) {  // its archive size must fit 32 bits
    m_value.pb = static_cast<BYTE*>(i_malloc(length, nullptr));
    if (m_value.pb) {
      std::memcpy(m_value.pb, data, length);
      m_ulLength = length;
    }
  }
}

DataValueType::DataValueType(const char* text) : DataType(vtDataValueType), m_eValueType(dvString) {
  if (!text) text = "";
  m_value.psz = HeapDup(text, std::strlen(text));
}

// The kind field is unused and is there only to match DT_InstantiatorFn. Null data leaves the
// default value. Restore does no bounds checks, so the block must have been measured beforehand.
DataValueType::DataValueType(const BYTE*, const BYTE* data) : DataType(vtDataValueType) {
  if (data) Restore(data);
}

DataValueType::~DataValueType() { Clear(); }

DataType* DataValueType::Instantiate(const BYTE* kindField, const BYTE* data) {
  return new DataValueType(kindField, data);
}

// The type tag tells which member of m_value owns memory, so this must run while the tag still
// describes the stored value. The tag itself is left as it was. Zeroing the value afterwards makes
// a second call harmless, since the pointers are null and the VARIANT type is VT_EMPTY.
void DataValueType::Clear() {
  switch (m_eValueType) {
    case dvVariant: VariantClear(&m_value.v); break;
    case dvBytes: if (m_value.pb) i_free(m_value.pb); break;
    case dvString: if (m_value.psz) i_free(m_value.psz); break;
    default: break;
  }
  m_value = PossibleValues{};
  m_ulLength = 0;
}

void DataValueType::SetValueType(ValueType type) {
  Clear();
  // The tag changes only after Clear, which needs the old one to free the old value.
  m_eValueType = type;
  if (type == dvVariant) VariantInit(&m_value.v);
}

ULONG DataValueType::GetLength() const {
  switch (m_eValueType) {
    case dvUChar: return 1;
    case dvInt: case dvFloat: case dvULong: return 4;
    case dvDouble: return 8;
    case dvVariant: return 16;
    case dvBytes: return m_ulLength;
    default: return 0;
  }
}

// Overwrites v without clearing it, so anything it owned must be released by the caller first.
bool DataValueType::FillVariant(VARIANT* v) const {
  if (!v) return false;
  // v as a fresh variant of that type.
  auto as = [v](VARTYPE vt) {
    VariantInit(v);
    v->vt = vt;
    return v;
  };
  switch (m_eValueType) {
    case dvBool: as(VT_BOOL)->boolVal = m_value.b ? 1 : 0; return true;
    case dvUChar: as(VT_UI1)->bVal = m_value.uc; return true;
    case dvInt: as(VT_I4)->lVal = m_value.i; return true;
    case dvFloat: as(VT_R4)->fltVal = m_value.f; return true;
    case dvDouble: as(VT_R8)->dblVal = m_value.d; return true;
    // VariantCopy clears its destination first, which therefore has to be an initialized VARIANT.
    // The result is a copy that the caller releases with VariantClear.
    case dvVariant: return SUCCEEDED(VariantCopy(as(VT_EMPTY), &m_value.v));
    case dvULong: as(VT_I4)->lVal = static_cast<LONG>(m_value.ul); return false;
    // The string is lent, not copied: the pointer is good only until this node is changed or
    // destroyed, and the caller must not free it.
    case dvString: as(VT_LPSTR)->pcVal = m_value.psz; return true;
    default: return false;
  }
}

// ----------------------------------------------------------------- archive

ULONG DataValueType::GetArchiveSize() {
  // Each size includes the 4-byte type word. The string "abc" takes 3 + 5 = 8 bytes: type word,
  // three characters and NUL. These figures must stay in step with what Archive writes, Restore
  // consumes and ArchiveBlockSize computes.
  switch (m_eValueType) {
    case dvBool: case dvUChar: return 5;
    case dvInt: case dvFloat: case dvULong: return 8;
    case dvDouble: return 12;
    case dvVariant: return 20;
    case dvBytes: return m_ulLength + 8;
    case dvString: return static_cast<ULONG>(std::strlen(StringOf(m_value))) + 5;
    default: return 4;
  }
}

BYTE* DataValueType::Archive(ULONG& size) {
  size = 0;
  ULONG need = GetArchiveSize();
  BYTE* block = static_cast<BYTE*>(i_malloc0(need, nullptr));
  if (!block) return nullptr;
  BYTE* p = block + 4;
  DT_Write32(block, m_eValueType);
  switch (m_eValueType) {
    case dvBool: *p = m_value.b ? 1 : 0; break;
    case dvUChar: *p = m_value.uc; break;
    case dvInt: DT_Write32(p, static_cast<ULONG>(m_value.i)); break;
    case dvULong: DT_Write32(p, m_value.ul); break;
    case dvFloat: {
      ULONG bits;
      // Copying the bit pattern into an integer lets the value be stored in little-endian order
      // without any numeric conversion.
      std::memcpy(&bits, &m_value.f, 4);
      DT_Write32(p, bits);
      break;
    }
    case dvDouble: {
      ULONGLONG bits;
      std::memcpy(&bits, &m_value.d, 8);
      le_Store64(p, bits);
      break;
    }
    case dvVariant:
      // A pointer-holding VARIANT is left as 16 zero bytes (VT_EMPTY).
      if (IsPlainVariant(m_value.v.vt)) {
        const WORD head[4] = {m_value.v.vt, m_value.v.wReserved1, m_value.v.wReserved2, m_value.v.wReserved3};
        for (int k = 0; k < 4; ++k) {
          p[2 * k] = static_cast<BYTE>(head[k]);
          p[2 * k + 1] = static_cast<BYTE>(head[k] >> 8);
        }
        // llVal spans all 8 value bytes of the union, so one store covers every plain type,
        // whatever its width.
        le_Store64(p + 8, static_cast<ULONGLONG>(m_value.v.llVal));
      }
      break;
    case dvBytes:
      DT_Write32(p, m_ulLength);
      if (m_ulLength) std::memcpy(p + 4, m_value.pb, m_ulLength);
      break;
    case dvString: std::memcpy(p, StringOf(m_value), need - 4); break;  // with its NUL
    default: break;
  }
  size = need;
  return block;
}

// Decodes into a local value first and replaces the stored one only at the end, so a failed
// allocation returns null with the old value intact. Lengths are taken from the block as they
// stand; use the overload with a size, or ArchiveBlockSize, for data not yet measured.
const BYTE* DataValueType::Restore(const BYTE* block) {
  if (!block) return nullptr;
  ValueType type = static_cast<ValueType>(DT_Read32(block));
  const BYTE* p = block + 4;
  PossibleValues v{};
  ULONG length = 0;
  const BYTE* end = p;
  switch (type) {
    case dvBool: v.b = *p != 0; end = p + 1; break;
    case dvUChar: v.uc = *p; end = p + 1; break;
    case dvInt: v.i = static_cast<int>(DT_Read32(p)); end = p + 4; break;
    case dvULong: v.ul = DT_Read32(p); end = p + 4; break;
    case dvFloat: {
      ULONG bits = DT_Read32(p);
      std::memcpy(&v.f, &bits, 4);
      end = p + 4;
      break;
    }
    case dvDouble: {
      ULONGLONG bits = le_Load64(p);
      std::memcpy(&v.d, &bits, 8);
      end = p + 8;
      break;
    }
    case dvVariant: {
      VariantInit(&v.v);
      VARTYPE vt = static_cast<VARTYPE>(p[0] | (p[1] << 8));
      // A pointer read from an archive would mean nothing in this process, and VariantClear would
      // later try to free it. Such a type stays VT_EMPTY, while its 16 bytes are still skipped.
      if (IsPlainVariant(vt)) {
        // The reserved words too: stored files carry them as written.
        v.v.vt = vt;
        v.v.wReserved1 = static_cast<WORD>(p[2] | (p[3] << 8));
        v.v.wReserved2 = static_cast<WORD>(p[4] | (p[5] << 8));
        v.v.wReserved3 = static_cast<WORD>(p[6] | (p[7] << 8));
        v.v.llVal = static_cast<LONGLONG>(le_Load64(p + 8));
      }
      end = p + 16;
      break;
    }
    case dvBytes:
      length = DT_Read32(p);
      if (length) {
        v.pb = static_cast<BYTE*>(i_malloc(length, nullptr));
        if (!v.pb) return nullptr;
        std::memcpy(v.pb, p + 4, length);
      }
      // With a length of 3 the end is block + 4 + 4 + 3 = block + 11, matching the archive size of
      // 3 + 8.
      end = p + 4 + length;
      break;
    case dvString: {
      size_t n = std::strlen(reinterpret_cast<const char*>(p));
      v.psz = HeapDup(reinterpret_cast<const char*>(p), n);
      if (!v.psz) return nullptr;
      end = p + n + 1;
      break;
    }
    // An unknown type consumes only its type word, as in ArchiveBlockSize, and its number is kept
    // as the tag.
    default: break;
  }
  // Clear has to come before the new tag is set, because it frees according to the old one. The
  // assignment of v then hands its heap pointer over to this node.
  Clear();
  m_eValueType = type;
  m_value = v;
  m_ulLength = length;
  return end;
}

const BYTE* DataValueType::Restore(const BYTE* block, size_t available) {
  return ArchiveBlockSize(block, available) ? Restore(block) : nullptr;
}

size_t DataValueType::ArchiveBlockSize(const BYTE* data, size_t available) {
  if (!data || available < 4) return 0;
  size_t need;
  switch (DT_Read32(data)) {
    case dvBool: case dvUChar: need = 5; break;
    case dvInt: case dvFloat: case dvULong: need = 8; break;
    case dvDouble: need = 12; break;
    case dvVariant: need = 20; break;
    case dvBytes:
      if (available < 8) return 0;
      need = 8 + static_cast<size_t>(DT_Read32(data + 4));
      break;
    case dvString: {
      // The search stops at the end of the available bytes, so an unterminated string is refused.
      // For "ab" the NUL lies at offset 6, and the block needs 7 bytes.
      const void* nul = std::memchr(data + 4, 0, available - 4);
      if (!nul) return 0;
      need = static_cast<size_t>(static_cast<const BYTE*>(nul) - data) + 1;
      break;
    }
    default: need = 4; break;
  }
  return need > available ? 0 : need;
}

// ------------------------------------------------------------------ DataSet

DataSet::DataSet(const char* name) : DataType(vtDataSet, name) {}

DataSet::DataSet(const BYTE* zip) : DataType(vtDataSet) {
  if (!zip) return;
  const TOC* first = reinterpret_cast<const TOC*>(zip);
  // The first table entry is the root, which is this data set. An empty stored name becomes null,
  // the form of a nameless node.
  SetName(first->szName[0] ? first->szName : nullptr);
  Unzip(zip, DT_Instantiator);
}

DataSet::DataSet(const BYTE* zip, size_t size) : DataType(vtDataSet) {
  // Unzip checks the whole archive before it takes the root's name.
  Unzip(zip, size, DT_Instantiator);
}

// Both arguments are ignored because a data set has no block of its own; its contents are the
// child nodes that Unzip attaches.
DataSet::DataSet(const BYTE*, const BYTE*) : DataType(vtDataSet) {}

DataType* DataSet::Instantiate(const BYTE* kindField, const BYTE* data) { return new DataSet(kindField, data); }

BYTE* DataSet::OldArchive(ULONG& size) {
  size = 0;
  return nullptr;
}

BYTE* DataSet::Archive(ULONG& size) {
  size = 0;
  return nullptr;
}

// A size of 0 means a malformed block to the caller, so an entry that claims data for a data set
// is refused.
size_t DataSet::ArchiveBlockSize(const BYTE*, size_t) { return 0; }

DataValueType* DataSet::FindValue(const char* name) {
  DataType* node = FindDataType(name);
  // Only the first node of that name in pre-order is considered. If it is of another kind the
  // result is null, even when a value node of the same name follows.
  return node && node->IsType(vtDataValueType) ? static_cast<DataValueType*>(node) : nullptr;
}

PossibleValues& DataSet::GetValue(const char* name) {
  if (DataValueType* v = FindValue(name)) return v->Value();
  // All misses share this one member. Resetting it each time discards whatever a caller wrote
  // through an earlier reference. A miss looks like a zero value, so use FindValue where the
  // difference matters.
  m_none = PossibleValues{};
  return m_none;
}

// ------------------------------------------------------ typed tree adders

namespace {

void AddValue(DataType* parent, const char* name, DataValueType* value) {
  value->SetName(name);
  parent->AddDataType(value);
}

}  // namespace

// The static type of the argument picks the stored type: 5 becomes a dvInt with an 8-byte block,
// 5.0 a dvDouble with 12 bytes.
void DataType::AddDataType(const char* name, int value) { AddValue(this, name, new DataValueType(value)); }
void DataType::AddDataType(const char* name, bool value) { AddValue(this, name, new DataValueType(value)); }
void DataType::AddDataType(const char* name, float value) { AddValue(this, name, new DataValueType(value)); }
void DataType::AddDataType(const char* name, double value) { AddValue(this, name, new DataValueType(value)); }
void DataType::AddDataType(const char* name, ULONG value) { AddValue(this, name, new DataValueType(value)); }
void DataType::AddDataType(const char* name, VARIANT& value) {
  AddValue(this, name, new DataValueType(static_cast<const VARIANT&>(value)));
}
void DataType::AddDataType(const char* name, const BYTE* data, ULONG length) {
  // Data that the constructor does not take, such as a null pointer, still adds a named node, with
  // length 0.
  AddValue(this, name, new DataValueType(data, length));
}
