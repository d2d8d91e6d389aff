#pragma once
// Where tray images are written for the status-area host to read: one folder per indicator.
#include <string>

#include "base/result.h"

namespace kestrelbox {

// A new folder for one indicator's images, private to the user (0700). With a runtime
// directory (empty or null: none) it is `name` inside a fixed subdirectory of it; nothing on the
// way is followed through a symbolic link, and a folder there must be our own. Otherwise it is
// a folder of tmp_dir whose name starts with "kestrelbox-tray-" and `name` and ends in random
// characters, so that no one else can make it first.
Result<std::string> new_tray_image_folder(const char* runtime_dir, const std::string& tmp_dir,
                                          const std::string& name);

// Removes a folder made above and the files in it; a symbolic link inside is removed, never
// followed. Whatever cannot be removed stays.
void remove_tray_image_folder(const std::string& folder);

}  // namespace kestrelbox
