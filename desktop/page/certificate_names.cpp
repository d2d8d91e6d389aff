/*
 * Reads a certificate's DNS names and IP addresses through its GObject properties and returns both
 * as plain strings, the form in which trust_development_certificate_again hands them to WebKit as
 * hosts.
 */
#include "desktop/page/certificate_names.h"

namespace kestrelbox {

std::vector<std::string> certificate_host_names(GTlsCertificate* certificate) {
  std::vector<std::string> names;
  GPtrArray* dns_names = nullptr;
  GPtrArray* ip_addresses = nullptr;
  g_object_get(certificate, "dns-names", &dns_names, "ip-addresses", &ip_addresses, nullptr);
  // A certificate without such names may leave the array null, which skips the loop.
  for (guint i = 0; dns_names && i < dns_names->len; ++i) {
    gsize size = 0;
    const void* data = g_bytes_get_data(static_cast<GBytes*>(dns_names->pdata[i]), &size);
    // GBytes data need not end in a NUL, so the size is passed along.
    names.emplace_back(static_cast<const char*>(data), size);
  }
  for (guint i = 0; ip_addresses && i < ip_addresses->len; ++i) {
    gchar* address = g_inet_address_to_string(static_cast<GInetAddress*>(ip_addresses->pdata[i]));
    names.emplace_back(address);
    g_free(address);
  }
  // g_object_get handed out references of its own, which are given back here.
  if (dns_names) g_ptr_array_unref(dns_names);
  if (ip_addresses) g_ptr_array_unref(ip_addresses);
  return names;
}

}  // namespace kestrelbox
