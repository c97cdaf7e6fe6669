// The Linux layer's small whole-file reads, for its own configuration lookups.
#pragma once

#include <string>

// The content of a regular file under 1 MiB; empty when there is none.
std::string ReadSmallFile(const std::string& path);
