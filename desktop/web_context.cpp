#include "desktop/web_context.h"

#include <gio/gio.h>

#include "bridge/origin.h"
#include "desktop/desktop_shell.h"
#include "desktop/downloads/downloads.h"
#include "desktop/downloads/network_process.h"
#include "desktop/page/asset_scheme.h"
#include "desktop/page/development_certificate.h"
#include "desktop/page/ipc_scheme.h"

namespace kestrelbox {
namespace {

// Cookies and site data persist between runs, so the user stays signed in.
WebKitWebContext* persistent_context(const std::string& identifier) {
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), cookies,
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_object_unref(manager);
  g_free(data_dir);
  g_free(cache_dir);
  return context;
}

}  // namespace

void create_web_context(DesktopShell& shell) {
  WebKitWebContext* context = persistent_context(shell.config->identifier);
  shell.web_context = context;
  // Loaded into every web process before it runs a page: it defines window.ipc.
  webkit_web_context_set_web_extensions_directory(context, shell.web_extensions_dir.c_str());
  register_ipc_scheme(shell);
  register_asset_scheme(shell.web_context);
  // Without "secure" an https page's fetch of ipc:// is blocked before the handler runs.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  // The engine keeps remote content from loading or linking to local pages; the navigation guard
  // (desktop/page/shell_navigation.cpp) refuses whatever it lets through.
  webkit_security_manager_register_uri_scheme_as_local(security, kAssetScheme);
  trust_development_certificate(shell);
  connect_downloads(shell);
  shell.downloads->watch_network_process = [&shell] { watch_network_process(shell); };
}

}  // namespace kestrelbox
