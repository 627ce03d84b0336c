// WarehouseRecords: the table of the warehouse's record classes by type code
// (one line per class or family) and the registration of the record classes
// of every layer the warehouse carries.
#include "warehouse/WarehouseRecords.h"

#include "core/CoreRecords.h"
#include "foundation/RecordMakers.h"
#include "models/ModelRecords.h"
#include "warehouse/StampedRecord.h"
#include "warehouse/formats/ChemStationHeader.h"
#include "warehouse/formats/GalacticHeader.h"
#include "warehouse/formats/NetCdfModel.h"

namespace {

TagRef* MakeStamped(ULONG type) { return NewStampedRecord(type); }

// The warehouse's record classes, one line each.
constexpr RecordKind kWarehouseRecords[] = {
    {TAGREF_TYPE_NETCDF_MODEL, TAGREF_TYPE_NETCDF_MODEL, &MakeRecordOf<NetCdfModel>},
    {TAGREF_TYPE_CHEMSTATION_HEADER, TAGREF_TYPE_CHEMSTATION_HEADER, &MakeRecordOf<ChemStationHeader>},
    {TAGREF_TYPE_SPC_HEADER, TAGREF_TYPE_SPC_HEADER, &MakeRecordOf<GalacticHeader>},
    {TAGREF_TYPE_STAMPED_1023, TAGREF_TYPE_STAMPED_1027, &MakeStamped},
    {TAGREF_TYPE_STAMPED_1029, TAGREF_TYPE_STAMPED_1038, &MakeStamped},
};

}  // namespace

bool RegisterWarehouseRecords() {
  // The layers below first, one line each as they come to define records.
  static const bool registered = [] {
    bool ok = RegisterFoundationRecords();
    ok = RegisterCoreRecords() && ok;
    ok = RegisterModelRecords() && ok;
    ok = RegisterRecordKinds(kWarehouseRecords) && ok;
    return ok;
  }();
  return registered;
}
