// The Linux layer's errors: errno as the Windows error code the program knows.
#pragma once

#include "platform/Platform.h"

// `folder` when a folder is being opened, listed or removed, where a missing
// entry is a missing path.
ErrorCode ErrorFromErrno(int error, bool folder);
