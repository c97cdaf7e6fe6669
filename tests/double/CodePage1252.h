// The ANSI code page 1252 of a French or English Windows, as Windows maps it.
#pragma once

#include <string>

#include "platform/Platform.h"

// Characters the code page lacks become "?", its default character.
std::string EncodeCodePage1252(const Text& text);
