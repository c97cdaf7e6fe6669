#include "UFichiers.h"

#include "UConsts.h"
#include "text/Texts.h"

Text ToLongPath(const Text& path) {
  if (path.size() < 2) return path;
  if (path[1] == u':') return LongPathPrefix + path;
  if (path[1] == u'\\') {
    if (path.compare(0, LongPathPrefix.size(), LongPathPrefix) == 0) return path;
    // \\.\ names the same objects as \\?\ (a drive, a volume, a shadow
    // copy), with the length limit: never a server called ".".
    if (path.compare(0, 4, u"\\\\.\\") == 0) return LongPathPrefix + path.substr(4);
    return LongUncPrefix + path.substr(2);
  }
  return path;
}

Text ToDisplayPath(const Text& path) {
  if (path.size() > 3 && path.compare(0, LongPathPrefix.size(), LongPathPrefix) == 0) {
    if (path.size() >= 8 && UpperAscii(path.substr(4, 3)) == u"UNC" && path[7] == u'\\')
      return u"\\" + path.substr(7);
    return path.substr(4);
  }
  return path;
}

Text ToSweepPath(const Text& path) { return WindowsPaths ? ToLongPath(path) : path; }

Text ToMessagePath(const Text& path) { return WindowsPaths ? ToDisplayPath(path) : path; }

void AppendToPath(Text& folder, const Text& name) {
  if (folder.empty() || folder.back() != PathSeparator) folder += PathSeparator;
  folder += name;
}

Text JoinPath(const Text& folder, const Text& name) {
  Text path = folder;
  AppendToPath(path, name);
  return path;
}

Text FileNameOf(const Text& path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] == PathSeparator || (WindowsPaths && path[i] == u':')) start = i + 1;
  return path.substr(start);
}
