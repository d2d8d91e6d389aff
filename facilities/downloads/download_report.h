#pragma once
// What the notification about a finished or failed download says. Notification servers that
// announce "body-markup" read the body as markup, so the file name and the reason in it are
// escaped to show as written.
#include <string>

namespace kestrelbox {

struct DownloadReport {
  std::string summary;
  std::string body;  // markup: '&', '<' and '>' as entities
};

// "Download abgeschlossen" with the file's name.
DownloadReport saved_download_report(const std::string& name);

// "Download fehlgeschlagen" with "name: reason"; "Download" stands for a name not yet known.
DownloadReport failed_download_report(const std::string& name, const std::string& reason);

}  // namespace kestrelbox
