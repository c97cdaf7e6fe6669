#include "text/ErrorTexts.h"

#include "text/Messages.h"
#include "text/Texts.h"

namespace {

Text KnownErrorTextOf(ErrorCode code) {
  for (const KnownErrorText& known : KnownErrorTexts)
    if (known.code == code) return known.text;
  return Text();
}

}  // namespace

Text ErrorText(ErrorCode code) {
  // The system's text for this code tells of reparse points, not of what
  // the administrator is to do.
  if (code == ErrorMountPoint) return MessageText(Message::MountPointKept);
  const Text system = SystemMessage(code);
  return system.empty() ? KnownErrorTextOf(code) : WithoutTrailingStop(system);
}
