/*
 * Each test gets its own TLS server and temporary directory; fetch() builds a request for one of
 * the server's routes that trusts its certificate, and the file helpers open the target and read
 * back what arrived.
 */
#pragma once
// A real HTTPS server and a scratch file for the program's own fetches of service files.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "facilities/downloads/fetch_to_file.h"
#include "http_test_server.h"
#include "scratch.h"

namespace kestrelbox {

class FileFetchTest : public ::testing::Test {
 protected:
  HttpTestServer server_{HttpTestServer::Transport::tls};
  ScratchDir scratch_{"file-fetch"};
  // Built from scratch_, so it must stay declared after it.
  std::string path_ = scratch_.path().string() + "/file";

  FileFetch fetch(const std::string& route, HttpHeaders headers = {}) {
    return {.url = server_.url(route),
            .headers = std::move(headers),
            .user_agent = "Engine/1.0",
            .extra_ca_file = HttpTestServer::certificate_file()};
  }
  int open_file(int flags = O_WRONLY | O_CREAT | O_TRUNC) {
    return ::open(path_.c_str(), flags | O_CLOEXEC, 0644);
  }
  std::string file_content() {
    gchar* content = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path_.c_str(), &content, &length, nullptr)) return "<none>";
    std::string text(content, length);
    g_free(content);
    return text;
  }
};

}  // namespace kestrelbox
