// The floor the shell is measured against: one 1200x800 window with one webview on the URL
// given, trusting the development certificate like the development build, and two bare echo
// handlers that do no work of their own:
//   - the "ipc" scheme answers every request at once with "[]" and the bridge's CORS headers;
//   - the script-message handler "ipc" takes a number and evaluates window.__echo(number, []).
// and, as the baseline of shared-file reads, the JSON-text path the bridge once had:
//   - ipc://localhost/read_file_bytes_json?path=P answers the file's bytes as the JSON text
//     "[b0,b1,...]", which the page reads with response.json().
// Usage: baseline_webview URL CERT_PEM
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "bridge/byte_list.h"

namespace {

constexpr char kEcho[] = "[]";

// The named file as JSON text; "[]" when it cannot be read.
std::string file_as_json_text(WebKitURISchemeRequest* request) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  GHashTable* query =
      uri && g_uri_get_query(uri)
          ? g_uri_parse_params(g_uri_get_query(uri), -1, "&", G_URI_PARAMS_NONE, nullptr)
          : nullptr;
  const char* path = query ? static_cast<const char*>(g_hash_table_lookup(query, "path")) : nullptr;
  gchar* contents = nullptr;
  gsize length = 0;
  std::string text = kEcho;
  if (path && g_file_get_contents(path, &contents, &length, nullptr)) {
    text = kestrelbox::bytes_to_json_array(std::string_view(contents, length));
    g_free(contents);
  }
  if (query) g_hash_table_unref(query);
  if (uri) g_uri_unref(uri);
  return text;
}

void answer_echo(WebKitURISchemeRequest* request, gpointer) {
  const bool read_file =
      g_strcmp0(webkit_uri_scheme_request_get_path(request), "/read_file_bytes_json") == 0;
  auto* text = new std::string(read_file ? file_as_json_text(request) : std::string(kEcho));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      text);
  GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(body, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Shell-Response");
  soup_message_headers_append(headers, "Shell-Response", "ok");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

void echo_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer webview) {
  const int id = jsc_value_to_int32(webkit_javascript_result_get_js_value(result));
  const std::string script = "window.__echo(" + std::to_string(id) + ", [])";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(webview), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void trust_certificate(WebKitWebContext* context, const char* pem_path) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem_path, &error);
  if (!certificate) {
    std::fprintf(stderr, "cannot read %s: %s\n", pem_path, error->message);
    g_error_free(error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
  g_object_unref(certificate);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL CERT_PEM\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "ipc", answer_echo, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  trust_certificate(context, argv[2]);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* webview = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", content, nullptr));
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(echo_message), webview);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), webview);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
