// The in-memory netCDF model: its lists and copies, the save's queue of
// pending variables and stamps, its stored parts (layout, older versions,
// damage that must be refused) and a round trip through a native file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/warehouse/aia/NetCdfTestSupport.h"
#include "tests/warehouse/support/FileTest.h"

using namespace cdftest;
using namespace whtest;

namespace {

// Passed to Create and Open as the file format. Open returns the format it found, so the reload
// test compares its result with this same value.
constexpr ULONG kNative = 1;

// A model with a bit of everything: two dimensions, global attributes of
// text and numbers, a scalar, a 2-D character variable, the data variable
// with an attribute, two pending samples (one with an attribute) and two
// stamps.
ModelPtr RichModel() {
  // Each Add call puts its record at the head of its list, so the lists run newest first:
  // "_2_byte_string" stands before "point_number". Tests that walk the lists or count ids from the
  // tail depend on this order of calls.
  ModelPtr m(new NetCdfModel);
  NetCdfDimension* points = AddDim(m.get(), 0, "point_number", 3);
  NetCdfDimension* width = AddDim(m.get(), 1, "_2_byte_string", 2);
  AddText(m.get(), nullptr, "dataset_completeness", "C1+C2");
  const double numbers[2] = {20.0, -1.5};
  m->AddAttribute(nullptr, NetCdfModel::MakeAttribute("sample_injection_volume", kNcDouble, 2, numbers));
  // The text is 19 characters long. A 13-character stamp overwrites only its front, so the final
  // "4-0800" shows up again in the values expected after ApplyPending.
  AddText(m.get(), nullptr, "injection_date_time_stamp", "19850429142414-0800");
  AddVar(m.get(), 0, "actual_sampling_interval", kNcFloat, {}, {0.25});
  AddRows(m.get(), 1, "codes", points, width, {"BB", "VV", "B"});
  NetCdfVariable* data = AddVar(m.get(), 2, "ordinate_values", kNcFloat, {points}, {1, 2, 3});
  AddText(m.get(), data, "uniform_sampling_flag", "Y");
  // This must come before the pending samples below, because AddVariable refuses a pending one
  // while no data variable is chosen.
  EXPECT_TRUE(m->SelectDataVariable(data));
  // A pending sample must have the data variable's size, here three floats or 12 bytes. It waits
  // in the queue and leaves the data variable's own values 1, 2, 3 alone until it is applied.
  NetCdfVariable* second = AddVar(m.get(), 2, "ordinate_values", kNcFloat, {points}, {4, 5, 6}, true);
  AddText(m.get(), second, "sample_name", "second");
  AddVar(m.get(), 2, "ordinate_values", kNcFloat, {points}, {7, 8, 9}, true);
  EXPECT_TRUE(m->AddStamp("1999123123595"));
  EXPECT_TRUE(m->AddStamp("2001010100000"));
  return m;
}

// Copies the raw bytes out as floats of four bytes each. The copy is skipped when there is no
// data, since memcpy must not be given a null pointer even for zero bytes.
std::vector<float> FloatsOf(const NetCdfVariable* v) {
  std::vector<float> out(v->dataSize / 4);
  if (!out.empty()) std::memcpy(out.data(), v->data, v->dataSize);
  return out;
}

// AttributeText terminates whatever it writes, so the buffer can be returned as a C string. Text
// beyond 255 characters would be cut.
std::string TextOf(const NetCdfAttribute* a) {
  char buffer[256];
  NetCdfModel::AttributeText(a, buffer, sizeof buffer);
  return buffer;
}

// ---- lists, copies and the queue ----------------------------------------------------------

TEST(NetCdfModel, ANewModelIsEmptyWithItsGlobalPseudoVariable) {
  ModelPtr m(new NetCdfModel);
  EXPECT_EQ(m->GetType(), 36u);
  EXPECT_EQ(m->GetVersion(), 8u);
  EXPECT_EQ(m->Global()->id, -1);
  EXPECT_EQ(m->Global()->numDims, -1);
  EXPECT_EQ(m->Global()->numAtts, -1);
  EXPECT_EQ(m->DataVariable(), nullptr);
  // The count is the number of files still to be written, not the length of the queue: one for the
  // model itself plus one for each pending sample. An empty model therefore gives 1, and RichModel
  // with two samples gives 3.
  EXPECT_EQ(m->PendingCount(), 1u);
  EXPECT_FALSE(m->ApplyPending());
  EXPECT_FALSE(m->Renumber());
}

TEST(NetCdfModel, RecordsRefuseLongNamesOtherTypesAndOversizedValues) {
  // The limit is tested from both sides: a name of exactly kNetCdfNameMax characters is accepted
  // and one more is refused. The accepted record never joins a model, so the test has to free it.
  const std::string longest(kNetCdfNameMax, 'n');
  const std::string tooLong(kNetCdfNameMax + 1, 'n');
  NetCdfVariable* ok = NetCdfModel::MakeVariable(0, longest.c_str(), kNcFloat);
  EXPECT_NE(ok, nullptr);
  NetCdfModel::FreeVariable(ok);
  EXPECT_EQ(NetCdfModel::MakeVariable(0, tooLong.c_str(), kNcFloat), nullptr);
  EXPECT_EQ(NetCdfModel::MakeDimension(0, tooLong.c_str(), 1), nullptr);
  EXPECT_EQ(NetCdfModel::MakeAttribute(tooLong.c_str(), kNcChar, 1, "x"), nullptr);
  for (LONG type : {0, 7, 12, -1}) {
    EXPECT_EQ(NetCdfModel::MakeVariable(0, "v", type), nullptr) << type;
    EXPECT_EQ(NetCdfModel::MakeAttribute("a", type, 1, nullptr), nullptr) << type;
  }
  // Doubles take 8 bytes, so dividing the limit by 8 and adding one element gives the smallest
  // count whose value no longer fits.
  EXPECT_EQ(NetCdfModel::MakeAttribute("a", kNcDouble, kNetCdfMaxValueBytes / 8 + 1, nullptr), nullptr);
  // A shape whose data would pass the limit is refused before allocation.
  ModelPtr m(new NetCdfModel);
  // Two such dimensions of one-byte elements multiply to 2^64 - 2^33 + 1, which wraps to 1 in 32
  // bits. The size check has to notice this, or a huge shape would look like a single byte.
  NetCdfDimension* big = AddDim(m.get(), 0, "big", 0xFFFFFFFFu);
  NetCdfVariable* v = NetCdfModel::MakeVariable(0, "v", kNcByte);
  const NetCdfDimension* dims[2] = {big, big};
  EXPECT_FALSE(NetCdfModel::ShapeVariable(v, dims, 2));
  // The array has only two entries, so the count must be refused before any dimension is read
  // through it.
  EXPECT_FALSE(NetCdfModel::ShapeVariable(v, dims, kNetCdfMaxDims + 1));
  NetCdfModel::FreeVariable(v);
}

TEST(NetCdfModel, CharacterTextEndsAtTheValueWithOrWithoutItsNul) {
  // "C1+C2" stored with length 5 and no NUL, as real files have it.
  NetCdfAttribute* bare = NetCdfModel::MakeAttribute("dataset_completeness", kNcChar, 5, "C1+C2");
  // Length 6 covers "ab", the inner NUL, "cd" and the literal's closing NUL. The text still ends
  // at the first NUL, which gives "ab".
  NetCdfAttribute* inner = NetCdfModel::MakeAttribute("x", kNcChar, 6, "ab\0cd");
  NetCdfAttribute* number = NetCdfModel::MakeAttribute("n", kNcLong, 1, nullptr);
  // Room for three characters and the terminator, so the five-character value has to be cut.
  char buffer[4];
  EXPECT_TRUE(NetCdfModel::AttributeText(bare, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "C1+");  // cut to the buffer, always terminated
  char wide[32];
  EXPECT_TRUE(NetCdfModel::AttributeText(bare, wide, sizeof wide));
  EXPECT_STREQ(wide, "C1+C2");
  EXPECT_TRUE(NetCdfModel::AttributeText(inner, wide, sizeof wide));
  EXPECT_STREQ(wide, "ab");
  // A numeric attribute has no text. The call fails but also empties the buffer, which still held
  // "ab" from the call before.
  EXPECT_FALSE(NetCdfModel::AttributeText(number, wide, sizeof wide));
  EXPECT_STREQ(wide, "");
  NetCdfModel::FreeAttribute(bare);
  NetCdfModel::FreeAttribute(inner);
  NetCdfModel::FreeAttribute(number);
}

// Copying keeps the source order even though single additions go to the head, and it places the
// copied block before the entries the target already had. The target starts with an "own" entry in
// each list to show where the block ends.
TEST(NetCdfModel, CopiesKeepTheirOrderInFrontOfTheLists) {
  ModelPtr from = RichModel();
  ModelPtr to(new NetCdfModel);
  AddDim(to.get(), 7, "own", 1);
  AddText(to.get(), nullptr, "own", "x");
  ASSERT_TRUE(to->CopyDimensions(from->Dimensions()));
  ASSERT_TRUE(to->CopyAttributes(nullptr, from->Global()->atts));
  EXPECT_STREQ(to->Dimensions()->name, "_2_byte_string");
  EXPECT_STREQ(to->Dimensions()->next->name, "point_number");
  EXPECT_STREQ(to->Dimensions()->next->next->name, "own");
  EXPECT_STREQ(to->Global()->atts->name, "injection_date_time_stamp");
  // Three global attributes were copied, so "own" is now the fourth.
  EXPECT_STREQ(to->Global()->atts->next->next->next->name, "own");
  EXPECT_EQ(to->Global()->numAtts, 4);
  // A variable's dimensions are found again by id.
  ASSERT_TRUE(to->CopyVariable(from->FindVariableByName("codes")));
  // Pointers are compared, not ids: the copied variable must refer to the target's dimensions,
  // because those of the source belong to another model and may be freed first.
  EXPECT_EQ(to->Variables()->dims[0], to->FindDimensionById(0));
  EXPECT_EQ(to->Variables()->dims[1], to->FindDimensionById(1));
  // One whose dimension id is unknown here is discarded.
  ModelPtr bare(new NetCdfModel);
  EXPECT_FALSE(bare->CopyVariable(from->FindVariableByName("codes")));
  EXPECT_EQ(bare->Variables(), nullptr);
  // A scalar has no dimension ids to look up, so it can be copied even into a model without
  // dimensions.
  EXPECT_TRUE(bare->CopyVariable(from->FindVariableByName("actual_sampling_interval")));
}

TEST(NetCdfModel, ADataVariableIsChosenOnceAndPendingSamplesNeedIt) {
  ModelPtr m(new NetCdfModel);
  NetCdfDimension* points = AddDim(m.get(), 0, "point_number", 2);
  NetCdfVariable* orphan = NetCdfModel::MakeVariable(0, "ordinate_values", kNcFloat);
  // ShapeVariable wants an array of pointers to const dimensions, and C++ does not convert to that
  // implicitly from the address of a plain pointer. The single variable serves as an array of one.
  ASSERT_TRUE(NetCdfModel::ShapeVariable(orphan, const_cast<const NetCdfDimension**>(&points), 1));
  // A refused variable stays with the caller. That is why the same orphan can be offered again
  // below, and why the stranger is freed by hand at the end while the accepted orphan is not.
  EXPECT_FALSE(m->AddVariable(orphan, true));  // no data variable yet
  NetCdfVariable* data = AddVar(m.get(), 4, "ordinate_values", kNcFloat, {points}, {1, 2});
  NetCdfVariable* stranger = NetCdfModel::MakeVariable(9, "other", kNcFloat);
  EXPECT_FALSE(m->SelectDataVariable(stranger));  // no variable with id 9
  ASSERT_TRUE(m->SelectDataVariable(data));
  EXPECT_FALSE(m->SelectDataVariable(data));  // already chosen
  EXPECT_TRUE(m->AddVariable(orphan, true));
  // A sample of another size is refused.
  EXPECT_TRUE(NetCdfModel::ShapeVariable(stranger, nullptr, 0));
  // Shaped without dimensions, the stranger holds one float, 4 bytes, against the 8 bytes of the
  // data variable's two points.
  EXPECT_FALSE(m->AddVariable(stranger, true));
  NetCdfModel::FreeVariable(stranger);
  // One for the model and one for the accepted orphan; the refused stranger left no trace in the
  // queue.
  EXPECT_EQ(m->PendingCount(), 2u);
}

TEST(NetCdfModel, ApplyingPendingSamplesReplacesDataAttributesAndTheStamp) {
  ModelPtr m = RichModel();
  // A global value for the samples to replace. The newest sample has no attributes and must leave
  // "first" standing, while the older one brings its own "sample_name" and overwrites it.
  AddText(m.get(), nullptr, "sample_name", "first");
  ASSERT_EQ(m->PendingCount(), 3u);
  // Fetched once and used after both calls: applying a sample changes the contents of this
  // variable, and the pointer must stay valid.
  NetCdfVariable* data = m->DataVariable();
  // Newest first: the sample with its own name, and the newest stamp.
  ASSERT_TRUE(m->ApplyPending());
  EXPECT_EQ(FloatsOf(data), (std::vector<float>{7, 8, 9}));
  EXPECT_EQ(TextOf(m->FindAttribute(nullptr, "sample_name")), "first");
  // The 13 characters "2001010100000" replace the front of "19850429142414-0800" and the remaining
  // "4-0800" stays, which gives "20010101000004-0800".
  EXPECT_EQ(TextOf(m->FindAttribute(nullptr, "injection_date_time_stamp")), "20010101000004-0800");
  ASSERT_TRUE(m->ApplyPending());
  EXPECT_EQ(FloatsOf(data), (std::vector<float>{4, 5, 6}));
  EXPECT_EQ(TextOf(m->FindAttribute(nullptr, "sample_name")), "second");
  EXPECT_EQ(TextOf(m->FindAttribute(nullptr, "injection_date_time_stamp")), "19991231235954-0800");
  // The last one applied leaves one file; a further call changes nothing.
  EXPECT_EQ(m->PendingCount(), 1u);
  EXPECT_EQ(m->Stamps(), nullptr);
  EXPECT_FALSE(m->ApplyPending());
  EXPECT_EQ(FloatsOf(data), (std::vector<float>{4, 5, 6}));
}

TEST(NetCdfModel, AStampNeverRunsPastAShortInjectionAttribute) {
  // The lengths lie below, at and above the 13 characters of a stamp, including an empty value.
  // Writing must stop at the shorter of the two: length 5 gives "ABCDE", and length 20 gives all
  // 13 letters followed by the seven old dots.
  for (ULONG length : {0u, 1u, 5u, 12u, 13u, 20u}) {
    SCOPED_TRACE(length);
    ModelPtr m(new NetCdfModel);
    NetCdfDimension* points = AddDim(m.get(), 0, "point_number", 1);
    NetCdfVariable* data = AddVar(m.get(), 0, "ordinate_values", kNcFloat, {points}, {1});
    ASSERT_TRUE(m->SelectDataVariable(data));
    // Without a pending sample ApplyPending returns false and the stamp would not be written.
    AddVar(m.get(), 0, "ordinate_values", kNcFloat, {points}, {2}, true);
    const std::string old(length, '.');
    NetCdfAttribute* target = NetCdfModel::MakeAttribute("injection_date_time_stamp", kNcChar, length, old.data());
    ASSERT_NE(target, nullptr);
    m->AddAttribute(nullptr, target);
    ASSERT_TRUE(m->AddStamp("ABCDEFGHIJKLM"));
    ASSERT_TRUE(m->ApplyPending());
    // The value is read by its length because it is stored without a NUL.
    const std::string now(reinterpret_cast<const char*>(target->value), target->length);
    const std::string expected = std::string("ABCDEFGHIJKLM").substr(0, std::min<ULONG>(length, 13)) +
                                 (length > 13 ? old.substr(13) : std::string());
    EXPECT_EQ(now, expected);
  }
}

// Ids are given from the tail of each list, so the record added first gets 0. Dimensions and
// variables are counted separately.
TEST(NetCdfModel, RenumberingCountsFromTheTail) {
  ModelPtr m = RichModel();
  ASSERT_TRUE(m->Renumber());
  EXPECT_EQ(m->FindDimensionByName("point_number")->id, 0);
  EXPECT_EQ(m->FindDimensionByName("_2_byte_string")->id, 1);
  EXPECT_EQ(m->FindVariableByName("actual_sampling_interval")->id, 0);
  EXPECT_EQ(m->FindVariableByName("codes")->id, 1);
  EXPECT_EQ(m->FindVariableByName("ordinate_values")->id, 2);
  ModelPtr dimsOnly(new NetCdfModel);
  AddDim(dimsOnly.get(), 5, "d", 1);
  // Dimensions alone are not enough: without variables the call returns false, as it does for an
  // empty model.
  EXPECT_FALSE(dimsOnly->Renumber());
}

TEST(NetCdfModel, AClonedModelIsEqualAndIndependent) {
  ModelPtr m = RichModel();
  ModelPtr copy(m->Clone());
  ASSERT_NE(copy, nullptr);
  ExpectSameModel(m.get(), copy.get());
  // Applying a sample changes data, queue and stamps in the copy. The original must still count 3
  // and hold 1, 2, 3, which fails if the clone shares any of these records.
  ASSERT_TRUE(copy->ApplyPending());
  EXPECT_EQ(m->PendingCount(), 3u);
  EXPECT_EQ(FloatsOf(m->DataVariable()), (std::vector<float>{1, 2, 3}));
}

// ---- stored parts -------------------------------------------------------------------------

TEST(NetCdfModel, AnEmptyModelStoresSixZeroCountsAndNoDataVariable) {
  ModelPtr m(new NetCdfModel);
  const std::vector<std::string> parts = StoreParts(m.get());
  ASSERT_EQ(parts.size(), 1u);
  // The words are the layout version, the counts of global attributes, dimensions, variables and
  // pending samples, the data variable's id and the stamp count. The id is -1 when none is chosen,
  // since 0 is a valid id. The version word 9 is separate from the 8 that GetVersion reports.
  EXPECT_EQ(parts[0], Word(9) + Word(0) + Word(0) + Word(0) + Word(0) + Word(0xFFFFFFFFu) + Word(0));
  ModelPtr back = RestoreParts(parts);
  ASSERT_NE(back, nullptr);
  ExpectSameModel(m.get(), back.get());
  // An empty attribute list is marked by -1, and a restore must bring that back rather than the
  // stored count of 0.
  EXPECT_EQ(back->Global()->numAtts, -1);
}

TEST(NetCdfModel, AScalarVariableStoresNoDimensionIds) {
  ModelPtr m(new NetCdfModel);
  NetCdfVariable* v = AddVar(m.get(), 3, "actual_delay_time", kNcFloat, {}, {1.5});
  AddText(m.get(), v, "units", "s");
  const std::vector<std::string> parts = StoreParts(m.get());
  // A variable's attributes are stored inside its own part, so "units" adds no third one. Global
  // attributes get a part each.
  ASSERT_EQ(parts.size(), 2u);
  const float value = 1.5f;
  ULONG bits = 0;
  std::memcpy(&bits, &value, 4);
  const std::string expected = Word(3) + Name("actual_delay_time") + Word(kNcFloat) + Word(0) + Word(1) + Word(4) +
                               Word(bits) + Name("units") + Word(kNcChar) + Word(2) + std::string("s\0", 2);
  EXPECT_EQ(parts[1], expected);
  // The fixed fields take 148 bytes: a 128-byte name and five words. Then come 4 bytes of data,
  // 136 for the attribute's name, type and length, and 2 for "s" with its NUL, 290 in all.
  EXPECT_EQ(m->GetPartSize(1), 148u + 4u + 136u + 2u);
}

TEST(NetCdfModel, EveryRecordRoundTripsInItsOrder) {
  ModelPtr m = RichModel();
  const std::vector<std::string> parts = StoreParts(m.get());
  // 1 + 2 dimensions + 3 globals + 3 variables + 2 pending + 2 stamps.
  ASSERT_EQ(parts.size(), 13u);
  // Stamps from the tail: the oldest first.
  EXPECT_EQ(parts[11], "1999123123595");
  EXPECT_EQ(parts[12], "2001010100000");
  ModelPtr back = RestoreParts(parts);
  ASSERT_NE(back, nullptr);
  ExpectSameModel(m.get(), back.get());
  // The numeric attribute came back whole.
  const NetCdfAttribute* volume = back->FindAttribute(nullptr, "sample_injection_volume");
  ASSERT_NE(volume, nullptr);
  double numbers[2] = {};
  std::memcpy(numbers, volume->value, sizeof numbers);
  EXPECT_EQ(numbers[0], 20.0);
  EXPECT_EQ(numbers[1], -1.5);
}

TEST(NetCdfModel, OlderVersionsStoredAttributeLengthsInBytes) {
  // Version 8 kept `length` bytes of a value: a double attribute of length
  // 2 brought 2 bytes; the rest of its value reads as zeros.
  const std::string header = Word(8) + Word(1) + Word(0) + Word(0) + Word(0) + Word(0xFFFFFFFFu) + Word(0);
  // Two doubles need 16 bytes, but this layout carries only two. The reader must still allocate
  // the full 16, because users of the attribute go by its type and length.
  const std::string attribute = Name("volume") + Word(kNcDouble) + Word(2) + std::string("\x01\x02", 2);
  ModelPtr m = RestoreParts({header, attribute});
  ASSERT_NE(m, nullptr);
  const NetCdfAttribute* a = m->FindAttribute(nullptr, "volume");
  ASSERT_NE(a, nullptr);
  const std::string value(reinterpret_cast<const char*>(a->value), 16);
  EXPECT_EQ(value, std::string("\x01\x02", 2) + std::string(14, '\0'));
  // Version 1 had no stamp count (its sixth word is not read).
  const std::string v1 = Word(1) + Word(0) + Word(0) + Word(0) + Word(0) + Word(0xFFFFFFFFu) + Word(7);
  EXPECT_NE(RestoreParts({v1}), nullptr);
  EXPECT_EQ(RestoreParts({Word(0) + v1.substr(4)}), nullptr);  // version 0
  // The header has seven words, 28 bytes. One byte less is refused even in version 1, where the
  // last word is ignored.
  EXPECT_EQ(RestoreParts({v1.substr(0, 27)}), nullptr);       // short
}

// A stored variable part from its pieces.
std::string VariablePart(ULONG numDims, ULONG numAtts, ULONG dataSize, const std::string& data,
                         const std::string& dimIds, const std::string& atts, const std::string& name = Name("v"),
                         ULONG type = kNcFloat) {
  // The counts and the data size are written as given and not derived from the pieces, so a test
  // can make them contradict the bytes that follow.
  return Word(0) + name + Word(type) + Word(numDims) + Word(numAtts) + Word(dataSize) + data + dimIds + atts;
}

TEST(NetCdfModel, DamagedStoredRecordsAreRefused) {
  // Announces one dimension, one variable, no pending samples and the data variable with id 0. The
  // dimension has size 2, so a float variable over it needs exactly 8 bytes of data.
  const std::string header = Word(9) + Word(0) + Word(1) + Word(1) + Word(0) + Word(0) + Word(0);
  const std::string dim = Word(0) + Name("n") + Word(2);
  const std::string two(8, '\0');
  struct Case {
    const char* what;
    std::vector<std::string> parts;
  };
  const std::string textAtt = Name("a") + Word(kNcChar) + Word(3) + "ab";  // one byte short
  // The first case is intact and proves that the shared pieces can be restored, so the refusals
  // come from the one thing each other case changes. With "a data size beyond the part", 7 bytes
  // of data and a 4-byte id follow a size of 8: the data takes 8 of the 11 and leaves 3 for the
  // id.
  const std::vector<Case> cases = {
      {"a whole variable", {header, dim, VariablePart(1, 0, 8, two, Word(0), "")}},
      {"33 dimensions", {header, dim, VariablePart(33, 0, 8, two, std::string(33 * 4, '\0'), "")}},
      {"a name without its NUL",
       {header, dim, VariablePart(1, 0, 8, two, Word(0), "", std::string(kNetCdfNameBytes, 'v'))}},
      {"a dimension name without its NUL",
       {header, Word(0) + std::string(kNetCdfNameBytes, 'n') + Word(2), VariablePart(1, 0, 8, two, Word(0), "")}},
      {"data shorter than type and dimensions", {header, dim, VariablePart(1, 0, 4, two.substr(4), Word(0), "")}},
      {"data longer than type and dimensions",
       {header, dim, VariablePart(1, 0, 12, std::string(12, '\0'), Word(0), "")}},
      {"an unknown type", {header, dim, VariablePart(1, 0, 8, two, Word(0), "", Name("v"), 12)}},
      {"an unknown dimension id", {header, dim, VariablePart(1, 0, 8, two, Word(5), "")}},
      {"an attribute beyond the part", {header, dim, VariablePart(1, 1, 8, two, Word(0), textAtt)}},
      {"a data size beyond the part", {header, dim, VariablePart(1, 0, 8, two.substr(1), Word(0), "")}},
      {"a missing variable part", {header, dim}},
      {"a short dimension part", {header, dim.substr(0, 135), VariablePart(1, 0, 8, two, Word(0), "")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The intact case is recognised by its label, so the text here and in the table must change
    // together.
    const bool whole = std::strcmp(c.what, "a whole variable") == 0;
    EXPECT_EQ(RestoreParts(c.parts) != nullptr, whole);
  }
}

TEST(NetCdfModel, PendingSamplesNeedTheStoredDataVariable) {
  const std::string dim = Word(0) + Name("n") + Word(2);
  const std::string var = VariablePart(1, 0, 8, std::string(8, '\0'), Word(0), "");
  // Only the pending count and the data variable's id vary; one dimension, one variable and no
  // stamps stay fixed.
  auto header = [](ULONG pending, ULONG dataId) {
    return Word(9) + Word(0) + Word(1) + Word(1) + Word(pending) + Word(dataId) + Word(0);
  };
  // A pending sample has the same layout as a variable and follows the variables, so the same part
  // can serve as both.
  ModelPtr good = RestoreParts({header(1, 0), dim, var, var});
  ASSERT_NE(good, nullptr);
  EXPECT_NE(good->DataVariable(), nullptr);
  EXPECT_EQ(good->PendingCount(), 2u);
  EXPECT_EQ(RestoreParts({header(1, 3), dim, var, var}), nullptr);  // no variable 3
  // The data variable without pending samples is found at the end.
  ModelPtr alone = RestoreParts({header(0, 0), dim, var});
  ASSERT_NE(alone, nullptr);
  EXPECT_NE(alone->DataVariable(), nullptr);
  EXPECT_EQ(RestoreParts({header(0, 4), dim, var}), nullptr);
  // A pending sample of another size.
  const std::string odd = VariablePart(0, 0, 4, std::string(4, '\0'), "", "");
  // The odd sample is a scalar of 4 bytes where the data variable has 8, so the size rule of
  // AddVariable holds for restored samples too.
  EXPECT_EQ(RestoreParts({header(1, 0), dim, var, odd}), nullptr);
}

// ---- through a native file ----------------------------------------------------------------

class NetCdfModelFileTest : public FileTest {};

TEST_F(NetCdfModelFileTest, AModelReloadsEqualFromANativeFile) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  Storage* storage = NewStorage(&root);
  // The node holds the model from here on.
  NetCdfModel* model = RichModel().release();
  const EXTERN_DATA_WAREHOUSE_ID node = forest_->AddChild(root, 0);
  // The reload finds the node by this label, so it must be set before the save.
  ASSERT_TRUE(forest_->LabelData(node, edttNCDF_BUFFER));
  ASSERT_TRUE(forest_->SetData(node, model));
  ASSERT_TRUE(storage->Create(PathOf("model.qrl2").c_str(), kNative));
  ASSERT_TRUE(storage->Save(0)) << DescribeErrors();
  // The storage is dropped before the same path is opened again. The first tree must keep its
  // node, because the model it holds is compared at the end through the raw pointer.
  Drop(storage);
  EXTERN_DATA_WAREHOUSE_ID again = 0;
  Storage* reload = NewStorage(&again);
  ASSERT_EQ(reload->Open(PathOf("model.qrl2").c_str(), kNative, 0), kNative) << DescribeErrors();
  TagRef* back = forest_->GetData(forest_->FindChild(edttNCDF_BUFFER, again));
  ASSERT_NE(back, nullptr) << DescribeErrors();
  // The type is asserted before the cast below, which does no check of its own.
  ASSERT_EQ(back->GetType(), 36u);
  EXPECT_EQ(back->GetVersion(), 8u);
  ExpectSameModel(model, static_cast<NetCdfModel*>(back));
}

}  // namespace
