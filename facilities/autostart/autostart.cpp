#include "facilities/autostart/autostart.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/appimage.h"
#include "base/system.h"
#include "base/text.h"

namespace kestrelbox {

namespace {

// One of these characters anywhere in a path makes exec_quote wrap the whole path in double
// quotes. "%" is not among them, because quoting does not disarm it; it is doubled in a separate
// step.
constexpr std::string_view kExecReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string autostart_directory(const std::string& home) {
  return home + "/.config/autostart";
}

std::string entry_file_name(const AutostartSettings& settings) {
  return settings.entry_name + ".desktop";
}

Error no_home_error() {
  return Error{"no home directory: HOME is unset and the user has no password entry"};
}

// The string-value escapes of a desktop entry, which a reader undoes before it splits the
// Exec line into arguments.
std::string escape_string_value(const std::string& value) {
  // Works byte by byte, which leaves UTF-8 intact, since no byte of a multibyte character equals a
  // backslash or a control character.
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

AutostartSettings autostart_settings(const std::string& product_name) {
  AutostartSettings settings;
  settings.entry_name = product_name;
  // Only this program's own AppImage: one inherited from another AppImage program is not it.
  const std::optional<std::string> appimage = running_appimage_file();
  // A desktop entry is UTF-8 text, so an AppImage path in other bytes cannot stand in it as it is.
  if (appimage && g_utf8_validate(appimage->c_str(), -1, nullptr)) {
    settings.launcher_path = *appimage;
  } else {
    settings.launcher_path = utf8_lossy(executable_path());
  }
  return settings;
}

// For example, /opt/a$b holds a reserved character and becomes "/opt/a\$b" in quotes; the string
// escape then doubles the backslash, giving "/opt/a\\$b" in the file. The reader turns the double
// backslash back into one before it parses the quotes, so the escape has to come last.
std::string exec_quote(const std::string& path) {
  std::string argument;
  if (path.find_first_of(kExecReserved) == std::string::npos) {
    argument = path;
  } else {
    argument = "\"";
    for (const char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
      argument += c;
    }
    argument += '"';
  }
  // "%" introduces a field code; "%%" is a literal percent sign.
  std::string with_percent;
  for (const char c : argument) {
    with_percent += c;
    if (c == '%') with_percent += '%';
  }
  return escape_string_value(with_percent);
}

namespace {

// GLib's desktop-entry loader looks the program up before it turns "%%" back into "%", so it
// drops an entry whose program path holds a "%". Such a path is handed to a shell instead,
// which the loader finds and which gets the path once the field codes are undone.
std::string exec_program(const std::string& path) {
  if (path.find('%') == std::string::npos) return exec_quote(path);
  // The path becomes the shell's $0 and the arguments after it become "$@", so the path is not
  // parsed as shell code. The exec replaces the shell with the program instead of leaving a shell
  // waiting for it.
  return "/bin/sh -c " + exec_quote("exec \"$0\" \"$@\"") + " " + exec_quote(path);
}

}  // namespace

std::string autostart_entry_text(const AutostartSettings& settings) {
  std::string joined_args;
  for (std::size_t i = 0; i < settings.extra_args.size(); ++i) {
    if (i != 0) joined_args += ' ';
    joined_args += settings.extra_args[i];
  }
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + settings.entry_name +
         "\nComment=" + settings.entry_name +
         "startup script\nExec=" + exec_program(settings.launcher_path) + " " + joined_args +
         "\nStartupNotify=false\nTerminal=false";
}

Result<std::string> autostart_entry_path(const AutostartSettings& settings) {
  const std::optional<std::string> home = home_directory();
  if (!home) return no_home_error();
  return autostart_directory(*home) + "/" + entry_file_name(settings);
}

// Judged by the file's existence alone; its contents are not read. Without a home directory the
// answer is false rather than an error.
bool autostart_is_enabled(const AutostartSettings& settings) {
  const Result<std::string> path = autostart_entry_path(settings);
  struct stat info {};
  return path && ::stat(path->c_str(), &info) == 0;
}

Status autostart_enable(const AutostartSettings& settings) {
  const std::optional<std::string> home = home_directory();
  if (!home) return no_home_error();
  const std::string directory = autostart_directory(*home);
  struct stat info {};
  // mkdir runs only when stat fails, so an existing directory is no error, and errno then belongs
  // to mkdir.
  if (::stat(directory.c_str(), &info) != 0 && ::mkdir(directory.c_str(), 0777) != 0) {
    return Error{os_error_text(errno)};
  }
  const std::string path = directory + "/" + entry_file_name(settings);
  // O_TRUNC makes enabling again replace the old entry, so a changed program path is taken over.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error{os_error_text(errno)};
  Status written = write_all(fd, autostart_entry_text(settings));
  // The descriptor is closed even after a failed write. A close error is reported only when the
  // writes succeeded, so it does not hide the earlier cause.
  if (::close(fd) != 0 && written) return Error{os_error_text(errno)};
  return written;
}

Status autostart_disable(const AutostartSettings& settings) {
  const Result<std::string> path = autostart_entry_path(settings);
  if (!path) return Error{path.error()};
  // An entry that is already gone counts as disabled, so disabling twice succeeds.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return Error{os_error_text(errno)};
  return {};
}

Facility autostart_facility(const AutostartSettings& settings) {
  Facility facility;
  facility.name = "autostart";
  // Each command holds its own copy of the settings, so the facility does not depend on the
  // caller's object staying alive.
  facility.commands["is_enabled"] = [settings](InvokeRequest, Responder respond) {
    respond(Answer::json(autostart_is_enabled(settings) ? "true" : "false"));
  };
  facility.commands["enable"] = [settings](InvokeRequest, Responder respond) {
    respond(Answer::of(autostart_enable(settings)));
  };
  facility.commands["disable"] = [settings](InvokeRequest, Responder respond) {
    respond(Answer::of(autostart_disable(settings)));
  };
  return facility;
}

}  // namespace kestrelbox
