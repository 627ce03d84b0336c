// Tests of DataValueType and DataSet: every value type's archive, length
// and VARIANT, VARIANTs holding pointers, block checks, the typed adders,
// lookups by name and whole trees through Zip and the archive constructor.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ArchiveBytes.h"
#include "CoreTypesTestSupport.h"
#include "core/ColorBuffer.h"
#include "core/DataType.h"
#include "core/DataValueType.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using DataValueTypeTest = CoreTypesTest;

// Builds a value node through the archive's instantiator.
DataType* FromArchive(const std::vector<BYTE>& block) {
  // The kind is a little-endian word, 36 for a value node. No block length is passed, so the block
  // has to tell its own extent. The new node has no reference yet; the callers add one.
  const BYTE kind[4] = {36, 0, 0, 0};
  return DT_Instantiator(kind, block.data());
}

TEST_F(DataValueTypeTest, EveryValueTypeArchivesFillsAndRoundTrips) {
  const BYTE bytes[3] = {9, 8, 7};
  // An archive is a type word and the value, low byte first: the int -2 is 3, 0, 0, 0, FE, FF, FF,
  // FF. The length is not the size of the archived value: bool and string report 0, though a bool
  // takes one byte and "ab" takes three with its NUL.
  struct Case {
    const char* what;
    std::function<DataValueType*()> make;
    ValueType type;
    ULONG length;
    std::vector<BYTE> archive;
    VARTYPE vt;  // VT_EMPTY: the variant is left alone
    // The expected return value of FillVariant(). It is false for ulong although the variant is
    // written as VT_I4, so return value and variant type are checked apart.
    bool fills;
  } cases[] = {
      {"none", [] { return new DataValueType(); }, dvNone, 0, {0, 0, 0, 0}, VT_EMPTY, false},
      {"bool", [] { return new DataValueType(true); }, dvBool, 0, {1, 0, 0, 0, 1}, VT_BOOL, true},
      {"uchar", [] { return new DataValueType(BYTE{200}); }, dvUChar, 1, {2, 0, 0, 0, 200}, VT_UI1, true},
      {"int", [] { return new DataValueType(-2); }, dvInt, 4, {3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}, VT_I4, true},
      {"float", [] { return new DataValueType(1.5f); }, dvFloat, 4, {4, 0, 0, 0, 0, 0, 0xC0, 0x3F}, VT_R4, true},
      {"double", [] { return new DataValueType(0.25); }, dvDouble, 8,
       {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD0, 0x3F}, VT_R8, true},
      {"variant", [] { return new DataValueType(testsupport::VarI4(42)); }, dvVariant, 16,
       {6, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 42, 0, 0, 0, 0, 0, 0, 0}, VT_I4, true},
      {"ulong", [] { return new DataValueType(ULONG{7}); }, dvULong, 4, {7, 0, 0, 0, 7, 0, 0, 0}, VT_I4, false},
      {"bytes", [&] { return new DataValueType(bytes, 3); }, dvBytes, 3, {8, 0, 0, 0, 3, 0, 0, 0, 9, 8, 7}, VT_EMPTY,
       false},
      {"string", [] { return new DataValueType("ab"); }, dvString, 0, {9, 0, 0, 0, 'a', 'b', 0}, VT_LPSTR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataValueType* d = c.make();
    d->AddRef();
    EXPECT_EQ(d->GetType(), vtDataValueType);
    EXPECT_TRUE(d->IsValueType(c.type));
    EXPECT_EQ(d->GetLength(), c.length);
    EXPECT_EQ(d->GetArchiveSize(), c.archive.size());
    std::vector<BYTE> block = ArchiveOf(*d);
    EXPECT_EQ(block, c.archive);
    EXPECT_EQ(DT_ArchiveBlockSize(vtDataValueType, block.data(), block.size()), block.size());
    DataType* back = FromArchive(block);
    ASSERT_NE(back, nullptr);
    back->AddRef();
    EXPECT_EQ(ArchiveOf(*back), block);
    back->Release();

    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ERROR;  // a marker for "left alone"
    EXPECT_EQ(d->FillVariant(&v), c.fills);
    EXPECT_EQ(v.vt, c.vt == VT_EMPTY ? VARTYPE(VT_ERROR) : c.vt);
    if (c.type == dvBool) {
      EXPECT_EQ(v.boolVal, 1);  // 1 for true, not -1
    }
    // The text stays owned by the node, so v is not cleared and may not be used after the
    // Release() below.
    if (c.type == dvString) {
      EXPECT_EQ(v.pcVal, d->Value().psz);  // borrowed, not a copy
    }
    if (c.type == dvULong) {
      EXPECT_EQ(v.lVal, 7);
    }
    EXPECT_FALSE(d->FillVariant(nullptr));
    d->Release();
  }
}

TEST_F(DataValueTypeTest, BlockChecksStayInsideTheBlock) {
  struct Case {
    const char* what;
    std::vector<BYTE> block;
  } cases[] = {
      {"type word cut", {9, 0, 0}},
      {"double cut", {5, 0, 0, 0, 1, 2, 3, 4}},
      {"variant cut", {6, 0, 0, 0, 3, 0, 0, 0}},
      {"byte length past the block", {8, 0, 0, 0, 100, 0, 0, 0, 1, 2, 3}},
      {"byte length near 4 GB", {8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1}},
      {"length word cut", {8, 0, 0, 0, 1}},
      {"string without its end", {9, 0, 0, 0, 'a', 'b', 'c'}},
  };
  // Each block ends before its type says it should: the double needs 12 bytes and has 8, the
  // VARIANT needs 20 and has 8. For the length near 4 GB, 8 + 0xFFFFFFFF wraps to 7 in 32 bits,
  // which would seem to fit into the 9 bytes given.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A size of 0 means refused; no valid block is that short, since the type word alone takes 4
    // bytes.
    EXPECT_EQ(DataValueType::ArchiveBlockSize(c.block.data(), c.block.size()), 0u);
    DataValueType d(7);
    EXPECT_EQ(d.Restore(c.block.data(), c.block.size()), nullptr);
    EXPECT_TRUE(d.IsValueType(dvInt));  // unchanged
  }
}

TEST_F(DataValueTypeTest, AStringValueArchivesItsCharactersAndNul) {
  DataValueType s("text");
  EXPECT_EQ(ArchiveOf(s), (std::vector<BYTE>{9, 0, 0, 0, 't', 'e', 'x', 't', 0}));
  // The cast picks the text constructor. A null pointer is stored as an empty text, so the archive
  // still holds its NUL.
  DataValueType empty(static_cast<const char*>(nullptr));
  EXPECT_EQ(ArchiveOf(empty), (std::vector<BYTE>{9, 0, 0, 0, 0}));
  s.SetValueType(dvBytes);  // frees the string, zeroes the value
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_EQ(s.Value().pb, nullptr);
  EXPECT_EQ(ArchiveOf(s), (std::vector<BYTE>{8, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(DataValueTypeTest, AVariantTextIsCopiedInAndOutAndNeverArchivedAsAPointer) {
  VARIANT src = testsupport::VarBstr(u"hello");
  DataValueType* d = new DataValueType(src);
  d->AddRef();
  VariantClear(&src);  // the value keeps its own copy
  ASSERT_EQ(d->Value().v.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(d->Value().v.bstrVal), 5u);

  VARIANT out;
  // out has not been initialised, so FillVariant() must treat it as pure output and not free what
  // it seems to hold.
  EXPECT_TRUE(d->FillVariant(&out));
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_NE(out.bstrVal, d->Value().v.bstrVal);
  EXPECT_EQ(std::u16string(out.bstrVal), u"hello");
  VariantClear(&out);

  std::vector<BYTE> block = ArchiveOf(*d);
  // 4 bytes of type word and 16 of VARIANT. All bytes after the 6 are zero, which reads as
  // VT_EMPTY.
  std::vector<BYTE> expected(20, 0);
  expected[0] = 6;
  EXPECT_EQ(block, expected);  // an empty VARIANT, no pointer bytes
  d->Release();

  // A foreign archive holding pointer bytes is restored as an empty VARIANT.
  std::vector<BYTE> foreign = {6, 0, 0, 0, VT_BSTR, 0, 0, 0, 0, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0};
  // Each of these types would make the value field at byte 12 an address. If the type were kept,
  // copying or releasing the node could use an address that came from stored bytes.
  for (VARTYPE vt : {VARTYPE(VT_BSTR), VARTYPE(VT_UNKNOWN), VARTYPE(VT_ARRAY | VT_R4), VARTYPE(VT_BYREF | VT_I4),
                     VARTYPE(VT_LPSTR)}) {
    // The type goes in low byte first: VT_ARRAY | VT_R4 is 0x2004, stored as 0x04, 0x20.
    foreign[4] = static_cast<BYTE>(vt);
    foreign[5] = static_cast<BYTE>(vt >> 8);
    DataType* back = FromArchive(foreign);
    back->AddRef();
    EXPECT_EQ(static_cast<DataValueType*>(back)->Value().v.vt, VT_EMPTY) << vt;
    back->Release();
  }
}

// A stored VARIANT of a plain type comes back with all sixteen bytes,
// including the three reserved words between the type and the value, which
// stored files carry as they were written.
TEST_F(DataValueTypeTest, AStoredPlainVariantRoundTripsByteExact) {
  const std::vector<BYTE> stored = {6,    0,    0,    0,    VT_R8, 0,    0x11, 0x22, 0x33, 0x44,
                                    0x55, 0x66, 0,    0,    0,     0,    0,    0,    0xF0, 0x3F};
  DataType* back = FromArchive(stored);
  ASSERT_NE(back, nullptr);
  back->AddRef();
  EXPECT_EQ(static_cast<DataValueType*>(back)->Value().v.dblVal, 1.0);
  EXPECT_EQ(ArchiveOf(*back), stored);
  back->Release();
}

// An interface that counts its references.
struct Counted : IUnknown {
  // Starts at 1 for the test's own hold. Release() does not delete, since the object lives on the
  // stack; the tests only watch the count.
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST_F(DataValueTypeTest, AnInterfaceValueIsReferencedAndReleasedWithTheValue) {
  Counted object;
  VARIANT src;
  VariantInit(&src);
  src.vt = VT_UNKNOWN;
  src.punkVal = &object;
  DataValueType* d = new DataValueType(src);
  d->AddRef();
  // The count is 1 for the test, 2 with the value's copy and 3 with the filled variant, then goes
  // back to 2 and to 1 as each is given up.
  EXPECT_EQ(object.refs, 2u);
  VARIANT out;
  EXPECT_TRUE(d->FillVariant(&out));
  EXPECT_EQ(object.refs, 3u);
  VariantClear(&out);
  EXPECT_EQ(object.refs, 2u);
  std::vector<BYTE> block = ArchiveOf(*d);
  EXPECT_EQ(block[4], 0);  // VT_EMPTY
  d->Release();
  EXPECT_EQ(object.refs, 1u);

  // By reference: VariantCopy copies the reference itself.
  LONG target = 5;
  VARIANT byref;
  VariantInit(&byref);
  byref.vt = VT_BYREF | VT_I4;
  byref.plVal = &target;
  // The value stores the address of target and no copy of the number, so target is declared first
  // and outlives r. Such an address is not archived either.
  DataValueType r(byref);
  EXPECT_EQ(r.Value().v.plVal, &target);
  EXPECT_EQ(ArchiveOf(r)[4], 0);
}

TEST_F(DataValueTypeTest, AVariantThatCannotBeCopiedGivesAnEmptyValueAndAnError) {
  char text[] = "borrowed";
  VARIANT src;
  VariantInit(&src);
  src.vt = VT_LPSTR;
  src.pcVal = text;
  // VariantCopy() does not accept VT_LPSTR. A constructor cannot return a failure, so the empty
  // value and the error record are what a caller has to look at.
  DataValueType d(src);
  EXPECT_EQ(d.Value().v.vt, VT_EMPTY);
  EXPECT_EQ(LastErrorCode(), 20000u);
  EXPECT_EQ(LastErrorSource(), "DataValueType::DataValueType (VARIANT)");
  ClearErrors();
}

// ------------------------------------------------------------------ DataSet

struct Tree {
  // set is held by one reference; inner is a plain pointer that stays valid only while set keeps
  // it. The adder is chosen by the argument's C++ type, so 5, true, 1.5f and 2.5e-9 become int,
  // bool, float and double values.
  Tree() : set(new DataSet("Settings")) {
    set->AddRef();
    set->AddDataType("count", 5);
    set->AddDataType("on", true);
    set->AddDataType("scale", 1.5f);
    set->AddDataType("tolerance", 2.5e-9);
    set->AddDataType("mask", ULONG{0xF0F0F0F0u});
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = -3.25;
    set->AddDataType("weight", v);
    // This array ends with the constructor while the tests read the value later, so the node must
    // hold its own copy.
    const BYTE block[4] = {1, 2, 3, 4};
    set->AddDataType("block", block, 4);
    inner = new DataSet("inner");
    // Makes eight children of set: seven values and inner. The two nodes added to inner lie one
    // level down, which gives ten descendants.
    set->AddDataType(inner);
    inner->AddDataType("deep", 11);
    ColorBuffer* colours = new ColorBuffer("/RED/GREEN");
    colours->SetName("colours");
    inner->AddDataType(colours);
  }
  ~Tree() { set->Release(); }
  DataSet* set;
  DataSet* inner;
};

TEST_F(DataValueTypeTest, TypedAddersMakeNamedValues) {
  Tree t;
  EXPECT_EQ(t.set->GetNumDataTypeChildren(), 8u);
  struct Case {
    const char* name;
    ValueType type;
  } cases[] = {{"count", dvInt},    {"on", dvBool},       {"scale", dvFloat},  {"tolerance", dvDouble},
               {"mask", dvULong},   {"weight", dvVariant}, {"block", dvBytes}, {"deep", dvInt}};
  for (const Case& c : cases) {
    DataValueType* v = t.set->FindValue(c.name);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_TRUE(v->IsValueType(c.type)) << c.name;
    EXPECT_STREQ(v->GetName(), c.name);
  }
  EXPECT_EQ(t.set->GetValue("count").i, 5);
  EXPECT_TRUE(t.set->GetValue("on").b);
  EXPECT_EQ(t.set->GetValue("scale").f, 1.5f);
  EXPECT_EQ(t.set->GetValue("tolerance").d, 2.5e-9);
  EXPECT_EQ(t.set->GetValue("mask").ul, 0xF0F0F0F0u);
  EXPECT_EQ(t.set->GetValue("weight").v.dblVal, -3.25);
  EXPECT_EQ(t.set->GetValue("block").pb[3], 4);
  EXPECT_EQ(t.set->GetValue("deep").i, 11);  // any descendant
}

TEST_F(DataValueTypeTest, AMissingNameFindsAZeroedValue) {
  Tree t;
  // inner and colours exist but are not value nodes, so a value lookup misses them just like an
  // unknown or a null name.
  for (const char* name : {"nothing", "inner", "colours", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(t.set->FindValue(name), nullptr);
    // GetValue() does not tell a missing name from a stored zero and records no error; FindValue()
    // does, since it returns null.
    PossibleValues& v = t.set->GetValue(name);
    EXPECT_EQ(v.i, 0);
    EXPECT_EQ(v.d, 0.0);
    EXPECT_EQ(v.pb, nullptr);
    v.i = 99;  // lost: the next miss is zeroed again
  }
  EXPECT_EQ(t.set->GetValue("nothing").i, 0);
  EXPECT_EQ(LastErrorCode(), 0u);
}

TEST_F(DataValueTypeTest, ASetReadsItsZippedTreeBack) {
  Tree t;
  BYTE* zip = t.set->Zip();
  ASSERT_NE(zip, nullptr);
  ULONG size = DataType::GetZipSize(zip);
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(form);
    // One form is given the size; the other has only the pointer and must take the size from the
    // archive.
    DataSet* back = form == 0 ? new DataSet(zip) : new DataSet(zip, size);
    back->AddRef();
    EXPECT_STREQ(back->GetName(), "Settings");
    EXPECT_EQ(back->GetNumDataTypeOffspring(), t.set->GetNumDataTypeOffspring());
    EXPECT_EQ(back->GetValue("tolerance").d, 2.5e-9);
    EXPECT_EQ(back->GetValue("deep").i, 11);
    EXPECT_EQ(back->GetValue("weight").v.dblVal, -3.25);
    DataType* colours = back->FindDataType("colours");
    ASSERT_NE(colours, nullptr);
    ASSERT_TRUE(colours->IsType(vtColorBuffer));
    EXPECT_EQ((*static_cast<ColorBuffer*>(colours))[1], ColorBuffer::Rgb(0, 255, 0));
    BYTE* again = back->Zip();
    EXPECT_EQ(std::vector<BYTE>(again, again + size), std::vector<BYTE>(zip, zip + size));
    DataType::FreeZip(again);
    back->Release();
  }
  // A cut archive is refused whole.
  DataSet* cut = new DataSet(zip, size - 3);
  cut->AddRef();
  EXPECT_EQ(cut->GetNumDataTypeChildren(), 0u);
  EXPECT_EQ(LastErrorCode(), 20000u);
  EXPECT_EQ(LastErrorSource(), "DataType::Unzip");
  ClearErrors();
  cut->Release();
  DataType::FreeZip(zip);
}

TEST_F(DataValueTypeTest, TheInstantiatorBuildsTheValueKinds) {
  const BYTE setKind[4] = {29, 0, 0, 0};
  // A null block is allowed and gives a default object of the kind: an empty set here, below a
  // value of type dvNone and a colour buffer.
  DataType* set = DT_Instantiator(setKind, nullptr);
  ASSERT_NE(set, nullptr);
  set->AddRef();
  EXPECT_TRUE(set->IsType(vtDataSet));
  EXPECT_EQ(set->GetArchiveSize(), 0u);
  // Starts at 5 to show that Archive() sets it to 0 and does not merely leave it alone.
  ULONG size = 5;
  EXPECT_EQ(set->Archive(size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(set->OldArchive(size), nullptr);
  set->Release();
  const BYTE valueKind[4] = {36, 0, 0, 0};
  DataType* value = DT_Instantiator(valueKind, nullptr);
  ASSERT_NE(value, nullptr);
  value->AddRef();
  EXPECT_TRUE(static_cast<DataValueType*>(value)->IsValueType(dvNone));
  value->Release();
  const BYTE colourKind[4] = {37, 0, 0, 0};
  DataType* colours = DT_Instantiator(colourKind, nullptr);
  ASSERT_NE(colours, nullptr);
  colours->AddRef();
  EXPECT_TRUE(colours->IsType(vtColorBuffer));
  colours->Release();
}

}  // namespace
