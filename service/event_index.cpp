/*
 * Keeps photo ids, image versions and face descriptors in memory, so that paging and face search
 * need no disk access. load() walks the data folder and hands each complete photo to put(), which
 * is also the way in for a single new or replaced photo. The queries hold lock_ shared and return
 * copies, while put() holds it alone and then raises generation_. Paging relies on ids staying
 * sorted, and face search on owners and descriptors staying in step.
 */
#include "event_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>

#include "request_target.h"

namespace qv::service {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives empty text, which the JSON parse in facesJsonOf() then
// rejects.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of "faces_json" is itself JSON text inside a JSON string, so it is returned unparsed
// for facesFromFacesJson(). With parse exceptions turned off, broken JSON gives a value that is
// not an object; that and a missing or wrongly typed member all end as empty text, and the photo
// is indexed without faces.
std::string facesJsonOf(const fs::path& photoDir) {
  auto stored = nlohmann::json::parse(readText(photoDir / "fields.json"), nullptr, false);
  if (!stored.is_object()) return {};
  auto fields = stored.find("fields");
  if (fields == stored.end() || !fields->is_object()) return {};
  auto faces = fields->find("faces_json");
  return faces != fields->end() && faces->is_string() ? faces->get<std::string>() : std::string();
}

// Squared distance with eight independent sums, which the compiler turns into vector code.
float squaredDistance(const float* a, const float* b) {
  float sums[8] = {};
  // kDescriptorLength has to be a multiple of 8: each round reads eight floats from both arrays
  // with no check for a shorter rest.
  for (std::size_t i = 0; i < kDescriptorLength; i += 8) {
    for (std::size_t lane = 0; lane < 8; ++lane) {
      const float d = a[i + lane] - b[i + lane];
      sums[lane] += d * d;
    }
  }
  return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

}  // namespace

// Hashes file metadata, never the image contents, so it costs two stat calls. The result is empty
// when either image is missing or is not a regular file, which load() takes as an incomplete
// photo.
std::string imageVersion(const fs::path& photoDir) {
  std::uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](std::uint64_t value) {
    // Feeds the eight bytes in, lowest first: 0x0102 goes in as 02, 01 and then six zeros.
    for (int i = 0; i < 8; ++i) {
      hash ^= (value >> (8 * i)) & 0xff;
      hash *= 1099511628211ull;
    }
  };
  for (const char* name : {"preview.jpg", "slide.jpg"}) {
    struct stat info {};
    if (::stat((photoDir / name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    mix(static_cast<std::uint64_t>(info.st_size));
    mix(static_cast<std::uint64_t>(info.st_mtim.tv_sec));
    mix(static_cast<std::uint64_t>(info.st_mtim.tv_nsec));
    // The inode tells apart a file put in place by a rename even when its size and time equal the
    // old ones.
    mix(static_cast<std::uint64_t>(info.st_ino));
  }
  // Sixteen hex digits, padded with zeros, and the closing NUL.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Adds to what the index already holds and does not clear it first. A root that cannot be opened
// gives an empty walk, not an exception. Names that are not a valid slug or photo id are passed
// over, so other files may lie in the data folder.
void EventIndex::load(const fs::path& root) {
  std::error_code error;
  for (const auto& event : fs::directory_iterator(root, error)) {
    const std::string slug = event.path().filename().string();
    if (!isValidEventSlug(slug) || !event.is_directory()) continue;
    for (const auto& photo : fs::directory_iterator(event.path(), error)) {
      auto id = parsePhotoId(photo.path().filename().string());
      if (!id || !photo.is_directory()) continue;
      std::string version = imageVersion(photo.path());
      if (version.empty()) continue;
      put(slug, *id, std::move(version), facesFromFacesJson(facesJsonOf(photo.path())));
    }
  }
}

void EventIndex::put(const std::string& slug, std::int64_t id, std::string version,
                     const std::vector<StoredFace>& faces) {
  std::unique_lock guard(lock_);
  Event& event = events_[slug];
  // Finds the place that keeps ids ascending, whatever order photos arrive in; the binary searches
  // of the queries depend on it.
  auto at = std::lower_bound(event.photos.begin(), event.photos.end(), id,
                             [](const IndexedPhoto& photo, std::int64_t wanted) { return photo.id < wanted; });
  if (at != event.photos.end() && at->id == id) {
    at->version = std::move(version);
    // A photo sent again: its earlier faces go, of every version.
    for (auto& [faceVersion, set] : event.faces) {
      // A photo's faces form one unbroken run within a version, because they are appended together
      // under the lock below. Finding the first owner and the end of its run is therefore enough.
      auto first = std::find(set.owners.begin(), set.owners.end(), id);
      if (first == set.owners.end()) continue;
      auto last = std::find_if(first, set.owners.end(), [id](std::int64_t owner) { return owner != id; });
      // Positions are taken before erasing, which invalidates the iterators. For faces 3 and 4,
      // from is 3 and count is 2, so the floats from 3 * kDescriptorLength up to 5 *
      // kDescriptorLength go as well. Both arrays must lose the same faces, or later descriptors
      // would count for the wrong photo.
      const auto from = static_cast<std::size_t>(first - set.owners.begin());
      const auto count = static_cast<std::size_t>(last - first);
      set.owners.erase(first, last);
      set.descriptors.erase(set.descriptors.begin() + from * kDescriptorLength,
                            set.descriptors.begin() + (from + count) * kDescriptorLength);
    }
    std::erase_if(event.faces, [](const auto& entry) { return entry.second.owners.empty(); });
  } else {
    event.photos.insert(at, IndexedPhoto{id, std::move(version)});
  }
  for (const StoredFace& face : faces) {
    Faces& set = event.faces[face.version];
    set.descriptors.insert(set.descriptors.end(), face.descriptor.begin(), face.descriptor.end());
    set.owners.push_back(id);
  }
  // Raised after the change and before the lock is released, so a reader that sees the new number
  // and then queries finds the new photo.
  generation_.fetch_add(1, std::memory_order_release);
}

PhotoPage EventIndex::newest(const std::string& slug, std::size_t limit) const {
  // The bound is exclusive, so the highest possible value starts the page at the newest photo.
  return olderThan(slug, INT64_MAX, limit);
}

PhotoPage EventIndex::olderThan(const std::string& slug, std::int64_t before, std::size_t limit) const {
  std::shared_lock guard(lock_);
  PhotoPage page;
  auto event = events_.find(slug);
  if (event == events_.end()) return page;
  const auto& photos = event->second.photos;
  // `end` is the first photo not older than `before`. With ids 10, 20, 30, 40, before = 40 and
  // limit = 2, three photos lie ahead of it, the page is 30, 20 and `more` is true.
  auto end = std::lower_bound(photos.begin(), photos.end(), before,
                              [](const IndexedPhoto& photo, std::int64_t wanted) { return photo.id < wanted; });
  auto count = std::min<std::size_t>(limit, static_cast<std::size_t>(end - photos.begin()));
  page.photos.assign(std::make_reverse_iterator(end), std::make_reverse_iterator(end - count));
  page.more = static_cast<std::size_t>(end - photos.begin()) > count;
  return page;
}

PhotoPage EventIndex::newerThan(const std::string& slug, std::int64_t after, std::size_t limit) const {
  std::shared_lock guard(lock_);
  PhotoPage page;
  auto event = events_.find(slug);
  if (event == events_.end()) return page;
  const auto& photos = event->second.photos;
  // upper_bound steps past `after` itself. With ids 10, 20, 30, 40, after = 10 and limit = 2, the
  // page is 20, 30 and `more` is true; asking again with after = 30 gives 40.
  auto begin = std::upper_bound(photos.begin(), photos.end(), after,
                                [](std::int64_t wanted, const IndexedPhoto& photo) { return wanted < photo.id; });
  auto count = std::min<std::size_t>(limit, static_cast<std::size_t>(photos.end() - begin));
  page.photos.assign(begin, begin + count);
  page.more = static_cast<std::size_t>(photos.end() - begin) > count;
  return page;
}

std::optional<std::string> EventIndex::version(const std::string& slug, std::int64_t id) const {
  std::shared_lock guard(lock_);
  auto event = events_.find(slug);
  if (event == events_.end()) return std::nullopt;
  const auto& photos = event->second.photos;
  auto at = std::lower_bound(photos.begin(), photos.end(), id,
                             [](const IndexedPhoto& photo, std::int64_t wanted) { return photo.id < wanted; });
  // The search stops at the next higher id when the wanted one is absent, so the id has to be
  // compared.
  if (at == photos.end() || at->id != id) return std::nullopt;
  return at->version;
}

std::size_t EventIndex::faceCount(const std::string& slug) const {
  std::shared_lock guard(lock_);
  auto event = events_.find(slug);
  if (event == events_.end()) return 0;
  std::size_t count = 0;
  for (const auto& [faceVersion, set] : event->second.faces) count += set.owners.size();
  return count;
}

std::vector<int> EventIndex::faceVersions(const std::string& slug) const {
  std::shared_lock guard(lock_);
  std::vector<int> versions;
  auto event = events_.find(slug);
  if (event == events_.end()) return versions;
  for (const auto& [faceVersion, set] : event->second.faces) {
    if (!set.owners.empty()) versions.push_back(faceVersion);
  }
  return versions;
}

// Compares the probe with each stored face of the version in one linear pass. An unknown event or
// a version without faces gives an empty result.
std::vector<EventIndex::Match> EventIndex::match(const std::string& slug, int faceVersion, const Descriptor& probe,
                                                 float threshold) const {
  std::vector<Match> matches;
  std::shared_lock guard(lock_);
  auto event = events_.find(slug);
  if (event == events_.end()) return matches;
  auto found = event->second.faces.find(faceVersion);
  if (found == event->second.faces.end()) return matches;
  const Faces& e = found->second;
  // Squares are compared so that no root is needed per face: a threshold of 0.5 becomes 0.25, and
  // a face at 0.09 passes and is later reported as 0.3. The threshold must not be negative, since
  // squaring drops the sign.
  const float limit = threshold * threshold;
  std::unordered_map<std::int64_t, std::size_t> byPhoto;
  for (std::size_t face = 0; face < e.owners.size(); ++face) {
    const float d = squaredDistance(probe.data(), e.descriptors.data() + face * kDescriptorLength);
    if (d > limit) continue;
    // Maps a photo to its place in `matches`. For a new photo, matches.size() is the index the
    // push_back below fills; for a known one the stored index stays and only a smaller distance is
    // written there.
    auto [slot, added] = byPhoto.try_emplace(e.owners[face], matches.size());
    if (added) {
      matches.push_back({e.owners[face], d});
    } else if (d < matches[slot->second].distance) {
      matches[slot->second].distance = d;
    }
  }
  // From here on only the local `matches` is used, so put() need not wait for the roots and the
  // sort. `e` points into the index and must not be used after this.
  guard.unlock();
  for (Match& m : matches) m.distance = std::sqrt(m.distance);
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    // Equal distances put the higher photo id first, which keeps the order the same from call to
    // call.
    return a.distance != b.distance ? a.distance < b.distance : a.photoId > b.photoId;
  });
  return matches;
}

}  // namespace qv::service
