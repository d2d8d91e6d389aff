#include "facilities/downloads/fetch_to_file.h"

#include "base/system.h"

namespace kestrelbox {
namespace {

// Bytes read from the network at a time. Each chunk (a TLS record, 16 KiB) is written as it
// comes: gathering them first costs a copy and saves less than it costs.
constexpr long kReceiveBuffer = 512 * 1024;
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
      .on_progress = {},
      .stop = std::shared_ptr<const std::atomic<bool>>(counters, &counters->stop)};
  Result<FetchedResponse> response = http_get(
      fetch.url, options,
      [&](std::string_view chunk, const std::optional<std::string>& content_length) -> Status {
        if (!total_known) {
          total_known = true;
          if (content_length) counters->total = parse_content_length(*content_length).value_or(0);
        }
        if (Status written = write_all(fd, chunk); !written) return written;
        counters->received += chunk.size();
        return {};
      });
  if (!response) return Error{response.error()};
  if (response->status < 200 || response->status >= 300)
    return Error{"the server answered " + status_text(response->status)};
  return {};
}

}  // namespace kestrelbox
