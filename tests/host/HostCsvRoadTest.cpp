// A CSV table on its way to a run, as an outside host takes it (this program
// links only the platform layer and includes only interfaces/): CoFileData
// has no CSV type, so the warehouse opens the file under a node of the
// host's, writes that node's data set as an ASCII table, CoFileData loads
// the table and hands out its X, Y and class blocks, and CoWarehouseData
// takes them for a run. NaN and NA fields arrive as missing values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IFileData.h"
#include "interfaces/IShareData.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace hostsupport;
using namespace testsupport;

namespace {

class HostCsvRoad : public RegisteredServersTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RegisteredServersTest::SetUp());
    folder_ = FreshTestFolder("");
  }
  std::string folder_;
};

TEST_F(HostCsvRoad, ACsvTableReachesARunThroughTheWarehouseAndAnAsciiCopy) {
  // Two X variables, a class column and a Y column; a NaN, an NA and an
  // empty field between commas are missing values.
  const std::string csv = folder_ + "/wheat.csv", copy = folder_ + "/wheat.dat";
  WriteFile(csv,
            ",wl1,wl2,*grade,$protein\r\n"
            "wheat 1,0.31,0.38,1,12.5\r\n"
            "wheat 2,NaN,0.41,2,11.0\r\n"
            "wheat 3,0.29,,1,NA\r\n"
            "wheat 4,0.35,0.44,2,13.25\r\n");

  // The warehouse opens the file under a node the host made (unlabelled:
  // the reader labels it a data set) and writes the node's data set as an
  // ASCII table.
  auto forest = CreateObject<IShareData>(CLSID_CoForest, IID_IShareData);
  ASSERT_NE(forest.get(), nullptr);
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  ASSERT_EQ(forest->AddChild(0, 0, &node), S_OK);
  EXTERN_FILE_TYPE_TAG type = efttCSV;
  EXTERN_DATA_STORAGE_ID storage = 0;
  ASSERT_EQ(forest->Open(node, csv.c_str(), 0, &type, &storage), S_OK);
  EXPECT_EQ(type, efttCSV);
  ASSERT_EQ(forest->Close(storage), S_OK);
  EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
  ASSERT_EQ(forest->GetLabel(node, &label), S_OK);
  EXPECT_EQ(label, edttDATASET);
  for (EXTERN_DATA_TYPE_TAG block : {edttXVAR_DATA, edttYVAR_DATA, edttCVAR_DATA}) {
    EXTERN_DATA_WAREHOUSE_ID child = 0;
    EXPECT_EQ(forest->FindChild(block, node, &child), S_OK) << block;
    EXPECT_NE(child, 0u) << block;
  }
  ASSERT_EQ(forest->Create(node, copy.c_str(), efttASCII, &storage), S_OK);
  ASSERT_EQ(forest->Save(storage, 0), S_OK);
  ASSERT_EQ(forest->Close(storage), S_OK);

  // CoFileData loads the copy and hands out the blocks, column after column.
  auto file = CreateObject<IUFileData>(CLSID_CoFileData, IID_IUFileData);
  ASSERT_NE(file.get(), nullptr);
  Bstr name(Wide(copy));
  ASSERT_EQ(file->Load(name.get(), ftASCII), S_OK) << ErrorInfoText();
  struct Block {
    FileItem item;
    LONG cols;
    std::vector<float> values;
    SafeArrayPtr array;
  } blocks[] = {
      {fiXVAR_DATA, 2, {0.31f, 1e38f, 0.29f, 0.35f, 0.38f, 0.41f, 1e38f, 0.44f}, {}},
      {fiYVAR_DATA, 1, {12.5f, 11.0f, 1e38f, 13.25f}, {}},
      {fiCVAR_DATA, 1, {1, 2, 1, 2}, {}},
  };
  for (Block& b : blocks) {
    SCOPED_TRACE(b.item);
    LONG cols = 0, rows = 0;
    SAFEARRAY* sa = nullptr;
    ASSERT_EQ(file->GetData(b.item, &cols, &rows, &sa), S_OK) << ErrorInfoText();
    b.array = SafeArrayPtr(sa);
    EXPECT_EQ(cols, b.cols);
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(FloatsOf(sa), b.values);
  }
  SAFEARRAY* names = nullptr;
  ASSERT_EQ(file->GetNames(fiSAMP_NAMES, &names), S_OK) << ErrorInfoText();
  SafeArrayPtr sampleNames(names);
  LONG high = -1;
  ASSERT_EQ(SafeArrayGetUBound(names, 1, &high), S_OK);
  EXPECT_EQ(high, 3);

  // The run's data.
  auto data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
  ASSERT_NE(data.get(), nullptr);
  SAFEARRAY* x = blocks[0].array.get();
  SAFEARRAY* y = blocks[1].array.get();
  SAFEARRAY* c = blocks[2].array.get();
  LONG handle = 0;
  EXPECT_EQ(data->SupplyAlgRunData(&x, &y, &c, 4, 2, 1, &handle), S_OK) << ErrorInfoText();
  EXPECT_NE(handle, 0);
}

}  // namespace
