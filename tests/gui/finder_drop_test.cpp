/*
 * Drags local files, plain text and a web link from a second window onto the web view and checks
 * who receives the drop: the __qvHandleFinderDrop hook or the page's own drop listener. Each test
 * starts a harness, installs the page listeners, shows a DragSource and lets xdotool move the
 * pointer while the harness pumps the main loop that serves both windows. The wait ends once the
 * source has finished its drag and the expected call is in the harness log. Local files must reach
 * the hook alone, text and web links the page alone.
 */
#include "harness.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// Needs an absolute path, because g_filename_to_uri gives NULL for a relative one. Bytes outside
// plain ASCII are percent-escaped: "kına gecesi.webp" ends as "k%C4%B1na%20gecesi.webp".
std::string fileUri(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text(uri);
  g_free(uri);
  return text;
}

// A small window that another application would be: a drag source offering either a URI list
// or plain text. The drag itself is made with the real pointer, by xdotool.
class DragSource {
 public:
  DragSource(std::vector<std::string> uris, std::string text) : uris_(std::move(uris)), text_(std::move(text)) {
    // A popup window is not placed by a window manager, so it stays at kX, kY, where dragTo
    // presses the button.
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(window_), kX, kY);
    gtk_window_set_default_size(GTK_WINDOW(window_), kSize, kSize);
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_size_request(box, kSize, kSize);
    gtk_container_add(GTK_CONTAINER(window_), box);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    // An empty URI list selects the text form. dataGet_cb makes the same choice, so the offered
    // targets and the delivered data agree.
    if (uris_.empty()) {
      gtk_target_list_add_text_targets(targets, 0);
    } else {
      gtk_target_list_add_uri_targets(targets, 0);
    }
    // All three actions are offered so that the receiver picks one; the file test then checks that
    // it picked copy.
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    gtk_drag_source_set_target_list(box, targets);
    gtk_target_list_unref(targets);
    // Both handlers keep this object's address, so it must stay where it is until the destructor
    // has destroyed the window.
    g_signal_connect(box, "drag-data-get", G_CALLBACK(dataGet_cb), this);
    g_signal_connect(box, "drag-end", G_CALLBACK(dragEnd_cb), this);
    gtk_widget_show_all(window_);
  }
  ~DragSource() { gtk_widget_destroy(window_); }

  // Presses on the source, moves in steps to (x, y) on the screen, moves about there as a hand
  // does (each motion is answered by the page before the next), releases.
  static void dragTo(int x, int y) {
    // The press lands in the middle of the source: 20 + 60 = 80 across and 300 + 60 = 360 down.
    const int fromX = kX + kSize / 2, fromY = kY + kSize / 2;
    // One xdotool process runs the whole chain in order. The first move of 10 pixels each way
    // passes GTK's default drag threshold of 8, which turns the press into a drag; the next goes
    // halfway to the target.
    std::string command = "xdotool mousemove " + std::to_string(fromX) + " " + std::to_string(fromY) +
                          " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + std::to_string(fromX + 10) + " " +
                          std::to_string(fromY + 10) + " sleep 0.2 mousemove " + std::to_string((fromX + x) / 2) + " " +
                          std::to_string((fromY + y) / 2) + " sleep 0.2 mousemove " + std::to_string(x) + " " +
                          std::to_string(y) + " sleep 0.3";
    // The last step is at (x + 15, y + 10), and the button is released there, so the target needs
    // that much room around (x, y).
    for (int step = 1; step <= 5; ++step) {
      command += " mousemove " + std::to_string(x + 3 * step) + " " + std::to_string(y + 2 * step) + " sleep 0.3";
    }
    command += " sleep 0.5 mouseup 1";
    GError* error = nullptr;
    // The command must run beside the main loop: this process answers the drag as both source and
    // target, and waiting here for xdotool's 3.2 seconds of sleeps would block it. A failed
    // assertion leaves only this function, not the calling test.
    ASSERT_TRUE(g_spawn_command_line_async(command.c_str(), &error)) << (error ? error->message : "");
  }

  bool ended() const { return ended_; }
  GdkDragAction action() const { return action_; }

 private:
  static constexpr int kX = 20, kY = 300, kSize = 120;

  static void dataGet_cb(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self_) {
    auto* self = static_cast<DragSource*>(self_);
    if (self->uris_.empty()) {
      gtk_selection_data_set_text(data, self->text_.c_str(), -1);
      return;
    }
    std::vector<gchar*> list;
    // The list borrows pointers into uris_ and needs the closing null, which marks its end for
    // GTK.
    for (auto& uri : self->uris_) list.push_back(uri.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
  }

  // GTK emits drag-end for a cancelled drag too, so ended() alone does not prove a delivery; the
  // tests also wait for the logged event.
  static void dragEnd_cb(GtkWidget*, GdkDragContext* context, gpointer self_) {
    auto* self = static_cast<DragSource*>(self_);
    self->action_ = gdk_drag_context_get_selected_action(context);
    self->ended_ = true;
  }

  GtkWidget* window_ = nullptr;
  std::vector<std::string> uris_;
  std::string text_;
  bool ended_ = false;
  GdkDragAction action_ = static_cast<GdkDragAction>(0);
};

// The middle of the web view, in screen coordinates.
std::pair<int, int> webViewCentre(GuiHarness& h) {
  GtkWidget* view = GTK_WIDGET(h.webView());
  GtkAllocation allocation;
  gtk_widget_get_allocation(view, &allocation);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(view), &x, &y);
  return {x + allocation.x + allocation.width / 2, y + allocation.y + allocation.height / 2};
}

// The page records what its own drop handling sees, as a page would.
void listenForPageDrops(GuiHarness& h) {
  // The full-height styles make the nearly empty page cover the point where the drag ends.
  h.evalJs(R"JS(
    document.documentElement.style.minHeight = '100vh';
    document.body.style.minHeight = '100vh';
    document.addEventListener('dragenter', (e) => e.preventDefault());
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      window.webkit.messageHandlers.qvTest.postMessage({kind: 'event', hook: 'pageDrop',
        args: [e.dataTransfer.getData('text/plain'), e.dataTransfer.getData('text/uri-list')]});
    });
    true)JS");
}

TEST(FinderDrop, RealDragOfFilesAndFoldersReachesThePageHookOnce) {
  GuiHarness h;
  listenForPageDrops(h);
  const fs::path dir = h.home() / "drop";
  fs::create_directories(dir / "Foto");
  // A folder named like a picture shows that folders are told apart by what is on disk, not by
  // extension.
  fs::create_directories(dir / "album.jpg");
  std::ofstream(dir / "x.JPG") << std::string(2048, 'x');
  std::ofstream(dir / "kına gecesi.webp") << std::string(5000, 'k');
  std::ofstream(dir / "notes.txt") << "n";

  DragSource source({fileUri(dir / "x.JPG"), fileUri(dir / "Foto"), fileUri(dir / "notes.txt"),
                     fileUri(dir / "kına gecesi.webp"), fileUri(dir / "album.jpg")},
                    "");
  // Gives the source window time to appear before the pointer presses on it.
  h.pumpFor(500);
  const auto [x, y] = webViewCentre(h);
  DragSource::dragTo(x, y);
  // Both conditions are awaited because the end of the drag and the page message reach the main
  // loop separately.
  ASSERT_TRUE(h.pumpUntil([&] { return source.ended() && !h.events("__qvHandleFinderDrop").empty(); }, 30000))
      << "the drag did not arrive";
  // Leaves time for a second hook call or a page drop, so the checks for exactly one and for none
  // mean something.
  h.pumpFor(500);

  const auto events = h.events("__qvHandleFinderDrop");
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].size(), 1u);
  // Each list keeps the order of the drag, and notes.txt appears in neither. The sizes are the
  // byte counts written above.
  const json expected = {
      {"folders", {(dir / "Foto").string(), (dir / "album.jpg").string()}},
      {"files",
       {{{"path", (dir / "x.JPG").string()}, {"name", "x.JPG"}, {"size", 2048}},
        {{"path", (dir / "kına gecesi.webp").string()}, {"name", "kına gecesi.webp"}, {"size", 5000}}}},
  };
  EXPECT_EQ(events[0][0], expected);
  EXPECT_EQ(source.action(), GDK_ACTION_COPY);
  EXPECT_TRUE(h.events("pageDrop").empty()) << "the page saw the file drag itself";
}

TEST(FinderDrop, PlainTextDragStillReachesThePage) {
  GuiHarness h;
  listenForPageDrops(h);
  DragSource source({}, "merhaba düğün");
  h.pumpFor(500);
  const auto [x, y] = webViewCentre(h);
  DragSource::dragTo(x, y);
  ASSERT_TRUE(h.pumpUntil([&] { return source.ended() && !h.events("pageDrop").empty(); }, 30000))
      << "the drag did not arrive";
  // Index 0 is the text/plain value that the page listener posts first.
  EXPECT_EQ(h.events("pageDrop")[0][0], "merhaba düğün");
  EXPECT_TRUE(h.events("__qvHandleFinderDrop").empty());
}

TEST(FinderDrop, DragOfAWebLinkIsLeftToThePage) {
  GuiHarness h;
  listenForPageDrops(h);
  DragSource source({"https://example.com/galeri"}, "");
  h.pumpFor(500);
  const auto [x, y] = webViewCentre(h);
  DragSource::dragTo(x, y);
  ASSERT_TRUE(h.pumpUntil([&] { return source.ended() && !h.events("pageDrop").empty(); }, 30000))
      << "the drag did not arrive";
  // Index 1 is the text/uri-list value, in which each URI ends with a carriage return and line
  // feed.
  EXPECT_EQ(h.events("pageDrop")[0][1], "https://example.com/galeri\r\n");
  EXPECT_TRUE(h.events("__qvHandleFinderDrop").empty());
}

}  // namespace
}  // namespace qv::testing
