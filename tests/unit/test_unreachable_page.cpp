// The local page for a page that could not be loaded: its address carries the failed URL and the
// reason escaped, and the reason names the failure in both languages.
#include <gtest/gtest.h>

#include "desktop/page/unreachable_page.h"

namespace kestrelbox {
namespace {

TEST(UnreachablePage, AddressCarriesTheFailedUrlAndTheReasonEscaped) {
  // The two flags appear in the address only when they differ from the usual case: certificate
  // true adds "&certificate=1" and automatic false adds "&automatic=0", while false and true add
  // nothing.
  const struct {
    const char* failed;
    const char* reason;
    bool certificate;
    bool automatic;
    const char* url;
  } cases[] = {
      {"https://app.example/app/shares/new?desktop=pending", "refused", false, true,
       "shell://localhost/unreachable.html?page=https%3A%2F%2Fapp.example%2Fapp%2Fshares%2Fnew%3F"
       "desktop%3Dpending&reason=refused"},
      {"https://app.example/#x", "a & b <i>", true, false,
       "shell://localhost/unreachable.html?page=https%3A%2F%2Fapp.example%2F%23x&reason=a%20%26%20b"
       "%20%3Ci%3E&certificate=1&automatic=0"},
      {"https://other.example/", "refused", false, false,
       "shell://localhost/unreachable.html?page=https%3A%2F%2Fother.example%2F&reason=refused"
       "&automatic=0"},
  };
  for (const auto& c : cases) {
    const std::string url = unreachable_page_url(c.failed, c.reason, c.certificate, c.automatic);
    // The failed URL has its own "?", "=" and "#". Escaped, "?desktop=pending" becomes
    // "%3Fdesktop%3Dpending" and stays within the page parameter instead of starting new ones.
    EXPECT_EQ(url, c.url);
    EXPECT_TRUE(is_unreachable_page(url));
  }
  // The scheme and host as well as the page name must fit: the first address names another page,
  // the second another scheme and host.
  EXPECT_FALSE(is_unreachable_page("shell://localhost/crashed.html?page=x"));
  EXPECT_FALSE(is_unreachable_page("https://app.example/unreachable.html"));
}

TEST(UnreachablePage, NetworkReasonsNameTheFailureAndKeepTheEnginesMessage) {
  const struct {
    GQuark domain;
    int code;
    const char* starts_with;
  } cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "Die Verbindung wurde abgelehnt"},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "Die Verbindung wurde unterbrochen"},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Der Dienst antwortet nicht rechtzeitig"},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, "Kein Netzwerk"},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "Der Name des Dienstes lässt sich nicht"},
      {G_IO_ERROR, G_IO_ERROR_FAILED, "Die Seite ließ sich nicht laden"},
  };
  for (const auto& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "engine says why");
    const std::string reason = network_failure_reason(error);
    // The reason is a string of its own, so the error can be freed before the checks.
    g_error_free(error);
    // The last row has a code that tells nothing specific and must give the general sentence; the
    // engine's message is kept in brackets there as well.
    EXPECT_TRUE(reason.starts_with(c.starts_with)) << reason;
    EXPECT_TRUE(reason.ends_with(" (engine says why)")) << reason;
  }
}

TEST(UnreachablePage, CertificateReasonsNameEveryProblem) {
  // The flags can be combined: a wrong name and an expired date give both texts, each as "German ·
  // English", joined by "; ". With no flag set, the general "fehlerhaft · invalid" stands in.
  const struct {
    GTlsCertificateFlags errors;
    const char* ends_with;
  } cases[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA,
       ": von keiner vertrauenswürdigen Stelle ausgestellt · not "
       "issued by a trusted authority"},
      {static_cast<GTlsCertificateFlags>(G_TLS_CERTIFICATE_BAD_IDENTITY |
                                         G_TLS_CERTIFICATE_EXPIRED),
       ": passt nicht zum Namen des Dienstes · does not match the service's name; abgelaufen · "
       "expired"},
      {static_cast<GTlsCertificateFlags>(0), ": fehlerhaft · invalid"},
  };
  for (const auto& c : cases) {
    const std::string reason = certificate_failure_reason(c.errors);
    EXPECT_TRUE(reason.starts_with("Das Zertifikat des Dienstes ist ungültig")) << reason;
    EXPECT_TRUE(reason.ends_with(c.ends_with)) << reason;
  }
}

}  // namespace
}  // namespace kestrelbox
