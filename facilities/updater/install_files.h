#pragma once
// File steps shared by both installation routes: where temporary directories may go, making
// them, writing bytes, and putting a moved-aside program back.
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

// After a failed replacement: renames `backup` back to `target` and removes `temp_dir`, then
// returns `failure`. When the rename fails, its error is returned instead and `temp_dir` is left
// alone so the backup is not lost; the error names where the backup is.
Error restore_backup(const std::string& backup, const std::string& target,
                     const std::string& temp_dir, Error failure);

}  // namespace kestrelbox
