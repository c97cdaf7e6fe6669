// The removal of single files and folders, as the walk asks for it.
#pragma once

#include "platform/Platform.h"

// 0 when the entry is gone afterwards, an entry already gone included;
// `removedHere`, when given, tells whether this call is what removed it.
ErrorCode DeleteFileEntry(FolderHandle folder, const NativeName& name, bool* removedHere = nullptr);
ErrorCode RemoveFolderEntry(FolderHandle folder, const NativeName& name, bool* removedHere = nullptr);
// True for the codes of an entry that is not there (any more).
bool IsGone(ErrorCode code);

