// The password a dialog prints, on its way to sudo: any output either gives one line of valid
// UTF-8 without white space at its ends, or, when it does not fit, nothing. The checks of what
// an update's bytes must be run on the same input.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "facilities/updater/install_format.h"
#include "facilities/updater/install_secret.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  (void)kestrelbox::is_appimage_image(output);
  (void)kestrelbox::is_debian_package(output);

  kestrelbox::SecretBuffer input(3 * size + 1);
  if (!kestrelbox::password_input(output, input)) std::abort();
  const std::string_view line = input.view();
  if (line.empty() || line.back() != '\n') std::abort();
  const std::string_view password = line.substr(0, line.size() - 1);
  if (!g_utf8_validate_len(password.data(), password.size(), nullptr)) std::abort();
  if (!password.empty()) {
    if (g_unichar_isspace(g_utf8_get_char(password.data()))) std::abort();
    const char* last = g_utf8_find_prev_char(password.data(), password.data() + password.size());
    if (last == nullptr || g_unichar_isspace(g_utf8_get_char(last))) std::abort();
  }
  for (std::size_t at = input.size(); at < input.capacity(); ++at) {
    if (input.storage()[at] != '\0') std::abort();  // what was cut off is wiped
  }

  // A buffer too small for the worst case gives nothing.
  if (size > 0) {
    kestrelbox::SecretBuffer small(3 * size);
    if (kestrelbox::password_input(output, small) || small.size() != 0) std::abort();
  }
  return 0;
}
