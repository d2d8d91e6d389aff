/*
 * Gates a bridge call on its invoke key before anything else in the request is acted on.
 */
#include "bridge/accept_call.h"

#include <cstdio>

#include "base/text.h"
#include "bridge/invoke_key.h"
#include "bridge/origin.h"

namespace kestrelbox {

bool accept_call(const DispatchContext& context, const std::string& invoke_key,
                 InvokeRequest request, Responder respond) {
  if (!invoke_key_matches(invoke_key, request.invoke_key)) {
    // dump throws on invalid UTF-8, hence the repair first; its escaping keeps line breaks in
    // page-supplied text from splitting the log line.
    const std::string shown = nlohmann::json(utf8_lossy(request.invoke_key)).dump();
    std::fprintf(stderr, "kestrelbox: dropped a bridge call to %s with an invalid invoke key %s\n",
                 nlohmann::json(utf8_lossy(request.cmd)).dump().c_str(), shown.c_str());
    return false;
  }
  // Must come before the request is moved away.
  const Caller caller = caller_from_url(request.url);
  dispatch(context, std::move(request), caller, std::move(respond));
  return true;
}

}  // namespace kestrelbox
