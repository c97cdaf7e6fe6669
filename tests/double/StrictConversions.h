// The Windows unit tests' hold on the code page conversions: every call the
// layer makes is checked against what the WideCharToMultiByte and
// MultiByteToWideChar pages allow before it reaches the system.
#pragma once

#include <string>
#include <vector>

// While set, a call that breaks a rule is written here (the function, the
// code page, the rule) instead of failing the running test. Either way it is
// refused as Windows refuses it: 0, with the last error the page gives.
extern std::vector<std::string>* RecordedBreaches;
