// errtext.exe CODE...: prints, for each code, the system's message text in
// UTF-8 exactly as FormatMessageW gives it, line breaks included, followed
// by a NUL byte, so that a test can build a warning line byte for byte.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  for (int i = 1; i < argc; ++i) {
    const DWORD code = static_cast<DWORD>(std::wcstoul(argv[i], nullptr, 0));
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    const DWORD length =
        FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string utf8;
    if (length > 0 && buffer != nullptr) {
      const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
      utf8.resize(static_cast<std::size_t>(bytes));
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), &utf8[0], bytes, nullptr, nullptr);
    }
    if (buffer != nullptr) LocalFree(buffer);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\0', stdout);
  }
  std::fflush(stdout);
  return 0;
}
