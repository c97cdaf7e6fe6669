// Pieces of the Linux layer that its unit tests reach directly.
#pragma once

#include <cstdint>
#include <string>

#include "Platform.h"

// Reads a user.DOSATTRIB value, text or binary form; false when it is neither.
bool ParseDosAttrib(const std::string& value, std::uint32_t& attributes);
// The folder XDG_DOCUMENTS_DIR names in a user-dirs.dirs file, $HOME expanded;
// empty when the file names none.
std::string DocumentsFromUserDirs(const std::string& content, const std::string& home);
// errno as the Windows error code the program knows; `folder` when a folder
// is being listed or removed, where a missing entry is a missing path.
ErrorCode ErrorFromErrno(int error, bool folder);
