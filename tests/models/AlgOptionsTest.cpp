// The option sets of the algorithms: type codes and defaults of all eleven,
// their records copied in and back out, the PCA record's magic number and
// version rules, and the data references they hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "models/AlgOptions.h"
#include "tests/models/ModelsTestSupport.h"

using namespace modeltest;

namespace {

template <class Record>
std::string BytesOf(const Record& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// A record with every byte set to `b`.
template <class Record>
Record Filled(unsigned char b) {
  Record r;
  std::memset(&r, b, sizeof r);
  return r;
}

// The record a new set of class Options gives back, compared with
// `expected`; the type code of the set.
template <class Options>
void ExpectDefaults(const typename Options::RecordType& expected, ULONG type) {
  SCOPED_TRACE(type);
  TagRefPtr<Options> options(new Options);
  EXPECT_EQ(options->GetType(), type);
  EXPECT_EQ(options->GetVersion(), 0u);
  EXPECT_EQ(options->GetPartCount(), 1u);
  EXPECT_EQ(options->GetChildCount(), 0u);
  auto out = Filled<typename Options::RecordType>(0xAB);
  options->GetRecord(&out);
  EXPECT_EQ(BytesOf(out), BytesOf(expected));
  // A null record leaves the defaults; GetRecord into null does nothing.
  TagRefPtr<Options> fromNull(new Options(nullptr));
  auto again = Filled<typename Options::RecordType>(0xCD);
  fromNull->GetRecord(&again);
  EXPECT_EQ(BytesOf(again), BytesOf(expected));
  fromNull->GetRecord(nullptr);
}

// Every value of `record` comes back unchanged.
template <class Options>
void ExpectRoundTrip(const typename Options::RecordType& record) {
  TagRefPtr<Options> options(new Options(&record));
  auto out = Filled<typename Options::RecordType>(0x11);
  options->GetRecord(&out);
  EXPECT_EQ(BytesOf(out), BytesOf(record)) << options->GetType();
}

template <class T>
T As(LONG v) {
  return static_cast<T>(v);
}

// A zero record with the modelling probability 0.95.
template <class Record>
Record WithProbability() {
  Record r{};
  r.fModelingProb = 0.95f;
  return r;
}

TEST(AlgOptionsTest, EverySetHasItsTypeAndDefaults) {
  ROptALSstruct als{};
  als.lMaxIterationsToConverge = 60;
  als.fConvergenceTolerance = 0.1f;
  ExpectDefaults<ALSOptions>(als, 26);
  ExpectDefaults<SMCROptions>(ROptSMCRstruct{}, 27);
  ExpectDefaults<CLSOptions>(WithProbability<ROptCLSstruct>(), 28);
  ROptHCAstruct hca{};
  hca.vbLinkSamples = -1;
  ExpectDefaults<HCAOptions>(hca, 29);
  ExpectDefaults<KNNOptions>(ROptKNNstruct{}, 30);
  ROptPCAstruct pca = WithProbability<ROptPCAstruct>();
  pca.constStructMagicNumber = static_cast<LONG>(0xD656D49Fu);
  pca.constStructVersion = 1;
  ExpectDefaults<PCAOptions>(pca, 31);
  ExpectDefaults<PCROptions>(WithProbability<ROptPCRstruct>(), 32);
  ExpectDefaults<PLSOptions>(WithProbability<ROptPLSstruct>(), 33);
  ExpectDefaults<SIMCAOptions>(WithProbability<ROptSIMCAstruct>(), 34);
  ExpectDefaults<PLSDAOptions>(WithProbability<ROptPLSDAstruct>(), 41);

  TagRefPtr<WarehouseDataOptions> data(new WarehouseDataOptions);
  EXPECT_EQ(data->GetType(), 35u);
  EXPECT_EQ(data->GetTransformOptions(), nullptr);
  EXPECT_EQ(data->GetDataSlot1(), nullptr);
  EXPECT_EQ(data->GetDataSlot2(), nullptr);
}

TEST(AlgOptionsTest, SpecialDefaultsReadBack) {
  TagRefPtr<HCAOptions> hca(new HCAOptions);
  ROptHCAstruct h{};
  hca->GetRecord(&h);
  EXPECT_EQ(h.vbLinkSamples, -1);
  TagRefPtr<ALSOptions> als(new ALSOptions);
  ROptALSstruct a{};
  als->GetRecord(&a);
  EXPECT_EQ(a.lMaxIterationsToConverge, 60);
  EXPECT_EQ(a.fConvergenceTolerance, 0.1f);
}

TEST(AlgOptionsTest, RecordsRoundTrip) {
  ExpectRoundTrip<ALSOptions>({As<ScalingChoice>(1), 4, -1, 0, 1, -1, ccPROFILES, iesCOLS, 250, 0.005f, 3});
  ExpectRoundTrip<SMCROptions>({As<ScalingChoice>(2), 2});
  ExpectRoundTrip<CLSOptions>({As<ScalingChoice>(3), 0.9f, As<ValidationChoice>(2), 5});
  ExpectRoundTrip<HCAOptions>({As<ScalingChoice>(4), As<LinkageMethod>(6), As<DistanceMetric>(1), 1});
  ExpectRoundTrip<KNNOptions>({As<ScalingChoice>(5), 7});
  ExpectRoundTrip<PCAOptions>({As<ScalingChoice>(1), 6, 0.99f, As<ValidationChoice>(1), 3, As<RotationChoice>(4), 2,
                               static_cast<LONG>(0xD656D49Fu), 1, 1});
  ExpectRoundTrip<PCROptions>({As<ScalingChoice>(2), 8, 0.9f, As<ValidationChoice>(3), 4, 2, 1e-6f});
  ExpectRoundTrip<PLSOptions>({As<ScalingChoice>(3), 9, 0.8f, As<ValidationChoice>(1), 2, 1, 0.5f});
  ExpectRoundTrip<PLSDAOptions>({As<ScalingChoice>(4), 10, 0.7f, As<ValidationChoice>(2), 6, 3, 0.25f});
  ExpectRoundTrip<SIMCAOptions>({As<ScalingChoice>(5), 3, 0.975f, As<ScopeChoice>(1)});
}

// The Q-threshold flag of a PCA record counts only behind the magic number
// and version 1 or later; the record read back always shows both.
TEST(AlgOptionsTest, PCAOptionsFollowTheMagicNumberAndVersion) {
  const LONG magic = static_cast<LONG>(0xD656D49Fu);
  struct Case {
    LONG magic, version, flag, expected;
  } cases[] = {
      {magic, 0, 1, 0},  // an older record: the default stays
      {magic, 1, 1, 1},
      {magic, 4, 7, 7},
      {magic, -1, 1, 0},
      {0, 1, 1, 0},  // another magic number: no flag
      {magic - 1, 5, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ROptPCAstruct in{As<ScalingChoice>(2), 5, 0.9f, As<ValidationChoice>(1), 2, As<RotationChoice>(1), 3,
                     c.magic, c.version, c.flag};
    TagRefPtr<PCAOptions> options(new PCAOptions(&in));
    ROptPCAstruct out = Filled<ROptPCAstruct>(0x5A);
    options->GetRecord(&out);
    EXPECT_EQ(out.lDoQThreshComputations, c.expected);
    EXPECT_EQ(static_cast<ULONG>(out.constStructMagicNumber), 0xD656D49Fu);
    EXPECT_EQ(out.constStructVersion, 1);
    // The first seven values are copied whatever the magic number.
    EXPECT_EQ(std::memcmp(&out, &in, offsetof(ROptPCAstruct, constStructMagicNumber)), 0);
  }
}

// Destroying a set releases its recipe's tag (and the other references);
// the recipe lives on while another holder tags it.
TEST(AlgOptionsTest, DestroyReleasesTheReferences) {
  auto* recipe = new TransformOptions;
  const ULONG ours = recipe->Tag();
  auto* anchors = Floats({1.0f, 2.0f});
  const ULONG anchorsTag = anchors->Tag();
  auto* options = new PLSOptions;
  ASSERT_TRUE(options->SetTransformOptions(recipe));
  ASSERT_TRUE(options->SetDataSlot2(anchors));
  ASSERT_TRUE(options->SetDataSlot1(Names({"a"})));
  const ULONG held = options->m_Data[AlgOptions::kSlotTransform].m_uTag;
  const ULONG anchorsHeld = options->m_Data[AlgOptions::kSlotAnchors].m_uTag;
  EXPECT_EQ(options->GetTransformOptions(), recipe);
  EXPECT_EQ(options->GetDataSlot2(), anchors);
  options->DeleteIfUntagged();
  // The set's tag is gone (released once), ours is still live.
  EXPECT_FALSE(recipe->Untag(held));
  EXPECT_TRUE(recipe->HasTags());
  EXPECT_FALSE(anchors->Untag(anchorsHeld));
  EXPECT_TRUE(anchors->HasTags());
  EXPECT_TRUE(anchors->Untag(anchorsTag));
  EXPECT_TRUE(recipe->Untag(ours));  // the last tag: the recipe goes
}

TEST(AlgOptionsTest, ReferencesAreCheckedAssignments) {
  TagRefPtr<KNNOptions> options(new KNNOptions);
  auto* anchors = Floats({1.0f});
  ASSERT_TRUE(options->SetDataSlot2(anchors));
  // Another type than the one held is refused; the reference stays.
  TagRefPtr<NMark> mark(new NMark(1, 1, 3));
  EXPECT_FALSE(options->SetDataSlot2(mark.get()));
  EXPECT_EQ(options->GetDataSlot2(), anchors);
  EXPECT_FALSE(mark->HasTags());
  // The same object again keeps it alive; null empties the reference.
  EXPECT_TRUE(options->SetDataSlot2(anchors));
  EXPECT_EQ(options->GetDataSlot2(), anchors);
  const unsigned long before = RecordHeapBlocks();
  EXPECT_TRUE(options->SetDataSlot2(nullptr));
  EXPECT_EQ(options->GetDataSlot2(), nullptr);
  EXPECT_LT(RecordHeapBlocks(), before);  // the anchors went with their last tag
  EXPECT_TRUE(options->SetTransformOptions(nullptr));
}

}  // namespace
