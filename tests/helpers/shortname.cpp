// shortname.exe PATH: prints the short (8.3) form of PATH in UTF-8, or
// nothing when the system gives none.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: shortname PATH\n", stderr);
    return 2;
  }
  wchar_t buffer[4096];
  const DWORD length = GetShortPathNameW(argv[1], buffer, 4096);
  if (length == 0 || length >= 4096) return 1;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), &utf8[0], bytes, nullptr, nullptr);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  return 0;
}
