// The asset scheme shell://localhost/ serving the embedded page.
#include "desktop/page/asset_scheme.h"

#include "config/assets.h"
#include "desktop/desktop_shell.h"
#include "desktop/page/scheme_response.h"

namespace kestrelbox {
namespace {

void handle_asset_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is looked up as "/", so the lookup gets a string in either case.
  Result<Asset> asset = lookup_asset(path ? path : "/");
  if (!asset) {
    // A failed lookup still finishes the request: the page gets a 404 whose plain-text body is the
    // lookup's error.
    finish_scheme_request(request, {404, {{"Content-Type", "text/plain"}}, asset.error()});
    return;
  }
  finish_scheme_request(request, {200, {{"Content-Type", asset->mime_type}}, asset->content});
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  // The handler keeps no state between requests, hence the null user data and destroy notify.
  webkit_web_context_register_uri_scheme(context, "shell", handle_asset_request, nullptr, nullptr);
}

}  // namespace kestrelbox
