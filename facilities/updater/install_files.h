#pragma once
// File steps of the Debian package route: where its temporary directory may go, making it,
// writing the package into it.
#include <string>
#include <string_view>
#include <vector>

#include "bridge/result.h"

namespace kestrelbox {

// In order: $TMPDIR (else /tmp); $XDG_CACHE_HOME when absolute, else $HOME/.cache (left out when
// neither is known); the directory holding the target.
std::vector<std::string> install_locations(const std::string& target);

// A new 0700 directory `{location}/{prefix}XXXXXX` (6 random alphanumerics); os error text on
// failure.
Result<std::string> make_temp_directory(const std::string& location, const std::string& prefix);

// Removes a directory and everything in it; failures are ignored.
void remove_tree(const std::string& path);

// Creates or truncates `path` and writes all of `bytes`.
Status write_file_bytes(const std::string& path, std::string_view bytes);

}  // namespace kestrelbox
