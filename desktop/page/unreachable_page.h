#pragma once
// The local page shown in place of a page that could not be loaded: its address, which carries
// the failed URL and the reason as text, and the reasons in German and English.
#include <gio/gio.h>

#include <string>

namespace kestrelbox {

inline constexpr const char* kUnreachablePagePrefix = "shell://localhost/unreachable.html";

// Why a load failed on the way to the service, with the engine's own message.
std::string network_failure_reason(const GError* error);
// A service that answered with an error status of its own (5xx: down for maintenance, a proxy
// without its service behind it).
std::string server_error_reason(unsigned status);
// A service that took the request and never answered.
std::string no_answer_reason(int seconds);
// What is wrong with the service's certificate.
std::string certificate_failure_reason(GTlsCertificateFlags errors);

// The local page for `failed_url`; `certificate` names a certificate problem, `automatic` says
// that the page is tried again by itself (else only the user tries again).
std::string unreachable_page_url(const std::string& failed_url, const std::string& reason,
                                 bool certificate, bool automatic);
bool is_unreachable_page(const std::string& url);

}  // namespace kestrelbox
