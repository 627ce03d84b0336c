// The format classes that the Storvik server carries: an ASCII file and a
// native project file opened through CoForest's IShareData::Open in the
// built server library, by detection from the extension and with the type
// given. This program links no copy of the warehouse, so every format object
// it reaches is the server's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "interfaces/IShareData.h"
#include "platwin/platwin.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using namespace testsupport;

class ServerFormatsTest : public ErrorScopeTest {
 protected:
  void SetUp() override {
    ErrorScopeTest::SetUp();
    ASSERT_EQ(RegisterServer("Storvik"), S_OK) << LibraryPath("Storvik");
    ASSERT_EQ(CoCreateInstance(CLSID_CoForest, nullptr, CLSCTX_INPROC_SERVER, IID_IShareData,
                               reinterpret_cast<void**>(&sd_)),
              S_OK);
    dir_ = FreshTestFolder("");
  }
  void TearDown() override {
    if (sd_ != nullptr) sd_->Release();
    ErrorScopeTest::TearDown();
  }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }
  EXTERN_DATA_WAREHOUSE_ID NewRoot() {
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    EXPECT_EQ(sd_->AddChild(0, 0, &node), S_OK);
    return node;
  }
  EXTERN_DATA_WAREHOUSE_ID Child(EXTERN_DATA_WAREHOUSE_ID parent, EXTERN_DATA_TYPE_TAG label) {
    EXTERN_DATA_WAREHOUSE_ID child = 0;
    return sd_->FindChild(label, parent, &child) == S_OK ? child : 0;
  }
  // The samples of a two-dimensional float block (variable, sample).
  std::vector<std::vector<float>> Samples(EXTERN_DATA_WAREHOUSE_ID node) {
    TagRef* data = nullptr;
    std::vector<std::vector<float>> out;
    if (node == 0 || sd_->GetData(node, &data) != S_OK || data == nullptr ||
        data->GetType() != TAGREF_TYPE_NVECTOR_FLOAT)
      return out;
    auto* block = static_cast<NVectorFloat*>(data);
    if (block->GetNumDims() != 2) return out;
    for (ULONG s = 0; s < block->GetHighMark(1); ++s) {
      out.emplace_back();
      for (ULONG v = 0; v < block->GetHighMark(0); ++v) out.back().push_back(block->Get(v, s));
    }
    return out;
  }
  // Opens the file below a new root; the type the storage used.
  EXTERN_FILE_TYPE_TAG Open(const std::string& file, EXTERN_FILE_TYPE_TAG type, EXTERN_DATA_WAREHOUSE_ID* root,
                            EXTERN_DATA_STORAGE_ID* storage) {
    *root = NewRoot();
    EXPECT_EQ(sd_->Open(*root, PathOf(file).c_str(), 0, &type, storage), S_OK) << file << "\n" << DescribeErrors();
    return type;
  }

  IShareData* sd_ = nullptr;
  std::string dir_;
};

TEST_F(ServerFormatsTest, AsciiFilesOpenThroughTheServer) {
  // Two samples (lines) of three variables. A file whose type is detected
  // must state its dimensions: bare data lines are only read when the type
  // is given.
  const std::vector<std::vector<float>> expected = {{1.5f, 2, 3}, {4, 5, -6.25f}};
  for (const char* file : {"grid.dat", "grid.nqa", "grid.txt"}) {
    SCOPED_TRACE(file);
    std::ofstream(PathOf(file)) << "#D 3x2\n1.5 2 3\n4 5 -6.25\n";
    // ".dat" tries the Brimrose and LT Industries readers before ASCII;
    // ".txt" has no row in the extension table and needs the type.
    const EXTERN_FILE_TYPE_TAG asked = std::string(file).ends_with(".txt") ? efttASCII : efttUNKNOWN;
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    EXTERN_DATA_STORAGE_ID storage = 0;
    ASSERT_EQ(Open(file, asked, &root, &storage), efttASCII);
    EXPECT_NE(storage, 0u);
    EXPECT_EQ(err_IsError(), nullptr) << DescribeErrors();
    EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
    ASSERT_EQ(sd_->GetLabel(root, &label), S_OK);
    EXPECT_EQ(label, edttDATASET);
    EXPECT_EQ(Samples(Child(root, edttXVAR_DATA)), expected);
    EXPECT_EQ(sd_->Close(storage), S_OK);
  }
}

TEST_F(ServerFormatsTest, NativeFilesSaveAndOpenThroughTheServer) {
  const std::string file = "project.qrl2";
  // A data set with an X block, saved as a new native file.
  EXTERN_DATA_WAREHOUSE_ID source = NewRoot();
  ASSERT_EQ(sd_->Label(source, edttDATASET), S_OK);
  EXTERN_DATA_WAREHOUSE_ID x = 0;
  ASSERT_EQ(sd_->AddChild(source, 0, &x), S_OK);
  ASSERT_EQ(sd_->Label(x, edttXVAR_DATA), S_OK);
  ASSERT_EQ(sd_->Name(x, "spectra"), S_OK);
  const std::vector<std::vector<float>> expected = {{0.5f, 1}, {-2, 1e-3f}, {7, 8}};
  auto* block = new NVectorFloat(2, 2, 3);
  for (ULONG s = 0; s < 3; ++s)
    for (ULONG v = 0; v < 2; ++v) block->Set(expected[s][v], v, s);
  ASSERT_EQ(sd_->SetData(x, block), S_OK);
  block->DeleteIfUntagged();
  EXTERN_DATA_STORAGE_ID created = 0;
  ASSERT_EQ(sd_->Create(source, PathOf(file).c_str(), efttNATIVE, &created), S_OK) << DescribeErrors();
  ASSERT_EQ(sd_->Save(created, 0), S_OK) << DescribeErrors();
  ASSERT_EQ(sd_->Close(created), S_OK);
  ASSERT_GT(std::filesystem::file_size(PathOf(file)), 0u);

  for (const EXTERN_FILE_TYPE_TAG asked : {efttUNKNOWN, efttNATIVE}) {
    SCOPED_TRACE(asked);
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    EXTERN_DATA_STORAGE_ID storage = 0;
    ASSERT_EQ(Open(file, asked, &root, &storage), efttNATIVE);
    EXPECT_NE(storage, 0u);
    // The saved root's content is below the new root.
    EXTERN_DATA_WAREHOUSE_ID dataSet = 0;
    ASSERT_EQ(sd_->FindDescendant(edttDATASET, root, &dataSet), S_OK);
    EXTERN_DATA_WAREHOUSE_ID loaded = 0;
    ASSERT_EQ(sd_->FindNamedDescendant("spectra", dataSet, &loaded), S_OK);
    EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
    ASSERT_EQ(sd_->GetLabel(loaded, &label), S_OK);
    EXPECT_EQ(label, edttXVAR_DATA);
    EXPECT_EQ(Samples(loaded), expected);
    EXPECT_EQ(err_IsError(), nullptr) << DescribeErrors();
    EXPECT_EQ(sd_->Close(storage), S_OK);
  }
}

}  // namespace
