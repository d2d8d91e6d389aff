/*
 * Builds the fixed German summary of a download notification and a body from the caller's text,
 * escaped as markup.
 */
#include "facilities/downloads/download_report.h"

namespace kestrelbox {
namespace {

// The three characters markup gives a meaning to; quotes mean nothing outside attributes.
std::string markup_escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Each input character is looked at once, so the '&' of an entity just written is not escaped
    // again.
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

DownloadReport saved_download_report(const std::string& name) {
  return {.summary = "Download abgeschlossen", .body = markup_escaped(name)};
}

// The parts are joined before escaping: an empty name with reason "x" gives "Download: x".
DownloadReport failed_download_report(const std::string& name, const std::string& reason) {
  return {.summary = "Download fehlgeschlagen",
          .body = markup_escaped((name.empty() ? std::string("Download") : name) + ": " + reason)};
}

}  // namespace kestrelbox
