/*
 * Sends the page's folder, link and sample-folder commands through a GuiHarness and checks which
 * URIs reach the desktop's default handler. Each test builds the harness first and then a
 * RecordingHandler in its home folder, so launches end in a text file instead of a real file
 * manager or browser. Launches run in other processes, so a test first takes the command's reply,
 * then pumps the main loop until the file has enough lines. Refusals are checked the other way
 * round: the reply says no and the file stays empty.
 */
#include "harness.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// A handler asked to open a local folder is given its path or its file URI.
std::string asPath(const std::string& opened) {
  // This returns null for text that is not a file URI, so plain paths and web addresses come back
  // unchanged. For a real file URI it also undoes percent escapes, so a folder with a space or "ü"
  // in its name compares equal to its plain path.
  gchar* path = g_filename_from_uri(opened.c_str(), nullptr, nullptr);
  if (!path) return opened;
  std::string text(path);
  g_free(path);
  return text;
}

// Installs, in the harness's temp XDG folders, a desktop application that is the default
// handler for folders and for web addresses and writes down every URI it is asked to open.
class RecordingHandler {
 public:
  explicit RecordingHandler(GuiHarness& h) : log_(h.home() / "opened.txt") {
    const fs::path applications = h.home() / ".local" / "share" / "applications";
    fs::create_directories(applications);
    const fs::path script = h.home() / "record-open.sh";
    // Appending keeps both lines when two launches overlap, and the first launch creates the file.
    // The unnamed stream closes at the end of the statement, so the script is complete on disk
    // before anything can run it.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_.string() << "'\n";
    chmod(script.c_str(), 0755);
    std::ofstream(applications / "qv-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << script.string()
        << " %u\nMimeType=inode/directory;x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n";
    // A file stream creates no folders, so ".config" must already exist here, unlike the
    // applications folder made above.
    std::ofstream(h.home() / ".config" / "mimeapps.list")
        << "[Default Applications]\ninode/directory=qv-test-opener.desktop\n"
           "x-scheme-handler/https=qv-test-opener.desktop\nx-scheme-handler/http=qv-test-opener.desktop\n";
  }

  // Reads the file afresh on each call, so it can be polled. Before the first launch there is no
  // file and the result is empty.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  fs::path log_;
};

TEST(ShellCommands, OpenFolderAndOpenExternalReachTheDefaultHandler) {
  GuiHarness h;
  RecordingHandler handler(h);
  const fs::path folder = h.home() / "Düğün 2026";
  fs::create_directories(folder);

  auto reply = h.request({{"cmd", "openFolder"}, {"path", folder.string()}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump(), R"({"ok":true})");
  reply = h.request({{"cmd", "openExternal"}, {"url", "https://example.com/galeri?etkinlik=42#son"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump(), R"({"ok":true})");

  ASSERT_TRUE(h.pumpUntil([&] { return handler.opened().size() >= 2; }, 20000));
  // The wait above ends at two lines or more. This extra time lets a surplus third launch show up
  // before the exact count is checked.
  h.pumpFor(300);
  const auto opened = handler.opened();
  ASSERT_EQ(opened.size(), 2u);
  // The two launches run side by side; each URI reaches the handler once.
  EXPECT_EQ(
      std::count_if(opened.begin(), opened.end(), [&](const auto& line) { return asPath(line) == folder.string(); }), 1)
      << opened[0] << " / " << opened[1];
  EXPECT_EQ(std::count(opened.begin(), opened.end(), "https://example.com/galeri?etkinlik=42#son"), 1);
}

TEST(ShellCommands, RefusedRequestsOpenNothing) {
  GuiHarness h;
  RecordingHandler handler(h);
  const json requests[] = {
      {{"cmd", "openFolder"}, {"path", ""}},
      {{"cmd", "openFolder"}, {"path", 7}},
      {{"cmd", "openFolder"}},
      {{"cmd", "openExternal"}, {"url", ""}},
      {{"cmd", "openExternal"}, {"url", "example.com"}},
      {{"cmd", "openExternal"}},
  };
  for (const auto& request : requests) {
    const auto reply = h.request(request);
    ASSERT_TRUE(reply) << request.dump();
    EXPECT_EQ(reply->dump(), R"({"ok":false})") << request.dump();
  }
  // An absence cannot be polled for, so the test gives a wrongly started launch a fixed second to
  // write its line.
  h.pumpFor(1000);
  EXPECT_TRUE(handler.opened().empty());
}

TEST(ShellCommands, ClickedLinkAndNewWindowOpenInTheBrowserAndThePageStays) {
  GuiHarness h;
  RecordingHandler handler(h);
  h.evalJs(R"(const a = document.createElement("a");
    a.href = "https://example.com/galeri?from=link"; a.id = "link"; a.textContent = "galeri";
    document.body.appendChild(a); a.click(); true)");
  // Waiting for the first launch before clicking the second link fixes the order of the lines,
  // which the comparison below relies on.
  ASSERT_TRUE(h.pumpUntil([&] { return handler.opened().size() >= 1; }, 20000));
  // A link to a new window is a new-window request (a script's window.open without a click is
  // stopped by WebKit's pop-up rule before it gets here).
  h.evalJs(R"(const b = document.createElement("a");
    b.href = "https://example.com/galeri?from=window"; b.target = "_blank"; b.textContent = "yeni";
    document.body.appendChild(b); b.click(); true)");
  ASSERT_TRUE(h.pumpUntil([&] { return handler.opened().size() >= 2; }, 20000));
  h.pumpFor(300);
  EXPECT_EQ(handler.opened(), (std::vector<std::string>{"https://example.com/galeri?from=link",
                                                        "https://example.com/galeri?from=window"}));
  // The page still has its own scheme, so neither click navigated it to the web address.
  EXPECT_EQ(h.evalJs("location.protocol"), "qvapp:");
}

TEST(ShellCommands, CreateSampleHotFolderCopiesTheDemoPhotosAndShowsTheFolder) {
  GuiHarness h;
  RecordingHandler handler(h);
  fs::create_directories(h.resourceRoot() / "demo");
  for (const char* name : {"demo_sample_1.jpg", "demo_sample_2.jpg", "demo_sample_3.jpg"}) {
    fs::copy_file(sourceDir() / "web" / "demo" / name, h.resourceRoot() / "demo" / name);
  }
  const fs::path sample = h.home() / "Desktop" / "Quorvel_Canli_Cekim_Klasoru";

  auto reply = h.request({{"cmd", "createSampleHotFolder"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (json{{"ok", true}, {"path", sample.string()}, {"copied", 3}}));
  // The second run finds the three photos in place and copies none, yet still opens the folder.
  // That is why two recorded lines are awaited below.
  reply = h.request({{"cmd", "createSampleHotFolder"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["copied"], 0);

  const auto scan = h.request({{"cmd", "scanHotFolder"}, {"path", sample.string()}});
  ASSERT_TRUE(scan);
  EXPECT_EQ((*scan)["files"].size(), 3u);

  ASSERT_TRUE(h.pumpUntil([&] { return handler.opened().size() >= 2; }, 20000));
  for (const auto& opened : handler.opened()) EXPECT_EQ(asPath(opened), sample.string());
}

}  // namespace
}  // namespace qv::testing
