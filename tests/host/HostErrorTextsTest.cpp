// The error texts a host reads when a file is refused, as an outside host
// meets them (this program links only the platform layer and includes only
// interfaces/): a data file that names the file and says why it was
// refused, a file of the wrong kind, and the cause of an error kept when no
// language module is registered.
#include <gtest/gtest.h>

#include <string>

#include "interfaces/IFileData.h"
#include "interfaces/IModel.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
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

TEST_F(HostErrorTexts, AMissingDataFileIsNamed) {
  const std::string missing = folder_ + "/missing.dat";
  EXPECT_EQ(LoadAsData(missing, ftASCII), "The data file '" + missing + "' was not found.");
}

// A file of another kind says what it is not.
TEST_F(HostErrorTexts, AFileOfTheWrongKindSaysWhatItIsNot) {
  const std::string data = folder_ + "/table.txt";
  WriteFile(data, "1 2 3\n4 5 6\n");
  EXPECT_EQ(LoadAsModel(data), "Cannot load '" + data + "': it is not a model file.");
  const std::string model = TestDataFolder() + "/warehouse/models/legacy_pls.mod";
  ASSERT_TRUE(FileExists(model)) << model;
  EXPECT_EQ(LoadAsModel(model), "");
  EXPECT_EQ(LoadAsData(model, ftASCII),
            "Cannot load '" + model + "': its format could not be recognised as the requested file type.");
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
