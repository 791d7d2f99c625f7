/*
 * Tests starting the station at login, from the desktop entry file up to the bridge commands that
 * switch it. The entry tests write files and let GLib itself launch or parse them, so they check
 * how a session would understand the text. The AutostartCommands fixture registers the commands on
 * a dispatcher with a temporary config folder, sends JSON requests and reads the replies from a
 * capturing channel. State passes between requests in one test through the entry file on disk.
 */
#include "bridge/dispatcher.h"
#include "capturing_channel.h"
#include "desktop/app_id.h"
#include "desktop/autostart_commands.h"
#include "desktop/autostart_entry.h"
#include "temp_folder.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace qv::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

bool waitForFile(const fs::path& path, std::chrono::seconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // The size is checked too, because the shell creates the marker when it sets up the
    // redirection, before printf has written to it.
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The entry is started the way a desktop session starts autostart entries (GDesktopAppInfo): the
// program at an awkward path must be the one that runs, with no argument added. (A path holding "%"
// is written as the format asks, "%%", but GDesktopAppInfo looks for the program before expanding it
// and refuses such an entry.)
TEST(AutostartEntry, SessionStartsExactlyTheExecutable) {
  // Each name holds a character with a meaning in an Exec line, a shell or a key file, so a slip
  // in quoting or escaping would start another path or none.
  const std::vector<std::string> folderNames = {"plain",       "with space",  "quote\"d",     "single'quote",
                                                "dollar$HOME", "back\\slash",  "tick`id`",
                                                "semi;colon",  "glob*?[a]",   "Türkçe çekim", "tab\there"};
  for (const auto& name : folderNames) {
    TempFolder temp;
    const fs::path folder = temp.path() / name;
    fs::create_directories(folder);
    // The space in the program's name means that even the "plain" folder needs correct quoting.
    const fs::path program = folder / "quorvel station";
    // Kept outside the awkward folder, so the script can name it in simple single quotes.
    const fs::path marker = temp.path() / "ran";
    // The script records its own path and its argument count, which the last check compares with
    // the expected path followed by "|0".
    writeBytes(program, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > '" + marker.string() + "'\n");
    ::chmod(program.c_str(), 0755);

    ASSERT_TRUE(desktop::setAutostart(temp.path() / "config", program, true)) << name;
    const fs::path entry = desktop::autostartEntryPath(temp.path() / "config");
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << name << "\n" << readBytes(entry);
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(info);
    // Launching returns without waiting for the program, so the marker has to be polled for.
    ASSERT_TRUE(waitForFile(marker)) << name << ": the program never ran\n" << readBytes(entry);
    EXPECT_EQ(readBytes(marker), program.string() + "|0") << name;
  }
}

TEST(AutostartEntry, EntryNamesTheApplication) {
  const std::string text = desktop::autostartEntryText("/usr/bin/quorvel-station");
  // Reading through GKeyFile checks the values a desktop would get, independent of line order and
  // key-file escaping.
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr));
  gchar* icon = g_key_file_get_string(file, "Desktop Entry", "Icon", nullptr);
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  EXPECT_STREQ(icon, desktop::kAppId);
  EXPECT_STREQ(exec, "/usr/bin/quorvel-station");
  g_free(icon);
  g_free(exec);
  g_key_file_free(file);
  // The path is only computed here; the folder does not need to exist.
  EXPECT_EQ(desktop::autostartEntryPath("/home/a/.config"),
            fs::path("/home/a/.config/autostart/io.quorvel.Station.desktop"));
}

TEST(AutostartEntry, WhatCountsAsEnabled) {
  struct Case {
    std::string text;
    bool enabled;
  };
  // Has neither of the two switch-off keys, so each case below adds just the line it tests.
  const std::string head = "[Desktop Entry]\nType=Application\nName=Q\nExec=q\n";
  // An entry is on unless Hidden is true or X-GNOME-Autostart-enabled is false. A value that is
  // not a boolean, such as "maybe", does not switch it off. Text without a [Desktop Entry] group,
  // including empty text, is off.
  const std::vector<Case> cases = {
      {desktop::autostartEntryText("/usr/bin/quorvel-station"), true},
      {head, true},
      {head + "Hidden=true\n", false},
      {head + "Hidden=false\n", true},
      {head + "X-GNOME-Autostart-enabled=false\n", false},
      {head + "X-GNOME-Autostart-enabled=true\n", true},
      {head + "X-GNOME-Autostart-enabled=maybe\n", true},
      {"", false},
      {"not a key file", false},
      {"[Other Group]\nExec=q\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::autostartEntryEnabled(c.text), c.enabled) << c.text;
}

// Member order matters here: config_ is built from temp_ and dispatcher_ from channel_, and
// members are initialised in the order they are declared.
class AutostartCommands : public ::testing::Test {
 protected:
  // Sends one request and returns its reply. The number of captured scripts must grow by exactly
  // one; with no reply, or more than one, the result is a JSON null, which matches none of the
  // expected objects. The reply has to arrive before dispatch() returns, because nothing here
  // waits for it.
  json call(const json& request) {
    const std::size_t before = channel_->scripts().size();
    json message = request;
    message["reqId"] = "r";
    dispatcher_.dispatch(message);
    const auto scripts = channel_->scripts();
    if (scripts.size() != before + 1) return nullptr;
    return CapturingChannel::parseReply(scripts.back()).second;
  }

  TempFolder temp_;
  fs::path config_ = temp_.path() / "config";
  std::shared_ptr<CapturingChannel> channel_ = std::make_shared<CapturingChannel>();
  bridge::Dispatcher dispatcher_{channel_};
  void SetUp() override {
    // The lambda reads config_ through the fixture, which also owns the dispatcher.
    desktop::registerAutostartCommands(
        dispatcher_, [this] { return config_; }, "/usr/bin/quorvel-station");
  }
};

TEST_F(AutostartCommands, TurnOnAndOff) {
  const fs::path entry = config_ / "autostart" / "io.quorvel.Station.desktop";
  // Nothing exists under the config folder yet; that is a normal "off", not an error.
  EXPECT_EQ(call({{"cmd", "getAutostart"}}), json({{"ok", true}, {"enabled", false}}));
  EXPECT_EQ(call({{"cmd", "setAutostart"}, {"enabled", true}}), json({{"ok", true}, {"enabled", true}}));
  EXPECT_TRUE(fs::is_regular_file(entry));
  EXPECT_EQ(call({{"cmd", "getAutostart"}}), json({{"ok", true}, {"enabled", true}}));
  // Turned on twice: still one entry, still on.
  EXPECT_EQ(call({{"cmd", "setAutostart"}, {"enabled", true}}), json({{"ok", true}, {"enabled", true}}));
  EXPECT_EQ(call({{"cmd", "setAutostart"}, {"enabled", false}}), json({{"ok", true}, {"enabled", false}}));
  EXPECT_FALSE(fs::exists(entry));
  // Turning off what is already off succeeds as well, so callers need not ask for the state first.
  EXPECT_EQ(call({{"cmd", "setAutostart"}, {"enabled", false}}), json({{"ok", true}, {"enabled", false}}));
  EXPECT_EQ(call({{"cmd", "getAutostart"}}), json({{"ok", true}, {"enabled", false}}));
}

TEST_F(AutostartCommands, EntryTurnedOffBySessionSettingsReadsAsOff) {
  fs::create_directories(config_ / "autostart");
  // The entry exists but carries Hidden=true, so the state must come from its content and not from
  // the file being there. Turning it on afterwards must get past that mark.
  writeBytes(config_ / "autostart" / "io.quorvel.Station.desktop",
             desktop::autostartEntryText("/usr/bin/quorvel-station") + "Hidden=true\n");
  EXPECT_EQ(call({{"cmd", "getAutostart"}}), json({{"ok", true}, {"enabled", false}}));
  EXPECT_EQ(call({{"cmd", "setAutostart"}, {"enabled", true}}), json({{"ok", true}, {"enabled", true}}));
}

TEST_F(AutostartCommands, EnabledMustBeABoolean) {
  // The null case stands for a request without the field, as the next lines leave it out. The
  // string "true", the number 1 and an empty array show that no value is converted to a boolean.
  for (const json& value : {json(nullptr), json("true"), json(1), json::array()}) {
    json request = {{"cmd", "setAutostart"}};
    if (!value.is_null()) request["enabled"] = value;
    EXPECT_EQ(call(request), json({{"ok", false}, {"error", "Eksik parametre: enabled"}})) << value;
  }
  // A refused request must not leave even the folder behind.
  EXPECT_FALSE(fs::exists(config_ / "autostart"));
}

TEST_F(AutostartCommands, UnwritableFolderIsReported) {
  // A file where the autostart folder should be: the entry cannot be written.
  fs::create_directories(config_);
  writeBytes(config_ / "autostart", "x");
  const json reply = call({{"cmd", "setAutostart"}, {"enabled", true}});
  EXPECT_EQ(reply["ok"], false);
  // The reply gives the state that really holds after the failure, not the one asked for.
  EXPECT_EQ(reply["enabled"], false);
  // Looks for the fixed part of the message, so other text may surround it.
  EXPECT_NE(reply["error"].get<std::string>().find("Oturum açılışı ayarı kaydedilemedi"), std::string::npos);
}

}  // namespace
}  // namespace qv::testing
