// The rules of the system this build runs on; the real layer and the
// in-memory double share them, so that both follow the same rules.
#include "platform/SystemRules.h"

#include "platform/Platform.h"  // FileId

#ifdef _WIN32
const bool WindowsPaths = true;
const char16_t PathSeparator = u'\\';
const bool CaseSensitiveNames = false;
const bool ListingShowsHiddenAndSystem = true;
const bool FolderLinksListAsFolders = true;
#else
const bool WindowsPaths = false;
const char16_t PathSeparator = u'/';
const bool CaseSensitiveNames = true;
const bool ListingShowsHiddenAndSystem = false;
const bool FolderLinksListAsFolders = false;
#endif

bool IsKnownFileNumber(std::uint64_t number) { return number != 0 && number != ~std::uint64_t(0); }

bool IsKnownFileId(const FileId& id) {
  if (!id.wide) return IsKnownFileNumber(id.low);
  // A file system that widens its 64-bit numbers (NTFS does) widens the
  // one that tells nothing as well.
  return id.high != 0 ? id.high != ~std::uint64_t(0) || id.low != ~std::uint64_t(0) : IsKnownFileNumber(id.low);
}
