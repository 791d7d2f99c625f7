/*
 * Checks the hot folder scan at three levels: the separate rules for names, times and text, a real
 * temporary folder, and the scanHotFolder command sent through the dispatcher. mixedFolder() and
 * expectedListing() are two halves of one table: makeEntry() writes the first to disk before each
 * HotFolderScan test, and the scan is compared with the second, so a new entry that passes the
 * filters must be added to both. The reply text is held to what the JSON library writes for the
 * same files. Command replies arrive through a recording channel, and those made by a worker must
 * be awaited before the scripts are read.
 */
#include "hotfolder/hot_folder_scan.h"
#include "bridge/dispatcher.h"
#include "hotfolder/hot_folder_commands.h"
#include "temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::hotfolder::HotFolderFile;
using qv::testing::TempFolder;

enum class Kind { File, Folder, LinkToBigPhoto, Fifo };

struct Entry {
  std::string name;
  Kind kind;
  std::int64_t size;  // for files
  timespec mtime;     // for files
};

// The nanoseconds count forward from the seconds, also before 1970, so -5.5 s is written at(-6,
// 500000000).
constexpr timespec at(time_t seconds, long nanoseconds = 0) { return timespec{seconds, nanoseconds}; }

// The gtest ASSERT macros return from the function they stand in, so this helper has to return
// void, and a failure here ends only this entry, not the calling loop.
void makeEntry(const fs::path& folder, const Entry& entry, const fs::path& bigPhoto) {
  const fs::path path = folder / entry.name;
  switch (entry.kind) {
    case Kind::File: {
      // The content is only filler: these files are expected in the listing although no image
      // could be decoded from them, so name, type and size decide.
      qv::testing::writeBytes(path, std::string(static_cast<std::size_t>(entry.size), 'x'));
      // The first time is the access time, the second the modification time. They are set after
      // the write, since writing would move the modification time to now.
      const timespec times[2] = {entry.mtime, entry.mtime};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << entry.name;
      break;
    }
    case Kind::Folder:
      fs::create_directory(path);
      // The inner file has a photo name and a passing size, so a scan that went down into folders
      // would list it and break the expected count.
      qv::testing::writeBytes(path / "inside.jpg", std::string(9000, 'x'));
      break;
    case Kind::LinkToBigPhoto:
      // The target has 50000 bytes, well over the size limit, so a scan that followed the link
      // would report link.jpg. Only its being a link keeps it out.
      fs::create_symlink(bigPhoto, path);
      break;
    case Kind::Fifo:
      // Opening a pipe for reading normally waits for a writer, and there is none here, so a scan
      // that opened its entries could hang on this one.
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
  }
}

// One folder that holds every kind of entry the scan must tell apart.
const std::vector<Entry>& mixedFolder() {
  // Of these 21 entries 12 are expected back. They are not in sorted order, so the order of the
  // result has to come from the scan. No two names differ only in letter case, which lets the
  // folder exist on a file system that ignores case. The accented names are split into two
  // literals because a hex escape takes in every hex digit that follows, and the "a" or "b" after
  // it would be read as part of the number.
  static const std::vector<Entry> entries = {
      {"b.jpg", Kind::File, 5000, at(1700000000)},
      {"A.PNG", Kind::File, 8000, at(1700000001)},
      {".c.jpg", Kind::File, 9000, at(1700000002)},  // hidden
      {"d.gif", Kind::File, 9000, at(1700000003)},   // not a photo extension
      {"e.jpg", Kind::File, 4096, at(1700000004)},   // too small
      {"f.jpg", Kind::File, 4097, at(1700000005)},   // smallest reported
      {"x.jpg", Kind::Folder, 0, at(0)},             // a folder with a photo name
      {"link.jpg", Kind::LinkToBigPhoto, 0, at(0)},  // never followed
      {"pipe.jpg", Kind::Fifo, 0, at(0)},            // not a regular file
      {"photo.final.JPEG", Kind::File, 6000, at(1000, 900000000)},
      {"photo.jpg.part", Kind::File, 6000, at(1700000006)},
      {"IMG_2.jpg", Kind::File, 5000, at(1000, 100000000)},
      {"IMG_10.jpg", Kind::File, 5000, at(1700000007)},
      {"B.webp", Kind::File, 5000, at(1700000008)},
      {"g.WebP", Kind::File, 5000, at(1700000009)},
      {"jpg", Kind::File, 9000, at(1700000010)},  // no extension at all
      {"trailing.", Kind::File, 9000, at(1700000011)},
      {"h.jpeg", Kind::File, 5000, at(-6, 500000000)},  // -5.5 s, before 1970: toward zero
      {"Düğün_01.jpg", Kind::File, 7000, at(1700000012)},
      {"f\xC3\xA9"
       "a.jpg",
       Kind::File, 7000, at(1700000013)},  // "féa", é composed
      {"fe\xCC\x81"
       "b.jpg",
       Kind::File, 7000, at(1700000014)},  // "féb", é as e + accent
  };
  return entries;
}

struct Expected {
  std::string name;
  std::int64_t size;
  std::int64_t mtime;
};

// Code point order of the composed names: upper case before lower case, digits as text,
// non-ASCII letters after all ASCII ones, and é (U+00E9) after "f" whichever way it is written.
const std::vector<Expected>& expectedListing() {
  // Only the order uses the composed form; each name comes back in the spelling it has on disk.
  // Compared as raw bytes, "féb" with its separate accent would come before "féa", because its
  // plain "e" (0x65) is lower than 0xC3.
  static const std::vector<Expected> expected = {
      {"A.PNG", 8000, 1700000001},
      {"B.webp", 5000, 1700000008},
      {"Düğün_01.jpg", 7000, 1700000012},
      {"IMG_10.jpg", 5000, 1700000007},
      {"IMG_2.jpg", 5000, 1000},
      {"b.jpg", 5000, 1700000000},
      {"f.jpg", 4097, 1700000005},
      {"f\xC3\xA9"
       "a.jpg",
       7000, 1700000013},
      {"fe\xCC\x81"
       "b.jpg",
       7000, 1700000014},
      {"g.WebP", 5000, 1700000009},
      {"h.jpeg", 5000, -5},
      {"photo.final.JPEG", 6000, 1000},
  };
  return expected;
}

class HotFolderScan : public ::testing::Test {
 protected:
  void SetUp() override {
    // The link's target lives in a second folder, so it can reach the listing only through
    // link.jpg, and it is written first so that the link does not dangle.
    bigPhoto_ = elsewhere_.path() / "big.jpg";
    qv::testing::writeBytes(bigPhoto_, std::string(50000, 'x'));
    for (const auto& entry : mixedFolder()) makeEntry(folder_.path(), entry, bigPhoto_);
  }

  // gtest builds a new fixture object for each test, so files that one test adds to the folder are
  // not there for the next.
  TempFolder folder_;
  TempFolder elsewhere_;
  fs::path bigPhoto_;
};

TEST_F(HotFolderScan, FiltersAndOrdersARealFolder) {
  const std::vector<HotFolderFile> files = qv::hotfolder::scanHotFolder(folder_.str());
  const auto& expected = expectedListing();
  // Has to stop the test on a mismatch, as the loop below indexes both lists by the same number.
  ASSERT_EQ(files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(files[i].name, expected[i].name);
    EXPECT_EQ(files[i].path, folder_.str() + "/" + expected[i].name);
    EXPECT_EQ(files[i].size, expected[i].size);
    EXPECT_EQ(files[i].mtime, expected[i].mtime);
  }
}

TEST_F(HotFolderScan, PathGetsExactlyOneSeparator) {
  const auto files = qv::hotfolder::scanHotFolder(folder_.str() + "/");
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].path, folder_.str() + "/A.PNG");
}

// The reply as the JSON writer gives it for the documented document: what the directly written
// text must match byte for byte.
std::string referenceReply(const std::vector<HotFolderFile>& files) {
  // The JSON library keeps object keys sorted, so the order written here does not matter: the text
  // comes out as mtime, name, path, sig, size, with "files" before "ok". The directly written
  // reply must follow that order.
  json list = json::array();
  for (const auto& file : files) {
    list.push_back({{"name", file.name},
                    {"path", file.path},
                    {"size", file.size},
                    {"mtime", file.mtime},
                    {"sig", qv::hotfolder::fileSignature(file.name, file.size)}});
  }
  return json{{"ok", true}, {"files", std::move(list)}}.dump();
}

TEST_F(HotFolderScan, ReplyTextOfARealFolderIsWhatTheJsonWriterGives) {
  const auto files = qv::hotfolder::scanHotFolder(folder_.str());
  ASSERT_EQ(files.size(), expectedListing().size());
  EXPECT_EQ(qv::hotfolder::scanReplyText(files), referenceReply(files));
}

TEST_F(HotFolderScan, NameThatIsNotUtf8IsLeftOutAndTheReplyStillWrites) {
  qv::testing::writeBytes(folder_.path() / "bad\xFF.jpg", std::string(9000, 'x'));
  const auto files = qv::hotfolder::scanHotFolder(folder_.str());
  // The parser rejects text that is not valid UTF-8, so a bad name that slipped into the reply
  // would already throw here. The unchanged count shows that only the bad name was dropped.
  const json payload = json::parse(qv::hotfolder::scanReplyText(files));
  EXPECT_EQ(payload["files"].size(), expectedListing().size());
  EXPECT_NO_THROW((void)payload.dump());
}

// The photo in the folder has a valid name and a passing size, but its full path would carry the
// bad byte of the folder, so nothing is listed.
TEST_F(HotFolderScan, FolderPathThatIsNotUtf8GivesNothing) {
  const fs::path odd = folder_.path() / "odd\xFF";
  fs::create_directory(odd);
  qv::testing::writeBytes(odd / "a.jpg", std::string(9000, 'x'));
  EXPECT_TRUE(qv::hotfolder::scanHotFolder(odd.string()).empty());
}

TEST(HotFolderScanRules, ReplyEntriesHaveExactlyFiveKeysAndTheSignature) {
  const std::string text = qv::hotfolder::scanReplyText({{"A.PNG", "/h/A.PNG", 8000, 1000}});
  // The parsed comparison ignores the order of keys; the text comparison after it fixes that order
  // too.
  EXPECT_EQ(json::parse(text), json::parse(R"({"ok":true,"files":[
      {"name":"A.PNG","path":"/h/A.PNG","size":8000,"mtime":1000,"sig":"A.PNG_8000"}]})"));
  EXPECT_EQ(text,
            R"({"files":[{"mtime":1000,"name":"A.PNG","path":"/h/A.PNG","sig":"A.PNG_8000","size":8000}],"ok":true})");
  EXPECT_EQ(qv::hotfolder::scanReplyText({}), R"({"files":[],"ok":true})");
}

// Every character a file name may hold that JSON must escape, and the ones it must leave alone.
TEST(HotFolderScanRules, ReplyTextEscapesAsTheJsonWriterDoes) {
  std::string controls;
  // Starts at 1 because a file name cannot hold a zero byte.
  for (int c = 1; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  // Sizes and times are part of the check: one size is over 32 bits, another is the largest signed
  // 64-bit value, and times may be negative. The slash, the 0x7f character and the non-ASCII
  // letters are among those the JSON writer leaves unescaped.
  const std::vector<HotFolderFile> files = {
      {"a\"b.jpg", "/h/a\"b.jpg", 5000, 0},
      {"back\\slash.jpg", "/h\\x/back\\slash.jpg", 5001, -5},
      {controls + ".jpg", "/h/" + controls + ".jpg", 5002, 1700000000},
      {"\x7f del.png", "/h/\x7f del.png", 5003, 1},
      {"Düğün İş ğ.jpeg", "/Çekim/Düğün İş ğ.jpeg", 5000000000LL, 2},
      {"\u2028\u2029 \U0001F4F7.webp", "/h/\u2028\u2029 \U0001F4F7.webp", 9223372036854775807LL,
       -9223372036854775807LL},
      {"</script>.jpg", "/h/</script>.jpg", 4097, 3},
  };
  EXPECT_EQ(qv::hotfolder::scanReplyText(files), referenceReply(files));
}

TEST(HotFolderScanRules, SignatureUsesTheFullSixtyFourBitSize) {
  EXPECT_EQ(qv::hotfolder::fileSignature("DSC_0001.JPG", 8000), "DSC_0001.JPG_8000");
  // Cut to 32 bits, 5000000000 would become 705032704 and give the file another signature.
  EXPECT_EQ(qv::hotfolder::fileSignature("big.jpg", 5000000000LL), "big.jpg_5000000000");
}

TEST(HotFolderScanRules, WholeSecondsAreCutTowardZero) {
  struct Case {
    timespec time;
    std::int64_t seconds;
  };
  // With a fraction before 1970 the seconds field alone is one too low: at(-6, 500000000) is -5.5
  // s and must give -5. Without a fraction nothing is added, so at(-6, 0) stays -6.
  const Case cases[] = {
      {at(1000, 900000000), 1000}, {at(1000, 100000000), 1000}, {at(0, 0), 0}, {at(-6, 500000000), -5}, {at(-6, 0), -6},
      {at(1000, 0), 1000}};
  for (const auto& c : cases) EXPECT_EQ(qv::hotfolder::wholeSecondsTowardZero(c.time), c.seconds);
}

// Trailing slashes are reduced to the one separator, however many there are, and the root keeps
// its only slash instead of giving "//c.jpg" or a relative path.
TEST(HotFolderScanRules, JoinsOnePathComponent) {
  EXPECT_EQ(qv::hotfolder::joinPathComponent("/a/b", "c.jpg"), "/a/b/c.jpg");
  EXPECT_EQ(qv::hotfolder::joinPathComponent("/a/b//", "c.jpg"), "/a/b/c.jpg");
  EXPECT_EQ(qv::hotfolder::joinPathComponent("/", "c.jpg"), "/c.jpg");
}

TEST(HotFolderScanRules, FolderThatCannotBeListedGivesNothing) {
  TempFolder temp;
  qv::testing::writeBytes(temp.path() / "plain.jpg", std::string(9000, 'x'));
  // An empty path, a missing folder and a plain file all end in an empty list, with no exception,
  // so a caller cannot tell them from a folder without photos.
  for (const std::string& folder : {std::string(), temp.str() + "/missing", temp.str() + "/plain.jpg"}) {
    EXPECT_TRUE(qv::hotfolder::scanHotFolder(folder).empty()) << folder;
  }
}

TEST(HotFolderScanRules, ExtraExtensionsAreOnlyHeicHeifAndRawTextsInAList) {
  struct Case {
    json request;
    bool heic;
    bool heif;
    bool raw;
  };
  // Texts must match exactly: another letter case, a leading dot or a space makes them count for
  // nothing. An unusable item does not spoil the rest of the list, as "heif" after a number, a
  // null, a nested list and an object shows. A bare text, an object or true in place of the list
  // gives no extras, and neither does a request that is itself a list.
  const Case cases[] = {
      {json{{"path", "/h"}}, false, false, false},
      {json{{"alsoExtensions", json::array({"heic"})}}, true, false, false},
      {json{{"alsoExtensions", json::array({"heif", "heic"})}}, true, true, false},
      {json{{"alsoExtensions", json::array({"HEIC", "gif", "tif", "", "jpg", ".heic", "heic "})}}, false, false, false},
      {json{{"alsoExtensions", json::array({42, nullptr, json::array({"heic"}), json{{"heic", true}}, "heif"})}}, false,
       true, false},
      {json{{"alsoExtensions", "heic"}}, false, false, false},
      {json{{"alsoExtensions", json{{"0", "heic"}}}}, false, false, false},
      {json{{"alsoExtensions", true}}, false, false, false},
      {json::array({"heic"}), false, false, false},
      {json{{"alsoExtensions", json::array({"raw"})}}, false, false, true},
      {json{{"alsoExtensions", json::array({"heic", "raw", "heif"})}}, true, true, true},
      {json{{"alsoExtensions", json::array({"RAW", "cr2", "nef", " raw"})}}, false, false, false},
      {json{{"alsoExtensions", "raw"}}, false, false, false},
  };
  for (const auto& c : cases) {
    const auto extra = qv::hotfolder::extraExtensionsOf(c.request);
    EXPECT_EQ(extra.heic, c.heic) << c.request.dump();
    EXPECT_EQ(extra.heif, c.heif) << c.request.dump();
    EXPECT_EQ(extra.raw, c.raw) << c.request.dump();
  }
}

TEST(HotFolderScanRules, ExtraExtensionsWidenTheNameFilterInAnyLetterCase) {
  // The braces fill heic first and heif second, following the order of the members, so reordering
  // the struct would change what these values mean.
  const qv::hotfolder::ExtraExtensions none, heicOnly{true, false}, both{true, true};
  struct Case {
    const char* name;
    bool withNone;
    bool withHeicOnly;
    bool withBoth;
  };
  // The extras widen only the set of extensions. The leading dot still hides a file, the whole
  // last extension must match ("x.heics" and "x.hei" fail), and "heic" alone is a name without an
  // extension.
  const Case cases[] = {
      {"IMG_0001.HEIC", false, true, true}, {"a.heif", false, false, true},   {"b.HeIf", false, false, true},
      {"a.jpg", true, true, true},          {"b.txt", false, false, false},   {".IMG_0002.HEIC", false, false, false},
      {"heic", false, false, false},        {"x.heics", false, false, false}, {"x.heic.part", false, false, false},
      {"x.hei", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::hotfolder::isScanCandidateName(c.name, none), c.withNone) << c.name;
    EXPECT_EQ(qv::hotfolder::isScanCandidateName(c.name, heicOnly), c.withHeicOnly) << c.name;
    EXPECT_EQ(qv::hotfolder::isScanCandidateName(c.name, both), c.withBoth) << c.name;
  }
}

// Through the dispatcher, with the worker pool replying.
class ScanCommand : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so the channel must stay above the
  // dispatcher that is given it.
  std::shared_ptr<qv::testing::RecordingChannel> channel_ = std::make_shared<qv::testing::RecordingChannel>();
  qv::bridge::Dispatcher dispatcher_{channel_};
  qv::bridge::Services services_;
  void SetUp() override { qv::hotfolder::registerHotFolderCommands(dispatcher_, services_); }
};

TEST_F(ScanCommand, UnusablePathIsAnsweredAtOnceWithAnEmptyList) {
  const char* requests[] = {
      R"({"reqId":"r","cmd":"scanHotFolder"})", R"({"reqId":"r","cmd":"scanHotFolder","path":""})",
      R"({"reqId":"r","cmd":"scanHotFolder","path":42})", R"({"reqId":"r","cmd":"scanHotFolder","path":["/tmp"]})"};
  std::size_t replies = 0;
  for (const char* request : requests) {
    dispatcher_.dispatchText(request);
    // Already there when the dispatcher returns: no work was handed to a worker.
    const auto scripts = channel_->scripts();
    // Counting up inside the check demands exactly one more reply for each request.
    ASSERT_EQ(scripts.size(), ++replies) << request;
    EXPECT_EQ(scripts.back(), R"(window.__qvNativeReply && window.__qvNativeReply("r", {"files":[],"ok":true});)");
  }
}

TEST_F(ScanCommand, MissingFolderAndRealFolderAreAnsweredFromTheWorker) {
  TempFolder temp;
  qv::testing::writeBytes(temp.path() / "DSC_0001.JPG", std::string(8000, 'x'));
  dispatcher_.dispatch({{"reqId", "missing"}, {"cmd", "scanHotFolder"}, {"path", temp.str() + "/nope"}});
  dispatcher_.dispatch({{"reqId", "real"}, {"cmd", "scanHotFolder"}, {"path", temp.str()}});
  // Both replies must be in before the scripts are read. They may arrive in either order, so the
  // loop tells them apart by request id and not by position.
  ASSERT_TRUE(channel_->waitFor(2));
  for (const auto& script : channel_->scripts()) {
    const json arguments = qv::testing::replyArguments(script);
    ASSERT_TRUE(arguments.is_array()) << script;
    const json& payload = arguments[1];
    EXPECT_EQ(payload["ok"], true);
    if (arguments[0] == "missing") {
      // A missing folder is answered with ok true and an empty list, the same as an unusable path.
      EXPECT_EQ(payload["files"], json::array());
    } else {
      ASSERT_EQ(payload["files"].size(), 1u);
      EXPECT_EQ(payload["files"][0]["sig"], "DSC_0001.JPG_8000");
      EXPECT_EQ(payload["files"][0]["path"], temp.str() + "/DSC_0001.JPG");
    }
  }
}

// The same real folder scanned with and without `alsoExtensions`: without it (or with nothing
// usable in it) the reply is the documented one to the byte; with it, HEIC/HEIF photos join in scan
// order under the same filters.
TEST_F(ScanCommand, AlsoExtensionsAddHeicHeifAndRawPhotosAndNothingElse) {
  TempFolder temp;
  for (const char* name : {"IMG_0001.HEIC", "a.heif", "a.jpg", "b.txt", "c.Heic", ".hidden.heic", "x.heics",
                           "IMG_0002.CR3", "d.nef", "e.Dng", "f.crw", ".g.arw"}) {
    qv::testing::writeBytes(temp.path() / name, std::string(6000, 'x'));
  }
  // Exactly 4096 bytes is still too small, so this file stays out even when "heic" is asked for,
  // like the folder and the link made next.
  qv::testing::writeBytes(temp.path() / "small.heic", std::string(4096, 'x'));
  fs::create_directory(temp.path() / "folder.heic");
  // The link points to a photo in the same folder, so following it would add a link.heic entry to
  // the listing.
  fs::create_symlink(temp.path() / "a.heif", temp.path() / "link.heic");

  const std::vector<std::string> documented = {"a.jpg"};
  struct Case {
    json alsoExtensions;  // null: no member at all
    std::vector<std::string> names;
  };
  // The first case has to stay first, because its reply becomes the reference for the later ones.
  // With "raw" the files .CR3, .nef and .Dng join in any letter case, while f.crw does not and
  // .g.arw stays hidden.
  const Case cases[] = {
      {nullptr, documented},
      {json::array(), documented},
      {json::array({"heic", "heif"}), {"IMG_0001.HEIC", "a.heif", "a.jpg", "c.Heic"}},
      {json::array({"heif"}), {"a.heif", "a.jpg"}},
      {json::array({"raw"}), {"IMG_0002.CR3", "a.jpg", "d.nef", "e.Dng"}},
      {json::array({"raw", "heic"}), {"IMG_0001.HEIC", "IMG_0002.CR3", "a.jpg", "c.Heic", "d.nef", "e.Dng"}},
      {json::array({"heic", "txt", "gif", "HEIF"}), {"IMG_0001.HEIC", "a.jpg", "c.Heic"}},
      {json::array({7, true, nullptr, json::array({"heic"})}), documented},
      {"heic", documented},
      {json{{"heic", true}}, documented},
  };
  std::string documentedReply;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    json request = {{"reqId", "r" + std::to_string(i)}, {"cmd", "scanHotFolder"}, {"path", temp.str()}};
    if (!c.alsoExtensions.is_null()) request["alsoExtensions"] = c.alsoExtensions;
    dispatcher_.dispatch(request);
    // One request is sent at a time and its reply awaited, so the last script belongs to this
    // case. After case 0 one reply is expected, after case 1 two, and so on.
    ASSERT_TRUE(channel_->waitFor(i + 1)) << request.dump();
    const std::string script = channel_->scripts().back();
    const json payload = qv::testing::replyArguments(script)[1];
    std::vector<std::string> names;
    for (const auto& file : payload["files"]) {
      // The name is stored first because the two checks below read it back with names.back().
      names.push_back(file["name"]);
      EXPECT_EQ(file["path"], temp.str() + "/" + names.back());
      EXPECT_EQ(file["sig"], names.back() + "_6000");
    }
    EXPECT_EQ(names, c.names) << request.dump();
    // Request ids differ from case to case ("r0", "r1"), so the text is compared from the first
    // comma, which comes right after the id. What remains is the payload and the end of the call.
    if (i == 0) documentedReply = script.substr(script.find(','));
    // Cases with no usable extra must repeat the reference byte for byte, not merely list the same
    // names.
    if (c.names == documented) {
      EXPECT_EQ(script.substr(script.find(',')), documentedReply) << request.dump();
    }
  }
}

}  // namespace
