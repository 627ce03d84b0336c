// Shared fixture of the spreadsheet tests: workbooks opened through
// storages, data-set trees, their canonical dump, posted log messages and
// BIFF record building.
#include "tests/warehouse/excel/ExcelTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/NString.h"
#include "foundation/NVector.h"

namespace exceltest {

// Makes the data of the spreadsheet tests and reads it back in a form that can be compared.
// MakeTable and MakeSpectraTable build trees in the forest, SaveAs and SaveInto write them, and
// Open loads a workbook onto a root. Dump, Block, Count and Samples then reach the loaded arrays
// through ArrayBelow. SetUp has to run before PostedMessages, since it chooses the log folder
// which that method reads. Biff and Workbook8 stand apart from the forest and assemble record
// streams byte by byte.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string Number(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

void ExcelTest::SetUp() {
  FileTest::SetUp();
  // A log folder of its own, so that posted messages can be read back.
  logFolder_ = dir_ + "/log/";
  LogInto(logFolder_);
}

std::string ExcelTest::CopyFixture(const std::string& name) {
  const char* data = std::getenv("VELMARIN_TESTDATA");
  // Without the variable the path is relative, so the tests then have to run from the folder that
  // holds tests/data.
  const std::string from = std::string(data != nullptr ? data : "tests/data") + "/warehouse/excel/" + name;
  const std::string to = PathOf(name);
  WriteFile(to, ReadFile(from));
  return to;
}

ULONG ExcelTest::Open(const std::string& file, ULONG flags, EXTERN_DATA_WAREHOUSE_ID* root, ULONG type) {
  // The storage fills in the root. It is not dropped here, in contrast to SaveAs.
  Storage* s = NewStorage(root);
  return s->Open(file.c_str(), type, flags);
}

namespace {

// Gives null for node 0, for a missing child and for a child without data. Dump relies on the test
// for node 0, because it passes on the node of a block that may be absent. The cast is unchecked,
// so the label must be one whose payload is an array.
NArray* ArrayBelow(Forest* forest, EXTERN_DATA_WAREHOUSE_ID node, LONG label) {
  const EXTERN_DATA_WAREHOUSE_ID child = node != 0 ? forest->FindChild(label, node) : 0;
  TagRef* t = child != 0 ? forest->GetData(child) : nullptr;
  return t != nullptr ? static_cast<NArray*>(t) : nullptr;
}

// A missing list, a list of another type, an index past the end and a null entry all give "", so a
// dump shows them alike.
std::string TextAt(NArray* list, ULONG i) {
  if (list == nullptr || list->GetType() != TAGREF_TYPE_NSTRING_CHAR || i >= list->GetHighMark(0)) return "";
  const char* s = *static_cast<NStringChar*>(list)->Ref(i);
  return s != nullptr ? s : "";
}

}  // namespace

ULONG ExcelTest::Count(EXTERN_DATA_WAREHOUSE_ID root, LONG label) {
  NArray* a = ArrayBelow(forest_, root, label);
  return a != nullptr ? a->GetHighMark(0) : 0;
}

// Index 0 runs over the variables and index 1 over the samples. A missing block gives an empty
// vector.
std::vector<std::vector<float>> ExcelTest::Block(EXTERN_DATA_WAREHOUSE_ID root, LONG label) {
  std::vector<std::vector<float>> out;
  NArray* a = ArrayBelow(forest_, root, label);
  for (ULONG v = 0; a != nullptr && v < a->GetHighMark(0); ++v) {
    out.emplace_back();
    for (ULONG s = 0; s < a->GetHighMark(1); ++s) {
      const ULONG index[2] = {v, s};
      out.back().push_back(NVectorFloat::GetFrom(a, index, 2));
    }
  }
  return out;
}

// The count comes from the list of sample names and not from the data, so Dump prints no values
// for a tree without that list.
ULONG ExcelTest::Samples(EXTERN_DATA_WAREHOUSE_ID root) {
  NArray* a = ArrayBelow(forest_, root, edttSAMP_NAMES);
  return a != nullptr ? a->GetHighMark(0) : 0;
}

// One X variable with 0 and 0.25 over two samples, without names, gives the lines "samples 2",
// "block X 1", "values 0 0.25", "block C 0" and "block Y 0".
std::string ExcelTest::Dump(EXTERN_DATA_WAREHOUSE_ID root, bool names) {
  static const LONG kLabels[3] = {edttXVAR_DATA, edttCVAR_DATA, edttYVAR_DATA};
  static const char kBlocks[3] = {'X', 'C', 'Y'};
  const ULONG samples = Samples(root);
  std::string out = "samples " + std::to_string(samples) + "\n";
  for (int b = 0; b < 3; ++b) {
    NArray* data = ArrayBelow(forest_, root, kLabels[b]);
    const EXTERN_DATA_WAREHOUSE_ID node = forest_->FindChild(kLabels[b], root);
    NArray* list = ArrayBelow(forest_, node, edttVAR_NAMES);
    const ULONG count = data != nullptr ? data->GetHighMark(0) : 0;
    out += std::string("block ") + kBlocks[b] + " " + std::to_string(count) + "\n";
    for (ULONG v = 0; v < count; ++v) {
      if (names) out += "name " + Escape(TextAt(list, v)) + "\n";
      out += "values";
      for (ULONG s = 0; s < samples; ++s) {
        const ULONG index[2] = {v, s};
        out += " " + Number(NVectorFloat::GetFrom(data, index, 2));
      }
      out += "\n";
    }
  }
  NArray* sampleNames = ArrayBelow(forest_, root, edttSAMP_NAMES);
  for (ULONG s = 0; names && s < samples; ++s) out += "sample " + Escape(TextAt(sampleNames, s)) + "\n";
  return out;
}

EXTERN_DATA_WAREHOUSE_ID ExcelTest::MakeTable(const ULONG counts[3], ULONG samples, bool withNaN) {
  const std::vector<std::string> noNames[3];
  const EXTERN_DATA_WAREHOUSE_ID root = FileTest::MakeTable(
      counts, samples, [](int b, ULONG v, ULONG s) { return 1000.0f * b + v + 0.25f * s; }, noNames,
      std::vector<std::string>(samples));
  if (withNaN && counts[0] != 0) {
    DataAs<NVectorFloat>(ChildOf(root, edttXVAR_DATA), TAGREF_TYPE_NVECTOR_FLOAT)
        ->Set(std::numeric_limits<float>::quiet_NaN(), 0, 0);
  }
  return root;
}

EXTERN_DATA_WAREHOUSE_ID ExcelTest::MakeSpectraTable() {
  const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
  forest_->LabelData(root, edttDATASET);
  const ULONG samples = 5;
  auto block = [&](LONG label, std::vector<const char*> names, float base) {
    auto* a = new NVectorFloat(2, static_cast<ULONG>(names.size()), samples);
    for (ULONG v = 0; v < names.size(); ++v) {
      // The first X value is 0.5 + 0.123456789, about 0.623456789.
      for (ULONG s = 0; s < samples; ++s) a->Set(base + 0.123456789f * static_cast<float>(v + 1) * (s + 1), v, s);
    }
    const EXTERN_DATA_WAREHOUSE_ID node = PutChild(root, label, a);
    auto* list = new NStringChar(1, static_cast<ULONG>(names.size()));
    for (ULONG v = 0; v < names.size(); ++v) list->Set(names[v], v);
    PutChild(node, edttVAR_NAMES, list);
    // The array already belongs to the tree when it is returned, and the Set calls on x below
    // change it in place.
    return a;
  };
  NVectorFloat* x = block(edttXVAR_DATA, {"wl1", nullptr, "wl3"}, 0.5f);
  x->Set(1e38f, 1, 2);  // missing
  // Small enough that "%.9g" prints it with an exponent.
  x->Set(-2.5e-7f, 2, 4);
  block(edttCVAR_DATA, {"grade"}, 1.0f);
  block(edttYVAR_DATA, {"protein", "moisture"}, 11.0f);
  auto* rows = new NStringChar(1, samples);
  const char* names[samples] = {"lot 1, north", "lot 2", "Ährenfeld süd", nullptr, "δείγμα 5"};
  for (ULONG s = 0; s < samples; ++s) rows->Set(names[s], s);
  PutChild(root, edttSAMP_NAMES, rows);
  return root;
}

bool ExcelTest::SaveAs(EXTERN_DATA_WAREHOUSE_ID root, const std::string& file, ULONG flags) {
  Storage* s = StorageOn(root);
  // Save runs only after a successful Create, while Drop follows in both cases.
  const bool ok = s->Create(file.c_str(), kExcel) && s->Save(flags);
  Drop(s);
  return ok;
}

bool ExcelTest::SaveInto(EXTERN_DATA_WAREHOUSE_ID root, const std::string& file, ULONG flags,
                         const std::string& before) {
  Storage* s = StorageOn(root);
  if (!s->Create(file.c_str(), kExcel)) {
    Drop(s);
    return false;
  }
  // The content goes in after Create and before Save, so that Save meets a file that is already
  // filled.
  WriteFile(file, before);
  const bool ok = s->Save(flags);
  Drop(s);
  return ok;
}

std::vector<std::string> ExcelTest::PostedMessages() const { return testsupport::PostedMessages(logFolder_); }

int ExcelTest::RunIndependentReader(const std::string& file, std::string* out) {
  return testsupport::RunReference("/usr/bin/python3 '" + testsupport::TestDataFolder() +
                                       "/../warehouse/excel/fixtures/read_workbook.py' '" + file + "' 2>/dev/null",
                                   out);
}

// ---- BIFF ------------------------------------------------------------------------------------

std::string Biff::U16(ULONG v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }

std::string Biff::U32(ULONG v) { return U16(v & 0xFFFF) + U16(v >> 16); }

std::string Biff::F64(double v) {
  unsigned long long bits;
  // Copies the bit pattern, so 1.0 ends up as six zero bytes followed by F0 3F.
  std::memcpy(&bits, &v, sizeof bits);
  return U32(static_cast<ULONG>(bits)) + U32(static_cast<ULONG>(bits >> 32));
}

Biff& Biff::Record(ULONG type, const std::string& data) {
  // The length field has 16 bits and nothing is split here, so the data must stay below 65536
  // bytes. An empty record of type 0x000A becomes 0A 00 00 00.
  m_bytes += U16(type) + U16(static_cast<ULONG>(data.size())) + data;
  return *this;
}

std::string Workbook8(const std::string& globals, ULONG rowLimit, ULONG colLimit, const Biff& sheet, ULONG firstRow,
                      ULONG firstCol) {
  Biff head;
  head.Bof8(5);
  std::string out = head.Bytes() + globals;
  Biff tail;
  // The first EOF ends the globals, so the caller's globals must not bring their own.
  tail.Eof().Bof8(0x10).Dimensions8(firstRow, rowLimit, firstCol, colLimit);
  Biff end;
  end.Eof();
  return out + tail.Bytes() + sheet.Bytes() + end.Bytes();
}

}  // namespace exceltest
