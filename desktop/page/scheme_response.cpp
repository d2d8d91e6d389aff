/*
 * Turns an HttpResponse into a WebKit response and finishes the scheme request with it. The body
 * moves into a heap string that backs a GBytes, which backs the memory stream the engine reads.
 */
#include "desktop/page/scheme_response.h"

#include <libsoup/soup.h>

namespace kestrelbox {
namespace {

// Only the phrase falls back to the default for an unlisted status; the number itself is passed on
// unchanged.
const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    default:
      return "Internal Server Error";
  }
}

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, HttpResponse response) {
  // The body is handed to the stream without a copy; it is freed with the stream.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* scheme_response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(scheme_response, response.status,
                                        reason_phrase(response.status));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // WebKit keeps the content type apart from the headers, so this value goes to both; the name
    // matches in any letter case.
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0)
      webkit_uri_scheme_response_set_content_type(scheme_response, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes ownership of the headers, which is why they are not freed below.
  webkit_uri_scheme_response_set_http_headers(scheme_response, headers);
  webkit_uri_scheme_request_finish_with_response(request, scheme_response);
  g_object_unref(scheme_response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace kestrelbox
