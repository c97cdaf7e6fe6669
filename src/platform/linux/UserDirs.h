// The user-dirs.dirs file of the XDG user folders, read without any system call.
#pragma once

#include <string>

// The folder XDG_DOCUMENTS_DIR names in a user-dirs.dirs file, $HOME expanded;
// empty when the file names none.
std::string DocumentsFromUserDirs(const std::string& content, const std::string& home);
