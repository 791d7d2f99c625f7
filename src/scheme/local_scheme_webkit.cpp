/*
 * Connects the "qvapp" scheme to WebKit. registerOn installs a C callback that leads back to
 * answer, which resolves the URL, opens the file and finishes the request with a stream. A URL
 * that is refused and a file that cannot be opened get the same 404, so the page cannot tell them
 * apart.
 */
#include "scheme/local_scheme_webkit.h"

#include "scheme/local_scheme.h"
#include "scheme/paced_file_stream.h"

#include <libsoup/soup.h>

namespace qv::scheme {
namespace {

void answerRequest_cb(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<const QVLocalSchemeHandler*>(data)->answer(request);
}

// The response takes its own reference to body, so the caller still has to release the one it
// holds.
void finish(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, int status, const HeaderList& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(fields, name.c_str(), value.c_str());
    // WebKit keeps the content type of a response apart from its header fields, so it is set in
    // both places.
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, fields);  // takes ownership of fields
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

QVLocalSchemeHandler::QVLocalSchemeHandler(std::filesystem::path resourceRoot)
    : resourceRoot_(std::move(resourceRoot)) {}

void QVLocalSchemeHandler::registerOn(WebKitWebContext* context) {
  // WebKit gets the bare this pointer and no destroy function. The handler must therefore stay at
  // the same address for as long as the context can deliver requests.
  webkit_web_context_register_uri_scheme(context, "qvapp", answerRequest_cb, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "qvapp");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qvapp");
}

void QVLocalSchemeHandler::answer(WebKitURISchemeRequest* request) const {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri) {
    // The error stays ours after the call and is freed here.
    GError* error = g_error_new_literal(g_quark_from_static_string("QVApp"), 400, "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::optional<OpenedFile> file;
  std::string path;
  if (const auto filePath = filePathForUrl(uri, resourceRoot_)) {
    path = filePath->string();
    file = openRegularFile(*filePath);
  }
  if (!file) {
    // The 404 still needs a body stream, so it gets an empty one of length 0.
    GInputStream* empty = g_memory_input_stream_new();
    finish(request, empty, 0, 404, notFoundHeaders());
    g_object_unref(empty);
    return;
  }
  // The file streams into the response instead of being read whole on the main thread, paced so
  // that the page's bridge messages are not held up behind it.
  GInputStream* body = newPacedFileStream(file->fd, kLocalFileBytesPerSecond);
  finish(request, body, static_cast<gint64>(file->size), 200, okHeaders(path, file->size));
  g_object_unref(body);
}

}  // namespace qv::scheme
