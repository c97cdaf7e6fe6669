// The Linux layer: Windows' services as a Linux file server that Windows
// clients reach through Samba gives them. File names are bytes, decoded from
// UTF-8 with every invalid byte kept as a lone surrogate; hidden and system
// come from the user.DOSATTRIB attribute that Samba and Wine write.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <clocale>

#include "../Texts.h"
#include "ConsoleBuffers.h"
#include "LinuxDetails.h"
#include "Platform.h"

// Carries the program's platform calls out with POSIX and Linux system calls: locale conversion,
// buffered console, whole files, a lock file and a handle-based folder walk. StartPlatform comes
// first, because it sets the locale, the arguments and the console state that later calls read.
// Paths and names become bytes through InvalidBytes::Keep, while console text goes through the
// locale's character set. Folder calls turn a failing errno into a Windows-style code in
// ErrorFromErrno, and SystemMessage turns that code into text. A walk opens a folder, runs
// StartListing, NextEntry and EndListing on it, then closes it; ListedFolders links these steps by
// descriptor number. The shared state here has no locking.
const bool WindowsPaths = false;
const char16_t PathSeparator = u'/';
const bool CaseSensitiveNames = true;
// The walk works from an open folder's handle and a name, so StartListing, DeleteFileIn and
// RemoveFolderIn leave their path parameter unused.
const bool ServicesUsePaths = false;

namespace {

std::vector<std::string> Arguments;

// ---- Character set of the locale ---------------------------------------------------

bool LocaleIsUtf8 = true;
std::string LocaleCharset = "UTF-8";

// Reads the locale in force, so it has to run after setlocale(LC_ALL, ""); before that call each
// program is in the "C" locale.
void ReadLocaleCharset() {
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  const std::string codeset = nl_langinfo(CODESET);
  // The "C" and "POSIX" locales name plain ASCII as their set, which would turn every accented
  // letter into "?". They are taken as UTF-8 instead.
  const bool plain = ctype == nullptr || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0;
  LocaleIsUtf8 = plain || codeset == "UTF-8" || codeset == "utf8";
  LocaleCharset = LocaleIsUtf8 ? "UTF-8" : codeset;
}

// Converts with iconv; what cannot be converted becomes `fallback`, one input
// unit of `step` bytes skipped each time.
std::string Iconv(const std::string& input, const char* to, const char* from,
                  const std::string& fallback) {
  iconv_t converter = iconv_open(to, from);
  // Without a converter for this pair of sets the bytes go through unconverted rather than being
  // lost.
  if (converter == reinterpret_cast<iconv_t>(-1)) return input;
  std::string out;
  std::vector<char> buffer(4096);
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  while (inLeft > 0) {
    char* o = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t result = iconv(converter, &in, &inLeft, &o, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    // E2BIG only means that the output buffer is full. iconv has already moved `in` and `inLeft`
    // on, so the next turn goes on from there with an emptied buffer.
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out += fallback;
      // Skip one character of the input: a whole UTF-8 sequence, or one byte.
      std::size_t skip = 1;
      // Continuation bytes have the form 10xxxxxx. For "€" (E2 82 AC) `skip` goes from 1 to 3, so
      // the character gives one fallback and not three.
      if (std::strcmp(from, "UTF-8") == 0)
        while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
      in += skip;
      inLeft -= skip;
      // Puts the converter back in its initial state after the error, before it sees the next
      // character.
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(converter);
  return out;
}

std::string EncodeForLocale(const Text& text) {
  const std::string utf8 = TextToUtf8(text);
  return LocaleIsUtf8 ? utf8 : Iconv(utf8, LocaleCharset.c_str(), "UTF-8", "?");
}

Text DecodeFromLocale(const std::string& bytes) {
  return Utf8ToText(LocaleIsUtf8 ? bytes : Iconv(bytes, "UTF-8", LocaleCharset.c_str(), "\xEF\xBF\xBD"));
}

// ---- Console ------------------------------------------------------------------------

ConsoleState Console;

// Takes the error as a number because the calls that build the message may change errno.
[[noreturn]] void ThrowConsoleError(const char* what, int error) {
  // The report is UTF-8 inside the program; the system's text is in the locale's character set.
  throw std::runtime_error(std::string(what) + " : " + TextToUtf8(DecodeFromLocale(std::strerror(error))));
}

// write may take fewer bytes than offered, so the rest is offered again. With SIGPIPE ignored by
// StartPlatform, a closed pipe arrives here as EPIPE and ends in the exception.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowConsoleError("Erreur d'écriture sur la sortie standard", errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void WriteOut(const std::string& bytes) {
  const std::string now = OutputToWrite(Console, bytes);
  WriteAll(STDOUT_FILENO, now.data(), now.size());
}

void WriteHeldOutput() {
  const std::string now = HeldToWrite(Console);
  WriteAll(STDOUT_FILENO, now.data(), now.size());
}

// False at the end of input. A closed standard input is an end of input.
bool ReadMoreInput() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) {
      Console.input.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0 || errno == EBADF) return false;
    if (errno != EINTR) ThrowConsoleError("Erreur de lecture sur l'entrée standard", errno);
  }
}

// ---- Errors -------------------------------------------------------------------------

struct KnownError {
  ErrorCode code;
  const char16_t* text;
};

// Each number that ErrorFromErrno returns as a literal has its row here. A new one added there
// needs a row too, or SystemMessage gives an empty text for it.
const KnownError KnownErrors[] = {
    {2, u"Fichier introuvable"},
    {3, u"Chemin introuvable"},
    {4, u"Trop de fichiers ouverts"},
    {5, u"Accès refusé"},
    {8, u"Mémoire insuffisante"},
    {19, u"Support protégé en écriture"},
    {32, u"Fichier utilisé par un autre processus"},
    {145, u"Le répertoire n'est pas vide"},
    {206, u"Nom de fichier trop long"},
    {267, u"Nom de répertoire non valide"},
    {1117, u"Erreur d'entrée/sortie du périphérique"},
    {1921, u"Trop de niveaux de liens symboliques"},
};

// An errno with no case in ErrorFromErrno travels as this base plus its number: 18 becomes
// 0x20000012, and SystemMessage subtracts the base again to ask strerror.
constexpr ErrorCode OtherErrnoBase = 0x20000000;

// ---- Files --------------------------------------------------------------------------

std::string NativePath(const Text& path) { return TextToUtf8(path, InvalidBytes::Keep); }

// 2 GiB. The one is converted to off_t before the shift, as 1 << 31 does not fit a 32-bit int.
constexpr off_t LargestLogFile = off_t(1) << 31;

// Reads until read returns 0; `size` is only a first guess. With 100 bytes expected and read, the
// buffer grows to 65636, the next read returns 0 and the result is cut back to 100. The growth
// matters: a read into no room would also return 0 and pass for the end of the file.
bool ReadAll(int fd, std::string& bytes, std::size_t size) {
  bytes.resize(size);
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file may have grown
    const ssize_t got = ::read(fd, &bytes[done], bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    // `bytes` is left at its full size here, at least the limit, and ReadWholeFile tells "too
    // large" from a read error by that size.
    if (done >= std::size_t(LargestLogFile)) return false;
  }
  bytes.resize(done);
  return true;
}

bool WriteAllTo(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure, otherwise the loop could turn for ever.
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// "/x/y" gives "/x", "/x" gives "/" and a bare "x" gives ".", so the result can always be opened
// as a folder name.
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// ---- Folder walk --------------------------------------------------------------------

// Folders listed once need to be wound back before they are listed again.
std::vector<bool> ListedFolders;

// The index is the descriptor number, which the kernel hands out again after a close. Opening and
// closing therefore both clear the flag, or a new folder would inherit the old one's.
void SetListed(FolderHandle folder, bool listed) {
  if (folder < 0) return;
  const auto index = static_cast<std::size_t>(folder);
  if (index >= ListedFolders.size()) {
    // A number beyond the end already reads as not listed, so clearing it needs no room.
    if (!listed) return;
    ListedFolders.resize(index + 1);
  }
  ListedFolders[index] = listed;
}

bool WasListed(FolderHandle folder) {
  const auto index = static_cast<std::size_t>(folder);
  return folder >= 0 && index < ListedFolders.size() && ListedFolders[index];
}

constexpr std::size_t ListingBufferSize = 65536;

// The record layout of getdents64: the name starts at byte 19 and runs to its NUL, past the one
// char declared. Step from record to record by `length`, never by sizeof.
struct LinuxDirent {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// A link is a reparse point, and a folder too when it leads to one, as
// Windows lists a folder link; only its target's type is read, never its content.
std::uint32_t LinkAttributes(FolderHandle folder, const char* name) {
  struct stat target;
  // Flag 0 follows the link. A link whose target is missing makes the call fail and is reported as
  // a reparse point alone.
  const bool toFolder = fstatat(static_cast<int>(folder), name, &target, 0) == 0 && S_ISDIR(target.st_mode);
  return AttributeReparsePoint | (toFolder ? AttributeDirectory : 0);
}

// Looks at the entry itself without following a link. A failed call gives 0, the same as a plain
// file, so a caller can't tell the two apart.
std::uint32_t AttributesByStat(FolderHandle folder, const char* name) {
  struct stat info;
  if (fstatat(static_cast<int>(folder), name, &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISDIR(info.st_mode)) return AttributeDirectory;
  if (S_ISLNK(info.st_mode)) return LinkAttributes(folder, name);
  return 0;
}

std::uint32_t AttributesOfType(FolderHandle folder, unsigned char type, const char* name) {
  if (type == DT_DIR) return AttributeDirectory;
  if (type == DT_LNK) return LinkAttributes(folder, name);
  // Some file systems leave the type out of the listing; only then is a stat spent on the entry.
  if (type == DT_UNKNOWN) return AttributesByStat(folder, name);
  return 0;
}

// Reads the next batch of entries into the listing's own chunk, keeping only
// those the caller asked for. False at the end or on an error.
bool ReadChunk(FolderListing& listing) {
  // One buffer serves all listings. Nothing points into it after the call, because the wanted
  // records are copied to the listing's chunk; two threads could not list at once.
  static std::vector<char> buffer(ListingBufferSize);
  listing.chunk.clear();
  listing.position = 0;
  // A batch may hold nothing but unwanted entries. Returning then would give NextEntry an empty
  // chunk to read a record from, so the next batch is fetched.
  while (listing.chunk.empty()) {
    const long got = getdents64(static_cast<int>(listing.folder), buffer.data(), buffer.size());
    if (got <= 0) return false;
    for (long offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer.data() + offset);
      // With foldersOnly, links are dropped even when they lead to a folder. Entries of unknown
      // type are kept, so the caller may still receive a plain file and has to look at its
      // attributes.
      const bool wanted = !listing.foldersOnly || entry->type == DT_DIR || entry->type == DT_UNKNOWN;
      // Copies whole records, padding included. The kernel pads them to a multiple of 8 bytes, so
      // they stay aligned when packed one after another.
      if (wanted) listing.chunk.insert(listing.chunk.end(), buffer.data() + offset, buffer.data() + offset + entry->length);
      offset += entry->length;
    }
  }
  return true;
}

bool ReadDosAttrib(FolderHandle folder, std::string& value) {
  char buffer[256];
  // A value longer than the buffer makes the call fail, and the folder then counts as having no
  // such attribute.
  const ssize_t got = fgetxattr(static_cast<int>(folder), "user.DOSATTRIB", buffer, sizeof buffer);
  if (got < 0) return false;
  value.assign(buffer, static_cast<std::size_t>(got));
  return true;
}

// The lowest byte comes first: 22 01 gives 0x0122. The caller checks that at + size lies within
// `bytes`, and `size` is at most 4.
std::uint32_t ReadLittleEndian(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// Takes "0x" and one to eight digits, so the value fits 32 bits: "0x22" goes 2, then 2 << 4 | 2 =
// 34. On a bad digit `value` keeps what was read so far, so use it only when the result is true.
bool ParseHexText(const std::string& text, std::uint32_t& value) {
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return false;
  value = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    value = value << 4 | std::uint32_t(digit);
  }
  return true;
}

// The variable counts only as a whole first component: "$HOME/Docs" is expanded, "$HOMER/Docs" is
// left as it is.
std::string ExpandHome(const std::string& value, const std::string& home) {
  if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
    return home + value.substr(5);
  if (value.compare(0, 7, "${HOME}") == 0 && (value.size() == 7 || value[7] == '/'))
    return home + value.substr(7);
  return value;
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) return user->pw_dir;
  return std::string();
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A file that can't be opened, is not a regular one or has 1 MiB or more reads as empty, which
// DocumentsFolder treats like a file with no setting.
std::string ReadSmallFile(const std::string& path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < (1 << 20))
    ReadAll(fd, content, static_cast<std::size_t>(info.st_size));
  ::close(fd);
  return content;
}

}  // namespace

// ---- Details reached by the unit tests ---------------------------------------------------

bool ParseDosAttrib(const std::string& value, std::uint32_t& attributes) {
  // No NUL, or a NUL as the very last byte, means that there is only text. With more behind it the
  // binary form is read: for "0x22" the NUL is at 4, the versions at 6 and 8, the flags word at 12
  // and the attributes at 16.
  const std::size_t nul = value.find('\0');
  if (nul == std::string::npos || nul + 1 == value.size())
    return ParseHexText(value.substr(0, nul), attributes);  // the text form
  // The binary form: text, padding to even, version, version again, padding to 4.
  std::size_t at = nul + 1;
  at += at % 2;
  if (at + 4 > value.size()) return false;
  const std::uint32_t version = ReadLittleEndian(value, at, 2);
  // The two copies of the version must agree; otherwise the bytes don't have this layout and the
  // offsets below would mean nothing.
  if (ReadLittleEndian(value, at + 2, 2) != version || version < 1 || version > 5) return false;
  at += 4;
  at = (at + 3) / 4 * 4;
  if (version > 1) at += 4;  // the flags word
  if (at + 4 > value.size()) return false;
  attributes = ReadLittleEndian(value, at, 4);
  return true;
}

// Scans a user-dirs.dirs file line by line. With home "/home/u", the line
// XDG_DOCUMENTS_DIR="$HOME/Docs" is unquoted, expanded and returned as "/home/u/Docs". A line that
// is malformed or gives a relative path is passed over and leaves an earlier good value in place.
std::string DocumentsFromUserDirs(const std::string& content, const std::string& home) {
  std::string found;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line.erase(0, first);
    const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (!value.empty() && value[0] == '"') {
      std::string unquoted;
      std::size_t i = 1;
      for (; i < value.size() && value[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        unquoted += value[i];
      }
      if (i >= value.size()) continue;  // no closing quote
      value = unquoted;
    } else {
      value = value.substr(0, value.find_first_of(" \t#"));
    }
    value = ExpandHome(value, home);
    if (!value.empty() && value[0] == '/') found = value;  // the last assignment holds
  }
  return found;
}

// `folder` only decides what ENOENT means: a missing path for a folder, a missing file otherwise.
ErrorCode ErrorFromErrno(int error, bool folder) {
  switch (error) {
    case ENOENT: return folder ? ErrorPathNotFound : ErrorFileNotFound;
    case ENOTDIR: return 267;
    case EACCES:
    case EPERM: return ErrorAccessDenied;
    case ENOTEMPTY:
    // POSIX lets the removal of a folder that is not empty fail with either of these two.
    case EEXIST: return 145;
    case EBUSY: return 32;
    case EROFS: return 19;
    case ENAMETOOLONG: return 206;
    case ELOOP: return 1921;
    case EMFILE:
    case ENFILE: return 4;
    case ENOMEM: return 8;
    case EIO: return 1117;
    default: return OtherErrnoBase + ErrorCode(error);
  }
}

// ---- Start ---------------------------------------------------------------------------------

void StartPlatform(int argc, char** argv) {
  // A closed standard stream would be taken over by the next file opened.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDWR);
  // Takes the user's locale from the environment; ReadLocaleCharset and strerror depend on it.
  std::setlocale(LC_ALL, "");
  ReadLocaleCharset();
  Arguments.assign(argv, argv + argc);
  // A closed pipe is reported as a write error, not by a signal that kills.
  signal(SIGPIPE, SIG_IGN);
  // The walk holds a descriptor per level of the descent.
  rlimit limit;
  // Raises the soft limit as far as the hard one allows. If that fails, the walk goes on with the
  // lower limit.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  Console = ConsoleState{};
  Console.outputIsConsole = isatty(STDOUT_FILENO) == 1;
}

// ---- Console -----------------------------------------------------------------------------

void WriteConsoleText(const Text& text) { WriteOut(EncodeForLocale(text)); }

void WriteConsoleLine(const Text& text) { WriteOut(EncodeForLocale(text) + "\n"); }

// False means the end of input, and `line` is then empty because it is cleared before anything is
// read. TakeInputLine calls ReadMoreInput when it needs more bytes.
bool ReadConsoleLine(Text& line) {
  line.clear();
  // Whatever was asked must be on the screen before the answer is awaited.
  if (!Console.inputEnded) WriteHeldOutput();
  std::string bytes;
  if (!TakeInputLine(Console, ReadMoreInput, bytes)) return false;
  line = DecodeFromLocale(bytes);
  return true;
}

void FinishConsole() { WriteHeldOutput(); }

// Goes straight to the descriptor, past the console state, so standard output still held may
// appear after it. A failure is ignored, as there is nowhere left to report it.
void WriteErrorLine(const std::string& utf8) {
  const std::string line = EncodeForLocale(Utf8ToText(utf8)) + "\n";
  const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

// ---- Process and system -------------------------------------------------------------------

CommandLine ReadCommandLine() {
  CommandLine line;
  // Argument 0 is the program's own name, not a parameter.
  for (std::size_t i = 1; i < Arguments.size(); ++i)
    line.parameters.push_back(Utf8ToText(Arguments[i], InvalidBytes::Keep));
  return line;
}

Text ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (got < 0) return Arguments.empty() ? Text() : Utf8ToText(Arguments[0], InvalidBytes::Keep);
    // readlink adds no NUL and cuts a long path without saying so. A result that fills the buffer
    // may be cut, so it is read again into one twice as large.
    if (static_cast<std::size_t>(got) < buffer.size())
      return Utf8ToText(std::string(buffer.data(), static_cast<std::size_t>(got)), InvalidBytes::Keep);
    buffer.resize(buffer.size() * 2);
  }
}

// Returns an empty text unless the folder exists. The home's "Documents" is tried only when
// user-dirs.dirs names no folder, not when the folder it names is missing.
Text DocumentsFolder() {
  const std::string home = HomeFolder();
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask.
  const std::string config = configHome != nullptr && *configHome == '/' ? configHome : home + "/.config";
  std::string documents = DocumentsFromUserDirs(ReadSmallFile(config + "/user-dirs.dirs"), home);
  if (documents.empty() && !home.empty()) documents = home + "/Documents";
  return IsFolder(documents) ? Utf8ToText(documents, InvalidBytes::Keep) : Text();
}

LocalTime ReadLocalTime() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: 124 and 0 stand for January 2024.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(getpid()); }

void PauseMilliseconds(int milliseconds) {
  // 1500 ms becomes 1 s and 500000000 ns; the nanosecond part has to stay below one second. An
  // interrupted nanosleep writes the time left into `pause`, so the loop waits only for the rest.
  timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

Text SystemMessage(ErrorCode code) {
  for (const KnownError& known : KnownErrors)
    if (known.code == code) return known.text;
  // The base itself would be errno 0, which is no error, so it is left out. A code outside both
  // ranges gives an empty text.
  if (code > OtherErrnoBase && code < OtherErrnoBase + 0x10000)
    return DecodeFromLocale(std::strerror(static_cast<int>(code - OtherErrnoBase)));
  return Text();
}

// ---- Text encodings ---------------------------------------------------------------------------

std::uint32_t AnsiCodePage() {
  if (LocaleIsUtf8) return 65001;
  if (LocaleCharset == "ISO-8859-1") return 28591;
  if (LocaleCharset == "ISO-8859-15") return 28605;
  if (LocaleCharset == "CP1252") return 1252;
  // 0 tells the caller that the locale's set has no code page in this list.
  return 0;
}

std::string EncodeAnsi(const Text& text) { return EncodeForLocale(text); }

// ---- Whole files --------------------------------------------------------------------------------

FileOutcome ReadWholeFile(const Text& path, std::string& bytes) {
  bytes.clear();
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  // Only ENOENT counts as absent. A log that is there but can't be opened must not look like one
  // that has yet to be started.
  if (fd < 0) return errno == ENOENT ? FileOutcome::Absent : FileOutcome::Failed;
  struct stat info;
  FileOutcome outcome = FileOutcome::Failed;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // Room for a run's lines after the content, so that adding them copies nothing.
    if (info.st_size < LargestLogFile) bytes.reserve(static_cast<std::size_t>(info.st_size) + (1u << 20));
    if (info.st_size >= LargestLogFile)
      outcome = FileOutcome::TooLarge;
    else if (ReadAll(fd, bytes, static_cast<std::size_t>(info.st_size)))
      outcome = FileOutcome::Done;
    else
      outcome = bytes.size() >= std::size_t(LargestLogFile) ? FileOutcome::TooLarge : FileOutcome::Failed;
  }
  ::close(fd);
  // The swap also gives back the reserved memory, which clear would keep, and no partial content
  // reaches the caller.
  if (outcome != FileOutcome::Done) std::string().swap(bytes);
  return outcome;
}

// Writes the whole content beside the target and renames it into place, so a reader finds either
// the old file or the new one. Both paths have to lie on the same file system, or rename fails. On
// failure the old file stays and the temporary one is removed.
FileOutcome ReplaceFileWith(const Text& tempPath, const Text& path, const std::string& bytes) {
  const std::string temp = NativePath(tempPath);
  const std::string target = NativePath(path);
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return FileOutcome::Failed;
  struct stat previous;
  // open's mode is reduced by the umask; fchmod is not, so the old rights come over unchanged.
  if (stat(target.c_str(), &previous) == 0) fchmod(fd, previous.st_mode & 07777);  // keep its access rights
  // The data has to be on the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  const bool written = WriteAllTo(fd, bytes) && fsync(fd) == 0;
  // Closes even after a failed write, so that the descriptor is freed. Some file systems report a
  // late write error only here.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    return FileOutcome::Failed;
  }
  // The new name must reach the disk too.
  const int folder = open(ParentOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The replacement is already done at this point, so a failure to sync the folder does not change
  // the outcome.
  if (folder >= 0) {
    fsync(folder);
    ::close(folder);
  }
  return FileOutcome::Done;
}

FileOutcome CreateNewFile(const Text& path, const std::string& bytes) {
  const std::string native = NativePath(path);
  // O_EXCL fails on an existing name and leaves that file alone. The unlink below can therefore
  // only concern the file created here.
  const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return FileOutcome::Failed;
  const bool written = WriteAllTo(fd, bytes) && fsync(fd) == 0;
  if (::close(fd) != 0 || !written) {
    unlink(native.c_str());  // a file cut short would pass for the run's whole account
    return FileOutcome::Failed;
  }
  return FileOutcome::Done;
}

FileOutcome TryLock(const Text& lockPath, LockHandle& lock) {
  const std::string path = NativePath(lockPath);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return FileOutcome::Failed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK || error == EINTR ? FileOutcome::Busy : FileOutcome::Failed;
  }
  // The holder before us removes the file as it lets go: a lock on a file
  // that is no longer the one at that path holds nothing.
  struct stat held, current;
  // Suppose B opens the file while A holds it, then A unlinks it and lets go. B now locks a file
  // without a name, while C can create and lock a new one at the path. Comparing inode and device
  // turns B away as Busy, and it may try again.
  if (fstat(fd, &held) != 0 || stat(path.c_str(), &current) != 0 || held.st_ino != current.st_ino ||
      held.st_dev != current.st_dev) {
    ::close(fd);
    return FileOutcome::Busy;
  }
  lock = fd;
  return FileOutcome::Done;
}

void Unlock(const Text& lockPath, LockHandle lock) {
  // The file is removed while the lock is still held. After the close another process could lock
  // this same file, and the unlink would take it from under that process.
  unlink(NativePath(lockPath).c_str());
  ::close(static_cast<int>(lock));
}

// ---- Folder walk ------------------------------------------------------------------------------

ErrorCode OpenTopFolder(const Text& path, FolderHandle& folder) {
  // Without O_NOFOLLOW, the starting folder may itself be reached through a link; OpenSubFolder
  // refuses one.
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno, true);
  folder = fd;
  SetListed(folder, false);
  return 0;
}

// When set, it is asked before each subfolder is opened. If it returns true, the folder is refused
// with the code for a link and never opened.
bool (*BeforeSubFolderOpens)(FolderHandle, const NativeName&, const Text&) = nullptr;

ErrorCode OpenSubFolder(FolderHandle parent, const NativeName& name, const Text& path, FolderHandle& folder) {
  if (BeforeSubFolderOpens != nullptr && BeforeSubFolderOpens(parent, name, path)) return ErrorFromErrno(ELOOP, true);
  // Opening by name relative to the parent's handle, without following a link, keeps the walk
  // inside its tree even when the entry is swapped for a link after it was listed.
  const int fd = openat(static_cast<int>(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link is refused as one, not as a folder that is not a folder.
    const int error = errno;
    // With O_DIRECTORY and O_NOFOLLOW together, Linux answers ENOTDIR for a link too, so the entry
    // is looked at again to tell the cases apart.
    if (error == ENOTDIR && (AttributesByStat(parent, name.c_str()) & AttributeReparsePoint))
      return ErrorFromErrno(ELOOP, true);
    return ErrorFromErrno(error, true);
  }
  folder = fd;
  SetListed(folder, false);
  return 0;
}

void CloseFolder(FolderHandle folder) {
  SetListed(folder, false);
  ::close(static_cast<int>(folder));
}

ErrorCode StartListing(FolderHandle folder, const Text&, bool foldersOnly, FolderListing& listing) {
  // The read position belongs to the descriptor, so a second listing would start at the end of the
  // first. For the same reason two listings of one handle can't be interleaved.
  if (WasListed(folder) && lseek(static_cast<int>(folder), 0, SEEK_SET) != 0)
    return ErrorFromErrno(errno, true);
  SetListed(folder, true);
  listing = FolderListing{};
  // The listing borrows the handle: EndListing does not close it, and the folder has to stay open
  // until the last NextEntry.
  listing.folder = folder;
  listing.foldersOnly = foldersOnly;
  return 0;
}

// Hands out the records of the chunk one by one and fetches the next batch when it is used up. The
// entries "." and ".." come through as well, so the caller has to skip them. False covers both the
// end and a read error.
bool NextEntry(FolderListing& listing, ListedEntry& entry) {
  if (listing.position >= listing.chunk.size()) {
    if (listing.ended || !ReadChunk(listing)) {
      listing.ended = true;
      return false;
    }
  }
  const auto* record = reinterpret_cast<const LinuxDirent*>(listing.chunk.data() + listing.position);
  listing.position += record->length;
  entry.name.assign(record->name);
  entry.attributes = AttributesOfType(listing.folder, record->type, record->name);
  return true;
}

// Frees the chunk, and `ended` makes a later NextEntry return false until StartListing sets the
// listing up again.
void EndListing(FolderListing& listing) {
  std::vector<char>().swap(listing.chunk);
  listing.position = 0;
  listing.ended = true;
}

// Reads the attribute from the open folder itself, so `entry` must describe that same folder. Only
// the three named bits are added; whether it is a folder or a link stays as the listing said. A
// missing or unreadable attribute adds nothing.
std::uint32_t FolderAttributes(FolderHandle folder, const ListedEntry& entry) {
  std::uint32_t attributes = entry.attributes;
  std::string value;
  std::uint32_t dos = 0;
  if (ReadDosAttrib(folder, value) && ParseDosAttrib(value, dos))
    attributes |= dos & (AttributeReadOnly | AttributeHidden | AttributeSystem);
  return attributes;
}

ErrorCode DeleteFileIn(FolderHandle folder, const NativeName& name, const Text&) {
  // Flag 0 removes a link itself and not its target. A folder is refused with EISDIR, which has no
  // case in ErrorFromErrno and so comes back as the base plus that errno.
  if (unlinkat(static_cast<int>(folder), name.c_str(), 0) == 0) return 0;
  return ErrorFromErrno(errno, false);
}

ErrorCode RemoveFolderIn(FolderHandle folder, const NativeName& name, const Text&) {
  if (unlinkat(static_cast<int>(folder), name.c_str(), AT_REMOVEDIR) == 0) return 0;
  const int error = errno;
  // A folder swapped for a link meanwhile: the link goes, as any link in a bin.
  if (error == ENOTDIR && (AttributesByStat(folder, name.c_str()) & AttributeReparsePoint) &&
      unlinkat(static_cast<int>(folder), name.c_str(), 0) == 0)
    return 0;
  // Reports the first error, as the checks in between may have changed errno.
  return ErrorFromErrno(error, true);
}

// Neither the DOS attributes nor the entry's own mode stand in the way of a
// removal here, and changing them would reach through a hard link.
bool ClearAttributesIn(FolderHandle, const NativeName&, const Text&, std::uint32_t) { return false; }

Text NativeToText(const NativeName& name) { return Utf8ToText(name, InvalidBytes::Keep); }

// The inverse of NativeToText. Both use InvalidBytes::Keep, so a name that is not valid UTF-8
// comes back as the same bytes and still finds its file.
NativeName TextToNative(const Text& text) { return TextToUtf8(text, InvalidBytes::Keep); }
