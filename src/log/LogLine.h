// One line of the log as it is written: its timestamp, a warning's mark, and
// the text, whose control and direction characters are made visible so that
// the line stays one line in every viewer.
#pragma once

#include "platform/Platform.h"

Text MakeLogLine(const Text& text, const Text& suffix);
