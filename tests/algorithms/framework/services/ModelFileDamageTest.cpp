// Model files that contradict themselves, loaded through the model object
// (CCoModel) and through the warehouse: each count and index field of a
// model file of every kind, older format and native (the older files saved
// again by the warehouse as native files of several models), is changed in
// its high byte, one field at a time. Every load is refused, the model
// object's text naming the file, or answers exactly as the intact file does
// (every GetInfo item, every cut-off, the description the warehouse gives),
// and no load with its answers takes a second. The three files a host met
// (a hang in the sub-result names, a 2 GB included-X map) are refused at
// load.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "algorithms/framework/services/CCoModel.h"
#include "core/ByteBuffer.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "models/ModelBase.h"
#include "platwin/server.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/algorithms/framework/services/ModelFileFixture.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/NativeFileParser.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using algtest::TakeErrorInfo;
using testsupport::ClearErrors;
using testsupport::DescribeErrors;
using testsupport::TakeBstr;

using ModelObject = platwin::ComObject<CCoModel>;

// A field of a file: where its word starts and what it is.
struct Field {
  size_t at;
  std::string name;
};

// The kinds of the older fixtures, one file each.
const char* const kLegacyFiles[] = {"legacy_pca.mod", "legacy_knn.mod", "legacy_simca.mod",
                                    "legacy_pls.mod", "legacy_pcr.mod", "legacy_cls.mod",
                                    "legacy_mcr.mod", "legacy_als.mod", "legacy_plsda.mod"};

uint32_t WordAt(const std::string& bytes, size_t at) { return nativefile::U32(bytes, at); }

// The high byte of the word at `at` with its top bit turned over: the count
// grows by 2^31 (or a small one turns negative).
std::string HighBitChanged(std::string bytes, size_t at) {
  bytes[at + 3] = static_cast<char>(bytes[at + 3] ^ 0x80);
  return bytes;
}

// The count and index fields of an older model file and of its first model
// (the one the model object attaches): the table's place and length, the
// first entry of the table, the block's name length, the counts of the
// common first part and the leading words of the part of its kind.
std::vector<Field> LegacyFields(const std::string& bytes) {
  std::vector<Field> fields = {{4, "table offset"}, {8, "model count"}};
  const size_t table = WordAt(bytes, 4);
  fields.push_back({table, "first model's block offset"});
  fields.push_back({table + 4, "first model's unused table word"});
  fields.push_back({table + 8, "first model's kind"});
  const size_t block = 4 + WordAt(bytes, table);
  fields.push_back({block + 4, "name length"});
  const size_t base = block + 16 + WordAt(bytes, block + 4);
  const char* const counts[] = {"model version", "total X count",     "included X count", "factor count",
                                "scaling choice", "validation choice", "leave-out number"};
  for (size_t i = 0; i < std::size(counts); ++i) fields.push_back({base + 4 + 4 * i, counts[i]});
  // The leading words of the part of its kind, in a first model of a version
  // before 2.06 (common part: the words, three texts and a string list).
  if (WordAt(bytes, base + 4) >= 206) return fields;
  size_t at = base + 36;
  for (int text = 0; text < 3; ++text) at += 20 + WordAt(bytes, at + 8);
  const uint32_t strings = WordAt(bytes, at + 8);
  at += 12;
  for (uint32_t i = 0; i < strings; ++i) at = bytes.find('\0', at) + 1;
  struct OwnWords {
    uint32_t kind;
    int words;  // samples, best settings, counts, flags: each a word before the first item
  };
  constexpr OwnWords kOwn[] = {{2, 2}, {3, 1}, {4, 2}, {5, 2}, {6, 2}, {9, 3}, {10, 3}, {11, 7}, {12, 2}};
  for (const OwnWords& own : kOwn) {
    if (own.kind != WordAt(bytes, table + 8)) continue;
    for (int w = 0; w < own.words; ++w) fields.push_back({at + 4 * w, "own word " + std::to_string(w)});
  }
  return fields;
}

// The words of a model record's own part (part 3) that hold floats: the
// probabilities and tolerances of each record type.
std::vector<uint32_t> FloatWords(uint32_t type) {
  switch (type) {
    case TAGREF_TYPE_MODEL_FBREG: return {1, 3};   // probability, OSC tolerance
    case TAGREF_TYPE_MODEL_SIMCA: return {1};      // probability threshold
    case TAGREF_TYPE_MODEL_CLS: return {2, 3};     // further value, probability threshold
    case TAGREF_TYPE_MODEL_PCA: return {8};        // probability
    case TAGREF_TYPE_MODEL_LWR: return {3};        // further value
    default: return {};
  }
}

// The count and index fields of a native model file: the header's counts,
// every word of the root's and the first models' records in the table of
// contents and of the first model's, of the first tag-reference entries,
// and every word of the stored counts (part 1) and own part (part 3) of the
// model the model object attaches but its floats.
std::vector<Field> NativeFields(const std::string& bytes) {
  const nativefile::Parsed p = nativefile::Parse(bytes);
  EXPECT_TRUE(p.ok);
  std::vector<Field> fields = {{8, "header entry count"}, {12, "header node count"}};
  const char* const tocWords[] = {"parent", "flags", "label", "index", "payload key", "name length"};
  for (size_t n = 0; n < p.toc.size(); ++n) {
    // The root, the first few models and the model the object attaches.
    const bool first = p.toc[n].label == static_cast<uint32_t>(edttMODEL) && p.toc[n].index == 0;
    if (n >= 4 && !first) continue;
    for (size_t w = 0; w < std::size(tocWords); ++w)
      fields.push_back({p.tocAt[n] + 4 * w, "node " + std::to_string(n) + " " + tocWords[w]});
  }
  const char* const entryWords[] = {"id", "parts", "first block", "references", "key", "type"};
  for (size_t e = 0; e < p.entries.size() && e < 12; ++e) {
    for (size_t w = 0; w < std::size(entryWords); ++w)
      fields.push_back({p.b + 8 + 24 * e + 4 * w, "entry " + std::to_string(e) + " " + entryWords[w]});
  }
  // The model of index 0.
  const nativefile::Entry* model = nullptr;
  for (const nativefile::TocRecord& r : p.toc) {
    if (r.label == static_cast<uint32_t>(edttMODEL) && r.index == 0) model = p.EntryOfKey(r.key);
  }
  EXPECT_NE(model, nullptr);
  if (model == nullptr) return fields;
  uint32_t record = model->first;
  for (uint32_t part = 0; part < model->parts && record < p.blocks.size(); ++part) {
    const nativefile::Block& b = p.blocks[record];
    if (part == 1 || part == 3) {
      // Every word but the stored floats, whose bits no loader can check.
      const std::vector<uint32_t> floats = part == 3 ? FloatWords(model->type) : std::vector<uint32_t>{};
      for (uint32_t w = 0; w + 4 <= b.size; w += 4) {
        if (std::find(floats.begin(), floats.end(), w / 4) != floats.end()) continue;
        fields.push_back({b.offset + w, "model part " + std::to_string(part) + " word " + std::to_string(w / 4)});
      }
    }
    if (part == 1) {
      // The kind, scaling and validation bytes.
      for (uint32_t at : {36u, 37u, 38u}) fields.push_back({b.offset + at - 3, "model part 1 byte " + std::to_string(at)});
    }
    record = b.link;
  }
  return fields;
}

class ModelFileDamageTest : public servicetest::ModelFileTest {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    testsupport::WriteFile(path, bytes);
    return path;
  }

  // An older model file opened by the warehouse as a model file and saved
  // again as a native model file of all its models.
  std::string SavedAsNative(const char* legacy, const std::string& name) {
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    EXPECT_EQ(dw_->AddChild(0, edwfTRANSIENT | edwfSTOP_NOTIFY, &root), S_OK);
    auto type = efttBINMOD;
    EXTERN_DATA_STORAGE_ID storage = 0;
    EXPECT_EQ(dw_->Open(root, LegacyPath(legacy).c_str(), 0, &type, &storage), S_OK) << DescribeErrors();
    EXPECT_EQ(dw_->Close(storage), S_OK);
    const std::string path = folder_ + "/" + name;
    EXPECT_EQ(dw_->Create(root, path.c_str(), efttBINMOD, &storage), S_OK) << DescribeErrors();
    EXPECT_EQ(dw_->Save(storage, 0), S_OK) << DescribeErrors();
    EXPECT_EQ(dw_->Close(storage), S_OK);
    dw_->Remove(root);
    return testsupport::ReadFile(path);
  }

  // What the model object answers for the file: "refused: <text>" or every
  // item and cut-off.
  std::string Answers(const std::string& path) {
    ModelObject* object = ModelObject::New();
    BSTR name = SysAllocString(reinterpret_cast<const OLECHAR*>(testsupport::Wide(path).c_str()));
    ALGO_ID alg = NO_ALGO;
    LONG handle = 0;
    const HRESULT hr = object->LoadFromFile(name, &alg, &handle);
    SysFreeString(name);
    std::string out;
    if (FAILED(hr)) {
      out = "refused: " + TakeErrorInfo();
    } else {
      out = "algorithm " + std::to_string(alg) + "\n";
      for (int item = miAlgNameBSTR; item <= static_cast<int>(miAlignAnchorCountLONG); ++item) {
        for (LONG index : {0, 1, 2, 3}) {
          BSTR text = nullptr;
          const HRESULT got = object->GetInfo(static_cast<ModelItem>(item), index, &text);
          out += std::to_string(item) + "/" + std::to_string(index) + ": " +
                 (SUCCEEDED(got) ? TakeBstr(text) : "E " + TakeErrorInfo()) + "\n";
        }
      }
      for (int which = mcMahalanobisDistance; which <= static_cast<int>(mcSPE); ++which) {
        float limit = 0;
        const HRESULT got = object->ComputeCutoff(static_cast<ModelCutoff>(which), 1, 0.95f, &limit);
        char text[48];
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(limit));
        out += "cutoff " + std::to_string(which) + ": " + (SUCCEEDED(got) ? std::string(text) : "E") + "\n";
      }
    }
    object->Release();
    ClearErrors();
    return out;
  }

  // What the warehouse gives for the file opened as a model file: "refused"
  // or the description of the model of index 0.
  std::string Described(const std::string& path) {
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    EXPECT_EQ(dw_->AddChild(0, edwfTRANSIENT | edwfSTOP_NOTIFY, &root), S_OK);
    auto type = efttBINMOD;
    EXTERN_DATA_STORAGE_ID storage = 0;
    std::string out = "refused";
    if (SUCCEEDED(dw_->Open(root, path.c_str(), 0, &type, &storage))) {
      dw_->Close(storage);
      EXTERN_DATA_WAREHOUSE_ID node = 0;
      TagRef* record = nullptr;
      if (SUCCEEDED(dw_->FindIndexChild(edttMODEL, 0, root, &node)) && node != 0 &&
          SUCCEEDED(dw_->GetData(node, &record)) && record != nullptr) {
        auto* text = new ByteBuffer;
        ULONG n = 0;
        const bool described = static_cast<ModelBase*>(record)->DescribeModel(text);
        const BYTE* data = text->GetData(0, &n);
        out = described && data != nullptr ? std::string(reinterpret_cast<const char*>(data), n) : "no description";
        text->DeleteIfUntagged();
      }
    }
    dw_->Remove(root);
    ClearErrors();
    return out;
  }

  // Every field changed in turn: refused naming the file, or answered as the
  // intact file; each within a second.
  void CheckEveryField(const std::string& intact, const std::vector<Field>& fields, const std::string& tag) {
    const std::string intactPath = Write(tag + "_intact.mod", intact);
    const std::string intactAnswers = Answers(intactPath);
    const std::string intactDescription = Described(intactPath);
    ASSERT_EQ(intactAnswers.rfind("refused", 0), std::string::npos) << intactAnswers;
    const std::string path = folder_ + "/" + tag + "_changed.mod";
    for (const Field& f : fields) {
      SCOPED_TRACE(tag + ": " + f.name + " at " + std::to_string(f.at));
      testsupport::WriteFile(path, HighBitChanged(intact, f.at));
      const auto start = std::chrono::steady_clock::now();
      const std::string answers = Answers(path);
      const std::string description = Described(path);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_LT(seconds, 1.0);
      if (answers.rfind("refused: ", 0) == 0) {
        EXPECT_NE(answers.find(path), std::string::npos) << answers;
      } else {
        EXPECT_EQ(answers, intactAnswers);
      }
      if (description != "refused") {
        EXPECT_EQ(description, intactDescription);
      }
    }
  }
};

TEST_F(ModelFileDamageTest, EachFieldOfAnOlderModelFileIsRefusedOrChangesNothing) {
  for (const char* file : kLegacyFiles) {
    const std::string bytes = testsupport::ReadFile(LegacyPath(file));
    CheckEveryField(bytes, LegacyFields(bytes), std::string("old_") + file);
  }
}

TEST_F(ModelFileDamageTest, EachFieldOfANativeFileOfSeveralModelsIsRefusedOrChangesNothing) {
  for (const char* file : kLegacyFiles) {
    const std::string bytes = SavedAsNative(file, std::string("native_") + file);
    ASSERT_FALSE(bytes.empty());
    CheckEveryField(bytes, NativeFields(bytes), std::string("native_") + file);
  }
}

// The files a host met: the ALS fixture with its factor count grown by 2^31
// (byte 60), the same model saved as a native file with its factor count
// (byte 422) or its total X count (byte 426) grown by 2^31. Each is refused
// at load, naming the file and the field.
TEST_F(ModelFileDamageTest, TheFilesAHostMetAreRefusedAtLoad) {
  const std::string legacy = testsupport::ReadFile(LegacyPath("legacy_als.mod"));
  const std::string native = SavedAsNative("legacy_als.mod", "als_native.mod");
  struct Case {
    std::string bytes;
    size_t at;
    const char* field;
  };
  const Case cases[] = {{legacy, 60, "factor count"}, {native, 422, "factor count"}, {native, 426, "total X count"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    std::string changed = c.bytes;
    changed[c.at] = static_cast<char>(changed[c.at] ^ 0x80);
    const std::string path = Write("host_" + std::to_string(c.at) + ".mod", changed);
    const std::string answers = Answers(path);
    ASSERT_EQ(answers.rfind("refused: ", 0), 0u) << answers.substr(0, 400);
    EXPECT_NE(answers.find(path), std::string::npos) << answers;
    EXPECT_NE(answers.find(c.field), std::string::npos) << answers;
  }
}

// An older model file cut short, by any length, says so through the model
// object rather than that it is not a model file.
TEST_F(ModelFileDamageTest, AnOlderModelFileCutShortSaysItIsCutShort) {
  const std::string bytes = testsupport::ReadFile(LegacyPath("legacy_als.mod"));
  const std::string path = folder_ + "/cut.mod";
  for (size_t n : {size_t{2}, size_t{9}, size_t{40}, bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(n);
    testsupport::WriteFile(path, bytes.substr(0, n));
    const std::string answers = Answers(path);
    ASSERT_EQ(answers.rfind("refused: ", 0), 0u);
    EXPECT_NE(answers.find("ends before its records do"), std::string::npos) << answers;
    EXPECT_EQ(answers.find("not a model file"), std::string::npos) << answers;
  }
}

}  // namespace
