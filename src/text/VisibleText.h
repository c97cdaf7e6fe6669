// Control characters shown in a visible form, so that no name can end a log
// line early, make up lines of its own, or turn a line around in an editor.
#pragma once

#include "platform/Platform.h"

// These characters become "<", their code in hexadecimal and ">" (two digits
// below U+0100, four above): a line feed in a name shows as <0A>, a line
// separator as <2028>.
// - the control characters, U+0000 to U+001F and U+007F to U+009F: U+0085
//   ends a line for Unicode readers, as U+000B, U+000C and U+001C to U+001E do;
// - the line and paragraph separators U+2028 and U+2029;
// - the direction controls U+061C, U+200E, U+200F, U+202A to U+202E and
//   U+2066 to U+2069, which reorder what a viewer shows.
// The angle brackets cannot be part of a Windows name, and the form is plain
// ASCII, the same in every code page: made before the conversion to one, it
// is neither lost as a '?' nor let through.
Text WithVisibleControls(const Text& text);
