#pragma once
// The scripts injected at document start into every page of the window, in order.
#include <string>
#include <string_view>
#include <vector>

namespace kestrelbox {

// Generated lookup of bridge/scripts/<file name>.
std::string_view page_script_source(std::string_view file_name);

struct PageScriptOptions {
  std::string invoke_key;
  std::string window_label = "main";
  std::string webview_label = "main";
  bool freeze_prototype = false;
  bool global_api_object = true;
  bool zoom_hotkeys = false;
  // Names of the registered facilities, in registration order; each brings its page script
  // and page API, when it has them.
  std::vector<std::string> facilities = {};
};

// The whole injection list (window.ipc is the web process extension's): bootstrap, transport,
// metadata, core, facility scripts, global API object and facility page APIs, window scripts.
std::vector<std::string> page_scripts(const PageScriptOptions& options);

}  // namespace kestrelbox
