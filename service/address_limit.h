#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qv::service {

// How often one address may do something costly (a face search): a bucket of `burst` turns per
// address, one turn back every `refill`. Addresses whose bucket is full again are forgotten once many
// are kept, so a flood from many addresses cannot grow it without end.
class AddressLimit {
 public:
  using Clock = std::chrono::steady_clock;

  AddressLimit(int burst, Clock::duration refill) : burst_(burst), refill_(refill) {}

  // True, taking a turn, when `address` may act at `now`.
  bool take(const std::string& address, Clock::time_point now);
  // How long until `address` has a turn again (zero when it has one).
  std::chrono::seconds wait(const std::string& address, Clock::time_point now);
  // How many addresses are kept.
  std::size_t kept();

 private:
  struct Bucket {
    double turns = 0;
    Clock::time_point at;
  };
  double turnsAt(const Bucket& bucket, Clock::time_point now) const;
  void forgetFull(Clock::time_point now);

  const int burst_;
  const Clock::duration refill_;
  std::mutex lock_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace qv::service
