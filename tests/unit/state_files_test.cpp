/*
 * Checks how JSON state files are read, saved and reported, first through the bridge's functions
 * alone and then through the dispatcher's commands. The fixture registers the commands with stub
 * services over a temporary root, and its helper sends a request and takes the reply out of the
 * script the channel recorded. Replies come from another thread, so a test waits for the number of
 * scripts to rise before it reads one. Files put straight into the root play the part of earlier
 * state, and reading them back shows what a save did or left alone.
 */
#include "bridge/state_files.h"
#include "bridge/dispatcher.h"
#include "bridge/state_commands.h"
#include "capturing_channel.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace qv::testing {
namespace {

using nlohmann::json;

// The name is fixed, so what an earlier run left is removed first, and nothing cleans up
// afterwards. Each test needs a name of its own: two using the same one at the same time would
// delete each other's files.
std::filesystem::path freshRoot(const char* name) {
  auto root = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  return root;
}

// A plain name stands for one entry directly in the folder: not empty, not "." or "..", with no
// slash and no zero byte. A leading dot alone is no reason to refuse it.
TEST(StateFiles, PlainFileNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"config.json", true},
      {"other.json", true},
      {".hidden", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../config.json", false},
      {"sub/config.json", false},
      {"/etc/passwd", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(bridge::isPlainFileName(name), ok) << name;
}

TEST(StateFiles, ReadWithDefaults) {
  const auto root = freshRoot("qv-state-read");
  // Only a whole, well-formed object or list counts as state. "number", "text" and "null" are
  // valid JSON but neither of these, "trailing" has text after its object, and "deep" is well
  // formed but nested 600 levels, more than the reader accepts.
  const std::vector<std::pair<std::string, std::optional<std::string>>> contents = {
      {"list", "[1, {\"a\": \"ç\"}]"},
      {"object", "{\"k\": [true, null]}"},
      {"number", "42"},
      {"text", "\"abc\""},
      {"null", "null"},
      {"empty", ""},
      {"broken", "{\"a\":"},
      {"trailing", "{} x"},
      {"deep", std::string(600, '[') + std::string(600, ']')},
      {"missing", std::nullopt},
  };
  const json fallback = {{"default", true}};
  for (const auto& [name, content] : contents) {
    // This tests the optional, not the text: "empty" gets a file of zero bytes, while "missing"
    // gets no file.
    if (content) std::ofstream(root / name, std::ios::binary) << *content;
  }
  EXPECT_EQ(bridge::readStateFile(root, "list", fallback), json::parse("[1, {\"a\": \"ç\"}]"));
  EXPECT_EQ(bridge::readStateFile(root, "object", fallback), json::parse("{\"k\": [true, null]}"));
  for (const char* name : {"number", "text", "null", "empty", "broken", "trailing", "deep", "missing"}) {
    EXPECT_EQ(bridge::readStateFile(root, name, fallback), fallback) << name;
  }
  // A folder under the asked name cannot be read as a file, and it too yields the fallback instead
  // of an exception.
  std::filesystem::create_directories(root / "folder");
  EXPECT_EQ(bridge::readStateFile(root, "folder", fallback), fallback);
}

// Runs the state commands as the page would, from request to recorded reply, with fixed answers
// for printers and machine.
class StateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own: the fixture's tests run side by side in separate processes.
    ASSERT_FALSE(temp.path().empty());
    root = temp.path();
    // The lambda reads the member when it is called, so it holds `this` and must not outlive the
    // fixture.
    services.storageRoot = [this] { return root; };
    services.printers = [] { return bridge::PrinterList{{"QV_PDF", "Office"}, "Office"}; };
    services.machineId = [] { return std::string("ID"); };
    services.machineName = [] { return std::string("Name (Linux X)"); };
    bridge::registerStateCommands(dispatcher, services);
  }
  json call(json request) {
    request["reqId"] = "r";
    // Counted before the dispatch, because the reply may already be there when the wait begins.
    const auto before = channel->scripts().size();
    dispatcher.dispatch(request);
    channel->waitFor(before + 1);  // replies come from the file queue's thread
    const auto scripts = channel->scripts();
    // One request gets one reply; an extra one that has arrived by now fails here.
    EXPECT_EQ(scripts.size(), before + 1);
    return CapturingChannel::parseReply(scripts.back()).second;
  }
  // A file that is missing or cannot be opened gives an empty text, not an error.
  std::string fileText(const std::string& name) {
    std::ifstream in(root / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Members are built in this order and destroyed in reverse: the dispatcher needs the channel to
  // exist first, and the temporary folder goes only after the dispatcher is gone.
  TempFolder temp;
  std::filesystem::path root;
  bridge::Services services;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  bridge::Dispatcher dispatcher{channel};
};

TEST_F(StateCommands, SaveRequestsAndReplies) {
  std::ofstream(root / "config.json") << "{\"old\": 1}";
  struct Case {
    json request;
    json reply;
    bool changesConfig;
  };
  // The first seven rows are refused for a bad file name or for having no data. The last three
  // have data that is neither object nor list: they are answered with ok, yet nothing is written.
  // The length 13 keeps the zero byte and the x after it; without it the name would be a valid
  // "config.json".
  const std::vector<Case> cases = {
      {{{"cmd", "saveFileState"}, {"file", 5}, {"data", {{"a", 1}}}}, {{"ok", false}}, false},
      {{{"cmd", "saveFileState"}, {"data", {{"a", 1}}}}, {{"ok", false}}, false},
      {{{"cmd", "saveFileState"}, {"file", "../config.json"}, {"data", {{"a", 1}}}}, {{"ok", false}}, false},
      {{{"cmd", "saveFileState"}, {"file", "sub/config.json"}, {"data", {{"a", 1}}}}, {{"ok", false}}, false},
      {{{"cmd", "saveFileState"}, {"file", std::string("config.json\0x", 13)}, {"data", {{"a", 1}}}},
       {{"ok", false}},
       false},
      {{{"cmd", "saveFileState"}, {"file", ".."}, {"data", {{"a", 1}}}}, {{"ok", false}}, false},
      {{{"cmd", "saveFileState"}, {"file", "config.json"}}, {{"ok", false}}, false},
      {{{"cmd", "saveFileState"}, {"file", "config.json"}, {"data", "abc"}}, {{"ok", true}}, false},
      {{{"cmd", "saveFileState"}, {"file", "config.json"}, {"data", nullptr}}, {{"ok", true}}, false},
      {{{"cmd", "saveFileState"}, {"file", "config.json"}, {"data", 42}}, {{"ok", true}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.request), c.reply) << c.request.dump();
    // Checked after every request, so a row that did write is named by its own failure.
    EXPECT_EQ(json::parse(fileText("config.json")), json({{"old", 1}})) << c.request.dump();
  }
  // Followed literally, "../config.json" would have put its temporary file in the parent folder.
  EXPECT_FALSE(std::filesystem::exists(root.parent_path() / "config.json.tmp"));
}

TEST_F(StateCommands, SavedFilesArePrettyAndReadBack) {
  const json config = {{"apiUrl", "https://örnek.test/api"}, {"list", {1, 2}}};
  EXPECT_EQ(call({{"cmd", "saveFileState"}, {"file", "config.json"}, {"data", config}}), json({{"ok", true}}));
  EXPECT_EQ(call({{"cmd", "saveFileState"}, {"file", "offline_queue.json"}, {"data", {1, 2, 3}}}),
            json({{"ok", true}}));
  // An empty list is state like any other and replaces the [1, 2, 3] saved just before, as the
  // reply below shows.
  EXPECT_EQ(call({{"cmd", "saveFileState"}, {"file", "offline_queue.json"}, {"data", json::array()}}),
            json({{"ok", true}}));
  // A line break and four spaces before the key show the indented form.
  EXPECT_NE(fileText("config.json").find("\n    \"apiUrl\""), std::string::npos) << fileText("config.json");

  const json state = call({{"cmd", "getSystemState"}});
  const json stateCommands = {"getSystemState",     "saveFileState",    "refreshPrinters",
                              "appendStateJournal", "readStateJournal", "clearStateJournal"};
  // The whole reply is compared, so a member added to it must be added here. The last two have no
  // file yet and show their default, an empty object.
  EXPECT_EQ(state, json({{"ok", true},
                         {"commands", stateCommands},
                         {"machineId", "ID"},
                         {"machineName", "Name (Linux X)"},
                         {"printers", {"QV_PDF", "Office"}},
                         {"defaultPrinter", "Office"},
                         {"appSupportPath", root.string()},
                         {"config", config},
                         {"offlineQueue", json::array()},
                         {"originalsMap", json::object()},
                         {"processedFiles", json::object()}}));
}

// "commands" names the commands with a handler when the question comes, in the table's order
// (documented and added alike), and nothing the table does not hold.
TEST_F(StateCommands, SystemStateNamesTheCommandsHandled) {
  // Asks anew on each use, as the answer depends on the handlers set at that moment.
  const auto names = [this] { return call({{"cmd", "getSystemState"}})["commands"]; };
  EXPECT_EQ(names(), json({"getSystemState", "saveFileState", "refreshPrinters", "appendStateJournal",
                           "readStateJournal", "clearStateJournal"}));
  const bridge::Handler answer = [](const json&, const bridge::Reply& reply) { reply.send({{"ok", true}}); };
  dispatcher.setHandler("findFaces", answer);
  dispatcher.setHandler("scanHotFolder", answer);
  dispatcher.setHandler("noSuchCommand", answer);
  // findFaces was set before scanHotFolder but comes last, so the order is the table's and not
  // that of setting. noSuchCommand has a handler and is still left out.
  EXPECT_EQ(names(), json({"getSystemState", "saveFileState", "refreshPrinters", "scanHotFolder", "appendStateJournal",
                           "readStateJournal", "clearStateJournal", "findFaces"}));
  // A handler alone does not make a command: a name outside the table is answered as unknown.
  EXPECT_EQ(call({{"cmd", "noSuchCommand"}}), json({{"ok", false}, {"error", "Bilinmeyen komut: noSuchCommand"}}));
}

// config.json holds the station key ("Servis anahtarı"): its user's only, also when it was not before;
// the other state files keep the mode they always had.
TEST_F(StateCommands, TheSettingsFileIsReadableByItsUserOnly) {
  ::umask(022);
  std::ofstream(root / "config.json") << "{}";
  // Starts from a file others can read, so the save has to narrow an existing mode and not merely
  // create a new file with the right one.
  std::filesystem::permissions(root / "config.json", std::filesystem::perms(0644));
  const json config = {{"serviceKey", "k3Y"}};
  EXPECT_EQ(call({{"cmd", "saveFileState"}, {"file", "config.json"}, {"data", config}}), json({{"ok", true}}));
  EXPECT_EQ(call({{"cmd", "saveFileState"}, {"file", "offline_queue.json"}, {"data", {1}}}), json({{"ok", true}}));
  struct stat info {};
  ASSERT_EQ(::stat((root / "config.json").c_str(), &info), 0);
  // The mask leaves the permission bits, as st_mode also holds the file's type.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root / "offline_queue.json").c_str(), &info), 0);
  // A new file asked for with 0666 gets 0644 under the umask 022 set above, whatever the umask of
  // the shell that runs the test.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(json::parse(fileText("config.json")), config);
}

TEST_F(StateCommands, ConfigHoldingAListIsReportedAsThatList) {
  std::ofstream(root / "config.json") << "[\"a\"]";
  // 42 is valid JSON but no container, so it is reported as the default, while the list in
  // config.json is passed on as it is.
  std::ofstream(root / "processed_files.json") << "42";
  const json state = call({{"cmd", "getSystemState"}});
  EXPECT_EQ(state["config"], json({"a"}));
  EXPECT_EQ(state["processedFiles"], json::object());
}

// A save must not make the storage folder again: it fails with an error text, and a later read
// still answers, with defaults.
TEST_F(StateCommands, SaveAfterRootWasRemovedAnswersTheFailureAndWritesNothing) {
  std::filesystem::remove_all(root);
  EXPECT_EQ(call({{"cmd", "saveFileState"}, {"file", "config.json"}, {"data", {{"a", 1}}}}),
            json({{"ok", false}, {"error", "Durum dosyası yazılamadı"}}));
  EXPECT_FALSE(std::filesystem::exists(root / "config.json"));
  EXPECT_EQ(call({{"cmd", "getSystemState"}})["config"], json::object());
}

TEST_F(StateCommands, BurstOfSavesLandsInOrderAndAReadAfterThemSeesTheLast) {
  constexpr int kSaves = 200;
  for (int i = 0; i < kSaves; ++i) {
    // Odd numbers go to the queue file and even ones to the other, so two files take turns while
    // the saves are still waiting.
    dispatcher.dispatch({{"reqId", "s" + std::to_string(i)},
                         {"cmd", "saveFileState"},
                         {"file", i % 2 ? "offline_queue.json" : "processed_files.json"},
                         {"data", i % 2 ? json::array({i}) : json({{"last", i}})}});
  }
  // Sent without waiting for the saves, so it sees their result only if reads and writes share one
  // order.
  dispatcher.dispatch({{"reqId", "read"}, {"cmd", "getSystemState"}});
  channel->waitFor(kSaves + 1);
  const auto scripts = channel->scripts();
  ASSERT_EQ(scripts.size(), static_cast<std::size_t>(kSaves + 1));
  for (int i = 0; i < kSaves; ++i) {
    EXPECT_EQ(CapturingChannel::parseReply(scripts[i]), std::make_pair("s" + std::to_string(i), json({{"ok", true}})));
  }
  const auto [reqId, state] = CapturingChannel::parseReply(scripts.back());
  EXPECT_EQ(reqId, "read");
  // Of 0 to 199 the last odd number is 199 and the last even one 198, and each file must hold its
  // own last save.
  EXPECT_EQ(state["offlineQueue"], json::array({kSaves - 1}));
  EXPECT_EQ(state["processedFiles"], json({{"last", kSaves - 2}}));
}

TEST_F(StateCommands, RefreshPrintersDoesNotTouchTheStorageRoot) {
  bool touched = false;
  services.storageRoot = [&] {
    touched = true;
    return root;
  };
  // Compared whole: the printers and the default one, with nothing from the state files.
  EXPECT_EQ(call({{"cmd", "refreshPrinters"}}),
            json({{"ok", true}, {"printers", {"QV_PDF", "Office"}}, {"defaultPrinter", "Office"}}));
  EXPECT_FALSE(touched);
}

TEST(AtomicWrite, FailedWriteLeavesWhatWasThereAndNoTemporaryFile) {
  const auto root = freshRoot("qv-state-failed-write");
  // A folder stands where the file would go: the final rename cannot replace it.
  std::filesystem::create_directories(root / "config.json" / "inside");
  EXPECT_EQ(bridge::writeStateFile(root, "config.json", {{"new", true}}), bridge::SaveOutcome::WriteFailed);
  // The inner folder is still there, so the write did not clear the way by deleting.
  EXPECT_TRUE(std::filesystem::is_directory(root / "config.json" / "inside"));
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    (void)entry;
    ++entries;
  }
  // The one entry is the config.json folder; a temporary file left behind would make it two.
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace qv::testing
