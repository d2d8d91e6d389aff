#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: a real peer on the network that answers each
// path with a scripted response, sends bodies in the parts given (so a client sees them as
// separate chunks), and records the request lines and headers it received. It speaks plain
// HTTP or, with the development certificate, HTTPS.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrelbox {

struct ScriptedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> body_parts;  // sent one by one
  bool content_length = true;           // false: the body ends when the connection closes
  // Each part after the first waits for a release(), so the client sees every part alone.
  bool gated = false;
};

class HttpTestServer {
 public:
  enum class Transport { plain, tls };

  // The certificate the TLS server presents (for 127.0.0.1); clients trust it as an extra CA.
  static std::string certificate_file() {
    return KESTRELBOX_SOURCE_DIR "/tests/e2e/certs/dev-cert.pem";
  }

  explicit HttpTestServer(Transport transport = Transport::plain) {
    if (transport == Transport::tls) {
      certificate_ = g_tls_certificate_new_from_files(
          certificate_file().c_str(), KESTRELBOX_SOURCE_DIR "/tests/e2e/certs/dev-key.pem",
          nullptr);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpTestServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      released_.notify_all();
    }
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    if (certificate_) g_object_unref(certificate_);
  }

  std::string url(const std::string& path) const {
    return std::string(certificate_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           path;
  }
  void answer(const std::string& path, ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
  }
  // Lets the next gated body part go.
  void release() {
    std::lock_guard lock(mutex_);
    ++releases_;
    released_.notify_all();
  }
  // Request heads received so far ("GET /path HTTP/1.1\r\nHeader: value\r\n...").
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      GSocket* socket = g_socket_new_from_fd(client, nullptr);  // owns the descriptor from here
      if (socket == nullptr) {
        ::close(client);
        continue;
      }
      GSocketConnection* connection = g_socket_connection_factory_create_connection(socket);
      GIOStream* stream = G_IO_STREAM(connection);
      GIOStream* tls = nullptr;
      if (certificate_) {
        tls = g_tls_server_connection_new(stream, certificate_, nullptr);
        stream = tls && g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, nullptr)
                     ? tls
                     : nullptr;
      }
      if (stream) {
        handle(g_io_stream_get_input_stream(stream), g_io_stream_get_output_stream(stream));
        g_io_stream_close(stream, nullptr, nullptr);
      }
      if (tls) g_object_unref(tls);
      g_object_unref(connection);
      g_object_unref(socket);
    }
  }

  void handle(GInputStream* in, GOutputStream* out) {
    std::string head;
    char byte = 0;
    while (head.find("\r\n\r\n") == std::string::npos &&
           g_input_stream_read(in, &byte, 1, nullptr, nullptr) == 1)
      head += byte;
    const std::size_t path_start = head.find(' ') + 1;
    std::string target = head.substr(path_start, head.find(' ', path_start) - path_start);
    const std::string path = target.substr(0, target.find('?'));
    ScriptedResponse response{404, {}, {"no route"}, true};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
      if (const auto found = routes_.find(path); found != routes_.end()) response = found->second;
    }
    std::string body;
    for (const std::string& part : response.body_parts) body += part;
    std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " Scripted\r\n";
    for (const auto& [name, value] : response.headers) reply += name + ": " + value + "\r\n";
    if (response.content_length) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    send_all(out, reply);
    for (std::size_t i = 0; i < response.body_parts.size(); ++i) {
      int before = 0;
      {
        std::lock_guard lock(mutex_);
        before = releases_;
      }
      send_all(out, response.body_parts[i]);
      // The next part goes only once the client has taken this one.
      if (response.gated && i + 1 < response.body_parts.size()) {
        std::unique_lock lock(mutex_);
        released_.wait_for(lock, std::chrono::seconds(30),
                           [&] { return releases_ > before || stopping_; });
      }
    }
  }

  static void send_all(GOutputStream* out, const std::string& data) {
    g_output_stream_write_all(out, data.data(), data.size(), nullptr, nullptr, nullptr);
  }

  GTlsCertificate* certificate_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, ScriptedResponse> routes_;
  std::vector<std::string> requests_;
  std::condition_variable released_;
  int releases_ = 0;
  std::thread thread_;
};

}  // namespace kestrelbox
