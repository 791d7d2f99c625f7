/*
 * Sends shell commands through a Dispatcher and checks both the JSON reply and the URI passed to
 * an opener that merely records it. The Desktop path derives from the home directory, so a temp
 * home is set up before the tests run. Both fixtures register the commands with a lambda that
 * appends to opened_, and their run() reads the reply from the last script the channel recorded.
 * The sample-folder tests share one home per process, so their SetUp clears the Desktop first. The
 * remaining tests look at the demo photos in the source tree and at file URIs for relative paths.
 */
#include "bridge/sample_hot_folder.h"
#include "bridge/dispatcher.h"
#include "bridge/shell_commands.h"
#include "hotfolder/hot_folder_scan.h"
#include "temp_folder.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::testing::TempFolder;

// GLib reads HOME and the user's folder settings once per process, so the temp home is put in
// place before the first test of this binary runs.
class TempHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TempFolder>();
    // The last argument makes setenv replace a value inherited from the shell; with 0 the real
    // home would stay in force.
    setenv("HOME", home_->str().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_->path() / ".config").c_str(), 1);
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<TempFolder> home_;
};

// The initializer registers the environment during static initialization, before main runs the
// tests. GoogleTest takes ownership of the object, so nothing here deletes it; the pointer exists
// just to give the call a place at namespace scope.
[[maybe_unused]] auto* const kTempHome = ::testing::AddGlobalTestEnvironment(new TempHomeEnvironment);

const char* const kDemoNames[] = {"demo_sample_1.jpg", "demo_sample_2.jpg", "demo_sample_3.jpg"};

class CreateSampleHotFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here leaves SetUp and skips the test body, so the remove_all below cannot
    // reach a real Desktop.
    ASSERT_EQ(fs::path(g_get_home_dir()), fs::path(getenv("HOME"))) << "GLib read HOME before the temp home was set";
    // Removes what an earlier test in this process left behind, whether a folder or a plain file.
    // A missing Desktop is not an error for remove_all.
    fs::remove_all(desktop());
    services_.resourceRoot = fs::path(QV_SOURCE_DIR) / "web";
    // Opening the folder in a real file manager is shown by the gui tests; here it is only recorded.
    qv::bridge::registerShellCommands(dispatcher_, services_,
                                      [this](const std::string& uri) { opened_.push_back(uri); });
  }

  static fs::path desktop() { return fs::path(g_get_home_dir()) / "Desktop"; }
  static fs::path sampleFolder() { return desktop() / "Quorvel_Canli_Cekim_Klasoru"; }

  json run() {
    // Counting from the current total lets a test call run() repeatedly: on a second call before
    // is 1 and exactly 2 scripts are expected. There is no wait, so the reply must be recorded by
    // the time dispatchText returns.
    const std::size_t before = channel_->scripts().size();
    dispatcher_.dispatchText(R"({"reqId":"s","cmd":"createSampleHotFolder"})");
    const auto scripts = channel_->scripts();
    EXPECT_EQ(scripts.size(), before + 1);
    return qv::testing::replyArguments(scripts.back())[1];
  }

  std::shared_ptr<qv::testing::RecordingChannel> channel_ = std::make_shared<qv::testing::RecordingChannel>();
  qv::bridge::Dispatcher dispatcher_{channel_};
  qv::bridge::Services services_;
  std::vector<std::string> opened_;
};

TEST_F(CreateSampleHotFolder, FreshDesktopGetsAllThreeAndTheFolderIsOpened) {
  const json reply = run();
  EXPECT_EQ(reply, (json{{"ok", true}, {"path", sampleFolder().string()}, {"copied", 3}}));
  for (const char* name : kDemoNames) {
    EXPECT_EQ(qv::testing::readBytes(sampleFolder() / name),
              qv::testing::readBytes(services_.resourceRoot / "demo" / name));
  }
  ASSERT_EQ(opened_.size(), 1u);
  // The path is absolute, so its own leading slash gives the usual three slashes after "file:".
  EXPECT_EQ(opened_[0], "file://" + sampleFolder().string());
  // The demo photos are big enough for the hot-folder scan to report them.
  EXPECT_EQ(qv::hotfolder::scanHotFolder(sampleFolder().string()).size(), 3u);
}

TEST_F(CreateSampleHotFolder, AgainCopiesNothingAndLeavesTheFilesAlone) {
  run();
  // The new content differs from the demo photo in both size and bytes, so copied == 0 shows that
  // an existing file counts as present whatever it holds.
  qv::testing::writeBytes(sampleFolder() / "demo_sample_2.jpg", "the user's own edit");
  const json reply = run();
  EXPECT_EQ(reply["copied"], 0);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(qv::testing::readBytes(sampleFolder() / "demo_sample_2.jpg"), "the user's own edit");
  // One opening per run: the folder is opened even when nothing was copied.
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(CreateSampleHotFolder, OnlyTheDeletedFileIsCopiedAgain) {
  run();
  fs::remove(sampleFolder() / "demo_sample_3.jpg");
  EXPECT_EQ(run()["copied"], 1);
  EXPECT_TRUE(fs::exists(sampleFolder() / "demo_sample_3.jpg"));
}

TEST_F(CreateSampleHotFolder, WithoutDemoFilesTheFolderIsStillMadeAndOpened) {
  TempFolder emptyResources;
  // Set after the commands were registered, so the expected count of 0 depends on the handler
  // reading resourceRoot from services_ when the command runs.
  services_.resourceRoot = emptyResources.path();
  const json reply = run();
  EXPECT_EQ(reply, (json{{"ok", true}, {"path", sampleFolder().string()}, {"copied", 0}}));
  EXPECT_TRUE(fs::is_directory(sampleFolder()));
  EXPECT_TRUE(fs::is_empty(sampleFolder()));
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(CreateSampleHotFolder, DesktopThatCannotBeMadeStillAnswers) {
  fs::create_directories(desktop().parent_path());
  qv::testing::writeBytes(desktop(), "a file where the Desktop should be");
  const json reply = run();
  EXPECT_EQ(reply, (json{{"ok", true}, {"path", sampleFolder().string()}, {"copied", 3}}));
  fs::remove(desktop());
}

TEST(DemoPhotos, AreJpegsOfAReasonableSize) {
  for (const char* name : kDemoNames) {
    const fs::path path = fs::path(QV_SOURCE_DIR) / "web" / "demo" / name;
    const std::string bytes = qv::testing::readBytes(path);
    EXPECT_GT(bytes.size(), 4096u) << name;
    EXPECT_LT(bytes.size(), 300u * 1024u) << name;
    // These are the JPEG start bytes, and the next check wants the end-of-image marker, so a photo
    // cut short fails there even though its beginning is intact.
    EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF") << name;
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9") << name;
  }
}

// "openFolder" and "openExternal": what reaches the opener, and what is refused before it.
class ShellOpenCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::bridge::registerShellCommands(dispatcher_, services_,
                                      [this](const std::string& uri) { opened_.push_back(uri); });
  }
  json run(const json& request) {
    dispatcher_.dispatch(request);
    return qv::testing::replyArguments(channel_->scripts().back())[1];
  }

  std::shared_ptr<qv::testing::RecordingChannel> channel_ = std::make_shared<qv::testing::RecordingChannel>();
  qv::bridge::Dispatcher dispatcher_{channel_};
  qv::bridge::Services services_;
  std::vector<std::string> opened_;
};

TEST_F(ShellOpenCommands, AnswersAndOpensAsTheTableSays) {
  struct Case {
    json request;
    bool ok;
    std::string opened;  // "" when nothing may be opened
  };
  // A folder need not exist to be opened, and its path is percent-encoded as UTF-8 bytes: "ü"
  // becomes %C3%BC and a space %20. URLs pass through unchanged, but need a scheme, a port of at
  // most 65535 and valid hex after each "%".
  const Case cases[] = {
      {{{"cmd", "openFolder"}, {"path", "/no/such/folder"}}, true, "file:///no/such/folder"},
      {{{"cmd", "openFolder"}, {"path", "/tmp/Düğün Fotoğrafları"}},
       true,
       "file:///tmp/D%C3%BC%C4%9F%C3%BCn%20Foto%C4%9Fraflar%C4%B1"},
      {{{"cmd", "openFolder"}, {"path", ""}}, false, ""},
      {{{"cmd", "openFolder"}, {"path", 42}}, false, ""},
      {{{"cmd", "openFolder"}}, false, ""},
      {{{"cmd", "openExternal"}, {"url", "https://example.com/a?b=c#d"}}, true, "https://example.com/a?b=c#d"},
      {{{"cmd", "openExternal"}, {"url", "mailto:foto@example.com"}}, true, "mailto:foto@example.com"},
      {{{"cmd", "openExternal"}, {"url", ""}}, false, ""},
      {{{"cmd", "openExternal"}, {"url", "example.com/no-scheme"}}, false, ""},
      {{{"cmd", "openExternal"}, {"url", "https://example.com:99999/"}}, false, ""},
      {{{"cmd", "openExternal"}, {"url", "https://example.com/%zz"}}, false, ""},
      {{{"cmd", "openExternal"}, {"url", "/only/a/path"}}, false, ""},
      {{{"cmd", "openExternal"}, {"url", true}}, false, ""},
      {{{"cmd", "openExternal"}}, false, ""},
  };
  for (const auto& c : cases) {
    json request = c.request;
    request["reqId"] = "o";
    // Without this, the URI opened by an earlier row would make a refused row fail.
    opened_.clear();
    EXPECT_EQ(run(request), (json{{"ok", c.ok}})) << request.dump();
    if (c.opened.empty()) {
      EXPECT_TRUE(opened_.empty()) << request.dump();
    } else {
      EXPECT_EQ(opened_, std::vector<std::string>{c.opened}) << request.dump();
    }
  }
}

TEST(FileUri, RelativePathIsTakenFromTheCurrentFolder) {
  EXPECT_EQ(qv::bridge::fileUriForPath("some dir"), "file://" + (fs::current_path() / "some%20dir").string());
}

}  // namespace
