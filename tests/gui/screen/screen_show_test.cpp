// The venue screen from the station: its real window on a real X server with two monitors, the
// show's real page in its own web view, photos published through the reference service.

#include "screen_station.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <vector>

namespace qv::testing {
namespace {

std::string decodeQr(const fs::path& png) {
  std::string out;
  gchar* text = nullptr;
  const std::string path = png.string();
  gchar* argv[] = {const_cast<gchar*>("zbarimg"), const_cast<gchar*>("--quiet"), const_cast<gchar*>("--raw"),
                   const_cast<gchar*>(path.c_str()), nullptr};
  if (g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &text, nullptr, nullptr, nullptr)) {
    out = text ? text : "";
  }
  g_free(text);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The part of the X screen at `box`, as a PNG (ImageMagick's import reads the root window).
bool grabScreen(const WindowBox& box, const fs::path& png) {
  const std::string crop = std::to_string(box.width) + "x" + std::to_string(box.height) + "+" + std::to_string(box.x) +
                           "+" + std::to_string(box.y);
  const std::string path = png.string();
  gchar* argv[] = {const_cast<gchar*>("import"),
                   const_cast<gchar*>("-window"),
                   const_cast<gchar*>("root"),
                   const_cast<gchar*>("-crop"),
                   const_cast<gchar*>(crop.c_str()),
                   const_cast<gchar*>(path.c_str()),
                   nullptr};
  gint status = 1;
  return g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                      nullptr) &&
         status == 0;
}

const WindowBox kLeft{0, 0, 1600, 1000};
const WindowBox kRight{1600, 0, 1280, 720};

TEST(ScreenShow, OpensFullScreenOnTheMonitorTheStationIsNotOnOrTheOneChosen) {
  ScreenShowStation s;
  const std::string first = s.publish("1.jpg", 0xc03020ff);
  s.clickScreenButton();
  // The station's window is on LEFT: by default the show goes to RIGHT, over all of it.
  ASSERT_TRUE(s.waitShowBox(kRight)) << ScreenShowStation::showBox();
  EXPECT_FALSE(gtk_window_get_decorated(ScreenShowStation::showWindow()));
  ASSERT_TRUE(s.waitShown(first));
  EXPECT_EQ(s.h().evalJs("document.getElementById('btn-screen').getAttribute('aria-pressed')"), "true");
  EXPECT_EQ(s.config().value("screenShowOpen", false), true);

  // On the wall: the photo on black, the corner with the event's name above the guests' QR code.
  s.h().pumpFor(1200);  // the cross-fade
  const fs::path wall = s.h().home() / "wall.png";
  ASSERT_TRUE(grabScreen(kRight, wall));
  // To look at it: QV_KEEP_SCREENSHOTS=<folder>.
  if (const char* keep = std::getenv("QV_KEEP_SCREENSHOTS"))
    fs::copy_file(wall, fs::path(keep) / "wall.png", fs::copy_options::overwrite_existing);
  EXPECT_EQ(decodeQr(wall), s.service().apiUrl() + "?action=event_page&event_slug=demo") << s.show(
      "JSON.stringify([window.__qvScreenLastFeed.guestUrl, document.getElementById('corner-qr').hidden, "
      "document.getElementById('corner-qr').width])");
  EXPECT_EQ(s.show("document.getElementById('corner-name').textContent"), "Ayşe & Mehmet");
  // Fitted, never enlarged: an 800x600 photo keeps its size in the middle of the 1280x720 wall.
  EXPECT_EQ(s.show("(() => { const r = document.querySelector('.layer.on').getBoundingClientRect(); "
                   "return [r.left, r.top, r.width, r.height]; })()"),
            json::array({240, 60, 800, 600}));
  EXPECT_EQ(s.show("getComputedStyle(document.body).cursor"), "none");
  EXPECT_EQ(s.show("document.querySelectorAll('button, input, a, select').length"), 0);

  // "Gösteri ekranı" in Ayarlar lists the monitors GDK reports, by name and size.
  s.h().evalJs("document.getElementById('btn-settings').click(); true");
  const std::string options =
      "[...document.querySelector('#settings-form select[name=screenMonitor]').options]"
      ".map((o) => o.value + '=' + o.textContent)";
  ASSERT_TRUE(s.h().pumpUntil([&] { return s.h().evalJs(options + ".length") == 3; }, 5000));
  if (const char* keep = std::getenv("QV_KEEP_SCREENSHOTS")) {
    s.h().evalJs("document.querySelector('fieldset[data-section=ekran]').scrollIntoView(); true");
    s.h().pumpFor(300);
    grabScreen(kLeft, fs::path(keep) / "station.png");
  }
  EXPECT_EQ(s.h().evalJs(options),
            json::array({"=İstasyonun olmadığı ekran", "LEFT=LEFT (1600×1000), istasyon", "RIGHT=RIGHT (1280×720)"}));
  s.h().evalJs(
      "document.querySelector('#settings-form select[name=screenMonitor]').value = 'LEFT';"
      "document.getElementById('settings-form').requestSubmit(); true");
  // Chosen: the show moves there, full screen, and the station's window keeps working.
  ASSERT_TRUE(s.waitShowBox(kLeft)) << ScreenShowStation::showBox();
  EXPECT_EQ(s.config().value("screenMonitor", ""), "LEFT");
  EXPECT_EQ(s.station("s.status().apiUrl"), s.service().apiUrl());

  // Esc on the show leaves full screen: a window the photographer can move; F11 goes back.
  s.pressOnShow(GDK_KEY_Escape);
  ASSERT_TRUE(s.h().pumpUntil([&] { return gtk_window_get_decorated(ScreenShowStation::showWindow()); }, 5000));
  EXPECT_TRUE(s.h().pumpUntil([&] { return ScreenShowStation::showBox().width == 1066; }, 5000))
      << ScreenShowStation::showBox();
  s.pressOnShow(GDK_KEY_F11);
  EXPECT_TRUE(s.waitShowBox(kLeft)) << ScreenShowStation::showBox();

  // Closed from the station: the window goes, and the station remembers it is closed.
  s.clickScreenButton();
  ASSERT_TRUE(s.h().pumpUntil([] { return ScreenShowStation::showWindow() == nullptr; }, 5000));
  EXPECT_TRUE(s.h().pumpUntil([&] { return s.config().value("screenShowOpen", true) == false; }, 5000));
}

TEST(ScreenShow, AMonitorUnpluggedMovesTheShowToTheOneLeft) {
  ScreenShowStation s;
  s.clickScreenButton();
  ASSERT_TRUE(s.waitShowBox(kRight)) << ScreenShowStation::showBox();
  ASSERT_TRUE(replugMonitors("LEFT 1600x1000+0+0\n"));
  // The one left is the station's own: the show comes there as a window beside the station's
  // (full screen it would cover it); F11 makes it full screen.
  const WindowBox windowed{267, 167, 1066, 666};
  EXPECT_TRUE(s.waitShowBox(windowed)) << ScreenShowStation::showBox();
  EXPECT_TRUE(gtk_window_get_decorated(ScreenShowStation::showWindow()));
  s.pressOnShow(GDK_KEY_F11);
  EXPECT_TRUE(s.waitShowBox(kLeft)) << ScreenShowStation::showBox();
}

TEST(ScreenShow, ANewPhotoIsNextApprovalShowsOnlyApprovedAndATakenOffPhotoGoesAtOnce) {
  ScreenShowStation s;
  const std::string one = s.publish("1.jpg", 0x2040c0ff);
  const std::string two = s.publish("2.jpg", 0x20c040ff);
  s.clickScreenButton();
  ASSERT_TRUE(s.waitShown(two)) << s.shownIds();  // newest first
  const std::size_t before = s.shownIds().size();

  // Published while the show runs (the pace is 5 s): it is the next one on the wall, at once.
  const std::string three = s.publish("3.jpg", 0xc0c020ff);
  ASSERT_TRUE(s.waitShown(three, before, 3000)) << s.shownIds();
  EXPECT_EQ(s.shownIds()[before], three);

  // Approval mode: only approved photos; the rejected one never comes.
  s.h().callAsync(
      "await window.__qvStation.saveSettings({...window.__qvStation.settings(), approvalMode: true}); return true;");
  ASSERT_TRUE(s.h().pumpUntil([&] { return s.showState().value("size", -1) == 0; }, 5000)) << s.showState();
  const std::string rejected = s.addPhoto("4.jpg", 0x101010ff);
  ASSERT_TRUE(s.waitState(rejected, "review"));
  s.h().callAsync("await window.__qvStation.reject([" + json(rejected).dump() + "]); return true;");
  // E in the review strip: taken off the show before it is published; approved, it never comes.
  const std::string keptOff = s.addPhoto("6.jpg", 0x808080ff);
  ASSERT_TRUE(s.waitState(keptOff, "review"));
  ASSERT_TRUE(s.h().pumpUntil(
      [&] { return s.h().evalJs("document.querySelector('.review-tile.current')?.dataset.qid ?? ''") == keptOff; },
      5000));
  s.h().evalJs(
      "document.getElementById('review-strip').dispatchEvent(new KeyboardEvent('keydown', {key: 'e', "
      "bubbles: true})); true");
  ASSERT_TRUE(s.h().pumpUntil(
      [&] { return s.station("s.screen.removedFromShow(" + json(keptOff).dump() + ")") == true; }, 3000));
  s.h().callAsync("await window.__qvStation.approve([" + json(keptOff).dump() + "]); return true;");
  ASSERT_TRUE(s.waitState(keptOff, "done"));
  const std::string approved = s.addPhoto("5.jpg", 0xe0e0e0ff);
  ASSERT_TRUE(s.waitState(approved, "review"));
  s.h().callAsync("await window.__qvStation.approve([" + json(approved).dump() + "]); return true;");
  ASSERT_TRUE(s.waitState(approved, "done"));
  ASSERT_TRUE(s.waitShown(approved, before)) << s.shownIds();
  EXPECT_EQ(s.showState().value("size", -1), 1);

  // "Ekrandan kaldır" on its row: off the wall at once, its slide gone, and for good.
  const std::string button = "document.querySelector('.item[data-qid=" + json(approved).dump() + "] .act-unscreen')";
  ASSERT_TRUE(s.h().pumpUntil([&] { return s.h().evalJs(button + "?.hidden === false") == true; }, 5000));
  s.h().evalJs(button + ".click(); true");
  ASSERT_TRUE(s.h().pumpUntil([&] { return s.showState().value("size", -1) == 0; }, 2000)) << s.showState();
  EXPECT_TRUE(s.h().pumpUntil([&] { return s.show("document.querySelector('.layer[src]') === null") == true; }, 3000));
  EXPECT_FALSE(fs::exists(s.slideFolder() / (approved + ".jpg")));

  // Approval off again: the earlier photos come back, the one taken off does not.
  s.h().callAsync(
      "await window.__qvStation.saveSettings({...window.__qvStation.settings(), approvalMode: false}); return true;");
  ASSERT_TRUE(s.h().pumpUntil([&] { return s.showState().value("size", -1) == 3; }, 5000)) << s.showState();
  // And after a restart of the page it stays off the show.
  s.startPage();
  s.h().pumpFor(1000);
  EXPECT_EQ(s.h().evalJs("window.__qvStation.screen.onShow(" + json(approved).dump() + ")"), false);
  EXPECT_EQ(s.h().evalJs("window.__qvStation.screen.onShow(" + json(one).dump() + ")"), true);
  for (const auto& id : s.shownIds()) {
    EXPECT_NE(id, rejected);
    EXPECT_NE(id, keptOff);
  }
}

TEST(ScreenShow, SpacePausesAndTheArrowsStep) {
  ScreenShowStation s(json{{"screenPaceSeconds", 1.5}});
  const std::string one = s.publish("1.jpg", 0x2040c0ff);
  const std::string two = s.publish("2.jpg", 0x20c040ff);
  const std::string three = s.publish("3.jpg", 0xc0c020ff);
  s.clickScreenButton();
  ASSERT_TRUE(s.waitShown(three)) << s.shownIds();
  ASSERT_TRUE(s.waitShown(two)) << s.shownIds();  // it cycles by itself

  s.pressOnShow(GDK_KEY_space);
  ASSERT_EQ(s.showState().value("paused", false), true);
  s.h().pumpFor(1200);  // a fade under way ends
  const json held = s.showState()["current"];
  s.h().pumpFor(3000);  // two paces
  EXPECT_EQ(s.showState()["current"], held);

  // Newest first: three, two, one, three...; the arrows step while paused.
  const std::vector<std::string> order = {three, two, one};
  const auto at = std::find(order.begin(), order.end(), held.get<std::string>()) - order.begin();
  s.pressOnShow(GDK_KEY_Right);
  EXPECT_TRUE(s.h().pumpUntil([&] { return s.showState()["current"] == order[(at + 1) % 3]; }, 3000)) << s.showState();
  s.h().pumpFor(1100);
  s.pressOnShow(GDK_KEY_Left);
  EXPECT_TRUE(s.h().pumpUntil([&] { return s.showState()["current"] == order[at]; }, 3000)) << s.showState();

  s.pressOnShow(GDK_KEY_space);
  EXPECT_EQ(s.showState().value("paused", true), false);
  const std::size_t shown = s.shownIds().size();
  EXPECT_TRUE(s.h().pumpUntil([&] { return s.shownIds().size() > shown; }, 4000));
}

TEST(ScreenShow, ADamagedSlideIsSkippedAndMadeAgainFromItsOriginal) {
  ScreenShowStation s(json{{"screenPaceSeconds", 1}});
  const std::string one = s.publish("1.jpg", 0x2040c0ff);
  const std::string two = s.publish("2.jpg", 0x20c040ff);
  const std::string three = s.publish("3.jpg", 0xc0c020ff);
  // Two's slide damaged (its original is still there); one's slide gone with its original.
  ASSERT_TRUE(fs::exists(s.slideFolder() / (two + ".jpg")));
  std::ofstream(s.slideFolder() / (two + ".jpg"), std::ios::trunc) << "not a jpeg";
  fs::remove(s.slideFolder() / (one + ".jpg"));
  fs::remove(s.photos() / "1.jpg");

  s.clickScreenButton();
  ASSERT_TRUE(s.waitShown(three)) << s.shownIds();
  // Never a broken image: the show goes from three to three again until two is made again.
  ASSERT_TRUE(s.waitShown(two, 0, 15000)) << s.shownIds();
  const json failed = s.show("window.__qvScreenStats.failed.map((f) => f.id)");
  EXPECT_NE(std::find(failed.begin(), failed.end(), two), failed.end()) << failed;
  EXPECT_NE(std::find(failed.begin(), failed.end(), one), failed.end()) << failed;
  EXPECT_EQ(readBytes(s.slideFolder() / (two + ".jpg")).substr(0, 2), "\xff\xd8");
  // Its preparing left nothing in the queue's folder.
  EXPECT_FALSE(fs::exists(s.h().storageRoot() / "queue_blobs" / ("screen-" + two + "_prev.jpg")));
  s.h().pumpFor(3000);
  for (const auto& id : s.shownIds()) EXPECT_NE(id, one);
  EXPECT_EQ(s.show("[...document.querySelectorAll('.layer.on')].every((i) => i.complete && i.naturalWidth > 0)"), true);
}

TEST(ScreenShow, ReopensAfterARestartWithTheSamePhotosWhileTheServiceIsDown) {
  ScreenShowStation s(json{{"screenPaceSeconds", 1}});
  const std::string one = s.publish("1.jpg", 0x2040c0ff);
  const std::string two = s.publish("2.jpg", 0x20c040ff);
  s.clickScreenButton();
  ASSERT_TRUE(s.waitShown(two));
  // The station stops (its windows go) and the service with it; the queue's blobs are long gone.
  // The station starts again as its page does after a restart, in this process (one station per
  // test process): the show's window is destroyed first, so nothing of it is left but its files.
  s.service().stop();
  gtk_widget_destroy(GTK_WIDGET(ScreenShowStation::showWindow()));
  ASSERT_EQ(ScreenShowStation::showWindow(), nullptr);
  EXPECT_TRUE(fs::is_empty(s.h().storageRoot() / "queue_blobs"));
  s.startPage();
  ASSERT_TRUE(s.h().pumpUntil([] { return ScreenShowStation::showWindow() != nullptr; }, 10000));
  EXPECT_TRUE(s.waitShowBox(kRight)) << ScreenShowStation::showBox();
  EXPECT_TRUE(s.waitShown(two));
  EXPECT_TRUE(s.waitShown(one));
}

}  // namespace
}  // namespace qv::testing
