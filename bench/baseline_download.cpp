// The engine's own floor for downloads: one window with one bare webview that loads PAGE_URL,
// trusting the development certificate like the development build, and once the page has
// loaded (and a second more has passed, so the view is idle), saves FILE_URL to DESTINATION
// through the engine's download API and nothing else: no progress shown, no checks, no rename.
// It prints "started MONOTONIC_US" when it asks for the download and "finished MONOTONIC_US"
// (or "failed: reason") when the engine is done, then keeps running until it is stopped, so
// that its processes can be measured.
// Usage: baseline_download PAGE_URL CERT_PEM FILE_URL DESTINATION
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

struct Run {
  WebKitWebView* webview = nullptr;
  std::string file_url;
  std::string destination_uri;
  bool asked = false;
};

gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer data) {
  const auto& run = *static_cast<Run*>(data);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, run.destination_uri.c_str());
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer) {
  std::printf("failed: %s\n", error != nullptr ? error->message : "unknown error");
  std::fflush(stdout);
}

void on_finished(WebKitDownload*, gpointer) {
  std::printf("finished %lld\n", static_cast<long long>(g_get_monotonic_time()));
  std::fflush(stdout);
}

gboolean start_download(gpointer data) {
  auto& run = *static_cast<Run*>(data);
  std::printf("started %lld\n", static_cast<long long>(g_get_monotonic_time()));
  std::fflush(stdout);
  WebKitDownload* download = webkit_web_view_download_uri(run.webview, run.file_url.c_str());
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &run);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  if (event != WEBKIT_LOAD_FINISHED || run.asked) return;
  run.asked = true;
  g_timeout_add_seconds(1, start_download, &run);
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
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PAGE_URL CERT_PEM FILE_URL DESTINATION\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  gchar* destination = g_filename_to_uri(argv[4], nullptr, nullptr);
  if (destination == nullptr) {
    std::fprintf(stderr, "not an absolute path: %s\n", argv[4]);
    return 2;
  }
  Run run{.webview = nullptr, .file_url = argv[3], .destination_uri = destination};
  g_free(destination);

  WebKitWebContext* context = webkit_web_context_new();
  trust_certificate(context, argv[2]);
  GtkWidget* webview =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  run.webview = WEBKIT_WEB_VIEW(webview);
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), &run);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "baseline download");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), webview);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(run.webview, argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
