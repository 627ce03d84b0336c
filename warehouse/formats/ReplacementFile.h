// ReplacementFile: saving a file so that an interrupted save never damages
// it.
//
// The writer works on a new file next to the target ("<name>.XXXXXX"),
// optionally starting from a copy of the target's current bytes (formats
// that reuse the space of an existing file, like the native project file).
// Commit flushes the new file to disk and renames it over the target in one
// step, then makes the storage's open stream read the new file. Until then
// the old file stays as it was; a failed or abandoned save removes the new
// file and leaves the target untouched. The target is named as for the
// platform's file functions, so a Windows-style name ("C:\data\x.qrl2")
// replaces the file the storage opened under it.
#pragma once

#include <cstdio>
#include <string>

#include "platwin/platwin.h"

class ReplacementFile {
 public:
  ReplacementFile() = default;
  // Abandons the new file unless it was committed.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the new file next to `target`; when `copyFrom` is given, its
  // whole content (from offset 0) is copied into the new file first. The new
  // file takes the target's access mode. False when the file cannot be made
  // or the copy fails (nothing is left behind then).
  bool Begin(const char* target, std::FILE* copyFrom);
  std::FILE* Stream() const { return m_pFile; }
  // Cuts the new file to `length` bytes, syncs it, renames it over the
  // target and, when `live` is given, makes that stream read the new file
  // (positioned at 0). False when any step before the rename fails (the
  // target is then untouched and the new file removed).
  bool Commit(LONGLONG length, std::FILE* live);
  // Removes the new file.
  void Abandon();

  // Whether a save may replace the file that `live` (the storage's open
  // stream) reads: not when that stream was opened for reading only (the
  // file is read-only). A save through such a stream could never write, so
  // it must not put a new file in the old one's place either. A null stream
  // (no file open yet) does not refuse.
  static bool MayReplace(std::FILE* live);

 private:
  std::FILE* m_pFile = nullptr;
  std::string m_target;
  std::string m_temporary;
};
