// The journals beside the state files: their rules, and the three commands through the dispatcher.

#include "bridge/state_journal.h"
#include "bridge/dispatcher.h"
#include "bridge/state_commands.h"
#include "capturing_channel.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace qv::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(StateJournal, OnlyPlainNamesEndingInJournal) {
  // At least one character must stand before the suffix, so ".journal" alone is refused. The
  // explicit length 10 keeps the NUL inside the last name, which would otherwise shrink to "x" and
  // be refused merely for lacking the suffix.
  const std::pair<std::string, bool> cases[] = {
      {"processed_files.journal", true}, {"x.journal", true},           {".journal", false},
      {"journal", false},                {"processed_files.json", false}, {"config.json", false},
      {"a/b.journal", false},            {"../x.journal", false},        {"", false},
      {"x.journal.tmp", false},          {std::string("x\0.journal", 10), false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(bridge::isJournalName(name), ok) << name;
}

TEST(StateJournal, LinesThatAreNotWholeObjectsAreSkipped) {
  // lines holds the objects that parsed, in file order, and skipped counts the non-blank lines
  // that did not give one. Blank lines appear in neither.
  struct Case {
    const char* what;
    std::string bytes;
    json lines;
    std::size_t skipped;
  };
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // Each line is judged by itself, so damage stays within its line: in the row with later appends,
  // the first line is lost and "b" survives. The four values [1], 42, "x" and null are valid JSON
  // but not objects, giving skipped 4. A last line without a break still counts if it is complete.
  const Case cases[] = {
      {"empty file", "", json::array(), 0},
      {"two lines", "{\"k\":\"a\",\"v\":1}\n{\"k\":\"b\",\"d\":true}\n",
       json::array({{{"k", "a"}, {"v", 1}}, {{"k", "b"}, {"d", true}}}), 0},
      {"last line cut off", "{\"k\":\"a\"}\n{\"k\":\"b\",\"v\":{\"pa", json::array({{{"k", "a"}}}), 1},
      {"cut-off line followed by later appends", "{\"k\":\"a\",\"v\n{\"k\":\"b\"}\n", json::array({{{"k", "b"}}}), 1},
      {"empty lines", "\n\n{\"k\":\"a\"}\n\n", json::array({{{"k", "a"}}}), 0},
      {"no final line break", "{\"k\":\"a\"}", json::array({{{"k", "a"}}}), 0},
      {"values that are not objects", "[1]\n42\n\"x\"\nnull\n{\"k\":1}\n", json::array({{{"k", 1}}}), 4},
      {"too deep", deep + "\n{\"k\":2}\n", json::array({{{"k", 2}}}), 1},
      {"not UTF-8", "{\"k\":\"\xff\"}\n{\"k\":3}\n", json::array({{{"k", 3}}}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto contents = bridge::parseJournal(c.bytes);
    EXPECT_EQ(contents.lines, c.lines);
    EXPECT_EQ(contents.skipped, c.skipped);
    // The byte count covers the whole input, including skipped and blank lines.
    EXPECT_EQ(contents.bytes, c.bytes.size());
  }
}

class JournalCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.path();
    services.storageRoot = [this] { return root; };
    bridge::registerStateCommands(dispatcher, services);
  }
  // The reply may come from another thread, so the last script is read only after the count has
  // grown by one.
  json call(json request) {
    request["reqId"] = "r";
    const auto before = channel->scripts().size();
    dispatcher.dispatch(request);
    channel->waitFor(before + 1);
    return CapturingChannel::parseReply(channel->scripts().back()).second;
  }
  json append(const std::string& file, const json& lines) {
    return call({{"cmd", "appendStateJournal"}, {"file", file}, {"lines", lines}});
  }
  json read(const std::string& file) { return call({{"cmd", "readStateJournal"}, {"file", file}}); }

  TempFolder temp;
  fs::path root;
  bridge::Services services;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  bridge::Dispatcher dispatcher{channel};
};

TEST_F(JournalCommands, AppendsAreReadBackInOrderAndClearEmptiesTheJournal) {
  const json first = json::array({{{"k", "/foto/DSC_1.JPG|DSC_1.JPG_10"}, {"v", {{"photoId", 1}, {"name", "Ç ş"}}}}});
  const json second = json::array({{{"k", "a"}, {"d", true}}, {{"k", "b"}, {"v", "line\nbreak"}}});
  EXPECT_EQ(append("p.journal", first), json({{"ok", true}}));
  // An empty list is a valid append that adds nothing, not even a blank line, as the line count
  // below confirms.
  EXPECT_EQ(append("p.journal", json::array()), json({{"ok", true}}));
  EXPECT_EQ(append("p.journal", second), json({{"ok", true}}));

  const json got = read("p.journal");
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["lines"], json::array({first[0], second[0], second[1]}));
  EXPECT_EQ(got["skipped"], 0);
  // Compared with the size on disk, so the reported number must describe the file itself.
  EXPECT_EQ(got["bytes"], fs::file_size(root / "p.journal"));
  // One line per value: the text's line break travels escaped.
  const std::string text = readBytes(root / "p.journal");
  // The appends hold 1, 0 and 2 values, which makes 3 lines. A raw break inside "line\nbreak"
  // would raise the count to 4 and split that value into two unreadable pieces.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

  EXPECT_EQ(call({{"cmd", "clearStateJournal"}, {"file", "p.journal"}}), json({{"ok", true}}));
  // A cleared journal and one that never existed give the same reply, so a caller needs no special
  // case for the first start.
  EXPECT_EQ(read("p.journal"), json({{"ok", true}, {"lines", json::array()}, {"skipped", 0}, {"bytes", 0}}));
  EXPECT_EQ(read("missing.journal"), json({{"ok", true}, {"lines", json::array()}, {"skipped", 0}, {"bytes", 0}}));
}

TEST_F(JournalCommands, AnAppendAfterALineCutShortStartsALineOfItsOwn) {
  // The file ends in the middle of a value with no line break, as after an interrupted write. Were
  // the next append joined directly to it, "c" would become part of the damaged line and be lost
  // with it.
  writeBytes(root / "q.journal", "{\"k\":\"a\"}\n{\"k\":\"b\",\"v\":{\"pa");
  EXPECT_EQ(append("q.journal", json::array({{{"k", "c"}}})), json({{"ok", true}}));
  const json got = read("q.journal");
  EXPECT_EQ(got["lines"], json::array({{{"k", "a"}}, {{"k", "c"}}}));
  // Just the cut-off line is counted; the break that separates it from "c" adds no skipped line.
  EXPECT_EQ(got["skipped"], 1);
}

TEST_F(JournalCommands, RequestsThatCannotBeAppendedAreRefusedAndWriteNothing) {
  writeBytes(root / "config.json", "{\"old\": 1}");
  const json refused = {{"ok", false}, {"error", "Eksik veri"}};
  // Three kinds of request are refused with the same reply: a file name that is not a plain
  // journal name, lines that are absent or not a list, and a list with an element that is not an
  // object. In the mixed list the first element is valid, yet it must not be written either.
  const json cases[] = {
      {{"cmd", "appendStateJournal"}, {"file", "config.json"}, {"lines", json::array({{{"k", 1}}})}},
      {{"cmd", "appendStateJournal"}, {"file", "../x.journal"}, {"lines", json::array({{{"k", 1}}})}},
      {{"cmd", "appendStateJournal"}, {"file", 5}, {"lines", json::array({{{"k", 1}}})}},
      {{"cmd", "appendStateJournal"}, {"file", "x.journal"}},
      {{"cmd", "appendStateJournal"}, {"file", "x.journal"}, {"lines", {{"k", 1}}}},
      {{"cmd", "appendStateJournal"}, {"file", "x.journal"}, {"lines", json::array({1, 2})}},
      {{"cmd", "appendStateJournal"}, {"file", "x.journal"}, {"lines", json::array({{{"k", 1}}, "text"})}},
      {{"cmd", "readStateJournal"}, {"file", "config.json"}},
      {{"cmd", "readStateJournal"}},
      {{"cmd", "clearStateJournal"}, {"file", "config.json"}},
      {{"cmd", "clearStateJournal"}, {"file", "a/x.journal"}},
  };
  for (const auto& request : cases) EXPECT_EQ(call(request), refused) << request.dump();
  // The state file was named in append, read and clear requests, so its unchanged bytes show that
  // none of them reached it.
  EXPECT_EQ(readBytes(root / "config.json"), "{\"old\": 1}");
  // The requests with a valid name but bad lines must be refused before the journal is created.
  EXPECT_FALSE(fs::exists(root / "x.journal"));
}

TEST_F(JournalCommands, AFailedAppendIsReportedAndLeavesTheJournalAsItWas) {
  // A folder stands where the journal would go.
  fs::create_directories(root / "f.journal" / "inside");
  EXPECT_EQ(append("f.journal", json::array({{{"k", 1}}})),
            json({{"ok", false}, {"error", "Durum dosyası yazılamadı"}}));
  EXPECT_TRUE(fs::is_directory(root / "f.journal" / "inside"));
  // Reading is tolerant where appending is not: a folder in the journal's place reads as an empty
  // list.
  EXPECT_EQ(read("f.journal")["lines"], json::array());
}

}  // namespace
}  // namespace qv::testing
