// What the model file tests share: the file types, error codes and the
// folders of the legacy fixtures (fixtures/make_legacy_models.py).
#pragma once

#include <string>

#include "platwin/types.h"

namespace modelfiles {

constexpr ULONG kNative = 1;
constexpr ULONG kModelFile = 4;
constexpr ULONG kErrLoad = 10240;
constexpr ULONG kErrSave = 10241;
constexpr ULONG kErrWrongType = 10244;
constexpr ULONG kErrHeaderDamaged = 10297;  // a header damaged at a byte, naming the file
constexpr ULONG kErrCorrupt = 10246;
constexpr ULONG kErrTruncated = 10255;
constexpr ULONG kErrModelField = 10315;
constexpr ULONG kErrModelPart = 10323;
constexpr ULONG kErrGeneral = 20000;
constexpr ULONG kErrVersion = 20956;

// A model file the script wrote (tests/data/warehouse/models) and a table
// it wrote beside itself (fixtures/).
inline std::string LegacyFile(const std::string& name) { return std::string(LEGACY_FILES) + "/" + name; }
inline std::string Fixture(const std::string& name) { return std::string(LEGACY_FIXTURES) + "/" + name; }

}  // namespace modelfiles
