// Shared fixture of the instrument spectrum file tests.
#include "tests/warehouse/spectra/SpectrumTest.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "foundation/NVector.h"
#include "tests/warehouse/support/Damage.h"

namespace spectest {

std::string Fixture(const std::string& folder, const std::string& name) {
  const char* data = std::getenv("VELMARIN_TESTDATA");
  return testsupport::ReadFile(std::string(data != nullptr ? data : "tests/data") + "/warehouse/" + folder + "/" + name);
}

namespace {
void PutBytes(std::string& bytes, size_t at, unsigned long long value, size_t count) {
  if (bytes.size() < at + count) bytes.resize(at + count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
}  // namespace

void Put16(std::string& bytes, size_t at, unsigned value) { PutBytes(bytes, at, value, 2); }
void Put32(std::string& bytes, size_t at, unsigned long value) { PutBytes(bytes, at, value, 4); }
void PutF32(std::string& bytes, size_t at, float value) { PutBytes(bytes, at, std::bit_cast<uint32_t>(value), 4); }
void PutF64(std::string& bytes, size_t at, double value) { PutBytes(bytes, at, std::bit_cast<uint64_t>(value), 8); }

unsigned long Get32(const std::string& bytes, size_t at) {
  unsigned long v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<unsigned long>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

std::vector<size_t> CutSizes(size_t size, size_t step) {
  std::vector<size_t> out;
  for (size_t n = 0; n < size; n += n < 64 ? 1 : step) out.push_back(n);
  for (size_t n = size > 4 ? size - 4 : 0; n < size; ++n) out.push_back(n);
  return out;
}

void SpectrumTest::SetUp() {
  FileTest::SetUp();
  // A log folder of its own, so that posted messages can be read back.
  logFolder_ = dir_ + "/log/";
  testsupport::LogInto(logFolder_);
}

ULONG SpectrumTest::Load(const std::string& bytes, const std::string& name, ULONG type) {
  testsupport::WriteFile(PathOf(name), bytes);
  // The storage and root of the previous load go first.
  if (storage_ != nullptr) {
    Drop(storage_);
    forest_->Remove(root_);
  }
  storage_ = NewStorage(&root_);
  return storage_->Open(PathOf(name).c_str(), type, 0);
}

std::string SpectrumTest::DamageFindings(const std::string& bytes, const std::string& name, ULONG type) {
  // A file that is refused whole (not of the type) must be refused cut too,
  // and each time naming the file.
  const bool intactLoads = Load(bytes, name, type) == type;
  const whtest::TableSnapshot intact = whtest::Snapshot(forest_, root_);
  std::string findings = whtest::CheckDamagedLoad(intactLoads, intact, intact, name);
  if (!findings.empty()) findings = name + ", intact: " + findings + "\n";
  testsupport::ClearErrors();
  for (const whtest::DamagedCopy& copy : whtest::DamagedCopies(bytes, whtest::TextDamage{})) {
    const bool loaded = Load(copy.bytes, name, type) == type;
    const std::string why = whtest::CheckDamagedLoad(loaded, intact, whtest::Snapshot(forest_, root_), name);
    if (!why.empty()) findings += name + ", " + copy.what + ": " + why + "\n";
    testsupport::ClearErrors();
  }
  return findings;
}

void SpectrumTest::ExpectRefusal(const std::string& bytes, const std::string& name, ULONG type, ULONG code,
                                 const std::vector<unsigned long long>& numbers) {
  EXPECT_EQ(Load(bytes, name, type), 0u);
  const testsupport::ErrorSeen e = testsupport::FindError(code);
  EXPECT_EQ(e.code, code) << testsupport::DescribeErrors();
  EXPECT_EQ(e.param, PathOf(name));
  EXPECT_EQ(e.words, numbers);
  testsupport::ClearErrors();
}

void SpectrumTest::ExpectRefused(const std::vector<Damage>& cases, ULONG type, const std::string& name) {
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    EXPECT_EQ(Load(d.bytes, name, type), 0u);
    EXPECT_TRUE(Failed(d.code, d.source)) << testsupport::DescribeErrors();
    testsupport::ClearErrors();
  }
}

void SpectrumTest::ExpectCutsHandled(const std::string& bytes, const std::string& name, ULONG type, bool mayLoad,
                                     size_t step) {
  for (size_t size : CutSizes(bytes.size(), step)) {
    SCOPED_TRACE(name + " cut at " + std::to_string(size));
    const ULONG loaded = Load(bytes.substr(0, size), name, type);
    EXPECT_TRUE(mayLoad || loaded == 0);
    EXPECT_TRUE(loaded != 0 || testsupport::HasAnyError());
    testsupport::ClearErrors();
  }
}

EXTERN_DATA_WAREHOUSE_ID SpectrumTest::Child(EXTERN_DATA_WAREHOUSE_ID parent, LONG label) const {
  return parent == 0 ? 0 : forest_->FindChild(label, parent);
}

NArray* SpectrumTest::ArrayOf(EXTERN_DATA_WAREHOUSE_ID node) const {
  TagRef* t = node != 0 ? forest_->GetData(node) : nullptr;
  if (t == nullptr) return nullptr;
  switch (t->GetType()) {
    case TAGREF_TYPE_NVECTOR_SHORT:
    case TAGREF_TYPE_NVECTOR_INT:
    case TAGREF_TYPE_NVECTOR_INT64:
    case TAGREF_TYPE_NVECTOR_FLOAT:
    case TAGREF_TYPE_NVECTOR_DOUBLE:
    case TAGREF_TYPE_NSTRING_CHAR: return static_cast<NArray*>(t);
    default: return nullptr;
  }
}

double SpectrumTest::ValueOf(NArray* a, ULONG i, ULONG j) {
  switch (a->GetType()) {
    case TAGREF_TYPE_NVECTOR_SHORT: return static_cast<NVectorShort*>(a)->Get(i, j);
    case TAGREF_TYPE_NVECTOR_INT: return static_cast<NVectorInt*>(a)->Get(i, j);
    case TAGREF_TYPE_NVECTOR_INT64: return static_cast<double>(static_cast<NVectorInt64*>(a)->Get(i, j));
    case TAGREF_TYPE_NVECTOR_FLOAT: return static_cast<NVectorFloat*>(a)->Get(i, j);
    case TAGREF_TYPE_NVECTOR_DOUBLE: return static_cast<NVectorDouble*>(a)->Get(i, j);
    default: return std::nan("");
  }
}

double SpectrumTest::ValueOf(NArray* a, ULONG i) {
  switch (a->GetType()) {
    case TAGREF_TYPE_NVECTOR_FLOAT: return static_cast<NVectorFloat*>(a)->Get(i);
    case TAGREF_TYPE_NVECTOR_DOUBLE: return static_cast<NVectorDouble*>(a)->Get(i);
    default: return std::nan("");
  }
}

}  // namespace spectest
