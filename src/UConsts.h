// The two prefixes of extended-length paths.
#pragma once

#include "platform/Platform.h"

extern const Text LongPathPrefix;  // \\?\   drive paths, and the mark of a converted path
extern const Text LongUncPrefix;   // \\?\UNC\   network paths
