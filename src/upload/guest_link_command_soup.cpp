/*
 * Connects the page's command to the network. The handler checks the parameters and builds the URL
 * and header, then passes them to the upload session, where the request is started. An Exchange
 * carries the reply and the message to answered_cb, which turns the result into the page's answer.
 */
#include "upload/guest_link_command_soup.h"

#include "upload/guest_link.h"
#include "upload/upload_parameters.h"

namespace qv::upload {
namespace {

using bridge::Reply;

// An answer of this action is a few dozen bytes; anything far larger is no answer of it.
constexpr gsize kLargestAnswer = 64 * 1024;

struct Exchange {
  Reply reply;
  SoupMessage* message;
};

void answered_cb(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the Exchange allocated at the start of the request, so it is freed when this
  // callback ends.
  std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
  GError* error = nullptr;
  GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  TransferOutcome outcome;
  if (!bytes) {
    outcome.transportError = error ? error->message : "";
  } else {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // An oversized answer is not copied, so guestLinkReply sees the outcome's initial body. An
    // empty GBytes may have null data, hence the "".
    if (size <= kLargestAnswer) outcome.body = std::string(data ? data : "", size);
    g_bytes_unref(bytes);
  }
  if (error) g_error_free(error);
  g_object_unref(exchange->message);
  exchange->reply.send(guestLinkReply(outcome));
}

}  // namespace

void registerGuestLinkCommand(bridge::Dispatcher& dispatcher, UploadSession& session) {
  // The session is captured by reference and has to outlive the handler.
  dispatcher.setHandler("fetchGuestLink", [&session](const nlohmann::json& request, const Reply& reply) {
    auto parameters = readGuestLinkParameters(request);
    if (!parameters) return reply.send(guestLinkMissingParameterReply());
    auto url = guestLinkUrl(parameters->apiUrl, parameters->eventSlug);
    auto authorization = bearerAuthorization(parameters->serviceKey);
    // An outcome without a transport error gives the general failure reply, not the offline one.
    if (!url || !authorization) return reply.send(guestLinkReply({}));
    session.invoke([url = std::move(*url), authorization = std::move(*authorization), reply](SoupSession* soup) {
      SoupMessage* message = soup_message_new(SOUP_METHOD_GET, url.c_str());
      // libsoup returns null for a URL it cannot parse.
      if (!message) return reply.send(guestLinkReply({}));
      SoupMessageHeaders* headers = soup_message_get_request_headers(message);
      soup_message_headers_replace(headers, "Authorization", authorization.c_str());
      // The message reference made above passes to the Exchange, and answered_cb releases it.
      soup_session_send_and_read_async(soup, message, G_PRIORITY_DEFAULT, nullptr, answered_cb,
                                       new Exchange{reply, message});
    });
  });
}

}  // namespace qv::upload
