#include "log/DayFileReplace.h"

namespace {

// The temporary file while it is written: closed on every way out.
struct OpenTemporary {
  WriteHandle handle = 0;
  bool open = false;
  OpenTemporary() = default;
  OpenTemporary(const OpenTemporary&) = delete;
  OpenTemporary& operator=(const OpenTemporary&) = delete;
  ~OpenTemporary() {
    if (open) CloseWrittenFile(handle);
  }
};

bool Close(OpenTemporary& file) {
  file.open = false;
  return CloseWrittenFile(file.handle);
}

// Writes and flushes the temporary file; any outcome but Done leaves it to be removed.
FileOutcome WriteTemporary(const Text& tempPath, const Text& path, const std::string& bytes) {
  OpenTemporary file;
  const FileOutcome created = CreateReplacement(tempPath, path, file.handle);
  if (created != FileOutcome::Done) return created;
  file.open = true;
  const bool written = WriteToFile(file.handle, bytes) && FlushToDisk(file.handle);
  return Close(file) && written ? FileOutcome::Done : FileOutcome::Failed;
}

}  // namespace

Text TemporaryFileFor(const Text& dayFile) { return dayFile + u".tmp"; }

FileOutcome ReplaceDayFile(const Text& path, const std::string& bytes) {
  const Text tempPath = TemporaryFileFor(path);
  FileOutcome outcome = WriteTemporary(tempPath, path, bytes);
  if (outcome == FileOutcome::Done) outcome = PutReplacementInPlace(tempPath, path);
  // The old file is gone: a new one made in its place loses what was set on
  // it, but no line.
  if (outcome == FileOutcome::Stranded && CreateNewFile(path, bytes) == FileOutcome::Done)
    outcome = FileOutcome::Done;
  if (outcome != FileOutcome::Stranded) RemoveFile(tempPath);  // already gone after a replace
  return outcome;
}
