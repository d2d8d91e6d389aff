#pragma once
#include <string>

#include "bridge/dispatch.h"
#include "bridge/invoke.h"

namespace kestrelbox {

// Common to both transports: checks the invoke key, classifies the caller as a local or remote
// page and dispatches. A wrong key drops the call (no answer) with one line on standard error.
// Returns whether the call was dispatched.
bool accept_call(const DispatchContext& context, const std::string& invoke_key,
                 InvokeRequest request, Responder respond);

}  // namespace kestrelbox
