// CoreRecords: the table of the core's record classes by type code, one line
// per class.
#include "core/CoreRecords.h"

#include "core/ByteBuffer.h"
#include "core/ClusterDataTag.h"
#include "foundation/RecordMakers.h"

namespace {

constexpr RecordKind kCoreRecords[] = {
    {TAGREF_TYPE_BYTE_BUFFER, TAGREF_TYPE_BYTE_BUFFER, &MakeRecordOf<ByteBuffer>},
    {TAGREF_TYPE_CLUSTER_DATA, TAGREF_TYPE_CLUSTER_DATA, &MakeRecordOf<ClusterDataTag>},
};

}  // namespace

bool RegisterCoreRecords() {
  static const bool registered = RegisterRecordKinds(kCoreRecords);
  return registered;
}
