// What the files of the Windows layer share, and the pieces of it that its
// unit tests reach directly.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <string>

#include "platform/Platform.h"

inline const wchar_t* Wide(const Text& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

inline Text FromWide(const wchar_t* text, std::size_t length) {
  return Text(reinterpret_cast<const char16_t*>(text), length);
}

inline HANDLE AsHandle(FolderHandle folder) { return reinterpret_cast<HANDLE>(folder); }

// ---- Code pages (WindowsText.cpp) ----------------------------------------------------
// Every character the code page lacks becomes one "?", never a look-alike; a
// surrogate pair is one character.
std::string EncodeIn(const Text& text, UINT codePage);
Text DecodeFrom(const std::string& bytes, UINT codePage);
// The two conversions, called through here so that the unit tests can hold
// every call to what its documentation allows; the system's own otherwise.
struct CodePageCalls {
  int(WINAPI* toBytes)(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL);
  int(WINAPI* toWide)(UINT, DWORD, LPCCH, int, LPWSTR, int);
};
CodePageCalls& CodePageConversions();

// ---- Files (WindowsFiles.cpp) ----------------------------------------------------------
// Writes all of `bytes`, in pieces a share takes; false when the file takes no more.
bool WriteAllTo(HANDLE file, const std::string& bytes);

// ---- Entries (WindowsEntries.cpp) ------------------------------------------------------
// The change time `info` gives; ErrorTimeNotKept for one the file system
// does not keep (FAT and exFAT give 0).
ErrorCode ChangeTimeOf(const FILE_BASIC_INFO& info, std::int64_t& fileTime);

// ---- Console (WindowsConsole.cpp) ---------------------------------------------------------
void StartConsole();

// ---- Process (WindowsProcess.cpp) -----------------------------------------------------
// Backup and restore let an administrator reach what the owner of a bin
// closed to him; an account without them simply goes on.
void EnableBackupPrivileges();

// ---- Folder walk (WindowsWalk.cpp) ----------------------------------------------------
// Only name surrogates (junctions, symbolic links, mount points) are links;
// a tag the listing does not tell (0) counts as one, since refusing a folder
// is safe and following a link is not.
bool IsLinkTag(std::uint32_t attributes, std::uint32_t reparseTag);
// The attribute word the walk is given: the reparse-point bit only for links.
std::uint32_t WalkAttributes(std::uint32_t attributes, std::uint32_t reparseTag);
// True when `data`, an entry's reparse data as FSCTL_GET_REPARSE_POINT gives
// it, mounts a volume there (a junction to "\??\Volume{…}\"): another
// volume, never entered nor removed, where a junction to a folder is a link.
bool MountsAVolume(const std::string& data);
// Opens entry `name` of `parent` itself, exactly as listed, never through a
// reparse point (the NTSTATUS of NtCreateFile).
LONG OpenRelative(HANDLE parent, const NativeName& name, ACCESS_MASK access, ULONG sharing, ULONG options,
                  HANDLE& entry);
// The error code of an NTSTATUS from OpenRelative or what follows it: a
// reparse point met where none may be is a link refused, not a mount point.
ErrorCode ErrorOfOpening(LONG status);
// A FILE_ID_128 as the walk knows it: its 16 bytes, little-endian halves.
FileId FromFileId128(const FILE_ID_128& id);

// The file system's calls of the walk, of the look at entries and of the
// log's files, called
// through here so that the unit tests can hold every call to what its
// documentation allows, and put a double of the system's answers in front;
// the system's own otherwise.
using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                          ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtInformationCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
struct FileSystemCalls {
  NtCreateFileCall create;             // NtCreateFile
  NtInformationCall queryInformation;  // NtQueryInformationFile
  NtInformationCall setInformation;    // NtSetInformationFile
  BOOL(WINAPI* informationByHandle)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);  // GetFileInformationByHandleEx
  BOOL(WINAPI* byHandle)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);                          // GetFileInformationByHandle
  BOOL(WINAPI* setByHandle)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);           // SetFileInformationByHandle
  HANDLE(WINAPI* createFile)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);  // CreateFileW
  BOOL(WINAPI* close)(HANDLE);  // CloseHandle
  BOOL(WINAPI* readFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);  // ReadFile
  BOOL(WINAPI* deviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);  // DeviceIoControl
};
FileSystemCalls& FileCalls();

// What a failed opening of a file tells, from its last error: not there,
// held by another, or failed.
FileOutcome OutcomeOfFailedOpening();
