// The Linux layer's whole-file helpers that its other files share.
#pragma once

#include <string>

// The content of a regular file under 1 MiB; empty when there is none.
std::string ReadSmallFile(const std::string& path);
// Writes all of `bytes`, a write cut short by a signal taken up again; false
// when the file takes no more.
bool WriteAllTo(int fd, const std::string& bytes);
