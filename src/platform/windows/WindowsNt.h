// The few native (ntdll) declarations that MinGW's headers lack, as the
// Windows driver documentation gives them. Include after <windows.h> and
// <winternl.h>.
#pragma once

#include <windows.h>
#include <winternl.h>

namespace nt {

// NTSTATUS values the walk tells apart.
constexpr NTSTATUS Success = 0;
constexpr NTSTATUS NotImplemented = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS InvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS InvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS AccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS ObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS ObjectPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS DeletePending = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS FileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS NotSupported = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS DirectoryNotEmpty = static_cast<NTSTATUS>(0xC0000101);
constexpr NTSTATUS NotADirectory = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS CannotDelete = static_cast<NTSTATUS>(0xC0000121);
constexpr NTSTATUS ReparsePointEncountered = static_cast<NTSTATUS>(0xC000050B);

// FILE_INFORMATION_CLASS values past the end of MinGW's enumeration.
constexpr FILE_INFORMATION_CLASS FileDispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);

// FILE_DISPOSITION_INFORMATION_EX and its flags.
struct DispositionInformationEx {
  ULONG Flags;
};
constexpr ULONG DispositionDelete = 0x1;
constexpr ULONG DispositionPosixSemantics = 0x2;
constexpr ULONG DispositionIgnoreReadOnly = 0x10;

}  // namespace nt
