// GTK backend: the asset scheme. The lookup (file reads, Brotli) runs on a small pool; the
// request is always finished back on the UI thread, as WebKit requires.
#include <libsoup/soup.h>

#include "backend.gtk.h"
#include "identity.h"

namespace veltra::platform {

namespace {
const char* reason(int status) { return status == 200 ? "OK" : "Not Found"; }
}  // namespace

void GtkBackend::answer_scheme(WebKitURISchemeRequest* request) {
  g_object_ref(request);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  io_pool_->submit([this, request, uri] {
    auto resp = std::make_shared<AssetResponse>();
    try {
      if (scheme_) *resp = scheme_(uri);
    } catch (...) {
      *resp = AssetResponse{};
    }
    post([request, resp] {
      std::string* body = new std::string(std::move(resp->body));
      GBytes* bytes = g_bytes_new_with_free_func(
          body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      auto* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
      webkit_uri_scheme_response_set_status(r, static_cast<guint>(resp->status), reason(resp->status));
      webkit_uri_scheme_response_set_content_type(r, resp->content_type.c_str());
      // Once headers are set, Content-Type must be among them or pages cannot read it.
      SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(h, "Content-Type", resp->content_type.c_str());
      soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(kAssetOrigin).c_str());
      webkit_uri_scheme_response_set_http_headers(r, h);
      webkit_uri_scheme_request_finish_with_response(request, r);
      g_object_unref(r);
      g_object_unref(stream);
      g_bytes_unref(bytes);
      g_object_unref(request);
    });
  });
}

}  // namespace veltra::platform
