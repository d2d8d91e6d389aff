#pragma once
// The name a downloaded file gets in the download folder. Nothing a server or a page says about
// the name is trusted: it becomes one plain, valid UTF-8 file name or is not used at all.
#include <string>
#include <string_view>

namespace kestrelbox {

// The longest file name most Linux file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// The name when no source gives a usable one.
inline constexpr const char* kFallbackDownloadName = "download";

// The file name of a Content-Disposition header (RFC 6266): `filename*` (RFC 8187, UTF-8 or
// ISO-8859-1) before `filename`; empty when there is none. Not yet made safe.
std::string content_disposition_filename(std::string_view header);

// The last path segment of an http(s) or file URL, percent-decoded; empty for other URLs
// (a `data:` or `blob:` URL names no file). Not yet made safe.
std::string url_file_name(std::string_view url);

// `candidate` as one safe file name: valid UTF-8, its last path component only ('/' and '\'
// separate), without characters that are not shown as themselves (controls, format characters
// such as direction overrides and zero-width spaces, line and paragraph separators), without
// leading dots and surrounding spaces however they alternate, at most kMaxFileNameBytes bytes
// with its extension kept. Empty when nothing usable is left.
std::string safe_file_name(std::string_view candidate);

// The first usable name of: the server's Content-Disposition, the engine's suggestion (the
// link's `download` attribute), the URL's last segment; else kFallbackDownloadName.
std::string download_file_name(std::string_view content_disposition,
                               std::string_view suggested_name, std::string_view url);

// `name` with " (n)" before its extension, still at most kMaxFileNameBytes bytes; `name` itself
// for n == 0.
std::string numbered_file_name(const std::string& name, int n);

}  // namespace kestrelbox
