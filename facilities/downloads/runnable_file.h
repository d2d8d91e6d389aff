#pragma once
// Whether opening a downloaded file with the desktop's default handler would run code from it
// (start a launcher, a script, a program or an installer) rather than show it. Such a file is
// offered to be shown in its folder, never to be opened from the notification.
#include <string>
#include <string_view>

namespace kestrelbox {

// By the name's extension, in any case: .desktop, .sh, .exe, .msi, .bat, .jar, .AppImage, .run
// and .deb.
bool runs_code_by_name(std::string_view name);

// By the name as above, or by the content type the system guesses from the name and the file's
// first bytes when that type is a program or a script. Reads the file.
bool runs_code_when_opened(const std::string& path);

}  // namespace kestrelbox
