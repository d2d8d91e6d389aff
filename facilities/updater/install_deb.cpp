/*
 * Checks that the update is a Debian package, copies it into a locked temporary folder and has
 * dpkg install that copy with elevated rights. The routes are tried in turn: pkexec, sudo fed with
 * a password from a dialog, then plain sudo, which shares this program's streams. The folder
 * object is held until the last route has returned, so the copy stays in place while dpkg reads
 * it. Buffers that held the password are wiped as soon as they have been used.
 */
#include <glib.h>

#include <optional>

#include "facilities/updater/install.h"
#include "facilities/updater/install_files.h"
#include "facilities/updater/install_format.h"
#include "facilities/updater/install_processes.h"
#include "facilities/updater/install_secret.h"
#include "facilities/updater/update_temp.h"

namespace kestrelbox {
namespace {

constexpr const char* kPasswordPrompt = "Enter your password to install the update:";
constexpr const char* kInstallFailed = "Failed to install .deb package";
// More than any password; a dialog that says more gives none.
constexpr std::size_t kDialogOutputCapacity = 4096;

// The system programs of this route, each found once in the system's program folder.
struct SystemPrograms {
  // Kept so that an error can name the full path that was looked for.
  std::string dir;
  // Empty when there is no executable regular file of that name. install_package_file dereferences
  // dpkg unchecked, so its caller must have made sure of it.
  std::optional<std::string> pkexec, zenity, kdialog, sudo, dpkg;
};

SystemPrograms find_system_programs(const std::string& dir) {
  return {.dir = dir,
          .pkexec = system_program(dir, "pkexec"),
          .zenity = system_program(dir, "zenity"),
          .kdialog = system_program(dir, "kdialog"),
          .sudo = system_program(dir, "sudo"),
          .dpkg = system_program(dir, "dpkg")};
}

// With dir "/usr/bin" and name "sudo" the text is "Failed to install .deb package: /usr/bin/sudo
// not found".
Error missing_program(const SystemPrograms& programs, const char* name) {
  return Error{std::string(kInstallFailed) + ": " + programs.dir + "/" + name + " not found"};
}

bool quitting(const QuitWatch* quit) {
  return quit != nullptr && quit->quitting();
}

// The line for sudo -S, from the first dialog that gives a password; false when none does or
// the program is quitting.
bool ask_password(const SystemPrograms& programs, SecretBuffer& input, QuitWatch* quit) {
  // Missing dialog programs are left out; with neither present the loop below does not run and the
  // caller goes on to plain sudo.
  std::vector<std::vector<std::string>> dialogs;
  if (programs.zenity) {
    dialogs.push_back({*programs.zenity, "--password", "--title=Authentication Required",
                       std::string("--text=") + kPasswordPrompt});
  }
  if (programs.kdialog) dialogs.push_back({*programs.kdialog, "--password", kPasswordPrompt});
  SecretBuffer output(kDialogOutputCapacity);
  for (const auto& dialog : dialogs) {
    // Asked before each dialog: the one ended by a quit must not be followed by another.
    if (quitting(quit)) return false;
    const Result<bool> answered = run_password_dialog(dialog, output, quit);
    if (answered.ok() && *answered) {
      // The raw answer is wiped whether or not a line could be made from it.
      const bool made = password_input(output.view(), input);
      output.wipe();
      if (made) return true;
    }
  }
  return false;
}

Status install_package_file(const std::string& package, const SystemPrograms& programs,
                            QuitWatch* quit) {
  const std::string& dpkg = *programs.dpkg;
  // A failed start and a non-zero exit, such as a declined request, both fall through to sudo.
  if (programs.pkexec) {
    const auto pkexec = run_with_own_streams({*programs.pkexec, dpkg, "-i", package});
    if (pkexec.ok() && *pkexec) {
      g_debug("installed deb with pkexec");
      return {};
    }
  }
  // Both remaining routes need sudo; without it no password is asked for.
  if (!programs.sudo) return missing_program(programs, "sudo");
  if (quitting(quit)) return Error{kNotInstalledQuitting};
  const std::string& sudo = *programs.sudo;

  SecretBuffer input(3 * kDialogOutputCapacity + 1);
  if (ask_password(programs, input, quit)) {
    // A non-zero exit, as after a wrong password, leads on to plain sudo, while a failure to start
    // or feed sudo ends the installation.
    const auto with_password = run_with_input({sudo, "-S", dpkg, "-i", package}, input.view());
    input.wipe();
    if (!with_password.ok()) return Error{with_password.error()};
    if (*with_password) {
      g_debug("installed deb with GUI sudo");
      return {};
    }
  }

  // ask_password also returns false on a quit, which must not lead to one more sudo.
  if (quitting(quit)) return Error{kNotInstalledQuitting};
  const auto last_resort = run_with_own_streams({sudo, dpkg, "-i", package});
  if (!last_resort.ok()) return Error{last_resort.error()};
  if (!*last_resort) return Error{kInstallFailed};
  g_debug("installed deb with sudo");
  return {};
}

}  // namespace

Status install_debian_package(const std::string& target, const UpdateFile& file,
                              const PackageSystem& system, QuitWatch* quit) {
  Result<std::string> head = file.head(kDebianPackageStartSize);
  if (!head) return Error{head.error()};
  if (!is_debian_package(*head)) {
    g_debug("update is not a valid deb package");
    return Error{"invalid updater binary format"};
  }
  const SystemPrograms programs = find_system_programs(system.programs_dir);
  if (!programs.dpkg) return missing_program(programs, "dpkg");
  if (!programs.pkexec && !programs.sudo) return missing_program(programs, "sudo");

  // Locked while it exists, so that a later start removes it only once no run uses it.
  std::optional<LockedTemp> folder;
  // A location where the folder or the full copy cannot be made, say a full /tmp, is passed over
  // for the next.
  for (const std::string& location : install_locations(target)) {
    Result<LockedTemp> made = LockedTemp::create_folder(location, kPackageFolderPrefix);
    if (!made.ok()) continue;
    if (!write_file_copy(made->path() + "/package.deb", file)) continue;
    folder.emplace(std::move(*made));
    break;
  }
  if (!folder) return Error{"failed to create temporary directory"};
  return install_package_file(folder->path() + "/package.deb", programs, quit);
}

}  // namespace kestrelbox
