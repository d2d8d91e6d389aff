// The AppImage update route for a .tar.gz: any tar stream (gzip-compressed here so that the
// fuzzer works on the archive itself) either replaces a scratch target with an AppImage or leaves
// it exactly as it was, and no temporary file is left behind.
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "facilities/updater/install.h"
#include "facilities/updater/install_format.h"
#include "facilities/updater/update_file.h"

namespace fs = std::filesystem;

namespace {

std::string gzip(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();
  }
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A private scratch folder per process; the temporary directories go there too.
const fs::path& scratch() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "kestrelbox-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("TMPDIR", pattern.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", pattern.c_str(), 1);
    return fs::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path target = scratch() / "Kestrelbox.AppImage";
  const std::string original = "the running version";
  std::ofstream(target, std::ios::binary | std::ios::trunc) << original;
  fs::permissions(target, fs::perms(0755));

  const std::string archive = gzip(std::string_view(reinterpret_cast<const char*>(data), size));
  kestrelbox::Status installed;
  {
    // The update as it arrives: streamed into a file of its own, gone with it.
    kestrelbox::Result<kestrelbox::UpdateFile> file =
        kestrelbox::UpdateFile::create({scratch().string()});
    if (!file || !file->append(archive)) std::abort();
    installed = kestrelbox::install_appimage(target.string(), *file);
  }
  if (!fs::is_regular_file(target)) std::abort();
  if (!installed) {
    if (installed.error().empty()) std::abort();
    if (read_file(target) != original) std::abort();  // nothing lost
  } else if (!kestrelbox::is_appimage_image(read_file(target))) {
    std::abort();  // only an AppImage is installed
  }
  for (const auto& entry : fs::directory_iterator(scratch())) {
    if (entry.path() != target) std::abort();
  }
  return 0;
}
