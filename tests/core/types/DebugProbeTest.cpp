// Tests of the developer probes: numbered trace files and the append file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/DebugProbe.h"

namespace {

std::string ReadFile(const char* path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The expected names hold the numbers 0 and 1, so no LocationProbe() call may come before this
// test in the same process. Old files are removed first so that their text cannot pass for new
// output.
TEST(DebugProbeTest, LocationProbesNumberTheirFiles) {
  std::remove("Probe000000000.txt");
  std::remove("Probe000000001.txt");
  LocationProbe("first");
  LocationProbe("second");
  EXPECT_EQ(ReadFile("Probe000000000.txt"), "first\n");
  EXPECT_EQ(ReadFile("Probe000000001.txt"), "second\n");
}

// The nullptr call after probe_b.txt returns to probe_a.txt, and the next one leaves no file set.
TEST(DebugProbeTest, AppendFileRestoresOneLevel) {
  SetAppendProbeFile("probe_a.txt");
  AppendProbe("%s=%d;", "x", 1);
  SetAppendProbeFile("probe_b.txt");
  AppendProbe("in b");
  SetAppendProbeFile(nullptr);
  EXPECT_STREQ(GetAppendProbeFile(), "probe_a.txt");
  AppendProbe("again");
  SetAppendProbeFile(nullptr);
  EXPECT_STREQ(GetAppendProbeFile(), "");
  AppendProbe("dropped");  // no file: nothing written anywhere
  EXPECT_EQ(ReadFile("probe_a.txt"), "x=1;again");
  EXPECT_EQ(ReadFile("probe_b.txt"), "in b");
}

// 2000 characters are cut to 511 and not dropped.
TEST(DebugProbeTest, LongMessagesAreCut) {
  SetAppendProbeFile("probe_long.txt");
  std::string big(2000, 'z');
  AppendProbe("%s", big.c_str());
  SetAppendProbeFile(nullptr);
  EXPECT_EQ(ReadFile("probe_long.txt"), std::string(511, 'z'));
}

}  // namespace
