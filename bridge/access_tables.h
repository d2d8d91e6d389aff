#pragma once
// The compiled-in access policy: which facility commands which pages may call.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrelbox {

struct Grant {
  bool local = true;               // local page; otherwise a remote page matching the pattern
  std::string remote_url_pattern;  // glob, remote grants only
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::string> scope_id;
};

struct AccessTables {
  std::map<std::string, std::vector<Grant>> allow;
  std::map<std::string, std::vector<Grant>> deny;
  mutable std::mutex lock;  // held only for the lookup
};

// The program's tables: 115 allow keys, each granted to local pages of the window "main".
const AccessTables& builtin_access_tables();

// Glob with "*" (any run) and "?" (one character).
bool glob_match(const std::string& pattern, const std::string& text);

struct GateQuery {
  std::string full_name;
  bool local = false;
  std::string caller_url;
  std::string window_label;
  std::string webview_label;
};
// True when the facility command may run for this caller.
bool facility_command_allowed(const AccessTables& tables, const GateQuery& query);

}  // namespace kestrelbox
