// The folders a walk has been through, shared by every worker: a folder moved
// ahead of the walk, into one not reached yet, would otherwise be walked again
// each time. Split by file number, so that workers seldom wait for one another.
#pragma once

#include <cstddef>
#include <mutex>

#include "platform/Platform.h"
#include "walk/FolderSet.h"

constexpr std::size_t WalkedParts = 64;

struct WalkedPart {
  std::mutex lock;
  FolderSet folders;
};

struct WalkedFolders {
  WalkedPart parts[WalkedParts];
};

// False when `folder` was walked already; one whose identity cannot be read is walked.
// `identity` is its own, when `identified`.
bool FirstWalkOf(WalkedFolders& walked, FolderHandle folder, FolderIdentity& identity, bool& identified);
bool FirstWalkOf(WalkedFolders& walked, FolderHandle folder);
void ForgetWalkedFolders(WalkedFolders& walked);
