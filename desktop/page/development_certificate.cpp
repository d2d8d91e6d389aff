/*
 * Reads the configured PEM file and has the web context accept that certificate for the hosts it
 * names. Both entry points share one path, and without a configured or loadable file nothing is
 * trusted.
 */
#include "desktop/page/development_certificate.h"

#include "desktop/page/certificate_names.h"

namespace kestrelbox {

void trust_development_certificate(DesktopShell& shell) {
  trust_development_certificate_again(shell, nullptr);
}

bool trust_development_certificate_again(DesktopShell& shell, GTlsCertificate* refused) {
  const std::string& pem_path = shell.config->trusted_cert_path;
  if (pem_path.empty()) return false;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem_path.c_str(), nullptr);
  if (!certificate) return false;
  // A null certificate means the first call, with nothing refused yet. Otherwise the file must
  // hold the very certificate that was refused, or false tells the caller that trying again is no
  // use.
  const bool trusted = refused == nullptr || g_tls_certificate_is_same(certificate, refused);
  if (trusted) {
    for (const std::string& host : certificate_host_names(certificate))
      webkit_web_context_allow_tls_certificate_for_host(shell.web_context, certificate,
                                                        host.c_str());
  }
  g_object_unref(certificate);
  return trusted;
}

}  // namespace kestrelbox
