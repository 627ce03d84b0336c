// ReplacementFile: saving a file so that an interrupted save never damages
// it, nor leaves a broken file under a new name.
//
// The writer works on a new file next to the target, named after it
// ("<name>.saving-XXXXXX", see TemporaryPrefix), optionally starting from a
// copy of the target's current bytes (formats that reuse the space of an
// existing file, like the native project file). Commit flushes the new file
// to disk and renames it over the target in one step, then makes the
// storage's open stream read the new file. Until then the old file stays as
// it was, and a target that did not exist still does not; a failed or
// abandoned save removes the new file. A target that did not exist when the
// save began is never replaced by the commit: when some other file took the
// name meanwhile, the save fails and that file stays. The target is named as
// for the platform's file functions, so a Windows-style name
// ("C:\data\x.qrl2") replaces the file the storage opened under it.
//
// The writing process holds an exclusive lock (flock) on its new file for
// as long as the file has its temporary name. A file of the target's
// temporary names that nobody holds is left from a save that was killed:
// Begin removes such files first.
//
// The steps of the save (writes, flush to disk, rename) go through the
// platform's save-file layer (platwin/win32.h, plat_save_*), whose fault
// hook the tests use.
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
  // file takes the target's access mode (a new target: the mode a new file
  // gets). False when the file cannot be made or the copy fails (nothing is
  // left behind then).
  bool Begin(const char* target, std::FILE* copyFrom);
  std::FILE* Stream() const { return m_pFile; }
  // Cuts the new file to `length` bytes (-1: as written), syncs it, renames
  // it over the target and, when `live` is given, makes that stream read the
  // new file (positioned at 0). False when any step up to the rename fails
  // (the target is then as it was and the new file removed). A `live`
  // stream without a name (Placeholder) stands for a new file: the commit
  // then never replaces a file that took the name meanwhile.
  bool Commit(LONGLONG length, std::FILE* live);
  // Removes the new file.
  void Abandon();

  // Whether a save may replace the file that `live` (the storage's open
  // stream) reads: not when that stream was opened for reading only (the
  // file is read-only). A save through such a stream could never write, so
  // it must not put a new file in the old one's place either. A null stream
  // (no file open yet) does not refuse.
  static bool MayReplace(std::FILE* live);

  // A read-write stream on a new file in the target's folder that has no
  // name any more: it shows that a file can be made there, and stands for
  // a new file (Storage::Create) until the first save puts the complete
  // file under the name. Null with errno set when no file can be made.
  static std::FILE* Placeholder(const char* target);

  // Whether the stream reads a file that has no name (a Placeholder).
  static bool IsUnnamed(std::FILE* stream);

  // The host path of `target` as the save writes it (through a symbolic
  // link, the file the link names); "" for a null or empty name.
  static std::string HostTarget(const char* target);
  // Makes a new, empty file of the target's temporary names (host path
  // `hostTarget`), locked by this process: its descriptor (and its name in
  // `name`), or -1 with errno set. Stale temporary files of the target are
  // removed first.
  static int MakeTemporary(const std::string& hostTarget, std::string* name);
  // Removes the temporary files of `hostTarget` that no live process holds;
  // the number removed.
  static unsigned RemoveStale(const std::string& hostTarget);
  // The part of a temporary file's name after the target's name.
  static constexpr const char* TemporaryPrefix() { return ".saving-"; }

 private:
  int m_fd = -1;  // owned by m_pFile once that is made
  std::FILE* m_pFile = nullptr;
  bool m_bNewTarget = false;  // the target did not exist at Begin
  std::string m_target;
  std::string m_temporary;
};

// The same for a new file that an outside library writes by its name (the
// spreadsheet and netCDF writers): Begin makes the new file beside the
// target and holds it locked, the library writes the file named Name(), and
// Commit syncs it and renames it over the target. A new file that was not
// committed is removed.
class NamedReplacement {
 public:
  NamedReplacement() = default;
  ~NamedReplacement() { Abandon(); }
  NamedReplacement(const NamedReplacement&) = delete;
  NamedReplacement& operator=(const NamedReplacement&) = delete;

  // False with errno set when the new file cannot be made. A `newFile`
  // target (a storage's file not yet saved: ReplacementFile::IsUnnamed of
  // its stream) is never replaced by the commit, like a target that does
  // not exist now.
  bool Begin(const char* target, bool newFile = false);
  // The host path of the new file; the target's host path.
  const std::string& Name() const { return m_temporary; }
  const std::string& Target() const { return m_target; }
  // False with errno set when the sync or the rename fails (the new file is
  // then removed and the target is as it was).
  bool Commit();
  void Abandon();

 private:
  int m_fd = -1;  // held open for its lock while the library writes
  bool m_bNewTarget = false;
  std::string m_target;
  std::string m_temporary;
};
