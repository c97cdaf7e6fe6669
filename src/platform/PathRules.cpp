// How paths look on the system this build runs on; the real layer and the
// in-memory double share it, so that both follow the same rules.
#include "Platform.h"

#ifdef _WIN32
const bool WindowsPaths = true;
const char16_t PathSeparator = u'\\';
const bool CaseSensitiveNames = false;
#else
const bool WindowsPaths = false;
const char16_t PathSeparator = u'/';
const bool CaseSensitiveNames = true;
#endif
