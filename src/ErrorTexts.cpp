#include "ErrorTexts.h"

#include "Messages.h"
#include "Texts.h"

namespace {

Text KnownErrorTextOf(ErrorCode code) {
  for (const KnownErrorText& known : KnownErrorTexts)
    if (known.code == code) return known.text;
  return Text();
}

}  // namespace

Text ErrorText(ErrorCode code) {
  const Text system = SystemMessage(code);
  return system.empty() ? KnownErrorTextOf(code) : WithoutTrailingStop(system);
}
