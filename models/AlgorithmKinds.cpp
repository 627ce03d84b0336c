// The algorithm kinds table and its lookups: the one place that compares a
// kind code, a type code or a name with the kinds the suite knows.
#include "models/AlgorithmKinds.h"

#include <cstring>

#include "foundation/Assert.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/ModelTypes.h"

namespace algkinds {

namespace {

// Each ALG_KIND line of the .def file becomes one initializer, so its first nine arguments must
// stand in the field order of AlgorithmKind; the tenth, run, is dropped here.
constexpr AlgorithmKind kKinds[] = {
#define ALG_KIND(Id, name, kind, record, holder, options, saving, classModel, transfer, run) \
  {Kind::Id, name, kind, record, holder, options, saving, classModel, transfer},
#include "models/AlgorithmKinds.def"
#undef ALG_KIND
};

// The table's own promises: lines in the order of their tokens and of
// their kind codes, each holder and option set of one kind only.
constexpr bool TableIsSound() {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    // This lets Of use the token directly as an index.
    if (static_cast<std::size_t>(kKinds[i].id) != i) return false;
    // Strictly rising kind codes also rule out duplicates, so ByKind has at most one match.
    if (i > 0 && kKinds[i - 1].kind >= kKinds[i].kind) return false;
    for (std::size_t j = 0; j < i; ++j) {
      // 0 stands for no holder and may repeat. Shared model record types are not refused here;
      // ByModel and ByModelTypeAndName deal with them.
      if (kKinds[i].holderType != 0 && kKinds[i].holderType == kKinds[j].holderType) return false;
      if (kKinds[i].optionsType != 0 && kKinds[i].optionsType == kKinds[j].optionsType) return false;
    }
  }
  return true;
}
static_assert(TableIsSound(), "the kinds table: one line per kind, in kind order, holders and options unshared");

template <class Match>
const AlgorithmKind* Find(Match&& match) {
  for (const AlgorithmKind& k : kKinds)
    if (match(k)) return &k;
  return nullptr;
}

// How many lines carry model record type `modelType`.
std::size_t LinesOfRecord(ULONG modelType) {
  std::size_t n = 0;
  for (const AlgorithmKind& k : kKinds) n += k.modelType == modelType ? 1 : 0;
  return n;
}

}  // namespace

std::span<const AlgorithmKind> All() { return kKinds; }

const AlgorithmKind& Of(Kind id) {
  const auto i = static_cast<std::size_t>(id);
  VM_ASSERT(i < std::size(kKinds));
  return kKinds[i];
}

const AlgorithmKind* ByKind(ULONG kind) {
  return Find([&](const AlgorithmKind& k) { return k.kind == kind; });
}

const AlgorithmKind* ByName(const char* name) {
  if (name == nullptr) return nullptr;
  return Find([&](const AlgorithmKind& k) { return std::strcmp(k.name, name) == 0; });
}

const AlgorithmKind* ByHolderType(ULONG type) {
  // Lines without a holder store 0, so without this test a type of 0 would match the first of
  // them.
  if (type == 0) return nullptr;
  return Find([&](const AlgorithmKind& k) { return k.holderType == type; });
}

bool IsHolderType(ULONG type) { return ByHolderType(type) != nullptr; }

const AlgorithmKind* ByOptionsType(ULONG type) {
  if (type == 0) return nullptr;
  return Find([&](const AlgorithmKind& k) { return k.optionsType == type; });
}

bool IsModelRecordType(ULONG type) { return type != 0 && LinesOfRecord(type) != 0; }

// A line matching both type and kind wins. Otherwise the type alone decides, but only when a
// single line carries it: a type on one line is found even with a kind that does not fit, while a
// type on two lines then gives null.
const AlgorithmKind* ByModel(ULONG modelType, ULONG kind) {
  if (modelType == 0) return nullptr;
  if (const AlgorithmKind* both = Find([&](const AlgorithmKind& k) { return k.modelType == modelType && k.kind == kind; }))
    return both;
  if (LinesOfRecord(modelType) != 1) return nullptr;
  return Find([&](const AlgorithmKind& k) { return k.modelType == modelType; });
}

const AlgorithmKind* ByModelTypeAndName(ULONG modelType, const char* name) {
  if (modelType == 0) return nullptr;
  const std::size_t lines = LinesOfRecord(modelType);
  // With a single line the name is not looked at and may be null or different; it decides only
  // between lines that share the type.
  if (lines == 1) return Find([&](const AlgorithmKind& k) { return k.modelType == modelType; });
  if (lines == 0 || name == nullptr) return nullptr;
  return Find([&](const AlgorithmKind& k) { return k.modelType == modelType && std::strcmp(k.name, name) == 0; });
}

const char* ModelAlgorithmName(ULONG kind) {
  const AlgorithmKind* k = ByKind(kind);
  // An unknown kind and a known kind without a model record both give "None".
  return k != nullptr && k->modelType != 0 ? k->name : "None";
}

std::string NamesWithTransfer(Transfer transfer) {
  std::string names;
  for (const AlgorithmKind& k : kKinds) {
    if (k.transfer != transfer) continue;
    if (!names.empty()) names += ", ";
    names += k.name;
  }
  // The period is added even when no kind matches, so the result is then "." alone; two matches A
  // and B give "A, B.", in table order.
  return names + ".";
}

}  // namespace algkinds
