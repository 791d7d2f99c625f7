/*
 * Serves a page from another origin on loopback and checks that it can neither use the station's
 * bridge nor replace the station's page. One test loads it in an iframe, the other tries to
 * navigate the main frame to it. The server answers from the same main loop that the harness
 * pumps, so it responds only while a test is pumping.
 */
#include "harness.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <atomic>

namespace qv::testing {
namespace {

// A real HTTP server on loopback, in this process's main context, serving one page that tries the bridge.
struct ForeignServer {
  SoupServer* server = nullptr;
  // A plain int is enough, since the handler runs on the thread that reads it.
  int requests = 0;
  guint port = 0;

  ForeignServer() {
    server = soup_server_new(nullptr, nullptr);
    // The null path makes this handler answer every URL. It keeps this object's address, so the
    // server object must not move.
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
          static_cast<ForeignServer*>(data)->requests++;
          // The array is static because SOUP_MEMORY_STATIC makes libsoup use the bytes without
          // copying them. The two attempts have separate try blocks, so the second runs even if
          // the first throws.
          static const char kPage[] =
              "<script>try { window.webkit.messageHandlers.qvNative.postMessage("
              "{reqId: 'foreign', cmd: 'getSystemState'}); } catch (e) {}"
              "try { window.top.location = 'http://127.0.0.1/'; } catch (e) {}</script>";
          soup_server_message_set_status(message, 200, nullptr);
          soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kPage, sizeof kPage - 1);
        },
        this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system choose a free port, which is then read back from the server's URI.
    soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    if (error) throw std::runtime_error(error->message);
    GSList* uris = soup_server_get_uris(server);
    port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~ForeignServer() { g_object_unref(server); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/frame.html"; }
};

TEST(ForeignFrame, ContentFromAnotherOriginCannotReachTheBridge) {
  ForeignServer server;
  GuiHarness h({.resourceRoot = {}, .extraBody = ""});
  h.evalJs("const f = document.createElement('iframe'); f.src = " + json(server.url()).dump() +
           "; document.body.appendChild(f); true");
  // An absent reply cannot be waited for, so the test gives the frame a fixed time to try.
  h.pumpFor(2500);
  EXPECT_TRUE(h.replies("foreign").empty());
  // The page is still the station's own, and still answered.
  EXPECT_EQ(h.evalJs("location.protocol"), "qvapp:");
  // A working request shows that the empty result above does not come from a dead bridge.
  const auto reply = h.request({{"cmd", "refreshPrinters"}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_TRUE(h.replies("foreign").empty());
  std::printf("foreign server saw %d request(s)\n", server.requests);
}

TEST(ForeignFrame, MainFrameNeverLeavesTheApp) {
  ForeignServer server;
  GuiHarness h;
  h.evalJs("location.href = " + json(server.url()).dump() + "; true");
  h.pumpFor(2000);
  EXPECT_EQ(h.evalJs("location.protocol"), "qvapp:");
  // Zero requests means the navigation was stopped before anything was fetched.
  EXPECT_EQ(server.requests, 0);
  EXPECT_TRUE(h.replies("foreign").empty());
}

}  // namespace
}  // namespace qv::testing
