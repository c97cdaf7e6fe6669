#include "walk/WalkedFolders.h"

bool FirstWalkOf(WalkedFolders& walked, FolderHandle folder) {
  FolderIdentity identity;
  bool identified = false;
  return FirstWalkOf(walked, folder, identity, identified);
}

bool FirstWalkOf(WalkedFolders& walked, FolderHandle folder, FolderIdentity& identity, bool& identified) {
  identified = IdentifyFolder(folder, identity);
  if (!identified) return true;
  const std::uint64_t mixed = identity.file.low ^ identity.file.high;
  WalkedPart& part = walked.parts[(mixed ^ (mixed >> 17)) % WalkedParts];
  std::lock_guard<std::mutex> held(part.lock);
  return AddFolder(part.folders, identity);
}

void ForgetWalkedFolders(WalkedFolders& walked) {
  for (WalkedPart& part : walked.parts) {
    std::lock_guard<std::mutex> held(part.lock);
    ClearFolders(part.folders);
  }
}
