// How the system this build runs on behaves where Windows and Linux differ,
// beyond its path rules (in Platform.h): the real layer follows these rules,
// the in-memory double models them, and the contract tests hold both to them.
#pragma once

// Windows lists hidden and system with each entry; Linux reads them from the
// opened folder.
extern const bool ListingShowsHiddenAndSystem;
// On Windows a link to a folder lists as a folder that is a reparse point,
// and goes as a folder does; on Linux a link is an entry of its own, never
// looked past, and goes as a file does.
extern const bool FolderLinksListAsFolders;
