/*
 * Builds the texts that say why a page could not be loaded, and the address of the local page that
 * carries them. The reason functions each return one plain string with the German wording before
 * the English. unreachable_page_url then escapes that string and the failed URL into a query, so
 * callers hand it unescaped text. is_unreachable_page recognizes such an address again by its
 * prefix.
 */
#include "desktop/page/unreachable_page.h"

#include <string>
#include <string_view>

namespace kestrelbox {
namespace {

std::string_view network_headline(const GError* error) {
  // Error codes have meaning only within their domain, so the domain is compared before the code
  // is looked at. The error must not be null; the returned view points at a literal and stays
  // valid.
  if (error->domain == G_RESOLVER_ERROR)
    return "Der Name des Dienstes lässt sich nicht auflösen · The service's name cannot be "
           "resolved";
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return "Die Verbindung wurde abgelehnt · The connection was refused";
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED:
        return "Die Verbindung wurde unterbrochen · The connection was reset";
      case G_IO_ERROR_TIMED_OUT:
        return "Der Dienst antwortet nicht rechtzeitig · The service did not answer in time";
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return "Kein Netzwerk · No network";
      default:
        break;
    }
  }
  return "Die Seite ließ sich nicht laden · The page could not be loaded";
}

std::string escaped(const std::string& text) {
  // With no extra characters allowed and FALSE for UTF-8, everything but unreserved ASCII is
  // percent-encoded. An "&" in the failed URL becomes "%26" and cannot start a parameter of its
  // own; "ü" becomes "%C3%BC". The new string belongs to the caller, hence the copy and g_free.
  gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string result = escaped;
  g_free(escaped);
  return result;
}

}  // namespace

std::string network_failure_reason(const GError* error) {
  std::string reason(network_headline(error));
  // The engine's message is added as it comes, in whatever language it has; a null or empty one
  // leaves no empty brackets.
  if (error->message && *error->message) reason += std::string(" (") + error->message + ")";
  return reason;
}

std::string server_error_reason(unsigned status) {
  const std::string code = std::to_string(status);
  return "Der Dienst meldet einen Fehler (HTTP " + code +
         ") · The service reports an error (HTTP " + code + ")";
}

std::string no_answer_reason(int seconds) {
  const std::string after = std::to_string(seconds);
  return "Der Dienst antwortet nicht rechtzeitig · The service did not answer in time (keine "
         "Antwort nach " +
         after + " s · no answer after " + after + " s)";
}

std::string certificate_failure_reason(GTlsCertificateFlags errors) {
  static constexpr struct {
    GTlsCertificateFlags flag;
    std::string_view text;
  } kProblems[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA,
       "von keiner vertrauenswürdigen Stelle ausgestellt · not issued by a trusted authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY,
       "passt nicht zum Namen des Dienstes · does not match the service's name"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "noch nicht gültig · not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "abgelaufen · expired"},
      {G_TLS_CERTIFICATE_REVOKED, "widerrufen · revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "unsicher · insecure"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "fehlerhaft · invalid"},
  };
  std::string problems;
  for (const auto& problem : kProblems) {
    // The flags are bits and several can be set at once: expired together with a wrong identity
    // lists both, joined by "; ", in table order rather than by the value of the flags.
    if (!(errors & problem.flag)) continue;
    if (!problems.empty()) problems += "; ";
    problems += problem.text;
  }
  // Reached when no flag is set or only ones that the table does not know, so that the sentence
  // never ends after its colon.
  if (problems.empty()) problems = "fehlerhaft · invalid";
  return "Das Zertifikat des Dienstes ist ungültig · The service's certificate is not valid: " +
         problems;
}

std::string unreachable_page_url(const std::string& failed_url, const std::string& reason,
                                 bool certificate, bool automatic) {
  std::string url = std::string(kUnreachablePagePrefix) + "?page=" + escaped(failed_url) +
                    "&reason=" + escaped(reason);
  if (certificate) url += "&certificate=1";
  // Both parameters are written only when they depart from the usual case: a plain network failure
  // that is tried again has just "page" and "reason".
  if (!automatic) url += "&automatic=0";
  return url;
}

bool is_unreachable_page(const std::string& url) {
  // Only the start is compared, because the query differs with each failure.
  return url.starts_with(kUnreachablePagePrefix);
}

}  // namespace kestrelbox
