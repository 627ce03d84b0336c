// The table of format classes: one line per file type the warehouse has a
// class for; the storage makes its format objects from it, and every load or
// save filter of the file-type table is backed by a class that can do it.
#include <gtest/gtest.h>

#include "foundation/ErrorStack.h"
#include "tests/warehouse/storage/StorageTestSupport.h"
#include "warehouse/formats/FileFormats.h"

namespace {

using FileFormatsTest = whtest::WarehouseTest;

TEST_F(FileFormatsTest, EachLineIsAFileTypeOnceInAscendingOrder) {
  ASSERT_FALSE(FileFormatTable().empty());
  ULONG previous = 0;
  for (const FileFormat& f : FileFormatTable()) {
    EXPECT_GT(f.type, previous);
    EXPECT_LT(f.type, FileTypes::kTypeCount);
    EXPECT_NE(f.make, nullptr) << f.type;
    EXPECT_EQ(FindFileFormat(f.type), &f);
    previous = f.type;
  }
  EXPECT_EQ(FindFileFormat(0), nullptr);
  EXPECT_EQ(FindFileFormat(FileTypes::kTypeCount), nullptr);
}

TEST_F(FileFormatsTest, TheStorageMakesItsFormatObjectsFromTheTable) {
  for (ULONG t = 0; t < FileTypes::kTypeCount; ++t) {
    const FileFormat* f = FindFileFormat(t);
    EXPECT_EQ(Storage::GetFormatMaker(t), f != nullptr ? f->make : nullptr) << t;
  }
  for (const FileFormat& f : FileFormatTable()) {
    Storage* s = NewStorage();
    EXPECT_TRUE(s->StartIO(f.type)) << f.type;
    EXPECT_NE(s->GetIO(), nullptr) << f.type;
    s->Release();
  }
}

TEST_F(FileFormatsTest, EveryFilterOfATypeIsBackedByItsClass) {
  for (const FileFormat& f : FileFormatTable()) {
    bool load = false, save = false;
    for (ULONG filter = 0; filter < FileTypes::kFilterCount; ++filter) {
      load = load || types_->LoadEnabled(f.type, filter);
      save = save || types_->SaveEnabled(f.type, filter);
    }
    // A filter never offers what the class cannot do; a class may do more.
    EXPECT_TRUE(f.reads || !load) << "type " << f.type << " offers a load filter";
    EXPECT_TRUE(f.writes || !save) << "type " << f.type << " offers a save filter";
  }
  EXPECT_EQ(err_IsError(), nullptr);  // no query touched an empty slot
}

}  // namespace
