// In-process type libraries of record types: registration, ITypeLib,
// ITypeInfo and IRecordInfo over the registered descriptions.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oleauto_elements.h"
#include "refcounted.h"
#include "platwin/typeinfo.h"

using namespace platwin_detail;

namespace {

// Asked of an ITypeInfo to find out whether it is one of ours.
constexpr IID IID_PlatRecordTypeInfo = {0x5E0B7A31, 0x2C44, 0x4F1D, {0x9A, 0x61, 0x3D, 0x17, 0xC2, 0x84, 0x0B, 0x6E}};

// One field of a record. PlatRegisterRecordType checks that offset plus the size of vt stays
// inside the record before storing it, and the accessors in RecordInfo rely on that without
// checking again.
struct FieldDesc {
  std::string name;
  VARTYPE vt;
  ULONG offset;
};

// Shared as a pointer to const, so a description does not change once registered. Registering the
// same GUID again swaps the pointer, and objects that already hold the old description keep it
// alive and go on using it.
struct RecordType {
  GUID libid;
  GUID guid;
  std::string name;
  ULONG size;
  std::vector<FieldDesc> fields;
};
using TypePtr = std::shared_ptr<const RecordType>;

struct Library {
  WORD major = 1;
  WORD minor = 0;
  std::vector<TypePtr> types;  // registration order
};

// The lock guards the map and the libraries in it. TypeLib objects work on their own copy and need
// no lock.
struct Registry {
  std::mutex lock;
  std::map<GUID, Library> libraries;
};

// The registry is on the heap and is not destroyed at exit, so code running in static destructors
// can still reach it.
Registry& registry() {
  static Registry* r = new Registry;  // lives until the process ends
  return *r;
}

// Types whose slot holds a reference or allocation that must be released. A plain byte copy of
// such a slot would give it two owners, so RecordCopy and RecordClear handle these one by one.
bool isOwned(VARTYPE vt) { return vt == VT_BSTR || vt == VT_VARIANT || vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// A size of 0 from elementSize marks a type that cannot be stored in a record; currency is refused
// whatever its size.
bool isFieldType(VARTYPE vt) { return vt != VT_CY && elementSize(vt) != 0; }

// Case-insensitive match of an OLE field name against an ASCII/UTF-8 name.
bool sameName(LPCOLESTR wide, const std::string& name) {
  std::size_t k = 0;
  for (; wide[k]; ++k) {
    // Both ends are checked: against "id", the name "ID" matches, "ID2" stops here at k = 2, and
    // "I" fails the length test after the loop.
    if (k >= name.size()) return false;
    char16_t a = wide[k], b = char16_t((unsigned char)name[k]);
    if (a < 0x80 && b < 0x80) {
      if (std::tolower(int(a)) != std::tolower(int(b))) return false;
    } else if (a != b) {
      return false;
    }
  }
  return k == name.size();
}

// A view of one library as it was at load time. Copying the Library copies the pointers to the
// descriptions, not the descriptions themselves, so later registrations do not change the count or
// the indexes seen here.
class TypeLib final : public RefCounted<ITypeLib> {
 public:
  TypeLib(const GUID& libid, const Library& lib) : libid_(libid), lib_(lib) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return answer(riid, {IID_ITypeLib}, ppv); }
  UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return UINT(lib_.types.size()); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    for (UINT k = 0; k < lib_.types.size(); ++k)
      if (lib_.types[k]->guid == guid) return GetTypeInfo(k, info);
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetLibId(GUID* libid, WORD* major, WORD* minor) override {
    if (libid) *libid = libid_;
    if (major) *major = lib_.major;
    if (minor) *minor = lib_.minor;
    return S_OK;
  }

 private:
  GUID libid_;
  Library lib_;  // snapshot taken when the library was loaded
};

// What the ITypeInfo and the IRecordInfo of a record type both tell: its
// GUID, name and size.
template <typename Interface>
class RecordDescription : public RefCounted<Interface> {
 public:
  explicit RecordDescription(TypePtr type) : type_(std::move(type)) {}
  const TypePtr& type() const { return type_; }
  HRESULT STDMETHODCALLTYPE GetGuid(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = type_->guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override {
    if (!name) return E_INVALIDARG;
    *name = bstrFromUtf8(type_->name.c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetSize(ULONG* size) override {
    if (!size) return E_INVALIDARG;
    *size = type_->size;
    return S_OK;
  }

 protected:
  TypePtr type_;
};

class TypeInfo final : public RecordDescription<ITypeInfo> {
 public:
  using RecordDescription::RecordDescription;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // Only this class answers the private IID, which lets GetRecordInfoFromTypeInfo recognise its
    // own objects before casting. The reference added here is the caller's to release.
    if (ppv && riid == IID_PlatRecordTypeInfo) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return answer(riid, {IID_ITypeInfo}, ppv);
  }
  HRESULT STDMETHODCALLTYPE GetTypeKind(TYPEKIND* kind) override {
    if (!kind) return E_INVALIDARG;
    *kind = TKIND_RECORD;
    return S_OK;
  }
  // Builds a new TypeLib from the registry's present state, not the one this object came from. The
  // type is looked up again by GUID, so the index fits the returned library.
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) override {
    if (!lib) return E_INVALIDARG;
    *lib = nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.libraries.find(type_->libid);
    if (it == r.libraries.end()) return TYPE_E_LIBNOTREGISTERED;
    for (UINT k = 0; k < it->second.types.size(); ++k) {
      if (it->second.types[k]->guid == type_->guid) {
        *lib = new TypeLib(it->first, it->second);
        if (index) *index = k;
        return S_OK;
      }
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
};

HRESULT TypeLib::GetTypeInfo(UINT index, ITypeInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  if (index >= lib_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
  *info = new TypeInfo(lib_.types[index]);
  return S_OK;
}

class RecordInfo final : public RecordDescription<IRecordInfo> {
 public:
  using RecordDescription::RecordDescription;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return answer(riid, {IID_IRecordInfo}, ppv);
  }
  // Overwrites without releasing, so it is meant for raw memory: strings or interfaces already
  // held by the record would leak. Zero bytes make null pointers and VT_EMPTY variants.
  HRESULT STDMETHODCALLTYPE RecordInit(PVOID record) override {
    if (!record) return E_INVALIDARG;
    std::memset(record, 0, type_->size);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RecordClear(PVOID record) override {
    if (!record) return E_INVALIDARG;
    for (const FieldDesc& f : type_->fields)
      if (isOwned(f.vt)) elementClear(f.vt, at(record, f));
    return S_OK;
  }
  // `fresh` is treated as uninitialised: whatever it held is overwritten,
  // not released.
  HRESULT STDMETHODCALLTYPE RecordCopy(PVOID existing, PVOID fresh) override {
    if (!existing || !fresh) return E_INVALIDARG;
    if (existing == fresh) return S_OK;
    // Copies all bytes first, which settles the plain fields and padding. The owned slots are then
    // zeroed before any of them is copied, because until then they hold pointers that still belong
    // to the source.
    std::memcpy(fresh, existing, type_->size);
    for (const FieldDesc& f : type_->fields)
      if (isOwned(f.vt)) std::memset(at(fresh, f), 0, elementSize(f.vt));
    for (const FieldDesc& f : type_->fields) {
      if (!isOwned(f.vt)) continue;
      HRESULT hr = elementCopy(f.vt, at(fresh, f), at(existing, f));
      if (FAILED(hr)) {
        // Releases the fields copied so far; those not reached are still zero, so nothing of the
        // source is released.
        RecordClear(fresh);
        return hr;
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = new TypeInfo(type_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetField(PVOID record, LPCOLESTR fieldName, VARIANT* field) override {
    if (!record || !fieldName || !field) return E_INVALIDARG;
    const FieldDesc* f = find(fieldName);
    if (!f) return TYPE_E_ELEMENTNOTFOUND;
    // The caller's VARIANT is treated as uninitialised, so any value it held is not released.
    VariantInit(field);
    if (f->vt == VT_VARIANT) return VariantCopy(field, static_cast<const VARIANT*>(at(record, *f)));
    // The view shares the field's pointer without owning it, so it must not be cleared.
    // VariantCopy makes the caller's own copy.
    VARIANT view;  // borrows the field's value
    VariantInit(&view);
    view.vt = f->vt;
    std::memcpy(&view.llVal, at(record, *f), elementSize(f->vt));
    return VariantCopy(field, &view);
  }
  HRESULT STDMETHODCALLTYPE PutField(DWORD flags, PVOID record, LPCOLESTR fieldName, VARIANT* field) override {
    if (!record || !fieldName || !field) return E_INVALIDARG;
    const FieldDesc* f = find(fieldName);
    if (!f) return TYPE_E_ELEMENTNOTFOUND;
    VARIANT value;
    VariantInit(&value);
    // The new value is made before the old one is cleared, so a failed conversion leaves the
    // record unchanged. The caller's VARIANT is only read and stays the caller's.
    HRESULT hr = f->vt == VT_VARIANT ? VariantCopy(&value, field) : VariantChangeType(&value, field, 0, f->vt);
    if (FAILED(hr)) return hr;
    void* slot = at(record, *f);
    elementClear(f->vt, slot);
    if (f->vt == VT_VARIANT)
      std::memcpy(slot, &value, sizeof value);
    else
      std::memcpy(slot, &value.llVal, elementSize(f->vt));  // ownership moves into the record
    return S_OK;
  }
  // With null names it only reports how many fields there are. Otherwise *count is the room in the
  // array on entry and the number written on return: room for 2 with 5 fields gives the first 2.
  // The caller frees the strings.
  HRESULT STDMETHODCALLTYPE GetFieldNames(ULONG* count, BSTR* names) override {
    if (!count) return E_INVALIDARG;
    if (!names) {
      *count = ULONG(type_->fields.size());
      return S_OK;
    }
    ULONG n = std::min<ULONG>(*count, ULONG(type_->fields.size()));
    for (ULONG k = 0; k < n; ++k) {
      names[k] = bstrFromUtf8(type_->fields[k].name.c_str());
      if (!names[k]) {
        // The caller gets no partial result: strings already made are freed and their slots set to
        // null.
        for (ULONG j = 0; j < k; ++j) SysFreeString(names[j]), names[j] = nullptr;
        return E_OUTOFMEMORY;
      }
    }
    *count = n;
    return S_OK;
  }
  // Compares GUIDs only, so two descriptions of one record type match even if it was registered
  // again in between with other fields.
  BOOL STDMETHODCALLTYPE IsMatchingType(IRecordInfo* other) override {
    GUID g;
    return other && SUCCEEDED(other->GetGuid(&g)) && g == type_->guid;
  }
  // Zeroed memory is the same state RecordInit leaves. It comes from calloc, so it has to go back
  // through RecordDestroy, which uses free. Returns null when memory runs out.
  PVOID STDMETHODCALLTYPE RecordCreate() override { return std::calloc(1, type_->size); }
  HRESULT STDMETHODCALLTYPE RecordCreateCopy(PVOID source, PVOID* copy) override {
    if (!source || !copy) return E_INVALIDARG;
    *copy = RecordCreate();
    if (!*copy) return E_OUTOFMEMORY;
    HRESULT hr = RecordCopy(source, *copy);
    if (FAILED(hr)) {
      // RecordCopy has already released what it copied, so only the memory itself is left to free.
      std::free(*copy);
      *copy = nullptr;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE RecordDestroy(PVOID record) override {
    if (!record) return S_OK;
    RecordClear(record);
    std::free(record);
    return S_OK;
  }

 private:
  static void* at(void* record, const FieldDesc& f) { return static_cast<char*>(record) + f.offset; }
  const FieldDesc* find(LPCOLESTR name) const {
    for (const FieldDesc& f : type_->fields)
      if (sameName(name, f.name)) return &f;
    return nullptr;
  }
};

}  // namespace

// Creates the library or changes the version of an existing one; the types already registered in
// it stay.
PLATWIN_API HRESULT PlatRegisterTypeLib(REFGUID libid, WORD major, WORD minor) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  Library& lib = r.libraries[libid];
  lib.major = major;
  lib.minor = minor;
  return S_OK;
}

// Checks the whole description before taking the lock, so a refused call leaves the registry
// untouched. An unknown libid creates its library with version 1.0.
PLATWIN_API HRESULT PlatRegisterRecordType(REFGUID libid, REFGUID recordGuid, const char* name,
                                           const PlatRecordField* fields, UINT count, ULONG size) {
  if (!name || size == 0 || (count && !fields)) return E_INVALIDARG;
  auto type = std::make_shared<RecordType>();
  type->libid = libid;
  type->guid = recordGuid;
  type->name = name;
  type->size = size;
  for (UINT k = 0; k < count; ++k) {
    const PlatRecordField& f = fields[k];
    if (!f.name || !isFieldType(f.vt)) return E_INVALIDARG;
    // The offset is tested first because size - offset is unsigned and would wrap. For size 16 and
    // offset 12, 4 bytes remain: a 4-byte field fits and an 8-byte one is refused.
    if (f.offset > size || elementSize(f.vt) > size - f.offset) return E_INVALIDARG;
    for (const FieldDesc& d : type->fields)
      if (d.name == f.name) return E_INVALIDARG;
    type->fields.push_back({f.name, f.vt, f.offset});
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  Library& lib = r.libraries[libid];
  for (TypePtr& t : lib.types) {
    if (t->guid == recordGuid) {
      // Replacing in place keeps the type's index in the library.
      t = type;
      return S_OK;
    }
  }
  lib.types.push_back(type);
  return S_OK;
}

PLATWIN_API HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib) {
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.libraries.find(libid);
  // The major version must be equal and the registered minor at least the one asked for: with 1.5
  // registered, 1.2 loads, while 1.6 and 2.0 fail.
  if (it == r.libraries.end() || it->second.major != major || it->second.minor < minor)
    return TYPE_E_LIBNOTREGISTERED;
  *lib = new TypeLib(it->first, it->second);
  return S_OK;
}

PLATWIN_API HRESULT GetRecordInfoFromTypeInfo(ITypeInfo* info, IRecordInfo** recordInfo) {
  if (!info || !recordInfo) return E_INVALIDARG;
  *recordInfo = nullptr;
  void* own = nullptr;
  // An ITypeInfo of another implementation does not know this IID and is refused, which is what
  // makes the downcast below valid.
  if (FAILED(info->QueryInterface(IID_PlatRecordTypeInfo, &own)) || !own) return E_INVALIDARG;
  auto* typeInfo = static_cast<TypeInfo*>(static_cast<ITypeInfo*>(own));
  *recordInfo = new RecordInfo(typeInfo->type());
  // Gives back the reference taken by QueryInterface. The RecordInfo holds the description itself
  // and does not need the type info.
  typeInfo->Release();
  return S_OK;
}

PLATWIN_API HRESULT GetRecordInfoFromGuids(REFGUID libid, ULONG major, ULONG minor, LCID lcid, REFGUID recordGuid,
                                           IRecordInfo** recordInfo) {
  if (!recordInfo) return E_INVALIDARG;
  *recordInfo = nullptr;
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadRegTypeLib(libid, WORD(major), WORD(minor), lcid, &lib);
  if (FAILED(hr)) return hr;
  ITypeInfo* info = nullptr;
  hr = lib->GetTypeInfoOfGuid(recordGuid, &info);
  // The library can go before info is used, since a TypeInfo shares the description and keeps no
  // pointer to its TypeLib.
  lib->Release();
  if (FAILED(hr)) return hr;
  hr = GetRecordInfoFromTypeInfo(info, recordInfo);
  info->Release();
  return hr;
}
