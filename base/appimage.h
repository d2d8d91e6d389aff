#pragma once
// Whether this process runs from an AppImage. AppImage runtimes export APPIMAGE and APPDIR to
// every program they start, so a program started from inside another AppImage inherits that
// one's variables: they say that this process is an AppImage only when its own executable lies
// inside $APPDIR, the mounted image. The updater (what to replace) and start at login (what to
// start) both ask here.
#include <optional>
#include <string>

namespace kestrelbox {

// `appimage` when it is set and not empty, `appdir` is set, and `executable` with its links
// resolved lies inside `appdir` with its links resolved, whole path components compared
// (/tmp/apple/x is not inside /tmp/app); nothing otherwise. A missing folder or executable, or
// `appdir` being the root folder, is nothing.
std::optional<std::string> appimage_file(const char* appimage, const char* appdir,
                                         const std::string& executable);

// The same for this process: $APPIMAGE, $APPDIR and /proc/self/exe.
std::optional<std::string> running_appimage_file();

}  // namespace kestrelbox
