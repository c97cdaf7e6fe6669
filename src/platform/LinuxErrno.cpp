// Linux: errno values as Windows error codes, and their texts.
#include "LinuxErrno.h"

#include <errno.h>

#include <cstring>

#include "LinuxLocale.h"

namespace {

struct KnownError {
  ErrorCode code;
  const char16_t* text;
};

// SystemMessage searches this table first, so these codes get the same French text whatever the
// locale. A code that ErrorFromErrno returns by number needs its row here, or its message comes
// out empty.
const KnownError KnownErrors[] = {
    {2, u"Fichier introuvable"},
    {3, u"Chemin introuvable"},
    {4, u"Trop de fichiers ouverts"},
    {5, u"Accès refusé"},
    {8, u"Mémoire insuffisante"},
    {19, u"Support protégé en écriture"},
    {ErrorSharingViolation, u"Fichier utilisé par un autre processus"},
    {ErrorFolderNotEmpty, u"Le répertoire n'est pas vide"},
    {206, u"Nom de fichier trop long"},
    {ErrorNotAFolder, u"Nom de répertoire non valide"},
    {1117, u"Erreur d'entrée/sortie du périphérique"},
    {ErrorLinkRefused, u"Trop de niveaux de liens symboliques"},
};

// Keeps errno values without a case below apart from the Windows codes: ENOSPC, 28, becomes
// 0x2000001C, and SystemMessage subtracts the base to get 28 back.
constexpr ErrorCode OtherErrnoBase = 0x20000000;

}  // namespace

// Call it only after a failure: 0 would come back as OtherErrnoBase, not as success.
ErrorCode ErrorFromErrno(int error, bool folder) {
  switch (error) {
    case ENOENT: return folder ? ErrorPathNotFound : ErrorFileNotFound;
    case ENOTDIR: return ErrorNotAFolder;
    case EACCES:
    case EPERM: return ErrorAccessDenied;
    // POSIX lets rmdir report a folder that still has entries with either value.
    case ENOTEMPTY:
    case EEXIST: return ErrorFolderNotEmpty;
    case EBUSY: return ErrorSharingViolation;
    case EROFS: return 19;
    case ENAMETOOLONG: return 206;
    case ELOOP: return ErrorLinkRefused;
    case EMFILE:
    case ENFILE: return 4;
    case ENOMEM: return 8;
    case EIO: return 1117;
    default: return OtherErrnoBase + ErrorCode(error);
  }
}

Text SystemMessage(ErrorCode code) {
  for (const KnownError& known : KnownErrors)
    if (known.code == code) return known.text;
  if (code > OtherErrnoBase && code < OtherErrnoBase + 0x10000)
    return DecodeFromLocale(std::strerror(static_cast<int>(code - OtherErrnoBase)));
  return Text();
}
