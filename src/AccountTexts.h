// The texts a run uses to give its account when it is stopped, killed, or
// cannot keep its log: on the console and in the log.
#pragma once

#include "platform/Platform.h"

// Log: the sweep was stopped before its end (a signal, Ctrl+C, the console closed...).
inline Text StoppedText() {
  return u"Le vidage a été arrêté avant sa fin, à la demande du système ou de l'utilisateur";
}

// Log: after the lines taken up from the journal of a run that was killed.
inline Text TakenUpText(const Text& journalName) {
  return u"Le vidage ci-dessus s'est terminé sans son résumé ; ses lignes ont été reprises de son journal \"" +
         journalName + u"\"";
}

// Console: the journal could not be made, so nothing was done.
inline Text NoJournalText(const Text& journalPath) {
  return u"Le journal du vidage n'a pas pu être créé : \"" + journalPath + u"\" ; aucune corbeille n'a été vidée";
}

// Console: the run's lines could be written neither to the day's file nor beside it.
inline Text NotSavedText(const Text& logPath) {
  return u"Le compte rendu du vidage n'a pu être écrit ni dans \"" + logPath + u"\" ni dans un fichier à côté";
}

// Console: ... but the journal keeps them, for the next run to take up.
inline Text KeptInJournalText(const Text& journalPath) {
  return u"Il reste dans le journal \"" + journalPath + u"\", que le prochain vidage reprendra";
}
