// Build-time tool: turns files into a C++ source with a lookup function returning their bytes.
// Modes: plain bytes, Brotli-compressed bytes, or a PNG decoded to raw RGBA pixels.
//   embed OUT.cpp FUNCTION MODE KEY=PATH...   (MODE: bytes | brotli | rgba)
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

bool brotli(const std::string& in, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

bool png_to_rgba(const std::string& path, std::string& out) {
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!loaded) {
    std::cerr << "embed: " << path << ": " << error->message << "\n";
    g_error_free(error);
    return false;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  out.clear();
  for (int row = 0; row < height; ++row)
    out.append(reinterpret_cast<const char*>(pixels + row * stride), width * 4);
  g_object_unref(pixbuf);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: embed OUT.cpp FUNCTION MODE KEY=PATH...\n";
    return 2;
  }
  const std::string out_path = argv[1], function = argv[2], mode = argv[3];
  std::ostringstream code;
  code << "// Generated at build time. Do not edit.\n#include <string_view>\n\n"
          "namespace kestrelbox {\nnamespace {\n";
  std::vector<std::pair<std::string, std::size_t>> entries;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::cerr << "embed: expected KEY=PATH, got " << arg << "\n";
      return 2;
    }
    const std::string key = arg.substr(0, eq), path = arg.substr(eq + 1);
    std::string content, data;
    bool ok = mode == "rgba" ? png_to_rgba(path, data) : read_file(path, content);
    if (ok && mode == "brotli") ok = brotli(content, data);
    if (ok && mode == "bytes") data = std::move(content);
    if (!ok) {
      std::cerr << "embed: cannot process " << path << "\n";
      return 1;
    }
    code << "constexpr unsigned char data_" << entries.size() << "[] = {";
    for (std::size_t j = 0; j < data.size(); ++j)
      code << (j % 32 == 0 ? "\n" : "") << static_cast<unsigned>(static_cast<unsigned char>(data[j]))
           << ',';
    code << "0};\n";
    entries.emplace_back(key, data.size());
  }
  code << "}  // namespace\n\nstd::string_view " << function << "(std::string_view key) {\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    code << "  if (key == \"" << entries[i].first << "\") return {reinterpret_cast<const char*>(data_"
         << i << "), " << entries[i].second << "};\n";
  code << "  return {};\n}\n\n}  // namespace kestrelbox\n";
  std::ofstream out(out_path, std::ios::binary);
  out << code.str();
  return out ? 0 : 1;
}
