/*
 * Loads PEM certificates from the source tree and compares the names read from their subject
 * alternative names with the expected DNS names and IP addresses, order included.
 */
#include <gtest/gtest.h>

#include "desktop/page/certificate_names.h"

namespace kestrelbox {
namespace {

std::vector<std::string> names_in(const std::string& pem_path) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem_path.c_str(), &error);
  if (!certificate) {
    // Records the failure without ending the test; the empty list returned next then fails the
    // caller's comparison too.
    ADD_FAILURE() << pem_path << ": " << error->message;
    g_error_free(error);
    return {};
  }
  std::vector<std::string> names = certificate_host_names(certificate);
  g_object_unref(certificate);
  return names;
}

TEST(CertificateNames, EveryDnsNameAndIpAddressOfTheSubjectAltName) {
  EXPECT_EQ(
      names_in(KESTRELBOX_SOURCE_DIR "/tests/unit/fixtures/san-cert.pem"),
      (std::vector<std::string>{"kestrelbox.test", "files.kestrelbox.test", "127.0.0.2", "::1"}));
  EXPECT_EQ(names_in(KESTRELBOX_SOURCE_DIR "/tests/e2e/certs/dev-cert.pem"),
            (std::vector<std::string>{"localhost", "127.0.0.1"}));
}

}  // namespace
}  // namespace kestrelbox
