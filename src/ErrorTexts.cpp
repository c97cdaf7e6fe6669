#include "ErrorTexts.h"

#include "Texts.h"

namespace {

struct KnownError {
  ErrorCode code;
  const char16_t* text;
};

// For the codes a system gives without a text of its own (the Linux layer's).
const KnownError KnownErrors[] = {
    {ErrorFileNotFound, u"Fichier introuvable"},
    {ErrorPathNotFound, u"Chemin introuvable"},
    {ErrorTooManyOpenFiles, u"Trop de fichiers ouverts"},
    {ErrorAccessDenied, u"Accès refusé"},
    {ErrorNotEnoughMemory, u"Mémoire insuffisante"},
    {ErrorWriteProtected, u"Support protégé en écriture"},
    {ErrorSharingViolation, u"Fichier utilisé par un autre processus"},
    {ErrorFolderNotEmpty, u"Le répertoire n'est pas vide"},
    {ErrorNameTooLong, u"Nom de fichier trop long"},
    {ErrorNotAFolder, u"Nom de répertoire non valide"},
    {ErrorDeviceIo, u"Erreur d'entrée/sortie du périphérique"},
    {ErrorLinkRefused, u"Trop de niveaux de liens symboliques"},
};

Text KnownErrorText(ErrorCode code) {
  for (const KnownError& known : KnownErrors)
    if (known.code == code) return known.text;
  return Text();
}

}  // namespace

Text ErrorText(ErrorCode code) {
  const Text system = SystemMessage(code);
  return system.empty() ? KnownErrorText(code) : WithoutTrailingStop(system);
}
