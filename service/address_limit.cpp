/*
 * Limits each address with a token bucket that is brought up to date only when it is looked at, so
 * no timer runs. Taking a turn stores the new level, while asking for the wait only computes it.
 * One mutex guards the map.
 */
#include "address_limit.h"

#include <algorithm>
#include <cmath>

namespace qv::service {
namespace {

constexpr std::size_t kAddressesKept = 4096;

}  // namespace

double AddressLimit::turnsAt(const Bucket& bucket, Clock::time_point now) const {
  // Fractions of a turn count: with a refill of 10 s, 25 s give 2.5 turns. A `now` earlier than
  // the stored time gains nothing instead of taking turns away.
  const double gained = std::chrono::duration<double>(now - bucket.at) / std::chrono::duration<double>(refill_);
  return std::min<double>(burst_, bucket.turns + std::max(0.0, gained));
}

void AddressLimit::forgetFull(Clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    it = turnsAt(it->second, now) >= burst_ ? buckets_.erase(it) : std::next(it);
  }
}

bool AddressLimit::take(const std::string& address, Clock::time_point now) {
  std::lock_guard guard(lock_);
  auto found = buckets_.find(address);
  if (found == buckets_.end()) {
    // Forgetting a full bucket loses nothing, since a new address starts full too.
    if (buckets_.size() >= kAddressesKept) forgetFull(now);
    found = buckets_.emplace(address, Bucket{double(burst_), now}).first;
  }
  Bucket& bucket = found->second;
  bucket.turns = turnsAt(bucket, now);
  // Moves together with the level, even on a refusal; otherwise the same time would be credited
  // again.
  bucket.at = now;
  if (bucket.turns < 1) return false;
  bucket.turns -= 1;
  return true;
}

std::size_t AddressLimit::kept() {
  std::lock_guard guard(lock_);
  return buckets_.size();
}

std::chrono::seconds AddressLimit::wait(const std::string& address, Clock::time_point now) {
  std::lock_guard guard(lock_);
  auto found = buckets_.find(address);
  if (found == buckets_.end()) return std::chrono::seconds(0);
  const double missing = 1 - turnsAt(found->second, now);
  if (missing <= 0) return std::chrono::seconds(0);
  const double seconds = missing * std::chrono::duration<double>(refill_).count();
  // Rounded up so the turn is there when the wait ends: 0.25 missing at 10 s each is 2.5 s,
  // answered as 3.
  return std::chrono::seconds(static_cast<long long>(std::ceil(seconds)));
}

}  // namespace qv::service
