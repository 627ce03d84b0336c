// Tests of record descriptions from type libraries: lookups, record arrays,
// deep copies, fields by name and refused registrations.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platwin/oleauto.h"
#include "platwin/typeinfo.h"

namespace {

// Registers one type library with two record types, then checks how the platform finds, describes,
// copies and clears records of them. Registration happens once for the suite, and the tests share
// its result. Most tests start from recordInfo, which walks from library to type description to
// record description and passes the caller a reference to release. The record description then
// drives the rest: it sizes array elements, copies and frees owned fields, and converts values
// written by field name.
constexpr GUID kLib = {0x1B2C3D4E, 0x0001, 0x4000, {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
constexpr GUID kMerge = {0x1B2C3D4E, 0x0002, 0x4000, {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
constexpr GUID kNamed = {0x1B2C3D4E, 0x0003, 0x4000, {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
// No registration with this id succeeds, because lookups in several tests depend on it being
// absent.
constexpr GUID kOther = {0x1B2C3D4E, 0x0004, 0x4000, {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

// Four 4-byte fields without padding, hence the size of 16 that the tests expect. Nothing in it
// owns memory, so a plain byte copy is a full copy.
struct Merge {
  LONG idxHi;
  LONG idxLo;
  LONG nSamps;
  FLOAT mrDist;
};

// Mixes a plain number with two fields that can own memory, a BSTR and a VARIANT, so copying and
// clearing have to go field by field.
struct Named {
  BSTR name;
  LONG id;
  VARIANT extra;
};

class RecordInfoTest : public ::testing::Test {
 protected:
  // Runs once before the first test. The library has to exist before record types are added to it,
  // and the order of the two types matters: NAMED is registered second and is looked up later at
  // index 1. The offsets come from offsetof, so the descriptions follow the structs if their
  // layout changes.
  static void SetUpTestSuite() {
    ASSERT_EQ(PlatRegisterTypeLib(kLib, 1, 2), S_OK);
    const PlatRecordField merge[] = {{"idxHi", VT_I4, offsetof(Merge, idxHi)},
                                     {"idxLo", VT_I4, offsetof(Merge, idxLo)},
                                     {"nSamps", VT_I4, offsetof(Merge, nSamps)},
                                     {"mrDist", VT_R4, offsetof(Merge, mrDist)}};
    ASSERT_EQ(PlatRegisterRecordType(kLib, kMerge, "MERGE_INFO", merge, 4, sizeof(Merge)), S_OK);
    const PlatRecordField named[] = {{"name", VT_BSTR, offsetof(Named, name)},
                                     {"id", VT_I4, offsetof(Named, id)},
                                     {"extra", VT_VARIANT, offsetof(Named, extra)}};
    ASSERT_EQ(PlatRegisterRecordType(kLib, kNamed, "NAMED", named, 3, sizeof(Named)), S_OK);
  }

  // Asks for version 1.0, which the registered 1.2 satisfies. Each intermediate object is released
  // as soon as the next one has been requested, so the caller owns just the returned reference. A
  // failed step records a test failure and gives null; the ASSERT macros cannot be used here
  // because they return no value.
  static IRecordInfo* recordInfo(const GUID& type) {
    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadRegTypeLib(kLib, 1, 0, 0, &lib), S_OK);
    if (!lib) return nullptr;
    ITypeInfo* info = nullptr;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(type, &info), S_OK);
    lib->Release();
    if (!info) return nullptr;
    IRecordInfo* ri = nullptr;
    EXPECT_EQ(GetRecordInfoFromTypeInfo(info, &ri), S_OK);
    info->Release();
    return ri;
  }

  // Takes the length from the BSTR, so embedded NULs are compared too, and makes a null string
  // visible in a failure message instead of reading through it.
  static std::u16string text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : u"<null>"; }
};

TEST_F(RecordInfoTest, LibraryVersionsAndLookups) {
  ITypeLib* lib = nullptr;
  EXPECT_EQ(LoadRegTypeLib(kLib, 1, 2, 0, &lib), S_OK);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->GetTypeInfoCount(), 2u);
  GUID id;
  WORD major = 0, minor = 0;
  lib->GetLibId(&id, &major, &minor);
  EXPECT_EQ(id, kLib);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 2);
  ITypeInfo* info = nullptr;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(kOther, &info), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(info, nullptr);
  // Indices start at 0, so with two types 2 is the first one out of range.
  EXPECT_EQ(lib->GetTypeInfo(2, &info), TYPE_E_ELEMENTNOTFOUND);
  ASSERT_EQ(lib->GetTypeInfo(1, &info), S_OK);
  BSTR name = nullptr;
  info->GetName(&name);
  EXPECT_EQ(text(name), u"NAMED");
  SysFreeString(name);
  TYPEKIND kind;
  info->GetTypeKind(&kind);
  EXPECT_EQ(kind, TKIND_RECORD);
  ITypeLib* container = nullptr;
  // Starts at a value that cannot be right, so the check for 1 shows that the call wrote it.
  UINT index = 9;
  ASSERT_EQ(info->GetContainingTypeLib(&container, &index), S_OK);
  EXPECT_EQ(index, 1u);
  container->Release();
  info->Release();
  lib->Release();

  ITypeLib* none = nullptr;
  EXPECT_EQ(LoadRegTypeLib(kLib, 2, 0, 0, &none), TYPE_E_LIBNOTREGISTERED);  // other major version
  EXPECT_EQ(LoadRegTypeLib(kLib, 1, 3, 0, &none), TYPE_E_LIBNOTREGISTERED);  // newer minor version
  EXPECT_EQ(LoadRegTypeLib(kOther, 1, 0, 0, &none), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(none, nullptr);
}

TEST_F(RecordInfoTest, RecordDescription) {
  IRecordInfo* ri = recordInfo(kMerge);
  ASSERT_NE(ri, nullptr);
  ULONG size = 0;
  ri->GetSize(&size);
  EXPECT_EQ(size, 16u);
  GUID g;
  ri->GetGuid(&g);
  EXPECT_EQ(g, kMerge);
  BSTR name = nullptr;
  ri->GetName(&name);
  EXPECT_EQ(text(name), u"MERGE_INFO");
  SysFreeString(name);
  ULONG count = 0;
  // Without an array the call reports just the number of fields. The second call fills the array
  // with strings that the caller has to free one by one.
  ASSERT_EQ(ri->GetFieldNames(&count, nullptr), S_OK);
  EXPECT_EQ(count, 4u);
  BSTR names[4] = {};
  ASSERT_EQ(ri->GetFieldNames(&count, names), S_OK);
  EXPECT_EQ(text(names[3]), u"mrDist");
  for (BSTR n : names) SysFreeString(n);
  IRecordInfo* again = recordInfo(kMerge);
  IRecordInfo* other = recordInfo(kNamed);
  // A separate lookup of the same type has to match, whether or not it yields the same object.
  EXPECT_TRUE(ri->IsMatchingType(again));
  EXPECT_FALSE(ri->IsMatchingType(other));
  again->Release();
  other->Release();
  ri->Release();

  IRecordInfo* direct = nullptr;
  ASSERT_EQ(GetRecordInfoFromGuids(kLib, 1, 0, 0, kNamed, &direct), S_OK);
  direct->Release();
  EXPECT_EQ(GetRecordInfoFromGuids(kLib, 1, 0, 0, kOther, &direct), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(RecordInfoTest, RecordArrayOfPlainRecords) {
  IRecordInfo* ri = recordInfo(kMerge);
  ASSERT_NE(ri, nullptr);
  SAFEARRAY* sa = SafeArrayCreateVectorEx(VT_RECORD, 0, 3, ri);
  ri->Release();  // the array keeps its own reference
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(SafeArrayGetElemsize(sa), 16u);
  // A record array carries this flag alone, without FADF_HAVEVARTYPE, yet the type query below
  // still has to answer VT_RECORD.
  EXPECT_EQ(sa->fFeatures, FADF_RECORD);
  VARTYPE vt = 0;
  SafeArrayGetVartype(sa, &vt);
  EXPECT_EQ(vt, VT_RECORD);
  Merge* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)), S_OK);
  // Record 2 becomes {12, 2, 4, 1.0}, which is what the element read below is compared with.
  for (int i = 0; i < 3; ++i) data[i] = Merge{i + 10, i, i + 2, 0.5f * float(i)};
  ASSERT_EQ(SafeArrayUnaccessData(sa), S_OK);
  LONG idx = 2;
  Merge got{};
  ASSERT_EQ(SafeArrayGetElement(sa, &idx, &got), S_OK);
  EXPECT_EQ(got.idxHi, 12);
  EXPECT_EQ(got.mrDist, 1.0f);
  IRecordInfo* fromArray = nullptr;
  ASSERT_EQ(SafeArrayGetRecordInfo(sa, &fromArray), S_OK);
  GUID g;
  fromArray->GetGuid(&g);
  EXPECT_EQ(g, kMerge);
  fromArray->Release();
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
  // The type VT_RECORD alone does not say how large an element is, so creation without a
  // description fails.
  EXPECT_EQ(SafeArrayCreateVectorEx(VT_RECORD, 0, 3, nullptr), nullptr);
}

TEST_F(RecordInfoTest, RecordsWithOwnedFieldsAreCopiedDeeply) {
  IRecordInfo* ri = recordInfo(kNamed);
  ASSERT_NE(ri, nullptr);
  // The lower bound is 1, so index 1 is the first element. The second one is never filled, and
  // copying and destroying the array have to cope with its empty fields.
  SAFEARRAY* sa = SafeArrayCreateVectorEx(VT_RECORD, 1, 2, ri);
  ASSERT_NE(sa, nullptr);

  Named rec{};
  rec.name = SysAllocString(u"first");
  rec.id = 7;
  rec.extra.vt = VT_BSTR;
  rec.extra.bstrVal = SysAllocString(u"extra");
  LONG i = 1;
  ASSERT_EQ(SafeArrayPutElement(sa, &i, &rec), S_OK);
  ri->RecordClear(&rec);  // the caller's own copy
  EXPECT_EQ(rec.name, nullptr);
  EXPECT_EQ(rec.extra.vt, VT_EMPTY);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(sa, &copy), S_OK);
  Named* a = nullptr;
  Named* b = nullptr;
  SafeArrayPtrOfIndex(sa, &i, reinterpret_cast<void**>(&a));
  SafeArrayPtrOfIndex(copy, &i, reinterpret_cast<void**>(&b));
  // Different pointers with equal text show a deep copy. With a shared string, destroying both
  // arrays would free it twice.
  EXPECT_NE(a->name, b->name);
  EXPECT_EQ(text(b->name), u"first");
  EXPECT_EQ(b->id, 7);
  EXPECT_NE(a->extra.bstrVal, b->extra.bstrVal);
  EXPECT_EQ(text(b->extra.bstrVal), u"extra");

  Named out{};
  // Reading an element makes a further copy with its own strings, which the caller clears through
  // the record description.
  ASSERT_EQ(SafeArrayGetElement(copy, &i, &out), S_OK);
  EXPECT_NE(out.name, b->name);
  ri->RecordClear(&out);

  // Replacing an element releases the old strings.
  Named second{};
  second.name = SysAllocString(u"second");
  ASSERT_EQ(SafeArrayPutElement(sa, &i, &second), S_OK);
  // The pointer a was taken before the put and still shows the element, since the new record is
  // written into the same slot.
  EXPECT_EQ(text(a->name), u"second");
  ri->RecordClear(&second);

  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  ri->Release();
}

TEST_F(RecordInfoTest, FieldsByName) {
  IRecordInfo* ri = recordInfo(kNamed);
  ASSERT_NE(ri, nullptr);
  // The casts to Named below hold because the fields were registered with the offsets of that
  // struct.
  void* rec = ri->RecordCreate();
  ASSERT_NE(rec, nullptr);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"12");
  ASSERT_EQ(ri->PutField(INVOKE_PROPERTYPUT, rec, u"ID", &v), S_OK);  // names ignore case; value converted
  EXPECT_EQ(static_cast<Named*>(rec)->id, 12);
  VariantClear(&v);
  v.vt = VT_I4;
  v.lVal = 5;
  // The target field decides the conversion: the number 5 becomes the string "5" in a BSTR field,
  // while the VARIANT field below takes it as VT_I4 unchanged.
  ASSERT_EQ(ri->PutField(INVOKE_PROPERTYPUT, rec, u"name", &v), S_OK);
  EXPECT_EQ(text(static_cast<Named*>(rec)->name), u"5");
  ASSERT_EQ(ri->PutField(INVOKE_PROPERTYPUT, rec, u"extra", &v), S_OK);
  EXPECT_EQ(static_cast<Named*>(rec)->extra.vt, VT_I4);
  EXPECT_EQ(ri->PutField(INVOKE_PROPERTYPUT, rec, u"missing", &v), TYPE_E_ELEMENTNOTFOUND);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"not a number");
  EXPECT_EQ(ri->PutField(INVOKE_PROPERTYPUT, rec, u"id", &v), DISP_E_TYPEMISMATCH);
  // A value that cannot be converted leaves the earlier 12 in place.
  EXPECT_EQ(static_cast<Named*>(rec)->id, 12);
  VariantClear(&v);

  VARIANT got;
  ASSERT_EQ(ri->GetField(rec, u"name", &got), S_OK);
  EXPECT_EQ(got.vt, VT_BSTR);
  // The field is returned as a copy, so clearing the VARIANT leaves the string in the record
  // alone.
  EXPECT_NE(got.bstrVal, static_cast<Named*>(rec)->name);
  EXPECT_EQ(text(got.bstrVal), u"5");
  VariantClear(&got);

  void* copy = nullptr;
  ASSERT_EQ(ri->RecordCreateCopy(rec, &copy), S_OK);
  EXPECT_NE(static_cast<Named*>(copy)->name, static_cast<Named*>(rec)->name);
  // Records are destroyed through their description, which is what knows their owned fields, so ri
  // is released after both.
  ri->RecordDestroy(copy);
  ri->RecordDestroy(rec);
  ri->Release();
}

TEST_F(RecordInfoTest, BadRegistrationsAreRefused) {
  // An 8-byte value at offset 4 ends at byte 12, beyond the record size of 8.
  const PlatRecordField beyond[] = {{"a", VT_R8, 4}};
  EXPECT_EQ(PlatRegisterRecordType(kLib, kOther, "X", beyond, 1, 8), E_INVALIDARG);
  // This would fit the record; it is the type VT_RECORD that is refused for a field.
  const PlatRecordField badType[] = {{"a", VT_RECORD, 0}};
  EXPECT_EQ(PlatRegisterRecordType(kLib, kOther, "X", badType, 1, 8), E_INVALIDARG);
  // Both fields fit and do not overlap, so the repeated name is the sole reason for the refusal.
  const PlatRecordField twice[] = {{"a", VT_I4, 0}, {"a", VT_I4, 4}};
  EXPECT_EQ(PlatRegisterRecordType(kLib, kOther, "X", twice, 2, 8), E_INVALIDARG);
  EXPECT_EQ(PlatRegisterRecordType(kLib, kOther, nullptr, nullptr, 0, 8), E_INVALIDARG);
  ITypeLib* lib = nullptr;
  LoadRegTypeLib(kLib, 1, 0, 0, &lib);
  ITypeInfo* info = nullptr;
  // After four refused attempts the id is still unknown, so no half-made type stays behind.
  EXPECT_EQ(lib->GetTypeInfoOfGuid(kOther, &info), TYPE_E_ELEMENTNOTFOUND);
  lib->Release();
}

// A type description that the platform did not make.
class ForeignTypeInfo : public ITypeInfo {
 public:
  // Answers to no interface at all, so a query cannot turn this object into something the platform
  // knows.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constant because the object lives on the stack of the test and must not delete
  // itself.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetGuid(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetName(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeKind(TYPEKIND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSize(ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib**, UINT*) override { return E_NOTIMPL; }
};

TEST_F(RecordInfoTest, ForeignTypeInfoIsRefused) {
  ForeignTypeInfo foreign;
  // A non-null start value shows that the failing call itself sets the output to null.
  IRecordInfo* ri = reinterpret_cast<IRecordInfo*>(1);
  EXPECT_EQ(GetRecordInfoFromTypeInfo(&foreign, &ri), E_INVALIDARG);
  EXPECT_EQ(ri, nullptr);
  EXPECT_EQ(GetRecordInfoFromTypeInfo(nullptr, &ri), E_INVALIDARG);
}

}  // namespace
