// AiaIO: AIA/ANDI chromatograms, which are netCDF files (file type 5,
// extension "cdf").
//
// The netCDF library (NetCdfLibrary) reads and writes the file, and what
// it holds is copied into a netCDF model
// (NetCdfModel, type 36) that the data set keeps as its edttNCDF_BUFFER
// payload. The data nodes are derived from that model:
//   edttNCDF_BUFFER     the model of the file
//   edttNAME_DEFINED    one float per float scalar variable, named after it
//                       ("actual_sampling_interval" ...)
//   edttMETA_DATA       "TimeStamps" (six USHORTs: year, month, day, hour,
//                       minute, second) and "GMT_Offset" (one string), from
//                       "injection_date_time_stamp"
//   edttXVAR_DATA       floats [values][1]: what the load option chose
//     edttVAR_NAMES     the x axis (raw data) or the peak names
//   edttYVAR_DATA       retention-time markers (option 256), with names
//   edttSAMP_NAMES      "sample_name", else the file's name
// Load options (AND kOptionMask): 8 peak areas, 16 peak heights, 32 named
// peak areas, 64 named peak heights, 256 raw data with retention-time
// markers, anything else the raw data ("ordinate_values"). Values are read
// as their netCDF type gives them and stored as floats; a float at or above
// the netCDF fill value becomes 0. Peak rows and values never reach past
// what their variable holds. The header of a classic file is checked
// against the file's size before the library opens it (NetCdfHeader.h),
// and what a model of such a file holds cannot pass the file's size.
//
// A save writes one netCDF file per sample: the storage's own file for
// sample 1, then base + N, base + N-1 .. base + 2 (the counter zero-padded
// to the digits of N) for samples N .. 2. The model is the data set's own,
// brought up to date with the data (GenModifiedBuff), or a new one
// (GenNewBuff) for data that did not come from a netCDF file; either way
// each file's "sample_name" is its sample's name in the data set, when the
// data set names its samples. With save option 128 the data set's model is
// written as it is.
#pragma once

#include <string>

#include "warehouse/BaseIO.h"
#include "warehouse/formats/NetCdfLibrary.h"

class NArray;
class NetCdfModel;
struct NetCdfVariable;

class AiaIO : public BaseIO {
 public:
  static constexpr ULONG kPeakAreas = 8;
  static constexpr ULONG kPeakHeights = 16;
  static constexpr ULONG kNamedPeakAreas = 32;
  static constexpr ULONG kNamedPeakHeights = 64;
  static constexpr ULONG kRawWithMarkers = 256;
  static constexpr ULONG kOptionMask = 0x179;
  // Save option: write the data set's model as it is.
  static constexpr ULONG kSaveHeldModel = 128;
  // The netCDF fill value of floats.
  static constexpr float kFillValue = 9.969209968386869e36f;
  // The most dimensions, variables and attributes (each list) a file may
  // announce.
  static constexpr int kMaxDimensions = 1024;
  static constexpr int kMaxVariables = 8192;
  static constexpr int kMaxAttributes = 8192;

  // Loads the netCDF library; its failure is declared here, and every load
  // or save then fails.
  explicit AiaIO(Storage* storage);
  ~AiaIO() override;

  bool Load(ULONG flags) override;
  // Time stamps as class variables "!Year" .. "!Second", then the default
  // naming; false (and a log message) without X data.
  bool QuorlanePostLoad(ULONG flags) override;
  // Class variables "!Year" .. "!Second" back into the time stamps.
  bool QuorlanePreSave(ULONG flags) override;
  bool Save(ULONG flags) override;

  const NetCdfLibrary& Library() const { return m_library; }

  // The detector extremes' rounding: the value printed "% #08.8f", its
  // first significant digit moved one step away from zero (raise of a
  // positive or lowering of a negative value) or toward it, the digits
  // after it zeroed: 123.4 raised gives 200, 5.5 lowered 4, 9.5 raised 10.
  static double LeadingDigitStep(double value, bool raise);

 private:
  // The bodies of the four operations, which run them with a container
  // that cannot grow turned into error 10151 and a failure.
  bool LoadSteps(ULONG flags);
  bool PostLoadSteps(ULONG flags);
  bool PreSaveSteps();
  bool SaveSteps(ULONG flags);

  // ---- load ----
  bool LoadDataSet();
  // The model of an open file, holding at most `limit` bytes of data and
  // attribute values; scalar floats are committed on the way. Null on any
  // failure (nothing declared).
  NetCdfModel* ReadModel(int id, ULONGLONG limit);
  // Adds the attribute values' bytes to `held`, which must stay within
  // `limit`.
  bool ReadAttributes(int id, int varId, int count, NetCdfModel* model, NetCdfVariable* var, ULONGLONG limit,
                      ULONGLONG* held);
  // "dataset_completeness" and "aia_template_revision", when present; a
  // value no AIA chromatogram holds is refused naming the file, the
  // attribute and its value.
  bool PassesChecks(const NetCdfModel* model) const;
  bool StoreTimeStamps(const std::string& text);
  bool CreateSampleName(const NetCdfModel* model);
  // Stores the data as the data set's child of the label and the names
  // below it (each replacing), then releases both; false when either is
  // missing or a commit failed.
  bool CommitWithNames(LONG label, TagRef* data, TagRef* names);
  NetCdfModel* HeldModel();
  bool ExtractRawData();
  bool ExtractPeak(const char* variable, bool named);
  bool ExtractWithMarkers();

  // ---- save ----
  // The six time stamps (and GMT offset) as the injection stamp text.
  bool TimeStampText(std::string* text);
  NArray* XData();
  NetCdfModel* GenNewBuff();
  NetCdfModel* GenModifiedBuff(const NetCdfModel* old);
  // One file (`path` as the storage names it, `hostPath` as the system
  // does); false after its errors were declared. Never throws.
  // Writes one file through a replacement file; `newFile`: the storage's
  // file not yet saved, which replaces nothing that took its name.
  bool WriteFile(NetCdfModel* model, const std::string& path, const std::string& hostPath, bool newFile);
  bool DefineAndPut(int id, NetCdfModel* model);

  NetCdfLibrary m_library;
};
