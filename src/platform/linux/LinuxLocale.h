// The Linux layer's text encodings: the locale's character set for the
// console, and file names as bytes.
#pragma once

#include <string>

#include "platform/Platform.h"

// Reads the character set of the locale just set.
void ReadLocaleCharset();
std::string EncodeForLocale(const Text& text);
Text DecodeFromLocale(const std::string& bytes);
// A path as the system takes it: its bytes, invalid ones given back as they were.
std::string NativePath(const Text& path);
