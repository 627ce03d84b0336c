// AiaIO: loading AIA/ANDI netCDF chromatograms through the netCDF library
// into a netCDF model and the data nodes derived from it, and writing the
// data back as one netCDF file per sample.
#include "warehouse/formats/AiaIO.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/OriginStamp.h"
#include "platwin/win32.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"
#include "warehouse/WarehouseCodes.h"
#include "warehouse/formats/NetCdfHeader.h"
#include "warehouse/formats/NetCdfModel.h"
#include "warehouse/formats/ReplacementFile.h"

namespace {

// A byte count or offset as the messages take it (32 bits; larger ones
// show as the largest).
ULONG MessageBytes(ULONGLONG n) { return n > 0xFFFFFFFFull ? 0xFFFFFFFFul : static_cast<ULONG>(n); }


// These node names tie the time stamp's round trip together. StoreTimeStamps files the six numbers
// and the offset under META_DATA, PostLoadSteps spreads the numbers into class variables,
// PreSaveSteps collects them again, and TimeStampText joins them for the file. Changing a name
// cuts off data sets stored under the old one.
constexpr char kTimeStamps[] = "TimeStamps";
constexpr char kGmtOffset[] = "GMT_Offset";
constexpr char kOrdinates[] = "ordinate_values";
constexpr char kInjectionStamp[] = "injection_date_time_stamp";
// The index of a name is also the index of its element in the TimeStamps vector, on load as well
// as before a save. Reordering the names would therefore swap the stamp's fields.
constexpr const char* kStampNames[6] = {"!Year", "!Month", "!Day", "!Hour", "!Minute", "!Second"};

// The variables of the peak table, which a rebuilt file leaves out.
constexpr const char* kPeakTable[] = {
    "peak_retention_time", "peak_start_time", "peak_end_time", "peak_width", "peak_area", "peak_area_percent",
    "peak_height", "peak_height_percent", "peak_asymmetry", "baseline_start_time", "baseline_start_value",
    "baseline_stop_time", "baseline_stop_value", "peak_start_detection_code", "peak_stop_detection_code",
    "migration_time", "peak_area_square_root", "manually_reintegrated_peaks", "error_log", "peak_name",
    "peak_amount", "retention_index", "peak_efficiency"};

// The comparison is exact and case-sensitive. GenModifiedBuff uses it to skip variables while
// copying, and puts the peak area or height back itself when that is the data variable.
bool IsPeakTableVariable(const char* name) {
  for (const char* p : kPeakTable) {
    if (std::strcmp(p, name) == 0) return true;
  }
  return false;
}

// Deletes a record only if nothing has tagged it, so the code calls this after a commit whether
// the commit worked or not. A record that the tree has tagged survives, and a null pointer is
// accepted.
void Release(TagRef* record) {
  if (record != nullptr) record->DeleteIfUntagged();
}

// A model under construction, released when it is not handed on.
struct ReleaseModel {
  void operator()(NetCdfModel* model) const { Release(model); }
};
using OwnedModel = std::unique_ptr<NetCdfModel, ReleaseModel>;

// A new model; null (error 10151 declared under the source) when heap 3 is
// full.
NetCdfModel* NewModel(const char* source) {
  auto* model = new NetCdfModel;
  if (model == nullptr) err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
  return model;
}

// Runs a step; a container that cannot grow ends it as a failure (false or
// null) with error 10151 declared under the source.
template <class Step>
auto Guarded(const char* source, Step step) -> decltype(step()) {
  // Only a failed allocation is turned into a failure value; any other exception passes through.
  // The step's result type must have an empty value, which is why the steps return a bool or a
  // pointer.
  try {
    return step();
  } catch (const std::bad_alloc&) {
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return {};
  }
}

// Value i of a variable as its type gives it.
double NumberAt(const NetCdfVariable* var, ULONG i) {
  const ULONG size = NetCdfTypeSize(var->type);
  // Callers must have bounded the index already. An unknown type has size 0 and trips the
  // assertion before the switch, where the default branch would read it as a double.
  VM_ASSERT(size != 0 && (static_cast<ULONGLONG>(i) + 1) * size <= var->dataSize);
  const BYTE* p = var->data + static_cast<size_t>(i) * size;
  switch (var->type) {
    // Bytes are signed and characters unsigned here: the stored byte 0xFF reads as -1 from a byte
    // variable and as 255 from a character variable.
    case kNcByte: return static_cast<signed char>(*p);
    case kNcChar: return *p;
    case kNcShort: {
      // The value is copied out with memcpy because the data is a plain byte buffer, and reading
      // it through a pointer of another type would break the language's aliasing and alignment
      // rules.
      SHORT v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case kNcLong: {
      LONG v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case kNcFloat: {
      float v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    default: {
      double v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
  }
}

// Value i as a float (a float exactly as stored).
float FloatAt(const NetCdfVariable* var, ULONG i) {
  // Floats skip the detour through double and the narrowing step. This branch has no assertion of
  // its own, so the caller's bound on the index is the only one.
  if (var->type == kNcFloat) {
    float v;
    std::memcpy(&v, var->data + static_cast<size_t>(i) * sizeof v, sizeof v);
    return v;
  }
  return nconv::NarrowToFloat(NumberAt(var, i));
}

// Stores a float as element i of a variable, in the variable's type
// (integers truncated toward zero and saturated).
void StoreFloat(NetCdfVariable* var, ULONG i, float value) {
  const ULONG size = NetCdfTypeSize(var->type);
  VM_ASSERT(size != 0 && (static_cast<ULONGLONG>(i) + 1) * size <= var->dataSize);
  BYTE* p = var->data + static_cast<size_t>(i) * size;
  // Truncation happens once, and the integer branches then clamp to their own range. For example
  // 300.7 becomes 300, stored as 127 in a byte, 255 in a character and 300 in a short, while -5.9
  // becomes -5 and is stored as 0 in a character.
  const LONG whole = nconv::TruncToInt32(value);
  switch (var->type) {
    case kNcByte: *p = static_cast<BYTE>(static_cast<signed char>(std::clamp<LONG>(whole, -128, 127))); break;
    case kNcChar: *p = static_cast<BYTE>(std::clamp<LONG>(whole, 0, 255)); break;
    case kNcShort: {
      const auto v = static_cast<SHORT>(std::clamp<LONG>(whole, -32768, 32767));
      std::memcpy(p, &v, sizeof v);
      break;
    }
    case kNcLong: std::memcpy(p, &whole, sizeof whole); break;
    case kNcFloat: std::memcpy(p, &value, sizeof value); break;
    default: {
      const double v = value;
      std::memcpy(p, &v, sizeof v);
      break;
    }
  }
}

// Anything at or above the fill value counts as no measurement and becomes 0. A NaN fails the
// comparison and passes through unchanged.
float FillZeroed(float v) { return v >= AiaIO::kFillValue ? 0.0f : v; }

// The first value of a variable as a float; 0 when it is missing or empty.
float FirstValueOf(const NetCdfModel* model, const char* name) {
  const NetCdfVariable* var = model->FindVariableByName(name);
  // The size test also covers a variable that exists but holds less than one whole element.
  // Callers cannot tell a missing variable from a stored 0, so an absent sampling interval reads
  // as an interval of 0.
  return var != nullptr && var->dataSize >= NetCdfTypeSize(var->type) ? FloatAt(var, 0) : 0.0f;
}

ULONG DimensionSize(const NetCdfModel* model, const char* name) {
  const NetCdfDimension* dim = model->FindDimensionByName(name);
  return dim != nullptr ? dim->size : 0;
}

// The text of a character attribute (empty for none or a numeric one).
std::string TextOf(const NetCdfAttribute* att) {
  if (att == nullptr || att->type != kNcChar) return {};
  // One byte more than the attribute's length leaves room for the terminating NUL. The resize
  // below then cuts the string at its first NUL, so padding inside the attribute does not become
  // part of the text.
  std::string out(static_cast<size_t>(att->length) + 1, '\0');
  NetCdfModel::AttributeText(att, out.data(), att->length + 1);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string WithoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The rows of "peak_name" (characters, [peak_number, width]), each cut at
// its first NUL and without trailing blanks; only whole rows within the
// variable's data. `present` is false when there is no usable variable.
struct PeakNames {
  bool present = false;
  std::vector<std::string> rows;
};

PeakNames PeakNamesOf(const NetCdfModel* model) {
  PeakNames names;
  const NetCdfVariable* var = model->FindVariableByName("peak_name");
  // The width test also protects the division below from a zero second dimension.
  if (var == nullptr || var->type != kNcChar || var->numDims != 2 || var->dims[1]->size == 0) return names;
  names.present = true;
  const ULONG width = var->dims[1]->size;
  // Integer division drops an incomplete last row: 100 bytes at a width of 32 give 3 rows, and the
  // remaining 4 bytes are ignored.
  const ULONG rows = var->dataSize / width;
  for (ULONG r = 0; r < rows; ++r) {
    const auto* row = reinterpret_cast<const char*>(var->data) + static_cast<size_t>(r) * width;
    // A row that fills its whole width has no NUL, so the search stops at the width and the row's
    // end serves as the end of the text.
    const auto* end = static_cast<const char*>(std::memchr(row, '\0', width));
    names.rows.push_back(WithoutTrailingBlanks(std::string(row, end != nullptr ? end : row + width)));
  }
  return names;
}

// Floats as a matrix of n variables x 1 sample, or as a vector; null when
// it cannot be made.
NVectorFloat* FloatColumn(const std::vector<float>& values, bool matrix = true) {
  const auto n = static_cast<ULONG>(values.size());
  auto* x = matrix ? new NVectorFloat(2, n, 1) : new NVectorFloat(1, n);
  if (x == nullptr) return nullptr;
  // A high mark other than n shows that the array did not get its storage, and copying into it
  // would write out of bounds.
  if (x->GetHighMark(0) != n) {
    x->DeleteIfUntagged();
    return nullptr;
  }
  if (n > 0) std::memcpy(x->GetData(), values.data(), n * sizeof(float));  // row-major, one sample
  return x;
}

NStringChar* TextColumn(const std::vector<std::string>& texts) {
  auto* names = new NStringChar(1, static_cast<ULONG>(texts.size()));
  if (names == nullptr) return nullptr;
  for (ULONG i = 0; i < texts.size(); ++i) {
    // A failed element discards the whole array, so callers get either a complete set of names or
    // null, never a set with gaps that no longer lines up with its data.
    if (!names->Set(texts[i].c_str(), i)) {
      names->DeleteIfUntagged();
      return nullptr;
    }
  }
  return names;
}

// Arrays whose elements read as floats and doubles.
NArray* NumericArray(TagRef* data, ULONG dims) {
  // Checks the type code before the cast, because the tree hands out plain TagRef pointers, and
  // then the number of dimensions, because callers index with exactly that many subscripts. Null,
  // another type and another shape all give null.
  if (data == nullptr) return nullptr;
  const ULONG type = data->GetType();
  const bool numeric = type == TAGREF_TYPE_NVECTOR_FLOAT || type == TAGREF_TYPE_NVECTOR_DOUBLE ||
                       type == TAGREF_TYPE_NVECTOR_INT || type == TAGREF_TYPE_NVECTOR_USHORT;
  auto* array = numeric ? static_cast<NArray*>(data) : nullptr;
  return array != nullptr && array->GetNumDims() == dims ? array : nullptr;
}

float XValue(NArray* x, ULONG variable, ULONG sample) {
  const ULONG index[2] = {variable, sample};
  return NVectorFloat::GetFrom(x, index, 2);
}

// A float scalar variable holding the value.
NetCdfVariable* FloatScalar(LONG id, const char* name, float value) {
  NetCdfVariable* var = NetCdfModel::MakeVariable(id, name, kNcFloat);
  if (var == nullptr || !NetCdfModel::ShapeVariable(var, nullptr, 0)) {
    NetCdfModel::FreeVariable(var);
    return nullptr;
  }
  StoreFloat(var, 0, value);
  return var;
}

// A variable shaped like `like` holding sample j of X in its type.
NetCdfVariable* SampleVariable(const NetCdfVariable* like, NArray* x, ULONG sample) {
  // The caller owns the new variable until a model takes it. The template must already have its
  // final length, as every element is read from X by its index: GenModifiedBuff resizes the
  // dimension before it gets here.
  NetCdfVariable* var = NetCdfModel::MakeVariable(like->id, like->name, like->type);
  if (var == nullptr || !NetCdfModel::ShapeVariable(var, like->dims, static_cast<ULONG>(like->numDims))) {
    NetCdfModel::FreeVariable(var);
    return nullptr;
  }
  const ULONG n = NetCdfModel::ElementCount(var);
  for (ULONG i = 0; i < n; ++i) StoreFloat(var, i, XValue(x, i, sample));
  return var;
}

// The sample names of a data set (a one-dimensional string array), or null.
NStringChar* SampleNamesIn(TagRef* found) {
  return found != nullptr && found->GetType() == TAGREF_TYPE_NSTRING_CHAR &&
                 static_cast<NStringChar*>(found)->GetNumDims() == 1
             ? static_cast<NStringChar*>(found)
             : nullptr;
}

// Null means that there is no name array, that the array is shorter than the samples, or that the
// element is unset. The text stays in the array, so it must not be used after the array is gone.
const char* SampleNameAt(NStringChar* names, ULONG j) {
  return names != nullptr && j < names->GetHighMark(0) ? *names->Ref(j) : nullptr;
}

// The samples' names and values: with names, the global "sample_name" is
// the first sample's; samples 1..m-1 of X become pending variables shaped
// like the data variable, each with its own "sample_name" when it has one
// (a save's next file takes it over).
bool AddSamples(NetCdfModel* model, NArray* x, ULONG m, NStringChar* names) {
  // With no name array the global "sample_name" is left as it is, which in GenModifiedBuff is the
  // one copied from the loaded file. With an array whose first name is unset, it is overwritten
  // with an empty text.
  if (names != nullptr) {
    const char* first = SampleNameAt(names, 0);
    if (!model->SetGlobalText("sample_name", first != nullptr ? first : "")) return false;
  }
  for (ULONG j = 1; j < m; ++j) {
    // Relies on DataVariable, so SelectDataVariable must have run on this model first.
    NetCdfVariable* pending = SampleVariable(model->DataVariable(), x, j);
    const char* name = SampleNameAt(names, j);
    NetCdfAttribute* att =
        pending != nullptr && name != nullptr ? NetCdfModel::MakeTextAttribute("sample_name", name) : nullptr;
    if (att != nullptr) model->AddAttribute(pending, att);
    // An attribute that could not be made counts as a failure only when the sample has a name. On
    // each of these failures the variable still belongs to this function, which frees it before
    // returning.
    if (pending == nullptr || (name != nullptr && att == nullptr) || !model->AddVariable(pending, true)) {
      NetCdfModel::FreeVariable(pending);
      return false;
    }
  }
  return true;
}

// Gives `dim` the size n; the variables whose first dimension it is keep
// their leading rows (new rows are zero). A variable that has it elsewhere
// cannot follow: false.
bool ResizeDimension(NetCdfModel* model, NetCdfDimension* dim, ULONG n) {
  if (dim->size == n) return true;
  // All variables are checked before the size changes, so this refusal leaves the model untouched.
  // A failure further down does not: the dimension and some variables may have changed by then,
  // and the caller has to drop the model.
  for (const NetCdfVariable* v = model->Variables(); v != nullptr; v = v->next) {
    for (LONG k = 1; k < v->numDims; ++k) {
      if (v->dims[k] == dim) return false;
    }
  }
  const ULONG old = dim->size;
  dim->size = n;
  for (NetCdfVariable* v = model->Variables(); v != nullptr; v = v->next) {
    if (v->numDims == 0 || v->dims[0] != dim) continue;
    ULONG bytes = 0;
    if (!NetCdfModel::ExpectedSize(v, nullptr, &bytes)) return false;
    BYTE* data = bytes > 0 ? static_cast<BYTE*>(TagRef::TagRefMalloc(bytes)) : nullptr;
    if (bytes > 0 && data == nullptr) return false;
    // One row is the data of one index of the first dimension.
    const ULONGLONG row = n > 0 ? bytes / n : 0;
    // For a float variable of 4 rows by 3 columns that grows to 6 rows, the new size is 72 bytes,
    // a row is 12 bytes and the first 48 bytes are kept. When it shrinks to 2 rows, 24 of the old
    // 48 bytes are kept.
    const ULONGLONG keep = row * std::min(old, n);
    if (keep > 0) std::memcpy(data, v->data, static_cast<size_t>(keep));
    TagRef::TagRefFree(v->data);
    v->data = data;
    v->dataSize = bytes;
  }
  return true;
}

// The digits of a positive count.
int DigitsOf(ULONG n) {
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

// Loading the library may fail without any report here. LoadSteps and SaveSteps ask IsLoaded
// before they go on, and they report the failure.
AiaIO::AiaIO(Storage* storage) : BaseIO(storage) { m_library.Load("Storvik AiaIO::AiaIO"); }

AiaIO::~AiaIO() = default;

// ---- load -------------------------------------------------------------------------------

bool AiaIO::Load(ULONG flags) {
  return Guarded("Storvik AiaIO::Load", [&] { return LoadSteps(flags); });
}

// Runs in two stages. LoadDataSet first reads the whole file into a model and commits it; the
// option then decides which extraction derives X, names and markers from that held model. No
// extraction touches the file again.
bool AiaIO::LoadSteps(ULONG flags) {
  static const char kSource[] = "Storvik AiaIO::Load";
  if (GetStream() == nullptr || GetForest() == nullptr || !m_library.IsLoaded()) {
    ReportLoadFailure(kSource);
    return false;
  }
  // The old contents go before the new file is read, so a load that fails later does not bring the
  // earlier data set back.
  if (!ClearRoot() || EnsureRootLabel(edttDATASET) != edttDATASET) {
    ReportLoadFailure(kSource);
    return false;
  }
  if (!LoadDataSet()) return false;
  // Only the masked option bits choose the extraction, and a value without a case of its own loads
  // the raw chromatogram.
  switch (flags & kOptionMask) {
    case kPeakAreas: return ExtractPeak("peak_area", false);
    case kPeakHeights: return ExtractPeak("peak_height", false);
    case kNamedPeakAreas: return ExtractPeak("peak_area", true);
    case kNamedPeakHeights: return ExtractPeak("peak_height", true);
    case kRawWithMarkers: return ExtractWithMarkers();
    default: return ExtractRawData();
  }
}

// Works in a fixed order: check the header through the storage's stream, suspend the storage, let
// the library open the file by its name, build the model, close, resume, and only then check and
// commit. The header check needs the stream, so it cannot move behind the suspension.
bool AiaIO::LoadDataSet() {
  static const char kSource[] = "Storvik AiaIO::LoadDataSet";
  const std::string name = GetFileName() != nullptr ? GetFileName() : "";
  // The library is given the host path, while messages show the name as the storage knows it.
  const std::string hostName = plat_hostpath(name.c_str());
  // A classic file holds its data: what a model of it holds cannot be more
  // than its bytes. A header that announces more than the file holds is
  // refused before the library reads it.
  const LONGLONG size = GetFileSize();
  const ULONGLONG fileSize = size > 0 ? static_cast<ULONGLONG>(size) : 0;
  NetCdfHeaderFacts facts;
  const NetCdfHeaderKind kind = CheckNetCdfHeader(GetStream(), fileSize, &facts);
  // The limit caps the bytes that ReadModel may collect for values and attributes together. For a
  // classic file of 50000 bytes it is 50000; for other kinds the file size says nothing about the
  // unpacked data, so a fixed maximum applies.
  const ULONGLONG limit = kind == NetCdfHeaderKind::kClassic ? fileSize : kNetCdfMaxValueBytes;
  if (name.empty() || !m_library.Prepare()) {
    ReportLoadFailure(kSource);
    return false;
  }
  // A classic file must hold its header and every variable's values
  // before the library reads any of them: it reads what lies beyond the
  // end of a file cut short as zeros.
  if (kind == NetCdfHeaderKind::kDamaged) {
    if (facts.cut) {
      ReportWithCounts(kSource, DWERR_CUT_IN_HEADER, {fileSize, facts.needed});
    } else {
      ReportWithCounts(kSource, DWERR_HEADER_DAMAGED, {facts.damagedAt});
    }
    return false;
  }
  if (const NetCdfExtent* beyond = VariableBeyondEnd(facts, fileSize)) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_VARIABLE_BEYOND_END, 5, ERR_PARAM_STRING, name.c_str(), ERR_PARAM_STRING,
                beyond->name.c_str(), ERR_PARAM_UNSIGNED, MessageBytes(beyond->bytes), ERR_PARAM_UNSIGNED,
                MessageBytes(beyond->begin), ERR_PARAM_UNSIGNED, MessageBytes(fileSize));
    return false;
  }
  // From here on every way out has to resume the storage, including the failed open just below.
  if (!m_pStorage->Suspend()) {
    ReportLoadFailure(kSource);
    return false;
  }
  const int id = m_library.ncopen(hostName.c_str(), kNetCdfNoWrite);
  if (id < 0) {
    ReportWithCounts(kSource, DWERR_NOT_NETCDF, {});
    m_pStorage->Resume();
    return false;
  }
  // Nothing between the suspension and the resumption may throw.
  NetCdfModel* model = Guarded(kSource, [&] { return ReadModel(id, limit); });
  // The library's handle is closed before the storage resumes, and both happen even when no model
  // came back.
  m_library.ncclose(id);
  const bool resumed = m_pStorage->Resume();
  // PassesChecks declares its own error with the offending attribute, so this path adds no general
  // load failure.
  if (model != nullptr && resumed && !PassesChecks(model)) {
    Release(model);
    return false;
  }
  // The empty META_DATA node is committed along with the model because StoreTimeStamps files its
  // records under that label.
  const bool ok = model != nullptr && resumed && Commit(edttDATASET, edttNCDF_BUFFER, model, true, nullptr) &&
                  Commit(edttDATASET, edttMETA_DATA, nullptr, true, nullptr);
  // The model may already be in the tree if only the second commit failed; Release then leaves it
  // alone, and deletes it if nothing took it.
  if (!ok) {
    Release(model);
    ReportLoadFailure(kSource);
    return false;
  }
  // A stamp of another form leaves the data set without time stamps.
  if (const NetCdfAttribute* stamp = model->FindAttribute(nullptr, kInjectionStamp)) StoreTimeStamps(TextOf(stamp));
  return true;
}

// Copies the open file into a new model: dimensions, then each variable with its values and
// attributes, then the global attributes. Any inconsistency gives null, and the owner pointer
// drops what was built so far. The library's counts, ids and sizes are checked before they index
// or allocate anything.
NetCdfModel* AiaIO::ReadModel(int id, ULONGLONG limit) {
  int dims = 0, vars = 0, atts = 0, recordDim = -1;
  if (m_library.ncinquire(id, &dims, &vars, &atts, &recordDim) < 0 || dims < 0 || dims > kMaxDimensions ||
      vars < 0 || vars > kMaxVariables || atts < 0 || atts > kMaxAttributes) {
    return nullptr;
  }
  OwnedModel model(NewModel("Storvik AiaIO::LoadDataSet"));
  if (model == nullptr) return nullptr;
  ULONGLONG held = 0;  // bytes of data and attribute values
  // Indexed by the library's dimension id, so that the dimension ids of a variable can be turned
  // into the model's own records.
  std::vector<NetCdfDimension*> byId(static_cast<size_t>(dims));
  for (int d = 0; d < dims; ++d) {
    char name[kNetCdfLibraryNameBytes] = {};
    long size = 0;
    if (m_library.ncdiminq(id, d, name, &size) < 0 || size < 0 || static_cast<unsigned long>(size) > 0xFFFFFFFFul) {
      return nullptr;
    }
    name[kNetCdfLibraryNameBytes - 1] = '\0';
    NetCdfDimension* dim = NetCdfModel::MakeDimension(d, name, static_cast<ULONG>(size));
    if (dim == nullptr) return nullptr;
    model->AddDimension(dim);
    byId[static_cast<size_t>(d)] = dim;
  }
  const long start[kNetCdfMaxDims] = {};
  for (int v = 0; v < vars; ++v) {
    char name[kNetCdfLibraryNameBytes] = {};
    int type = 0, numDims = 0, numAtts = 0;
    int dimIds[kNetCdfLibraryMaxVarDims] = {};
    // The id buffer has room for the library's largest variable, but the model holds fewer
    // dimensions, so a variable with too many is refused. The library's element size must equal
    // the model's, since the library writes straight into buffers sized by the model.
    if (m_library.ncvarinq(id, v, name, &type, &numDims, dimIds, &numAtts) < 0 || numDims < 0 ||
        numDims > static_cast<int>(kNetCdfMaxDims) || numAtts < 0 || numAtts > kMaxAttributes ||
        m_library.nctypelen(type) != static_cast<int>(NetCdfTypeSize(type))) {
      return nullptr;
    }
    name[kNetCdfLibraryNameBytes - 1] = '\0';
    NetCdfDimension* shape[kNetCdfMaxDims] = {};
    long count[kNetCdfMaxDims] = {};
    for (int k = 0; k < numDims; ++k) {
      // A dimension id from the file is used as an index on the next line, so one outside the
      // known dimensions ends the load.
      if (dimIds[k] < 0 || dimIds[k] >= dims) return nullptr;
      shape[k] = byId[static_cast<size_t>(dimIds[k])];
      count[k] = static_cast<long>(shape[k]->size);
    }
    NetCdfVariable* var = NetCdfModel::MakeVariable(v, name, type);
    if (var == nullptr) return nullptr;
    // The size is known before anything is allocated.
    var->numDims = numDims;
    std::copy(shape, shape + numDims, var->dims);
    ULONG bytes = 0;
    // The running total grows with every variable and is compared before the data buffer exists.
    // With a limit of 50000, a variable of 30000 bytes passes and a second one of 30000 fails at
    // 60000.
    const bool fits = NetCdfModel::ExpectedSize(var, nullptr, &bytes) && (held += bytes) <= limit;
    // A variable without data, for example one over a dimension of size 0, is dropped from the
    // model. A later save built from this model does not contain it.
    if (fits && bytes == 0) {  // nothing to hold
      NetCdfModel::FreeVariable(var);
      continue;
    }
    // The order matters: ShapeVariable provides the buffer that ncvarget fills, and the attributes
    // are attached while the variable is still owned here, so one call frees everything on
    // failure.
    if (!fits || !NetCdfModel::ShapeVariable(var, shape, static_cast<ULONG>(numDims)) ||
        m_library.ncvarget(id, v, start, count, var->data) < 0 ||
        !ReadAttributes(id, v, numAtts, model.get(), var, limit, &held)) {
      NetCdfModel::FreeVariable(var);
      return nullptr;
    }
    model->AddVariable(var, false);
    // A scalar float is also filed in the data set under its variable's name. GenModifiedBuff
    // reads these named floats back on a save, which is how a changed value reaches the file.
    if (type == kNcFloat && numDims == 0) {
      NVectorFloat* value = FloatColumn({FloatAt(var, 0)}, false);
      const bool stored = value != nullptr && CommitName(edttDATASET, edttNAME_DEFINED, value, var->name);
      Release(value);
      if (!stored) return nullptr;
    }
  }
  if (!ReadAttributes(id, kNetCdfGlobalId, atts, model.get(), nullptr, limit, &held)) return nullptr;
  return model.release();
}

// Reads the attributes of one variable, or the global ones when no variable is given. The byte
// total is shared with the variables through the pointer, so many small attributes count against
// the same limit as the data.
bool AiaIO::ReadAttributes(int id, int varId, int count, NetCdfModel* model, NetCdfVariable* var, ULONGLONG limit,
                           ULONGLONG* held) {
  for (int a = 0; a < count; ++a) {
    char name[kNetCdfLibraryNameBytes] = {};
    int type = 0, length = 0;
    if (m_library.ncattname(id, varId, a, name) < 0) return false;
    name[kNetCdfLibraryNameBytes - 1] = '\0';
    if (m_library.ncattinq(id, varId, name, &type, &length) < 0 || length < 0 ||
        m_library.nctypelen(type) != static_cast<int>(NetCdfTypeSize(type))) {
      return false;
    }
    *held += static_cast<ULONGLONG>(length) * NetCdfTypeSize(type);
    // The attribute is made without a value, which gives it a buffer of the right size for the
    // library to fill. Over the limit nothing is allocated, and the null result ends the load.
    NetCdfAttribute* att =
        *held <= limit ? NetCdfModel::MakeAttribute(name, type, static_cast<ULONG>(length), nullptr) : nullptr;
    if (att == nullptr) return false;
    if (length > 0 && m_library.ncattget(id, varId, name, att->value) < 0) {
      NetCdfModel::FreeAttribute(att);
      return false;
    }
    model->AddAttribute(var, att);
  }
  return true;
}

// Both attributes are optional, and a file without them passes. One that is present but not of
// character type reads as an empty text, which contains no "c1", so a numeric
// "dataset_completeness" is refused.
bool AiaIO::PassesChecks(const NetCdfModel* model) const {
  const auto refuse = [this](const char* attribute, const std::string& value) {
    const char* file = GetFileName();
    err_Declare("Storvik AiaIO::LoadDataSet", ERR_SEV_ERROR, DWERR_AIA_ATTRIBUTE, 3, ERR_PARAM_STRING,
                file != nullptr ? file : "", ERR_PARAM_STRING, attribute, ERR_PARAM_STRING, value.substr(0, 64).c_str());
    return false;
  };
  if (const NetCdfAttribute* att = model->FindAttribute(nullptr, "dataset_completeness")) {
    std::string text = TextOf(att);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Case is ignored and the mark may stand anywhere, so "C1", "c1" and "C1+C2" pass while "C2"
    // alone is refused. The message quotes the text as the file has it, not the lowered copy.
    if (text.find("c1") == std::string::npos) return refuse("dataset_completeness", TextOf(att));
  }
  if (const NetCdfAttribute* att = model->FindAttribute(nullptr, "aia_template_revision")) {
    if (nconv::ParseInteger(TextOf(att).c_str()) < 1) return refuse("aia_template_revision", TextOf(att));
  }
  return true;
}

// Cuts the text at fixed positions. "20240315143000+0100" gives 2024, 3, 15, 14, 30, 0 and the
// offset "+0100". The load does not depend on the result, so false only means that stamps or
// offset are absent.
bool AiaIO::StoreTimeStamps(const std::string& text) {
  // 14 characters without an offset, or 14 and a 5-character offset.
  const size_t n = text.size();
  // Lengths of 15 to 18 are refused, because they hold more than a plain stamp but not a full
  // offset. Characters beyond the 19th are ignored.
  if (n < 19 && n != 14) return false;
  auto* stamps = new NVectorUShort(1, 6);
  if (stamps == nullptr || stamps->GetHighMark(0) != 6) {
    Release(stamps);
    return false;
  }
  static const size_t kWidths[6] = {4, 2, 2, 2, 2, 2};
  size_t at = 0;
  for (ULONG k = 0; k < 6; ++k) {
    stamps->Set(static_cast<USHORT>(nconv::ParseInteger(text.substr(at, kWidths[k]).c_str())), k);
    at += kWidths[k];
  }
  bool ok = CommitName(edttMETA_DATA, edttNAME_DEFINED, stamps, kTimeStamps);
  Release(stamps);
  const std::string offset = n >= 19 ? text.substr(14, 5) : std::string();
  if (ok && !offset.empty()) {
    NStringChar* gmt = TextColumn({offset});
    ok = gmt != nullptr && CommitName(edttMETA_DATA, edttNAME_DEFINED, gmt, kGmtOffset);
    Release(gmt);
  }
  return ok;
}

// The text attribute wins, even when it is empty. Without one, the name comes from the file: the
// last path part up to its first dot, so "data\run1.old.cdf" gives "run1".
bool AiaIO::CreateSampleName(const NetCdfModel* model) {
  static const char kSource[] = "Storvik AiaIO::CreateSampleName";
  std::string name;
  const NetCdfAttribute* att = model->FindAttribute(nullptr, "sample_name");
  if (att != nullptr && att->type == kNcChar) {
    name = TextOf(att);
  } else {
    const char* file = GetFileName();
    if (file == nullptr || *file == '\0') {
      ReportLoadFailure(kSource);
      return false;
    }
    name = file;
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    name = name.substr(0, name.find('.'));
  }
  NStringChar* names = TextColumn({name});
  const bool ok = names != nullptr && Commit(edttDATASET, edttSAMP_NAMES, names, true, nullptr);
  Release(names);
  if (!ok) ReportLoadFailure(kSource);
  return ok;
}

// Takes over both records and releases them on every path, so callers can pass freshly made
// arrays, or a null from a failed maker, straight in. The data goes first because its label is the
// parent of the names. If the names fail, the data already committed stays in the tree.
bool AiaIO::CommitWithNames(LONG label, TagRef* data, TagRef* names) {
  const bool ok = data != nullptr && names != nullptr && Commit(edttDATASET, label, data, true, nullptr) &&
                  Commit(label, edttVAR_NAMES, names, true, nullptr);
  Release(data);
  Release(names);
  return ok;
}

// The model stays the tree's property, so callers must not release it. SaveSteps reads null as a
// data set without a file model and builds a new one.
NetCdfModel* AiaIO::HeldModel() {
  TagRef* data = Get(edttDATASET, edttNCDF_BUFFER, nullptr);
  return data != nullptr && data->GetType() == TAGREF_TYPE_NETCDF_MODEL ? static_cast<NetCdfModel*>(data) : nullptr;
}

// Commits the ordinates as one sample of n variables, with the time axis as the variable names.
// The selected data variable is remembered in the model, and a later save follows it.
bool AiaIO::ExtractRawData() {
  static const char kSource[] = "Storvik AiaIO::ExtractRawData";
  NetCdfModel* model = HeldModel();
  NetCdfVariable* values = model != nullptr ? model->FindVariableByName(kOrdinates) : nullptr;
  // Never more values than the variable holds.
  const ULONG n =
      values != nullptr ? std::min(DimensionSize(model, "point_number"), NetCdfModel::ElementCount(values)) : 0;
  // Selecting also matters for saving, because GenModifiedBuff asks the old model for its data
  // variable to decide which variable receives X.
  if (n == 0 || !model->SelectDataVariable(values)) {
    ReportLoadFailure(kSource);
    return false;
  }
  std::vector<float> x, axis;
  try {
    x.resize(n);
    axis.resize(n);
  } catch (const std::bad_alloc&) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    ReportLoadFailure(kSource);
    return false;
  }
  const float delay = FirstValueOf(model, "actual_delay_time");
  const float interval = FirstValueOf(model, "actual_sampling_interval");
  // Starts one interval early because the loop adds before it stores. With a delay of 0.5 and an
  // interval of 0.25 it starts at 0.25, and the axis reads 0.5, 0.75, 1.0.
  float running = delay - interval;
  for (ULONG i = 0; i < n; ++i) {
    x[i] = FillZeroed(FloatAt(values, i));
    running += interval;
    axis[i] = running;
  }
  if (!CommitWithNames(edttXVAR_DATA, FloatColumn(x), FloatColumn(axis, false))) {
    ReportLoadFailure(kSource);
    return false;
  }
  return CreateSampleName(model);
}

// Commits one value per peak, with the peak names as variable names. The named form needs a usable
// "peak_name" variable and leaves out peaks with a blank name; the other form keeps every peak.
bool AiaIO::ExtractPeak(const char* variable, bool named) {
  const char* source = named ? "Storvik AiaIO::ExtractNamedPeak" : "Storvik AiaIO::ExtractPeak";
  NetCdfModel* model = HeldModel();
  NetCdfVariable* values = model != nullptr ? model->FindVariableByName(variable) : nullptr;
  const ULONG m =
      values != nullptr ? std::min(DimensionSize(model, "peak_number"), NetCdfModel::ElementCount(values)) : 0;
  const PeakNames rows = model != nullptr ? PeakNamesOf(model) : PeakNames();
  if (m == 0 || (named && !rows.present) || !model->SelectDataVariable(values)) {
    ReportLoadFailure(source);
    return false;
  }
  std::vector<float> x;
  std::vector<std::string> names;
  for (ULONG k = 0; k < m; ++k) {
    // The made-up name, "peak1" for the first one, holds only where the file has no row for the
    // peak. A row that exists but is blank replaces it with an empty name.
    std::string name = "peak" + std::to_string(k + 1);
    if (rows.present && k < rows.rows.size()) name = rows.rows[k];
    if (named && (k >= rows.rows.size() || name.empty())) continue;
    // Value and name are added together, after the skip above, so that entry i of one always
    // belongs to entry i of the other.
    x.push_back(FillZeroed(FloatAt(values, k)));
    names.push_back(name);
  }
  if (x.empty() || !CommitWithNames(edttXVAR_DATA, FloatColumn(x), TextColumn(names))) {
    ReportLoadFailure(source);
    return false;
  }
  return CreateSampleName(model);
}

// Does the raw extraction first and then adds the marked peaks as Y, with their names. If a later
// step fails, the load reports failure although X is already in the tree.
bool AiaIO::ExtractWithMarkers() {
  if (!ExtractRawData()) return false;
  const NetCdfModel* model = HeldModel();
  if (model == nullptr) {
    ReportLoadFailure("Storvik AiaIO::ExtractWithMarkers 1");
    return false;
  }
  const NetCdfVariable* times = model->FindVariableByName("peak_retention_time");
  if (times == nullptr) {
    err_Declare("Storvik AiaIO::ExtractWithMarkers", ERR_SEV_ERROR, DWERR_NO_MARKER_PEAKS, 0);
    return false;
  }
  const PeakNames rows = PeakNamesOf(model);
  if (!rows.present || times->dataSize == 0) {
    ReportLoadFailure("Storvik AiaIO::ExtractWithMarkers 3");
    return false;
  }
  const double delay = FirstValueOf(model, "actual_delay_time");
  const double interval = FirstValueOf(model, "actual_sampling_interval");
  // Retention times and name rows are separate variables and may differ in length, so only the
  // peaks that both cover are looked at.
  const ULONG count = std::min<ULONG>(NetCdfModel::ElementCount(times), static_cast<ULONG>(rows.rows.size()));
  std::vector<float> markers;
  std::vector<std::string> names;
  for (ULONG k = 0; k < count; ++k) {
    const double t = NumberAt(times, k);
    // The condition is written as a negated "less than" so that a NaN time is skipped together
    // with the fill values.
    if (rows.rows[k].empty() || !(t < static_cast<double>(kFillValue))) continue;
    // A zero interval gives no position to mark.
    const double marker = std::ceil((t - delay) / interval);
    // Each marker is the zero-based index of the first point at or after the peak. With a delay of
    // 0.5, an interval of 0.25 and a time of 1.1, the quotient 2.4 becomes 3, and point 3 lies at
    // 1.25. Infinite and NaN results are dropped.
    if (!std::isfinite(marker)) continue;
    markers.push_back(nconv::NarrowToFloat(marker));
    names.push_back(rows.rows[k]);
  }
  if (markers.empty()) {
    ReportLoadFailure("Storvik AiaIO::ExtractWithMarkers 4");
    return false;
  }
  if (!CommitWithNames(edttYVAR_DATA, FloatColumn(markers), TextColumn(names))) {
    ReportLoadFailure("Storvik AiaIO::ExtractWithMarkers");
    return false;
  }
  return true;
}

// ---- the steps after a load and before a save ------------------------------------------

bool AiaIO::QuorlanePostLoad(ULONG flags) {
  return Guarded("Storvik AiaIO::QuorlanePostLoad", [&] { return PostLoadSteps(flags); });
}

// Turns the stored stamp into six class variables, "!Year" to "!Second", for every sample. Without
// a usable stamp this step is skipped and the base class's step still runs; without X it fails.
bool AiaIO::PostLoadSteps(ULONG flags) {
  static const char kSource[] = "Storvik AiaIO::QuorlanePostLoad";
  NArray* x = XData();
  if (x == nullptr) {
    err_PostMessage("Storvik AiaIO::QuorlanePostLoad: the data set has no X data");
    return false;
  }
  TagRef* found = Get(edttMETA_DATA, edttNAME_DEFINED, kTimeStamps);
  if (found != nullptr && found->GetType() == TAGREF_TYPE_NVECTOR_USHORT) {
    auto* stamps = static_cast<NVectorUShort*>(found);
    const ULONG samples = x->GetHighMark(1);
    if (stamps->GetNumDims() == 1 && stamps->GetHighMark(0) >= 6) {
      auto* classes = new NVectorFloat(2, 6, samples);
      // The array must have one column per sample before the loops write to it. If it does not,
      // null is passed on below, so CommitWithNames fails while still releasing the names.
      const bool made = classes != nullptr && classes->GetHighMark(1) == samples;
      for (ULONG k = 0; made && k < 6; ++k) {
        const float value = stamps->Get(k);
        // There is one stamp for the whole data set, so each sample gets the same six values.
        for (ULONG j = 0; j < samples; ++j) classes->Set(value, k, j);
      }
      if (!made) Release(classes);
      const std::vector<std::string> names(kStampNames, kStampNames + 6);
      if (!CommitWithNames(edttCVAR_DATA, made ? classes : nullptr, TextColumn(names))) {
        ReportLoadFailure(kSource);
        return false;
      }
    }
  }
  return BaseIO::QuorlanePostLoad(flags);
}

NArray* AiaIO::XData() { return NumericArray(Get(edttDATASET, edttXVAR_DATA, nullptr), 2); }

bool AiaIO::QuorlanePreSave(ULONG /*flags*/) {
  return Guarded("Storvik AiaIO::QuorlanePreSave", [&] { return PreSaveSteps(); });
}

// Carries the class variables back into the TimeStamps vector before a save. Only missing X makes
// it fail; any trouble with the stamps returns true, and the save goes on with whatever stamp is
// there.
bool AiaIO::PreSaveSteps() {
  if (XData() == nullptr) return false;
  // Payloads still held by a storage are read now.
  Get(edttXVAR_DATA, edttVAR_NAMES, nullptr);
  Get(edttDATASET, edttYVAR_DATA, nullptr);
  Get(edttYVAR_DATA, edttVAR_NAMES, nullptr);
  NArray* classes = NumericArray(Get(edttDATASET, edttCVAR_DATA, nullptr), 2);
  TagRef* classNames = Get(edttCVAR_DATA, edttVAR_NAMES, nullptr);
  auto* names = classNames != nullptr && classNames->GetType() == TAGREF_TYPE_NSTRING_CHAR
                    ? static_cast<NStringChar*>(classNames)
                    : nullptr;
  // Which class variable holds each time stamp element.
  LONG column[6] = {-1, -1, -1, -1, -1, -1};
  bool any = false;
  // The columns are found by name, since class variables may have been added, removed or reordered
  // since the load. The first match wins, and an element without a column keeps -1 and is not
  // written below.
  for (ULONG k = 0; names != nullptr && names->GetNumDims() == 1 && k < 6; ++k) {
    for (ULONG c = 0; c < names->GetHighMark(0); ++c) {
      const char* name = *names->Ref(c);
      if (name != nullptr && std::strcmp(name, kStampNames[k]) == 0) {
        column[k] = static_cast<LONG>(c);
        any = true;
        break;
      }
    }
  }
  if (classes == nullptr || classes->GetHighMark(1) == 0 || !any) return true;
  TagRef* found = Get(edttMETA_DATA, edttNAME_DEFINED, kTimeStamps);
  NVectorUShort* stamps = found != nullptr && found->GetType() == TAGREF_TYPE_NVECTOR_USHORT
                              ? static_cast<NVectorUShort*>(found)
                              : nullptr;
  if (stamps == nullptr || stamps->GetNumDims() != 1 || stamps->GetHighMark(0) < 6) {
    // The parent node is committed before the named record that goes under it, as in LoadDataSet,
    // because a data set not loaded from such a file need not have it yet.
    if (!Commit(edttDATASET, edttMETA_DATA, nullptr, true, nullptr)) return true;
    stamps = new NVectorUShort(1, 6);
    if (stamps == nullptr) return true;
    if (!CommitName(edttMETA_DATA, edttNAME_DEFINED, stamps, kTimeStamps)) {
      Release(stamps);
      return true;
    }
  }
  for (ULONG k = 0; k < 6; ++k) {
    if (column[k] < 0 || static_cast<ULONG>(column[k]) >= classes->GetHighMark(0)) continue;
    // Only the first sample's classes are read, as there is a single stamp for all samples.
    const float value = XValue(classes, static_cast<ULONG>(column[k]), 0);
    stamps->Set(static_cast<USHORT>(nconv::TruncToInt32(value) & 0xFFFF), k);
  }
  return true;
}

// ---- save -------------------------------------------------------------------------------

double AiaIO::LeadingDigitStep(double value, bool raise) {
  // Moves the first significant digit by one step and sets the digits after it to zero, working on
  // the printed text. Raising 123.4 gives 200 and lowering 234.5 gives 100. GenNewBuff uses it to
  // place the detector limits outside the data.
  char text[512];
  // The space flag reserves position 0 for a blank or a minus sign, which is why the digit search
  // starts at 1. The # flag keeps the decimal point.
  const int length = std::snprintf(text, sizeof text, "% #08.8f", value);
  if (length <= 1 || length >= static_cast<int>(sizeof text)) return value;
  const auto end = static_cast<size_t>(length);
  // Away from zero for raising a positive or lowering a negative value.
  const int step = raise == (value > 0) ? 1 : -1;
  size_t at = 1;
  while (at < end && (text[at] == '0' || text[at] == '.')) ++at;
  // Zero, and values that print as zero at eight decimals, have no digit to move and come back as
  // printed. The same branch catches infinities and NaN.
  if (at >= end || !std::isdigit(static_cast<unsigned char>(text[at]))) return nconv::ParseReal(text);
  const int digit = text[at] - '0' + step;
  size_t changed = at;
  // A leading 9 that goes up carries into the place on its left. For 0.95 the decimal point is
  // skipped and the 0 becomes 1, giving 1.00000000.
  if (digit == 10) {
    size_t left = at - 1;
    if (text[left] == '.' && left > 0) --left;
    if (text[left] == ' ' || text[left] == '-') {
      // No room on the left: the text moves one place right (its last
      // character is lost) and the 1 takes the digit's place.
      std::memmove(text + at + 1, text + at, end - at - 1);
      text[at] = '1';
    } else {
      text[left] = '1';
      changed = left;
    }
  } else {
    text[at] = static_cast<char>('0' + digit);
  }
  // Only digits are zeroed, so the decimal point keeps its place and with it the magnitude.
  for (size_t k = changed + 1; k < end; ++k) {
    if (std::isdigit(static_cast<unsigned char>(text[k]))) text[k] = '0';
  }
  return nconv::ParseReal(text);
}

// Builds the form that StoreTimeStamps takes apart: 2024, 3, 15, 14, 30, 0 and the offset "+0100"
// give "20240315143000+0100". When it returns false the caller's text is untouched, and a missing
// offset is no failure.
bool AiaIO::TimeStampText(std::string* text) {
  TagRef* found = Get(edttMETA_DATA, edttNAME_DEFINED, kTimeStamps);
  if (found == nullptr || found->GetType() != TAGREF_TYPE_NVECTOR_USHORT) return false;
  auto* stamps = static_cast<NVectorUShort*>(found);
  if (stamps->GetNumDims() != 1 || stamps->GetHighMark(0) < 6) return false;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04u%02u%02u%02u%02u%02u", stamps->Get(0u), stamps->Get(1u),
                stamps->Get(2u), stamps->Get(3u), stamps->Get(4u), stamps->Get(5u));
  *text = buffer;
  TagRef* offset = Get(edttMETA_DATA, edttNAME_DEFINED, kGmtOffset);
  if (offset != nullptr && offset->GetType() == TAGREF_TYPE_NSTRING_CHAR) {
    auto* strings = static_cast<NStringChar*>(offset);
    const char* first = strings->GetNumElements() > 0 && strings->GetNumDims() == 1 ? *strings->Ref(0u) : nullptr;
    if (first != nullptr) text->append(first);
  }
  return true;
}

// Builds a complete model from X alone, for a data set that holds no file model. The owner pointer
// drops the half-built model on every failure, and the caller gets ownership only at the end.
NetCdfModel* AiaIO::GenNewBuff() {
  static const char kSource[] = "Storvik AiaIO::GenNewBuff";
  NArray* x = XData();
  const ULONG n = x != nullptr ? x->GetHighMark(0) : 0;
  const ULONG m = x != nullptr ? x->GetHighMark(1) : 0;
  OwnedModel owned(n > 0 && m > 0 ? NewModel(kSource) : nullptr);
  NetCdfModel* model = owned.get();
  if (model == nullptr) {
    ReportSaveFailure(kSource);
    return nullptr;
  }
  NStringChar* samples = SampleNamesIn(Get(edttDATASET, edttSAMP_NAMES, nullptr));
  // The x axis from the variable names read as numbers (texts included).
  TagRef* axisData = Get(edttXVAR_DATA, edttVAR_NAMES, nullptr);
  const ULONG axisType = axisData != nullptr ? axisData->GetType() : 0;
  NArray* axis = axisType == TAGREF_TYPE_NVECTOR_FLOAT || axisType == TAGREF_TYPE_NVECTOR_DOUBLE ||
                         axisType == TAGREF_TYPE_NVECTOR_INT || axisType == TAGREF_TYPE_NSTRING_CHAR
                     ? static_cast<NArray*>(axisData)
                     : nullptr;
  if (axis != nullptr && axis->GetNumDims() != 1) axis = nullptr;
  double first = 0, interval = 1;
  // The axis is used only when it covers all n points; otherwise the delay stays 0 and the
  // interval 1.
  if (axis != nullptr && axis->GetHighMark(0) >= n) {
    const ULONG a = 0, b = n - 1;
    first = NVectorDouble::GetFrom(axis, &a, 1);
    const double last = NVectorDouble::GetFrom(axis, &b, 1);
    // Only the two ends of the axis count. Five points from 0.5 to 1.5 give 1.0 / 4 = 0.25. With a
    // single point both ends are equal, so the test also keeps the division by n - 1 away from
    // zero.
    if (last > first) interval = (last - first) / (n - 1);
  }
  const float delay = nconv::NarrowToFloat(first);
  const float step = nconv::NarrowToFloat(interval);
  // The search starts from a real value, not from 0, so data that is entirely positive or entirely
  // negative gets its true limits. It covers all samples, because every file of the save shares
  // these two scalars.
  float low = XValue(x, 0, 0), high = low;
  for (ULONG j = 0; j < m; ++j) {
    for (ULONG i = 0; i < n; ++i) {
      const float v = XValue(x, i, j);
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  bool ok = true;
  // Takes ownership of each variable it is given. After the first failure the arguments are still
  // evaluated and made, so the lambda frees them instead of adding them.
  auto add = [&ok, model](NetCdfVariable* var) {
    ok = ok && var != nullptr && model->AddVariable(var, false);
    if (!ok) NetCdfModel::FreeVariable(var);
  };
  NetCdfDimension* points = NetCdfModel::MakeDimension(0, "point_number", n);
  ok = points != nullptr;
  if (ok) model->AddDimension(points);
  add(FloatScalar(0, "actual_run_time_length", static_cast<float>(n) * step));
  add(FloatScalar(1, "actual_sampling_interval", step));
  add(FloatScalar(2, "actual_delay_time", delay));
  add(FloatScalar(3, "detector_maximum_value", nconv::NarrowToFloat(LeadingDigitStep(high, true))));
  add(FloatScalar(4, "detector_minimum_value", nconv::NarrowToFloat(LeadingDigitStep(low, false))));
  NetCdfVariable* ordinates = NetCdfModel::MakeVariable(5, kOrdinates, kNcFloat);
  if (ok && ordinates != nullptr && NetCdfModel::ShapeVariable(ordinates, &points, 1)) {
    for (ULONG i = 0; i < n; ++i) StoreFloat(ordinates, i, XValue(x, i, 0));
    NetCdfAttribute* flag = NetCdfModel::MakeTextAttribute("uniform_sampling_flag", "Y");
    ok = flag != nullptr;
    if (ok) model->AddAttribute(ordinates, flag);
    add(ordinates);
    // Has to follow the adding and precede AddSamples, which shapes the further samples like the
    // selected variable.
    ok = ok && model->SelectDataVariable(ordinates);
  } else {
    NetCdfModel::FreeVariable(ordinates);
    ok = false;
  }
  ok = ok && AddSamples(model, x, m, samples);
  std::string stamp;
  ok = ok && model->SetGlobalText("dataset_completeness", "C1") &&
       model->SetGlobalText("aia_template_revision", "1.0") &&
       model->SetGlobalText("dataset_origin", "Velmarin, Inc.") &&
       (!TimeStampText(&stamp) || model->SetGlobalText(kInjectionStamp, stamp.c_str())) &&
       model->SetGlobalText("netcdf_revision", "2.0") && model->SetGlobalText("retention_unit", "Minutes");
  if (!ok) {
    ReportSaveFailure(kSource);
    return nullptr;
  }
  return owned.release();
}

// Rebuilds the file's model around the current X: it copies dimensions, attributes and variables
// from the old model, replaces the data, and adds the further samples. The old model is only read,
// so a failed save leaves the held one as it was.
NetCdfModel* AiaIO::GenModifiedBuff(const NetCdfModel* old) {
  static const char kSource[] = "Storvik AiaIO::GenModifiedBuff";
  NArray* x = XData();
  const ULONG n = x != nullptr ? x->GetHighMark(0) : 0;
  const ULONG m = x != nullptr ? x->GetHighMark(1) : 0;
  OwnedModel owned(old != nullptr && n > 0 && m > 0 ? NewModel(kSource) : nullptr);
  NetCdfModel* model = owned.get();
  if (model == nullptr) {
    ReportSaveFailure(kSource);
    return nullptr;
  }
  auto failed = [this]() -> NetCdfModel* {
    ReportSaveFailure(kSource);
    return nullptr;
  };
  if (!model->CopyDimensions(old->Dimensions()) || !model->CopyAttributes(nullptr, old->Global()->atts)) {
    return failed();
  }
  // From the tail, so that the copies keep the order.
  std::vector<const NetCdfVariable*> sources;
  for (const NetCdfVariable* v = old->Variables(); v != nullptr; v = v->next) sources.push_back(v);
  for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
    if (!IsPeakTableVariable((*it)->name) && !model->CopyVariable(*it)) return failed();
  }
  // The old data variable decides the new one.
  const NetCdfVariable* oldData = old->DataVariable();
  const char* dataName = kOrdinates;
  const char* completeness = "C1";
  // Without a selected variable, or with the ordinates selected, X goes to the ordinates. A peak
  // area or height was left out of the copies above, so it is copied here on its own, and any
  // other data variable is refused because X has no defined place in it.
  if (oldData != nullptr && std::strcmp(oldData->name, kOrdinates) != 0) {
    if (std::strcmp(oldData->name, "peak_area") != 0 && std::strcmp(oldData->name, "peak_height") != 0) {
      return failed();
    }
    if (!model->CopyVariable(oldData)) return failed();
    dataName = oldData->name;
    completeness = "C1+C2";
  }
  // Ids made unique before the data variable is chosen by its id.
  NetCdfVariable* data = model->FindVariableByName(dataName);
  // The resize gives the dimension X's current length and carries along every other variable that
  // starts with it. It must come before the values are stored and before AddSamples copies the
  // shape.
  if (data == nullptr || data->numDims != 1 || !model->Renumber() || !model->SelectDataVariable(data) ||
      !model->SetGlobalText("dataset_completeness", completeness) || !ResizeDimension(model, data->dims[0], n)) {
    return failed();
  }
  for (ULONG i = 0; i < n; ++i) StoreFloat(data, i, XValue(x, i, 0));
  // The names the samples have now, not those of the file they came from.
  if (!AddSamples(model, x, m, SampleNamesIn(Get(edttDATASET, edttSAMP_NAMES, nullptr)))) return failed();
  // Named floats of the data set set the scalars of their names.
  Forest* forest = GetForest();
  // This is the way back for the scalar floats that ReadModel filed by name. Nodes that are not
  // one-element float vectors are passed over without failing the save.
  for (EXTERN_DATA_WAREHOUSE_ID c = forest->LastChild(GetRoot()); c != 0; c = forest->NextSibling(c)) {
    ULONG length = 0;
    // A name that does not fit the buffer is skipped rather than cut, since a shortened name could
    // match a different variable.
    if (forest->GetLabel(c) != edttNAME_DEFINED || !forest->GetNameLen(c, length) || length == 0 ||
        length > kNetCdfNameBytes) {
      continue;
    }
    char name[kNetCdfNameBytes];
    TagRef* value = forest->GetName(c, sizeof name, name) != nullptr ? forest->GetData(c) : nullptr;
    if (value == nullptr || value->GetType() != TAGREF_TYPE_NVECTOR_FLOAT) continue;
    auto* single = static_cast<NVectorFloat*>(value);
    if (single->GetNumDims() != 1 || single->GetHighMark(0) != 1) continue;
    const float number = single->Get(0u);
    if (NetCdfVariable* var = model->FindVariableByName(name)) {
      // The value is converted to the variable's own type, so 2.7 stored into a long scalar
      // becomes 2. A variable of that name which is not a scalar keeps its data.
      if (var->numDims == 0 && var->dataSize == NetCdfTypeSize(var->type)) StoreFloat(var, 0, number);
    } else {
      // A name with no variable in the file becomes a new float scalar. It carries the id -1 until
      // the renumbering after the loop.
      NetCdfVariable* added = FloatScalar(-1, name, number);
      if (added == nullptr || !model->AddVariable(added, false)) {
        NetCdfModel::FreeVariable(added);
        return failed();
      }
    }
  }
  if (!model->Renumber()) return failed();
  const EXTERN_DATA_WAREHOUSE_ID mark = forest->FindChild(edttDATAMARK, GetRoot());
  TagRef* stamp = mark != 0 ? forest->GetData(mark) : nullptr;
  if (stamp != nullptr && stamp->GetType() == TAGREF_TYPE_ORIGIN_STAMP) {
    auto* origin = static_cast<OriginStamp*>(stamp);
    char machine[kOriginStampMachineBlock] = "";
    char created[64] = "";
    origin->GetMachineString(machine, sizeof machine);
    origin->GetTimeString(created, sizeof created);
    if (!model->SetGlobalText("velmarin_process_user", machine) ||
        !model->SetGlobalText("velmarin_process_timestamp", created)) {
      return failed();
    }
  }
  std::string text;
  // The stamp of the data set comes first, then the text that the old file carried, cut to 128
  // characters. If neither exists, the attribute is still written, with an empty text.
  if (!TimeStampText(&text)) text = TextOf(model->FindAttribute(nullptr, kInjectionStamp)).substr(0, 128);
  if (!model->SetGlobalText(kInjectionStamp, text.c_str())) return failed();
  return owned.release();
}

// Follows the library's two phases: dimensions, variables and attributes are defined first, and
// values may be written only after ncendef. It overwrites the ids in the model with those the
// library gives out, so each file of a save gets fresh ones.
bool AiaIO::DefineAndPut(int id, NetCdfModel* model) {
  // Tail to head: the order in which the records were made.
  std::vector<NetCdfDimension*> dims;
  std::vector<NetCdfVariable*> vars;
  for (NetCdfDimension* d = model->Dimensions(); d != nullptr; d = d->next) dims.insert(dims.begin(), d);
  for (NetCdfVariable* v = model->Variables(); v != nullptr; v = v->next) vars.insert(vars.begin(), v);
  auto putAttributes = [this, id](int varId, const NetCdfAttribute* head) {
    std::vector<const NetCdfAttribute*> atts;
    for (const NetCdfAttribute* a = head; a != nullptr; a = a->next) atts.insert(atts.begin(), a);
    static const BYTE kNothing = 0;
    for (const NetCdfAttribute* a : atts) {
      // An attribute without a value still gets a valid pointer for the library call, with a
      // length taken from the attribute.
      const void* value = a->value != nullptr ? a->value : &kNothing;
      if (m_library.ncattput(id, varId, a->name, a->type, static_cast<int>(a->length), value) < 0) return false;
    }
    return true;
  };
  for (NetCdfDimension* d : dims) {
    // The library's own id, which the variables then name.
    const int dimId = m_library.ncdimdef(id, d->name, static_cast<long>(d->size));
    if (dimId < 0) return false;
    d->id = dimId;
  }
  for (NetCdfVariable* v : vars) {
    ULONG expected = 0;
    // The library reads as many elements as the shape announces. A data block of another size
    // would make it read past the end, so such a variable ends the save here.
    if (!NetCdfModel::ExpectedSize(v, nullptr, &expected) || expected != v->dataSize) return false;
    int dimIds[kNetCdfMaxDims] = {};
    for (LONG k = 0; k < v->numDims; ++k) dimIds[k] = v->dims[k]->id;
    const int varId = m_library.ncvardef(id, v->name, v->type, v->numDims, dimIds);
    if (varId < 0) return false;
    v->id = varId;
    if (!putAttributes(varId, v->atts)) return false;
  }
  if (!putAttributes(kNetCdfGlobalId, model->Global()->atts) || m_library.ncendef(id) < 0) return false;
  const long start[kNetCdfMaxDims] = {};
  for (const NetCdfVariable* v : vars) {
    long count[kNetCdfMaxDims] = {};
    for (LONG k = 0; k < v->numDims; ++k) count[k] = static_cast<long>(v->dims[k]->size);
    // A variable without data is defined in the file but has no values to write.
    if (v->dataSize > 0 && m_library.ncvarput(id, v->id, start, count, v->data) < 0) return false;
  }
  return true;
}

bool AiaIO::WriteFile(NetCdfModel* model, const std::string& path, const std::string& hostPath,
                      bool newFile) {
  static const char kSource[] = "Storvik AiaIO::Save";
  // The library writes a new file beside the target, which replaces the
  // target only once it is complete (ReplacementFile.h).
  NamedReplacement file;
  // The library creates the replacement's name, not the target's, so clobbering cannot destroy the
  // existing file.
  const int id = file.Begin(hostPath.c_str(), newFile) ? m_library.nccreate(file.Name().c_str(), kNetCdfClobber) : -1;
  if (id < 0) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_CANNOT_OPEN, 1, ERR_PARAM_STRING, path.c_str());
    return false;
  }
  const bool written = Guarded(kSource, [&] { return DefineAndPut(id, model); });
  // The close is part of the result, because the library may still write buffered data at that
  // point. It runs even after a failed write, so that the handle is not left open, and it comes
  // before the commit that moves the file into place.
  const bool closed = m_library.ncclose(id) >= 0;
  if (!written || !closed || !file.Commit()) {
    ReportSaveFailure(kSource);
    return false;
  }
  return true;
}

bool AiaIO::Save(ULONG flags) {
  return Guarded("Storvik AiaIO::Save", [&] { return SaveSteps(flags); });
}

// Chooses a model, works out all file names, suspends the storage, and writes one file per sample,
// moving the next pending sample into place between the files. Everything that may allocate for
// the names happens before the suspension.
bool AiaIO::SaveSteps(ULONG flags) {
  static const char kSource[] = "Storvik AiaIO::Save";
  const std::string name = GetFileName() != nullptr ? GetFileName() : "";
  if (GetStream() == nullptr || name.empty() || !m_library.IsLoaded() ||
      EnsureRootLabel(edttDATASET) != edttDATASET) {
    ReportSaveFailure(kSource);
    return false;
  }
  NetCdfModel* held = HeldModel();
  OwnedModel model;
  if ((flags & kSaveHeldModel) != 0) {
    // A copy: the save applies the pending samples to its model.
    model.reset(held != nullptr ? held->Clone() : nullptr);
    if (model == nullptr) {
      ReportSaveFailure(kSource);
      return false;
    }
  } else {
    model.reset(held != nullptr ? GenModifiedBuff(held) : GenNewBuff());
    // Both builders have already reported their own failure, so no second report is made here.
    if (model == nullptr) return false;
  }
  // The files' names, before the storage lets its file go: the storage's
  // own, then base + N, N-1 .. 2 (zero-padded to the digits of N), the
  // name split at the last '.' of its last part.
  const size_t folder = name.find_last_of("\\/");
  const size_t dot = name.rfind('.');
  // A dot inside a folder name is not an extension: for "a.b\run" the base is the whole name, and
  // the second of two files becomes "a.b\run2".
  const bool hasDot = dot != std::string::npos && (folder == std::string::npos || dot > folder);
  const std::string base = hasDot ? name.substr(0, dot) : name;
  const std::string extension = hasDot ? name.substr(dot) : std::string();
  const ULONG files = model->PendingCount();
  const int width = DigitsOf(files);
  std::vector<std::string> paths = {name};
  // With 12 files, "run.cdf" is followed by "run12.cdf", "run11.cdf" and so on down to
  // "run02.cdf". The padding to two digits keeps the names in order when they are sorted.
  for (ULONG counter = files; counter >= 2; --counter) {
    char number[16];
    std::snprintf(number, sizeof number, "%.*u", width, counter);
    paths.push_back(base + number + extension);
  }
  std::vector<std::string> hostPaths;
  for (const std::string& path : paths) hostPaths.push_back(plat_hostpath(path.c_str()));
  const bool newFile = ReplacementFile::IsUnnamed(GetStream());  // before the stream goes
  if (!m_library.Prepare() || !m_pStorage->Suspend()) {
    ReportSaveFailure(kSource);
    return false;
  }
  // Nothing here throws: the storage is resumed whatever happens.
  bool ok = true;
  // Each file replaces its target on its own, so when a later one fails, the loop stops and the
  // files already written remain.
  for (ULONG k = 0; ok && k < files; ++k) {
    // Only the first path is the storage's own file, so only that one can count as new and
    // unnamed.
    ok = WriteFile(model.get(), paths[k], hostPaths[k], k == 0 && newFile);
    // The next sample is applied only when another file follows, after the current one has been
    // fully written, since it changes the same model.
    if (ok && k + 1 < files && !model->ApplyPending()) {
      ReportSaveFailure(kSource);
      ok = false;
    }
  }
  // A storage that cannot take its file back makes the save fail, even if every file was written.
  const bool resumed = m_pStorage->Resume();
  return ok && resumed;
}
