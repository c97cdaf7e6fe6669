// Linux: errno values as the Windows error codes the program knows. The
// codes made from errno alone keep the system's own text.
#include "platform/linux/LinuxErrno.h"

#include <errno.h>

#include <cstring>

#include "platform/linux/LinuxLocale.h"

namespace {

constexpr ErrorCode OtherErrnoBase = 0x20000000;

}  // namespace

ErrorCode ErrorFromErrno(int error, bool folder) {
  switch (error) {
    case ENOENT: return folder ? ErrorPathNotFound : ErrorFileNotFound;
    case ENOTDIR: return ErrorNotAFolder;
    case EACCES:
    case EPERM: return ErrorAccessDenied;
    case ENOTEMPTY:
    case EEXIST: return ErrorFolderNotEmpty;
    case EBUSY: return ErrorSharingViolation;
    case EROFS: return ErrorWriteProtected;
    case ENAMETOOLONG: return ErrorNameTooLong;
    case ELOOP: return ErrorLinkRefused;
    case EMFILE:
    case ENFILE: return ErrorTooManyOpenFiles;
    case ENOMEM: return ErrorNotEnoughMemory;
    case EIO: return ErrorDeviceIo;
    default: return OtherErrnoBase + ErrorCode(error);
  }
}

Text SystemMessage(ErrorCode code) {
  if (code <= OtherErrnoBase || code >= OtherErrnoBase + 0x10000) return Text();
  // Workers make warnings at once: strerror need not be safe on several
  // threads (POSIX), the GNU strerror_r writes into the caller's buffer.
  char buffer[256];
  return DecodeFromLocale(strerror_r(static_cast<int>(code - OtherErrnoBase), buffer, sizeof buffer));
}
