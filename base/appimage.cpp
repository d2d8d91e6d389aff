/*
 * Both paths are resolved before they are compared, so a link in either cannot change the verdict;
 * the value returned is the given appimage text, neither resolved nor looked up on disk.
 */
#include "base/appimage.h"

#include <cstdlib>
#include <memory>

#include "base/system.h"

namespace kestrelbox {
namespace {

std::optional<std::string> resolved(const std::string& path) {
  // realpath allocates its result with malloc, so free must release it.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

std::optional<std::string> appimage_file(const char* appimage, const char* appdir,
                                         const std::string& executable) {
  if (appimage == nullptr || *appimage == '\0' || appdir == nullptr || *appdir == '\0' ||
      executable.empty()) {
    return std::nullopt;
  }
  const std::optional<std::string> folder = resolved(appdir);
  const std::optional<std::string> program = resolved(executable);
  if (!folder || !program || *folder == "/") return std::nullopt;
  // Inside means below the folder: its whole name, then a separator.
  const bool inside = program->size() > folder->size() + 1 && program->starts_with(*folder) &&
                      (*program)[folder->size()] == '/';
  // With the folder /tmp/app, index 8 of /tmp/app/bin/x is '/', which passes; in /tmp/apple/x it
  // is 'l', which is refused.
  if (!inside) return std::nullopt;
  return std::string(appimage);
}

std::optional<std::string> running_appimage_file() {
  return appimage_file(std::getenv("APPIMAGE"), std::getenv("APPDIR"), executable_path());
}

}  // namespace kestrelbox
