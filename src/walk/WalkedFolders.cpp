#include "walk/WalkedFolders.h"

bool FirstWalkOf(WalkedFolders& walked, FolderHandle folder) {
  FolderIdentity identity;
  if (!IdentifyFolder(folder, identity)) return true;
  WalkedPart& part = walked.parts[(identity.file ^ (identity.file >> 17)) % WalkedParts];
  std::lock_guard<std::mutex> held(part.lock);
  return AddFolder(part.folders, identity);
}

void ForgetWalkedFolders(WalkedFolders& walked) {
  for (WalkedPart& part : walked.parts) {
    std::lock_guard<std::mutex> held(part.lock);
    ClearFolders(part.folders);
  }
}
