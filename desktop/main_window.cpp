// The window "main": a GTK window holding the webview that shows the service page.
#include "desktop/main_window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "config/assets.h"
#include "desktop/desktop_shell.h"
#include "desktop/downloads/downloads.h"
#include "desktop/downloads/network_process.h"
#include "desktop/page/context_menu.h"
#include "desktop/page/crash_recovery.h"
#include "desktop/page/ipc_scheme.h"
#include "desktop/page/load_failure.h"
#include "desktop/page/new_window_policy.h"
#include "desktop/page/page_messages.h"
#include "desktop/page/shell_navigation.h"
#include "desktop/page/spell_checking.h"
#include "desktop/page/user_activation.h"
#include "desktop/window/full_screen.h"
#include "desktop/window/window_keys.h"
#include "desktop/window/window_presence.h"

namespace kestrelbox {
namespace {

// What taskbars, window switchers and title bars pick from.
constexpr int kWindowIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The document shown has gone, replaced or with its process: what it left with the shell goes
// too, the calls held unanswered and the bytes it has not taken.
void forget_departed_document(DesktopShell& shell) {
  release_unanswered_requests(shell);
  shell.bridge->byte_handoffs.next_document();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) forget_departed_document(*static_cast<DesktopShell*>(data));
}

// A crashed page comes back; pending files stay queued for it. Crash loops end on a local page.
void on_web_process_terminated(WebKitWebView* webview, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  forget_departed_document(shell);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const bool crash_loop = crash_loop_after(shell.crash_history, std::chrono::steady_clock::now());
  const gchar* shown = webkit_web_view_get_uri(webview);
  const std::string url =
      url_after_crash(shown ? shown : "", shell.config->window.start_url, crash_loop);
  load_by_shell(shell, url);
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  shell.window = nullptr;
  shell.webview = nullptr;
}

// File drops are taken away from the page: refuse every drag and fail every drop.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new_static(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

WebKitUserContentManager* content_manager_with_scripts(DesktopShell& shell) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const std::string& source : shell.bridge->page_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  return manager;
}

WebKitSettings* webview_settings(const WindowConfig& config) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, config.javascript);
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  return settings;
}

// Development builds may be started on another page, their local test page among them, which no
// page could send the window to.
std::string start_url(const AppConfig& config) {
  const char* chosen =
      config.start_url_variable.empty() ? nullptr : g_getenv(config.start_url_variable.c_str());
  return chosen && *chosen ? chosen : config.window.start_url;
}

}  // namespace

void create_main_window(DesktopShell& shell) {
  const WindowConfig& config = shell.config->window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
  gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focused);
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
  if (GdkPixbuf* icon = pixbuf_from_rgba(default_window_icon())) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }

  WebKitUserContentManager* manager = content_manager_with_scripts(shell);
  WebKitSettings* settings = webview_settings(config);
  GtkWidget* webview =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context,
                              "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);
  // The minimum is the page's: the window's would count client-side decorations and their
  // shadow as well, and leave the page smaller on Wayland than on X11.
  gtk_widget_set_size_request(webview, config.min_width, config.min_height);
  connect_page_messages(shell, WEBKIT_WEB_VIEW(webview));
  guard_navigations(shell, WEBKIT_WEB_VIEW(webview));
  watch_user_activations(shell, WEBKIT_WEB_VIEW(webview));
  connect_new_window_policy(shell.bridge->dispatch, shell.activations, WEBKIT_WEB_VIEW(webview));
  connect_context_menu(WEBKIT_WEB_VIEW(webview),
                       {config.start_url, config.devtools, shell.bridge->dispatch.spawn});
  if (shell.downloads) watch_download_requests(*shell.downloads, WEBKIT_WEB_VIEW(webview));
  connect_load_failure(shell, WEBKIT_WEB_VIEW(webview));
  connect_network_process_watch(shell, WEBKIT_WEB_VIEW(webview));
  connect_full_screen(shell, WEBKIT_WEB_VIEW(webview));
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), &shell);
  enable_spell_checking_after_first_load(WEBKIT_WEB_VIEW(webview));
  g_signal_connect(webview, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   &shell);
  if (config.drag_drop_enabled) {
    g_signal_connect(webview, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(webview, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  }
  gtk_widget_show(webview);
  GtkWidget* content =
      shell.downloads ? wrap_with_download_strip(shell.downloads->strip, webview) : webview;
  gtk_container_add(GTK_CONTAINER(window), content);

  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &shell);
  shell.window = GTK_WINDOW(window);
  shell.webview = WEBKIT_WEB_VIEW(webview);
  connect_window_presence(shell);
  connect_window_keys(shell);
  load_by_shell(shell, start_url(*shell.config));
  if (config.visible) show_window(shell.window);
  // The window-state facility applies the saved geometry here and normally shows the window.
  if (shell.lifecycle) shell.lifecycle->window_created();
}

void set_window_icon_from_png(GtkWindow* window, std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // A PNG that does not decode leaves the default icon in place. The large image alone does not
  // fit the window property that taskbars read, so GDK would drop it: each size goes on its own.
  if (pixbuf) {
    GList* icons = nullptr;
    for (const int size : kWindowIconSizes) {
      if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_HYPER))
        icons = g_list_append(icons, scaled);
    }
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  }
  g_object_unref(loader);
}

void show_window(GtkWindow* window) {
  gtk_window_present(window);
}

}  // namespace kestrelbox
