#include "walk/EntryRemoval.h"

bool IsGone(ErrorCode code) { return code == ErrorFileNotFound || code == ErrorPathNotFound; }

ErrorCode DeleteFileEntry(FolderHandle folder, const NativeName& name, bool* removedHere) {
  const ErrorCode code = DeleteFileIn(folder, name);
  if (removedHere != nullptr) *removedHere = code == 0;
  return code == ErrorFileNotFound ? 0 : code;
}

ErrorCode RemoveFolderEntry(FolderHandle folder, const NativeName& name, bool* removedHere) {
  const ErrorCode code = RemoveFolderIn(folder, name);
  if (removedHere != nullptr) *removedHere = code == 0;
  return IsGone(code) ? 0 : code;
}
