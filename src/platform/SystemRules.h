// How the system this build runs on behaves where Windows and Linux differ:
// the real layer follows these rules, the in-memory double models them, and
// the contract tests hold both to them. It stands on nothing else of the
// layer; Platform.h brings it to every user of the services.
#pragma once

#include <cstdint>

// How paths look on this system: Windows' rules (backslashes, drive letters,
// extended-length forms) or POSIX's.
extern const bool WindowsPaths;
extern const char16_t PathSeparator;
// On a case-sensitive system a path is built from a name as it was listed.
extern const bool CaseSensitiveNames;

// Windows lists hidden and system with each entry; Linux reads them from the
// opened folder.
extern const bool ListingShowsHiddenAndSystem;
// On Windows a link to a folder lists as a folder that is a reparse point,
// and goes as a folder does; on Linux a link is an entry of its own, never
// looked past, and goes as a file does.
extern const bool FolderLinksListAsFolders;
// A file system with no number for a file reports 0, one that cannot give a
// unique one all ones (MS-FSCC, FILE_INTERNAL_INFORMATION; an inode 0 on
// Linux): such a number tells nothing, so the folder is walked and never
// compared with another.
bool IsKnownFileNumber(std::uint64_t number);
struct FileId;
// The same for a number of either width: a 128-bit one of 0 is what a file
// system without such numbers gives (FILE_ID_INFORMATION), all ones likewise
// tells nothing, and so does a 64-bit one of all ones widened.
bool IsKnownFileId(const FileId& id);
