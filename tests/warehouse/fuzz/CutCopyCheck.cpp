// Cut copies of a fuzz input against the whole input (CutCopyCheck.h).
#include "tests/warehouse/fuzz/CutCopyCheck.h"

#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "tests/warehouse/fuzz/FuzzDriver.h"
#include "tests/warehouse/support/Damage.h"
#include "warehouse/Storage.h"

namespace cutcheck {

namespace {

// Loads shortened copies of an input and compares their numeric arrays with those of the whole
// input. CheckCuts writes and opens each copy through LoadArrays, which collects the arrays with
// ArraysBelow before removing the tree, and Keeps then applies the rule of the format. Arrays are
// matched by their position in the walk, so both loads must visit the tree in the same order. The
// copies share one file path and one forest, so each load cleans up after itself.
void ReadPayload(void* forest, EXTERN_DATA_WAREHOUSE_ID node) { static_cast<Forest*>(forest)->GetData(node); }

struct Collecting {
  Forest* forest;
  std::vector<Array>* arrays;
};

void CollectArray(void* context, EXTERN_DATA_WAREHOUSE_ID node) {
  auto* c = static_cast<Collecting*>(context);
  TagRef* t = c->forest->GetData(node);
  if (t == nullptr || !whtest::IsNumericArray(t->GetType())) return;
  auto* values = static_cast<NVector*>(t);
  Array a;
  a.type = t->GetType();
  for (ULONG d = 0; d < values->GetNumDims(); ++d) a.sizes.push_back(values->GetHighMark(d));
  // An array without data keeps its type and sizes but has empty bytes.
  if (values->GetData() != nullptr) a.bytes.assign(reinterpret_cast<const char*>(values->GetData()), values->DataBytes());
  c->arrays->push_back(std::move(a));
}

bool SameShapes(const std::vector<Array>& a, const std::vector<Array>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].sizes != b[i].sizes) return false;
  }
  return true;
}

// Indexes b by the positions of a, so it relies on SameShapes having confirmed equal counts first.
bool SameBytes(const std::vector<Array>& a, const std::vector<Array>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].bytes != b[i].bytes) return false;
  }
  return true;
}

// Types and sizes are not compared, only bytes: 80 bytes pass against 160 if they equal the first
// 80, and a longer array fails at once.
bool EachABeginning(const std::vector<Array>& cut, const std::vector<Array>& whole) {
  if (cut.size() != whole.size()) return false;
  for (size_t i = 0; i < cut.size(); ++i) {
    if (cut[i].bytes.size() > whole[i].bytes.size() || whole[i].bytes.compare(0, cut[i].bytes.size(), cut[i].bytes) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<Array> ArraysBelow(Forest* forest, EXTERN_DATA_WAREHOUSE_ID root) {
  // Payloads are read in a pass of their own, so the collecting pass walks a tree whose data is
  // already loaded.
  forest->ForEachInSubtree(root, ReadPayload, forest);
  std::vector<Array> arrays;
  Collecting c{forest, &arrays};
  forest->ForEachInSubtree(root, CollectArray, &c);
  return arrays;
}

bool Keeps(Rule rule, const std::vector<Array>& cut, const std::vector<Array>& whole) {
  switch (rule) {
    case Rule::kSameValuesInSameShapes:
      // A cut that changed any type or size passes unjudged here; values are compared only when
      // all shapes agree.
      return !SameShapes(cut, whole) || SameBytes(cut, whole);
    case Rule::kHeldByWhole:
      return EachABeginning(cut, whole);
    case Rule::kEqual:
      return SameShapes(cut, whole) && SameBytes(cut, whole);
  }
  return false;
}

bool LoadArrays(Forest* forest, const CopyLoad& load, const uint8_t* data, size_t size, std::vector<Array>* arrays) {
  fuzzdriver::WriteInput(load.path, data, size);
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  Storage* storage = fuzzdriver::NewStorage(forest, load.types, root);
  // A model file (type 4) answers type 1 when it is native.
  const bool loaded = storage->Open(load.path.c_str(), load.type, load.flags) != 0;
  // The arrays are copies, so they outlive the storage and the tree dropped below.
  if (loaded) *arrays = ArraysBelow(forest, root);
  fuzzdriver::Drop(storage);
  forest->Remove(root);
  if (void* e = err_IsError()) err_ClearAll(e);
  return loaded;
}

const char* CheckCuts(Forest* forest, const CopyLoad& load, const std::vector<Array>& whole, const uint8_t* data,
                      size_t size, std::initializer_list<size_t> cuts, Rule rule) {
  const char* fault = nullptr;
  for (const size_t cut : cuts) {
    // This also covers tiny inputs: for size 1 both 3/4 and size - 1 give 0, and for size 0 the
    // subtraction wraps to a huge value that is not below size.
    if (cut == 0 || cut >= size) continue;
    std::vector<Array> part;
    // A copy that is refused is no fault; only one that loads is judged.
    if (LoadArrays(forest, load, data, cut, &part) && !Keeps(rule, part, whole)) {
      fault = "a cut copy loads values the whole input does not hold there";
      break;
    }
  }
  // Reached after a fault too, because the last cut has overwritten the file.
  fuzzdriver::WriteInput(load.path, data, size);
  return fault;
}

}  // namespace cutcheck
