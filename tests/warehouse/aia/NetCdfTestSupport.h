// What the netCDF model and AIA tests share: building models by hand,
// storing a model's parts and reading them back, and comparing two models
// record by record.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/StreamProxy.h"
#include "tests/support/FoundationTestSupport.h"
#include "warehouse/formats/NetCdfModel.h"

namespace cdftest {

using ModelPtr = testsupport::TagRefPtr<NetCdfModel>;

// Records added to a model; each helper adds and returns its record.
inline NetCdfDimension* AddDim(NetCdfModel* m, LONG id, const char* name, ULONG size) {
  NetCdfDimension* d = NetCdfModel::MakeDimension(id, name, size);
  // A failed creation is recorded with EXPECT because ASSERT can only be used in a function
  // returning void. The caller then gets null and the test runs on.
  EXPECT_NE(d, nullptr) << name;
  if (d != nullptr) m->AddDimension(d);
  return d;
}

inline NetCdfAttribute* AddText(NetCdfModel* m, NetCdfVariable* var, const char* name, const char* text) {
  NetCdfAttribute* a = NetCdfModel::MakeTextAttribute(name, text);
  EXPECT_NE(a, nullptr) << name;
  if (a != nullptr) m->AddAttribute(var, a);
  return a;
}

// A variable of the type over the dimensions, its elements set from
// doubles (converted to the type); added to the list (or the pending one).
inline NetCdfVariable* AddVar(NetCdfModel* m, LONG id, const char* name, LONG type,
                              std::vector<const NetCdfDimension*> dims, const std::vector<double>& values,
                              bool pending = false) {
  NetCdfVariable* v = NetCdfModel::MakeVariable(id, name, type);
  EXPECT_NE(v, nullptr) << name;
  if (v == nullptr) return nullptr;
  // Shaping has to come before the fill, because the loop below takes its bound from dataSize and
  // writes into data.
  EXPECT_TRUE(NetCdfModel::ShapeVariable(v, dims.data(), static_cast<ULONG>(dims.size()))) << name;
  const ULONG size = NetCdfTypeSize(type);
  // The bound drops values beyond the shape: with 2-byte elements and a dataSize of 6, i = 2 still
  // fits (3 * 2 = 6) and i = 3 would need 8. With too few values the remaining elements stay as
  // ShapeVariable left them.
  for (size_t i = 0; i < values.size() && (i + 1) * size <= v->dataSize; ++i) {
    BYTE* p = v->data + i * size;
    const double x = values[i];
    switch (type) {
      case kNcByte:
      // The step through int gives negative values a defined result, so -1 is stored as 255;
      // converting a negative double straight to an unsigned byte is undefined.
      case kNcChar: *p = static_cast<BYTE>(static_cast<int>(x)); break;
      case kNcShort: { const auto s = static_cast<SHORT>(x); std::memcpy(p, &s, 2); break; }
      case kNcLong: { const auto l = static_cast<LONG>(x); std::memcpy(p, &l, 4); break; }
      case kNcFloat: { const auto f = static_cast<float>(x); std::memcpy(p, &f, 4); break; }
      // Any other type is written as a whole double, so only a type with 8-byte elements may reach
      // this case.
      default: std::memcpy(p, &x, 8); break;
    }
  }
  // A refused variable is freed here and null returned, so the caller never holds a pointer to a
  // freed record.
  if (!m->AddVariable(v, pending)) {
    ADD_FAILURE() << "variable " << name << " refused";
    NetCdfModel::FreeVariable(v);
    return nullptr;
  }
  return v;
}

// A character variable [rows][width] of the texts (NUL padded).
inline NetCdfVariable* AddRows(NetCdfModel* m, LONG id, const char* name, const NetCdfDimension* rows,
                               const NetCdfDimension* width, const std::vector<std::string>& texts) {
  // The zeros become the NUL padding. With rows of width 4, character 2 of text 1 goes to index 1
  // * 4 + 2 = 6; a text as long as the width gets no NUL, and a longer one is cut.
  std::vector<double> bytes(static_cast<size_t>(rows->size) * width->size, 0.0);
  for (size_t r = 0; r < texts.size() && r < rows->size; ++r) {
    for (size_t c = 0; c < texts[r].size() && c < width->size; ++c)
      bytes[r * width->size + c] = static_cast<unsigned char>(texts[r][c]);
  }
  return AddVar(m, id, name, kNcChar, {rows, width}, bytes);
}

// The parts a model writes (each exactly its announced size).
inline std::vector<std::string> StoreParts(NetCdfModel* m) {
  std::vector<std::string> parts;
  const ULONG count = m->GetPartCount();
  for (ULONG p = 0; p < count; ++p) {
    std::FILE* f = std::tmpfile();
    StreamProxy proxy(f);
    EXPECT_TRUE(m->WritePart(p, &proxy)) << "part " << p;
    // The position after writing serves as the part's length, so it must be taken before the
    // rewind, which also lets the same stream switch from writing to reading.
    std::string bytes(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    EXPECT_EQ(bytes.size(), m->GetPartSize(p)) << "part " << p;
    // The bytes are kept even after a failed check, so that an index in the result stays the
    // part's number.
    parts.push_back(bytes);
  }
  return parts;
}

// Reads the parts into a new model, each with its own size as the block
// size; null when a part or the finishing step refused.
inline ModelPtr RestoreParts(const std::vector<std::string>& parts) {
  ModelPtr m(new NetCdfModel);
  for (ULONG p = 0; p < parts.size(); ++p) {
    std::FILE* f = std::tmpfile();
    std::fwrite(parts[p].data(), 1, parts[p].size(), f);
    std::rewind(f);
    StreamProxy proxy(f);
    // The result is held in a variable so that the temporary file is closed on both outcomes.
    const bool ok = m->ReadPart(p, static_cast<ULONG>(parts[p].size()), &proxy);
    std::fclose(f);
    if (!ok) return nullptr;
  }
  if (!m->FinalizeRead()) return nullptr;
  return m;
}

inline void ExpectSameAttributes(const NetCdfAttribute* a, const NetCdfAttribute* b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    SCOPED_TRACE(a->name);
    EXPECT_STREQ(a->name, b->name);
    EXPECT_EQ(a->type, b->type);
    // Unequal lengths end the comparison here, because memcmp below takes its size from a alone
    // and could read past the value of b.
    ASSERT_EQ(a->length, b->length);
    const size_t bytes = static_cast<size_t>(a->length) * NetCdfTypeSize(a->type);
    EXPECT_TRUE(bytes == 0 || std::memcmp(a->value, b->value, bytes) == 0);
  }
  // The loop stops at the end of the shorter list, so both pointers are null only when the lists
  // are equally long.
  EXPECT_EQ(a == nullptr, b == nullptr) << "attribute lists of different lengths";
}

inline void ExpectSameVariables(const NetCdfVariable* a, const NetCdfVariable* b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    SCOPED_TRACE(a->name);
    EXPECT_EQ(a->id, b->id);
    EXPECT_STREQ(a->name, b->name);
    EXPECT_EQ(a->type, b->type);
    // This must hold before the loop, which indexes both dims arrays by the count of a.
    ASSERT_EQ(a->numDims, b->numDims);
    for (LONG d = 0; d < a->numDims; ++d) {
      EXPECT_EQ(a->dims[d]->id, b->dims[d]->id);
      EXPECT_STREQ(a->dims[d]->name, b->dims[d]->name);
    }
    EXPECT_EQ(a->numAtts, b->numAtts);
    ASSERT_EQ(a->dataSize, b->dataSize);
    EXPECT_TRUE(a->dataSize == 0 || std::memcmp(a->data, b->data, a->dataSize) == 0);
    // A fatal failure inside this call leaves only that function; the walk goes on with the next
    // variable.
    ExpectSameAttributes(a->atts, b->atts);
  }
  EXPECT_EQ(a == nullptr, b == nullptr) << "variable lists of different lengths";
}

// Every record, list order, the data variable and the stamps.
inline void ExpectSameModel(const NetCdfModel* a, const NetCdfModel* b) {
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const NetCdfDimension* da = a->Dimensions();
  const NetCdfDimension* db = b->Dimensions();
  for (; da != nullptr && db != nullptr; da = da->next, db = db->next) {
    EXPECT_EQ(da->id, db->id);
    EXPECT_STREQ(da->name, db->name);
    EXPECT_EQ(da->size, db->size);
  }
  EXPECT_EQ(da == nullptr, db == nullptr) << "dimension lists of different lengths";
  ExpectSameAttributes(a->Global()->atts, b->Global()->atts);
  ExpectSameVariables(a->Variables(), b->Variables());
  ExpectSameVariables(a->Pending(), b->Pending());
  // Either both models have a data variable or neither does; the block below tests only a before
  // it reads both names.
  ASSERT_EQ(a->DataVariable() == nullptr, b->DataVariable() == nullptr);
  if (a->DataVariable() != nullptr) {
    EXPECT_STREQ(a->DataVariable()->name, b->DataVariable()->name);
  }
  const NetCdfStamp* sa = a->Stamps();
  const NetCdfStamp* sb = b->Stamps();
  // The stamp texts are compared over their fixed length, so bytes after a NUL count too.
  for (; sa != nullptr && sb != nullptr; sa = sa->next, sb = sb->next)
    EXPECT_EQ(std::string(sa->text, kNetCdfStampBytes), std::string(sb->text, kNetCdfStampBytes));
  EXPECT_EQ(sa == nullptr, sb == nullptr) << "stamp lists of different lengths";
}

// Little-endian words and padded names, for hand-made parts.
inline std::string Word(ULONG v) {
  // The lowest byte comes first: 0x01020304 gives the bytes 04 03 02 01, and a word of 1 still
  // gives four bytes, three of them NUL.
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}
inline std::string Name(const std::string& text) {
  std::string out = text;
  // A longer text is cut to the field, and one that fills it exactly has no NUL at its end.
  out.resize(kNetCdfNameBytes, '\0');
  return out;
}

}  // namespace cdftest
