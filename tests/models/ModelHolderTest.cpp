// The model holder: its code from the held model, every part and child call
// passed to the model (and answered 0, false or null without one), the
// model's tag and the interface reference each given back exactly once.
#include <gtest/gtest.h>

#include "models/ModelALS.h"
#include "models/ModelCLS.h"
#include "models/ModelFBReg.h"
#include "models/ModelHolder.h"
#include "models/ModelKNN.h"
#include "models/ModelLWR.h"
#include "models/ModelPCA.h"
#include "models/ModelSIMCA.h"
#include "models/ModelSMCR.h"
#include "tests/models/ModelsTestSupport.h"

using namespace modeltest;

namespace {

// An interface that counts its references (the test holds the first).
struct CountingUnknown : IUnknown {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    ++releases;
    return --refs;
  }
  ULONG refs = 1;
  ULONG releases = 0;
};

TEST(ModelHolderTest, CodeComesFromTheModelTypeAndAlgorithmName) {
  struct Case {
    TagRef* model;
    ULONG code;
  } cases[] = {
      {new ModelALS, 47},
      {new ModelSMCR, 48},
      {new ModelCLS, 49},
      {new ModelKNN, 50},
      {new ModelPCA, 51},
      {new ModelSIMCA, 52},
      {new ModelFBReg("m", IDPLSDA), 44},
      {new ModelFBReg("m", IDPLS), 45},
      {new ModelFBReg("m", IDPCR), 46},
      {new ModelFBReg("m", NO_ALGO), 0},  // a regression model without a kind
      {new ModelLWR, 0},                  // no algorithm of this suite builds one
      {new TransformOptions, 0},
      {new SIMCAClassModel, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModelHolder::CodeFor(c.model), c.code) << c.model->GetType();
    if (c.code != 0) {
      // A holder of that code takes the model; a holder of another code
      // refuses it.
      TagRefPtr<ModelHolder> holder(new ModelHolder(c.code));
      EXPECT_EQ(holder->GetType(), c.code);
      EXPECT_EQ(holder->GetVersion(), 0u);
      TagRefPtr<ModelHolder> other(new ModelHolder(c.code == 52 ? 51 : c.code + 1));
      EXPECT_FALSE(other->SetModel(c.model));
      EXPECT_FALSE(c.model->HasTags());
      EXPECT_TRUE(holder->SetModel(c.model));
      EXPECT_EQ(holder->GetModel(), c.model);
    } else {
      c.model->DeleteIfUntagged();
    }
  }
  EXPECT_EQ(ModelHolder::CodeFor(nullptr), 0u);
}

// Without a model every part and child call answers 0, false or null.
TEST(ModelHolderTest, WithoutAModelEveryCallAnswersNothing) {
  TagRefPtr<ModelHolder> holder(new ModelHolder(51));
  EXPECT_EQ(holder->GetPartCount(), 0u);
  EXPECT_EQ(holder->GetPartSize(0), 0u);
  EXPECT_EQ(holder->GetPartSize(3), 0u);
  bool written = true;
  EXPECT_EQ(parttest::WritePart(holder.get(), 0, &written), "");
  EXPECT_FALSE(written);
  EXPECT_FALSE(parttest::ReadPart(holder.get(), 0, std::string(4, '\x08')));
  EXPECT_EQ(holder->GetVersion(), 0u);
  EXPECT_EQ(holder->GetChildCount(), 0u);
  EXPECT_EQ(holder->GetChild(0), nullptr);
  TagRefPtr<NMark> mark(new NMark(1, 1, 2));
  EXPECT_FALSE(holder->SetChild(0, mark.get()));
  EXPECT_FALSE(mark->HasTags());
  EXPECT_EQ(holder->GetModel(), nullptr);
  EXPECT_EQ(holder->GetModelBase(), nullptr);
}

// A holder of code 47 passes a read of part 3 to the ALS model it holds;
// its parts and children are the model's.
TEST(ModelHolderTest, PartsAndChildrenAreTheModels) {
  TagRefPtr<ModelALS> source(new ModelALS("als"));
  source->SetLinked(true);
  source->SetNumSources(4);
  source->SetConstraints(1, 0, 0, 1, 2);
  const std::string part3 = parttest::WritePart(source.get(), 3);
  ASSERT_EQ(part3.size(), source->GetPartSize(3));

  auto* als = new ModelALS("held");
  TagRefPtr<ModelHolder> holder(new ModelHolder(47));
  ASSERT_TRUE(holder->SetModel(als));
  EXPECT_TRUE(parttest::ReadPart(holder.get(), 3, part3));
  EXPECT_EQ(als->GetNumSources(), 4u);
  EXPECT_TRUE(als->UnimodalAmounts());
  EXPECT_TRUE(als->NonNegativeProfiles());
  EXPECT_EQ(als->GetClosureChoice(), 2u);

  EXPECT_EQ(holder->GetPartCount(), als->GetPartCount());
  for (ULONG p = 0; p < als->GetPartCount(); ++p) EXPECT_EQ(holder->GetPartSize(p), als->GetPartSize(p));
  EXPECT_EQ(holder->GetChildCount(), als->GetChildCount());
  // Child 3 of the model (its first own slot) through the holder.
  const ULONG offsetChild = ModelBase::BaseChildCount(als) + ModelALS::kChildOffset;
  auto* offsets = Floats({1.0f, 2.0f});
  EXPECT_TRUE(holder->SetChild(offsetChild, offsets));
  EXPECT_EQ(als->GetArray(ModelALS::kChildOffset), offsets);
  EXPECT_EQ(holder->GetChild(offsetChild), offsets);
  // Written through the holder: the model's bytes (an unlinked model is
  // refused by both).
  als->SetLinked(true);
  EXPECT_EQ(parttest::WritePart(holder.get(), 3), parttest::WritePart(als, 3));
  als->SetLinked(false);
  bool ok = true;
  parttest::WritePart(holder.get(), 0, &ok);
  EXPECT_FALSE(ok);
}

TEST(ModelHolderTest, DestroyGivesBackTheModelsTag) {
  auto* pca = new ModelPCA("kept");
  const ULONG ours = pca->Tag();
  auto* holder = new ModelHolder(51);
  ASSERT_TRUE(holder->SetModel(pca));
  const ULONG held = holder->m_Model.m_uTag;
  holder->DeleteIfUntagged();
  EXPECT_TRUE(pca->HasTags());
  EXPECT_FALSE(pca->Untag(held));  // released once, by the holder
  EXPECT_TRUE(pca->Untag(ours));
}

// The holder keeps one counted reference on its interface and gives it
// back exactly once: when replaced or when the holder goes.
TEST(ModelHolderTest, InterfaceReferenceIsReleasedExactlyOnce) {
  CountingUnknown first;
  CountingUnknown second;
  auto* holder = new ModelHolder(45);
  holder->SetInterface(&first);
  EXPECT_EQ(first.refs, 2u);
  EXPECT_EQ(holder->GetInterface(), &first);
  holder->SetInterface(&first);  // the same pointer again: still one reference
  EXPECT_EQ(first.refs, 2u);
  holder->SetInterface(&second);
  EXPECT_EQ(first.refs, 1u);
  EXPECT_EQ(second.refs, 2u);
  const ULONG releasesBefore = second.releases;
  holder->DeleteIfUntagged();
  EXPECT_EQ(second.refs, 1u);
  EXPECT_EQ(second.releases, releasesBefore + 1);

  // Emptied before the holder goes: nothing more is released then.
  CountingUnknown third;
  auto* other = new ModelHolder(46);
  other->SetInterface(&third);
  other->SetInterface(nullptr);
  EXPECT_EQ(third.refs, 1u);
  EXPECT_EQ(third.releases, 1u);
  other->DeleteIfUntagged();
  EXPECT_EQ(third.releases, 1u);
}

}  // namespace
