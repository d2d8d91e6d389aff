#pragma once
#include <string>

namespace kestrelbox {

// Z85 (ZeroMQ RFC 32) of data whose length is a multiple of 4.
std::string z85_encode(const std::string& data);

// 16 bytes from the system's random source, Z85-encoded (20 characters).
std::string make_invoke_key();

// Byte-for-byte comparison that takes the same time for every mismatch position.
bool invoke_key_matches(const std::string& expected, const std::string& presented);

}  // namespace kestrelbox
