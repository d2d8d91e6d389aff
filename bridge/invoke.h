#pragma once
// One call of the page bridge and its single answer.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "base/result.h"

namespace kestrelbox {

// Raw bytes are kept in a std::string: it owns a contiguous byte buffer and moves cheaply.
using Bytes = std::string;

// The argument body: parsed JSON, or raw bytes sent as application/octet-stream.
using Body = std::variant<nlohmann::json, Bytes>;

struct InvokeRequest {
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string url;  // the caller: its Origin header, or the sending document's security origin
  Body body = nlohmann::json::object();
  std::map<std::string, std::string> headers;  // names in lower case
  std::string invoke_key;
};

struct Answer {
  // ByteList: raw bytes that reach the page as a plain Array of numbers 0-255, the same value
  // as the JSON text "[b0,b1,...]" gives, carried without that text.
  enum class Kind { Json, Bytes, ByteList, Error };
  Kind kind = Kind::Json;
  std::string data;  // JSON text for Json and Error; the raw bytes for Bytes and ByteList

  static Answer json(std::string text) { return {Kind::Json, std::move(text)}; }
  static Answer null() { return json("null"); }
  static Answer bytes(Bytes raw) { return {Kind::Bytes, std::move(raw)}; }
  static Answer byte_list(Bytes raw) { return {Kind::ByteList, std::move(raw)}; }
  // A failure text, sent to the page as a JSON string.
  static Answer failure(const std::string& text) {
    return {Kind::Error,
            nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  }
  // `null` for success, else the failure's text.
  static Answer of(const Status& status) { return status ? null() : failure(status.error()); }
};

// Called exactly once per call, from any thread; the transport hops to the GUI thread.
using Responder = std::function<void(Answer)>;

struct Caller {
  bool local = false;
  std::string url;
  std::string origin;  // the URL's normalised origin; empty when it has none
};

}  // namespace kestrelbox
