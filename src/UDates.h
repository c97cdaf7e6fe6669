// The local timestamp of log lines.
#pragma once

#include "platform/Platform.h"

// n in decimal, with a leading "0" when n is 9 or less.
Text TwoDigits(int n);
// DD/MM/YYYY HH:MM:SS
Text FormatTimestamp(const LocalTime& time);
// The current local time, read afresh at each call.
Text LocalTimestamp();

// Log times never go back: a line stamped earlier than `latest` (the stamp
// of the line before it) takes that stamp; `latest` is then the line's.
// A line that does not start with a stamp passes as it is.
Text NoEarlierThan(const Text& line, Text& latest);
// The line after its stamp and the blank that follows it; a line that does
// not start with a stamp passes as it is.
Text WithoutStamp(const Text& line);
