// AlgOptions: the option sets of the algorithms (their records, defaults
// and data references) as tagged records of the warehouse.
#include "models/AlgOptions.h"

AlgOptions::AlgOptions(ULONG type) : m_Data{} {
  m_uType = type;
  InstallEntries<AlgOptions>();
}

bool AlgOptions::DestroyEntry(TagRef* self) {
  auto* options = static_cast<AlgOptions*>(self);
  ReleaseSlots(options->m_Data, kSlots);
  return TagRef::BaseDestroy(self);
}

PCAOptions::PCAOptions(const ROptPCAstruct* record) {
  if (record == nullptr) return;
  const LONG flag = m_Values.lDoQThreshComputations;
  m_Values = *record;
  if (static_cast<ULONG>(record->constStructMagicNumber) != kROptPCAMagic) {
    m_Values.lDoQThreshComputations = 0;
  } else if (record->constStructVersion < kROptPCAVersion) {
    m_Values.lDoQThreshComputations = flag;  // an older record has no flag: the default stays
  }
  // Neither is kept: GetRecord writes its own.
  m_Values.constStructMagicNumber = 0;
  m_Values.constStructVersion = 0;
}

void PCAOptions::GetRecord(ROptPCAstruct* record) const {
  if (record == nullptr) return;
  *record = m_Values;
  record->constStructMagicNumber = static_cast<LONG>(kROptPCAMagic);
  record->constStructVersion = kROptPCAVersion;
}
