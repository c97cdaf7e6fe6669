// Linux: start-up, the command line, the user's Documents folder, time,
// the processors the process may use.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/LinuxConsole.h"
#include "platform/linux/LinuxFiles.h"
#include "platform/linux/LinuxLocale.h"
#include "platform/linux/UserDirs.h"
#include "text/Texts.h"

namespace {

std::vector<std::string> Arguments;

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) return user->pw_dir;
  return std::string();
}

// The processors in the affinity mask, or 0 when the system does not tell.
// A machine may have more processors than a default cpu_set_t holds: the
// set grows until the system takes it.
std::uint32_t AffinityProcessors() {
  for (std::size_t count = 1024; count <= (std::size_t(1) << 20); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(count);
    const bool read = sched_getaffinity(0, size, set) == 0;
    const bool tooSmall = !read && errno == EINVAL;
    const int processors = read ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (!tooSmall) return processors > 0 ? static_cast<std::uint32_t>(processors) : 0;
  }
  return 0;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void StartPlatform(int argc, char** argv) {
  // A closed standard stream would be taken over by the next file opened.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDWR);
  std::setlocale(LC_ALL, "");
  ReadLocaleCharset();
  Arguments.assign(argv, argv + argc);
  // A closed pipe is reported as a write error, not by a signal that kills.
  signal(SIGPIPE, SIG_IGN);
  // The walk holds a descriptor per level of the descent.
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  StartConsole();
}

CommandLine ReadCommandLine() {
  CommandLine line;
  for (std::size_t i = 1; i < Arguments.size(); ++i)
    line.parameters.push_back(Utf8ToText(Arguments[i], InvalidBytes::Keep));
  return line;
}

Text ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (got < 0) return Arguments.empty() ? Text() : Utf8ToText(Arguments[0], InvalidBytes::Keep);
    if (static_cast<std::size_t>(got) < buffer.size())
      return Utf8ToText(std::string(buffer.data(), static_cast<std::size_t>(got)), InvalidBytes::Keep);
    buffer.resize(buffer.size() * 2);
  }
}

Text DocumentsFolder() {
  const std::string home = HomeFolder();
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  const std::string config = configHome != nullptr && *configHome == '/' ? configHome : home + "/.config";
  std::string documents = DocumentsFromUserDirs(ReadSmallFile(config + "/user-dirs.dirs"), home);
  if (documents.empty() && !home.empty()) documents = home + "/Documents";
  return IsFolder(documents) ? Utf8ToText(documents, InvalidBytes::Keep) : Text();
}

// root, under a timer, has no Documents folder: the package makes this one for it.
Text SystemLogFolder() {
  const std::string folder = "/var/log/binsweep";
  return IsFolder(folder) ? Utf8ToText(folder, InvalidBytes::Keep) : Text();
}

bool IsExistingFolder(const Text& path) { return IsFolder(NativePath(path)); }

LocalTime ReadLocalTime() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

// Seconds from 1601 to 1970, the two epochs.
constexpr std::int64_t UnixEpochInFileTime = 11644473600LL * 10000000LL;

std::int64_t CurrentFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return UnixEpochInFileTime + std::int64_t(now.tv_sec) * 10000000LL + now.tv_nsec / 100;
}

bool LocalTimeOfFileTime(std::int64_t fileTime, LocalTime& local) {
  if (fileTime < 0) return false;  // before 1601: no FILETIME
  // Whole seconds, rounded down on both sides of 1970.
  const std::int64_t steps = fileTime - UnixEpochInFileTime;
  const std::int64_t seconds = steps >= 0 ? steps / 10000000LL : -((-steps + 9999999LL) / 10000000LL);
  const time_t when = static_cast<time_t>(seconds);
  tm parts{};
  if (localtime_r(&when, &parts) == nullptr) return false;
  local = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
  return true;
}

std::uint64_t SteadyMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1000u + std::uint64_t(now.tv_nsec) / 1000000u;
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(getpid()); }

void PauseMilliseconds(int milliseconds) {
  timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

void ReserveOpenFolders(std::size_t count) {
  // Linux grows a shared descriptor table after an RCU grace period, some
  // 20 ms each time it doubles; with one thread it does so at once.
  rlimit limit;
  if (count < 2 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t highest = std::min<rlim_t>(count, limit.rlim_cur) - 1;
  const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(highest));
  if (fd >= 0) close(fd);
}

std::size_t OpenFilesAllowed() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::size_t>(limit.rlim_cur);
}

void* HoldAddressSpace(std::size_t bytes) {
  // Counted against RLIMIT_AS, though never backed by memory.
  void* held = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return held == MAP_FAILED ? nullptr : held;
}

void ReleaseAddressSpace(void* held, std::size_t bytes) {
  if (held != nullptr) munmap(held, bytes);
}

std::uint32_t UsableProcessors() {
  if (const std::uint32_t processors = AffinityProcessors(); processors > 0) return processors;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::uint32_t>(online) : 1;
}
