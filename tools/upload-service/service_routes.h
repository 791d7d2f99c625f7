#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <httplib.h>

#include "upload_store.h"

namespace qv::service {

// What every request thread shares: the data folder and the "stopping" flag that cuts waits short.
class ServiceContext {
 public:
  explicit ServiceContext(UploadStore& store) : store_(store) {}

  UploadStore& store() { return store_; }
  // Waits for `delay`, or less when the service is stopping.
  void pause(std::chrono::milliseconds delay);
  void stop();
  bool stopping();

 private:
  UploadStore& store_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool stopping_ = false;
};

// "GET /__health", and the two upload actions on any POST path that ends in a file name.
void installRoutes(httplib::Server& server, ServiceContext& context);

}  // namespace qv::service
