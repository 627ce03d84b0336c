// FileFormats: the one table of the warehouse's file-format classes by file
// type, with their makers and what each can do.
#include "warehouse/formats/FileFormats.h"

#include <new>

#include "interfaces/IShareData.h"
#include "warehouse/formats/AiaIO.h"
#include "warehouse/formats/AnalectIO.h"
#include "warehouse/formats/AsciiIO.h"
#include "warehouse/formats/BrimIO.h"
#include "warehouse/formats/BrukerOpusIO.h"
#include "warehouse/formats/ChemStationIO.h"
#include "warehouse/formats/CsvIO.h"
#include "warehouse/formats/ExcelIO.h"
#include "warehouse/formats/GWavIO.h"
#include "warehouse/formats/GalacticIO.h"
#include "warehouse/formats/HPWavIO.h"
#include "warehouse/formats/IndicoIO.h"
#include "warehouse/formats/JcampIO.h"
#include "warehouse/formats/LtiIO.h"
#include "warehouse/formats/ModelIO.h"
#include "warehouse/formats/NativeIO.h"
#include "warehouse/formats/NsasIO.h"
#include "warehouse/formats/PESpectrumIO.h"
#include "warehouse/formats/PioNIRIO.h"

namespace {

// Gives every format class a maker of one signature, so the table can hold plain function
// pointers. The nothrow form yields null when memory runs out, so a caller must test the result;
// the object made belongs to the caller.
template <class T>
BaseIO* MakeFormat(Storage* storage) {
  return new (std::nothrow) T(storage);
}

// One line per format class, in ascending file type.
constexpr FileFormat kFileFormats[] = {
    {efttNATIVE, &MakeFormat<NativeIO>, true, true},
    {efttASCII, &MakeFormat<AsciiIO>, true, true},
    {efttEXCEL, &MakeFormat<ExcelIO>, true, true},
    {efttBINMOD, &MakeFormat<ModelIO>, true, true},
    {efttNETCDF, &MakeFormat<AiaIO>, true, true},
    {efttCHEMSTAT, &MakeFormat<ChemStationIO>, true, true},
    {efttGALACTIC, &MakeFormat<GalacticIO>, true, true},
    {efttINDICO, &MakeFormat<IndicoIO>, true, false},
    {efttANALECT, &MakeFormat<AnalectIO>, true, false},
    {efttHPWAV, &MakeFormat<HPWavIO>, true, false},
    {efttBRKOPUS, &MakeFormat<BrukerOpusIO>, true, false},
    {efttPESPECTRUM, &MakeFormat<PESpectrumIO>, true, false},
    {efttPIONIR, &MakeFormat<PioNIRIO>, true, false},
    {efttJCAMP, &MakeFormat<JcampIO>, true, true},
    {efttGWAV, &MakeFormat<GWavIO>, true, false},
    {efttLTI, &MakeFormat<LtiIO>, true, false},
    {efttBRIMROSE, &MakeFormat<BrimIO>, true, false},
    {efttNSAS, &MakeFormat<NsasIO>, true, false},
    {efttCSV, &MakeFormat<CsvIO>, true, true},
};

}  // namespace

// The span views the constant table itself, which lasts as long as the program, so callers may
// keep it and have nothing to free.
std::span<const FileFormat> FileFormatTable() { return kFileFormats; }

// Searches the table from the top and returns a pointer into it, not a copy; the pointer stays
// valid and must not be deleted. The search does not depend on the ascending order, but with two
// lines of the same type only the first would be found.
const FileFormat* FindFileFormat(ULONG type) {
  for (const FileFormat& f : kFileFormats) {
    if (f.type == type) return &f;
  }
  // A type without a line in the table gives null, so callers must test before using the maker.
  return nullptr;
}
