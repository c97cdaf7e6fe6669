// The Windows unit tests' hold on the file system's calls of the walk: each
// call the layer makes is checked against what its documentation allows
// (NtCreateFile, NtQueryInformationFile, NtSetInformationFile,
// GetFileInformationByHandleEx, GetFileInformationByHandle, CreateFileW,
// CloseHandle) before it reaches the system.
#pragma once

#include <string>
#include <vector>

// While set, a call that breaks a rule is written here (the function, the
// rule) instead of failing the running test. Either way it is refused as
// Windows refuses it.
extern std::vector<std::string>* RecordedFileCallBreaches;
