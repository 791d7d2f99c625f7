// The station page's "QR kodu" in the real web view: the code on screen, read back by a real QR
// decoder (zbarimg from zbar-tools), holds the event page's address.

#include "browser_page.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// What zbarimg reads in the picture: one line per code found; empty when it found none.
std::string decodeQr(const fs::path& png) {
  const std::string path = png.string();
  gchar* argv[] = {const_cast<gchar*>("zbarimg"), const_cast<gchar*>("--quiet"), const_cast<gchar*>("--raw"),
                   const_cast<gchar*>(path.c_str()), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status, &error)) {
    ADD_FAILURE() << "zbarimg did not run (scripts/setup installs zbar-tools): " << error->message;
    g_error_free(error);
    return {};
  }
  std::string text = out ? out : "";
  g_free(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

struct QrCase {
  const char* what;
  json config;  // what the station keeps in config.json
  std::string address;
  bool onlyThisComputer;  // the note that guests' phones cannot open it is shown
};

TEST(QrCode, TheCodeOnScreenDecodesToTheEventPageAddress) {
  const std::vector<QrCase> cases = {
      {"the local trial service",
       {{"apiUrl", "http://127.0.0.1:47800/api.php"}, {"eventSlug", "deneme"}},
       "http://127.0.0.1:47800/api.php?action=event_page&event_slug=deneme", true},
      {"a web service in a folder, a long event code",
       {{"apiUrl", "https://foto.example.com.tr/yukle/api.php"}, {"eventSlug", "ayse-ve-mehmet_2026-06-14"}},
       "https://foto.example.com.tr/yukle/api.php?action=event_page&event_slug=ayse-ve-mehmet_2026-06-14", false},
      {"an event page address of its own",
       {{"apiUrl", "https://foto.example.com.tr/yukle/api.php"},
        {"eventSlug", "ayse-ve-mehmet"},
        {"eventUrl", "https://davet.example.com.tr/ayse-mehmet?masa=12&dil=tr"}},
       "https://davet.example.com.tr/ayse-mehmet?masa=12&dil=tr", false},
  };
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json config = c.config;
    config["version"] = 3;
    config["sendFaces"] = false;
    fs::create_directories(h.storageRoot());
    std::ofstream(h.storageRoot() / "config.json") << config.dump();
    // The station's own page, started again on this configuration (the page before it is marked).
    h.evalJs("window.__before = true");
    webkit_web_view_load_uri(h.webView(), "qvapp://local/app.html");
    const std::string started = "!window.__before && window.__qvStation && window.__qvStation.status().apiUrl === " +
                                json(c.config["apiUrl"]).dump() + " ? true : false";
    ASSERT_TRUE(h.pumpUntil([&] { return h.evalJs(started) == true; }, 30000));

    h.evalJs("document.getElementById('btn-qr').click(); true");
    ASSERT_TRUE(h.pumpUntil([&] { return h.evalJs("!document.getElementById('qr').hidden") == true; }, 15000));
    EXPECT_EQ(h.evalJs("document.getElementById('qr-url').textContent"), c.address);
    const fs::path png = h.home() / "qr.png";
    ASSERT_TRUE(snapshotToPng(h.webView(), png));
    EXPECT_EQ(decodeQr(png), c.address);
    EXPECT_EQ(h.evalJs("!document.getElementById('qr-local').hidden"), c.onlyThisComputer);
    // Escape closes it: the close button has the focus.
    h.evalJs("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); true");
    EXPECT_EQ(h.evalJs("document.getElementById('qr').hidden"), true);
  }
}

}  // namespace
}  // namespace qv::testing
