#pragma once
// What each installation route installs: a signature proves who made the bytes, these checks
// that the bytes are the kind of file the route puts in place.
#include <cstddef>
#include <string_view>

namespace kestrelbox {

// An ELF file carrying the AppImage type 2 magic ("AI" and 2 at offset 8); `head` may be the
// file's first bytes only (11 are enough).
bool is_appimage_image(std::string_view head);

// An ar archive whose first member is debian-binary, as a Debian package starts.
bool is_debian_package(std::string_view bytes);

// How much of the start of a file each check reads.
inline constexpr std::size_t kAppImageStartSize = 11;
inline constexpr std::size_t kDebianPackageStartSize = 24;

inline constexpr const char* kNotAnAppImage =
    "invalid updater binary format: not an AppImage (an ELF file with the AppImage type 2 magic)";

}  // namespace kestrelbox
