/*
 * Turns requests and reports into text and back for the pipes between the program and its download
 * helper. A request travels once as a JSON object; reports come back as lines, which the caller
 * must split before parsing. Both parsers hand malformed input back as an error or an empty
 * optional, so changing a format means changing its writer and its parser together.
 */
#include "facilities/downloads/fetch_helper_protocol.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace kestrelbox {
namespace {

std::optional<std::uint64_t> parse_count(std::string_view digits) {
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  // The whole text must be digits: "12x" stops early, and a value beyond 64 bits sets the error.
  if (digits.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

std::string fetch_request_text(const FileFetch& fetch) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : fetch.headers) headers.push_back({name, value});
  // With the default handler, dump throws on invalid UTF-8; replace substitutes U+FFFD instead.
  return nlohmann::json{{"url", fetch.url},
                        {"headers", std::move(headers)},
                        {"user_agent", fetch.user_agent},
                        {"extra_ca_file", fetch.extra_ca_file}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<FileFetch> parse_fetch_request(std::string_view text) {
  // With exceptions off, bad JSON yields a discarded value; the try below covers missing keys and
  // wrong types.
  const nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return Error{"the request is no JSON object"};
  FileFetch fetch;
  try {
    fetch.url = request.at("url").get<std::string>();
    fetch.user_agent = request.at("user_agent").get<std::string>();
    fetch.extra_ca_file = request.at("extra_ca_file").get<std::string>();
    for (const nlohmann::json& header : request.at("headers"))
      fetch.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
  } catch (const nlohmann::json::exception& error) {
    return Error{std::string("the request is incomplete: ") + error.what()};
  }
  return fetch;
}

std::string fetch_report_line(const FetchReport& report) {
  if (const auto* progress = std::get_if<FetchProgress>(&report))
    return "progress " + std::to_string(progress->received) + " " +
           std::to_string(progress->total) + "\n";
  if (std::holds_alternative<FetchDone>(report)) return "done\n";
  std::string reason = std::get<FetchFailed>(report).reason;
  // The reader splits at '\n', so a break inside the reason would cut it short and leave a stray
  // line.
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return "failed " + reason + "\n";
}

std::optional<FetchReport> parse_fetch_report(std::string_view line) {
  if (line == "done") return FetchDone{};
  if (line.rfind("failed ", 0) == 0) return FetchFailed{std::string(line.substr(7))};
  if (line.rfind("progress ", 0) != 0) return std::nullopt;
  const std::string_view counts = line.substr(9);
  const std::size_t space = counts.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto received = parse_count(counts.substr(0, space));
  // Everything after the first space must be one number, so "progress 5 10 2" is rejected on "10
  // 2".
  const auto total = parse_count(counts.substr(space + 1));
  if (!received || !total) return std::nullopt;
  return FetchProgress{*received, *total};
}

}  // namespace kestrelbox
