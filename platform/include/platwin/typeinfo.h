// Type and record information. There are no type-library files: a server
// registers its record types in-process (PlatRegisterRecordType), and
// LoadRegTypeLib / ITypeLib::GetTypeInfoOfGuid / GetRecordInfoFromTypeInfo
// hand out descriptions of them. Records with BSTR, VARIANT or interface
// fields are initialised, cleared and copied deeply through IRecordInfo.
#pragma once

#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IRecordInfo = {0x0000002F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

enum TYPEKIND : DWORD {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

constexpr DWORD INVOKE_PROPERTYPUT = 0x4;
constexpr DWORD INVOKE_PROPERTYPUTREF = 0x8;

struct ITypeLib;

// One type of a library (here: always a record).
struct ITypeInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetGuid(GUID* guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeKind(TYPEKIND* kind) = 0;
  // Size of one instance in bytes.
  virtual HRESULT STDMETHODCALLTYPE GetSize(ULONG* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
};

struct ITypeLib : IUnknown {
  virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
  // TYPE_E_ELEMENTNOTFOUND for an index out of range.
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  // TYPE_E_ELEMENTNOTFOUND when the library holds no type of that GUID.
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLibId(GUID* libid, WORD* major, WORD* minor) = 0;
};

// Operations on instances of one record type. Field names are OLE strings;
// GetField hands out a copy, PutField converts the value to the field's type
// (VariantChangeType) and replaces the old value, freeing it.
struct IRecordInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RecordInit(PVOID record) = 0;
  virtual HRESULT STDMETHODCALLTYPE RecordClear(PVOID record) = 0;
  virtual HRESULT STDMETHODCALLTYPE RecordCopy(PVOID existing, PVOID fresh) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGuid(GUID* guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSize(ULONG* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetField(PVOID record, LPCOLESTR fieldName, VARIANT* field) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutField(DWORD flags, PVOID record, LPCOLESTR fieldName, VARIANT* field) = 0;
  // names may be null to ask for the count; otherwise *count is the room in
  // names and becomes the number filled (each a new BSTR).
  virtual HRESULT STDMETHODCALLTYPE GetFieldNames(ULONG* count, BSTR* names) = 0;
  virtual BOOL STDMETHODCALLTYPE IsMatchingType(IRecordInfo* other) = 0;
  // A new zero-initialised instance (free with RecordDestroy), null on failure.
  virtual PVOID STDMETHODCALLTYPE RecordCreate() = 0;
  virtual HRESULT STDMETHODCALLTYPE RecordCreateCopy(PVOID source, PVOID* copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE RecordDestroy(PVOID record) = 0;
};

// One field of a registered record: its name, type and byte offset.
// Allowed types: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_BOOL, VT_I4, VT_UI4, VT_INT,
// VT_UINT, VT_ERROR, VT_R4, VT_I8, VT_UI8, VT_R8, VT_DATE, VT_BSTR,
// VT_UNKNOWN, VT_DISPATCH, VT_VARIANT.
struct PlatRecordField {
  const char* name;
  VARTYPE vt;
  ULONG offset;
};

// Registers (or replaces) a type library version. Not required before
// PlatRegisterRecordType, which registers the library as version 1.0 when it
// is not known yet.
PLATWIN_API HRESULT PlatRegisterTypeLib(REFGUID libid, WORD major, WORD minor);
// Registers (or replaces) a record type of a library. E_INVALIDARG for a
// null name, a field of another type than the allowed ones or one reaching
// beyond `size`, or two fields of one name. Objects handed out before a
// replacement keep describing the old layout.
PLATWIN_API HRESULT PlatRegisterRecordType(REFGUID libid, REFGUID recordGuid, const char* name,
                                           const PlatRecordField* fields, UINT count, ULONG size);

// TYPE_E_LIBNOTREGISTERED when no library of that GUID with the same major
// version and at least the minor version is registered.
PLATWIN_API HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);
// E_INVALIDARG when the type information does not describe a record.
PLATWIN_API HRESULT GetRecordInfoFromTypeInfo(ITypeInfo* info, IRecordInfo** recordInfo);
PLATWIN_API HRESULT GetRecordInfoFromGuids(REFGUID libid, ULONG major, ULONG minor, LCID lcid, REFGUID recordGuid,
                                           IRecordInfo** recordInfo);
