// The sweep on the real Windows layer, with a double of some of the system's
// answers in front of the (strict) file calls: what Wine cannot show of
// folder numbers. ReFS's 64-bit numbers that repeat, a system before
// Windows 8 without the 128-bit ones, a listing in FILE_ID_EXTD_DIR_INFO,
// and listings whose numbers are not the opened folder's.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UFichiers.h"
#include "contract/RealFolderTest.h"
#include "double/StrictFileCalls.h"
#include "log/RunLog.h"
#include "log/Tally.h"
#include "platform/Platform.h"
#include "platform/windows/WindowsDetails.h"
#include "platform/windows/WindowsNt.h"
#include "run/RunContext.h"
#include "text/Messages.h"
#include "text/Texts.h"
#include "walk/Sweep.h"

namespace fs = std::filesystem;

namespace {

// ---- A double of the system's answers about numbers ----------------------------------------

struct Answers {
  const char* what;
  bool narrowRepeat = false;    // every 64-bit number is 7, as ReFS may repeat them
  bool narrowAllOnes = false;   // every 64-bit number is all ones
  bool wideNone = false;        // FILE_ID_INFO's number is 0: no 128-bit numbers here
  bool wideAllOnes = false;     // ... or all ones
  bool wideWidened = false;     // ... or the 64-bit one widened, as NTFS gives it
  bool beforeWindows8 = false;  // FileIdInfo and the 128-bit listing are unknown classes
  bool wideListing = false;     // listings come as FILE_ID_EXTD_DIR_INFO (Wine has none)
  std::uint64_t listedLow = 0;   // added to every listed number
  std::uint64_t listedHigh = 0;  // the high half of every 128-bit listed number
};

Answers Given{"the system's own"};
FileSystemCalls Underneath;  // the strict calls, which the double hands on to

void SetNarrow(LARGE_INTEGER& number) {
  if (Given.narrowRepeat) number.QuadPart = 7;
  if (Given.narrowAllOnes) number.QuadPart = -1;
}

BOOL WINAPI ByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info) {
  if (!Underneath.byHandle(handle, info)) return FALSE;
  LARGE_INTEGER number;
  number.QuadPart = (LONGLONG(info->nFileIndexHigh) << 32) | info->nFileIndexLow;
  SetNarrow(number);
  info->nFileIndexHigh = DWORD(ULONGLONG(number.QuadPart) >> 32);
  info->nFileIndexLow = DWORD(number.QuadPart);
  return TRUE;
}

NTSTATUS NTAPI Query(HANDLE handle, PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, FILE_INFORMATION_CLASS kind) {
  const NTSTATUS status = Underneath.queryInformation(handle, io, buffer, length, kind);
  if (status == nt::Success && kind == FileInternalInformation)
    SetNarrow(static_cast<FILE_INTERNAL_INFORMATION*>(buffer)->IndexNumber);
  return status;
}

void EachEntry(void* buffer, const std::function<void(FILE_ID_BOTH_DIR_INFO&)>& change) {
  char* at = static_cast<char*>(buffer);
  for (;;) {
    auto& info = *reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(at);
    change(info);
    if (info.NextEntryOffset == 0) return;
    at += info.NextEntryOffset;
  }
}

// The system's FILE_ID_BOTH_DIR_INFO batch written again as FILE_ID_EXTD_DIR_INFO,
// as Windows 8 and later answer: 8-byte aligned entries, the number in 128 bits.
BOOL WideListing(HANDLE handle, bool restart, void* buffer, DWORD size) {
  std::vector<LONGLONG> both(size / sizeof(LONGLONG) + 1);
  if (!Underneath.informationByHandle(handle, restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                      both.data(), size))
    return FALSE;
  char* out = static_cast<char*>(buffer);
  FILE_ID_EXTD_DIR_INFO* previous = nullptr;
  EachEntry(both.data(), [&](FILE_ID_BOTH_DIR_INFO& info) {
    auto& wide = *reinterpret_cast<FILE_ID_EXTD_DIR_INFO*>(out);
    std::memset(&wide, 0, sizeof wide);
    wide.FileIndex = info.FileIndex;
    wide.CreationTime = info.CreationTime;
    wide.LastAccessTime = info.LastAccessTime;
    wide.LastWriteTime = info.LastWriteTime;
    wide.ChangeTime = info.ChangeTime;
    wide.EndOfFile = info.EndOfFile;
    wide.AllocationSize = info.AllocationSize;
    wide.FileAttributes = info.FileAttributes;
    wide.FileNameLength = info.FileNameLength;
    wide.ReparsePointTag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.EaSize : 0;
    const ULONGLONG low = ULONGLONG(info.FileId.QuadPart) + Given.listedLow;
    for (int i = 0; i < 8; ++i) {
      wide.FileId.Identifier[i] = BYTE(low >> (8 * i));
      wide.FileId.Identifier[8 + i] = BYTE(Given.listedHigh >> (8 * i));
    }
    std::memcpy(wide.FileName, info.FileName, info.FileNameLength);
    const std::size_t used = offsetof(FILE_ID_EXTD_DIR_INFO, FileName) + info.FileNameLength;
    const std::size_t aligned = (used + 7) & ~std::size_t(7);
    if (previous != nullptr) previous->NextEntryOffset = ULONG(out - reinterpret_cast<char*>(previous));
    previous = &wide;
    out += aligned;
  });
  return TRUE;
}

BOOL WINAPI ByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size) {
  const bool wideClass =
      kind == FileIdInfo || kind == FileIdExtdDirectoryInfo || kind == FileIdExtdDirectoryRestartInfo;
  if (Given.beforeWindows8 && wideClass) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Given.wideListing && (kind == FileIdExtdDirectoryInfo || kind == FileIdExtdDirectoryRestartInfo)) {
    return WideListing(handle, kind == FileIdExtdDirectoryRestartInfo, buffer, size);
  }
  if (!Underneath.informationByHandle(handle, kind, buffer, size)) return FALSE;
  if (kind == FileIdInfo) {
    auto& info = *static_cast<FILE_ID_INFO*>(buffer);
    if (Given.wideNone) std::memset(info.FileId.Identifier, 0, 16);
    if (Given.wideAllOnes) std::memset(info.FileId.Identifier, 0xFF, 16);
    if (Given.wideWidened) {
      LARGE_INTEGER narrow;
      std::memcpy(&narrow, info.FileId.Identifier, 8);
      SetNarrow(narrow);
      std::memcpy(info.FileId.Identifier, &narrow, 8);
      std::memset(info.FileId.Identifier + 8, 0, 8);
    }
  }
  if (kind == FileIdBothDirectoryInfo || kind == FileIdBothDirectoryRestartInfo)
    EachEntry(buffer, [](FILE_ID_BOTH_DIR_INFO& info) {
      SetNarrow(info.FileId);  // a listing's 64-bit numbers are the file system's too
      info.FileId.QuadPart += LONGLONG(Given.listedLow);
    });
  return TRUE;
}

// ---- The sweep over them -------------------------------------------------------------------

void MakeBin(const fs::path& path) {
  fs::create_directories(path);
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

class WindowsNumbers : public RealFolderTest {
 protected:
  void SetUp() override {
    RealFolderTest::SetUp();
    Underneath = FileCalls();
    FileCalls().byHandle = ByHandle;
    FileCalls().queryInformation = Query;
    FileCalls().informationByHandle = ByHandleEx;
  }
  void TearDown() override {
    FileCalls() = Underneath;
    Given = Answers{"the system's own"};
    RealFolderTest::TearDown();
  }
  // A run of its own for each sweep, its log started.
  std::unique_ptr<RunContext> run;
  void NewRun() {
    run = std::make_unique<RunContext>();
    CreateRunLog(run->log);
  }
  BinTally& Tally() { return run->log.tally; }
  // How many of the log's lines are the warning `message` about `path`.
  int Warned(Message message, const fs::path& path) {
    const Text ending = MessageText(Message::WarningMark) + u" " +
                        FilledMessage(message, {{u"path", ToMessagePath(ToSweepPath(PathText(path)))}});
    int count = 0;
    for (const Text& line : run->log.lines)
      if (line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
        ++count;
    return count;
  }
};

}  // namespace

TEST_F(WindowsNumbers, FoldersAreToldApartByTheWidestNumbersTheSystemGives) {
  enum Outcome { Swept, MetAgain, Refused };
  struct Case {
    Answers answers;
    Outcome outcome;
  };
  Answers refs{"ReFS: 64-bit numbers repeat, 128-bit ones do not"};
  refs.narrowRepeat = true;
  Answers repeatOnly{"64-bit numbers that repeat, no 128-bit ones"};
  repeatOnly.narrowRepeat = repeatOnly.wideNone = true;
  Answers noneAtAll{"no 128-bit numbers, 64-bit ones all ones"};
  noneAtAll.narrowAllOnes = noneAtAll.wideNone = true;
  Answers widened{"64-bit numbers all ones, and widened to 128 bits"};
  widened.narrowAllOnes = widened.wideWidened = true;
  Answers wideAllOnes{"128-bit numbers all ones, 64-bit ones that repeat"};
  wideAllOnes.wideAllOnes = wideAllOnes.narrowRepeat = true;
  Answers old{"before Windows 8: no 128-bit classes"};
  old.beforeWindows8 = true;
  Answers listedOff{"64-bit listed numbers that are not the folders'"};
  listedOff.listedLow = 1;
  Answers wideListing{"a 128-bit listing"};
  wideListing.wideListing = true;
  Answers wideOff{"a 128-bit listing whose numbers differ in their high half"};
  wideOff.wideListing = true;
  wideOff.listedHigh = 1;
  Answers wideUnmatched{"a 128-bit listing, the folders without 128-bit numbers"};
  wideUnmatched.wideListing = wideUnmatched.wideNone = true;
  wideUnmatched.listedHigh = 1;
  Answers oldOff{"before Windows 8, 64-bit listed numbers that are not the folders'"};
  oldOff.beforeWindows8 = true;
  oldOff.listedLow = 1;
  const Case cases[] = {{refs, Swept},         {repeatOnly, MetAgain}, {noneAtAll, Swept},  {widened, Swept},
                        {wideAllOnes, MetAgain}, {old, Swept},         {listedOff, Refused},
                        {wideListing, Swept},  {wideOff, Refused},     {wideUnmatched, Swept},
                        {oldOff, Refused}};
  const char* pupils[] = {"p1", "p2", "p3"};
  for (const Case& c : cases)
    for (const int workers : {1, 4}) {
      SCOPED_TRACE(std::string(c.answers.what) + ", " + std::to_string(workers) + " workers");
      const fs::path tree = root / (std::to_string(&c - cases) + "-" + std::to_string(workers));
      for (const char* pupil : pupils) {
        MakeBin(tree / pupil / "$RECYCLE.BIN");
        fs::create_directories(tree / pupil / "$RECYCLE.BIN" / "S-1" / "dossier");
        std::ofstream(tree / pupil / "$RECYCLE.BIN" / "S-1" / "dossier" / "f") << "x";
      }
      NewRun();
      Given = c.answers;
      ScanForBins(run->walk, ToSweepPath(PathText(tree)), workers);
      Given = Answers{"the system's own"};
      for (const char* pupil : pupils) {
        EXPECT_EQ(fs::exists(tree / pupil / "$RECYCLE.BIN" / "S-1"), c.outcome != Swept) << pupil;
        EXPECT_EQ(Warned(Message::FolderMetAgain, tree / pupil), c.outcome == MetAgain ? 1 : 0) << pupil;
        EXPECT_EQ(Warned(Message::NotTheListedFolder, tree / pupil), c.outcome == Refused ? 1 : 0) << pupil;
      }
      EXPECT_EQ(Tally().emptied, c.outcome == Swept ? 3 : 0);
      EXPECT_EQ(Tally().inError, 0);
      EXPECT_EQ(Tally().foldersRefused, c.outcome == Refused ? 3 : 0);
    }
}

// ---- The strict layer itself ----------------------------------------------------------------

namespace {

HANDLE OpenFolderWith(const fs::path& path, DWORD access) {
  return FileCalls().createFile(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

using StrictCalls = RealFolderTest;

// Each rule, broken once: the call is refused as Windows refuses it, and the
// breach is told (here recorded instead of failing the test). Wine itself
// would answer most of these calls.
TEST_F(StrictCalls, EveryBreachIsRefusedAndTold) {
  std::ofstream(root / "f") << "x";
  const HANDLE listOnly = OpenFolderWith(root, FILE_LIST_DIRECTORY | SYNCHRONIZE);
  const HANDLE attributesOnly = OpenFolderWith(root, FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  const HANDLE folder = OpenFolderWith(root, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  const HANDLE file = FileCalls().createFile((root / "f").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr);
  const HANDLE deletable =
      FileCalls().createFile((root / "f").c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(listOnly, INVALID_HANDLE_VALUE);
  ASSERT_NE(attributesOnly, INVALID_HANDLE_VALUE);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_NE(deletable, INVALID_HANDLE_VALUE);
  alignas(8) static char batch[64 * 1024];
  IO_STATUS_BLOCK io = {};
  // An opening of "f" relative to `folder` with what a case changes.
  auto open = [&](const wchar_t* name, ACCESS_MASK access, ULONG options) {
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name);
    text.Length = text.MaximumLength = USHORT(std::wcslen(name) * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, 0, folder, nullptr);
    HANDLE opened = nullptr;
    const NTSTATUS status = FileCalls().create(&opened, access, &attributes, &io, nullptr, 0, FILE_SHARE_READ,
                                               FILE_OPEN, options, nullptr, 0);
    if (status == nt::Success) FileCalls().close(opened);
    return status != nt::Success;
  };
  struct Case {
    const char* rule;
    std::function<bool()> refused;  // true when the call failed
  };
  const Case cases[] = {
      {"FileAttributeTagInfo needs FILE_READ_ATTRIBUTES",
       [&] {
         FILE_ATTRIBUTE_TAG_INFO tag;
         return !FileCalls().informationByHandle(listOnly, FileAttributeTagInfo, &tag, sizeof tag);
       }},
      {"FileIdInfo needs FILE_READ_ATTRIBUTES",
       [&] {
         FILE_ID_INFO id;
         return !FileCalls().informationByHandle(listOnly, FileIdInfo, &id, sizeof id);
       }},
      {"a directory listing needs FILE_LIST_DIRECTORY",
       [&] { return !FileCalls().informationByHandle(attributesOnly, FileIdBothDirectoryRestartInfo, batch, 4096); }},
      {"smaller than the class's structure",
       [&] {
         FILE_ID_INFO id;
         return !FileCalls().informationByHandle(folder, FileIdInfo, &id, sizeof id - 1);
       }},
      {"not aligned",
       [&] { return !FileCalls().informationByHandle(folder, FileIdExtdDirectoryRestartInfo, batch + 4, 4096); }},
      {"for SetFileInformationByHandle only",
       [&] {
         FILE_DISPOSITION_INFO disposition;
         return !FileCalls().informationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
       }},
      {"FileDispositionInfo needs DELETE",
       [&] {
         FILE_DISPOSITION_INFO disposition = {TRUE};
         return !FileCalls().setByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
       }},
      {"for GetFileInformationByHandleEx only",
       [&] {
         FILE_ID_INFO id = {};
         return !FileCalls().setByHandle(deletable, FileIdInfo, &id, sizeof id);
       }},
      {"FileBasicInformation needs FILE_READ_ATTRIBUTES",
       [&] {
         FILE_BASIC_INFORMATION basic;
         return FileCalls().queryInformation(listOnly, &io, &basic, sizeof basic, FileBasicInformation) != nt::Success;
       }},
      {"FileDispositionInformation needs DELETE",
       [&] {
         FILE_DISPOSITION_INFORMATION disposition = {TRUE};
         return FileCalls().setInformation(file, &io, &disposition, sizeof disposition, FileDispositionInformation) !=
                nt::Success;
       }},
      {"unknown FILE_DISPOSITION_ flags",
       [&] {
         nt::DispositionInformationEx disposition = {nt::DispositionDelete | 0x100};
         return FileCalls().setInformation(deletable, &io, &disposition, sizeof disposition,
                                           nt::FileDispositionInformationEx) != nt::Success;
       }},
      {"synchronous I/O needs SYNCHRONIZE",
       [&] { return open(L"f", FILE_READ_ATTRIBUTES, FILE_SYNCHRONOUS_IO_NONALERT); }},
      {"FILE_DIRECTORY_FILE and FILE_NON_DIRECTORY_FILE are exclusive",
       [&] { return open(L"f", FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE); }},
      {"must not start with a backslash", [&] { return open(L"\\f", FILE_READ_ATTRIBUTES, 0); }},
      {"INVALID_HANDLE_VALUE is the process itself", [&] { return !FileCalls().close(INVALID_HANDLE_VALUE); }},
      {"ReadFile needs GENERIC_READ",
       [&] {
         char byte;
         DWORD got = 0;
         return !FileCalls().readFile(deletable, &byte, 1, &got, nullptr);
       }},
      {"lpNumberOfBytesRead may be NULL only with an OVERLAPPED",
       [&] {
         char byte;
         return !FileCalls().readFile(file, &byte, 1, nullptr, nullptr);
       }},
      {"lpBytesReturned may be NULL only with an OVERLAPPED",
       [&] {
         alignas(8) char data[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
         return !FileCalls().deviceIoControl(folder, FSCTL_GET_REPARSE_POINT, nullptr, 0, data, sizeof data, nullptr,
                                             nullptr);
       }},
      {"FSCTL_GET_REPARSE_POINT needs an output buffer",
       [&] {
         alignas(8) char data[4];
         DWORD got = 0;
         return !FileCalls().deviceIoControl(folder, FSCTL_GET_REPARSE_POINT, nullptr, 0, data, sizeof data, &got,
                                             nullptr);
       }},
      {"a handle closed twice",
       [&] {
         const HANDLE once = OpenFolderWith(root, FILE_READ_ATTRIBUTES | SYNCHRONIZE);
         FileCalls().close(once);
         return !FileCalls().close(once);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    std::vector<std::string> breaches;
    RecordedFileCallBreaches = &breaches;
    const bool refused = c.refused();
    RecordedFileCallBreaches = nullptr;
    EXPECT_TRUE(refused);
    ASSERT_EQ(breaches.size(), 1u);
    EXPECT_NE(breaches[0].find(c.rule), std::string::npos) << breaches[0];
  }
  EXPECT_TRUE(fs::exists(root / "f"));
  // Asked as the pages say, the same calls go through.
  FILE_ATTRIBUTE_TAG_INFO tag;
  EXPECT_TRUE(FileCalls().informationByHandle(folder, FileAttributeTagInfo, &tag, sizeof tag));
  EXPECT_TRUE(FileCalls().informationByHandle(folder, FileIdBothDirectoryRestartInfo, batch, 4096));
  for (const HANDLE handle : {listOnly, attributesOnly, folder, file, deletable}) FileCalls().close(handle);
}
