#include "facilities/downloads/fetch_to_file.h"

#include <unistd.h>

#include <cerrno>

#include "bridge/system.h"

namespace kestrelbox {
namespace {

// Bytes read from the network at a time. Each chunk goes to the file as it comes, so that what
// has arrived is on disk and counted when the server pauses.
constexpr long kReceiveBuffer = 512 * 1024;

Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error{os_error_text(errno)};
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace

Status fetch_to_file(const FileFetch& fetch, int fd,
                     const std::shared_ptr<FetchCounters>& counters) {
  bool total_known = false;
  const HttpOptions options{
      .user_agent = fetch.user_agent,
      .headers = fetch.headers,
      .proxy = std::nullopt,
      .timeout = std::nullopt,
      .extra_ca_file = fetch.extra_ca_file,
      .allow_plain_http = false,
      .follow_redirects = false,
      .receive_buffer = kReceiveBuffer,
      .stop = std::shared_ptr<const std::atomic<bool>>(counters, &counters->stop)};
  Result<FetchedResponse> response = http_get(
      fetch.url, options,
      [&](std::string_view chunk, const std::optional<std::string>& content_length) -> Status {
        if (!total_known) {
          total_known = true;
          if (content_length) counters->total = parse_content_length(*content_length).value_or(0);
        }
        Status written = write_all(fd, chunk.data(), chunk.size());
        if (written) counters->received += chunk.size();
        return written;
      });
  if (!response) return Error{response.error()};
  if (response->status < 200 || response->status >= 300)
    return Error{"the server answered " + status_text(response->status)};
  return {};
}

}  // namespace kestrelbox
