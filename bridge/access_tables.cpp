/*
 * Decides whether a page may run a facility command. The grant lists are expanded once into a map
 * keyed by the full command name, "plugin:facility|command", and each query is looked up there by
 * that exact name. Globs come into play only afterwards, to compare a grant's patterns with the
 * caller's URL and its window or webview label. Whatever no grant covers is refused.
 */
#include "bridge/access_tables.h"

#include <utility>

namespace kestrelbox {
namespace {

// One row of the grant list: a facility and its bare command names, which make_allow_table joins
// into full names.
struct FacilityCommands {
  const char* facility;
  std::vector<const char*> commands;
};

// Facility commands that a local page of the window "main" may call. Nothing else is granted.
const std::vector<FacilityCommands> kLocalGrants = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
      "shell_version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window-state", {"restore_state", "save_window_state"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "theme",
      "title"}},
};

// These three are granted twice over, by two permission sets that both name them.
const char* const kDoublyGranted[] = {"plugin:notification|notify",
                                      "plugin:notification|is_permission_granted",
                                      "plugin:notification|request_permission"};

// The webview patterns stay empty and so match nothing, which leaves the window label alone to
// decide.
Grant local_main_window_grant() {
  Grant grant;
  grant.local = true;
  grant.window_patterns = {"main"};
  return grant;
}

// The facility "app" with the command "version" becomes the key "plugin:app|version". A query must
// spell its name in exactly this form to be found.
std::map<std::string, std::vector<Grant>> make_allow_table() {
  std::map<std::string, std::vector<Grant>> allow;
  for (const FacilityCommands& group : kLocalGrants) {
    for (const char* command : group.commands) {
      allow[std::string("plugin:") + group.facility + "|" + command].push_back(
          local_main_window_grant());
    }
  }
  // These names already have an entry from the loop above, so this adds a second, equal grant to
  // each and no new key.
  for (const char* name : kDoublyGranted) allow[name].push_back(local_main_window_grant());
  return allow;
}

// An empty pattern list matches nothing; it does not stand for "any label".
bool any_matches(const std::vector<std::string>& patterns, const std::string& label) {
  for (const std::string& pattern : patterns) {
    if (glob_match(pattern, label)) return true;
  }
  return false;
}

}  // namespace

// Built on the first call, which the language makes thread-safe for a local static. It is returned
// by reference because the mutex inside makes the tables impossible to copy.
const AccessTables& builtin_access_tables() {
  static const AccessTables tables{make_allow_table(), {}, {}};
  return tables;
}

bool glob_match(const std::string& pattern, const std::string& text) {
  // Greedy matching that backtracks only to the last "*".
  std::size_t p = 0, t = 0;
  // star is the position of the last "*" seen, and star_text is where the text after its run
  // currently starts.
  std::size_t star = std::string::npos, star_text = 0;
  while (t < text.size()) {
    // This test comes before the literal comparison, so a "*" in the pattern is a wildcard even
    // when the text has a "*" at the same place. The run starts out empty.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      // On a mismatch the last "*" takes one more character and the rest of the pattern is tried
      // again. For "a*c" on "abcbc", the first "c" fits but leaves text over, so the run grows
      // from "b" to "bcb" and the final "c" ends the match.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so what remains of the pattern may only be "*", each standing for an
  // empty run.
  return p == pattern.size();
}

bool facility_command_allowed(const AccessTables& tables, const GateQuery& query) {
  std::lock_guard<std::mutex> guard(tables.lock);
  // A deny entry wins over every grant, and its presence is enough: the patterns inside it are not
  // looked at.
  if (tables.deny.count(query.full_name) != 0) return false;
  auto entries = tables.allow.find(query.full_name);
  if (entries == tables.allow.end()) return false;
  for (const Grant& grant : entries->second) {
    // A local grant never serves a remote page, nor a remote grant a local one, even if the URL
    // would match its pattern.
    bool context_matches =
        grant.local ? query.local
                    : !query.local && glob_match(grant.remote_url_pattern, query.caller_url);
    if (!context_matches) continue;
    // Either label is enough. A grant that fails here does not end the search, since a later one
    // for the same command may still match.
    if (any_matches(grant.webview_patterns, query.webview_label) ||
        any_matches(grant.window_patterns, query.window_label)) {
      return true;
    }
  }
  return false;
}

}  // namespace kestrelbox
