// The names a walk gathered from one listing, packed into large blocks so
// that a folder of a million entries costs little more than its names' bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Platform.h"

struct NameList {
  std::vector<NativeName> blocks;
  // Folders only:
  std::vector<bool> links;                // folder links, removed without being entered
  std::vector<FileId> ids;                // the numbers their listing gave
  // Where asked for, what the listing told of each name, in the same order.
  std::vector<std::uint32_t> attributes;
  std::vector<std::uint64_t> sizes;
  std::size_t count = 0;
};

struct NameCursor {
  std::size_t block = 0;
  std::size_t offset = 0;
  std::size_t index = 0;  // of the next name
};

void AddName(NameList& list, const NativeName& name);
// A folder's name, with what its opening and removal need.
void AddFolderName(NameList& list, const ListedEntry& entry);
// A name with its attributes and size, for what is counted rather than removed.
void AddNameWithFacts(NameList& list, const ListedEntry& entry);
// The next name, false past the last; `cursor.index - 1` is then its index.
bool NextName(const NameList& list, NameCursor& cursor, NativeName& name);
// True when the list holds names after the one the cursor has just given.
bool MoreNames(const NameList& list, const NameCursor& cursor);
// The name at `index` with the facts kept for it.
ListedEntry EntryWithFacts(const NameList& list, std::size_t index, const NativeName& name);
