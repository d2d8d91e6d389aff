#pragma once
// Downloads in the window: which ones may start, where they land, what the window and the
// launcher show while they run, and the notification when they end.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "facilities/downloads/download_limit.h"
#include "facilities/downloads/download_progress.h"
#include "facilities/downloads/fetch_to_file.h"
#include "facilities/opener/link_click.h"

namespace kestrelbox {

struct DesktopShell;

// A navigation the engine asked about: a download that it turns into is judged by it.
struct RequestedNavigation {
  std::string url;
  bool by_shell = false;  // a load of the shell's own, or one its local page asked for
  std::string requester;  // the origin of the document that asked; empty when unknown
  bool user_gesture = false;
  bool paid = false;  // another site's, and one of the user's activations paid for it
  std::int64_t at_us = 0;
};

// A download under way as the window shows it.
struct RunningDownload {
  DownloadProgress progress;
  std::int64_t last_data_us = 0;             // when its bytes last moved on, or when it started
  std::shared_ptr<FetchCounters> own_fetch;  // set when the program fetches it, not the engine
};

struct DownloadRow {
  GtkWidget* row = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* bar = nullptr;
};

// The slim bar under the page while downloads run: a row for each, with its cancel button.
struct DownloadStrip {
  GtkWidget* revealer = nullptr;
  GtkWidget* rows = nullptr;
  std::map<WebKitDownload*, DownloadRow> shown;
};

// The launcher's progress, through com.canonical.Unity.LauncherEntry on the session bus.
struct LauncherEntry {
  std::string app_uri;             // "application://" + the desktop file id
  GDBusConnection* bus = nullptr;  // null until connected
  double progress = 0;
  bool visible = false;
  int sent_permille = -1;  // what was last emitted; -1 for "hidden"
};

// Lives as long as the process.
struct DownloadCenter {
  std::string service_origin;
  std::string notification_icon;  // the build's icon file, if it has one
  std::string extra_ca_file;      // development builds: their service's certificate
  std::string fetch_helper;  // runs the program's own fetches; empty: they run on a thread here
  WebKitCookieManager* cookies = nullptr;       // the engine's, for the program's own fetches
  UserActivations* activations = nullptr;       // the user's, shared with external opens
  std::deque<RequestedNavigation> navigations;  // newest last, a bounded few
  std::deque<std::pair<std::string, std::int64_t>> context_menu_targets;
  UnpromptedDownloads unprompted;
  std::map<WebKitDownload*, RunningDownload> running;
  DownloadStrip strip;
  LauncherEntry launcher;
  guint stall_timer = 0;        // looks for stalled downloads while any run
  guint progress_timer = 0;     // shows the progress while any run, at most ten times a second
  bool progress_moved = false;  // the engine reported bytes since the progress was last shown
  std::function<void()> watch_network_process;  // which writes them
};

// Takes every download of the web context, and removes what earlier processes left in the
// download folder (desktop/downloads/downloads.cpp).
void connect_downloads(DesktopShell& shell);
// Gives a running download up: its files go, and the user is told why. The engine is not asked
// to stop it, as it may be gone.
void fail_download(WebKitDownload* download, const std::string& reason);
// The user's cancel: the files go, and nothing is reported.
void cancel_download(WebKitDownload* download);
// Asks the engine to stop a download, unless the program fetches it itself.
void stop_in_engine(WebKitDownload* download);
// At exit: every running download is cancelled and its files removed.
void end_downloads(DownloadCenter& center);
// The program's own fetch of a download has ended, on the GUI thread.
void end_own_fetch(WebKitDownload* download, const Status& outcome);
// The strip and the launcher show what the running downloads have now.
void show_download_progress(DownloadCenter& center);

// Fetches a download that the engine has begun in the program itself, into `companion` (an
// open file that it closes), with the cookies the engine holds for `url`; ends with
// end_own_fetch (desktop/downloads/download_fetch.cpp).
void start_own_fetch(DownloadCenter& center, WebKitDownload* download, const std::string& url,
                     std::shared_ptr<FetchCounters> counters, int companion);
// Shows the progress of the running downloads at most ten times a second while any runs
// (desktop/downloads/download_ticker.cpp). Called whenever a download starts to run.
void tick_download_progress(DownloadCenter& center);

// Ends downloads that get no bytes for a minute (desktop/downloads/download_watch.cpp). Called
// whenever a download starts to run.
void watch_running_downloads(DownloadCenter& center);
// The engine's network process ended: every running download ended with it.
void fail_downloads_of_ended_network_process(DownloadCenter& center);
// Notes what the view's navigations and context menus ask for
// (desktop/downloads/download_requests.cpp). Connected after the navigation guard and the
// new-window policy: a navigation that opens elsewhere never turns into a download, and must not
// spend the user's activation twice.
void watch_download_requests(DownloadCenter& center, WebKitWebView* webview);
// Whether a download that has just started may go on; when not, who started it. The matching
// request is used up. The user's downloads and the service page's go on as before; a load of the
// shell's own pays for none; any other page needs one real activation of the user per download.
struct DownloadDecision {
  bool allowed = false;
  const char* starter = "";      // for the refusal: "the program's own load", "another site", ...
  bool by_service_page = false;  // the service's own document asked for it
};
DownloadDecision judge_download(DownloadCenter& center, const std::string& url);

// The webview in a box with the download strip under it (desktop/downloads/download_strip.cpp).
GtkWidget* wrap_with_download_strip(DownloadStrip& strip, GtkWidget* webview);
void show_download_rows(DownloadStrip& strip,
                        const std::map<WebKitDownload*, RunningDownload>& running);

// desktop/downloads/launcher_entry.cpp
void connect_launcher_entry(LauncherEntry& entry);
void set_launcher_progress(LauncherEntry& entry, double progress, bool visible);

}  // namespace kestrelbox
