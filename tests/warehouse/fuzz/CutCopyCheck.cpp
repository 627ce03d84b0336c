// Cut copies of a fuzz input against the whole input (CutCopyCheck.h).
#include "tests/warehouse/fuzz/CutCopyCheck.h"

#include <cstring>
#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "tests/warehouse/fuzz/FuzzDriver.h"
#include "warehouse/Storage.h"

namespace cutcheck {

namespace {

// One numeric array below the loaded root: its type, sizes and elements
// (as doubles: only compared with an array of the same type).
struct Numbers {
  ULONG type = 0;
  std::vector<ULONG> sizes;
  std::vector<double> values;
};

// Every element of an array of 1 to 3 dimensions, first index fastest.
void Elements(NArray* a, std::vector<double>* out) {
  const ULONG dims = a->GetNumDims();
  if (dims < 1 || dims > 3) return;
  ULONG size[3] = {1, 1, 1};
  for (ULONG d = 0; d < dims; ++d) size[d] = a->GetHighMark(d);
  ULONG index[3] = {};
  for (index[2] = 0; index[2] < size[2]; ++index[2]) {
    for (index[1] = 0; index[1] < size[1]; ++index[1]) {
      for (index[0] = 0; index[0] < size[0]; ++index[0]) out->push_back(NVectorDouble::GetFrom(a, index, dims));
    }
  }
}

bool IsNumeric(ULONG type) {
  return type == TAGREF_TYPE_NVECTOR_SHORT || type == TAGREF_TYPE_NVECTOR_INT || type == TAGREF_TYPE_NVECTOR_INT64 ||
         type == TAGREF_TYPE_NVECTOR_FLOAT || type == TAGREF_TYPE_NVECTOR_DOUBLE;
}

// The numeric arrays below `node`, depth first.
void Collect(Forest* forest, EXTERN_DATA_WAREHOUSE_ID node, std::vector<Numbers>* out) {
  for (EXTERN_DATA_WAREHOUSE_ID child = forest->LastChild(node); child; child = forest->NextSibling(child)) {
    TagRef* t = forest->GetData(child);
    if (t != nullptr && IsNumeric(t->GetType())) {
      auto* a = static_cast<NArray*>(t);
      Numbers n;
      n.type = t->GetType();
      for (ULONG d = 0; d < a->GetNumDims(); ++d) n.sizes.push_back(a->GetHighMark(d));
      Elements(a, &n.values);
      out->push_back(std::move(n));
    }
    Collect(forest, child, out);
  }
}

// The arrays a load leaves, or none when the load is refused.
bool Load(Forest* forest, FileTypes* types, const std::string& path, ULONG type, std::vector<Numbers>* out) {
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  Storage* storage = fuzzdriver::NewStorage(forest, types, root);
  const bool loaded = storage->Open(path.c_str(), type, 0) == type;
  if (loaded) Collect(forest, root, out);
  fuzzdriver::Drop(storage);
  forest->Remove(root);
  if (void* e = err_IsError()) err_ClearAll(e);
  return loaded;
}

bool SameShapes(const std::vector<Numbers>& a, const std::vector<Numbers>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].sizes != b[i].sizes) return false;
  }
  return true;
}

bool SameValues(const std::vector<Numbers>& a, const std::vector<Numbers>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].values.size() != b[i].values.size() ||
        std::memcmp(a[i].values.data(), b[i].values.data(), a[i].values.size() * sizeof(double)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

const char* CheckCuts(Forest* forest, FileTypes* types, const std::string& path, ULONG type, const uint8_t* data,
                      size_t size) {
  std::vector<Numbers> whole;
  fuzzdriver::WriteInput(path, data, size);
  if (size < 2 || !Load(forest, types, path, type, &whole)) return nullptr;
  const char* fault = nullptr;
  for (size_t cut : {size / 2, size - 1}) {
    std::vector<Numbers> part;
    fuzzdriver::WriteInput(path, data, cut);
    if (!Load(forest, types, path, type, &part) || !SameShapes(whole, part)) continue;
    if (!SameValues(whole, part)) {
      fault = cut == size - 1 ? "a copy one byte short loads other values in the same shapes"
                              : "a copy cut at half loads other values in the same shapes";
      break;
    }
  }
  fuzzdriver::WriteInput(path, data, size);
  return fault;
}

}  // namespace cutcheck
