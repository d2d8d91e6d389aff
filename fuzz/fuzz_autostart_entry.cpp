// The autostart entry for any launcher path: GLib reads the file back (key file, then the Exec
// line's field codes and quoting, in the order its desktop-entry loader applies them) as the
// command line that starts that very path.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "facilities/autostart/autostart.h"

namespace {

// "%%" is a literal "%"; the entry writes no field codes, so any other "%" is a fault.
bool expand_field_codes(const std::string& exec, std::string& expanded) {
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '%') {
      expanded += exec[i];
    } else if (i + 1 < exec.size() && exec[i + 1] == '%') {
      expanded += '%';
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A launcher path is absolute text without NUL bytes.
  std::string path = "/";
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) path += static_cast<char>(data[i]);
  }
  kestrelbox::AutostartSettings settings;
  settings.entry_name = "Kestrelbox";
  settings.launcher_path = kestrelbox::utf8_lossy(path);
  const std::string text = kestrelbox::autostart_entry_text(settings);

  GKeyFile* file = g_key_file_new();
  if (!g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    std::abort();
  }
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(file);
  if (exec == nullptr) std::abort();
  std::string expanded;
  if (!expand_field_codes(exec, expanded)) std::abort();
  g_free(exec);

  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) std::abort();
  const std::vector<std::string> command(argv, argv + argc);
  g_strfreev(argv);
  // Either the path itself, or a shell told to run it (for paths GLib cannot look up as
  // written); the path then follows the script.
  if (command != std::vector<std::string>{settings.launcher_path} &&
      !(command.size() == 4 && command[0] == "/bin/sh" && command[1] == "-c" &&
        command[3] == settings.launcher_path)) {
    std::abort();
  }
  return 0;
}
