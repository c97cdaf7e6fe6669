#include "log/DayFileReplace.h"

namespace {

// What a broken replace reads back of the temporary file to make the day's
// file again: more than a day's file may hold.
constexpr std::uint64_t LargestReplacement = std::uint64_t(1) << 32;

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
FileOutcome WriteTemporary(const Text& tempPath, const Text& path, const std::function<bool(WriteHandle)>& write) {
  OpenTemporary file;
  const FileOutcome created = CreateReplacement(tempPath, path, file.handle);
  if (created != FileOutcome::Done) return created;
  file.open = true;
  const bool written = write(file.handle) && FlushToDisk(file.handle);
  return Close(file) && written ? FileOutcome::Done : FileOutcome::Failed;
}

}  // namespace

Text TemporaryFileFor(const Text& dayFile) { return dayFile + u".tmp"; }

namespace {

// `whole`, when given, is what `write` writes: a broken replace makes the
// day's file again from it rather than from the temporary file read back.
FileOutcome Replace(const Text& path, const std::function<bool(WriteHandle)>& write, const std::string* whole) {
  const Text tempPath = TemporaryFileFor(path);
  FileOutcome outcome = WriteTemporary(tempPath, path, write);
  if (outcome == FileOutcome::Done) outcome = PutReplacementInPlace(tempPath, path);
  // The old file is gone: a new one made in its place loses what was set on
  // it, but no line.
  if (outcome == FileOutcome::Stranded) {
    std::string readBack;
    if (whole == nullptr && ReadWholeFile(tempPath, LargestReplacement, readBack) == FileOutcome::Done)
      whole = &readBack;
    if (whole != nullptr && CreateNewFile(path, *whole) == FileOutcome::Done) outcome = FileOutcome::Done;
  }
  if (outcome != FileOutcome::Stranded) RemoveFile(tempPath);  // already gone after a replace
  return outcome;
}

}  // namespace

FileOutcome ReplaceDayFile(const Text& path, const std::string& bytes) {
  return Replace(path, [&](WriteHandle file) { return WriteToFile(file, bytes); }, &bytes);
}

FileOutcome ReplaceDayFileWith(const Text& path, const std::function<bool(WriteHandle)>& write) {
  return Replace(path, write, nullptr);
}
