#pragma once
// What the program and its download helper (a process of its own that runs the transfer, so that
// the window's process spends no time on TLS and the disk) say to each other: the request goes
// to the helper's standard input as one JSON object, and the helper answers on its standard
// output a line at a time: "progress {received} {total}", then "done" or "failed {reason}".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "facilities/downloads/fetch_to_file.h"

namespace kestrelbox {

// The helper's one argument is the program's process id. The file descriptor in which it finds
// the file to write:
constexpr int kFetchHelperFileDescriptor = 3;

std::string fetch_request_text(const FileFetch& fetch);
// Fails with the reason when the text is no request.
Result<FileFetch> parse_fetch_request(std::string_view text);

struct FetchProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;  // 0 while unknown
};
struct FetchDone {};
struct FetchFailed {
  std::string reason;
};
using FetchReport = std::variant<FetchProgress, FetchDone, FetchFailed>;

// One line, with its line end; a reason's own line ends become spaces.
std::string fetch_report_line(const FetchReport& report);
// A line without its line end; anything else is no report.
std::optional<FetchReport> parse_fetch_report(std::string_view line);

}  // namespace kestrelbox
