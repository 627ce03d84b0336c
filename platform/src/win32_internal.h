// Helpers shared by the Win32 parts of the platform layer (not exported).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platwin::detail {

char asciiLower(char c);
bool iequals(std::string_view a, std::string_view b);
// Windows paths use '\'; here every '\' becomes '/', and a leading "C:"
// (the one drive, which is the whole file tree) is dropped.
std::string posixPath(std::string_view path);
// The folder part of a path without the trailing '/' ("" when none) and
// the name part.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);
// `path` itself when it exists; otherwise the entry of its folder whose
// name equals the name part ignoring case; otherwise `path` unchanged.
std::string resolveIgnoringCase(const std::string& path);
// The user's settings folder of the platform layer:
// $XDG_CONFIG_HOME/platwin, else ~/.config/platwin.
std::string userConfigFolder();
// Matches `name` against a pattern of '*' (any run) and '?' (any one
// character), ignoring ASCII case.
bool wildcardMatch(std::string_view pattern, std::string_view name);
// The longest prefix of the first `len` bytes of `s` not longer than `max`
// bytes that does not end inside a UTF-8 sequence.
std::size_t utf8PrefixLength(const char* s, std::size_t len, std::size_t max);
// Creates the folder and any missing folders above it; true when it
// exists as a folder afterwards ("" is the current folder).
bool makeFolders(const std::string& folder);
// Replaces the file's contents with `text` through a temporary sibling that
// is synced and renamed over it, so readers see the old or the new file,
// never a part. A file that existed keeps its permissions; a new one is
// created with `newMode` (less the umask). False when anything failed, with
// the file as it was.
bool replaceFileContents(const std::string& path, std::string_view text, unsigned newMode);

}  // namespace platwin::detail
