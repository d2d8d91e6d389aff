#include "facilities/downloads/fetch_to_file.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "bridge/system.h"

namespace kestrelbox {
namespace {

// Bytes read from the network at a time.
constexpr long kReceiveBuffer = 512 * 1024;
// Chunks come a TLS record (16 KiB) at a time; the file takes them a megabyte at a time, which
// saves most of the system calls. What waits is written once the server pauses for this long.
constexpr std::size_t kWriteBuffer = 1024 * 1024;
constexpr auto kPauseFlush = std::chrono::milliseconds(200);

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

// Gathers chunks and writes them out; counts the bytes once they are in the file.
struct FileWriter {
  int fd;
  FetchCounters& counters;
  std::vector<char> pending{};
  std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();

  Status take(std::string_view chunk) {
    if (pending.size() + chunk.size() > kWriteBuffer) {
      if (Status flushed = flush(); !flushed) return flushed;
    }
    if (chunk.size() >= kWriteBuffer) return write_counted(chunk.data(), chunk.size());
    pending.insert(pending.end(), chunk.begin(), chunk.end());
    return {};
  }

  // What has waited since the server paused goes out.
  Status flush_after_pause() {
    if (pending.empty() || std::chrono::steady_clock::now() - last_write < kPauseFlush) return {};
    return flush();
  }

  Status flush() {
    Status written = write_counted(pending.data(), pending.size());
    pending.clear();
    return written;
  }

  Status write_counted(const char* data, std::size_t size) {
    last_write = std::chrono::steady_clock::now();
    if (Status written = write_all(fd, data, size); !written) return written;
    counters.received += size;
    return {};
  }
};

}  // namespace

Status fetch_to_file(const FileFetch& fetch, int fd,
                     const std::shared_ptr<FetchCounters>& counters) {
  FileWriter writer{.fd = fd, .counters = *counters};
  writer.pending.reserve(kWriteBuffer);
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
      .on_progress = [&writer] { return writer.flush_after_pause(); },
      .stop = std::shared_ptr<const std::atomic<bool>>(counters, &counters->stop)};
  Result<FetchedResponse> response = http_get(
      fetch.url, options,
      [&](std::string_view chunk, const std::optional<std::string>& content_length) -> Status {
        if (!total_known) {
          total_known = true;
          if (content_length) counters->total = parse_content_length(*content_length).value_or(0);
        }
        return writer.take(chunk);
      });
  if (!response) return Error{response.error()};
  if (response->status < 200 || response->status >= 300)
    return Error{"the server answered " + status_text(response->status)};
  return writer.flush();
}

}  // namespace kestrelbox
