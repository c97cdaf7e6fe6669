// Path forms, and the removal of single files and folders.
#pragma once

#include "platform/Platform.h"

// Extended-length form of a folder path: \\?\D:\Data, \\?\UNC\server\share.
Text ToLongPath(const Text& path);
// Ordinary form of a path, for messages.
Text ToDisplayPath(const Text& path);
// The paths the sweep hands to the system, and the paths its messages show:
// the extended-length and ordinary forms on Windows, the path as it is elsewhere.
Text ToSweepPath(const Text& path);
Text ToMessagePath(const Text& path);

// True for the "." and ".." entries of a listing.
template <class Char>
bool IsDotEntry(const std::basic_string<Char>& name) {
  return (name.size() == 1 && name[0] == Char('.')) ||
         (name.size() == 2 && name[0] == Char('.') && name[1] == Char('.'));
}

// folder, the separator, name; a folder that already ends with the separator
// (a drive's or the system's root) does not get a second one.
Text JoinPath(const Text& folder, const Text& name);
void AppendToPath(Text& folder, const Text& name);
// What follows the last separator (or, on Windows, the drive's colon).
Text FileNameOf(const Text& path);
