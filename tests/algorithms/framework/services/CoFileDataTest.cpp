// CoFileData against a real warehouse (the built Storvik server): data and
// names saved as a text file load back equal (the first 50 gasoline
// samples), the checks before a save, the items and file kinds each method
// accepts, the clean-up of a failed load and of the object, and the time
// stamps of a loaded file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/services/CCoFileData.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "foundation/NVector.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/algorithms/framework/services/NullOutPointers.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using algtest::Floats;
using algtest::GasolineTable;
using algtest::TakeErrorInfo;
using algtest::TakeFloats;
using algtest::TakeNames;
using cobasetest::Children;
using cobasetest::LabelOf;
using cobasetest::Roots;
using testsupport::Bstr;
using testsupport::Released;
using testsupport::Wide;

using Object = platwin::ComObject<CCoFileData>;

// ---- Arrays and texts ---------------------------------------------------------------------------

SAFEARRAY* Names(const std::vector<std::string>& names) {
  // The array is zero-based with one element per name. It belongs to the caller, which has to
  // destroy it or hand it to something that does.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  for (size_t k = 0; k < names.size(); ++k) {
    Bstr text(Wide(names[k]));
    LONG index = static_cast<LONG>(k);
    // For a VT_BSTR array SafeArrayPutElement stores a copy of the string, so `text` may go at the
    // end of this turn without harming the element.
    SafeArrayPutElement(sa, &index, text.get());
  }
  return sa;
}

// ---- The gasoline table -------------------------------------------------------------------------

// Column after column: X (the wavelengths) or Y (octane) of the first n
// samples.
std::vector<float> Block(const GasolineTable& g, size_t n, bool x) {
  // Table column 0 is the octane value and the columns from 1 on are the wavelengths. With 402
  // names, X takes columns 1 to 401 and Y takes column 0 alone.
  std::vector<float> out;
  const size_t first = x ? 1 : 0, last = x ? g.names.size() : 1;
  // The outer loop runs over columns because SetData and GetData carry a block column after
  // column. With n = 50, X sample r of table column c lands at index (c - 1) * 50 + r, and the
  // whole X block has 401 * 50 = 20050 values.
  for (size_t c = first; c < last; ++c)
    for (size_t r = 0; r < n; ++r) out.push_back(g.rows[r][c]);
  return out;
}

// ---- The fixture ----------------------------------------------------------------------------------

class CoFileDataTest : public cobasetest::OwnWarehouseTest {
 protected:
  // A static SetUpTestSuite here hides the one of the base class, and the test framework calls
  // just this one. The base's version therefore has to be called by name, or its set-up for the
  // suite would not run.
  static void SetUpTestSuite() {
    testsupport::RegisterServer("TqenUS");
    OwnWarehouseTest::SetUpTestSuite();
  }
  void SetUp() override {
    OwnWarehouseTest::SetUp();
    // A fatal failure in the base's SetUp returns from that function only, so it must be asked for
    // here before going on.
    if (HasFatalFailure()) return;
    // Save refuses a path that exists already, and two of the tests both write "again.dat". They
    // can share the name only because the folder is set up again before each test.
    folder_ = testsupport::FreshTestFolder("");
  }

  // The wrapper holds the object for one scope. Several tests open an inner block for this reason:
  // the object that saved is gone before another one loads, and the clean-up of a released object
  // can be counted.
  static Released<Object> NewObject() { return Released<Object>(Object::New()); }

  // `values` runs column after column and should hold cols * rows floats. The method gets the
  // address of the array pointer, but the array stays with this helper, which destroys it after a
  // refusal as well. The HRESULT is returned unchecked, so the same helper serves tests that
  // expect a failure.
  static HRESULT SetData(Object* o, FileItem item, LONG cols, LONG rows, const std::vector<float>& values) {
    SAFEARRAY* sa = Floats(values);
    const HRESULT hr = o->SetData(item, cols, rows, &sa);
    SafeArrayDestroy(sa);
    return hr;
  }
  // For variable names the count has to match the block's columns, for sample names its rows. As
  // in SetData, the array is destroyed here whatever the result is.
  static HRESULT SetNames(Object* o, FileItem item, const std::vector<std::string>& names) {
    SAFEARRAY* sa = Names(names);
    const HRESULT hr = o->SetNames(item, &sa);
    SafeArrayDestroy(sa);
    return hr;
  }
  // Nothing is checked or cleared here. After a failure the error information is still pending,
  // and the test reads it with TakeErrorInfo.
  static HRESULT Save(Object* o, const std::string& path, FileType type) {
    Bstr name(Wide(path));
    return o->Save(name.get(), type);
  }
  static HRESULT Load(Object* o, const std::string& path, FileType type) {
    Bstr name(Wide(path));
    return o->Load(name.get(), type);
  }
  // For reads that must succeed. A test that expects a refusal calls the object's GetData itself,
  // since the check in here would fail. The streamed TakeErrorInfo() is evaluated only when the
  // check fails, so a good read does not consume any pending information.
  static std::vector<float> GetData(Object* o, FileItem item, LONG* cols, LONG* rows) {
    SAFEARRAY* sa = nullptr;
    EXPECT_EQ(o->GetData(item, cols, rows, &sa), S_OK) << TakeErrorInfo();
    return TakeFloats(sa);
  }
  // The counterpart of GetData above for names, likewise only for reads that must succeed.
  static std::vector<std::string> GetNames(Object* o, FileItem item) {
    SAFEARRAY* sa = nullptr;
    EXPECT_EQ(o->GetNames(item, &sa), S_OK) << TakeErrorInfo();
    return TakeNames(sa);
  }

  // Kept without a trailing slash: tests append "/name" to it, and one passes it as it is to show
  // that a folder is no data file.
  std::string folder_;
};

// ---- Saved and loaded back ------------------------------------------------------------------------

TEST_F(CoFileDataTest, GasolineSavedAsTextLoadsBackEqualWithItsNames) {
  const GasolineTable& g = algtest::LoadGasolineTable();
  // Both size checks are fatal because the code below indexes the table by these sizes. 402 names
  // are one octane column and 401 wavelengths.
  ASSERT_EQ(g.names.size(), 402u) << "tests/data/core/gasoline.csv not found";
  ASSERT_EQ(g.rows.size(), 60u);
  constexpr size_t kSamples = 50;
  const std::vector<float> x = Block(g, kSamples, true), y = Block(g, kSamples, false);
  // The same split as in Block: name 0 goes with Y and the others with X, so names and data stay
  // in step.
  const std::vector<std::string> xNames(g.names.begin() + 1, g.names.end()), yNames{g.names[0]};
  std::vector<std::string> samples;
  // Numbered from 1, up to "gasoline 50". The names contain a space, which the text file has to
  // keep, and they differ from the defaults "s1", "s2" that Save gives when no sample names are
  // set.
  for (size_t k = 1; k <= kSamples; ++k) samples.push_back("gasoline " + std::to_string(k));

  const std::string path = folder_ + "/gasoline50.dat";
  {
    // This object ends with the block, so what is compared below can come only from the file and
    // not from nodes the saving object still holds.
    auto out = NewObject();
    ASSERT_EQ(SetData(out.get(), fiXVAR_DATA, 401, kSamples, x), S_OK) << TakeErrorInfo();
    ASSERT_EQ(SetData(out.get(), fiYVAR_DATA, 1, kSamples, y), S_OK) << TakeErrorInfo();
    // Names follow the data because SetNames refuses a block that has no data yet.
    ASSERT_EQ(SetNames(out.get(), fiXVAR_NAMES, xNames), S_OK) << TakeErrorInfo();
    ASSERT_EQ(SetNames(out.get(), fiYVAR_NAMES, yNames), S_OK) << TakeErrorInfo();
    ASSERT_EQ(SetNames(out.get(), fiSAMP_NAMES, samples), S_OK) << TakeErrorInfo();
    ASSERT_EQ(Save(out.get(), path, ftASCII), S_OK) << TakeErrorInfo();
  }
  ASSERT_TRUE(testsupport::FileExists(path));

  auto in = NewObject();
  ASSERT_EQ(Load(in.get(), path, ftASCII), S_OK) << TakeErrorInfo();
  LONG cols = 0, rows = 0;
  const std::vector<float> xBack = GetData(in.get(), fiXVAR_DATA, &cols, &rows);
  EXPECT_EQ(cols, 401);
  EXPECT_EQ(rows, static_cast<LONG>(kSamples));
  // The text file keeps seven significant digits, as many as the table
  // has: the floats come back exactly.
  EXPECT_TRUE(xBack == x);
  // `cols` and `rows` are used again, so the two checks after this call see the values for Y: one
  // column, but the same 50 rows as X.
  const std::vector<float> yBack = GetData(in.get(), fiYVAR_DATA, &cols, &rows);
  EXPECT_EQ(cols, 1);
  EXPECT_EQ(rows, static_cast<LONG>(kSamples));
  EXPECT_EQ(yBack, y);
  EXPECT_EQ(GetNames(in.get(), fiXVAR_NAMES), xNames);
  EXPECT_EQ(GetNames(in.get(), fiYVAR_NAMES), yNames);
  EXPECT_EQ(GetNames(in.get(), fiSAMP_NAMES), samples);
  // No class block was saved.
  SAFEARRAY* none = nullptr;
  // Called on the object directly because a refusal is expected. The message is taken after each
  // refused call, so the next search reads the text of its own call.
  EXPECT_EQ(in->GetData(fiCVAR_DATA, &cols, &rows, &none), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("Requested data not found."), std::string::npos);
  EXPECT_EQ(in->GetNames(fiCVAR_NAMES, &none), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("Requested names not found."), std::string::npos);
}

TEST_F(CoFileDataTest, SaveGivesDefaultSampleNames) {
  const std::string path = folder_ + "/small.dat";
  {
    auto out = NewObject();
    // Three columns of four rows: column 1 is 1 to 4, column 2 is 5 to 8, column 3 is 9 to 12. No
    // names are set, so the four sample names read back below must have been made by Save, one per
    // row.
    ASSERT_EQ(SetData(out.get(), fiXVAR_DATA, 3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), S_OK);
    ASSERT_EQ(Save(out.get(), path, ftASCII), S_OK) << TakeErrorInfo();
  }
  auto in = NewObject();
  ASSERT_EQ(Load(in.get(), path, ftASCII), S_OK) << TakeErrorInfo();
  EXPECT_EQ(GetNames(in.get(), fiSAMP_NAMES), (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
  LONG cols = 0, rows = 0;
  EXPECT_EQ(GetData(in.get(), fiXVAR_DATA, &cols, &rows),
            (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(cols, 3);
  EXPECT_EQ(rows, 4);
}

TEST_F(CoFileDataTest, SaveRefusesWhatItCannotDo) {
  // The content matters: it is read again at the end of the test to show that the refused save did
  // not touch the file.
  const std::string existing = folder_ + "/existing.dat";
  testsupport::WriteFile(existing, "1 2 3\n");
  // A plain file that one case uses as if it were a folder, to tell "is not a folder" from "does
  // not exist".
  const std::string aFile = folder_ + "/plain";
  testsupport::WriteFile(aFile, "x");
  struct Case {
    const char* name;
    bool withData;
    std::string path;
    FileType type;
    std::string text;
  };
  // Each case has a single obstacle, so the text that is found belongs to it. The "no data" case,
  // for instance, has a good path and a writable kind, and the read-only kind has data and a free
  // path.
  const Case cases[] = {
      {"existing file", true, existing, ftASCII, existing},
      {"missing folder", true, folder_ + "/nowhere/new.dat", ftASCII,
       "Folder " + folder_ + "/nowhere does not exist"},
      {"folder is a file", true, aFile + "/new.dat", ftASCII, aFile + " is not a folder"},
      {"no data", false, folder_ + "/new.dat", ftASCII, "SetData must be called before Save."},
      {"read-only kind", true, folder_ + "/new.dx", ftJCAMP,
       "Supplied FileType value is not currently supported for write operations."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, because data set in an earlier turn would spoil the "no data"
    // case.
    auto out = NewObject();
    if (c.withData) {
      ASSERT_EQ(SetData(out.get(), fiXVAR_DATA, 2, 1, {1, 2}), S_OK);
    }
    EXPECT_EQ(Save(out.get(), c.path, c.type), E_FAIL);
    const std::string info = TakeErrorInfo();
    EXPECT_NE(info.find(c.text), std::string::npos) << info;
  }
  // The existing file is the one error with its own code, and stays as it was.
  auto out = NewObject();
  ASSERT_EQ(SetData(out.get(), fiXVAR_DATA, 2, 1, {1, 2}), S_OK);
  EXPECT_EQ(Save(out.get(), existing, ftASCII), E_FAIL);
  // The record's parameter is the full path, so the code and the file can be checked without
  // relying on the wording of the message.
  EXPECT_EQ(testsupport::FindError(DWERR_FILE_EXISTS).param, existing);
  EXPECT_EQ(testsupport::ReadFile(existing), "1 2 3\n");
}

// ---- What each method accepts ---------------------------------------------------------------------

TEST_F(CoFileDataTest, ItemsEachMethodRefuses) {
  auto o = NewObject();
  // Names before any data.
  EXPECT_EQ(SetNames(o.get(), fiXVAR_NAMES, {"a"}), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("SetData must be called before SetNames."), std::string::npos);
  // The refused SetNames must not have made a save node on its way; 0 means there is none.
  EXPECT_EQ(o->GetSaveNode(), 0u);

  SAFEARRAY* sa = nullptr;
  LONG cols = 0, rows = 0;
  // Nothing is loaded at this point, yet the expected message is about the item: a names item is
  // refused by GetData as such, not as data that were not found.
  EXPECT_EQ(o->GetData(fiSAMP_NAMES, &cols, &rows, &sa), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("Unrecognized FileItem"), std::string::npos);
  EXPECT_EQ(o->GetNames(fiXVAR_DATA, &sa), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("Supplied FileItem does not exist"), std::string::npos);
  EXPECT_EQ(SetData(o.get(), fiXVAR_NAMES, 1, 1, {1}), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("Unrecognized FileItem"), std::string::npos);
  // The refused calls above left the out-pointer at null, so there is no array to destroy.
  EXPECT_EQ(sa, nullptr);

  // Two columns of three rows. The counts in the messages below come from this block: 3 names
  // against 2 variables, 1 name against 3 samples, 2 rows against 3.
  ASSERT_EQ(SetData(o.get(), fiXVAR_DATA, 2, 3, {1, 2, 3, 4, 5, 6}), S_OK);
  EXPECT_EQ(SetNames(o.get(), fiXVAR_DATA, {"a", "b"}), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("Supplied FileItem does not exist"), std::string::npos);
  // Names of a block without data are refused, and nothing is added.
  const size_t childrenBefore = Children(forest_, o->GetSaveNode()).size();
  const size_t rootsBefore = Roots(forest_).size();
  EXPECT_EQ(SetNames(o.get(), fiYVAR_NAMES, {"y"}), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("SetData must be called for this block before SetNames."), std::string::npos);
  testsupport::ClearErrors();
  EXPECT_EQ(Children(forest_, o->GetSaveNode()).size(), childrenBefore);
  EXPECT_EQ(Roots(forest_).size(), rootsBefore);
  // As many names as the block has columns (samples: rows).
  EXPECT_EQ(SetNames(o.get(), fiXVAR_NAMES, {"a", "b", "c"}), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("3 names were given for 2 variables."), std::string::npos);
  EXPECT_EQ(SetNames(o.get(), fiSAMP_NAMES, {"s"}), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("1 names were given for 3 samples."), std::string::npos);
  // Blocks of one file share their rows.
  EXPECT_EQ(SetData(o.get(), fiYVAR_DATA, 1, 2, {1, 2}), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("The data have 2 rows; the blocks set before have 3."), std::string::npos);
  // Metadata: only time stamps, and only of a loaded file.
  EXPECT_EQ(o->GetMetaData(static_cast<MDItem>(1), &sa), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("Supplied MDItem does not exist"), std::string::npos);
  EXPECT_EQ(o->GetMetaData(mdTimeStamp, &sa), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("Metadata node not found."), std::string::npos);
}

TEST_F(CoFileDataTest, SettingABlockOrNamesAgainReplacesThem) {
  const std::string path = folder_ + "/again.dat";
  {
    auto out = NewObject();
    ASSERT_EQ(SetData(out.get(), fiXVAR_DATA, 2, 2, {1, 2, 3, 4}), S_OK);
    ASSERT_EQ(SetNames(out.get(), fiXVAR_NAMES, {"a", "b"}), S_OK);
    // Names may be set a second time without setting the data again.
    ASSERT_EQ(SetNames(out.get(), fiXVAR_NAMES, {"c", "d"}), S_OK);
    // The new block has three columns while the names set before are two. The replacement must be
    // accepted all the same, and the save below must succeed.
    ASSERT_EQ(SetData(out.get(), fiXVAR_DATA, 3, 2, {5, 6, 7, 8, 9, 10}), S_OK);
    // The blocks are counted by label under the save node. If SetData added a block instead of
    // replacing it, the count would be 2.
    size_t xBlocks = 0;
    for (EXTERN_DATA_WAREHOUSE_ID child : Children(forest_, out->GetSaveNode()))
      xBlocks += LabelOf(forest_, child) == edttXVAR_DATA ? 1 : 0;
    EXPECT_EQ(xBlocks, 1u);
    ASSERT_EQ(Save(out.get(), path, ftASCII), S_OK) << TakeErrorInfo();
  }
  auto in = NewObject();
  ASSERT_EQ(Load(in.get(), path, ftASCII), S_OK) << TakeErrorInfo();
  LONG cols = 0, rows = 0;
  EXPECT_EQ(GetData(in.get(), fiXVAR_DATA, &cols, &rows), (std::vector<float>{5, 6, 7, 8, 9, 10}));
}

TEST_F(CoFileDataTest, ReadAndWriteKinds) {
  // The expected answers, written out here rather than taken from the class, so that a change of
  // its tables shows up. The writable kinds are a subset of the readable ones.
  const std::vector<FileType> readable = {
      ftASCII, ftCHEMSTATION, ftEXCEL, ftAIA_RAW, ftJCAMP, ftANALECT, ftGALACTIC, ftGUIDEDWAVE_ASC, ftHP,
      ftLTINDUSTRIES, ftPERKINELMER, ftOPUS, ftPIONIR, ftAIA_PEAK_HEIGHT, ftAIA_PEAK_AREA, ftAIA_NAMED_PEAK_AREA,
      ftAIA_NAMED_PEAK_HEIGHT, ftAIA_RAW_PLUS_MARKER, ftGUIDEDWAVE_ED, ftASD_INDICO};
  const std::vector<FileType> writable = {ftASCII, ftCHEMSTATION, ftEXCEL, ftAIA_RAW, ftGALACTIC};
  auto o = NewObject();
  // The sweep also covers values in neither list, beginning with -1. For those the methods must
  // still return S_OK and answer 0 instead of failing.
  for (LONG t = -1; t <= 38; ++t) {
    SCOPED_TRACE(t);
    const bool canRead = std::find(readable.begin(), readable.end(), t) != readable.end();
    const bool canWrite = std::find(writable.begin(), writable.end(), t) != writable.end();
    // 5 is neither of the two possible answers, so a call that returned S_OK without writing its
    // result would be noticed.
    BOOL answer = 5;
    EXPECT_EQ(o->CanReadType(static_cast<FileType>(t), &answer), S_OK);
    // True is -1, as VARIANT_TRUE is, and not 1. Code that compares the answer with TRUE would
    // misread it.
    EXPECT_EQ(answer, canRead ? -1 : 0);
    answer = 5;
    EXPECT_EQ(o->CanWriteType(static_cast<FileType>(t), &answer), S_OK);
    EXPECT_EQ(answer, canWrite ? -1 : 0);
    // Every readable kind has a reader, every writable one a writer.
    EXPECT_EQ(CCoFileData::ReadMap(t).type != efttUNKNOWN, canRead);
    // Unlike the reader check above, this goes one way only: the loop says nothing about WriteMap
    // for kinds that cannot be written.
    if (canWrite) {
      EXPECT_NE(CCoFileData::WriteMap(t).type, efttUNKNOWN);
    }
  }
  EXPECT_EQ(CCoFileData::ReadMap(ftEXCEL).flags, 2u);
  EXPECT_EQ(CCoFileData::ReadMap(ftAIA_RAW_PLUS_MARKER).flags, 256u);
  EXPECT_EQ(CCoFileData::ReadMap(ftLTINDUSTRIES).type, efttLTI);
  // JCAMP can be read but not written, so the write table must give no type for it.
  EXPECT_EQ(CCoFileData::WriteMap(ftJCAMP).type, efttUNKNOWN);
}

TEST_F(CoFileDataTest, EveryWritableKindLoadsBack) {
  // Three samples of four variables; the x axis as the variable names.
  const std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Sample 1 is the first value of each three-row column of `x`, at indexes 0, 3, 6 and 9.
  const std::vector<float> first = {1, 4, 7, 10};
  struct Case {
    FileType type;
    const char* extension;
    bool allSamples;  // false: a file holds one sample (the first)
  };
  const Case cases[] = {
      {ftASCII, "dat", true}, {ftEXCEL, "xls", true}, {ftGALACTIC, "spc", true},
      {ftCHEMSTATION, "ch", false}, {ftAIA_RAW, "cdf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string path = folder_ + "/kinds." + c.extension;
    {
      auto out = NewObject();
      ASSERT_EQ(SetData(out.get(), fiXVAR_DATA, 4, 3, x), S_OK);
      ASSERT_EQ(SetNames(out.get(), fiXVAR_NAMES, {"100", "200", "300", "400"}), S_OK);
      // For the kinds that hold one sample, the save still returns S_OK although samples 2 and 3
      // do not reach the file. A caller gets no error for them.
      ASSERT_EQ(Save(out.get(), path, c.type), S_OK) << TakeErrorInfo();
    }
    auto in = NewObject();
    ASSERT_EQ(Load(in.get(), path, c.type), S_OK) << TakeErrorInfo();
    LONG cols = 0, rows = 0;
    const std::vector<float> back = GetData(in.get(), fiXVAR_DATA, &cols, &rows);
    const std::vector<float>& expected = c.allSamples ? x : first;
    EXPECT_EQ(cols, 4);
    EXPECT_EQ(rows, c.allSamples ? 3 : 1);
    // Fatal, because the loop below indexes `expected` by the size of `back`.
    ASSERT_EQ(back.size(), expected.size());
    // The tolerance is relative: 1e-5 for the value 1 and 1.2e-4 for the value 12. The kinds have
    // to agree to about five digits, while the ASCII test with the gasoline data demands equality.
    for (size_t k = 0; k < back.size(); ++k) EXPECT_NEAR(back[k], expected[k], 1e-5 * expected[k]) << k;
  }
}

TEST_F(CoFileDataTest, AFailedWriterLeavesNoFile) {
  // The spectrum writer needs the x axis (the variable names).
  const std::string path = folder_ + "/noaxis.spc";
  auto out = NewObject();
  ASSERT_EQ(SetData(out.get(), fiXVAR_DATA, 2, 1, {1, 2}), S_OK);
  // The folder exists, the name is free and data are set, so what is missing is the variable names
  // that give the axis.
  EXPECT_EQ(Save(out.get(), path, ftGALACTIC), E_FAIL);
  EXPECT_FALSE(TakeErrorInfo().empty());
  EXPECT_FALSE(testsupport::FileExists(path));
  // The name stays free for a save that can succeed.
  ASSERT_EQ(SetNames(out.get(), fiXVAR_NAMES, {"1", "2"}), S_OK);
  // The same object saves to the same path. Since Save refuses an existing file, a remnant of the
  // failed attempt would make this one fail too.
  EXPECT_EQ(Save(out.get(), path, ftGALACTIC), S_OK) << TakeErrorInfo();
  EXPECT_TRUE(testsupport::FileExists(path));
}

// ---- Loading ------------------------------------------------------------------------------------

TEST_F(CoFileDataTest, LoadRefusesAndLeavesNothingBehind) {
  const std::string text = folder_ + "/table.dat";
  testsupport::WriteFile(text, "1 2 3\n4 5 6\n");
  const std::string garbage = folder_ + "/garbage.spc";
  testsupport::WriteFile(garbage, "not a spectrum at all");
  auto o = NewObject();
  // A good load comes first, so that the first refused load has a dataset to give up.
  ASSERT_EQ(Load(o.get(), text, ftASCII), S_OK) << TakeErrorInfo();
  // Counted with the loaded dataset in place. Once that is gone the forest has one root less,
  // which is what the loop expects after each case.
  const size_t rootsLoaded = Roots(forest_).size();
  struct Case {
    const char* name;
    std::string path;
    FileType type;
    std::string text;
  };
  const Case cases[] = {
      {"unreadable kind", text, ftLOTUS,
       "The requested file type is not currently supported for read operations."},
      {"missing file", folder_ + "/missing.dat", ftASCII, "The data file '" + folder_ + "/missing.dat' was not found."},
      {"a folder", folder_, ftASCII, "The data file '" + folder_ + "' was not found."},
      {"reader refuses", garbage, ftGALACTIC, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused load does not bring back the dataset loaded before. The first case already drops
    // it, although its kind is turned down; the later cases start with nothing loaded and must
    // leave it so.
    EXPECT_EQ(Load(o.get(), c.path, c.type), E_FAIL);
    const std::string info = TakeErrorInfo();
    EXPECT_NE(info.find(c.text), std::string::npos) << info;
    EXPECT_FALSE(info.empty());
    // The file loaded before is gone, and the failed load left no node.
    testsupport::ClearErrors();
    EXPECT_EQ(o->GetLoadedNode(), 0u);
    EXPECT_EQ(Roots(forest_).size(), rootsLoaded - 1);
  }
  // The object can load again.
  EXPECT_EQ(Load(o.get(), text, ftASCII), S_OK) << TakeErrorInfo();
  EXPECT_EQ(Roots(forest_).size(), rootsLoaded);
}

// A load the reader refuses says why, in the language module's text: a
// word where a value belongs (a CSV file with its header row, loaded as
// ASCII, which read as a sample of zeros before), or a file of another kind
// (the line and the first byte no text holds; before, "its format could not
// be recognised as the requested file type.").
TEST_F(CoFileDataTest, ARefusedLoadSaysWhyTheFileWasRefused) {
  const std::string csv = folder_ + "/table.csv";
  testsupport::WriteFile(csv, "a,b,c\n1,2,3\n4,5,6\n7,8,10\n");
  // A fatal check follows, so that a missing test file is reported as such and not as a wrong
  // refusal text.
  const std::string model = testsupport::TestDataFolder() + "/warehouse/models/legacy_pls.mod";
  ASSERT_TRUE(testsupport::FileExists(model)) << model;
  const struct {
    const char* what;
    std::string path;
    std::string text;
  } cases[] = {
      {"a header row loaded as ASCII", csv, "Cannot load '" + csv + "': line 1 holds 'a', which is not a number."},
      {"a model file loaded as ASCII", model,
       "Cannot load '" + model +
           "': line 1 holds the byte \\x19, which no text table holds (the file is binary data, or a damaged copy)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case: the loaded node of 0 below then speaks of this load alone.
    auto o = NewObject();
    EXPECT_EQ(Load(o.get(), c.path, ftASCII), E_FAIL);
    // The whole text is compared, not a part of it, so nothing may be put before or after the
    // reason. The file's path is part of the text.
    EXPECT_EQ(TakeErrorInfo(), c.text);
    EXPECT_EQ(o->GetLoadedNode(), 0u);
    testsupport::ClearErrors();
  }
}

TEST_F(CoFileDataTest, ADatasetTheHostRemovedIsForgottenNotInTheWay) {
  // The host may remove any node of its warehouse (closing a project among
  // others): the object then starts afresh instead of failing on the node
  // that is gone, for every later load and for the data it collects.
  const std::string text = folder_ + "/table.dat";
  testsupport::WriteFile(text, "1 2 3\n4 5 6\n");
  auto o = NewObject();
  ASSERT_EQ(Load(o.get(), text, ftASCII), S_OK) << TakeErrorInfo();
  // Removed through the warehouse, so the object is not told and may still hold the id of the node
  // that is gone.
  forest_->Remove(o->GetLoadedNode());
  testsupport::ClearErrors();
  ASSERT_EQ(Load(o.get(), text, ftASCII), S_OK) << TakeErrorInfo();
  LONG cols = 0, rows = 0;
  // The file's rows are 1 2 3 and 4 5 6. Read column after column that is 1 4, 2 5, 3 6.
  EXPECT_EQ(GetData(o.get(), fiXVAR_DATA, &cols, &rows), (std::vector<float>{1, 4, 2, 5, 3, 6}));

  ASSERT_EQ(SetData(o.get(), fiXVAR_DATA, 2, 1, {1, 2}), S_OK) << TakeErrorInfo();
  // The same is done to the node that collects data for saving. Both SetNames and Save must then
  // answer as if SetData had never been called, not with an error about a lost node.
  forest_->Remove(o->GetSaveNode());
  testsupport::ClearErrors();
  EXPECT_EQ(SetNames(o.get(), fiXVAR_NAMES, {"a", "b"}), E_FAIL);
  const std::string info = TakeErrorInfo();
  EXPECT_NE(info.find("SetData must be called before SetNames."), std::string::npos) << info;
  const std::string path = folder_ + "/again.dat";
  // This refusal must not leave a file either, since the last save of the test goes to the same
  // path.
  EXPECT_EQ(Save(o.get(), path, ftASCII), E_FAIL);
  const std::string saveInfo = TakeErrorInfo();
  EXPECT_NE(saveInfo.find("SetData must be called before Save."), std::string::npos) << saveInfo;
  // After the loss the block has to be set again before its names, in the same order as for a new
  // object.
  ASSERT_EQ(SetData(o.get(), fiXVAR_DATA, 2, 1, {1, 2}), S_OK) << TakeErrorInfo();
  ASSERT_EQ(SetNames(o.get(), fiXVAR_NAMES, {"a", "b"}), S_OK) << TakeErrorInfo();
  ASSERT_EQ(Save(o.get(), path, ftASCII), S_OK) << TakeErrorInfo();
  EXPECT_TRUE(testsupport::FileExists(path));
}

TEST_F(CoFileDataTest, TheObjectTakesItsDatasetsWithIt) {
  const std::string text = folder_ + "/table.dat";
  testsupport::WriteFile(text, "1 2 3\n4 5 6\n");
  const size_t rootsBefore = Roots(forest_).size();
  {
    auto o = NewObject();
    ASSERT_EQ(Load(o.get(), text, ftASCII), S_OK) << TakeErrorInfo();
    ASSERT_EQ(SetData(o.get(), fiXVAR_DATA, 2, 1, {1, 2}), S_OK);
    // The loaded file and the data collected for saving are separate datasets with a root each,
    // hence two more. Setting data did not replace what was loaded.
    EXPECT_EQ(Roots(forest_).size(), rootsBefore + 2);
  }
  EXPECT_EQ(Roots(forest_).size(), rootsBefore);
}

TEST_F(CoFileDataTest, LtiFilesLoadAsTheyAreReportedReadable) {
  // Two samples of four points from x = 1000 over a span of 1200.
  std::string bytes(209, '\0');
  // The header built here is 209 bytes long: the sample count at offset 0, the point count at 2
  // and the first x value at 4. The two counts are 16-bit, the x value is a 4-byte float, and they
  // are copied in the byte order of the machine.
  const uint16_t samples = 2, points = 4;
  const float firstX = 1000.0f;
  std::memcpy(&bytes[0], &samples, 2);
  std::memcpy(&bytes[2], &points, 2);
  std::memcpy(&bytes[4], &firstX, 4);
  const float values[8] = {0.5f, 1.5f, 2.5f, 3.5f, 10, 20, 30, 40};
  // The values begin at byte 209 and lie sample after sample: 0.5 to 3.5 for the first and 10 to
  // 40 for the second. The 8 floats take 32 bytes, so the file has 241. GetData returns them
  // turned round, with the two samples of one point side by side.
  bytes.append(reinterpret_cast<const char*>(values), sizeof values);
  const std::string path = folder_ + "/spectra.lti";
  testsupport::WriteFile(path, bytes);

  auto o = NewObject();
  BOOL readable = 0;
  ASSERT_EQ(o->CanReadType(ftLTINDUSTRIES, &readable), S_OK);
  EXPECT_EQ(readable, -1);
  ASSERT_EQ(Load(o.get(), path, ftLTINDUSTRIES), S_OK) << TakeErrorInfo();
  LONG cols = 0, rows = 0;
  const std::vector<float> x = GetData(o.get(), fiXVAR_DATA, &cols, &rows);
  EXPECT_EQ(cols, 4);
  EXPECT_EQ(rows, 2);
  // Column after column: (point, sample).
  EXPECT_EQ(x, (std::vector<float>{0.5f, 10, 1.5f, 20, 2.5f, 30, 3.5f, 40}));
}

TEST_F(CoFileDataTest, TimeStampsOfTheLoadedFile) {
  const std::string text = folder_ + "/table.dat";
  testsupport::WriteFile(text, "1 2 3\n4 5 6\n");
  auto o = NewObject();
  ASSERT_EQ(Load(o.get(), text, ftASCII), S_OK) << TakeErrorInfo();
  SAFEARRAY* sa = nullptr;
  // A plain text file brings no metadata node. The test then builds the tree by hand, one level at
  // a time, and each level that is still missing has a message of its own.
  EXPECT_EQ(o->GetMetaData(mdTimeStamp, &sa), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("Metadata node not found."), std::string::npos);
  testsupport::ClearErrors();
  // The readers that know a time keep it as a reader of netCDF files does.
  EXTERN_DATA_WAREHOUSE_ID meta = 0, stamps = 0;
  // The metadata node has to lie under the loaded node, where GetMetaData looks for it. It is
  // found by its label, while the child below it is found by its name "TimeStamps".
  ASSERT_TRUE(SUCCEEDED(forest_->AddChild(o->GetLoadedNode(), 3, &meta)));
  forest_->Label(meta, edttMETA_DATA);
  EXPECT_EQ(o->GetMetaData(mdTimeStamp, &sa), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("TimeStamps node not found."), std::string::npos);
  testsupport::ClearErrors();
  ASSERT_TRUE(SUCCEEDED(forest_->AddChild(meta, 3, &stamps)));
  forest_->Name(stamps, "TimeStamps");
  EXPECT_EQ(o->GetMetaData(mdTimeStamp, &sa), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("TimeStamps data not found."), std::string::npos);
  testsupport::ClearErrors();
  auto* parts = new NVectorUShort(1, 6u);
  const USHORT when[6] = {2024, 3, 9, 14, 5, 59};
  // Set takes the value first and the index second. The indexes run from 0 to 5.
  for (ULONG k = 0; k < 6; ++k) parts->Set(when[k], k);
  // The vector goes to the warehouse node here, and the test does not delete it afterwards.
  forest_->SetData(stamps, parts);
  ASSERT_EQ(o->GetMetaData(mdTimeStamp, &sa), S_OK) << TakeErrorInfo();
  // The numbers come back as decimal strings in their stored order and without padding: 3 gives
  // "3", not "03".
  EXPECT_EQ(TakeNames(sa), (std::vector<std::string>{"2024", "3", "9", "14", "5", "59"}));
}

// Every method with an out-pointer refuses a null one (20050 naming it).
TEST_F(CoFileDataTest, NullOutPointersAreRefusedWithErrorInformation) {
  auto o = NewObject();
  LONG cols = 0, rows = 0;
  SAFEARRAY* sa = nullptr;
  // Each call passes one null pointer and valid addresses for its other out-pointers, so the
  // parameter named in the error can only be that one. The lambdas put the call off until the
  // helper makes it, next to the source and the name it has to find.
  servicetest::ExpectNullOutPointersRefused({
      {"GetData columns", [&] { return o->GetData(fiXVAR_DATA, nullptr, &rows, &sa); }, "CCoFileData::GetData",
       "NumCols"},
      {"GetData rows", [&] { return o->GetData(fiXVAR_DATA, &cols, nullptr, &sa); }, "CCoFileData::GetData",
       "NumRows"},
      {"GetData data", [&] { return o->GetData(fiXVAR_DATA, &cols, &rows, nullptr); }, "CCoFileData::GetData",
       "ppsaData"},
      {"GetNames", [&] { return o->GetNames(fiXVAR_NAMES, nullptr); }, "CCoFileData::GetNames", "ppsaNames"},
      {"CanReadType", [&] { return o->CanReadType(ftASCII, nullptr); }, "CCoFileData::CanReadType", "pbCanRead"},
      {"GetMetaData", [&] { return o->GetMetaData(mdTimeStamp, nullptr); }, "CCoFileData::GetMetaData",
       "ppsaMetaData"},
      {"CanWriteType", [&] { return o->CanWriteType(ftASCII, nullptr); }, "CCoFileData::CanWriteType",
       "pbCanWrite"},
  });
  EXPECT_EQ(sa, nullptr);
}

TEST_F(CoFileDataTest, ErrorInfoIsSupportedForTheThreeInterfaces) {
  auto o = NewObject();
  ISupportErrorInfo* support = nullptr;
  // A successful QueryInterface hands over a counted reference, which the Release at the end of
  // the test gives back.
  ASSERT_EQ(o->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  for (const IID* iid : {&IID_IUFileData, &IID_IUFileData1, &IID_IUFileDataOut})
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(*iid), S_OK);
  // S_FALSE is a success code too, so the exact value is compared; a SUCCEEDED check could not
  // tell a supported interface from an unsupported one.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
  support->Release();
}

}  // namespace
