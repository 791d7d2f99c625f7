#include "harness.h"

#include "app/engine_watch_webkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace qv::testing {
namespace {

// The web engine's process among this process's descendants (0 when there is none): the kill a
// crash or the kernel's out-of-memory killer would deal it.
pid_t webProcessOfThisProcess() {
  std::map<pid_t, pid_t> parentOf;
  std::map<pid_t, std::string> nameOf;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    const pid_t pid = std::stoi(name);
    parentOf[pid] = parent;
    nameOf[pid] = line.substr(open + 1, close - open - 1);
  }
  for (const auto& [pid, name] : nameOf) {
    if (name != "WebKitWebProces") continue;  // the kernel keeps 15 characters of the name
    for (pid_t up = parentOf[pid]; up > 1; up = parentOf.count(up) ? parentOf[up] : 0) {
      if (up == getpid()) return pid;
    }
  }
  return 0;
}

GtkWidget* engineStack(GuiHarness& h) { return gtk_widget_get_parent(GTK_WIDGET(h.webView())); }

// Kills the engine and waits for the page to come back: true when it did.
bool killEngineAndWaitForPage(GuiHarness& h) {
  const pid_t engine = webProcessOfThisProcess();
  if (engine <= 0) return false;
  kill(engine, SIGKILL);
  return h.pumpUntil(
      [&] {
        const pid_t now = webProcessOfThisProcess();
        return now > 0 && now != engine && h.evalJs("window.__qvReady === true && location.search") == "?engineRestart=1";
      },
      30000);
}

GtkWidget* findButton(GtkWidget* widget, const char* label) {
  if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next) found = findButton(GTK_WIDGET(child->data), label);
  g_list_free(children);
  return found;
}

TEST(EngineRestart, PageComesBackWhenItsEngineIsKilled) {
  GuiHarness h;
  ASSERT_STREQ(app::engineWatchShowing(engineStack(h)), "page");
  ASSERT_TRUE(killEngineAndWaitForPage(h)) << "the page did not come back";
  EXPECT_STREQ(app::engineWatchShowing(engineStack(h)), "page");
  // The new page talks to the station as before.
  const auto reply = h.request({{"cmd", "noSuchCommand"}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, json({{"ok", false}, {"error", "Bilinmeyen komut: noSuchCommand"}}));
}

TEST(EngineRestart, StopsReloadingAfterThreeDeathsInAMinuteAndSaysSo) {
  GuiHarness h;
  ASSERT_TRUE(killEngineAndWaitForPage(h));
  ASSERT_TRUE(killEngineAndWaitForPage(h));
  const pid_t third = webProcessOfThisProcess();
  ASSERT_GT(third, 0);
  kill(third, SIGKILL);
  ASSERT_TRUE(h.pumpUntil([&] { return g_strcmp0(app::engineWatchShowing(engineStack(h)), "stopped") == 0; }));
  // No loop: no new engine is started while the message shows.
  h.pumpFor(2000);
  EXPECT_STREQ(app::engineWatchShowing(engineStack(h)), "stopped");
  EXPECT_EQ(webProcessOfThisProcess(), 0);

  // The message's button brings the page back.
  GtkWidget* button = findButton(engineStack(h), app::kEngineReloadButton);
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(gtk_widget_get_mapped(button));
  gtk_button_clicked(GTK_BUTTON(button));
  ASSERT_TRUE(h.pumpUntil(
      [&] { return h.evalJs("window.__qvReady === true && location.search") == "?engineRestart=1"; }, 30000));
  EXPECT_STREQ(app::engineWatchShowing(engineStack(h)), "page");
  EXPECT_TRUE(h.request({{"cmd", "noSuchCommand"}}).has_value());
}

}  // namespace
}  // namespace qv::testing
