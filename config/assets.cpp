/*
 * Serves the embedded page and images. A requested path is normalised, tried under several keys
 * against the compressed data, and the first hit is unpacked and given a MIME type. The images
 * skip these steps: their pixels are handed out as views of the embedded data.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include "bridge/ipc_request.h"

namespace kestrelbox {
namespace {

std::string decompress(std::string_view compressed) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  size_t available_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each round yields at most 4096 bytes, and the decoder advances next_in and available_in
  // itself, so the next round resumes where the last one stopped. An output of 10000 bytes takes
  // three rounds: 4096, 4096 and 1808.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[4096];
    uint8_t* next_out = buffer;
    size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), next_out - buffer);
  }
  BrotliDecoderDestroyInstance(state);
  return out;
}

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Goes by the key that was found, not the requested path, so "/help" served from "/help.html" is
// still text/html. The content is looked at only when no known ending matches.
std::string mime_type_for(const std::string& key, const std::string& content) {
  if (ends_with(key, ".html") || ends_with(key, ".htm")) return "text/html";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".png")) return "image/png";
  if (content.rfind("<!DOCTYPE html", 0) == 0 || content.rfind("<html", 0) == 0) return "text/html";
  return "application/octet-stream";
}

}  // namespace

Result<Asset> lookup_asset(const std::string& requested_path) {
  std::string path = requested_path;
  // One trailing slash is dropped before decoding, so "/help/" and "/help" are looked up alike and
  // "/" becomes empty, which selects index.html.
  if (!path.empty() && path.back() == '/') path.pop_back();
  path = percent_decode_lossy(path);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  // The order decides which file wins: "/help" tries "/help", "/help.html", "/help/index.html" and
  // then "/index.html". Because of that last candidate an unknown path gets the start page, and
  // the error below is reached only when no index.html is embedded.
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    const std::string key = "/" + candidate;
    const std::string_view compressed = compressed_asset(key);
    if (compressed.empty()) continue;
    Asset asset{key, decompress(compressed), ""};
    // No content security policy is configured, so HTML goes out unchanged.
    asset.mime_type = mime_type_for(key, asset.content);
    return asset;
  }
  return Error{"asset not found: " + path};
}

RgbaImage default_window_icon() {
  // The size given here must match the embedded pixels: at four bytes each, 32 x 32 makes 4096
  // bytes.
  return {32, 32, context_image_rgba("default-window-icon")};
}

RgbaImage tray_image() {
  return {512, 512, context_image_rgba("tray")};
}

}  // namespace kestrelbox
