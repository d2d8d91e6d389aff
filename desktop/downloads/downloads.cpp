// Every download of the web context: judged when it starts, written to a hidden file of ours
// in the download folder, given its real name once complete, and reported to the user. The
// service's own files are fetched by the program itself once the engine has the answer's
// headers (desktop/downloads/download_fetch.cpp): the engine hands each chunk of a download to this
// process, which costs several times the network's time.
#include "desktop/downloads/downloads.h"

#include <cstdio>

#include "bridge/origin.h"
#include "desktop/desktop_shell.h"
#include "facilities/downloads/download_folder.h"
#include "facilities/downloads/download_name.h"
#include "facilities/downloads/download_report.h"
#include "facilities/downloads/fetch_helper.h"
#include "facilities/downloads/own_fetch.h"
#include "facilities/downloads/runnable_file.h"
#include "facilities/downloads/stale_downloads.h"
#include "facilities/notification/notification.h"
#include "facilities/opener/launchers.h"
#include "facilities/opener/reveal.h"

namespace kestrelbox {
namespace {

constexpr const char* kJobKey = "kestrelbox-download";

// One download from start to end; owned by its WebKitDownload.
struct DownloadJob {
  DownloadCenter* center;
  TemporaryDownload temporary{};  // our hidden file, the engine's destination
  std::string name{};             // the safe name it is to get
  bool refused = false;           // cancelled at the start: no report
  bool ended = false;             // over for us, whatever the engine still says of it
  bool by_service_page = false;   // the service's own document asked for it
  // Set once the program fetches it: the engine's download is cancelled, and nothing it says
  // of it matters any more.
  std::shared_ptr<FetchCounters> own_fetch{};
};

DownloadJob* job_of(WebKitDownload* download) {
  return static_cast<DownloadJob*>(g_object_get_data(G_OBJECT(download), kJobKey));
}

std::string download_url(WebKitDownload* download) {
  const char* url = webkit_uri_request_get_uri(webkit_download_get_request(download));
  return url != nullptr ? url : "";
}

void show_progress(DownloadCenter& center) {
  show_download_progress(center);
}

std::string current_download_folder() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return download_folder(configured != nullptr ? configured : "", g_get_home_dir());
}

gboolean unref_download(gpointer download) {
  g_object_unref(download);
  return G_SOURCE_REMOVE;
}

// The engine drops a download whose network process ended without a word, so each job holds
// its download until it is over, and lets go once the caller is done with it.
void end_job(DownloadJob& job, WebKitDownload* download) {
  job.ended = true;
  g_idle_add(unref_download, download);
}

// The download leaves the window, and its files the folder.
void stop_running(DownloadJob& job, WebKitDownload* download) {
  end_job(job, download);
  if (job.own_fetch) job.own_fetch->stop = true;
  discard_download(job.temporary.path);
  release_temporary_download(job.temporary);
  job.center->running.erase(download);
  show_progress(*job.center);
}

void report(const DownloadCenter& center, const DownloadReport& report) {
  send_notification({.app_name = executable_file_name(),
                     .app_icon = notification_icon(center.notification_icon),
                     .summary = report.summary,
                     .body = report.body,
                     .sound = {}});
}

// Both actions wait on other programs; they run on a worker.
void act_on_saved_file(const std::string& key, const std::string& path) {
  if (key == "open") {
    spawn_on_worker_pool([path] {
      Status opened = open_with_default(path);
      if (!opened)
        std::fprintf(stderr, "Failed to open %s: %s\n", path.c_str(), opened.error().c_str());
    });
  } else if (key == "reveal") {
    spawn_on_worker_pool([path] {
      Status shown = reveal_items({path});
      if (!shown) std::fprintf(stderr, "%s\n", shown.error().c_str());
    });
  }
}

// A file that would run code when opened is only offered to be shown in its folder.
void report_saved(const DownloadCenter& center, const std::string& path) {
  const DownloadReport report = saved_download_report(path.substr(path.rfind('/') + 1));
  std::vector<NotificationAction> actions;
  if (!runs_code_when_opened(path)) actions.push_back({"open", "Öffnen"});
  actions.push_back({"reveal", "Im Ordner zeigen"});
  send_notification_with_actions({.app_name = executable_file_name(),
                                  .app_icon = notification_icon(center.notification_icon),
                                  .summary = report.summary,
                                  .body = report.body,
                                  .sound = {}},
                                 std::move(actions),
                                 [path](const std::string& key) { act_on_saved_file(key, path); });
}

void report_failed(const DownloadCenter& center, const std::string& name,
                   const std::string& reason) {
  report(center, failed_download_report(name, reason));
}

void start_running(DownloadJob& job, WebKitDownload* download,
                   std::shared_ptr<FetchCounters> own_fetch) {
  job.center->running[download] = {.progress = {.name = job.name},
                                   .last_data_us = g_get_monotonic_time(),
                                   .own_fetch = std::move(own_fetch)};
  show_progress(*job.center);
  watch_running_downloads(*job.center);
  tick_download_progress(*job.center);
}

EngineDownload engine_download(WebKitDownload* download, const DownloadJob& job) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* method = webkit_uri_request_get_http_method(request);
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* response_url = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
  // No method: not an HTTP request.
  return {.method = method != nullptr ? method : "",
          .request_url = download_url(download),
          .response_url = response_url != nullptr ? response_url : "",
          .asked_by_service_page = job.by_service_page};
}

void report_start_failure(DownloadJob& job, WebKitDownload* download, const std::string& reason) {
  std::fprintf(stderr, "Download of %s failed: %s\n", job.name.c_str(), reason.c_str());
  report_failed(*job.center, job.name, reason);
  job.refused = true;  // reported already
  webkit_download_cancel(download);
}

// The engine's download is cancelled before it writes anything; the program fetches the same
// URL into the companion of our file, where the engine would have written.
void hand_over_to_program(DownloadJob& job, WebKitDownload* download) {
  Result<int> companion = create_download_companion(job.temporary);
  if (!companion) {
    discard_download(job.temporary.path);
    release_temporary_download(job.temporary);
    report_start_failure(job, download, companion.error());
    return;
  }
  WebKitURIResponse* response = webkit_download_get_response(download);
  const std::string url = webkit_uri_response_get_uri(response);
  job.own_fetch = std::make_shared<FetchCounters>();
  webkit_download_cancel(download);
  start_running(job, download, job.own_fetch);
  start_own_fetch(*job.center, download, url, job.own_fetch, *companion);
}

// Its bytes are in place: they take the download's name, and the user is told.
void finish_job(DownloadJob& job, WebKitDownload* download) {
  end_job(job, download);
  job.center->running.erase(download);
  show_progress(*job.center);
  const std::string& temporary = job.temporary.path;
  // The program's own fetch leaves the bytes in the companion, which takes the name itself: a
  // rename over the empty temporary would first have the file system write the whole file out.
  const std::string bytes = job.own_fetch ? temporary + kEngineDownloadSuffix : temporary;
  Result<std::string> placed =
      place_download(bytes, temporary.substr(0, temporary.rfind('/')), job.name);
  discard_download(temporary);  // what is left: the temporary, or all of it on failure
  release_temporary_download(job.temporary);
  if (!placed) {
    std::fprintf(stderr, "Download of %s failed: %s\n", job.name.c_str(), placed.error().c_str());
    report_failed(*job.center, job.name, placed.error());
    return;
  }
  report_saved(*job.center, *placed);
}

// The engine writes into a file of ours, which it may replace; nothing else in the folder.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
  DownloadJob& job = *job_of(download);
  if (job.refused) return TRUE;
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* disposition = nullptr;
  if (response != nullptr) {
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response))
      disposition = soup_message_headers_get_one(headers, "Content-Disposition");
  }
  job.name =
      download_file_name(disposition != nullptr ? disposition : "",
                         suggested_name != nullptr ? suggested_name : "", download_url(download));
  const std::string folder = current_download_folder();
  Status created = ensure_folder(folder);
  Result<TemporaryDownload> temporary = created ? create_temporary_download(folder)
                                                : Result<TemporaryDownload>(Error{created.error()});
  if (!temporary) {
    report_start_failure(job, download, temporary.error());
    return TRUE;
  }
  job.temporary = *temporary;
  if (fetched_by_program(engine_download(download, job), job.center->service_origin)) {
    hand_over_to_program(job, download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(job.temporary.path.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  start_running(job, download, nullptr);
  return TRUE;
}

// Only our own file may be written.
void on_created_destination(WebKitDownload* download, gchar* destination, gpointer) {
  DownloadJob& job = *job_of(download);
  if (job.own_fetch) return;  // the engine was told to stop when the program took it over
  gchar* path = g_str_has_prefix(destination, "file:")
                    ? g_filename_from_uri(destination, nullptr, nullptr)
                    : g_strdup(destination);
  const bool ours = path != nullptr && job.temporary.path == path;
  g_free(path);
  if (!ours) webkit_download_cancel(download);
}

// Only noted: the progress ticker shows it.
void on_received_data(WebKitDownload* download, guint64, gpointer) {
  DownloadJob& job = *job_of(download);
  if (job.own_fetch) return;
  auto found = job.center->running.find(download);
  if (found == job.center->running.end()) return;
  DownloadProgress& progress = found->second.progress;
  progress.received = webkit_download_get_received_data_length(download);
  WebKitURIResponse* response = webkit_download_get_response(download);
  progress.total = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  found->second.last_data_us = g_get_monotonic_time();
  job.center->progress_moved = true;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  DownloadJob& job = *job_of(download);
  if (job.ended || job.own_fetch) return;
  stop_running(job, download);
  if (job.refused) return;
  const std::string reason = error != nullptr ? error->message : "unknown error";
  std::fprintf(stderr, "Download of %s failed: %s\n", job.name.c_str(), reason.c_str());
  report_failed(*job.center, job.name, reason);
}

// Also emitted after "failed".
void on_finished(WebKitDownload* download, gpointer) {
  DownloadJob& job = *job_of(download);
  if (job.ended || job.refused || job.own_fetch) return;
  finish_job(job, download);
}

void delete_job(gpointer data) {
  auto* job = static_cast<DownloadJob*>(data);
  release_temporary_download(job->temporary);
  delete job;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& center = *static_cast<DownloadCenter*>(data);
  auto* job = new DownloadJob{.center = &center};
  g_object_set_data_full(G_OBJECT(download), kJobKey, job, delete_job);
  g_object_ref(download);  // let go by end_job
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), nullptr);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);

  const std::string url = download_url(download);
  const DownloadDecision decision = judge_download(center, url);
  job->by_service_page = decision.by_service_page;
  if (decision.allowed) return;
  job->refused = true;
  std::fprintf(stderr, "Download refused: %s started it without the user: %s\n", decision.starter,
               url.substr(0, 200).c_str());
  webkit_download_cancel(download);
}

}  // namespace

void connect_downloads(DesktopShell& shell) {
  auto* center = new DownloadCenter;
  center->service_origin = url_origin(shell.config->service_origin);
  center->notification_icon = shell.config->notification_icon;
  center->extra_ca_file = shell.config->trusted_cert_path;
  center->fetch_helper = find_fetch_helper().value_or("");
  center->cookies = webkit_web_context_get_cookie_manager(shell.web_context);
  center->activations = &shell.activations;
  center->launcher.app_uri = "application://" + shell.config->desktop_file_id;
  shell.downloads = center;
  connect_launcher_entry(center->launcher);
  g_signal_connect(shell.web_context, "download-started", G_CALLBACK(on_download_started), center);
  spawn_on_worker_pool([folder = current_download_folder()] {
    const std::vector<std::string> removed = remove_stale_downloads(folder);
    if (!removed.empty())
      std::fprintf(stderr, "Removed %zu files of downloads that ended with their program in %s\n",
                   removed.size(), folder.c_str());
  });
}

void fail_download(WebKitDownload* download, const std::string& reason) {
  DownloadJob& job = *job_of(download);
  if (job.ended) return;
  stop_running(job, download);
  std::fprintf(stderr, "Download of %s failed: %s\n", job.name.c_str(), reason.c_str());
  report_failed(*job.center, job.name, reason);
}

void end_own_fetch(WebKitDownload* download, const Status& outcome) {
  DownloadJob& job = *job_of(download);
  if (job.ended) return;  // cancelled, stalled or given up meanwhile: its files are gone
  if (!outcome) {
    fail_download(download, outcome.error());
    return;
  }
  finish_job(job, download);
}

void show_download_progress(DownloadCenter& center) {
  show_download_rows(center.strip, center.running);
  std::vector<DownloadProgress> running;
  for (const auto& [download, state] : center.running) running.push_back(state.progress);
  set_launcher_progress(center.launcher, progress_fraction(running), !running.empty());
}

void cancel_download(WebKitDownload* download) {
  DownloadJob& job = *job_of(download);
  if (job.ended) return;
  // Said before the files go, so that whoever sees them gone also finds why.
  std::fprintf(stderr, "Download of %s cancelled\n", job.name.c_str());
  stop_running(job, download);
  stop_in_engine(download);
}

void end_downloads(DownloadCenter& center) {
  while (!center.running.empty()) {
    WebKitDownload* download = center.running.begin()->first;
    DownloadJob& job = *job_of(download);
    stop_running(job, download);
    stop_in_engine(download);
  }
}

void stop_in_engine(WebKitDownload* download) {
  // A download the program took over was cancelled in the engine then, which must not be asked
  // again: the engine has let go of its side.
  if (!job_of(download)->own_fetch) webkit_download_cancel(download);
}

}  // namespace kestrelbox
