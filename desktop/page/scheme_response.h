#pragma once
// Completing a WebKit scheme request with an HTTP-like response.
#include <webkit2/webkit2.h>

#include "bridge/ipc_request.h"

namespace kestrelbox {

// Must run on the GUI thread.
void finish_scheme_request(WebKitURISchemeRequest* request, HttpResponse response);

}  // namespace kestrelbox
