#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <httplib.h>

#include "address_limit.h"
#include "answer_memory.h"
#include "event_index.h"
#include "event_keys.h"
#include "guest_routes.h"
#include "lazy_thumbnails.h"
#include "upload_store.h"

namespace qv::service {

// What every request thread shares: the data folder, the events' photos and faces, the guests' page
// files, and the "stopping" flag that cuts waits short.
class ServiceContext {
 public:
  static constexpr std::size_t kImageMemoryBudget = 64 << 20;
  static constexpr std::size_t kLargestImageInMemory = 2 << 20;

  ServiceContext(UploadStore& store, EventIndex& index, GuestFiles guestFiles, EventKeys& keys, bool firstUploadCreates)
      : store_(store),
        index_(index),
        guestFiles_(std::move(guestFiles)),
        keys_(keys),
        firstUploadCreates_(firstUploadCreates),
        thumbnails_(store) {}

  UploadStore& store() { return store_; }
  EventIndex& index() { return index_; }
  const GuestFiles& guestFiles() const { return guestFiles_; }
  EventKeys& keys() { return keys_; }
  // An event never created with "event add" is made by its first upload (and open to its guests).
  bool firstUploadCreates() const { return firstUploadCreates_; }
  LazyThumbnails& thumbnails() { return thumbnails_; }
  // The images guests asked for lately (thumbnails above all), answered without reading a file.
  ImageMemory& images() { return images_; }
  // Face searches per address: 30 at once, then one a second.
  AddressLimit& searches() { return searches_; }
  // Waits for `delay`, or less when the service is stopping.
  void pause(std::chrono::milliseconds delay);
  void stop();
  bool stopping();

 private:
  UploadStore& store_;
  EventIndex& index_;
  GuestFiles guestFiles_;
  EventKeys& keys_;
  bool firstUploadCreates_;
  LazyThumbnails thumbnails_;
  ImageMemory images_{kImageMemoryBudget, kLargestImageInMemory};
  AddressLimit searches_{30, std::chrono::seconds(1)};
  std::mutex lock_;
  std::condition_variable changed_;
  bool stopping_ = false;
};

// Answers one request: "GET /__health", the two upload actions on any POST path that ends in a file name,
// and the guests' page with its actions (guest_routes.h). Any other method answers 404.
void answerRequest(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read,
                   ServiceContext& context);

// A station's request (an upload), answered by workers of their own so that guests never slow it; every
// other request is a guest's.
bool isStationRequest(const httplib::Request& req);

// A request answered from memory at once, without touching the disk or waiting on a lock held long: the
// health check, the photo list (the guests' poll) and an image held in memory. It may be answered on the
// loop itself.
bool isAnsweredFromMemory(const httplib::Request& req, ServiceContext& context);

}  // namespace qv::service
