// Shared fixture of the instrument spectrum file tests: loading bytes or a
// fixture file as one file type on a fresh root, and reading back the data
// set it made (X, its axis, Y and the names), whatever the arrays' types.
#pragma once

#include <string>
#include <vector>

#include "foundation/NArray.h"
#include "tests/warehouse/support/FileTest.h"

namespace spectest {

// A file's bytes below tests/data/warehouse/<folder>.
std::string Fixture(const std::string& folder, const std::string& name);

// Little-endian words written into a byte string (which grows when needed).
void Put16(std::string& bytes, size_t at, unsigned value);
void Put32(std::string& bytes, size_t at, unsigned long value);
void PutF32(std::string& bytes, size_t at, float value);
void PutF64(std::string& bytes, size_t at, double value);
unsigned long Get32(const std::string& bytes, size_t at);

// Lengths to cut a file of `size` bytes to: every length below 64, then
// every `step`th, and the last few.
std::vector<size_t> CutSizes(size_t size, size_t step = 7);

// The refusals of the binary spectrum readers that name the file and what
// it lacks (warehouse/formats/FileFaults.h).
constexpr ULONG kHeaderCut = 10300;
constexpr ULONG kSpectraCut = 10301;
constexpr ULONG kValuesCut = 10302;
constexpr ULONG kBlockCut = 10303;
constexpr ULONG kNotThisType = 10304;
constexpr ULONG kNoPoints = 10305;
constexpr ULONG kUnreadLayout = 10306;
constexpr ULONG kPointMismatch = 10307;
constexpr ULONG kHeaderValue = 10308;
constexpr ULONG kMissingBlock = 10309;

// A damaged file and the failure it must give (error 10240, the load
// failure, unless told).
struct Damage {
  const char* what;
  std::string bytes;
  std::string source;
  ULONG code = 10240;
};

class SpectrumTest : public whtest::FileTest {
 protected:
  void SetUp() override;

  // Each damaged file, loaded as `type` under `name`, fails with its error.
  void ExpectRefused(const std::vector<Damage>& cases, ULONG type, const std::string& name);
  // The file cut short at each of CutSizes(size, step) fails with a declared
  // error, unless `mayLoad` allows it to load what is left.
  void ExpectCutsHandled(const std::string& bytes, const std::string& name, ULONG type, bool mayLoad,
                         size_t step = 7);

  // Loads the intact file, then each of its damaged copies (the cuts of
  // whtest::DamagedCopies) as `type` under `name`; what is wrong with each
  // outcome (whtest::CheckDamagedLoad), a line per copy: "" when every copy
  // is refused naming the file and what it lacks, or loads only values the
  // intact file holds at the same sample and variable.
  std::string DamageFindings(const std::string& bytes, const std::string& name, ULONG type);
  // Loading the bytes as `type` under `name` is refused with error `code`,
  // whose text takes the file's path and then `numbers` (where the file
  // ends, what its header gives, where).
  void ExpectRefusal(const std::string& bytes, const std::string& name, ULONG type, ULONG code,
                     const std::vector<unsigned long long>& numbers);

  // Writes the bytes as `name` and opens it as `type` (flags 0) on a new
  // root; the type Open returned.
  ULONG Load(const std::string& bytes, const std::string& name, ULONG type);
  // Whether the newest load failed with error `code` and the source.
  static bool Failed(ULONG code, const std::string& source) { return testsupport::HasError(code, source); }

  EXTERN_DATA_WAREHOUSE_ID Child(EXTERN_DATA_WAREHOUSE_ID parent, LONG label) const;
  NArray* ArrayOf(EXTERN_DATA_WAREHOUSE_ID node) const;
  // The arrays and names of the last load.
  NArray* X() const { return ArrayOf(Child(root_, edttXVAR_DATA)); }
  NArray* Axis() const { return ArrayOf(Child(Child(root_, edttXVAR_DATA), edttVAR_NAMES)); }
  NArray* Y() const { return ArrayOf(Child(root_, edttYVAR_DATA)); }
  std::vector<std::string> SampleNames() const { return TextsOf(Child(root_, edttSAMP_NAMES)); }
  std::vector<std::string> AxisNames() const { return TextsOf(Child(Child(root_, edttXVAR_DATA), edttVAR_NAMES)); }
  std::vector<std::string> YNames() const { return TextsOf(Child(Child(root_, edttYVAR_DATA), edttVAR_NAMES)); }
  // The posted messages (severity 0) since the test began.
  std::vector<std::string> Posted() const { return testsupport::PostedMessages(logFolder_); }

  // Element (i) or (i, j) of a numeric array of any element type.
  static double ValueOf(NArray* a, ULONG i, ULONG j);
  static double ValueOf(NArray* a, ULONG i);

  Storage* storage_ = nullptr;
  EXTERN_DATA_WAREHOUSE_ID root_ = 0;
  std::string logFolder_;
};

}  // namespace spectest
