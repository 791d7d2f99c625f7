/*
 * Walks a TIFF's directories (IFDs) from the header and answers true at the first piece that ends
 * beyond the file size. tiffReachesPastEnd keeps a stack of IFD offsets still to visit, and each
 * visited table adds its sub-directories and its successor. TiffReader decodes numbers in the
 * file's byte order and fetches the values an entry stores elsewhere. Bytes come only through the
 * caller's `read`, and a table or value list that arrives short counts as past the end.
 */
#include "raw/tiff_extent.h"

#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv::raw {
namespace {

constexpr int kMaxIfds = 64;
constexpr std::uint32_t kMaxEntries = 4096;

class TiffReader {
 public:
  TiffReader(std::int64_t size, const prepare::ReadAt& read, bool little) : size_(size), read_(read), little_(little) {}

  // Builds the value from its most significant byte down, which lies last in a little-endian file:
  // 2A 00 is read as 00, then 2A, giving 42. A field that does not fit in `bytes` gives 0.
  std::uint32_t number(const std::string& bytes, std::size_t at, int width) const {
    std::uint32_t value = 0;
    if (at + width > bytes.size()) return 0;
    for (int i = 0; i < width; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[at + (little_ ? width - 1 - i : i)]);
      value = (value << 8) | byte;
    }
    return value;
  }

  // The values of one entry (SHORT or LONG, as offsets and counts are written), read wherever they are.
  std::optional<std::vector<std::uint32_t>> values(const std::string& entry) const {
    const std::uint32_t type = number(entry, 2, 2), count = number(entry, 4, 4);
    const int width = type == 3 ? 2 : (type == 4 || type == 13) ? 4 : 0;
    // An empty list means the entry has nothing to follow, while nullopt means its data is cut
    // off; the caller answers true only for nullopt.
    if (width == 0 || count > kMaxEntries * 4) return std::vector<std::uint32_t>{};
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * width;
    std::string data;
    // Up to 4 bytes sit in the entry itself, more at the offset it holds: two SHORTs are inline,
    // three (6 bytes) are not.
    if (bytes <= 4) {
      data = entry.substr(8, 4);
    } else {
      const std::uint32_t offset = number(entry, 8, 4);
      // `bytes` is 64-bit, so an offset near 4 GB plus a length cannot wrap around and seem to
      // fit.
      if (offset + bytes > static_cast<std::uint64_t>(size_)) return std::nullopt;
      data = read_(offset, bytes);
      if (data.size() != bytes) return std::nullopt;
    }
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(number(data, i * width, width));
    return out;
  }

  bool past(std::uint64_t end) const { return end > static_cast<std::uint64_t>(size_); }

  std::int64_t size_;
  // Held by reference, so the function must outlive the reader; here both last for the one call.
  const prepare::ReadAt& read_;
  bool little_;
};

}  // namespace

bool tiffReachesPastEnd(std::int64_t fileSize, const prepare::ReadAt& read) {
  const std::string header = read(0, 8);
  if (header.size() < 8) return false;
  // The length 4 is given because the signature contains a NUL, at which a plain literal would
  // end.
  const bool little = header.compare(0, 4, std::string("II*\0", 4)) == 0;
  if (!little && header.compare(0, 4, std::string("MM\0*", 4)) != 0) return false;
  const TiffReader tiff(fileSize, read, little);

  std::vector<std::uint32_t> pending = {tiff.number(header, 4, 4)};
  std::set<std::uint32_t> seen;
  int visited = 0;
  while (!pending.empty() && visited < kMaxIfds) {
    const std::uint32_t ifd = pending.back();
    pending.pop_back();
    // Offset 0 ends a chain, and an offset already seen is skipped, so IFDs that point at each
    // other cannot loop.
    if (ifd == 0 || !seen.insert(ifd).second) continue;
    ++visited;
    if (tiff.past(static_cast<std::uint64_t>(ifd) + 2)) return true;
    const std::uint32_t entries = tiff.number(read(ifd, 2), 0, 2);
    if (entries > kMaxEntries) return false;  // not an IFD: libraw judges the file
    // A 2-byte count, 12 bytes per entry and a 4-byte link to the next IFD: two entries at offset
    // 8 end at 8 + 2 + 24 + 4 = 38.
    const std::uint64_t tableEnd = static_cast<std::uint64_t>(ifd) + 2 + entries * 12ull + 4;
    if (tiff.past(tableEnd)) return true;
    const std::string table = read(ifd + 2, entries * 12ull + 4);
    if (table.size() != entries * 12ull + 4) return true;
    std::vector<std::uint32_t> offsets, counts;
    std::uint32_t jpegOffset = 0, jpegLength = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::string entry = table.substr(i * 12ull, 12);
      const std::uint32_t tag = tiff.number(entry, 0, 2);
      // Any value stored outside the entry must lie within the file too.
      static constexpr int kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
      const std::uint32_t type = tiff.number(entry, 2, 2);
      // A type outside the table counts as 0 bytes, so its entry passes this check.
      const std::uint64_t valueBytes =
          static_cast<std::uint64_t>(type < std::size(kTypeBytes) ? kTypeBytes[type] : 0) * tiff.number(entry, 4, 4);
      if (valueBytes > 4 && tiff.past(tiff.number(entry, 8, 4) + valueBytes)) return true;
      if (tag != 273 && tag != 279 && tag != 324 && tag != 325 && tag != 330 && tag != 34665 && tag != 513 &&
          tag != 514)
        continue;
      const auto values = tiff.values(entry);
      if (!values) return true;
      if (tag == 273 || tag == 324) offsets = *values;
      if (tag == 279 || tag == 325) counts = *values;
      if (tag == 330 || tag == 34665) pending.insert(pending.end(), values->begin(), values->end());
      if (tag == 513 && !values->empty()) jpegOffset = values->front();
      if (tag == 514 && !values->empty()) jpegLength = values->front();
    }
    // Offsets and lengths come from separate entries in any order, so they are paired only once
    // the whole table is read; a surplus on either side is ignored.
    for (std::size_t i = 0; i < offsets.size() && i < counts.size(); ++i)
      if (tiff.past(static_cast<std::uint64_t>(offsets[i]) + counts[i])) return true;
    if (jpegLength > 0 && tiff.past(static_cast<std::uint64_t>(jpegOffset) + jpegLength)) return true;
    // The link follows the last entry: with two entries it is at byte 24 of `table`. Pushed last,
    // it is visited before this IFD's sub-directories.
    pending.push_back(tiff.number(table, entries * 12ull, 4));
  }
  return false;
}

}  // namespace qv::raw
