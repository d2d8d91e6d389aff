#pragma once
// The built-in facility "path": lexical path helpers and the XDG base directories.
#include <map>
#include <string>

#include "base/result.h"
#include "bridge/dispatch.h"

namespace kestrelbox {

using Environment = std::map<std::string, std::string>;

// What the path commands read about the process, fixed when the facility is made.
struct PathContext {
  Environment environment;  // a snapshot of the process environment
  std::string current_dir;  // absolute
  std::string identifier;   // the application's identifier, names its own directories
};

// Lexical only: "." parts go, ".." takes back a name, "//" is one "/"; "" becomes ".".
std::string normalize_path(const std::string& path);
// Joins left to right; an absolute part starts over. The result is normalised.
std::string join_paths(const std::vector<std::string>& parts);
Result<std::string> parent_dir(const std::string& path);
Result<std::string> file_name(const std::string& path, const std::string& strip_suffix = "");
Result<std::string> extension(const std::string& path);  // without the dot
// "home", "config", "cache", "data", "localData", "runtime", "temp", "appConfig", "appData",
// "appLocalData", "appCache", "appLog".
Result<std::string> base_directory(const PathContext& context, const std::string& name);

Facility path_facility(PathContext context);

}  // namespace kestrelbox
