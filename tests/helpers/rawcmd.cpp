// rawcmd.exe PROGRAM: starts PROGRAM with CreateProcessW and, as its whole
// command line, the text of the environment variable RAWCMD_LINE, exactly;
// returns the program's exit code. The line travels in the environment since
// Wine re-quotes the arguments it is given.
#include <windows.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: RAWCMD_LINE=... rawcmd PROGRAM\n", stderr);
    return 2;
  }
  const DWORD size = GetEnvironmentVariableW(L"RAWCMD_LINE", nullptr, 0);
  if (size == 0) {
    std::fputs("RAWCMD_LINE is not set\n", stderr);
    return 2;
  }
  std::vector<wchar_t> line(size + 1);
  GetEnvironmentVariableW(L"RAWCMD_LINE", line.data(), size);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "CreateProcessW failed: %lu\n", static_cast<unsigned long>(GetLastError()));
    return 3;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
