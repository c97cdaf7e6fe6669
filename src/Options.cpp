#include "Options.h"

#include "Console.h"
#include "Texts.h"
#include "UDates.h"
#include "UFichiers.h"

RunSettings Settings;

namespace {

bool IsSeparator(char16_t c) { return c >= 0x01 && c <= 0x20; }
bool IsParameterChar(char16_t c) { return c > 0x20; }

std::vector<Text> ProgramParameters() {
  CommandLine line = ReadCommandLine();
  if (!line.whole) return line.parameters;
  std::vector<Text> words = SplitCommandLine(line.text);
  if (!words.empty()) words.erase(words.begin());
  return words;
}

Text DropTrailingSeparator(Text target) {
  const bool rootAlone = !WindowsPaths && target.size() == 1;
  if (!target.empty() && target.back() == PathSeparator && !rootAlone) target.pop_back();
  return target;
}

Text ExecutableFileName() { return FileNameOf(ExecutablePath()); }

// Only a final dot and three characters are an extension: a name without
// one is kept whole.
Text WithoutExtension(const Text& name) {
  if (name.size() >= 4 && name[name.size() - 4] == u'.') return name.substr(0, name.size() - 4);
  return name;
}

}  // namespace

std::vector<Text> SplitCommandLine(const Text& line) {
  std::vector<Text> words;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    for (;;) {
      while (i < n && IsSeparator(line[i])) ++i;
      if (i + 1 < n && line[i] == u'"' && line[i + 1] == u'"')
        i += 2;
      else
        break;
    }
    Text word;
    while (i < n && IsParameterChar(line[i])) {
      if (line[i] == u'"') {
        ++i;
        while (i < n && line[i] != u'"') word += line[i++];
        if (i < n) ++i;
      } else {
        word += line[i++];
      }
    }
    if (word.empty()) return words;
    words.push_back(word);
  }
}

ParsedOptions ParseParameters(const std::vector<Text>& parameters) {
  ParsedOptions options;
  for (const Text& parameter : parameters) {
    Text rest = parameter;
    if (!rest.empty() && rest[0] == u'/') rest.erase(0, 1);
    if (SameIgnoringCase(rest, u"Help") || rest == u"?") {
      options.usageAsked = true;
      return options;
    }
    if (StartsIgnoringCase(rest, u"REP="))
      options.targetFolder = TrimText(rest.substr(4));
    else if (rest == u"Y" || rest == u"y")
      options.confirm = false;
  }
  options.targetFolder = DropTrailingSeparator(options.targetFolder);
  return options;
}

std::vector<Text> UsageLines(const Text& exe) {
  return {
      u"Utilisation :",
      exe + u" /REP=(indiquez le répertoire)",
      u"Vous pouvez également ajouter /Y pour ne pas avoir besoin de confirmer",
      u"Exemples :",
      exe + u" /REP=D:\\ZOLT\\PERSO\\ELEVES /Y",
      exe + u" \"/REP=E:\\Répertoire avec espaces\" /Y",
      u"Le symbole / est facultatif.",
      u"Voir ensuite le fichier log qui se trouve dans votre dossier Documents",
      u"Tapez \"Entrée\" pour terminer",
  };
}

void ShowUsage() {
  const std::vector<Text> lines = UsageLines(ExecutableFileName());
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) WriteConsoleLine(lines[i]);
  WriteConsoleText(lines.back());
  Text ignored;
  ReadConsoleLine(ignored);
}

Text LogPathFor(const Text& documents, const Text& exeFileName, const LocalTime& date) {
  return JoinPath(documents, WithoutExtension(exeFileName) + u"-" + DecimalText(date.year) +
                                 TwoDigits(date.month) + TwoDigits(date.day) + u".log");
}

bool ResolveLogPath() {
  const Text documents = DocumentsFolder();
  if (documents.empty()) return false;
  Settings.logPath = LogPathFor(documents, ExecutableFileName(), ReadLocalTime());
  return true;
}

ParseOutcome ParseCommandLine() {
  const ParsedOptions options = ParseParameters(ProgramParameters());
  if (options.usageAsked || options.targetFolder.empty()) {
    ShowUsage();
    return ParseOutcome::UsageShown;
  }
  Settings.targetFolder = options.targetFolder;
  Settings.confirm = options.confirm;
  if (!ResolveLogPath()) {
    WriteConsoleLine(u"Le répertoire Documents pour enregistrer le fichier LOG n'a pas été trouvé");
    return ParseOutcome::NoDocumentsFolder;
  }
  return ParseOutcome::Proceed;
}
