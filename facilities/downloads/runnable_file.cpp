#include "facilities/downloads/runnable_file.h"

#include <gio/gio.h>

#include <array>
#include <fstream>

#include "base/text.h"

namespace kestrelbox {
namespace {

constexpr std::array<std::string_view, 9> kRunnableExtensions = {
    ".desktop", ".sh", ".exe", ".msi", ".bat", ".jar", ".appimage", ".run", ".deb"};

// As much of the file as the content type guess looks at.
constexpr std::size_t kSniffedBytes = 4096;

std::string first_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes(kSniffedBytes, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

// GIO calls every text type executable too, as any text may be a script with a "#!" line; but a
// text file's handler shows it. Programs and scripts (a shell script, Python, an AppImage) are
// the types the shared MIME database files under application/x-executable.
bool executable_content_type(const std::string& path) {
  const std::string bytes = first_bytes(path);
  gchar* name = g_path_get_basename(path.c_str());
  gchar* type = g_content_type_guess(name, reinterpret_cast<const guchar*>(bytes.data()),
                                     bytes.size(), nullptr);
  const bool executable = g_content_type_can_be_executable(type) &&
                          g_content_type_is_a(type, "application/x-executable");
  g_free(type);
  g_free(name);
  return executable;
}

}  // namespace

bool runs_code_by_name(std::string_view name) {
  const std::string lower = ascii_lower(std::string(name));
  for (std::string_view extension : kRunnableExtensions) {
    if (lower.ends_with(extension)) return true;
  }
  return false;
}

bool runs_code_when_opened(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  return runs_code_by_name(name) || executable_content_type(path);
}

}  // namespace kestrelbox
