#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace qv::service {

// The photo list's answers as they were last written, by request target, while the events' index has
// not changed since: a thousand phones polling the same list cost one serialization per change, not one
// per poll. One per thread (no lock); everything goes when the index changes or the budget is spent.
class ListAnswers {
 public:
  struct Answer {
    std::string body;
    std::string tag;
  };

  explicit ListAnswers(std::size_t byteBudget) : budget_(byteBudget) {}

  // The answer kept for `target` while the index was at `generation`; null when there is none.
  const Answer* find(const std::string& target, std::uint64_t generation) const;
  // Keeps `answer` for `target`, written while the index was at `generation` (read before the list was).
  const Answer& keep(const std::string& target, std::uint64_t generation, Answer answer);

  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::uint64_t generation_ = 0;
  std::unordered_map<std::string, Answer> answers_;
};

// Stored images held in memory, the most recently asked for kept (least recently used out first), up to
// a byte budget; an image larger than `largest` is never held. Keys name an image's version, so that a
// photo sent again is never answered with its old bytes. Shared by every thread.
class ImageMemory {
 public:
  using Bytes = std::shared_ptr<const std::string>;

  ImageMemory(std::size_t byteBudget, std::size_t largest) : budget_(byteBudget), largest_(largest) {}

  // The bytes held under `key` (now the most recent), or null.
  Bytes find(const std::string& key);
  bool holds(const std::string& key) const;
  void keep(const std::string& key, Bytes bytes);

  std::size_t bytes() const;

 private:
  using Order = std::list<std::pair<std::string, Bytes>>;
  std::size_t budget_;
  std::size_t largest_;
  mutable std::mutex lock_;
  std::size_t bytes_ = 0;
  Order order_;  // most recent first
  std::unordered_map<std::string, Order::iterator> at_;
};

}  // namespace qv::service
