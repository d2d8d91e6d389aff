#include "commands/pending_files.h"

#include <glib.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "base/text.h"

namespace kestrelbox {

namespace {

struct PendingFileQueue {
  std::mutex mutex;
  std::vector<PendingFile> files;
  // Every path ever queued in this process, under the text the page is shown for it;
  // clearing the queue keeps them readable. Names that are not UTF-8 can share one text.
  std::map<std::string, std::set<std::string>> shared_paths;
};

PendingFileQueue& pending_file_queue() {
  static PendingFileQueue PENDING_FILES;
  return PENDING_FILES;
}

// The last component in the sense of a path's final name: "." components and repeated
// slashes are not names, and ".." or a bare root has none.
std::optional<std::string_view> last_component(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view component =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (component == ".") {
      path.remove_suffix(1);
      continue;
    }
    if (component.empty() || component == "..") return std::nullopt;
    return component;
  }
  return std::nullopt;
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::vector<PendingFile> collect_pending_files(const std::vector<std::string>& args) {
  std::vector<PendingFile> files;
  bool sharing = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--share") {
      sharing = true;
      continue;
    }
    if (!sharing || (!arg.empty() && arg.front() == '-')) continue;
    if (!is_regular_file(arg)) continue;
    struct stat info {};
    if (::stat(arg.c_str(), &info) != 0) continue;
    const auto name = last_component(arg);
    files.push_back({name ? utf8_lossy(*name) : std::string("unknown"), arg,
                     static_cast<std::uint64_t>(info.st_size)});
  }
  return files;
}

void set_pending_files(std::vector<PendingFile> files) {
  std::vector<std::string> listed;
  listed.reserve(files.size());
  for (const PendingFile& file : files) listed.push_back(utf8_lossy(file.path));
  PendingFileQueue& queue = pending_file_queue();
  std::lock_guard lock(queue.mutex);
  for (std::size_t i = 0; i < files.size(); ++i) {
    queue.shared_paths[listed[i]].insert(files[i].path);
  }
  queue.files = std::move(files);
}

std::vector<PendingFile> get_pending_files() {
  PendingFileQueue& queue = pending_file_queue();
  std::lock_guard lock(queue.mutex);
  return queue.files;
}

void clear_pending_files() {
  PendingFileQueue& queue = pending_file_queue();
  std::lock_guard lock(queue.mutex);
  queue.files.clear();
}

bool has_pending_files() {
  PendingFileQueue& queue = pending_file_queue();
  std::lock_guard lock(queue.mutex);
  return !queue.files.empty();
}

Result<std::string> shared_file_path(const std::string& path) {
  const std::string listed = utf8_lossy(path);
  std::set<std::string> candidates;
  {
    PendingFileQueue& queue = pending_file_queue();
    std::lock_guard lock(queue.mutex);
    const auto found = queue.shared_paths.find(listed);
    if (found != queue.shared_paths.end()) candidates = found->second;
  }
  // A path that is not UTF-8 cannot be a listed text, only a command-line path.
  if (listed != path) {
    if (candidates.count(path) != 0) return path;
    candidates.clear();
  }
  if (candidates.empty()) return Error{path + " was not shared with --share"};
  if (candidates.size() > 1) {
    return Error{path + " is ambiguous: " + std::to_string(candidates.size()) +
                 " shared files are listed with this path"};
  }
  return *candidates.begin();
}

std::string pending_files_json(const std::vector<PendingFile>& files) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const PendingFile& file : files) {
    // Paths come from the command line and need not be UTF-8; the page is shown them with
    // replacement characters, the same text that shared_file_path takes back.
    array.push_back(
        {{"name", utf8_lossy(file.name)}, {"path", utf8_lossy(file.path)}, {"size", file.size}});
  }
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrelbox
