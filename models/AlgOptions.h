// AlgOptions: the run options of an algorithm as a tagged record (TagRef.h)
// in the warehouse. A run turns the caller's ROpt<Alg>struct record
// (interfaces/AlgOptionRecords.h) into the algorithm's option set, stores
// it on the run's options node and later reads the values back out as the
// same record (GetRecord).
//
// Every option set carries three data references (tagged, empty after
// construction): 0 the run's preprocessing recipe (TransformOptions), 1 a
// further reference, 2 the alignment anchors computed by a run whose recipe
// aligns. Option sets live only in memory: the base part only, no
// children; the native file reader refuses their codes.
//
//   type  class                 record           defaults (others 0)
//   26    ALSOptions            ROptALSstruct    60 iterations, tolerance 0.1
//   27    SMCROptions           ROptSMCRstruct
//   28    CLSOptions            ROptCLSstruct    probability 0.95
//   29    HCAOptions            ROptHCAstruct    vbLinkSamples -1
//   30    KNNOptions            ROptKNNstruct
//   31    PCAOptions            ROptPCAstruct    probability 0.95
//   32    PCROptions            ROptPCRstruct    probability 0.95
//   33    PLSOptions            ROptPLSstruct    probability 0.95
//   34    SIMCAOptions          ROptSIMCAstruct  probability 0.95
//   35    WarehouseDataOptions  none             (the data references only)
//   41    PLSDAOptions          ROptPLSDAstruct  probability 0.95
//
// A set built from a null record keeps its defaults; GetRecord into a null
// record does nothing. PCAOptions keeps neither the magic number nor the
// structure version of its record: the Q-threshold flag is taken only
// behind the magic number with version 1 or later (version 0 keeps the
// default 0; another magic number gives 0), and GetRecord writes the magic
// number and version 1.
#pragma once

#include "core/ChildSlot.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/AlgOptionRecords.h"
#include "models/TransformOptions.h"

class AlgOptions : public TagRef {
 public:
  enum : ULONG { kSlotTransform = 0, kSlotData1 = 1, kSlotAnchors = 2, kSlots = 3 };

  // TagRef base with the type code; the three references empty.
  explicit AlgOptions(ULONG type);

  // The references (null when empty).
  TransformOptions* GetTransformOptions() const { return m_Data[kSlotTransform].As<TransformOptions>(); }
  TagRef* GetDataSlot1() const { return m_Data[kSlotData1].Object(); }
  TagRef* GetDataSlot2() const { return m_Data[kSlotAnchors].Object(); }
  // Checked tagged assignment (null empties the reference; an object of
  // another type than the one held is refused).
  bool SetTransformOptions(TransformOptions* recipe) { return m_Data[kSlotTransform].Assign(recipe); }
  bool SetDataSlot1(TagRef* object) { return m_Data[kSlotData1].Assign(object); }
  bool SetDataSlot2(TagRef* object) { return m_Data[kSlotAnchors].Assign(object); }

  // Releases the three references, then the base Destroy.
  static bool DestroyEntry(TagRef* self);

  // ---- fields after the TagRef fields ----
  ChildSlot m_Data[kSlots];
};

// An option set whose values are those of its record, in record order.
// `Derived` gives the defaults (static Record Defaults()).
template <class Derived, class Record, ULONG Type>
class RecordOptions : public AlgOptions {
 public:
  using RecordType = Record;
  static constexpr ULONG kType = Type;

  RecordOptions() : AlgOptions(Type), m_Values(Derived::Defaults()) {}
  // The defaults, then every value of `record` (none for null).
  explicit RecordOptions(const Record* record) : RecordOptions() {
    if (record != nullptr) m_Values = *record;
  }
  // Every value into `record`, in record order; nothing for null.
  void GetRecord(Record* record) const {
    if (record != nullptr) *record = m_Values;
  }
  const Record& Values() const { return m_Values; }
  Record& Values() { return m_Values; }

  // ---- fields after the AlgOptions fields ----
  Record m_Values;
};

class ALSOptions : public RecordOptions<ALSOptions, ROptALSstruct, TAGREF_TYPE_ALS_OPTIONS> {
 public:
  using RecordOptions::RecordOptions;
  static constexpr LONG kDefaultIterations = 60;
  static constexpr float kDefaultTolerance = 0.1f;
  static ROptALSstruct Defaults() {
    ROptALSstruct r{};
    r.lMaxIterationsToConverge = kDefaultIterations;
    r.fConvergenceTolerance = kDefaultTolerance;
    return r;
  }
};

class SMCROptions : public RecordOptions<SMCROptions, ROptSMCRstruct, TAGREF_TYPE_SMCR_OPTIONS> {
 public:
  using RecordOptions::RecordOptions;
  static ROptSMCRstruct Defaults() { return ROptSMCRstruct{}; }
};

// The modelling probability of a new option set.
inline constexpr float kDefaultModelingProb = 0.95f;

class CLSOptions : public RecordOptions<CLSOptions, ROptCLSstruct, TAGREF_TYPE_CLS_OPTIONS> {
 public:
  using RecordOptions::RecordOptions;
  static ROptCLSstruct Defaults() {
    ROptCLSstruct r{};
    r.fModelingProb = kDefaultModelingProb;
    return r;
  }
};

class HCAOptions : public RecordOptions<HCAOptions, ROptHCAstruct, TAGREF_TYPE_HCA_OPTIONS> {
 public:
  using RecordOptions::RecordOptions;
  static ROptHCAstruct Defaults() {
    ROptHCAstruct r{};
    r.vbLinkSamples = VARIANT_TRUE;
    return r;
  }
};

class KNNOptions : public RecordOptions<KNNOptions, ROptKNNstruct, TAGREF_TYPE_KNN_OPTIONS> {
 public:
  using RecordOptions::RecordOptions;
  static ROptKNNstruct Defaults() { return ROptKNNstruct{}; }
};

class PCAOptions : public RecordOptions<PCAOptions, ROptPCAstruct, TAGREF_TYPE_PCA_OPTIONS> {
 public:
  PCAOptions() = default;
  // The first seven values; the Q-threshold flag by the magic number and
  // version rules above.
  explicit PCAOptions(const ROptPCAstruct* record);
  // Every value, the magic number and version 1.
  void GetRecord(ROptPCAstruct* record) const;
  static ROptPCAstruct Defaults() {
    ROptPCAstruct r{};
    r.fModelingProb = kDefaultModelingProb;
    return r;
  }
};

// The factor-based regressions: probability 0.95, OSC tolerance 0.0.
template <class Derived, class Record, ULONG Type>
class RegressionOptions : public RecordOptions<Derived, Record, Type> {
 public:
  using RecordOptions<Derived, Record, Type>::RecordOptions;
  static Record Defaults() {
    Record r{};
    r.fModelingProb = kDefaultModelingProb;
    r.fOSCtolerance = 0.0f;
    return r;
  }
};

class PCROptions : public RegressionOptions<PCROptions, ROptPCRstruct, TAGREF_TYPE_PCR_OPTIONS> {
 public:
  using RegressionOptions::RegressionOptions;
};

class PLSOptions : public RegressionOptions<PLSOptions, ROptPLSstruct, TAGREF_TYPE_PLS_OPTIONS> {
 public:
  using RegressionOptions::RegressionOptions;
};

class PLSDAOptions : public RegressionOptions<PLSDAOptions, ROptPLSDAstruct, TAGREF_TYPE_PLSDA_OPTIONS> {
 public:
  using RegressionOptions::RegressionOptions;
};

class SIMCAOptions : public RecordOptions<SIMCAOptions, ROptSIMCAstruct, TAGREF_TYPE_SIMCA_OPTIONS> {
 public:
  using RecordOptions::RecordOptions;
  static ROptSIMCAstruct Defaults() {
    ROptSIMCAstruct r{};
    r.fModelingProb = kDefaultModelingProb;
    return r;
  }
};

// The options object of a data subset built for a run: the data references
// only.
class WarehouseDataOptions : public AlgOptions {
 public:
  WarehouseDataOptions() : AlgOptions(TAGREF_TYPE_DW_DATA_OPTIONS) {}
};
