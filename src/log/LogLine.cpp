#include "log/LogLine.h"

#include "UDates.h"
#include "text/VisibleText.h"

Text MakeLogLine(const Text& text, const Text& suffix) {
  return LocalTimestamp() + suffix + u" " + WithVisibleControls(text);
}
