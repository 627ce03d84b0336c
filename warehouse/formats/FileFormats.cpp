// FileFormats: the one table of the warehouse's file-format classes by file
// type, with their makers and what each can do.
#include "warehouse/formats/FileFormats.h"

#include <new>

#include "interfaces/IShareData.h"
#include "warehouse/formats/AsciiIO.h"
#include "warehouse/formats/CsvIO.h"
#include "warehouse/formats/ExcelIO.h"
#include "warehouse/formats/JcampIO.h"
#include "warehouse/formats/NativeIO.h"

namespace {

template <class T>
BaseIO* MakeFormat(Storage* storage) {
  return new (std::nothrow) T(storage);
}

// One line per format class, in ascending file type.
constexpr FileFormat kFileFormats[] = {
    {efttNATIVE, &MakeFormat<NativeIO>, true, true},
    {efttASCII, &MakeFormat<AsciiIO>, true, true},
    {efttEXCEL, &MakeFormat<ExcelIO>, true, true},
    {efttJCAMP, &MakeFormat<JcampIO>, true, true},
    {efttCSV, &MakeFormat<CsvIO>, true, true},
};

}  // namespace

std::span<const FileFormat> FileFormatTable() { return kFileFormats; }

const FileFormat* FindFileFormat(ULONG type) {
  for (const FileFormat& f : kFileFormats) {
    if (f.type == type) return &f;
  }
  return nullptr;
}
