#pragma once

#include <sys/types.h>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::service {

// A new secret: 32 bytes (256 bits) from the kernel's random source, as 43 characters of URL-safe
// base64 without padding ([A-Za-z0-9_-]). Throws std::system_error when no random bytes can be had.
std::string newSecret();

// SHA-256 of `text` as 64 lower-case hex digits.
std::string sha256Hex(std::string_view text);

// Compares two secrets in time that depends on their lengths only, never on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

// The key in an "Authorization: Bearer <key>" header value ("Bearer" in any case, one or more spaces);
// empty for any other value.
std::string bearerKey(std::string_view authorization);

// An event created with "event add": what the service needs to know who may use it.
struct EventRecord {
  std::string slug;
  std::string title;
  // Warning: the station key is never stored; only its SHA-256. A key of 256 random bits cannot be
  // found from its hash, so no slow or salted hash is needed.
  std::string stationKeySha256;
  // Kept as it is (the file is readable by the service's user only): the service hands the guest link
  // out again to the event's stations and to "event list".
  std::string guestToken;
  std::string createdAt;
};

struct CreatedEvent {
  EventRecord record;
  std::string stationKey;  // shown once, when the event is created or its key renewed
};

// The events created with keys, kept in DATA/.events.json (mode 0600, replaced in one step). The
// running service and the "event" commands share the file: each check first reads it again when it
// changed on disk, so an event added while the service runs counts at once.
class EventKeys {
 public:
  explicit EventKeys(std::filesystem::path file);

  // Throws std::runtime_error when the file exists but cannot be read or is damaged.
  void load();

  // A new event with a new station key and guest token; nothing when the slug is already created.
  std::optional<CreatedEvent> add(const std::string& slug, const std::string& title);
  // A new station key for a created event (the old one stops working); nothing when not created.
  std::optional<CreatedEvent> renewStationKey(const std::string& slug);
  bool remove(const std::string& slug);
  std::vector<EventRecord> list();

  std::optional<EventRecord> find(const std::string& slug);

  // The event's stations: true when `authorization` carries the event's own station key.
  bool stationKeyMatches(const EventRecord& event, std::string_view authorization) const;
  // The event's guests: true when `token` is the event's guest token.
  bool guestTokenMatches(const EventRecord& event, std::string_view token) const;

 private:
  void refreshLocked();
  void saveLocked();

  std::filesystem::path file_;
  std::mutex lock_;
  std::vector<EventRecord> events_;
  // What the file looked like when last read: a change on disk is read again.
  struct FileStamp {
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
  } stamp_;
  bool loaded_ = false;
};

// Who may use an event, from the request's point of view.
enum class Access {
  Allowed,
  Unauthorized,  // a created event, without its key or token
  UnknownEvent,  // never created, and events are not created by their first upload
};

// The upload actions: a created event takes only its own station key; an event never created is
// taken only where events may be created by their first upload (loopback, unless turned off).
Access uploadAccess(EventKeys& keys, const std::string& slug, std::string_view authorization, bool firstUploadCreates);

// The guests' actions: a created event answers only its guest token; an event never created answers
// as before where events may be created by their first upload, and as unknown elsewhere.
Access guestAccess(EventKeys& keys, const std::string& slug, std::string_view token, bool firstUploadCreates);

// Whether a listening address is a loopback one (127.0.0.0/8, ::1, "localhost").
bool isLoopbackHost(std::string_view host);

}  // namespace qv::service
