#include "platform/linux/UserDirs.h"

namespace {

std::string ExpandHome(const std::string& value, const std::string& home) {
  if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
    return home + value.substr(5);
  if (value.compare(0, 7, "${HOME}") == 0 && (value.size() == 7 || value[7] == '/'))
    return home + value.substr(7);
  return value;
}

}  // namespace

std::string DocumentsFromUserDirs(const std::string& content, const std::string& home) {
  std::string found;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line.erase(0, first);
    const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (!value.empty() && value[0] == '"') {
      std::string unquoted;
      std::size_t i = 1;
      for (; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        unquoted += value[i];
      }
      if (i >= value.size()) continue;  // no closing quote
      value = unquoted;
    } else {
      value = value.substr(0, value.find_first_of(" \t#"));
    }
    value = ExpandHome(value, home);
    if (!value.empty() && value[0] == '/') found = value;  // the last assignment holds
  }
  return found;
}
