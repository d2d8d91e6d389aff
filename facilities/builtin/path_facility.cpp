/*
 * Answers the page's path commands by working on path text and an environment snapshot, so a
 * result says nothing about whether the path exists. A command reads its arguments from the body,
 * usually hands them to one of the free functions below, and returns a value or an error that
 * `command` turns into the answer. Joined and resolved paths come out normalised, because
 * `join_paths` ends in `normalize_path`. The only state is the context, copied into the commands
 * that need it when the facility is made.
 */
#include "facilities/builtin/path_facility.h"

#include <functional>
#include <utility>
#include <vector>

#include "bridge/args.h"
#include "facilities/builtin/builtin_args.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// Empty names from leading, doubled or trailing slashes are dropped, so a caller must look at the
// first character itself to tell `/a` from `a`. For `a//b/` the name ends are found at 1, 2, 4 and
// 5, and only `a` and `b` are kept.
std::vector<std::string> split_names(const std::string& path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    // Without a further slash the rest of the path is the last name; `start` then lands one past
    // the size, which ends the loop.
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The last name of the path, trailing slashes ignored; empty for "" and "/".
std::string last_name(const std::string& path) {
  std::vector<std::string> names = split_names(path);
  return names.empty() ? std::string() : names.back();
}

// An XDG variable counts only when it holds an absolute path; otherwise the fallback.
Result<std::string> xdg_dir(const Environment& environment, const char* variable,
                            const char* under_home) {
  auto value = environment.find(variable);
  if (value != environment.end() && !value->second.empty() && value->second[0] == '/') {
    return normalize_path(value->second);
  }
  auto home = environment.find("HOME");
  if (home == environment.end() || home->second.empty()) {
    return Error{std::string("no home directory: HOME is not set, and ") + variable + " is not"};
  }
  // With XDG_CACHE_HOME unset and HOME=/home/u, the fallback `.cache` gives `/home/u/.cache`.
  return join_paths({home->second, under_home});
}

// Takes a whole Result so that lookups can be nested: a failed `dir` passes through with its own
// message. An empty `name` leaves the directory as it is, since `join_paths` skips empty parts.
Result<std::string> beneath(Result<std::string> dir, const std::string& name) {
  if (!dir) return dir;
  return join_paths({*dir, name});
}

using PathCommand = std::function<Result<json>(const Body& body)>;

// Adapts a function that returns a value or an error to the responder style of the dispatcher.
// `run` finishes before `respond` is called, so each request gets its one answer from this place.
FacilityCommand command(PathCommand run) {
  return [run = std::move(run)](InvokeRequest request, Responder respond) {
    Result<json> value = run(request.body);
    respond(value ? Answer::json(json_text(*value)) : Answer::failure(value.error()));
  };
}

// Lets the helpers that return a plain Result of some type end a command directly, keeping their
// error text unchanged.
template <class T>
Result<json> as_json(Result<T> result) {
  if (!result) return Error{result.error()};
  return json(*result);
}

}  // namespace

// Uses `kept` as a stack of names: an ordinary name is pushed and `..` pops one. `/a/./b/../c`
// keeps a, then b, drops b again, and gives `/a/c`. Symbolic links are not followed, so the result
// can name another place than the file system would reach.
std::string normalize_path(const std::string& path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> kept;
  for (const std::string& name : split_names(path)) {
    if (name == ".") continue;
    if (name == "..") {
      // A kept `..` must not be popped by the next one, or `../..` would cancel itself out.
      // `a/../..` pops a and then keeps one `..`. At the root of an absolute path there is nothing
      // to pop and the part is dropped, so `/../a` becomes `/a`.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(name);  // a relative path may climb above its start
      }
      continue;
    }
    kept.push_back(name);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
  // Only a relative path can end up empty here, as with `a/..`; an absolute one still holds its
  // `/`.
  return out.empty() ? "." : out;
}

// Empty parts are skipped, so they add no slash and cannot turn a relative path into an absolute
// one. `a`, `/b`, `c` gives `/b/c`, because the absolute part discards what came before. With no
// usable part the result is `.`.
std::string join_paths(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (part[0] == '/' || joined.empty()) {
      joined = part;
    } else {
      joined += "/" + part;
    }
  }
  return normalize_path(joined);
}

// Works on the normalised path, so `a/b/` and `a/./b` both give `a`. A lone name has `.` as its
// parent, and `/a` has its only slash at 0, where cutting would leave an empty string instead of
// `/`.
Result<std::string> parent_dir(const std::string& path) {
  if (path.empty()) return Error{"the path is empty"};
  const std::string normal = normalize_path(path);
  if (normal == "/") return Error{"/ has no parent directory"};
  const std::size_t slash = normal.rfind('/');
  if (slash == std::string::npos) return std::string(".");
  return slash == 0 ? std::string("/") : normal.substr(0, slash);
}

// Looks at the last name as written, without normalising: `a/..` fails here rather than being
// reduced to `.` first.
Result<std::string> file_name(const std::string& path, const std::string& strip_suffix) {
  std::string name = last_name(path);
  if (name.empty() || name == "." || name == "..") {
    return Error{"the path " + path + " has no file name"};
  }
  // The name must be longer than the suffix, so that stripping never leaves an empty name: `.txt`
  // stays whole when `.txt` is stripped, while `a.txt` becomes `a`.
  if (!strip_suffix.empty() && name.size() > strip_suffix.size() &&
      name.compare(name.size() - strip_suffix.size(), strip_suffix.size(), strip_suffix) == 0) {
    name.resize(name.size() - strip_suffix.size());
  }
  return name;
}

// Takes what follows the last dot of the last name, so `x.d/archive.tar.gz` gives `gz`. A name
// that ends in its dot, such as `a.`, fails like one without a dot.
Result<std::string> extension(const std::string& path) {
  const std::string name = last_name(path);
  const std::size_t dot = name.rfind('.');
  // A leading dot names a hidden file; it starts no extension.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() || name == "..") {
    return Error{"the path " + path + " has no extension"};
  }
  return name.substr(dot + 1);
}

// The application directories call this function again for their parent and add a name, so an
// override such as XDG_DATA_HOME reaches them too, and a missing home fails them with the same
// message.
Result<std::string> base_directory(const PathContext& context, const std::string& name) {
  const Environment& env = context.environment;
  if (name == "home") {
    auto home = env.find("HOME");
    if (home == env.end() || home->second.empty())
      return Error{"no home directory: HOME is not set"};
    return normalize_path(home->second);
  }
  if (name == "config") return xdg_dir(env, "XDG_CONFIG_HOME", ".config");
  if (name == "cache") return xdg_dir(env, "XDG_CACHE_HOME", ".cache");
  if (name == "data" || name == "localData") return xdg_dir(env, "XDG_DATA_HOME", ".local/share");
  if (name == "runtime") {
    // Unlike the other XDG directories this one has no fallback under the home directory, so
    // callers must expect a failure.
    auto runtime = env.find("XDG_RUNTIME_DIR");
    if (runtime == env.end() || runtime->second.empty() || runtime->second[0] != '/') {
      return Error{"no runtime directory: XDG_RUNTIME_DIR is not set"};
    }
    return normalize_path(runtime->second);
  }
  if (name == "temp") {
    auto tmp = env.find("TMPDIR");
    if (tmp != env.end() && !tmp->second.empty() && tmp->second[0] == '/') {
      return normalize_path(tmp->second);
    }
    return std::string("/tmp");
  }
  if (name == "appConfig") return beneath(base_directory(context, "config"), context.identifier);
  if (name == "appData" || name == "appLocalData") {
    return beneath(base_directory(context, "data"), context.identifier);
  }
  if (name == "appCache") return beneath(base_directory(context, "cache"), context.identifier);
  // Two steps of nesting: with HOME=/home/u, no XDG_DATA_HOME and the identifier `demo`, this is
  // `/home/u/.local/share/demo/logs`.
  if (name == "appLog") return beneath(base_directory(context, "appData"), "logs");
  return Error{"unknown base directory " + name};
}

Facility path_facility(PathContext context) {
  Facility facility;
  facility.name = "path";
  facility.commands["normalize"] = command([](const Body& body) -> Result<json> {
    Result<std::string> path = arg_string(body, "normalize", "path");
    if (!path) return Error{path.error()};
    return json(normalize_path(*path));
  });
  facility.commands["join"] = command([](const Body& body) -> Result<json> {
    Result<std::vector<std::string>> paths = arg_text_list(body, "join", "paths");
    if (!paths) return Error{paths.error()};
    return json(join_paths(*paths));
  });
  facility.commands["resolve"] =
      command([cwd = context.current_dir](const Body& body) -> Result<json> {
        Result<std::vector<std::string>> paths = arg_text_list(body, "resolve", "paths");
        if (!paths) return Error{paths.error()};
        // The current directory goes first, so relative parts build on it and a later absolute
        // part still replaces it. An empty list gives the current directory itself.
        paths->insert(paths->begin(), cwd);
        return json(join_paths(*paths));
      });
  facility.commands["dirname"] = command([](const Body& body) -> Result<json> {
    Result<std::string> path = arg_string(body, "dirname", "path");
    if (!path) return Error{path.error()};
    return as_json(parent_dir(*path));
  });
  facility.commands["basename"] = command([](const Body& body) -> Result<json> {
    Result<std::string> path = arg_string(body, "basename", "path");
    if (!path) return Error{path.error()};
    Result<std::optional<std::string>> ext = arg_optional_string(body, "basename", "ext");
    if (!ext) return Error{ext.error()};
    return as_json(file_name(*path, ext->value_or("")));
  });
  facility.commands["extname"] = command([](const Body& body) -> Result<json> {
    Result<std::string> path = arg_string(body, "extname", "path");
    if (!path) return Error{path.error()};
    return as_json(extension(*path));
  });
  facility.commands["is_absolute"] = command([](const Body& body) -> Result<json> {
    Result<std::string> path = arg_string(body, "is_absolute", "path");
    if (!path) return Error{path.error()};
    return json(!path->empty() && (*path)[0] == '/');
  });
  facility.commands["resolve_directory"] = command([context](const Body& body) -> Result<json> {
    Result<std::string> directory = arg_string(body, "resolve_directory", "directory");
    if (!directory) return Error{directory.error()};
    Result<std::optional<std::string>> path =
        arg_optional_string(body, "resolve_directory", "path");
    if (!path) return Error{path.error()};
    // Leading slashes are stripped below because `join_paths` would otherwise start over at the
    // page's path and lose `base`. Without a path the answer is the directory alone.
    Result<std::string> base = base_directory(context, *directory);
    if (!base) return Error{base.error()};
    // The path is read relative to the directory, even with a leading "/".
    std::string relative = path->value_or("");
    while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
    return json(join_paths({*base, relative}));
  });
  return facility;
}

}  // namespace kestrelbox
