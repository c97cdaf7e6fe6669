// The Windows layer's process services: start, command line, the program's
// own name, Documents, clock, privileges, the target's full path, and the
// processors the process may use.
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "platform/Platform.h"
#include "platform/windows/WindowsDetails.h"

namespace {

// Calls `fill(buffer, size)`, a system call that answers the length it
// wrote, or the size it needs when the buffer is too small; 0 on failure.
template <class Fill>
Text GrowingCall(Fill fill) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int tries = 0; tries < 8; ++tries) {
    const DWORD got = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return Text();
    if (got < buffer.size()) return FromWide(buffer.data(), got);
    buffer.resize(std::max<std::size_t>(got + 1, buffer.size() * 2));
  }
  return Text();
}

bool IsFolder(const Text& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void EnablePrivilege(HANDLE token, const wchar_t* name) {
  TOKEN_PRIVILEGES wanted = {};
  if (!LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) return;
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // An account that does not hold it gets ERROR_NOT_ALL_ASSIGNED: nothing to do.
  AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr);
}

std::uint32_t BitsSet(DWORD_PTR mask) {
  std::uint32_t count = 0;
  for (; mask != 0; mask &= mask - 1) ++count;
  return count;
}

bool IsDriveAlone(const Text& path) {
  return path.size() == 2 && path[1] == u':' &&
         ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

}  // namespace

void EnableBackupPrivileges() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  EnablePrivilege(token, L"SeBackupPrivilege");
  EnablePrivilege(token, L"SeRestorePrivilege");
  CloseHandle(token);
}

void StartPlatform(int, char**) {
  StartConsole();
  EnableBackupPrivileges();
}

CommandLine ReadCommandLine() {
  CommandLine line;
  line.whole = true;
  const wchar_t* raw = GetCommandLineW();
  line.text = raw == nullptr ? Text() : FromWide(raw, wcslen(raw));
  return line;
}

Text ExecutablePath() {
  const Text module = GrowingCall([](wchar_t* buffer, DWORD size) {
    const DWORD got = GetModuleFileNameW(nullptr, buffer, size);
    return got == size ? size : got;  // a cut name asks for a larger buffer
  });
  if (module.empty()) return module;
  // Started by its short 8.3 name, the program still goes by its long one.
  const Text full = GrowingCall(
      [&](wchar_t* buffer, DWORD size) { return GetLongPathNameW(Wide(module), buffer, size); });
  return full.empty() ? module : full;
}

Text DocumentsFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) return Text();
  const Text path = FromWide(buffer, wcslen(buffer));
  // A log in a folder that is not there would be lost at the end of the run.
  return IsFolder(path) ? path : Text();
}

Text SystemLogFolder() { return Text(); }

bool IsExistingFolder(const Text& path) { return IsFolder(path); }

LocalTime ReadLocalTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::int64_t CurrentFileTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<std::int64_t>((std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// FileTimeToLocalFileTime would apply today's daylight saving bias to every
// date; SystemTimeToTzSpecificLocalTime applies the one of the date itself.
bool LocalTimeOfFileTime(std::int64_t fileTime, LocalTime& local) {
  if (fileTime < 0) return false;
  FILETIME utc;
  utc.dwLowDateTime = static_cast<DWORD>(std::uint64_t(fileTime) & 0xFFFFFFFFu);
  utc.dwHighDateTime = static_cast<DWORD>(std::uint64_t(fileTime) >> 32);
  SYSTEMTIME universal, there;
  if (!FileTimeToSystemTime(&utc, &universal)) return false;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &universal, &there)) return false;
  local = {there.wYear, there.wMonth, there.wDay, there.wHour, there.wMinute, there.wSecond};
  return true;
}

std::uint64_t SteadyMilliseconds() { return GetTickCount64(); }

std::uint32_t ProcessId() { return GetCurrentProcessId(); }

void PauseMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

// Handles have no table to grow.
void ReserveOpenFolders(std::size_t) {}

// A process may hold some sixteen million handles: no walk comes near.
std::size_t OpenFilesAllowed() { return 0; }

// Reserved only: no storage is committed for it.
void* HoldAddressSpace(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS); }

void ReleaseAddressSpace(void* held, std::size_t) {
  if (held != nullptr) VirtualFree(held, 0, MEM_RELEASE);
}

std::uint32_t UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  // A process whose threads span several processor groups gets no mask;
  // the active processors of every group stand for it then.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) return BitsSet(process);
  const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? active : 1;
}

Text FullTargetPath(const Text& typed) {
  if (typed.compare(0, 4, u"\\\\?\\") == 0) return typed;  // taken as it is by the system too
  // "D:" alone is that drive's root, never its current folder.
  if (IsDriveAlone(typed)) return typed + u"\\";
  const Text full = GrowingCall(
      [&](wchar_t* buffer, DWORD size) { return GetFullPathNameW(Wide(typed), size, buffer, nullptr); });
  return full.empty() ? typed : full;
}
