#include "bridge/page_scripts.h"

#include <map>
#include <nlohmann/json.hpp>
#include <utility>

namespace kestrelbox {
namespace {

using Substitutions = std::vector<std::pair<std::string_view, std::string>>;

// JSON string literal; invalid UTF-8 becomes U+FFFD instead of throwing.
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One pass over the template, so a substituted value is never searched for placeholders
// (a label that spells a placeholder name must not pull the invoke key into its script).
std::string render(std::string_view name, const Substitutions& substitutions) {
  const std::string_view source = page_script_source(name);
  std::string out;
  out.reserve(source.size() + 64);
  std::size_t pos = 0;
  while (pos < source.size()) {
    bool replaced = false;
    for (const auto& [placeholder, value] : substitutions) {
      if (source.substr(pos, placeholder.size()) == placeholder) {
        out += value;
        pos += placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += source[pos++];
  }
  return out;
}

std::string plain(std::string_view name) {
  return std::string(page_script_source(name));
}

// Appends the page script of each facility that ships one, in the given order.
void add_facility_scripts(std::vector<std::string>& scripts, const std::vector<std::string>& names,
                          const std::map<std::string, std::string>& files) {
  for (const std::string& name : names)
    if (auto file = files.find(name); file != files.end()) scripts.push_back(plain(file->second));
}

}  // namespace

std::vector<std::string> page_scripts(const PageScriptOptions& options) {
  std::vector<std::string> scripts;
  scripts.push_back(plain("bootstrap.js"));
  scripts.push_back(
      render("transport.js", {{"__KB_INVOKE_KEY__", json_string(options.invoke_key)}}));
  scripts.push_back(
      render("metadata.js", {{"__KB_WINDOW_LABEL__", json_string(options.window_label)},
                             {"__KB_WEBVIEW_LABEL__", json_string(options.webview_label)}}));
  scripts.push_back(
      render("core.js", {{"__KB_FREEZE_PROTOTYPE__",
                          options.freeze_prototype ? "Object.freeze(Object.prototype);" : ""}}));
  // Facility scripts: the added facilities in registration order, then the built-in ones.
  add_facility_scripts(scripts, options.facilities,
                       {{"opener", "opener-links.js"}, {"notification", "notification.js"}});
  scripts.push_back(plain("path.js"));
  scripts.push_back(plain("event.js"));
  scripts.push_back(plain("window-drag.js"));
  if (options.global_api_object) {
    scripts.push_back(plain("global-api.js"));
    scripts.push_back(render("facility-apis.js",
                             {{"__KB_FACILITIES__", nlohmann::json(options.facilities).dump()}}));
  }
  if (options.zoom_hotkeys) scripts.push_back(plain("zoom.js"));
  return scripts;
}

}  // namespace kestrelbox
