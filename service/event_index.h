#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "faces_text.h"

namespace qv::service {

// The largest Euclidean distance between two descriptors of format `faceVersion` that still counts
// as the same person: the station's thresholds, chosen from distances measured on its test photos
// (docs/faces-format.md): the same for both versions, though version 2 holds one person's faces far
// closer together.
constexpr float kSamePersonDistance = 0.45f;
constexpr float kSamePersonDistanceV2 = 0.50f;
constexpr float samePersonDistance(int faceVersion) {
  return faceVersion >= 2 ? kSamePersonDistanceV2 : kSamePersonDistance;
}

struct IndexedPhoto {
  std::int64_t id = 0;
  std::string version;  // changes whenever the photo's images are replaced
};

struct PhotoPage {
  std::vector<IndexedPhoto> photos;
  bool more = false;  // further photos lie beyond this page in the same direction
};

// The photos and faces of every event, in memory: what the guests' page lists and what "find_faces"
// searches. Built from the data folder at start and kept current as photos arrive; reads run in
// parallel, changes one at a time.
class EventIndex {
 public:
  // Reads DATA/<slug>/<id>/ (each photo's fields.json for its faces). Folders without both images
  // are left out.
  void load(const std::filesystem::path& root);

  // Adds a photo, or replaces one with the same id (its version and all its faces).
  void put(const std::string& slug, std::int64_t id, std::string version, const std::vector<StoredFace>& faces);

  // The newest photos, newest first.
  PhotoPage newest(const std::string& slug, std::size_t limit) const;
  // Photos older than `before`, newest first.
  PhotoPage olderThan(const std::string& slug, std::int64_t before, std::size_t limit) const;
  // Photos newer than `after`, oldest first: the page that follows `after` without a gap.
  PhotoPage newerThan(const std::string& slug, std::int64_t after, std::size_t limit) const;

  std::optional<std::string> version(const std::string& slug, std::int64_t id) const;
  // Counts the changes so far: an answer made from the index while this stays the same is still true.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  std::size_t faceCount(const std::string& slug) const;
  // The face format versions of the event's faces, ascending; empty when it has no face.
  std::vector<int> faceVersions(const std::string& slug) const;

  // Photos holding a face of format `faceVersion` within `threshold` of `probe`, closest first (each
  // photo once, by its closest face). Faces of other versions are never compared.
  struct Match {
    std::int64_t photoId;
    float distance;
  };
  std::vector<Match> match(const std::string& slug, int faceVersion, const Descriptor& probe, float threshold) const;

 private:
  // The faces of one format version.
  struct Faces {
    std::vector<float> descriptors;    // kDescriptorLength numbers per face, a photo's faces side by side
    std::vector<std::int64_t> owners;  // the photo id of each face
  };
  struct Event {
    std::vector<IndexedPhoto> photos;  // ascending ids
    std::map<int, Faces> faces;        // by format version
  };

  mutable std::shared_mutex lock_;
  std::atomic<std::uint64_t> generation_{0};
  std::map<std::string, Event, std::less<>> events_;
};

// The version of a photo's stored images: changes when either file is written again.
std::string imageVersion(const std::filesystem::path& photoDir);

}  // namespace qv::service
