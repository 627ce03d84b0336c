// TextSave: the text a format class's save writes, gathered in a new file
// that replaces the storage's file only when the save completes (see
// ReplacementFile), with the failure reported through the format object.
//
//   TextSave out(this);                         // a BaseIO
//   if (!out.Begin("Storvik XyzIO::Save")) return false;
//   if (!out.Write(text, "Storvik XyzIO::WriteData")) return false;
//   return out.Commit("Storvik XyzIO::Save");
//
// Each failing step reports the save failure (10241 with the file name)
// with the source given and returns false; the old file stays as it was.
#pragma once

#include <string_view>

#include "warehouse/formats/ReplacementFile.h"

class BaseIO;

class TextSave {
 public:
  explicit TextSave(const BaseIO* io) : m_pIO(io) {}

  // Starts the new file for the storage's file; refused when that file was
  // opened read-only.
  bool Begin(const char* source);
  bool Write(std::string_view text, const char* source);
  // Cuts the new file to what was written and puts it in the old one's place.
  bool Commit(const char* source);

 private:
  bool Fail(const char* source) const;

  const BaseIO* m_pIO;
  ReplacementFile m_file;
  LONGLONG m_llWritten = 0;
};
