#pragma once

#include <httplib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "support/station_body.h"

namespace qv::test {

// One photo as the station publishes it ("upload_photo"), for tests and benchmarks that need an
// event with photos in the reference service.
struct SentPhoto {
  std::string eventSlug = "demo";
  std::string localFilename = "IMG_0001.JPG";
  std::string facesJson = "[]";
  std::string preview = "preview bytes";
  std::string slide = "slide bytes";
  std::string machineId = "A1B2C3D4-0000-4000-8000-00000000CAFE";
  std::string stationKey;  // sent as "Authorization: Bearer" when not empty
};

// Sends `photo` to the service at `baseUrl` ("http://127.0.0.1:PORT"); returns its photo id, or -1
// when the service did not confirm it.
inline std::int64_t sendPhoto(const std::string& baseUrl, const SentPhoto& photo) {
  StationBody body;
  body.field("event_slug", photo.eventSlug)
      .field("source_type", "photographer")
      .field("preview_only", "1")
      .field("machine_id", photo.machineId)
      .field("local_filename", photo.localFilename)
      .field("faces_json", photo.facesJson)
      .file("preview", "prev.jpg", "image/jpeg", photo.preview)
      .file("slide", "slide.jpg", "image/jpeg", photo.slide);
  httplib::Client client(baseUrl);
  client.set_read_timeout(std::chrono::seconds(60));
  httplib::Headers headers{{"X-QV-Machine", photo.machineId}};
  if (!photo.stationKey.empty()) headers.emplace("Authorization", "Bearer " + photo.stationKey);
  auto result = client.Post("/api.php?action=upload_photo", headers, body.finish(), body.contentType());
  if (!result || result->status != 200) return -1;
  auto reply = nlohmann::json::parse(result->body, nullptr, false);
  if (!reply.is_object() || reply.value("ok", false) != true) return -1;
  return reply.value("photo_id", std::int64_t{-1});
}

}  // namespace qv::test
