#pragma once
// File steps of the installation routes: where their temporary files may go, removing a folder,
// writing the package into its folder.
#include <string>
#include <vector>

#include "base/result.h"
#include "facilities/updater/update_file.h"

namespace kestrelbox {

// In order: $TMPDIR (else /tmp); $XDG_CACHE_HOME when absolute, else $HOME/.cache (left out when
// neither is known); the directory holding the target.
std::vector<std::string> install_locations(const std::string& target);

// Removes a directory and everything in it; failures are ignored.
void remove_tree(const std::string& path);

// Creates `path`, which must not exist yet, with every byte of `file`.
Status write_file_copy(const std::string& path, const UpdateFile& file);

}  // namespace kestrelbox
