/*
 * Checks the GTK dialogs that page scripts open with alert and confirm, and the state files the
 * station saves and reads back. The dialog tests go through answerNextDialog, which starts a
 * script, lets a timer answer the dialog from the same main loop, and hands back both what was
 * shown and what the script returned. The state tests send bridge requests and compare replies
 * with the harness's storage folder, sometimes writing files there before the first request.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qv::testing {
namespace {

// The heading comes from the dialog's primary text and the message from its secondary text.
// Buttons keep their order in the action area, so comparing them checks the order as well as the
// labels.
struct SeenDialog {
  std::string heading;
  std::string message;
  std::vector<std::string> buttons;
};

// Answers the next message dialog with the button titled `answer`, recording what it showed.
void answerNextDialog(GuiHarness& h, const std::string& script, const std::string& answer, SeenDialog& seen,
                      json& result) {
  // The script cannot finish while its dialog is open, so this function cannot simply wait for it
  // and then answer. The timer does the answering while pumpUntil runs the loop, and the script's
  // callback sets this flag.
  bool done = false;
  // GLib takes plain function pointers, so the lambdas capture nothing and reach these locals
  // through the data pointer.
  struct Ctx {
    const std::string* answer;
    SeenDialog* seen;
    bool answered = false;
  } ctx{&answer, &seen};
  const guint poll = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Ctx*>(data);
        GtkWidget* dialog = findDialog(GTK_TYPE_MESSAGE_DIALOG);
        // The timer keeps ticking after the answer, and this flag stops a dialog that is still
        // around from being recorded or clicked twice. Each path returns G_SOURCE_CONTINUE, so the
        // source id stays valid for the g_source_remove below.
        if (!dialog || c->answered) return G_SOURCE_CONTINUE;
        gchar* text = nullptr;
        gchar* secondary = nullptr;
        // g_object_get returns copies of the strings, which have to be freed here.
        g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
        c->seen->heading = text ? text : "";
        c->seen->message = secondary ? secondary : "";
        g_free(text);
        g_free(secondary);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // the only way to list a dialog's buttons in their order
            GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
        G_GNUC_END_IGNORE_DEPRECATIONS
        GList* buttons = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* b = buttons; b; b = b->next) {
          const char* label = gtk_button_get_label(GTK_BUTTON(b->data));
          c->seen->buttons.emplace_back(label ? label : "");
          if (label && *c->answer == label) gtk_button_clicked(GTK_BUTTON(b->data));
        }
        // Only the list is freed, as the buttons in it belong to the dialog.
        g_list_free(buttons);
        if (c->answer->empty()) gtk_widget_destroy(dialog);  // closed without a button
        c->answered = true;
        return G_SOURCE_CONTINUE;
      },
      &ctx);
  struct Pending {
    bool* done;
    json* result;
  } pending{&done, &result};
  webkit_web_view_evaluate_javascript(
      h.webView(), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        // A script that throws gives no value: result is then left as the caller set it, but done
        // is still set so the wait ends.
        if (value) {
          // A result with no JSON form, such as undefined, gives null text and is stored as JSON
          // null.
          gchar* text = jsc_value_to_json(value, 0);
          *p->result = text ? json::parse(text) : json();
          g_free(text);
          g_object_unref(value);
        }
        *p->done = true;
      },
      &pending);
  h.pumpUntil([&] { return done; }, 20000);
  // Must come before the assertions: a failing ASSERT_TRUE returns at once, and a timer left
  // running would write through a pointer to the dead ctx.
  g_source_remove(poll);
  ASSERT_TRUE(done);
  // A script that ended without opening a dialog sets done but not answered, and fails here.
  ASSERT_TRUE(ctx.answered);
}

// An empty answer means the dialog is closed without a button. The result is the value of the
// script's last expression.
struct DialogCase {
  std::string script;
  std::string answer;
  std::vector<std::string> buttons;
  std::string message;
  json result;
};

TEST(ScriptDialogs, AlertAndConfirmShowTurkishDialogsAndAnswer) {
  GuiHarness h;
  // Closing a confirm without a button counts as declining, so it gives false. An alert returns
  // undefined, so those scripts end in 'after' to show that the page ran on once the dialog was
  // gone.
  const std::vector<DialogCase> cases = {
      {"confirm('Silinsin mi?')", "Evet", {"Evet", "Vazgeç"}, "Silinsin mi?", true},
      {"confirm('Silinsin mi?')", "Vazgeç", {"Evet", "Vazgeç"}, "Silinsin mi?", false},
      {"confirm('Kapat')", "", {"Evet", "Vazgeç"}, "Kapat", false},
      {"alert(''); 'after'", "Tamam", {"Tamam"}, "", "after"},
      {"alert('Çok uzun\\nsatırlı ileti'); 'after'", "Tamam", {"Tamam"}, "Çok uzun\nsatırlı ileti", "after"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script + " -> " + c.answer);
    SeenDialog seen;
    json result;
    answerNextDialog(h, c.script, c.answer, seen, result);
    EXPECT_EQ(seen.heading, "Quorvel Vorozira");
    EXPECT_EQ(seen.message, c.message);
    EXPECT_EQ(seen.buttons, c.buttons);
    EXPECT_EQ(result, c.result);
  }
}

TEST(ScriptDialogs, DialogFromAnEmbeddedFrameLooksTheSame) {
  GuiHarness h;
  h.evalJs("const f = document.createElement('iframe'); f.srcdoc = '<p>x</p>'; document.body.appendChild(f); true");
  // The frame loads its srcdoc asynchronously, so it gets time to settle before its window is
  // used.
  h.pumpFor(300);
  SeenDialog seen;
  json result;
  // The confirm belongs to the frame's window, yet heading and result must match those of the main
  // page.
  answerNextDialog(h, "document.querySelector('iframe').contentWindow.confirm('Çerçeveden')", "Evet", seen, result);
  EXPECT_EQ(seen.heading, "Quorvel Vorozira");
  EXPECT_EQ(seen.message, "Çerçeveden");
  EXPECT_EQ(result, true);
}

TEST(SystemState, SaveThenReadBack) {
  GuiHarness h;
  auto first = h.request({{"cmd", "getSystemState"}});
  ASSERT_TRUE(first);
  // With nothing saved yet, each state has an empty value of its own kind: a list for the queue,
  // objects for the others.
  EXPECT_EQ((*first)["config"], json::object());
  EXPECT_EQ((*first)["offlineQueue"], json::array());
  EXPECT_EQ((*first)["originalsMap"], json::object());
  EXPECT_EQ((*first)["processedFiles"], json::object());
  EXPECT_EQ((*first)["appSupportPath"], h.storageRoot().string());
  EXPECT_TRUE(std::filesystem::is_directory(h.storageRoot() / "queue_blobs"));
  // The ten members of the first page, and the commands the station handles.
  EXPECT_EQ((*first).size(), 11u);
  EXPECT_TRUE((*first)["commands"].is_array());

  // The slug has letters outside ASCII and n is a number, so both the encoding and the type must
  // survive the file.
  const json config = {{"apiUrl", "http://127.0.0.1:1/api.php"}, {"eventSlug", "düğün-2026"}, {"n", 3}};
  auto saved = h.request({{"cmd", "saveFileState"}, {"file", "config.json"}, {"data", config}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, json({{"ok", true}}));
  // A filled queue is saved first, so the empty list read back below shows that the later save
  // replaced it.
  auto queue = h.request({{"cmd", "saveFileState"}, {"file", "offline_queue.json"}, {"data", {1, 2}}});
  auto emptied = h.request({{"cmd", "saveFileState"}, {"file", "offline_queue.json"}, {"data", json::array()}});
  ASSERT_TRUE(queue && emptied);

  auto second = h.request({{"cmd", "getSystemState"}});
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["config"], config);
  EXPECT_EQ((*second)["offlineQueue"], json::array());
}

TEST(SystemState, AbsurdlyDeepStateFileDoesNotHurtTheStation) {
  GuiHarness h;
  // No request has been made yet, so the folder may not exist.
  std::filesystem::create_directories(h.storageRoot());
  {
    // The inner block closes the stream, so the text is on disk before the station reads it.
    std::ofstream out(h.storageRoot() / "processed_files.json");
    // The brackets balance, so this is well-formed JSON and only its 100000 levels speak against
    // it. A parser that recurses per level could run out of stack.
    out << std::string(100000, '[') << std::string(100000, ']');
  }
  {
    std::ofstream out(h.storageRoot() / "config.json");
    out << "{\"kept\": true}";
  }
  auto state = h.request({{"cmd", "getSystemState"}});
  ASSERT_TRUE(state);
  // The deep file reads as the empty default, and config.json beside it is still read normally.
  EXPECT_EQ((*state)["processedFiles"], json::object());
  EXPECT_EQ((*state)["config"], json({{"kept", true}}));
  // And the page still answers afterwards.
  EXPECT_EQ(h.evalJs("1 + 1"), 2);
}

}  // namespace
}  // namespace qv::testing
