// Tests of ColorBuffer: colour names, wrapping positions, list operations
// and archives read only inside their blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArchiveBytes.h"
#include "CoreTypesTestSupport.h"
#include "core/ColorBuffer.h"

namespace {

using ColorBufferTest = CoreTypesTest;

std::vector<ULONG> Colours(const ColorBuffer& c) {
  std::vector<ULONG> out;
  for (ULONG i = 0; i < c.GetTotal(); ++i) out.push_back(c[i]);
  return out;
}

TEST_F(ColorBufferTest, NamesListedInATextBecomeColours) {
  struct Case {
    const char* text;
    std::vector<ULONG> colours;
  } cases[] = {
      {"/RED/BLUE", {255, 16711680}},
      {"/DARKRED", {128}},
      {"/ORANGE", {255 + 256 * 192 + 65536 * 128}},
      {"/GRAY/DARKGRAY/BLACK", {0xC0C0C0, 0x808080, 0}},
      {"/red/GREEN", {0x00FF00}},           // exact case only
      {"/PURPLE/CYAN", {0xFFFF00}},         // unknown names are skipped
      {"/REDBLUE", {0x0000FF}},             // the scan goes on behind the name, to the next "/"
      {"//YELLOW", {0x00FFFF}},
      {"/WHITE/", {0xFFFFFF}},
      {"RED/BLUE", {}},                     // not beginning with "/"
      {"", {}},
      {"/", {}},
  };
  for (const Case& c : cases) {
    ColorBuffer b(c.text);
    EXPECT_EQ(b.GetType(), vtColorBuffer);
    EXPECT_EQ(Colours(b), c.colours) << c.text;
    EXPECT_EQ(b.GetTotal(), c.colours.size()) << c.text;
  }
  ColorBuffer none(static_cast<const char*>(nullptr));
  EXPECT_EQ(none.GetTotal(), 0u);
}

TEST_F(ColorBufferTest, EveryNameOfTheTable) {
  struct Case {
    const char* name;
    ULONG r, g, b;
  } cases[] = {
      {"RED", 255, 0, 0},         {"GREEN", 0, 255, 0},       {"BLUE", 0, 0, 255},          {"YELLOW", 255, 255, 0},
      {"CYAN", 0, 255, 255},      {"MAGENTA", 255, 0, 255},   {"WHITE", 255, 255, 255},     {"BLACK", 0, 0, 0},
      {"GRAY", 192, 192, 192},    {"DARKRED", 128, 0, 0},     {"DARKGREEN", 0, 128, 0},     {"DARKBLUE", 0, 0, 128},
      {"BROWN", 128, 128, 0},     {"DARKCYAN", 0, 128, 128},  {"DARKMAGENTA", 128, 0, 128}, {"DARKGRAY", 128, 128, 128},
      {"ORANGE", 255, 192, 128},
  };
  std::string all;
  std::vector<ULONG> expected;
  for (const Case& c : cases) {
    all += std::string("/") + c.name;
    expected.push_back(c.r + 256 * c.g + 65536 * c.b);
  }
  ColorBuffer b(all.c_str());
  EXPECT_EQ(Colours(b), expected);
}

TEST_F(ColorBufferTest, PositionsWrapAroundTheList) {
  ColorBuffer b("/RED/GREEN/BLUE");
  EXPECT_EQ(b[5], b[2]);
  EXPECT_EQ(b[3], 255u);
  ColorBuffer empty;
  EXPECT_EQ(empty[0], 0u);  // total 0: black, no division
  EXPECT_EQ(empty[7], 0u);
  ColorBuffer room(4, 1, 0, 1);  // room but no colours in use
  EXPECT_EQ(room[2], 0u);
}

TEST_F(ColorBufferTest, AddInsertDeleteAndSet) {
  ColorBuffer b(1, 0, 0, 2);
  EXPECT_TRUE(b.Add(1));
  EXPECT_TRUE(b.Add(2));  // full: grows by the step
  EXPECT_EQ(b.Size(), 3u);
  EXPECT_TRUE(b.Add(0, 0, 3));
  EXPECT_EQ(Colours(b), (std::vector<ULONG>{1, 2, 3 * 65536}));
  EXPECT_TRUE(b.Insert(0, 9));
  EXPECT_TRUE(b.Insert(4, 255, 255, 255));  // at the end
  EXPECT_EQ(Colours(b), (std::vector<ULONG>{9, 1, 2, 3 * 65536, 0xFFFFFF}));
  EXPECT_FALSE(b.Insert(6, 1));
  EXPECT_EQ(LastErrorCode(), 10182u);
  ClearErrors();
  b.Delete(1);
  EXPECT_EQ(Colours(b), (std::vector<ULONG>{9, 2, 3 * 65536, 0xFFFFFF}));
  EXPECT_EQ(b.Data()[4], 1u);  // the deleted colour goes behind the last one
  b.Delete(4);                 // not below the total: nothing
  EXPECT_EQ(b.GetTotal(), 4u);
  EXPECT_EQ(b.Set(0, 7), 9u);
  EXPECT_EQ(b.Set(1, 1, 0, 0), 2u);
  EXPECT_EQ(Colours(b), (std::vector<ULONG>{7, 1, 3 * 65536, 0xFFFFFF}));
  EXPECT_EQ(b.Set(4, 5), 0u);
  EXPECT_EQ(LastErrorCode(), 10182u);
  ClearErrors();

  ColorBuffer fixed(1, 0, 0, 0);  // grow step 0: one colour and no more
  EXPECT_TRUE(fixed.Add(1));
  EXPECT_FALSE(fixed.Add(2));
  EXPECT_EQ(LastErrorCode(), 10182u);
  ClearErrors();
  EXPECT_EQ(fixed.GetTotal(), 1u);
  EXPECT_TRUE(fixed.SetTotal(3));
  EXPECT_EQ(fixed.Size(), 3u);
  EXPECT_EQ(Colours(fixed), (std::vector<ULONG>{1, 0, 0}));
  fixed.Initialize();
  EXPECT_EQ(fixed.GetTotal(), 0u);
}

TEST_F(ColorBufferTest, TheTotalNeverPassesTheRoom) {
  ColorBuffer b("/RED/GREEN/BLUE/WHITE");
  EXPECT_FALSE(b.Resize(2));
  EXPECT_EQ(b.GetTotal(), 2u);
  EXPECT_EQ(b[3], 0x00FF00u);  // wraps over the two left
  ColorBuffer c(8, 1, 0, 3);
  c = b;
  EXPECT_EQ(Colours(c), (std::vector<ULONG>{0x0000FF, 0x00FF00}));
  EXPECT_EQ(c.Size(), 2u);
  EXPECT_EQ(c.GetBaseIndex(), 1u);  // the copy takes the colours, not the base
  EXPECT_TRUE(c.Copy(c));
  EXPECT_EQ(c.GetTotal(), 2u);
}

TEST_F(ColorBufferTest, ArchiveCarriesTotalAndSecondWord) {
  ColorBuffer b(2, 3, 99, 4);
  b.Add(0x010203);
  EXPECT_EQ(b.GetSecondWord(), 4u);
  std::vector<BYTE> block = ArchiveOf(b);
  const std::vector<BYTE> expected = {2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0,
                                      3, 2, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(block, expected);
  EXPECT_EQ(b.GetArchiveSize(), 28u);
  EXPECT_EQ(DT_ArchiveBlockSize(vtColorBuffer, block.data(), block.size()), 28u);
  const BYTE kind[4] = {37, 0, 0, 0};
  DataType* back = DT_Instantiator(kind, block.data());
  back->AddRef();
  ColorBuffer* c = static_cast<ColorBuffer*>(back);
  EXPECT_EQ(c->GetTotal(), 1u);
  EXPECT_EQ(c->GetBaseIndex(), 3u);
  EXPECT_EQ(ArchiveOf(*c), block);
  ColorBuffer copy(*c);
  EXPECT_EQ(ArchiveOf(copy), block);
  back->Release();
}

TEST_F(ColorBufferTest, ArchivesAreReadOnlyInsideTheirBlocks) {
  ColorBuffer b("/RED/GREEN/BLUE");
  std::vector<BYTE> block = ArchiveOf(b);
  struct Case {
    const char* what;
    size_t offset;  // a word to change (0: none)
    ULONG value;
    size_t cut;  // bytes taken off the end
  } cases[] = {
      {"count past the block", 0, 9, 0},
      {"count near 4 GB", 0, 0xFFFFFFFFu, 0},
      {"total above the count", 12, 4, 0},
      {"block cut", 1000, 0, 1},
      {"header cut", 1000, 0, block.size() - 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> bad = block;
    if (c.offset < bad.size()) DT_Write32(bad.data() + c.offset, c.value);
    bad.resize(bad.size() - c.cut);
    EXPECT_EQ(ColorBuffer::ArchiveBlockSize(bad.data(), bad.size()), 0u);
    ColorBuffer r;
    EXPECT_EQ(r.Restore(bad.data(), bad.size()), nullptr);
    EXPECT_EQ(r.GetTotal(), 0u);
    // Taken as a text it names no colour: restored only within its length.
    ColorBuffer t(reinterpret_cast<const char*>(bad.data()), bad.size());
    EXPECT_EQ(t.GetTotal(), 0u);
    EXPECT_EQ(t.Size(), 1u);
  }
  // Through the buffer's interface the colour layout still decides: 20 bytes
  // hold a buffer block of two elements but not a colour block of two.
  std::vector<BYTE> two = block;
  DT_Write32(two.data(), 2);
  DT_Write32(two.data() + 12, 2);
  ColorBuffer viaBase;
  Buffer<ULONG>& base = viaBase;
  EXPECT_EQ(base.Restore(two.data(), 20), nullptr);
  EXPECT_EQ(base.Restore(two.data(), 28), two.data() + 28);
  EXPECT_EQ(viaBase.GetTotal(), 2u);
  // A trusting Restore cuts a total above the count.
  std::vector<BYTE> high = block;
  DT_Write32(high.data() + 12, 50);
  ColorBuffer r;
  EXPECT_NE(r.Restore(high.data()), nullptr);
  EXPECT_EQ(r.GetTotal(), 3u);
}

TEST_F(ColorBufferTest, AnArchiveGivenAsATextNeedsItsLength) {
  ColorBuffer b(3, 0, 0, 1);
  b.Add(0x11);
  b.Add(0x22);
  std::vector<BYTE> block = ArchiveOf(b);
  ColorBuffer told(reinterpret_cast<const char*>(block.data()), block.size());
  EXPECT_EQ(told.Size(), 3u);
  EXPECT_EQ(told.GetTotal(), 3u);  // the total becomes the count
  EXPECT_EQ(Colours(told), (std::vector<ULONG>{0x11, 0x22, 0}));
  // Without a length the text is never read as an archive.
  block.push_back(0);
  ColorBuffer untold(reinterpret_cast<const char*>(block.data()));
  EXPECT_EQ(untold.GetTotal(), 0u);
  // A length form that names colours reads only the names.
  const char text[] = "/BLUE/RED";
  ColorBuffer part(text, 5);
  EXPECT_EQ(Colours(part), (std::vector<ULONG>{0xFF0000}));
}

}  // namespace
