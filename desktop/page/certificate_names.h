#pragma once
// The host names a TLS certificate is valid for.
#include <gio/gio.h>

#include <string>
#include <vector>

namespace kestrelbox {

// Every DNS name and IP address in the certificate's subjectAltName, in that order.
std::vector<std::string> certificate_host_names(GTlsCertificate* certificate);

}  // namespace kestrelbox
