#pragma once
// Puts verified update bytes in place of the installed program: a Debian package handed to dpkg
// with elevated rights, or an AppImage (plain, or inside a .tar.gz) replacing the target file.
#include <string>

#include "base/result.h"
#include "facilities/updater/quit_watch.h"
#include "facilities/updater/update_file.h"

namespace kestrelbox {

// Where the system keeps what decides the installation kind and the programs that install a
// package; tests point these elsewhere. The programs (pkexec, zenity, kdialog, sudo, dpkg) are
// run from `programs_dir` by their full path, never looked up on PATH: a program planted earlier
// on PATH would otherwise be handed the password, or run as root.
struct PackageSystem {
  std::string installed_prefix = "/usr";
  std::string dpkg_database = "/var/lib/dpkg";
  std::string apt_config = "/etc/apt";
  std::string programs_dir = "/usr/bin";
};

enum class InstallKind { DebianPackage, AppImage };

// Debian package when the target lies under the prefix, both system paths exist and
// `{programs_dir}/dpkg -S target` succeeds; otherwise AppImage.
InstallKind choose_install_kind(const std::string& target, const PackageSystem& system = {});

// The file must be a Debian package ("invalid updater binary format" otherwise); dpkg installs
// it through pkexec, else sudo with a password from a dialog, else plain sudo. Once `quit` says
// the program is quitting, its password dialog is ended and no further route is tried.
Status install_debian_package(const std::string& target, const UpdateFile& file,
                              const PackageSystem& system = {}, QuitWatch* quit = nullptr);

// The file must be an AppImage, or a .tar.gz whose first *.AppImage file is one. It goes to a
// new file beside the file the target names (links followed and kept), which is synced and
// renamed over it: until that rename the old program is untouched.
Status install_appimage(const std::string& target, const UpdateFile& file);

// Chooses the kind, then installs.
Status install_update(const std::string& target, const UpdateFile& file,
                      const PackageSystem& system = {}, QuitWatch* quit = nullptr);

}  // namespace kestrelbox
