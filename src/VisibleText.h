// Control characters shown in a visible form, so that no name can end a log
// line early or make up lines of its own.
#pragma once

#include "platform/Platform.h"

// Every character from U+0000 to U+001F and U+007F becomes "<" and its two
// hexadecimal digits and ">": a line feed in a name shows as <0A>. The angle
// brackets cannot be part of a Windows name, and the form is plain ASCII,
// the same in every code page.
Text WithVisibleControls(const Text& text);
