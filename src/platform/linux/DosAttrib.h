// The user.DOSATTRIB value that Samba and Wine write for a file's DOS
// attributes, read without any system call.
#pragma once

#include <cstdint>
#include <string>

// Reads a user.DOSATTRIB value, text or binary form; false when it is neither.
bool ParseDosAttrib(const std::string& value, std::uint32_t& attributes);
