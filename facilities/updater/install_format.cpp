/*
 * Tells the installable formats apart by fixed bytes at the start of a file; input that is too
 * short is simply not a match.
 */
#include "facilities/updater/install_format.h"

#include <algorithm>
#include <cstddef>

namespace kestrelbox {
namespace {

constexpr std::string_view kElfMagic("\x7f\x45\x4c\x46", 4);  // 0x7f "ELF"
constexpr std::size_t kAppImageMagicOffset = 8;
constexpr std::string_view kAppImageType2Magic("AI\x02", 3);

constexpr std::string_view kArchiveSignature("!<arch>\n", 8);
constexpr std::size_t kMemberNameSize = 16;
constexpr std::string_view kFirstMember = "debian-binary";

}  // namespace

bool is_appimage_image(std::string_view head) {
  // substr throws when its offset is past the end, so the offset is capped at the size; a short
  // head then gives an empty view and false.
  return head.starts_with(kElfMagic) &&
         head.substr(std::min(head.size(), kAppImageMagicOffset)).starts_with(kAppImageType2Magic);
}

bool is_debian_package(std::string_view bytes) {
  if (!bytes.starts_with(kArchiveSignature)) return false;
  // Bytes 8 to 23. "debian-binary" takes 13 of the 16, leaving three blanks, or a slash and two
  // blanks.
  const std::string_view name = bytes.substr(kArchiveSignature.size(), kMemberNameSize);
  if (name.size() != kMemberNameSize || !name.starts_with(kFirstMember)) return false;
  // The name field is padded with blanks; GNU ar ends the name with a slash first.
  std::string_view padding = name.substr(kFirstMember.size());
  if (padding.starts_with('/')) padding.remove_prefix(1);
  return std::all_of(padding.begin(), padding.end(), [](char c) { return c == ' '; });
}

}  // namespace kestrelbox
