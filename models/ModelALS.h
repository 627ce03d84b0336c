// ModelALS: the saved alternating least squares model (kind 11, type 16):
// the number of sources, the constraints of the resolution (unimodality and
// non-negativity of amounts and profiles, the closure choice), the scaling
// vectors and the source profiles of the best solution; its sub-results,
// the resolved sources, are named "1" to "N" (N the model's factor count).
//
// Stored form after the ModelBase parts, part 3 (21 bytes): u32 number of
// sources; u8 unimodality of amounts, u8 non-negativity of amounts, u8
// unimodality of profiles, u8 non-negativity of profiles (written 1 or 0,
// read back as 1 for any non-zero byte); u8 closure choice (read back
// sign-extended); the keys of children 0 to 2 (offset vector, factor
// vector, source profiles; float arrays).
#pragma once

#include "models/SlotRecord.h"

class ModelALS : public SlotRecord<ModelALS, ModelBase> {
 public:
  enum : ULONG { kChildOffset = 0, kChildFactor = 1, kChildProfiles = 2, kChildCount = 3 };
  // Closure choices: 0 "None", 1 "Amounts", 2 "Profiles".
  static constexpr ULONG kClosureChoices = 3;

  explicit ModelALS(const char* name = kModelUnnamed);

  ULONG GetNumSources() const { return m_uNumSources; }
  void SetNumSources(ULONG n) { m_uNumSources = n; }
  // Each flag is kept as its low byte; any non-zero byte counts as set.
  void SetConstraints(ULONG uniAmounts, ULONG nonNegAmounts, ULONG uniProfiles, ULONG nonNegProfiles,
                      ULONG closure);
  bool UnimodalAmounts() const { return m_bUniAmounts != 0; }
  bool NonNegativeAmounts() const { return m_bNonNegAmounts != 0; }
  bool UnimodalProfiles() const { return m_bUniProfiles != 0; }
  bool NonNegativeProfiles() const { return m_bNonNegProfiles != 0; }
  ULONG GetClosureChoice() const { return m_uClosure; }

  bool SetOffsetVector(NVectorFloat* a) { return m_Own[kChildOffset].Assign(a); }
  bool SetFactorVector(NVectorFloat* a) { return m_Own[kChildFactor].Assign(a); }
  bool SetSourceProfiles(NVectorFloat* a) { return m_Own[kChildProfiles].Assign(a); }
  NVectorFloat* GetArray(ULONG c) const { return c < kChildCount ? m_Own[c].As<NVectorFloat>() : nullptr; }

  // "1" to "N"; null and error 20000 "Source index (%i) is out of range."
  // outside 1 to N.
  const char* GetSubResultName(ULONG source);
  // "Closure Choice: %s\r\n", "Non-negativity constraints: %s\r\n",
  // "Unimodality constraints: %s"; built once. A closure choice beyond the
  // table reads "Illegal value=n".
  const char* GetConstraintsText();

  // ---- entries ----
  SLOT_RECORD_ENTRIES(ModelALS);
  static void DestroyOwn(TagRef* self);
  static bool DescribeEntry(ModelBase* self, ByteBuffer* out);

  // ---- fields after the ModelBase fields ----
  ULONG m_uNumSources;
  BYTE m_bUniAmounts;
  BYTE m_bNonNegAmounts;
  ULONG m_uClosure;
  BYTE m_bUniProfiles;
  BYTE m_bNonNegProfiles;
  ChildSlot m_Own[kChildCount];
  ChildSlot m_SourceNames;  // built on first request; not a child
  char* m_pszConstraints;
  BYTE m_bFlagOutOfRange = 0;  // a stored flag byte read was neither 0 nor 1
};
