/*
 * Cuts the blob: prefix off to reach the origin inside; the Referer counts only for other URLs.
 */
#include "facilities/downloads/download_requester.h"

#include "bridge/origin.h"

namespace kestrelbox {

std::string download_requester(const std::string& url, const std::string& referer) {
  constexpr std::string_view kBlob = "blob:";
  if (url.starts_with(kBlob)) return url_origin(url.substr(kBlob.size()));
  return referer.empty() ? std::string() : url_origin(referer);
}

}  // namespace kestrelbox
