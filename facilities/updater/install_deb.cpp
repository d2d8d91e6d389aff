#include <glib.h>
#include <string.h>

#include <optional>

#include "facilities/updater/install.h"
#include "facilities/updater/install_files.h"
#include "facilities/updater/install_processes.h"

namespace kestrelbox {
namespace {

// The ar archive signature followed by the first member's name.
constexpr std::string_view kDebianPackageStart("!<arch>\ndebian-binary", 21);
constexpr const char* kPasswordPrompt = "Enter your password to install the update:";

// The password must not linger in memory we own once it has been handed over.
void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// Lossy UTF-8 with leading and trailing white space removed.
std::string password_text(const std::string& output) {
  gchar* valid = g_utf8_make_valid(output.data(), static_cast<gssize>(output.size()));
  const char* begin = valid;
  const char* end = valid + strlen(valid);
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) {
    begin = g_utf8_next_char(begin);
  }
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (last == nullptr || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  std::string password(begin, end);
  explicit_bzero(valid, strlen(valid));
  g_free(valid);
  return password;
}

std::optional<std::string> ask_password() {
  const std::vector<std::vector<std::string>> dialogs = {
      {"zenity", "--password", "--title=Authentication Required",
       std::string("--text=") + kPasswordPrompt},
      {"kdialog", "--password", kPasswordPrompt},
  };
  for (const auto& dialog : dialogs) {
    auto answer = run_capturing_output(dialog);
    if (!answer.ok()) continue;
    std::optional<std::string> password;
    if (answer->exited_zero) password = password_text(answer->standard_output);
    wipe(answer->standard_output);
    if (password) return password;
  }
  return std::nullopt;
}

Status install_package_file(const std::string& package) {
  const auto pkexec = run_with_own_streams({"pkexec", "dpkg", "-i", package});
  if (pkexec.ok() && *pkexec) {
    g_debug("installed deb with pkexec");
    return {};
  }

  if (auto password = ask_password()) {
    std::string input = *password + "\n";
    wipe(*password);
    const auto sudo = run_with_input({"sudo", "-S", "dpkg", "-i", package}, input);
    wipe(input);
    if (!sudo.ok()) return Error{sudo.error()};
    if (*sudo) {
      g_debug("installed deb with GUI sudo");
      return {};
    }
  }

  const auto sudo = run_with_own_streams({"sudo", "dpkg", "-i", package});
  if (!sudo.ok()) return Error{sudo.error()};
  if (!*sudo) return Error{"Failed to install .deb package"};
  g_debug("installed deb with sudo");
  return {};
}

}  // namespace

Status install_debian_package(const std::string& target, std::string_view bytes) {
  if (!bytes.starts_with(kDebianPackageStart)) {
    g_debug("update is not a valid deb package");
    return Error{"invalid updater binary format"};
  }

  std::string temp_dir;
  for (const std::string& location : install_locations(target)) {
    auto made = make_temp_directory(location, "kestrelbox-update-deb-");
    if (!made.ok()) continue;
    if (!write_file_bytes(*made + "/package.deb", bytes)) {
      remove_tree(*made);
      continue;
    }
    temp_dir = *made;
    break;
  }
  if (temp_dir.empty()) return Error{"failed to create temporary directory"};

  const Status installed = install_package_file(temp_dir + "/package.deb");
  remove_tree(temp_dir);
  return installed;
}

}  // namespace kestrelbox
