// What the Linux layer's entries file shares with its unit tests.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/Platform.h"

// The change time `info` gives, as a FILETIME; ErrorTimeNotKept for a time
// the file system does not keep.
ErrorCode ChangeTimeOf(const struct stat& info, std::int64_t& fileTime);
