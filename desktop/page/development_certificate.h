#pragma once
// The development service's certificate, trusted by development builds for the hosts it names.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// Development builds trust their service's certificate for every host it names.
void trust_development_certificate(DesktopShell& shell);
// A network process the engine started anew knows nothing of that trust: when the certificate
// it refused is the development one, it is told again (true), and the load may be tried again.
bool trust_development_certificate_again(DesktopShell& shell, GTlsCertificate* refused);

}  // namespace kestrelbox
