// The error texts a host reads when a file is refused, as an outside host
// meets them (this program links only the platform layer and includes only
// interfaces/): a data file that names the file and says why it was
// refused (a word, an infinity or a number beyond the float range on a line,
// an ASCII table without the #D counts it needs or with names that disagree
// with them), NaN and NA read as missing values, a file of the wrong kind, a
// model file cut short, a chromatogram or project file cut short or with a
// damaged header, and the cause of an error kept when no language module is
// registered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/FoundationC.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IFileData.h"
#include "interfaces/IModel.h"
#include "interfaces/IShareData.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace hostsupport;
using namespace testsupport;

namespace {

class HostErrorTexts : public RegisteredServersTest {
 protected:
  void SetUp() override {
    RegisteredServersTest::SetUp();
    if (HasFatalFailure()) return;
    folder_ = FreshTestFolder("");
  }
  // Loads the file as data of the kind; the error information ("" after a
  // success).
  static std::string LoadAsData(const std::string& path, FileType type) {
    auto data = CreateObject<IUFileData>(CLSID_CoFileData, IID_IUFileData);
    if (data.get() == nullptr) return "<no object>";
    Bstr name(Wide(path));
    const HRESULT hr = data->Load(name.get(), type);
    const std::string text = ErrorInfoText();
    EXPECT_EQ(FAILED(hr), !text.empty()) << std::hex << hr;
    return text;
  }
  // Opens the file as a model; the error information ("" after a success).
  static std::string LoadAsModel(const std::string& path) {
    auto model = CreateObject<IUModel>(CLSID_CoModel, IID_IUModel);
    if (model.get() == nullptr) return "<no object>";
    Bstr name(Wide(path));
    ALGO_ID algorithm = NO_ALGO;
    LONG handle = 0;
    const HRESULT hr = model->LoadFromFile(name.get(), &algorithm, &handle);
    const std::string text = ErrorInfoText();
    EXPECT_EQ(FAILED(hr), !text.empty()) << std::hex << hr;
    if (FAILED(hr)) {
      EXPECT_EQ(handle, 0);
    }
    return text;
  }
  // Opens the file as a project through a warehouse of the host's own, on
  // a new root, as `type` (efttUNKNOWN: the warehouse chooses by the
  // extension); the newest error text it leaves, which the host reads
  // through the foundation's C interface (then cleared with the root).
  static std::string OpenAsProject(const std::string& path, EXTERN_FILE_TYPE_TAG type) {
    auto forest = CreateObject<IShareData>(CLSID_CoForest, IID_IShareData);
    FoundationC foundation;
    if (forest.get() == nullptr || !LoadWarehouseC(&foundation)) return "<no warehouse>";
    ClearStack(foundation);
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    if (forest->AddChild(0, 0, &root) != S_OK) return "<no root>";
    EXTERN_DATA_STORAGE_ID storage = 0;
    EXPECT_TRUE(FAILED(forest->Open(root, path.c_str(), 0, &type, &storage)));
    void* newest = foundation.err_IsError();
    char* text = nullptr;
    const std::string got =
        newest != nullptr && foundation.err_GetError(newest, text) && text != nullptr ? text : "<no error>";
    ClearStack(foundation);
    EXPECT_EQ(forest->Remove(root), S_OK);
    return got;
  }
  std::string folder_;
};

// A CSV file with a header row, loaded as ASCII as a new user would: before,
// it loaded with a first sample of zeros.
TEST_F(HostErrorTexts, AHeaderRowLoadedAsAsciiIsRefusedNamingTheLineAndTheWord) {
  const std::string csv = folder_ + "/table.csv";
  WriteFile(csv, "a,b,c\n1,2,3\n4,5,6\n7,8,10\n");
  EXPECT_EQ(LoadAsData(csv, ftASCII), "Cannot load '" + csv + "': line 1 holds 'a', which is not a number.");
  // Without the header row it loads.
  WriteFile(csv, "1,2,3\n4,5,6\n7,8,10\n");
  EXPECT_EQ(LoadAsData(csv, ftASCII), "");
}

// An ASCII table the reader cannot size, or whose names disagree with its
// #D count, says why in one text; before, the first read "its format could
// not be recognised as the requested file type." and the second named the
// names line as "not a number".
TEST_F(HostErrorTexts, AnAsciiTableThatCannotBeSizedSaysWhy) {
  const std::string table = folder_ + "/table.dat";
  const struct {
    const char* what;
    const char* text;
    std::string error;
  } cases[] = {
      {"column names without a #D line", "#C a b *grade\n1 2 1\n3 4 2\n",
       "line 1 holds a #C directive, but no #D line before it gives the number of columns and samples."},
      {"sample names without a #D line", "\n#R s1 s2\n1 2\n3 4\n",
       "line 2 holds a #R directive, but no #D line before it gives the number of columns and samples."},
      {"a #D count without the class and Y columns", "#D 2x2\n#C a b *grade $protein\n1 2 1 9\n3 4 2 8\n",
       "line 2 holds 4 column names, but the #D line gives 2 columns (X, Y and class columns together)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(table, c.text);
    EXPECT_EQ(LoadAsData(table, ftASCII), "Cannot load '" + table + "': " + c.error);
  }
  // With the count of all columns it loads.
  WriteFile(table, "#D 4x2\n#C a b *grade $protein\n1 2 1 9\n3 4 2 8\n");
  EXPECT_EQ(LoadAsData(table, ftASCII), "");
}

// NaN and NA in a table are missing values (1e38, as M is): the table loads
// and its X goes into a run's data; before, a NaN loaded and the run's data
// refused it at a position that is no line of the file. An infinity or a
// number beyond the float range is refused at load with its line.
TEST_F(HostErrorTexts, NonFiniteTokensOfAnAsciiTableAreMissingOrRefusedAtLoad) {
  const std::string table = folder_ + "/table.dat";
  WriteFile(table, "#D 3x3\n#C a b $y\n1 nan 1\nNA 5 2\n7 8 NaN\n");
  auto data = CreateObject<IUFileData>(CLSID_CoFileData, IID_IUFileData);
  ASSERT_NE(data.get(), nullptr);
  Bstr name(Wide(table));
  ASSERT_EQ(data->Load(name.get(), ftASCII), S_OK) << ErrorInfoText();
  LONG cols = 0, rows = 0;
  SAFEARRAY* sa = nullptr;
  ASSERT_EQ(data->GetData(fiXVAR_DATA, &cols, &rows, &sa), S_OK) << ErrorInfoText();
  ASSERT_EQ(cols, 2);
  ASSERT_EQ(rows, 3);
  SafeArrayPtr x(sa);
  EXPECT_EQ(FloatsOf(x.get()), (std::vector<float>{1, 1e38f, 7, 1e38f, 5, 8}));
  ASSERT_EQ(data->GetData(fiYVAR_DATA, &cols, &rows, &sa), S_OK) << ErrorInfoText();
  SafeArrayPtr y(sa);
  EXPECT_EQ(FloatsOf(y.get()), (std::vector<float>{1, 2, 1e38f}));
  auto run = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
  ASSERT_NE(run.get(), nullptr);
  SAFEARRAY* xs = x.get();
  SAFEARRAY* none = nullptr;
  LONG handle = 0;
  EXPECT_EQ(run->SupplyAlgRunData(&xs, &none, &none, 3, 2, 0, &handle), S_OK) << ErrorInfoText();
  EXPECT_NE(handle, 0);

  const struct {
    const char* text;
    std::string error;
  } refused[] = {
      {"1 2\n3 1e39\n", "line 2 holds '1e39', which is infinite"},
      {"#D 2x2\n#C a b\n-inf 2\n3 4\n", "line 3 holds '-inf', which is infinite"},
      {"1 2\n3 Infinity\n", "line 2 holds 'Infinity', which is infinite"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    WriteFile(table, c.text);
    EXPECT_EQ(LoadAsData(table, ftASCII), "Cannot load '" + table + "': " + c.error +
                                              " or beyond the range of 4-byte floats (largest magnitude 3.4028235e38).");
  }
}

TEST_F(HostErrorTexts, AMissingDataFileIsNamed) {
  const std::string missing = folder_ + "/missing.dat";
  EXPECT_EQ(LoadAsData(missing, ftASCII), "The data file '" + missing + "' was not found.");
}

// A file of another kind says what it is not: a model file loaded as a
// text table names the line and the first byte no text holds (before: "its
// format could not be recognised as the requested file type.").
TEST_F(HostErrorTexts, AFileOfTheWrongKindSaysWhatItIsNot) {
  const std::string data = folder_ + "/table.txt";
  WriteFile(data, "1 2 3\n4 5 6\n");
  EXPECT_EQ(LoadAsModel(data), "Cannot load '" + data + "': it is not a model file.");
  const std::string model = TestDataFolder() + "/warehouse/models/legacy_pls.mod";
  ASSERT_TRUE(FileExists(model)) << model;
  EXPECT_EQ(LoadAsModel(model), "");
  const std::string text = LoadAsData(model, ftASCII);
  const std::string start = "Cannot load '" + model + "': line ";
  EXPECT_EQ(text.substr(0, start.size()), start) << text;
  EXPECT_NE(text.find(" holds the byte \\x"), std::string::npos) << text;
  EXPECT_NE(text.find(", which no text table holds (the file is binary data, or a damaged copy)."), std::string::npos)
      << text;
}

// The shipped octane table as an interrupted copy leaves it: without its
// last line it is refused saying how many samples it holds of the 50 its
// #D line gives, and cut inside its last line naming that line; before,
// it loaded with S_OK and a 50th sample of zeros (octane 0).
TEST_F(HostErrorTexts, TheOctaneTableCutShortIsRefusedSayingWhere) {
  const std::string intact = ReadFile(TestDataFolder() + "/../../examples/octane/octane50.txt");
  ASSERT_GT(intact.size(), 2u);
  const size_t lastLine = intact.find_last_of('\n', intact.size() - 2) + 1;
  const std::string table = folder_ + "/octane50.txt";
  WriteFile(table, intact.substr(0, lastLine));
  EXPECT_EQ(LoadAsData(table, ftASCII),
            "Cannot load '" + table + "': the #D line gives 50 samples, but the file ends after 49.");
  size_t cut = lastLine;
  for (int value = 0; value < 200; ++value) cut = intact.find('\t', cut) + 1;
  WriteFile(table, intact.substr(0, cut));
  EXPECT_EQ(LoadAsData(table, ftASCII),
            "Cannot load '" + table + "': line 53 holds 200 values, but a sample line holds 402 (one for each column).");
  WriteFile(table, intact);
  EXPECT_EQ(LoadAsData(table, ftASCII), "");
}

// A model file this system saved, then cut short, names the file and says
// that it ends too early wherever it was cut; opened through IShareData as
// a native project it says the same. Before, a cut through the records read
// only "The file is corrupt." and a cut through the table of contents
// "Cannot load '...'.".
TEST_F(HostErrorTexts, AModelFileCutShortNamesTheFileWhereverItWasCut) {
  // A PLS model of the small data, saved as a host saves one.
  auto data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
  ASSERT_NE(data, nullptr);
  SafeArrayPtr x = FloatArray(SmallX()), y = FloatArray(SmallY()), c = FloatArray({});
  SAFEARRAY* xs = x.get();
  SAFEARRAY* ys = y.get();
  SAFEARRAY* cs = c.get();
  LONG handle = 0;
  ASSERT_EQ(data->SupplyAlgRunData(&xs, &ys, &cs, kSmallSamples, kSmallVars, 1, &handle), S_OK) << ErrorInfoText();
  auto pls = CreateObject<IDoPLS>(CLSID_CoPLS, IID_IDoPLS);
  ASSERT_NE(pls, nullptr);
  ROptPLSstruct run = SmallPLSRun();
  ASSERT_EQ(pls->RunDW(handle, &run), S_OK) << ErrorInfoText();
  auto linked = CreateObject<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel);
  ASSERT_NE(linked, nullptr);
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  ASSERT_EQ(linked->Create(handle, &algorithm, &model), S_OK) << ErrorInfoText();
  const std::string saved = folder_ + "/small.mod";
  Bstr savedName(Wide(saved));
  ASSERT_EQ(linked->SaveToFile(savedName.get()), S_OK) << ErrorInfoText();
  const std::string whole = ReadFile(saved);
  ASSERT_GT(whole.size(), 200u);
  EXPECT_EQ(LoadAsModel(saved), "");

  const std::string cut = folder_ + "/cut.mod";
  const std::string cutShort = "The file '" + cut + "' is corrupt: it ends before its records do.";
  struct Case {
    const char* what;
    size_t length;
    std::string asModel;
  };
  const std::vector<Case> cases = {
      // Too short to tell whose it is.
      {"empty", 0, "Cannot load '" + cut + "': it is not a model file."},
      {"3 bytes", 3, "Cannot load '" + cut + "': it is not a model file."},
      {"the marker", 4, cutShort},
      {"20 bytes", 20, cutShort},
      {"100 bytes", 100, cutShort},
      {"half", whole.size() / 2, cutShort},
      {"all but 3 bytes", whole.size() - 3, cutShort},
      {"all but the last byte", whole.size() - 1, cutShort},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    WriteFile(cut, whole.substr(0, k.length));
    EXPECT_EQ(LoadAsModel(cut), k.asModel);
    if (k.asModel != cutShort) continue;
    EXPECT_EQ(OpenAsProject(cut, efttNATIVE), cutShort);
  }
}

// A file whose type its extension gives, cut short or with a damaged
// header, opened through IShareData with type 0 as a host that lets the
// warehouse choose: the newest error names the file and says what is
// wrong. Before, each read "Unknown file type." (a ChemStation file cut at
// half loaded the points left, spread over the whole run).
TEST_F(HostErrorTexts, ADamagedFileOfAKnownTypeNamesTheFileAndTheFault) {
  const std::string chem = folder_ + "/half.ch";
  const std::string v30 = ReadFile(TestDataFolder() + "/warehouse/chemstation/v30_dad1A.ch");
  ASSERT_EQ(v30.size(), 4032u);
  WriteFile(chem, v30.substr(0, 2016));
  const std::string cdf = folder_ + "/cut.cdf";
  const std::string acid = ReadFile(TestDataFolder() + "/warehouse/aia/ACID.CDF");
  ASSERT_GT(acid.size(), 1000u);
  WriteFile(cdf, acid.substr(0, acid.size() - 1000));
  const std::string native = folder_ + "/damaged.qrl2";
  // The native marker, version 1, no entries and no nodes.
  std::string header("\xAD\x9F\x6D\x78\x01\0\0\0", 8);
  header += std::string(32, '\0');
  WriteFile(native, header + "abc");
  const struct {
    std::string file;
    std::string text;  // the whole text, or its start when `whole` is false
    bool whole;
  } cases[] = {
      {chem, "Cannot load '" + chem + "': its header counts 8 blocks of 512 bytes, but the file ends at byte 2016, before the last of them: the file is cut.", true},
      {cdf, "Cannot load '" + cdf + "': the variable '", false},
      {native, "Cannot load '" + native + "': its header is damaged at byte 12: the field there holds a value that the format does not allow.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string got = OpenAsProject(c.file, efttUNKNOWN);
    if (c.whole) {
      EXPECT_EQ(got, c.text);
    } else {
      EXPECT_EQ(got.substr(0, c.text.size()), c.text);
      EXPECT_NE(got.find("the file is cut."), std::string::npos) << got;
    }
    EXPECT_EQ(got.find("Unknown file type"), std::string::npos) << got;
  }
}

// A model file that contradicts itself, as a host met it: the older ALS
// fixture with its factor count grown by 2^31 (byte 60), and the same model
// saved by the warehouse as a native model file with its factor count (byte
// 422) or its total X count (byte 426) grown by 2^31. Before, each loaded
// with S_OK and GetInfo then spun for ever or built gigabytes of text; now
// the model object and the warehouse refuse it at load, naming the file and
// the field.
TEST_F(HostErrorTexts, AModelFileThatContradictsItselfIsRefusedNamingTheField) {
  const std::string legacy = ReadFile(TestDataFolder() + "/warehouse/models/legacy_als.mod");
  ASSERT_GT(legacy.size(), 60u);
  // The native copy, saved as a host saves a model it opened.
  auto forest = CreateObject<IShareData>(CLSID_CoForest, IID_IShareData);
  ASSERT_NE(forest, nullptr);
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(forest->AddChild(0, 0, &root), S_OK);
  auto type = efttBINMOD;
  EXTERN_DATA_STORAGE_ID storage = 0;
  const std::string legacyPath = TestDataFolder() + "/warehouse/models/legacy_als.mod";
  ASSERT_EQ(forest->Open(root, legacyPath.c_str(), 0, &type, &storage), S_OK);
  ASSERT_EQ(forest->Close(storage), S_OK);
  const std::string nativePath = folder_ + "/als_native.mod";
  ASSERT_EQ(forest->Create(root, nativePath.c_str(), efttBINMOD, &storage), S_OK);
  ASSERT_EQ(forest->Save(storage, 0), S_OK);
  ASSERT_EQ(forest->Close(storage), S_OK);
  ASSERT_EQ(forest->Remove(root), S_OK);
  const std::string native = ReadFile(nativePath);
  ASSERT_GT(native.size(), 426u);

  const struct {
    const std::string& bytes;
    size_t at;
    const char* field;
  } cases[] = {{legacy, 60, "factor count"}, {native, 422, "factor count"}, {native, 426, "total X count"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    std::string changed = c.bytes;
    changed[c.at] = static_cast<char>(changed[c.at] ^ 0x80);
    const std::string path = folder_ + "/damaged_" + std::to_string(c.at) + ".mod";
    WriteFile(path, changed);
    const std::string expected =
        "The file '" + path + "' is damaged: the " + c.field + " of a model it holds does not fit what the file holds.";
    EXPECT_NE(LoadAsModel(path).find(expected), std::string::npos) << LoadAsModel(path);
    EXPECT_EQ(OpenAsProject(path, efttBINMOD), expected);
  }
}

// With no language module registered the host still reads the cause: the
// code and its parameters. Before, every error read only that the language
// module could not be created.
TEST_F(HostErrorTexts, WithoutALanguageModuleTheCauseIsKept) {
  const std::string language = LibraryPath("TqenUS");
  ASSERT_TRUE(RunRegistrationTool(language, true));
  const std::string missing = folder_ + "/missing.dat";
  const std::string withoutModule = LoadAsData(missing, ftASCII);
  const std::string csv = folder_ + "/table.csv";
  WriteFile(csv, "a,b,c\n1,2,3\n");
  const std::string word = LoadAsData(csv, ftASCII);
  ASSERT_TRUE(RunRegistrationTool(language));
  EXPECT_EQ(withoutModule, "Error 20945 (" + missing + "); no language module is registered.");
  EXPECT_EQ(word, "Error 10260 (" + csv + ", 1, a); no language module is registered.");
  EXPECT_EQ(LoadAsData(missing, ftASCII), "The data file '" + missing + "' was not found.");
}

}  // namespace
