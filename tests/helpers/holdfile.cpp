// holdfile.exe PATH [none|read|write|delete]: opens PATH (a file or a folder)
// allowing only the sharing named (none by default), prints "held" once it
// holds it, and keeps it open until its standard input ends.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: holdfile PATH [none|read|write|delete]\n", stderr);
    return 2;
  }
  DWORD sharing = 0;
  if (argc > 2) {
    if (std::wcscmp(argv[2], L"read") == 0) sharing = FILE_SHARE_READ;
    else if (std::wcscmp(argv[2], L"write") == 0) sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    else if (std::wcscmp(argv[2], L"delete") == 0) sharing = FILE_SHARE_READ | FILE_SHARE_DELETE;
    else if (std::wcscmp(argv[2], L"none") != 0) {
      std::fputs("unknown sharing mode\n", stderr);
      return 2;
    }
  }
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
    std::fflush(stdout);
    return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  // The test lets go by closing our standard input.
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD got = 0;
  while (in != nullptr && in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
  }
  CloseHandle(file);
  return 0;
}
