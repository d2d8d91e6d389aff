#pragma once
// Puts verified update bytes in place of the installed program: a Debian package handed to dpkg
// with elevated rights, or an AppImage (plain, or inside a .tar.gz) replacing the target file.
#include <string>
#include <string_view>

#include "bridge/result.h"

namespace kestrelbox {

// Where the system keeps what decides the installation kind; tests point these elsewhere.
struct PackageSystem {
  std::string installed_prefix = "/usr";
  std::string dpkg_database = "/var/lib/dpkg";
  std::string apt_config = "/etc/apt";
};

enum class InstallKind { DebianPackage, AppImage };

// Debian package when the target lies under the prefix, both system paths exist and
// `dpkg -S target` succeeds; otherwise AppImage.
InstallKind choose_install_kind(const std::string& target, const PackageSystem& system = {});

Status install_debian_package(const std::string& target, std::string_view bytes);
Status install_appimage(const std::string& target, std::string_view bytes);

// Chooses the kind, then installs.
Status install_update(const std::string& target, std::string_view bytes,
                      const PackageSystem& system = {});

}  // namespace kestrelbox
