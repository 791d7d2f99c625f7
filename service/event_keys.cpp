/*
 * Creates, stores and checks the secrets that open an event to its stations and guests. The public
 * EventKeys methods that use the record list take lock_ and call refreshLocked(), which reads the
 * file again if its stamp differs; those that change the list then call saveLocked().
 * uploadAccess() and guestAccess() look the slug up with find() and compare what the request
 * carried with the record. Failures to read the file are thrown, so they never pass for an event
 * that was not created.
 */
#include "event_keys.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "upload_store.h"

namespace qv::service {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Collects bytes in `bits` and takes six off the top whenever that many are held; older bits
// shifted out of the 32 have already been written. For 32 bytes, 256 bits give 42 characters with
// 4 bits left over, which are padded with two zero bits into the 43rd.
std::string base64Url(const unsigned char* bytes, std::size_t size) {
  std::string text;
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bits = (bits << 8) | bytes[i];
    held += 8;
    while (held >= 6) {
      held -= 6;
      text += kBase64Url[(bits >> held) & 0x3f];
    }
  }
  if (held > 0) text += kBase64Url[(bits << (6 - held)) & 0x3f];
  return text;
}

std::string utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

std::string newSecret() {
  unsigned char bytes[kSecretBytes];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until the buffer is full.
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "no random bytes");
    filled += static_cast<std::size_t>(got);
  }
  std::string secret = base64Url(bytes, sizeof bytes);
  // A plain memset on a buffer that is not read again may be optimized away; OPENSSL_cleanse is
  // not.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return secret;
}

std::string sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xa7 becomes "a7".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

bool sameSecret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp needs equal lengths, so the sizes are compared first. Two empty strings do not
  // match, so a record with an empty token cannot be opened by sending none.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string bearerKey(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer";
  // The shortest value that can hold a key is the scheme, one space and one character, eight in
  // all.
  if (authorization.size() <= kScheme.size() + 1) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = authorization[i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != kScheme[i]) return {};
  }
  std::string_view rest = authorization.substr(kScheme.size());
  if (rest.front() != ' ') return {};
  // With nothing but spaces left, find_first_not_of returns npos; the min cuts that to the length
  // and leaves an empty key.
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  return std::string(rest);
}

EventKeys::EventKeys(fs::path file) : file_(std::move(file)) {}

// Clearing loaded_ forces a read even when the stamp matches. If the read throws, it stays false
// and the next call tries again.
void EventKeys::load() {
  std::lock_guard<std::mutex> guard(lock_);
  loaded_ = false;
  refreshLocked();
}

// The caller must hold lock_. The file is stat'ed before it is read: if it is replaced in between,
// the kept stamp is the older one, and the next call sees a difference and reads again.
void EventKeys::refreshLocked() {
  struct stat info {};
  FileStamp now;
  // Only a missing file means "no events yet". Any other error throws, because an empty list would
  // make created events look unknown, and those may be open to a first upload.
  if (::stat(file_.c_str(), &info) == 0) {
    now = {true, info.st_ino, info.st_size, info.st_mtim};
  } else if (errno != ENOENT) {
    throw std::runtime_error("cannot read " + file_.string());
  }
  const bool unchanged =
      now.exists == stamp_.exists && (!now.exists || (now.inode == stamp_.inode && now.size == stamp_.size &&
                                                      now.modified.tv_sec == stamp_.modified.tv_sec &&
                                                      now.modified.tv_nsec == stamp_.modified.tv_nsec));
  // loaded_ is needed too: the initial stamp equals that of a missing file, before anything has
  // been looked up.
  if (unchanged && loaded_) return;
  // Filled aside and moved in at the end, so a damaged file leaves events_ and stamp_ as they
  // were, and the next call meets the same difference and throws again.
  std::vector<EventRecord> events;
  if (now.exists) {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) throw std::runtime_error("cannot read " + file_.string());
    const auto stored = Json::parse(text.str(), nullptr, false);
    if (!stored.is_object() || !stored.contains("events") || !stored["events"].is_array()) {
      throw std::runtime_error("damaged " + file_.string());
    }
    for (const auto& event : stored["events"]) {
      if (!event.is_object()) throw std::runtime_error("damaged " + file_.string());
      EventRecord record;
      try {
        // The slug, key hash and guest token must be present; title and creation time may be
        // missing and become empty. A wrong type in any of the five counts as damage.
        record.slug = event.at("slug").get<std::string>();
        record.title = event.value("title", "");
        record.stationKeySha256 = event.at("station_key_sha256").get<std::string>();
        record.guestToken = event.at("guest_token").get<std::string>();
        record.createdAt = event.value("created_at", "");
      } catch (const nlohmann::json::exception&) {
        throw std::runtime_error("damaged " + file_.string());
      }
      events.push_back(std::move(record));
    }
  }
  events_ = std::move(events);
  stamp_ = now;
  loaded_ = true;
}

// The caller must hold lock_ and have refreshed before changing events_, since the whole file is
// written from that list. Invalid UTF-8, in a title for instance, is replaced when dumping instead
// of throwing.
void EventKeys::saveLocked() {
  Json events = Json::array();
  for (const auto& event : events_) {
    events.push_back({{"slug", event.slug},
                      {"title", event.title},
                      {"station_key_sha256", event.stationKeySha256},
                      {"guest_token", event.guestToken},
                      {"created_at", event.createdAt}});
  }
  // writeFileAtomically makes its file with mode 0600 (mkstemp), and the rename keeps it.
  writeFileAtomically(file_,
                      Json{{"events", std::move(events)}}.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  ::chmod(file_.c_str(), 0600);
  // Reading the file back takes the stamp of the new file and makes memory hold what was really
  // stored, replaced characters included. It also replaces events_, so references into it end
  // here.
  loaded_ = false;
  refreshLocked();
}

std::optional<CreatedEvent> EventKeys::add(const std::string& slug, const std::string& title) {
  std::lock_guard<std::mutex> guard(lock_);
  refreshLocked();
  for (const auto& event : events_) {
    if (event.slug == slug) return std::nullopt;
  }
  CreatedEvent created;
  created.stationKey = newSecret();
  // Filled by position, so the values must follow the order of the EventRecord members. The
  // station key goes in as its hash, the guest token as it is.
  created.record = {slug, title, sha256Hex(created.stationKey), newSecret(), utcNow()};
  events_.push_back(created.record);
  saveLocked();
  return created;
}

std::optional<CreatedEvent> EventKeys::renewStationKey(const std::string& slug) {
  std::lock_guard<std::mutex> guard(lock_);
  refreshLocked();
  for (auto& event : events_) {
    if (event.slug != slug) continue;
    CreatedEvent renewed;
    renewed.stationKey = newSecret();
    event.stationKeySha256 = sha256Hex(renewed.stationKey);
    // Copied after the new hash is set and before saveLocked(), which replaces events_ and leaves
    // `event` dangling. The guest token is not touched, so guest links already handed out keep
    // working.
    renewed.record = event;
    saveLocked();
    return renewed;
  }
  return std::nullopt;
}

bool EventKeys::remove(const std::string& slug) {
  std::lock_guard<std::mutex> guard(lock_);
  refreshLocked();
  const auto before = events_.size();
  std::erase_if(events_, [&](const EventRecord& event) { return event.slug == slug; });
  // Nothing was erased, so the file is not written again.
  if (events_.size() == before) return false;
  saveLocked();
  return true;
}

std::vector<EventRecord> EventKeys::list() {
  std::lock_guard<std::mutex> guard(lock_);
  refreshLocked();
  return events_;
}

// Returns a copy, which the caller can go on using without the lock while the list is reloaded.
std::optional<EventRecord> EventKeys::find(const std::string& slug) {
  std::lock_guard<std::mutex> guard(lock_);
  refreshLocked();
  for (const auto& event : events_) {
    if (event.slug == slug) return event;
  }
  return std::nullopt;
}

bool EventKeys::stationKeyMatches(const EventRecord& event, std::string_view authorization) const {
  const std::string key = bearerKey(authorization);
  // The key sent is hashed the same way as the stored one, and the two hex digests are compared.
  return !key.empty() && sameSecret(sha256Hex(key), event.stationKeySha256);
}

bool EventKeys::guestTokenMatches(const EventRecord& event, std::string_view token) const {
  return sameSecret(token, event.guestToken);
}

// firstUploadCreates counts only when no record exists. A created event with a wrong key gives
// Unauthorized even where first uploads may create events. An unreadable key file makes find()
// throw, so no Access is returned at all.
Access uploadAccess(EventKeys& keys, const std::string& slug, std::string_view authorization, bool firstUploadCreates) {
  if (auto event = keys.find(slug)) {
    return keys.stationKeyMatches(*event, authorization) ? Access::Allowed : Access::Unauthorized;
  }
  return firstUploadCreates ? Access::Allowed : Access::UnknownEvent;
}

// Follows the same order as uploadAccess(), with the guest token in place of the station key; a
// station key does not open the guests' actions.
Access guestAccess(EventKeys& keys, const std::string& slug, std::string_view token, bool firstUploadCreates) {
  if (auto event = keys.find(slug)) {
    return keys.guestTokenMatches(*event, token) ? Access::Allowed : Access::Unauthorized;
  }
  return firstUploadCreates ? Access::Allowed : Access::UnknownEvent;
}

// No name is looked up: apart from the exact text "localhost", anything that is not a numeric
// address is false.
bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  // inet_pton needs a closing NUL, which a string_view does not promise.
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace qv::service
