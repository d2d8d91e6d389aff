#pragma once
// The opener's global URL scope: which URLs a granted caller may hand to the desktop.
#include <string>
#include <vector>

namespace kestrelbox {

// Glob patterns ("*" any run, "?" one character) over the whole URL; deny wins over allow.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// "mailto:*", "tel:*", "http://*", "https://*"; nothing denied.
const UrlScope& opener_url_scope();

bool url_in_scope(const UrlScope& scope, const std::string& url);

}  // namespace kestrelbox
