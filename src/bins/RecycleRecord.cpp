#include "bins/RecycleRecord.h"

namespace {

// Version 1: 8-byte version, 8-byte size, FILETIME, then the name in a fixed
// field of 260 UTF-16 units. Version 2: the same three, then the name's length
// in UTF-16 units (its final zero included) and the name.
constexpr std::size_t TimeOffset = 16;
constexpr std::size_t Version1Size = 24 + 520;
constexpr std::size_t Version2NameOffset = 28;

std::uint64_t LittleEndian(const std::string& bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

bool HasVersion2Layout(const std::string& record) {
  if (record.size() < Version2NameOffset) return false;
  const std::uint64_t nameBytes = 2 * LittleEndian(record, 24, 4);
  const std::uint64_t size = Version2NameOffset + nameBytes;
  // A name too long for the bytes read leaves only the part read to check.
  if (record.size() >= RecordReadLimit) return size >= record.size();
  return nameBytes > 0 && size == record.size();
}

}  // namespace

bool ReadDeletionTime(const std::string& record, std::int64_t& deletionTime) {
  if (record.size() < TimeOffset + 8) return false;
  const std::uint64_t version = LittleEndian(record, 0, 8);
  if (version == 1 ? record.size() != Version1Size : version != 2 || !HasVersion2Layout(record)) return false;
  const std::uint64_t time = LittleEndian(record, TimeOffset, 8);
  if (time == 0 || time > static_cast<std::uint64_t>(INT64_MAX)) return false;
  deletionTime = static_cast<std::int64_t>(time);
  return true;
}
