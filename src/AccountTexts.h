// The texts a run uses to give its account when it is stopped, killed, or
// cannot keep its log: on the console and in the log. The journal is called
// "fichier en cours" there, the log being "le journal" to its readers.
#pragma once

#include "platform/Platform.h"

// Log: the sweep was stopped before its end (a signal, Ctrl+C, the console closed...).
inline Text StoppedText() {
  return u"Le nettoyage a été arrêté avant sa fin, à la demande du système ou de l'utilisateur";
}

// Log: after the lines taken up from the journal of a run that was killed.
inline Text TakenUpText(const Text& journalName) {
  return u"Le nettoyage ci-dessus s'est terminé sans son bilan ; ses lignes ont été reprises de son fichier en "
         u"cours \"" + journalName + u"\"";
}

// Console: the journal could not be made, so nothing was done.
inline Text NoJournalText(const Text& journalPath) {
  return u"Le fichier en cours \"" + journalPath + u"\" n'a pas pu être créé : aucune corbeille n'a été vidée";
}

// Console: the run's lines could be written neither to the day's file nor beside it.
inline Text NotSavedText(const Text& logPath) {
  return u"Les lignes de ce nettoyage n'ont pu être écrites ni dans \"" + logPath + u"\" ni dans un fichier à côté";
}

// Console: ... but the journal keeps them, for the next run to take up.
inline Text KeptInJournalText(const Text& journalPath) {
  return u"Elles restent dans le fichier en cours \"" + journalPath + u"\", que le prochain nettoyage reprendra";
}
