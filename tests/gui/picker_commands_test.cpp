/*
 * Exercises the folder and photo choosers through real GTK dialogs and checks what comes back,
 * either as the reply to a command or as the queue of the station's page. A test builds the
 * harness, then a ChooserDriver, and only then sends the request or clicks the button, because the
 * driver has to be ticking when the dialog opens. While the test waits, the driver's timer finds
 * the dialog, records its properties once and plays the scripted steps, the last of which answers
 * it. The expectations then compare both the answer and the recorded properties.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// A copy of the dialog's properties, kept because the dialog is gone by the time the test checks
// them. If no dialog appeared, these defaults remain.
struct SeenChooser {
  std::string title;
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  bool selectMultiple = false;
  bool createFolders = false;
  bool modal = false;
  bool onMainWindow = false;
  int filters = 0;
  std::string filterName;
  std::map<std::string, bool> filterAccepts;  // "name|mime" -> shown
};

// Asks the filter about an invented file, so nothing has to exist on disk. GTK skips a filter rule
// whose needed fields are not flagged in `contains`, so name, file name and MIME type are all
// flagged and filled in.
bool filterShows(GtkFileFilter* filter, const char* name, const char* mime) {
  GtkFileFilterInfo info{};
  info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_MIME_TYPE |
                                                  GTK_FILE_FILTER_FILENAME);
  info.display_name = name;
  info.filename = name;
  info.mime_type = mime;
  return gtk_file_filter_filter(filter, &info);
}

// Drives the next file chooser as a user would: `steps` run one after another on the open
// dialog, a few hundred milliseconds apart (the chooser loads folders in the background).
class ChooserDriver {
 public:
  using Step = std::function<void(GtkFileChooserDialog*)>;

  ChooserDriver(GuiHarness& h, std::vector<Step> steps) : h_(h), steps_(std::move(steps)) {
    // The timer keeps a raw pointer to this object, so a driver must stay at one address while it
    // lives.
    source_ = g_timeout_add(300, &ChooserDriver::tick_cb, this);
  }
  // The source is still alive here because tick_cb returns G_SOURCE_CONTINUE on every path.
  // Removing it stops ticks from reaching a destroyed driver, and a driver declared after its
  // harness goes first.
  ~ChooserDriver() { g_source_remove(source_); }

  // Filled on the first tick that finds the dialog, before any step can change it.
  SeenChooser seen;

 private:
  static gboolean tick_cb(gpointer data) {
    auto* self = static_cast<ChooserDriver*>(data);
    GtkWidget* widget = findDialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
    // Ticks before the dialog opens use up no step, so the script starts when the dialog does,
    // however long that takes. Once the steps run out, ticks do nothing.
    if (!widget || self->next_ >= self->steps_.size()) return G_SOURCE_CONTINUE;
    auto* dialog = GTK_FILE_CHOOSER_DIALOG(widget);
    if (self->next_ == 0) self->look(dialog);
    // The index moves on before the step's body runs, so a tick arriving from a nested main loop
    // would take the next step and not repeat this one.
    self->steps_[self->next_++](dialog);
    return G_SOURCE_CONTINUE;
  }

  void look(GtkFileChooserDialog* dialog) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    seen.title = gtk_window_get_title(GTK_WINDOW(dialog));
    seen.action = gtk_file_chooser_get_action(chooser);
    seen.selectMultiple = gtk_file_chooser_get_select_multiple(chooser);
    seen.createFolders = gtk_file_chooser_get_create_folders(chooser);
    seen.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
    seen.onMainWindow = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == h_.delegate().window();
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    seen.filters = static_cast<int>(g_slist_length(filters));
    // Frees only the list; the filters in it belong to the chooser.
    g_slist_free(filters);
    if (GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser)) {
      seen.filterName = gtk_file_filter_get_name(filter) ? gtk_file_filter_get_name(filter) : "";
      // The probes separate the two ways a file can match. "renamed" has no extension and can
      // match only by its MIME type, while "IMG_9.PNG" has a generic type and can match only by
      // its name. Mixed-case extensions check that case is ignored.
      const std::pair<const char*, const char*> probes[] = {
          {"a.jpg", "image/jpeg"},   {"B.JPEG", "image/jpeg"},  {"c.png", "image/png"},
          {"d.WebP", "image/webp"},  {"e.gif", "image/gif"},    {"notes.txt", "text/plain"},
          {"raw.tif", "image/tiff"}, {"renamed", "image/jpeg"}, {"IMG_9.PNG", "application/octet-stream"}};
      for (const auto& [name, mime] : probes)
        seen.filterAccepts[std::string(name) + "|" + mime] = filterShows(filter, name, mime);
    }
  }

  GuiHarness& h_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  guint source_ = 0;
};

void clickButton(GtkFileChooserDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  // ASSERT leaves only this helper, so a missing button is recorded as a failure but does not stop
  // the calling test.
  ASSERT_NE(button, nullptr);
  gtk_button_clicked(GTK_BUTTON(button));
}

// Depth-first search that returns the first tree view found, or null. The child list is a fresh
// copy that must be freed, but the widgets in it are not owned here.
GtkWidget* findTreeView(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next) found = findTreeView(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

// The content is filler, not an image, so only the name and size mean anything. The temporary
// stream closes at the end of the statement, so the file is complete on return.
void writeFile(const fs::path& path, std::size_t size) { std::ofstream(path) << std::string(size, 'p'); }

// The chooser's steps for: open `folder`, wait for it to load, Ctrl+A in the list (every file the
// filter shows is chosen), then "Aç".
std::vector<ChooserDriver::Step> chooseAllIn(const fs::path& folder) {
  // An empty step just lets a tick pass. With three of them the selection comes four ticks after
  // the folder change, about 4 x 300 = 1200 ms.
  const auto wait = [](GtkFileChooserDialog*) {};
  return {
      [folder](GtkFileChooserDialog* d) { gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), folder.c_str()); },
      wait,
      wait,
      wait,
      [](GtkFileChooserDialog* d) {
        GtkWidget* list = findTreeView(GTK_WIDGET(d));
        ASSERT_NE(list, nullptr);
        gtk_widget_grab_focus(list);
        // GTK allows select-all only on a list in multiple-selection mode, so this step also
        // depends on the chooser permitting several files.
        gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)));
      },
      [](GtkFileChooserDialog* d) { clickButton(d, GTK_RESPONSE_ACCEPT); }};
}

TEST(PickFolder, ChosenFolderIsAnswered) {
  GuiHarness h;
  const fs::path chosen = h.home() / "Düğün Çekimi";
  fs::create_directories(chosen);
  // Going to the parent, selecting the folder and accepting are separate steps, so the main loop
  // runs between them.
  ChooserDriver driver(
      h, {[&](GtkFileChooserDialog* d) { gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), h.home().c_str()); },
          [&](GtkFileChooserDialog* d) { gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(d), chosen.c_str()); },
          [&](GtkFileChooserDialog* d) { clickButton(d, GTK_RESPONSE_ACCEPT); }});
  const auto reply = h.request({{"cmd", "pickFolder"}}, 60000);
  ASSERT_TRUE(reply);
  // Comparing the whole object also rules out extra keys. The folder's name has a space and
  // Turkish letters, so the path must survive the trip through JSON unchanged.
  EXPECT_EQ(*reply, (json{{"ok", true}, {"path", chosen.string()}}));
  EXPECT_EQ(driver.seen.title, "Canlı İzlenecek Düğün Çekim Klasörünü (Hot Folder) Seçin");
  EXPECT_EQ(driver.seen.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_FALSE(driver.seen.selectMultiple);
  EXPECT_TRUE(driver.seen.createFolders);
  EXPECT_TRUE(driver.seen.modal);
  EXPECT_TRUE(driver.seen.onMainWindow);
  EXPECT_EQ(findDialog(GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr);
}

TEST(PickFolder, CancelledAnswersOkFalseAlone) {
  GuiHarness h;
  ChooserDriver driver(h, {[](GtkFileChooserDialog* d) { clickButton(d, GTK_RESPONSE_CANCEL); }});
  const auto reply = h.request({{"cmd", "pickFolder"}}, 60000);
  ASSERT_TRUE(reply);
  // The exact text shows that a cancelled choice carries no path and no error key.
  EXPECT_EQ(reply->dump(), R"({"ok":false})");
}

TEST(PickPhotos, ThreeChosenFilesComeBackAsPathsAndItems) {
  GuiHarness h;
  const fs::path folder = h.home() / "photos";
  fs::create_directories(folder);
  // Names cover an upper-case extension, a space and a non-ASCII letter. The sizes all differ, so
  // a size attached to the wrong photo is noticed.
  const std::vector<std::pair<std::string, std::size_t>> photos = {
      {"IMG_01.JPG", 5000}, {"kız kulesi.png", 7000}, {"c.webp", 123}};
  for (const auto& [name, size] : photos) writeFile(folder / name, size);
  writeFile(folder / "notes.txt", 10);
  ChooserDriver driver(h, chooseAllIn(folder));  // notes.txt is not shown, so not chosen
  const auto reply = h.request({{"cmd", "pickPhotos"}}, 60000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 3u);
  EXPECT_EQ((*reply)["ok"], true);
  const json& paths = (*reply)["paths"];
  const json& items = (*reply)["items"];
  ASSERT_EQ(paths.size(), 3u);
  ASSERT_EQ(items.size(), 3u);
  std::set<std::string> seenNames;
  // The chooser's order is not assumed: each item is looked up by name, but `paths` and `items`
  // must agree index by index.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i]["path"], paths[i]);
    EXPECT_EQ(items[i].size(), 3u);
    const std::string name = items[i]["name"];
    seenNames.insert(name);
    EXPECT_EQ(paths[i], (folder / name).string());
    const auto photo = std::find_if(photos.begin(), photos.end(), [&](const auto& p) { return p.first == name; });
    ASSERT_NE(photo, photos.end()) << name;
    EXPECT_EQ(items[i]["size"], photo->second);
  }
  // Three distinct names among three items mean that no photo was returned twice.
  EXPECT_EQ(seenNames.size(), 3u);

  EXPECT_EQ(driver.seen.title, "Yüklenecek Düğün Fotoğraflarını Seçin");
  EXPECT_EQ(driver.seen.action, GTK_FILE_CHOOSER_ACTION_OPEN);  // files only: a folder cannot be chosen
  EXPECT_TRUE(driver.seen.selectMultiple);
  EXPECT_TRUE(driver.seen.modal);
  EXPECT_TRUE(driver.seen.onMainWindow);
  // A single filter leaves the user no "all files" choice to switch to.
  EXPECT_EQ(driver.seen.filters, 1);
  const std::map<std::string, bool> expected = {
      {"a.jpg|image/jpeg", true},    {"B.JPEG|image/jpeg", true},  {"c.png|image/png", true},
      {"d.WebP|image/webp", true},   {"e.gif|image/gif", false},   {"notes.txt|text/plain", false},
      {"raw.tif|image/tiff", false}, {"renamed|image/jpeg", true}, {"IMG_9.PNG|application/octet-stream", true}};
  EXPECT_EQ(driver.seen.filterAccepts, expected);
}

// "Fotoğraf ekle" on the station's own page: with "RAW fotoğraflarını da al" on (a config.json
// without it reads as on) the chooser shows RAW files too, and a RAW chosen with its JPEG joins the
// queue as one photo, the JPEG's; with the setting off the chooser is the documented one.
void addWithTheButton(bool rawPhotos) {
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  const fs::path folder = h.home() / "kart";
  fs::create_directories(folder);
  writeFile(folder / "IMG_0007.CR3", 9000);
  writeFile(folder / "IMG_0007.JPG", 7000);
  fs::create_directories(h.storageRoot());
  json config = {{"version", 3}, {"hotFolder", ""}, {"apiUrl", "http://127.0.0.1:9/api.php"}, {"eventSlug", "e"}};
  // The key is left out when RAW is wanted, so that case tests the default and not an explicit
  // true.
  if (!rawPhotos) config["rawPhotos"] = false;
  std::ofstream(h.storageRoot() / "config.json") << config.dump();
  // Marks the document being replaced. Loading the page discards this global, so the wait below
  // cannot be satisfied by the old document; the slug 'e' then shows that the new page has read
  // the config written above.
  h.evalJs("window.__before = true");
  webkit_web_view_load_uri(h.webView(), "qvapp://local/app.html");
  ASSERT_TRUE(h.pumpUntil(
      [&] {
        return h.evalJs("!window.__before && window.__qvStation && window.__qvStation.settings().eventSlug === 'e'") ==
               true;
      },
      30000));
  // A condition that is never true makes this a plain 500 ms run of the main loop, so its result
  // is ignored.
  h.pumpUntil([] { return false; }, 500);  // the session read back
  ChooserDriver driver(h, chooseAllIn(folder));
  h.evalJs("document.getElementById('btn-add').click(); true");
  ASSERT_TRUE(h.pumpUntil([&] { return h.evalJs("window.__qvStation.items().length > 0") == true; }, 60000));
  h.pumpUntil([] { return false; }, 500);  // anything more the page would take
  EXPECT_EQ(driver.seen.filterName, rawPhotos ? "Fotoğraflar (JPEG, PNG, WebP, RAW)" : "Fotoğraflar (JPEG, PNG, WebP)");
  // A missing rawPath becomes '', so both cases compare as pairs of strings.
  const json items = h.evalJs("window.__qvStation.items().map((i) => [i.name, i.rawPath || ''])");
  if (rawPhotos) {
    EXPECT_EQ(items, json::array({json::array({"IMG_0007.JPG", (folder / "IMG_0007.CR3").string()})}));
  } else {
    EXPECT_EQ(items, json::array({json::array({"IMG_0007.JPG", ""})})) << "the RAW is not shown, so not chosen";
  }
}

TEST(PickPhotos, TheAddButtonShowsRawFilesWithTheSettingAndAPairIsOnePhoto) { addWithTheButton(true); }
TEST(PickPhotos, TheAddButtonShowsNoRawFileWithTheSettingOff) { addWithTheButton(false); }

TEST(PickPhotos, CancelledAnswersOkFalseAlone) {
  GuiHarness h;
  // Sends the response GTK gives when a dialog's window is closed, where the folder test presses
  // the Cancel button.
  ChooserDriver driver(
      h, {[](GtkFileChooserDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT); }});
  const auto reply = h.request({{"cmd", "pickPhotos"}}, 60000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump(), R"({"ok":false})");
}

}  // namespace
}  // namespace qv::testing
