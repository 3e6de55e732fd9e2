/*
 * Serves the page scheme's requests from memory. Registration stores one heap-held state with the
 * context, and each request passes through it: the hook looks first, then `serve_page` looks the
 * address up, and its answer is either turned into a load error or streamed to WebKit with its
 * headers.
 */
#include "ui/page_scheme.h"

#include <libsoup/soup.h>

#include "assets/page_server.h"

namespace pelora {
namespace {

struct SchemeState {
  const AssetTable* table;
  const std::string* policy;
  SchemeRequestHook hook;
};

void answer_page(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* state = static_cast<const SchemeState*>(user_data);
  // Nothing below runs once the hook returns true, so a hook that takes a request must also finish
  // it.
  if (state->hook && state->hook(request)) return;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  PageAnswer answer = serve_page(*state->table, *state->policy, uri ? uri : "");
  if (answer.status != 200) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // WebKit may read the stream after this function returns, so the body moves to the heap, and the
  // bytes object deletes it when its last reference goes.
  auto* body = new std::vector<uint8_t>(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  // Once headers are set, WebKit takes the content type from them, so Content-Type travels there too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are dropped; the response keeps the stream and the stream
  // keeps the bytes for as long as WebKit needs them.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const AssetTable& table, const std::string& policy,
                          SchemeRequestHook hook) {
  auto* state = new SchemeState{&table, &policy, std::move(hook)};  // lives as long as the context
  // The state is freed by this callback, never by hand, because requests can arrive for as long as
  // the registration stands.
  webkit_web_context_register_uri_scheme(context, kPageScheme, answer_page, state,
                                         [](gpointer p) { delete static_cast<SchemeState*>(p); });
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kPageScheme);
}

}  // namespace pelora
