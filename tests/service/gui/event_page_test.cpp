// The guests' event page in the real engine: WebKitGTK loads it over HTTP from the real reference
// service, photos are sent to the service as the station sends them.

#include "browser_page.h"
#include "harness.h"
#include "support/photo_sender.h"
#include "support/test_images.h"
#include "support/upload_service_process.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <string>
#include <vector>

namespace qv::testing {
namespace {

constexpr const char* kSlug = "ayse-ve-mehmet";
// A phone held upright.
constexpr int kPhoneWidth = 412, kPhoneHeight = 915;

std::string eventPage(const qv::test::UploadServiceProcess& service, const std::string& slug = kSlug) {
  return service.apiUrl() + "?action=event_page&event_slug=" + slug;
}

// A photo whose preview and slide widths tell it apart: preview 200+n px wide, slide 600+n px.
std::int64_t sendNumbered(const qv::test::UploadServiceProcess& service, int n, const std::string& slug = kSlug) {
  qv::test::SentPhoto photo;
  photo.eventSlug = slug;
  photo.localFilename = "IMG_" + std::to_string(1000 + n) + ".JPG";
  const guint32 colour = 0x204060ffu + (guint32(n * 37 % 256) << 24);
  photo.preview = makeImage("jpeg", 200 + n, 150, colour);
  photo.slide = makeImage("jpeg", 600 + n, 400, colour);
  return qv::test::sendPhoto(service.baseUrl(), photo);
}

constexpr const char* kTileIds = "[...document.querySelectorAll('#grid li')].map((li) => Number(li.dataset.id))";
// What the first tile shows: the photo and the thumbnail its address names, and the image's own width
// (a srcset candidate's natural width is divided by its density, so it is read from a plain image).
constexpr const char* kFirstTileShows = R"JS(
  const tile = document.querySelector('#grid img');
  const url = new URL(tile.currentSrc);
  const plain = new Image();
  plain.src = tile.currentSrc;
  await plain.decode();
  return { id: Number(url.searchParams.get('photo_id')), size: url.searchParams.get('size'), width: plain.naturalWidth };
)JS";
constexpr const char* kTilesShown =
    "[...document.querySelectorAll('#grid img')].every((img) => img.complete && img.naturalWidth > 0)";

TEST(EventPage, ShowsTheEventNewestFirstAndTakesInANewPhotoWithoutReloading) {
  qv::test::UploadServiceProcess service;
  std::vector<std::int64_t> sent;
  for (int n = 1; n <= 4; ++n) sent.push_back(sendNumbered(service, n));
  // Another event's photo never shows on this event's page.
  ASSERT_GT(sendNumbered(service, 9, "baska-dugun"), 0);

  BrowserPage page(kPhoneWidth, kPhoneHeight);
  ASSERT_TRUE(page.load(eventPage(service)));
  ASSERT_TRUE(page.waitFor(std::string(kTileIds) + ".length === 4 && " + kTilesShown));
  EXPECT_EQ(page.eval(kTileIds), json({sent[3], sent[2], sent[1], sent[0]}));
  EXPECT_EQ(page.callAsync(kFirstTileShows), json({{"id", sent[3]}, {"size", "thumb_480"}, {"width", 204}}))
      << "the newest photo's thumbnail (a 204 px preview is never enlarged)";
  EXPECT_EQ(page.eval("document.getElementById('empty').hidden"), true);
  EXPECT_EQ(page.eval("document.getElementById('title').textContent"), "ayse ve mehmet");

  // A photo arrives while the guest looks: it goes in at the top, the page is the same document.
  page.eval("window.__samePage = true");
  const std::int64_t fresh = sendNumbered(service, 5);
  ASSERT_TRUE(page.waitFor(std::string(kTileIds) + "[0] === " + std::to_string(fresh) + " && " + kTilesShown, 20000))
      << page.eval(kTileIds).dump();
  EXPECT_EQ(page.eval(kTileIds), json({fresh, sent[3], sent[2], sent[1], sent[0]}));
  EXPECT_EQ(page.eval("window.__samePage"), true) << "the page was loaded again";
  EXPECT_EQ(page.callAsync(kFirstTileShows), json({{"id", fresh}, {"size", "thumb_480"}, {"width", 205}}));
}

TEST(EventPage, AnEventWithoutPhotosSaysSoAndFillsWhenTheFirstArrives) {
  qv::test::UploadServiceProcess service;
  BrowserPage page(kPhoneWidth, kPhoneHeight);
  ASSERT_TRUE(page.load(eventPage(service)));
  ASSERT_TRUE(page.waitFor("!document.getElementById('empty').hidden"));
  const std::int64_t first = sendNumbered(service, 1);
  ASSERT_TRUE(page.waitFor(std::string(kTileIds) + "[0] === " + std::to_string(first), 20000));
  EXPECT_EQ(page.eval("document.getElementById('empty').hidden"), true);
}

// Which photo the viewer shows: its id (from the slide's address) and the slide's pixel width.
constexpr const char* kViewerShows = R"JS(
  (() => {
    const img = document.getElementById('viewer-img');
    const id = Number(new URL(img.src).searchParams.get('photo_id'));
    return { open: !document.getElementById('viewer').hidden, id, width: img.complete ? img.naturalWidth : 0,
             prev: document.getElementById('viewer-prev').disabled, next: document.getElementById('viewer-next').disabled };
  })()
)JS";

TEST(EventPage, TheViewerStepsThroughThePhotosAndSavesTheShownOne) {
  qv::test::UploadServiceProcess service;
  std::vector<std::int64_t> ids;
  for (int n = 1; n <= 3; ++n) ids.push_back(sendNumbered(service, n));
  BrowserPage page(kPhoneWidth, kPhoneHeight);
  ASSERT_TRUE(page.load(eventPage(service)));
  ASSERT_TRUE(page.waitFor(std::string(kTileIds) + ".length === 3"));

  auto shows = [&](std::int64_t id, int n) {
    page.waitFor("document.getElementById('viewer-img').complete && document.getElementById('viewer-img').naturalWidth > 0");
    const json s = page.eval(kViewerShows);
    EXPECT_EQ(s.at("open"), true);
    EXPECT_EQ(s.at("id"), id) << s.dump();
    EXPECT_EQ(s.at("width"), 200 + n) << "the preview in the viewer (\"Kaydet\" saves the slide)";
    return s;
  };
  // The middle tile opens the middle photo; "next" goes to the older one, "previous" back.
  page.eval("document.querySelector('#grid li[data-id=\"" + std::to_string(ids[1]) + "\"] button').click()");
  shows(ids[1], 2);
  page.eval("document.getElementById('viewer-next').click()");
  json s = shows(ids[0], 1);
  EXPECT_EQ(s.at("next"), true) << "the oldest photo has no next";
  page.eval("document.getElementById('viewer-prev').click()");
  shows(ids[1], 2);
  // The arrow keys do the same.
  page.eval("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft' }))");
  s = shows(ids[2], 3);
  EXPECT_EQ(s.at("prev"), true) << "the newest photo has no previous";

  // "Kaydet" names the shown photo's slide, which the service sends as a download with its name.
  const json save = page.eval(
      "({ text: document.getElementById('viewer-save').textContent, href: document.getElementById('viewer-save').href,"
      "   name: document.getElementById('viewer-save').getAttribute('download') })");
  EXPECT_EQ(save.at("text"), "Kaydet");
  const std::string name = std::string(kSlug) + "-" + std::to_string(ids[2]) + ".jpg";
  EXPECT_EQ(save.at("name"), name);
  const std::string href = save.at("href");
  ASSERT_EQ(href.rfind(service.baseUrl(), 0), 0u) << href;
  httplib::Client client(service.baseUrl());
  auto answer = client.Get(href.substr(service.baseUrl().size()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_EQ(answer->get_header_value("Content-Disposition"), "attachment; filename=\"" + name + "\"");
  EXPECT_EQ(answer->body, makeImage("jpeg", 603, 400, 0x204060ffu + (guint32(3 * 37 % 256) << 24)));

  page.eval("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
  EXPECT_EQ(page.eval("document.getElementById('viewer').hidden"), true);
}

TEST(EventPage, ALargeEventLoadsPageByPageAsTheGuestScrolls) {
  qv::test::UploadServiceProcess service;
  std::vector<std::int64_t> newestFirst;
  for (int n = 1; n <= 75; ++n) newestFirst.insert(newestFirst.begin(), sendNumbered(service, n));
  BrowserPage page(kPhoneWidth, kPhoneHeight);
  ASSERT_TRUE(page.load(eventPage(service)));

  const std::string count = std::string(kTileIds) + ".length";
  auto holdsAfterAWhile = [&](int expected) {
    EXPECT_TRUE(page.waitFor(count + " === " + std::to_string(expected), 20000)) << page.eval(count);
    // Nothing more comes while the guest does not scroll.
    pumpMainLoopUntil([] { return false; }, 1500);
    EXPECT_EQ(page.eval(count), expected);
  };
  holdsAfterAWhile(30);
  page.eval("window.scrollTo(0, document.body.scrollHeight)");
  holdsAfterAWhile(60);
  page.eval("window.scrollTo(0, document.body.scrollHeight)");
  holdsAfterAWhile(75);
  EXPECT_EQ(page.eval(kTileIds), json(newestFirst)) << "every photo once, newest first";
  // Every list request asked for one page, never for the whole event.
  const json asked = page.eval(
      "performance.getEntriesByType('resource').map((e) => new URL(e.name))"
      ".filter((u) => u.searchParams.get('action') === 'event_photos').map((u) => u.searchParams.get('limit'))");
  ASSERT_FALSE(asked.empty());
  for (const auto& limit : asked) EXPECT_EQ(limit, "30");
}

}  // namespace
}  // namespace qv::testing
