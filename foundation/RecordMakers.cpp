// RecordMakers: the process's makers of tagged records by type code, and the
// table of the record classes the foundation library defines.
#include "foundation/RecordMakers.h"

#include <map>

#include "foundation/NMark.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/OriginStamp.h"
#include "foundation/TagRefTypes.h"

namespace {

// The function-local static is built on the first call, so a registration made while another
// file's statics are still initialising finds a ready map.
std::map<ULONG, RecordMaker>& Makers() {
  static std::map<ULONG, RecordMaker> makers;
  return makers;
}

// NMark is built with explicit arguments here, so it cannot go through MakeRecordOf, which passes
// none.
TagRef* MakeMark(ULONG) { return new NMark(1u, 1u, nullptr); }

// The foundation's record classes, one line each.
constexpr RecordKind kFoundationRecords[] = {
    {TAGREF_TYPE_NVECTOR_CHAR, TAGREF_TYPE_NVECTOR_CHAR, &MakeRecordOf<NVectorChar>},
    {TAGREF_TYPE_NVECTOR_UCHAR, TAGREF_TYPE_NVECTOR_UCHAR, &MakeRecordOf<NVectorUChar>},
    {TAGREF_TYPE_NVECTOR_SHORT, TAGREF_TYPE_NVECTOR_SHORT, &MakeRecordOf<NVectorShort>},
    {TAGREF_TYPE_NVECTOR_USHORT, TAGREF_TYPE_NVECTOR_USHORT, &MakeRecordOf<NVectorUShort>},
    {TAGREF_TYPE_NVECTOR_INT, TAGREF_TYPE_NVECTOR_INT, &MakeRecordOf<NVectorInt>},
    {TAGREF_TYPE_NVECTOR_UINT, TAGREF_TYPE_NVECTOR_UINT, &MakeRecordOf<NVectorUInt>},
    {TAGREF_TYPE_NVECTOR_INT64, TAGREF_TYPE_NVECTOR_INT64, &MakeRecordOf<NVectorInt64>},
    {TAGREF_TYPE_NVECTOR_UINT64, TAGREF_TYPE_NVECTOR_UINT64, &MakeRecordOf<NVectorUInt64>},
    {TAGREF_TYPE_NVECTOR_FLOAT, TAGREF_TYPE_NVECTOR_FLOAT, &MakeRecordOf<NVectorFloat>},
    {TAGREF_TYPE_NVECTOR_DOUBLE, TAGREF_TYPE_NVECTOR_DOUBLE, &MakeRecordOf<NVectorDouble>},
    {TAGREF_TYPE_NVECTOR_DOUBLE2, TAGREF_TYPE_NVECTOR_DOUBLE2, &MakeRecordOf<NVectorDouble2>},
    {TAGREF_TYPE_NSTRING_CHAR, TAGREF_TYPE_NSTRING_CHAR, &MakeRecordOf<NStringChar>},
    {TAGREF_TYPE_NSTRING_WCHAR, TAGREF_TYPE_NSTRING_WCHAR, &MakeRecordOf<NStringWChar>},
    {TAGREF_TYPE_NMARK, TAGREF_TYPE_NMARK, &MakeMark},
    {TAGREF_TYPE_ORIGIN_STAMP, TAGREF_TYPE_ORIGIN_STAMP, &MakeRecordOf<OriginStamp>},
};

}  // namespace

bool RegisterRecordKinds(const RecordKind* kinds, size_t count) {
  bool all = true;
  for (size_t k = 0; k < count; ++k) {
    // Both ends are inclusive: first 5 and last 7 register 5, 6 and 7, while a first above last
    // registers nothing.
    for (ULONG t = kinds[k].first; t <= kinds[k].last; ++t) {
      // emplace stands left of && so that it still runs after all has become false; swapped, the
      // first taken code would stop every later one from being registered.
      all = Makers().emplace(t, kinds[k].maker).second && all;
      if (t == kinds[k].last) break;  // the loop would not end at code 0xFFFFFFFF
    }
  }
  return all;
}

RecordMaker GetRecordMaker(ULONG type) {
  // find leaves the map unchanged, whereas operator[] would insert a null maker for an unknown
  // code, and a later emplace of that code would then fail.
  auto it = Makers().find(type);
  return it == Makers().end() ? nullptr : it->second;
}

RecordMaker SetRecordMaker(ULONG type, RecordMaker maker) {
  RecordMaker previous = GetRecordMaker(type);
  if (maker == nullptr) {
    // Erasing, rather than storing null, leaves the code free for a later RegisterRecordKinds.
    Makers().erase(type);
  } else {
    Makers()[type] = maker;
  }
  return previous;
}

bool RegisterFoundationRecords() {
  // The static keeps the first result; running the table again would find its codes taken and give
  // false. A maker removed through SetRecordMaker is therefore not restored by calling this again.
  static const bool registered = RegisterRecordKinds(kFoundationRecords);
  return registered;
}
