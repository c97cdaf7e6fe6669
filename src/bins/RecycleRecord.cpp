#include "bins/RecycleRecord.h"

namespace {

// Version 1: 8-byte version, 8-byte size, FILETIME, then the name in a fixed
// field of 260 UTF-16 units. Version 2: the same three, then the name's length
// in UTF-16 units (its final zero included) and the name.
constexpr std::size_t SizeOffset = 8;
constexpr std::size_t TimeOffset = 16;
constexpr std::size_t Version1NameOffset = 24;
constexpr std::size_t Version1NameUnits = 260;
constexpr std::size_t Version1Size = Version1NameOffset + 2 * Version1NameUnits;
constexpr std::size_t Version2LengthOffset = 24;
constexpr std::size_t Version2NameOffset = 28;

std::uint64_t LittleEndian(const std::string& bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// The units from `offset` on, `units` at most, up to the first zero.
Text NameAt(const std::string& bytes, std::size_t offset, std::size_t units) {
  Text name;
  for (std::size_t i = 0; i < units; ++i) {
    const auto unit = static_cast<char16_t>(LittleEndian(bytes, offset + 2 * i, 2));
    if (unit == 0) break;
    name += unit;
  }
  return name;
}

}  // namespace

std::size_t ClaimedRecordSize(const std::string& start) {
  if (start.size() < 8) return 0;
  const std::uint64_t version = LittleEndian(start, 0, 8);
  if (version == 1) return Version1Size;
  if (version != 2 || start.size() < Version2NameOffset) return 0;
  const std::uint64_t units = LittleEndian(start, Version2LengthOffset, 4);
  if (units == 0 || units > LongestRecordName) return 0;
  return Version2NameOffset + 2 * static_cast<std::size_t>(units);
}

bool ReadRecycleRecord(const std::string& record, RecycleRecord& parsed) {
  const std::size_t size = ClaimedRecordSize(record);
  if (size == 0 || record.size() != size) return false;
  const std::uint64_t time = LittleEndian(record, TimeOffset, 8);
  if (time == 0 || time > static_cast<std::uint64_t>(INT64_MAX)) return false;
  parsed.deletionTime = static_cast<std::int64_t>(time);
  parsed.size = LittleEndian(record, SizeOffset, 8);
  const bool first = LittleEndian(record, 0, 8) == 1;
  parsed.originalPath = first ? NameAt(record, Version1NameOffset, Version1NameUnits)
                              : NameAt(record, Version2NameOffset, (size - Version2NameOffset) / 2);
  return true;
}

bool ReadDeletionTime(const std::string& record, std::int64_t& deletionTime) {
  RecycleRecord parsed;
  if (!ReadRecycleRecord(record, parsed)) return false;
  deletionTime = parsed.deletionTime;
  return true;
}
