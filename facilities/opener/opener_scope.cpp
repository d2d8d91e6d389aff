/*
 * Holds the opener's fixed URL scope, built on first use and shared by reference from then on, and
 * matches URLs against a scope's patterns, where an empty allow list admits nothing.
 */
#include "facilities/opener/opener_scope.h"

#include <algorithm>

#include "bridge/access_tables.h"

namespace kestrelbox {

const UrlScope& opener_url_scope() {
  static const UrlScope scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return scope;
}

bool url_in_scope(const UrlScope& scope, const std::string& url) {
  const auto matches = [&url](const std::string& pattern) { return glob_match(pattern, url); };
  if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) return false;
  return std::any_of(scope.allow.begin(), scope.allow.end(), matches);
}

}  // namespace kestrelbox
