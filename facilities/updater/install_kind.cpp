/*
 * Decides between the two installation routes and hands the update to the chosen one. A Debian
 * package is chosen only when every test agrees; any doubt, a dpkg that is missing or cannot be
 * run included, leads to the AppImage route.
 */
#include <glib.h>

#include "facilities/updater/install.h"
#include "facilities/updater/install_processes.h"

namespace kestrelbox {

InstallKind choose_install_kind(const std::string& target, const PackageSystem& system) {
  // A path need not be UTF-8; invalid bytes become replacement characters, and both the prefix
  // test and the dpkg query use that text.
  gchar* valid = g_utf8_make_valid(target.data(), static_cast<gssize>(target.size()));
  const std::string text = valid;
  g_free(valid);
  if (!text.starts_with(system.installed_prefix)) return InstallKind::AppImage;

  // Every test runs once the prefix matches, the dpkg query included (when dpkg is there).
  const bool has_database = g_file_test(system.dpkg_database.c_str(), G_FILE_TEST_EXISTS);
  const bool has_apt = g_file_test(system.apt_config.c_str(), G_FILE_TEST_EXISTS);
  const std::optional<std::string> dpkg = system_program(system.programs_dir, "dpkg");
  bool owned_by_package = false;
  if (dpkg) {
    const auto query = run_capturing_output({*dpkg, "-S", text});
    // Only the exit status matters: dpkg -S fails when no package owns the path.
    owned_by_package = query.ok() && query->exited_zero;
  }
  return has_database && has_apt && owned_by_package ? InstallKind::DebianPackage
                                                     : InstallKind::AppImage;
}

Status install_update(const std::string& target, const UpdateFile& file,
                      const PackageSystem& system, QuitWatch* quit) {
  if (choose_install_kind(target, system) == InstallKind::DebianPackage) {
    return install_debian_package(target, file, system, quit);
  }
  return install_appimage(target, file);
}

}  // namespace kestrelbox
