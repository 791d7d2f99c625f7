#pragma once

#include <httplib.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace qv::service {

class ServiceContext;

// Where the guests' pages come from: their own files, the face library that computes a selfie's
// descriptor in the guest's browser (served under "guest/face/"), and the station's files the venue
// screen shares with the station's own show (its stylesheet, its QR code module and the library it draws
// with, copied at build time from the station's page; served under "guest/station/").
struct GuestFiles {
  std::filesystem::path pageDir;
  std::filesystem::path faceLibDir;
  std::filesystem::path stationDir;
};

// The file that "GET <folder>/guest/<name>" names, kept inside its folder: every segment of `name`
// made of [A-Za-z0-9._-], not starting with a dot. Empty for anything else.
std::optional<std::filesystem::path> guestFilePath(const GuestFiles& files, std::string_view name);

// The content type of a file the guests' page serves, by its extension.
const char* guestContentType(const std::filesystem::path& path);

// The content type of a stored image, from its first bytes (JPEG, PNG, WebP).
const char* imageContentType(std::string_view bytes);

// An "event_image" request whose bytes are held in memory (ServiceContext::images), so that answering
// it reads no file.
bool isImageInMemory(const httplib::Request& req, ServiceContext& context);

// The guests' GET requests: the event page, the venue screen, the photo list, the images and the pages'
// files. False
// when the request is none of them.
bool answerGuestGet(const httplib::Request& req, httplib::Response& res, ServiceContext& context);

// "find_faces": a descriptor in, the event's photos holding that person out.
nlohmann::ordered_json findFaces(const httplib::Request& req, const httplib::ContentReader& read,
                                 httplib::Response& res, ServiceContext& context);

}  // namespace qv::service
