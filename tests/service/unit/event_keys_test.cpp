// The events' keys of the reference service: secrets, their file, and who may use an event.

#include "event_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qv::service::Access;
using qv::service::EventKeys;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(EventSecrets, AreLongUrlSafeAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string secret = qv::service::newSecret();
    ASSERT_EQ(secret.size(), 43u);  // 256 bits in base64 without padding
    for (char c : secret) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << secret;
    seen.insert(secret);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(EventSecrets, Sha256AndConstantTimeComparison) {
  EXPECT_EQ(qv::service::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(qv::service::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(qv::service::sameSecret("abc", "abc"));
  EXPECT_FALSE(qv::service::sameSecret("abc", "abd"));
  EXPECT_FALSE(qv::service::sameSecret("abc", "abcd"));
  EXPECT_FALSE(qv::service::sameSecret("", ""));  // no secret opens nothing
}

TEST(EventSecrets, BearerKeyOfAnAuthorizationHeader) {
  const std::pair<std::string, std::string> cases[] = {{"Bearer abc-_1", "abc-_1"},
                                                       {"bearer abc", "abc"},
                                                       {"BEARER  abc ", "abc"},
                                                       {"Bearer", ""},
                                                       {"Bearer ", ""},
                                                       {"Basic abc", ""},
                                                       {"Bearerabc", ""},
                                                       {"", ""},
                                                       {"abc", ""},
                                                       {"Bearer a b", "a b"}};
  for (const auto& [header, key] : cases) {
    SCOPED_TRACE(header);
    EXPECT_EQ(qv::service::bearerKey(header), key);
  }
}

TEST(EventSecrets, LoopbackHosts) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"})
    EXPECT_TRUE(qv::service::isLoopbackHost(host)) << host;
  for (const char* host : {"0.0.0.0", "::", "192.168.1.10", "10.0.0.1", "128.0.0.1", "fe80::1", "", "example.com"})
    EXPECT_FALSE(qv::service::isLoopbackHost(host)) << host;
}

TEST(EventKeysFile, KeepsOnlyTheKeysHashReadableByItsUserOnly) {
  qv::testing::TempFolder folder;
  const fs::path file = folder.path() / ".events.json";
  EventKeys keys(file);
  keys.load();
  auto created = keys.add("dugun", "Ayşe ve Mehmet");
  ASSERT_TRUE(created);
  EXPECT_FALSE(keys.add("dugun", "again"));
  EXPECT_EQ(created->record.guestToken.size(), 43u);
  EXPECT_NE(created->record.guestToken, created->stationKey);

  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = readFile(file);
  EXPECT_EQ(text.find(created->stationKey), std::string::npos);
  EXPECT_NE(text.find(qv::service::sha256Hex(created->stationKey)), std::string::npos);
  EXPECT_NE(text.find(created->record.guestToken), std::string::npos);

  // Another reader (the running service) sees the event, and a renewed key replaces the old one.
  EventKeys service(file);
  service.load();
  auto event = service.find("dugun");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->title, "Ayşe ve Mehmet");
  EXPECT_TRUE(service.stationKeyMatches(*event, "Bearer " + created->stationKey));
  auto renewed = keys.renewStationKey("dugun");
  ASSERT_TRUE(renewed);
  event = service.find("dugun");
  EXPECT_FALSE(service.stationKeyMatches(*event, "Bearer " + created->stationKey));
  EXPECT_TRUE(service.stationKeyMatches(*event, "Bearer " + renewed->stationKey));
  EXPECT_EQ(event->guestToken, created->record.guestToken);  // the guests' link stays

  EXPECT_TRUE(keys.remove("dugun"));
  EXPECT_FALSE(keys.remove("dugun"));
  EXPECT_FALSE(service.find("dugun"));
  EXPECT_FALSE(keys.renewStationKey("dugun"));
}

TEST(EventKeysFile, ADamagedFileIsAnErrorNotAnOpenService) {
  qv::testing::TempFolder folder;
  const fs::path file = folder.path() / ".events.json";
  for (const char* text : {"", "{", "[]", "{\"events\":{}}", "{\"events\":[{\"slug\":\"a\"}]}"}) {
    SCOPED_TRACE(text);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EventKeys keys(file);
    EXPECT_THROW(keys.load(), std::runtime_error);
  }
}

// Who may upload to, and look at, an event: created events by their keys; events never created only
// where the first upload creates them (loopback, unless turned off).
TEST(EventAccess, TableOverKeysTokensAndTheFirstUploadRule) {
  qv::testing::TempFolder folder;
  EventKeys keys(folder.path() / ".events.json");
  keys.load();
  const auto dugun = *keys.add("dugun", "");
  const auto nisan = *keys.add("nisan", "");
  struct Case {
    const char* what;
    std::string slug;
    std::string key;
    std::string token;
    bool firstUploadCreates;
    Access upload;
    Access guest;
  };
  const Case cases[] = {
      {"created, nothing", "dugun", "", "", true, Access::Unauthorized, Access::Unauthorized},
      {"created, wrong", "dugun", "Bearer x" + dugun.stationKey, dugun.record.guestToken + "x", true,
       Access::Unauthorized, Access::Unauthorized},
      {"created, another event's", "dugun", "Bearer " + nisan.stationKey, nisan.record.guestToken, true,
       Access::Unauthorized, Access::Unauthorized},
      {"created, the guest token as station key", "dugun", "Bearer " + dugun.record.guestToken, dugun.stationKey, true,
       Access::Unauthorized, Access::Unauthorized},
      {"created, the key without its scheme", "dugun", dugun.stationKey, dugun.record.guestToken, true,
       Access::Unauthorized, Access::Allowed},
      {"created, right", "dugun", "Bearer " + dugun.stationKey, dugun.record.guestToken, true, Access::Allowed,
       Access::Allowed},
      {"created, right, created events only", "dugun", "Bearer " + dugun.stationKey, dugun.record.guestToken, false,
       Access::Allowed, Access::Allowed},
      {"never created, loopback", "deneme", "", "", true, Access::Allowed, Access::Allowed},
      {"never created, loopback, any key", "deneme", "Bearer " + dugun.stationKey, "x", true, Access::Allowed,
       Access::Allowed},
      {"never created, created events only", "deneme", "", "", false, Access::UnknownEvent, Access::UnknownEvent},
      {"never created, created events only, a key", "deneme", "Bearer " + dugun.stationKey, dugun.record.guestToken,
       false, Access::UnknownEvent, Access::UnknownEvent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qv::service::uploadAccess(keys, c.slug, c.key, c.firstUploadCreates), c.upload);
    EXPECT_EQ(qv::service::guestAccess(keys, c.slug, c.token, c.firstUploadCreates), c.guest);
  }
}

}  // namespace
