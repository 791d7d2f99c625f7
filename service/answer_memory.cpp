/*
 * Two byte-budgeted caches that differ in how they make room. The list answers are dropped all at
 * once when the generation changes or the budget would be passed. The images leave one by one from
 * the back of a list, which a map of iterators indexes by key, and a mutex keeps the two in step.
 */
#include "answer_memory.h"

namespace qv::service {

const ListAnswers::Answer* ListAnswers::find(const std::string& target, std::uint64_t generation) const {
  if (generation != generation_) return nullptr;
  auto found = answers_.find(target);
  return found == answers_.end() ? nullptr : &found->second;
}

const ListAnswers::Answer& ListAnswers::keep(const std::string& target, std::uint64_t generation, Answer answer) {
  const std::size_t size = target.size() + answer.body.size() + answer.tag.size();
  // A list of another index, or past the budget (targets nobody asks for twice, say): start again.
  if (generation != generation_ || bytes_ + size > budget_) {
    answers_.clear();
    bytes_ = 0;
    generation_ = generation;
  }
  if (auto found = answers_.find(target); found != answers_.end()) {
    bytes_ -= target.size() + found->second.body.size() + found->second.tag.size();
    answers_.erase(found);
  }
  bytes_ += size;
  // The reference, like a pointer from find(), holds only until a later keep() replaces or clears
  // the entry.
  return answers_.emplace(target, std::move(answer)).first->second;
}

ImageMemory::Bytes ImageMemory::find(const std::string& key) {
  std::lock_guard guard(lock_);
  auto found = at_.find(key);
  if (found == at_.end()) return nullptr;
  // Splicing moves the node without copying it, so the iterator stored in the map stays valid.
  order_.splice(order_.begin(), order_, found->second);
  return found->second->second;
}

bool ImageMemory::holds(const std::string& key) const {
  std::lock_guard guard(lock_);
  return at_.contains(key);
}

void ImageMemory::keep(const std::string& key, Bytes bytes) {
  // As no single image exceeds the budget, the eviction below stops before reaching the one just
  // added at the front.
  if (!bytes || bytes->size() > largest_ || bytes->size() > budget_) return;
  std::lock_guard guard(lock_);
  if (auto found = at_.find(key); found != at_.end()) {
    bytes_ -= found->second->second->size();
    order_.erase(found->second);
    at_.erase(found);
  }
  bytes_ += bytes->size();
  order_.emplace_front(key, std::move(bytes));
  at_[key] = order_.begin();
  // With a budget of 10, adding 3 to a held 4 (oldest) and 5 makes 12; dropping the 4 leaves 8.
  while (bytes_ > budget_) {
    bytes_ -= order_.back().second->size();
    at_.erase(order_.back().first);
    order_.pop_back();
  }
}

std::size_t ImageMemory::bytes() const {
  std::lock_guard guard(lock_);
  return bytes_;
}

}  // namespace qv::service
