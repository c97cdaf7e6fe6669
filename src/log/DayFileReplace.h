// The day's log is never written into: its new content goes to a temporary
// file beside it, which takes its place in one step once it is on the disk.
// A run stopped or failing at any point leaves the old file whole or the new
// one in its place, never a file cut short.
#pragma once

#include <functional>
#include <string>

#include "platform/Platform.h"

// The temporary file beside `dayFile`: on the same volume, so that the
// replace is a rename.
Text TemporaryFileFor(const Text& dayFile);

// Replaces the day's file at `path` by `bytes`, keeping what was set on it
// (owner, group, mode, ACL, extended attributes; on Windows its security and
// streams). Done: the file holds `bytes`. Busy, Failed: the day's file is as
// it was and the temporary file gone. Stranded: the day's file is gone and
// could not be made again; `bytes` are then only in the temporary file,
// which is left for the caller to save elsewhere.
FileOutcome ReplaceDayFile(const Text& path, const std::string& bytes);

// The same with the new content written by `write` into the temporary file,
// so that a large one is never held whole; `write` returns false when it
// could not write all of it. Stranded leaves it in the temporary file.
FileOutcome ReplaceDayFileWith(const Text& path, const std::function<bool(WriteHandle)>& write);
