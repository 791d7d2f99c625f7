/*
 * Runs tables of JSON requests through the readers for showing and withdrawing a notification. A
 * good request comes back as a filled value and a bad one as nullopt, with no partial result and
 * no exception. Both readers apply the id rule that the first test pins on its own.
 */
#include "desktop/notification_request.h"

#include <gtest/gtest.h>

namespace qv::testing {
namespace {

using nlohmann::json;

TEST(NotificationRequest, Ids) {
  // The accepted ids have 1 to 64 characters from lower-case letters, digits and hyphens. The last
  // case gives its length, because a plain literal would end at the zero byte and leave the valid
  // id a.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"offline", true},
      {"disk", true},
      {"failed-2", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"Offline", false},
      {"a b", false},
      {"a_b", false},
      {"../x", false},
      {"ç", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(desktop::isNotificationId(id), ok) << id;
}

TEST(NotificationRequest, ShowParameters) {
  struct Case {
    json request;
    std::optional<desktop::NotificationRequest> want;
  };
  // One character over the limit, like the body below: a title of 200 and a body of 1000 are still
  // accepted in the table.
  const std::string longTitle(201, 't');
  const std::string longBody(1001, 'b');
  // A missing body reads as an empty one, while a body that is null or a number refuses the whole
  // request.
  const std::vector<Case> cases = {
      {{{"id", "offline"}, {"title", "Web servisine ulaşılamıyor"}, {"body", "1 dakikadır çevrimdışı"}},
       desktop::NotificationRequest{"offline", "Web servisine ulaşılamıyor", "1 dakikadır çevrimdışı"}},
      {{{"id", "disk"}, {"title", "Disk dolmak üzere"}}, desktop::NotificationRequest{"disk", "Disk dolmak üzere", ""}},
      {{{"id", "disk"}, {"title", std::string(200, 't')}, {"body", std::string(1000, 'b')}},
       desktop::NotificationRequest{"disk", std::string(200, 't'), std::string(1000, 'b')}},
      {{{"id", "disk"}, {"title", longTitle}}, std::nullopt},
      {{{"id", "disk"}, {"title", "t"}, {"body", longBody}}, std::nullopt},
      {{{"id", "disk"}, {"title", ""}}, std::nullopt},
      {{{"id", "disk"}}, std::nullopt},
      {{{"title", "t"}}, std::nullopt},
      {{{"id", "Disk"}, {"title", "t"}}, std::nullopt},
      {{{"id", 1}, {"title", "t"}}, std::nullopt},
      {{{"id", "disk"}, {"title", json::array({"t"})}}, std::nullopt},
      {{{"id", "disk"}, {"title", "t"}, {"body", nullptr}}, std::nullopt},
      {{{"id", "disk"}, {"title", "t"}, {"body", 5}}, std::nullopt},
      {{{"id", "disk"}, {"title", std::string("bad \xff utf-8")}}, std::nullopt},
      {{{"id", "disk"}, {"title", "t"}, {"body", std::string("\xc3")}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = desktop::readNotificationRequest(c.request);
    // Two of the requests hold broken UTF-8, on which a default dump() throws; the replace handler
    // keeps the failure message printable.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.request.dump(-1, ' ', false, json::error_handler_t::replace);
    if (!got) continue;
    EXPECT_EQ(got->id, c.want->id);
    EXPECT_EQ(got->title, c.want->title);
    EXPECT_EQ(got->body, c.want->body);
  }
}

TEST(NotificationRequest, WithdrawParameters) {
  EXPECT_EQ(desktop::readNotificationId({{"id", "failed"}}), "failed");
  EXPECT_EQ(desktop::readNotificationId({{"id", "x y"}}), std::nullopt);
  EXPECT_EQ(desktop::readNotificationId({{"id", true}}), std::nullopt);
  EXPECT_EQ(desktop::readNotificationId(json::object()), std::nullopt);
}

}  // namespace
}  // namespace qv::testing
