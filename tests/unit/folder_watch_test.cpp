/*
 * Checks the hot folder watch from the request it is given to the events it posts for the page.
 * The rules are tried as plain functions. The other tests watch real folders: FolderWatch posts
 * scripts to a recording channel, and eventsIn parses them back into JSON. Events arrive through
 * the default main context, so a test has to pump that loop after touching files, and pump a
 * little longer before it may claim that an event did not come. The last test lets writers work
 * beside the loop and prepares the photo at each "complete" event.
 */
#include "hotfolder/folder_watch.h"
#include "hotfolder/folder_watch_inotify.h"
#include "prepare/photo_prepare_vips.h"
#include "temp_folder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::hotfolder::FolderChange;

TEST(FolderWatchRules, RequestIsAnAbsoluteFolderOrEmpty) {
  // An empty text and no value are different results: "" is an accepted request with an empty
  // path, while nullopt marks a refused one. The NUL case gives its length, 4, by hand so that the
  // text isn't cut at the NUL.
  const std::pair<json, std::optional<std::string>> cases[] = {
      {json{{"path", "/home/foto/Canlı Çekim"}}, "/home/foto/Canlı Çekim"},
      {json{{"path", ""}}, ""},
      {json{{"path", "Canli"}}, std::nullopt},
      {json{{"path", std::string("/a\0b", 4)}}, std::nullopt},
      {json{{"path", 7}}, std::nullopt},
      {json{{"path", nullptr}}, std::nullopt},
      {json::object(), std::nullopt},
      {json::array({"/a"}), std::nullopt},
  };
  for (const auto& [request, expected] : cases) {
    const auto checked = qv::hotfolder::checkWatchRequest(request);
    EXPECT_EQ(checked.path, expected) << request.dump();
    if (!expected) {
      EXPECT_EQ(checked.refusal, (json{{"ok", false}, {"error", "Eksik veri"}}));
    }
  }
}

TEST(FolderWatchRules, AlsoExtensionsAreReadAsTheScanReadsThem) {
  const auto both =
      qv::hotfolder::checkWatchRequest(json{{"path", "/h"}, {"alsoExtensions", json::array({"heif", "heic", "gif"})}});
  // "gif" is passed over without refusing the request or disturbing the two extensions beside it.
  EXPECT_TRUE(both.extra.heic && both.extra.heif);
  // A bare text in place of a list turns nothing on, yet the path is still accepted.
  const auto none = qv::hotfolder::checkWatchRequest(json{{"path", "/h"}, {"alsoExtensions", "heic"}});
  EXPECT_FALSE(none.extra.heic || none.extra.heif);
  EXPECT_EQ(none.path, "/h");
  // A refused request stays refused whatever it adds.
  EXPECT_FALSE(qv::hotfolder::checkWatchRequest(json{{"path", "rel"}, {"alsoExtensions", json::array({"heic"})}})
                   .path.has_value());
}

TEST(FolderWatchRules, EventCarriesTheScansSignature) {
  // The folder's closing slash must not be doubled in the path. The signature is the name, an
  // underscore and the size: "DSC_0001.JPG" with 8000 bytes gives "DSC_0001.JPG_8000".
  EXPECT_EQ(qv::hotfolder::folderEventPayload("/h/Canli/", "DSC_0001.JPG", FolderChange::Closed, 8000),
            (json{{"name", "DSC_0001.JPG"},
                  {"path", "/h/Canli/DSC_0001.JPG"},
                  {"event", "closed"},
                  {"size", 8000},
                  {"sig", "DSC_0001.JPG_8000"}}));
  // Without a size the event still has both fields, as 0 and an empty signature, so a deleted file
  // can't be matched to a version of itself.
  EXPECT_EQ(qv::hotfolder::folderEventPayload("/h", "b.jpg", FolderChange::Deleted, std::nullopt),
            (json{{"name", "b.jpg"}, {"path", "/h/b.jpg"}, {"event", "deleted"}, {"size", 0}, {"sig", ""}}));
  // "mtime" is present only when a time was passed; the two payloads above have no such key.
  EXPECT_EQ(qv::hotfolder::folderEventPayload("/h", "c.jpg", FolderChange::Complete, 8000, 1766000000),
            (json{{"name", "c.jpg"},
                  {"path", "/h/c.jpg"},
                  {"event", "complete"},
                  {"size", 8000},
                  {"mtime", 1766000000},
                  {"sig", "c.jpg_8000"}}));
  // A quote in a file name must stay escaped, or it would end the string early inside the script.
  EXPECT_EQ(*qv::hotfolder::folderEventScript(json{{"name", "a\"b.jpg"}}),
            R"(window.__qvHotFolderEvent && window.__qvHotFolderEvent({"name":"a\"b.jpg"});)");
}

// The events posted so far, parsed back from their scripts.
std::vector<json> eventsIn(qv::testing::RecordingChannel& channel) {
  std::vector<json> events;
  const std::string prefix = "window.__qvHotFolderEvent && window.__qvHotFolderEvent(";
  for (const auto& script : channel.scripts()) {
    // rfind with position 0 tests whether the script starts with the prefix; scripts of another
    // kind are skipped.
    if (script.rfind(prefix, 0) != 0) continue;
    // The 2 taken off is the closing ");". For a script of the prefix followed by "{});" this
    // leaves "{}".
    events.push_back(json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2)));
  }
  return events;
}

// Expects "name" and "event" in each entry, because reading a missing key of a const json is not
// allowed.
bool hasEvent(const std::vector<json>& events, const std::string& name, const std::string& kind) {
  return std::any_of(events.begin(), events.end(),
                     [&](const json& e) { return e["name"] == name && e["event"] == kind; });
}

// Runs the default main context (where the monitor delivers) until `done` or a timeout.
template <typename Done>
bool pumpUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  // A steady clock, so a change of the system time can't shorten or stretch the wait.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // FALSE keeps the call from blocking. The loop runs until nothing is ready, so `done` sees all
    // that has been delivered by then.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, for something that came true during the final sleep.
  return done();
}

// The condition never holds, so the full time is spent delivering events. Used before checks that
// something was not reported.
void pumpFor(std::chrono::milliseconds time) {
  pumpUntil([] { return false; }, time);
}

// Both folders lie under one temporary root, so a rename from "elsewhere" into "hot" is a true
// move within one disk and not a copy. The channel outlives a change of folder, so its scripts
// pile up over the whole test.
class FolderWatchEvents : public ::testing::Test {
 protected:
  fs::path hot() const { return root_.path() / "hot"; }
  void SetUp() override {
    fs::create_directory(hot());
    fs::create_directory(root_.path() / "elsewhere");
  }
  qv::testing::TempFolder root_;
  std::shared_ptr<qv::testing::RecordingChannel> channel_ = std::make_shared<qv::testing::RecordingChannel>();
};

TEST_F(FolderWatchEvents, ReportsCloseMovesAndDeletesOfPhotos) {
  qv::hotfolder::FolderWatch watch(channel_);
  ASSERT_TRUE(watch.watch(hot().string()));

  // Written straight under its final name, so it is the close that reports it.
  qv::testing::writeBytes(hot() / "written.jpg", std::string(5000, 'w'));
  // The temporary name is no photo's name. The rename inside the watched folder must count as
  // moved in, like the move from the other folder below.
  qv::testing::writeBytes(hot() / "renamed.jpg.tmp", std::string(6000, 'r'));
  fs::rename(hot() / "renamed.jpg.tmp", hot() / "renamed.jpg");
  qv::testing::writeBytes(root_.path() / "elsewhere" / "moved.png", std::string(7000, 'm'));
  fs::rename(root_.path() / "elsewhere" / "moved.png", hot() / "moved.png");
  // This file, the text file and the folder named like a photo must give no event at all; the list
  // of allowed names below would catch them.
  qv::testing::writeBytes(hot() / ".hidden.jpg", std::string(5000, 'h'));
  qv::testing::writeBytes(hot() / "notes.txt", std::string(5000, 'n'));
  fs::create_directory(hot() / "folder.jpg");
  // Removed again before the loop is pumped, so its deletion is what the test waits for.
  qv::testing::writeBytes(hot() / "gone.webp", std::string(5000, 'g'));
  fs::remove(hot() / "gone.webp");

  ASSERT_TRUE(pumpUntil([&] {
    const auto events = eventsIn(*channel_);
    return hasEvent(events, "written.jpg", "closed") && hasEvent(events, "renamed.jpg", "movedIn") &&
           hasEvent(events, "moved.png", "movedIn") && hasEvent(events, "gone.webp", "deleted");
  })) << channel_->scripts().size()
      << " scripts";
  // The wait ends as soon as the four wanted events are there. The extra time lets unwanted ones
  // and the "complete" events arrive too.
  pumpFor(std::chrono::milliseconds(300));

  for (const auto& e : eventsIn(*channel_)) {
    const std::string name = e["name"];
    EXPECT_TRUE(name == "written.jpg" || name == "renamed.jpg" || name == "moved.png" || name == "gone.webp") << e;
    EXPECT_EQ(e["path"], (hot() / name).string());
    if (e["event"] == "closed" || e["event"] == "movedIn") {
      // The files no longer change at this point, so their size on disk is the one the event must
      // have carried.
      EXPECT_EQ(e["sig"], name + "_" + std::to_string(fs::file_size(hot() / name))) << e;
    }
    if (e["event"] == "deleted") {
      EXPECT_EQ(e["sig"], "") << e;
    }
    if (e["event"] == "complete") {
      // A file that is already gone must not be offered to the page as ready.
      EXPECT_NE(name, "gone.webp");
      EXPECT_TRUE(e["mtime"].is_number_integer()) << e;
    }
  }
  // A file known whole is announced as such right after its close or its move.
  const auto events = eventsIn(*channel_);
  for (const char* name : {"written.jpg", "renamed.jpg", "moved.png"})
    EXPECT_TRUE(hasEvent(events, name, "complete")) << name;
}

TEST_F(FolderWatchEvents, NextFolderReplacesTheFirstAndStopEndsTheEvents) {
  qv::hotfolder::FolderWatch watch(channel_);
  ASSERT_TRUE(watch.watch(hot().string()));
  ASSERT_TRUE(watch.watch((root_.path() / "elsewhere").string()));
  // Written before "new.jpg", so by the time the new file is reported, and 300 ms later, an event
  // for the old folder would have shown up.
  qv::testing::writeBytes(hot() / "old.jpg", std::string(5000, 'o'));
  qv::testing::writeBytes(root_.path() / "elsewhere" / "new.jpg", std::string(5000, 'n'));
  ASSERT_TRUE(pumpUntil([&] { return hasEvent(eventsIn(*channel_), "new.jpg", "closed"); }));
  pumpFor(std::chrono::milliseconds(300));
  EXPECT_FALSE(hasEvent(eventsIn(*channel_), "old.jpg", "closed"));

  watch.stop();
  // Counted after stop, and compared with the count after half a second of pumping: not one more
  // script may come, of whatever kind.
  const auto before = channel_->scripts().size();
  qv::testing::writeBytes(root_.path() / "elsewhere" / "after.jpg", std::string(5000, 'a'));
  pumpFor(std::chrono::milliseconds(500));
  EXPECT_EQ(channel_->scripts().size(), before);

  // Watching needs an existing folder. A missing path and a plain file, here the photo written
  // above, both give false.
  EXPECT_FALSE(watch.watch((root_.path() / "missing").string()));
  EXPECT_FALSE(watch.watch((hot() / "old.jpg").string()));
}

TEST_F(FolderWatchEvents, HeicPhotosAreReportedOnlyWhenAsked) {
  qv::hotfolder::FolderWatch watch(channel_);
  ASSERT_TRUE(watch.watch(hot().string()));
  qv::testing::writeBytes(hot() / "before.HEIC", std::string(5000, 'b'));
  // Proves that events flow: once this later file has been reported, the silence about the HEIC
  // file is due to its extension.
  qv::testing::writeBytes(hot() / "marker.jpg", std::string(5000, 'm'));
  ASSERT_TRUE(pumpUntil([&] { return hasEvent(eventsIn(*channel_), "marker.jpg", "closed"); }));
  pumpFor(std::chrono::milliseconds(300));
  for (const auto& e : eventsIn(*channel_)) EXPECT_EQ(e["name"], "marker.jpg") << e;

  // The same folder is watched again with both extra extensions on; the new settings replace the
  // old ones without a stop in between.
  ASSERT_TRUE(watch.watch(hot().string(), {true, true}));
  qv::testing::writeBytes(hot() / "IMG_0001.HEIC", std::string(6000, 'h'));
  qv::testing::writeBytes(root_.path() / "elsewhere" / "a.heif", std::string(7000, 'f'));
  fs::rename(root_.path() / "elsewhere" / "a.heif", hot() / "a.heif");
  qv::testing::writeBytes(hot() / "notes.txt", std::string(5000, 'n'));
  ASSERT_TRUE(pumpUntil([&] {
    const auto events = eventsIn(*channel_);
    return hasEvent(events, "IMG_0001.HEIC", "closed") && hasEvent(events, "a.heif", "movedIn");
  }));
  pumpFor(std::chrono::milliseconds(300));
  // The channel still holds the events of the first watch, so the checks go by name and don't
  // expect every event to be a HEIC file.
  for (const auto& e : eventsIn(*channel_)) {
    EXPECT_NE(e["name"], "notes.txt");
    if (e["name"] == "IMG_0001.HEIC" && e["event"] == "closed") {
      EXPECT_EQ(e["sig"], "IMG_0001.HEIC_6000");
    }
  }
}

// A JPEG of noise (every block different), large enough that any part of it is more than 4096 bytes.
std::string noisyJpeg(int width, int height, unsigned seed) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // The fixed seed gives the same pixels on each run, so a failure can be repeated with the same
  // photo.
  std::mt19937 random(seed);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // A row in memory may be longer than width x 3 bytes, so each row's start is found with the
  // stride.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x) pixels[y * stride + x] = static_cast<guchar>(random());
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "90", nullptr);
  g_object_unref(pixbuf);
  // Copied by length, since JPEG data contains zero bytes. The buffer was allocated by the save
  // call and is freed here.
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

// Opens at the end of the file and closes it on return, so each call adds one more close for the
// watch to judge.
void appendBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One way in which a photo gets into the hot folder. `write` runs on a thread of its own and
// returns when the file is whole.
struct Writer {
  const char* what;
  // When true, a "complete" may come with the size of a part, so its signature isn't held to the
  // final size. The photo prepared from it is checked all the same.
  bool closesEarly;  // closes the file before the whole photo is in it
  // Writes `photo` as `name` into `folder` (`elsewhere` is another folder of the same disk).
  std::function<void(const fs::path& folder, const fs::path& elsewhere, const std::string& name,
                     const std::string& photo)>
      write;
};

// Real writers, each in a thread or a process of its own while the watch runs. The page takes a file
// announced complete at once: whenever that happens here, preparing the file then must give the
// whole photo or refuse it as not yet complete; never a photo made from part of the file.
TEST_F(FolderWatchEvents, CompleteIsNeverAnnouncedForHalfAPhoto) {
  const std::string photo = noisyJpeg(900, 600, 7);
  // Keeps the parts large: even the third that one writer starts with is then over 66,000 bytes,
  // so no part is passed over for being tiny.
  ASSERT_GT(photo.size(), 200'000u);
  const std::vector<Writer> writers = {
      {"slow writer: one open, chunks 80 ms apart", false,
       [](const fs::path& folder, const fs::path&, const std::string& name, const std::string& bytes) {
         std::ofstream out(folder / name, std::ios::binary);
         // The division leaves a remainder, so a short seventh chunk may follow. With 200,003
         // bytes the step is 33,333; six chunks make 199,998, and min() limits the last to the 5
         // bytes left.
         for (std::size_t at = 0; at < bytes.size(); at += bytes.size() / 6) {
           out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(bytes.size() / 6, bytes.size() - at)));
           // Without the flush the bytes could wait in the stream's buffer, and the watch would
           // not meet a half-written file.
           out.flush();
           std::this_thread::sleep_for(std::chrono::milliseconds(80));
         }
       }},
      {"writer that closes after half and reopens 400 ms later", true,
       [](const fs::path& folder, const fs::path&, const std::string& name, const std::string& bytes) {
         qv::testing::writeBytes(folder / name, bytes.substr(0, bytes.size() / 2));
         // Long enough for the watch to look at the closed half before the rest arrives.
         std::this_thread::sleep_for(std::chrono::milliseconds(400));
         appendBytes(folder / name, std::string_view(bytes).substr(bytes.size() / 2));
       }},
      {"writer that rewrites the file whole after a first short version", true,
       [](const fs::path& folder, const fs::path&, const std::string& name, const std::string& bytes) {
         qv::testing::writeBytes(folder / name, bytes.substr(0, bytes.size() / 3));
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         qv::testing::writeBytes(folder / name, bytes);
       }},
      {"cp from another folder", false,
       [](const fs::path& folder, const fs::path& elsewhere, const std::string& name, const std::string& bytes) {
         // The source is finished outside the watched folder first, so what the watch sees is only
         // the copying by cp.
         qv::testing::writeBytes(elsewhere / name, bytes);
         const pid_t pid = fork();
         if (pid == 0) {
           execlp("cp", "cp", (elsewhere / name).c_str(), (folder / name).c_str(), static_cast<char*>(nullptr));
           // Reached only if cp could not be started. _exit leaves the child without running the
           // test program's own exit handlers, and 127 fails the status check below.
           _exit(127);
         }
         int status = 0;
         // The writer may return only when the copy is done, as its caller takes the return to
         // mean that the file is whole.
         waitpid(pid, &status, 0);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       }},
      {"tethering tool: written under a temporary name, then renamed", false,
       [](const fs::path& folder, const fs::path&, const std::string& name, const std::string& bytes) {
         {
           // The inner block closes the stream before the rename, so the file has its full content
           // when it gets its final name.
           std::ofstream out(folder / (name + ".tmp"), std::ios::binary);
           for (std::size_t at = 0; at < bytes.size(); at += bytes.size() / 4) {
             out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(bytes.size() / 4, bytes.size() - at)));
             out.flush();
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
           }
         }
         fs::rename(folder / (name + ".tmp"), folder / name);
       }},
  };

  qv::hotfolder::FolderWatch watch(channel_);
  ASSERT_TRUE(watch.watch(hot().string()));
  int n = 0;
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.what);
    // A new name for each writer keeps late events of one from being counted for the next:
    // DSC_1.JPG, DSC_2.JPG and so on.
    const std::string name = "DSC_" + std::to_string(++n) + ".JPG";
    const std::string finalSig = name + "_" + std::to_string(photo.size());
    // Starts behind the events of the earlier writers. It moves on with each one looked at, so an
    // event is acted on once although the whole list is parsed anew on each poll.
    std::size_t seen = eventsIn(*channel_).size();
    int completes = 0;
    bool wholeTaken = false;
    // The writer needs its own thread because this one has to keep pumping the main loop. The
    // lambda uses the locals by reference, so the thread must be joined before they go out of
    // scope.
    std::thread thread([&] { writer.write(hot(), root_.path() / "elsewhere", name, photo); });
    // Taken at once: each "complete" is acted on as soon as the main loop delivers it.
    const bool finished = pumpUntil([&] {
      const auto events = eventsIn(*channel_);
      for (; seen < events.size(); ++seen) {
        const json& e = events[seen];
        EXPECT_NE(e["name"], name + ".tmp") << e;
        // Other events, such as "closed", may well come while the file is still half written; only
        // "complete" is a promise to the page.
        if (e["name"] != name || e["event"] != "complete") continue;
        ++completes;
        // Prepared inside the poll, with no pause, while the writer may still be at work. This is
        // the moment at which a half photo could slip through.
        const auto made = qv::prepare::preparePhotoFile(e["path"].get<std::string>());
        if (!writer.closesEarly) {
          EXPECT_EQ(e["sig"], finalSig) << e;
        }
        if (const auto* refusal = std::get_if<qv::prepare::Refusal>(&made)) {
          // Being incomplete is the one accepted reason. If the event already named the final
          // size, even that is a failure. For a photo of 240,000 bytes closed at half, a refusal
          // is fine with a signature ending in _120000 but not with _240000.
          EXPECT_EQ(*refusal, qv::prepare::Refusal::Incomplete) << e;
          EXPECT_NE(e["sig"], finalSig) << "the whole photo was refused: " << e;
        } else {
          // The whole photo, also when the rest arrived between the event and the reading (the page then
          // follows the file's new size).
          EXPECT_EQ(std::get<qv::prepare::PreparedPhoto>(made).fileBytes, static_cast<std::int64_t>(photo.size())) << e;
          // Only an event with the final size ends the wait. If the rest arrived just before the
          // reading, the photo is whole but the signature still names the part, so a later
          // "complete" must follow.
          wholeTaken = wholeTaken || e["sig"] == finalSig;
        }
      }
      return wholeTaken;
    });
    // Joined also after a timeout, before anything is judged: destroying a running std::thread
    // would end the whole test program.
    thread.join();
    EXPECT_TRUE(finished) << "the whole photo was never announced complete";
    EXPECT_GE(completes, 1);
  }
}

}  // namespace
