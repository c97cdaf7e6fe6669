// Wine converts whatever it is given; Windows refuses flags and pointers
// that a code page does not take. Linked into the Windows unit tests only,
// this puts Windows' rules in front of the system's conversions for the
// whole run, so that a call Windows would refuse fails the test that made it.
#include "double/StrictConversions.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/windows/WindowsDetails.h"

std::vector<std::string>* RecordedBreaches = nullptr;

namespace {

// dwFlags must be 0 for these. HZ-GB2312 (52936) is not in the pages' list
// but is refused with flags as well.
bool FlagsMustBeZero(UINT codePage) {
  switch (codePage) {
    case 42: case 50220: case 50221: case 50222: case 50225: case 50227: case 50229: case 52936: case CP_UTF7:
      return true;
    default:
      return codePage >= 57002 && codePage <= 57011;
  }
}

// UTF-8 and GB18030 take 0 or the flag that fails on invalid input, nothing else.
bool TakesOnlyTheInvalidInputFlag(UINT codePage) { return codePage == CP_UTF8 || codePage == 54936; }

// The pages ask for null default-character arguments with UTF-7 and UTF-8;
// the other code pages that take no flags refuse them too.
bool TakesNoDefaultCharacter(UINT codePage) {
  return FlagsMustBeZero(codePage) || TakesOnlyTheInvalidInputFlag(codePage);
}

// The code page a call stands for: the ANSI one may itself be UTF-8.
UINT Actual(UINT codePage) {
  if (codePage == CP_ACP || codePage == CP_THREAD_ACP) return GetACP();
  if (codePage == CP_OEMCP) return GetOEMCP();
  return codePage;
}

struct Breach {
  const char* rule = nullptr;
  DWORD error = 0;
};

int Refuse(const char* function, UINT codePage, DWORD flags, const Breach& breach) {
  char line[160];
  std::snprintf(line, sizeof line, "%s(code page %u, flags 0x%lx): %s", function, codePage,
                static_cast<unsigned long>(flags), breach.rule);
  if (RecordedBreaches != nullptr)
    RecordedBreaches->push_back(line);
  else
    ADD_FAILURE() << "a call Windows refuses: " << line;
  SetLastError(breach.error);
  return 0;
}

Breach FlagsBreach(UINT codePage, DWORD flags, DWORD known, DWORD invalidInput) {
  if ((flags & ~known) != 0) return {"unknown flags", ERROR_INVALID_FLAGS};
  if (FlagsMustBeZero(codePage) && flags != 0) return {"this code page takes no flags", ERROR_INVALID_FLAGS};
  if (TakesOnlyTheInvalidInputFlag(codePage) && (flags & ~invalidInput) != 0)
    return {"this code page takes no flag but the one for invalid input", ERROR_INVALID_FLAGS};
  if ((flags & invalidInput) != 0 && !TakesOnlyTheInvalidInputFlag(codePage))
    return {"the flag for invalid input is for UTF-8 and GB18030 only", ERROR_INVALID_FLAGS};
  return {};
}

Breach ToBytesBreach(UINT codePage, DWORD flags, LPCWCH text, int units, LPSTR bytes, int size, LPCCH defaultChar,
                     LPBOOL usedDefault) {
  constexpr DWORD composite = WC_DEFAULTCHAR | WC_DISCARDNS | WC_SEPCHARS;
  const DWORD known = WC_COMPOSITECHECK | composite | WC_NO_BEST_FIT_CHARS | WC_ERR_INVALID_CHARS;
  Breach breach = FlagsBreach(codePage, flags, known, WC_ERR_INVALID_CHARS);
  if (breach.rule != nullptr) return breach;
  const DWORD chosen = flags & composite;
  if (chosen != 0 && ((flags & WC_COMPOSITECHECK) == 0 || (chosen & (chosen - 1)) != 0))
    return {"WC_DEFAULTCHAR, WC_DISCARDNS and WC_SEPCHARS go one at a time with WC_COMPOSITECHECK",
            ERROR_INVALID_FLAGS};
  if (TakesNoDefaultCharacter(codePage) && (defaultChar != nullptr || usedDefault != nullptr))
    return {"lpDefaultChar and lpUsedDefaultChar must be null", ERROR_INVALID_PARAMETER};
  if (text == nullptr || units == 0 || units < -1) return {"no text to convert", ERROR_INVALID_PARAMETER};
  if (size < 0) return {"a negative buffer size", ERROR_INVALID_PARAMETER};
  if (size > 0 && bytes == nullptr) return {"a size without a buffer", ERROR_INSUFFICIENT_BUFFER};
  if (size > 0 && static_cast<const void*>(bytes) == static_cast<const void*>(text))
    return {"the same buffer on both sides", ERROR_INVALID_PARAMETER};
  return {};
}

Breach ToWideBreach(UINT codePage, DWORD flags, LPCCH bytes, int length, LPWSTR text, int size) {
  const DWORD known = MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  Breach breach = FlagsBreach(codePage, flags, known, MB_ERR_INVALID_CHARS);
  if (breach.rule != nullptr) return breach;
  if ((flags & MB_PRECOMPOSED) != 0 && (flags & MB_COMPOSITE) != 0)
    return {"MB_PRECOMPOSED and MB_COMPOSITE together", ERROR_INVALID_FLAGS};
  if (bytes == nullptr || length == 0 || length < -1) return {"no bytes to convert", ERROR_INVALID_PARAMETER};
  if (size < 0) return {"a negative buffer size", ERROR_INVALID_PARAMETER};
  if (size > 0 && text == nullptr) return {"a size without a buffer", ERROR_INSUFFICIENT_BUFFER};
  if (size > 0 && static_cast<const void*>(bytes) == static_cast<const void*>(text))
    return {"the same buffer on both sides", ERROR_INVALID_PARAMETER};
  return {};
}

int WINAPI StrictToBytes(UINT codePage, DWORD flags, LPCWCH text, int units, LPSTR bytes, int size, LPCCH defaultChar,
                         LPBOOL usedDefault) {
  const Breach breach = ToBytesBreach(Actual(codePage), flags, text, units, bytes, size, defaultChar, usedDefault);
  if (breach.rule != nullptr) return Refuse("WideCharToMultiByte", codePage, flags, breach);
  return WideCharToMultiByte(codePage, flags, text, units, bytes, size, defaultChar, usedDefault);
}

int WINAPI StrictToWide(UINT codePage, DWORD flags, LPCCH bytes, int length, LPWSTR text, int size) {
  const Breach breach = ToWideBreach(Actual(codePage), flags, bytes, length, text, size);
  if (breach.rule != nullptr) return Refuse("MultiByteToWideChar", codePage, flags, breach);
  return MultiByteToWideChar(codePage, flags, bytes, length, text, size);
}

// In place before main, so that every test of the binary goes through it.
const bool Installed = [] {
  CodePageConversions() = {&StrictToBytes, &StrictToWide};
  return true;
}();

}  // namespace
