// ModelRecords: the table of the models layer's record classes by type code,
// one line per class (the file reader makes models with the name "Unnamed").
#include "models/ModelRecords.h"

#include "foundation/RecordMakers.h"
#include "models/TransformOptions.h"

namespace {

constexpr RecordKind kModelRecords[] = {
    {TAGREF_TYPE_TRANSFORM_OPTIONS, TAGREF_TYPE_TRANSFORM_OPTIONS, &MakeRecordOf<TransformOptions>},
};

}  // namespace

bool RegisterModelRecords() {
  static const bool registered = RegisterRecordKinds(kModelRecords);
  return registered;
}
