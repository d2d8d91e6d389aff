// The program's own fetch of a service file: the cookies the engine holds for the URL are read
// from its store, then a thread of its own has the download helper stream the body into the
// download's file, while the GUI thread only reads its counters.
#include <unistd.h>

#include <memory>

#include "desktop/desktop_shell.h"
#include "desktop/downloads/downloads.h"
#include "facilities/downloads/fetch_helper.h"
#include "facilities/downloads/own_fetch.h"

namespace kestrelbox {
namespace {

struct FetchStart {
  WebKitDownload* download;  // a reference of its own, let go on the GUI thread
  std::shared_ptr<FetchCounters> counters;
  FileFetch fetch;
  std::string helper;          // empty: the fetch runs on the thread itself
  HttpHeaders engine_request;  // the headers the engine's request carried
  int companion;
};

// Ends the fetch before it began: the file is closed and the outcome reported.
void end_before_start(std::unique_ptr<FetchStart> start, const Status& outcome) {
  ::close(start->companion);
  end_own_fetch(start->download, outcome);
  g_object_unref(start->download);
}

gpointer run_fetch(gpointer data) {
  std::unique_ptr<FetchStart> start(static_cast<FetchStart*>(data));
  Status outcome =
      start->helper.empty()
          ? fetch_to_file(start->fetch, start->companion, start->counters)
          : fetch_in_helper(start->helper, start->fetch, start->companion, start->counters);
  ::close(start->companion);
  post_to_gui([download = start->download, outcome = std::move(outcome)] {
    end_own_fetch(download, outcome);
    g_object_unref(download);
  });
  return nullptr;
}

std::vector<Cookie> cookie_pairs(GList* cookies) {
  std::vector<Cookie> pairs;
  for (GList* item = cookies; item != nullptr; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    pairs.emplace_back(soup_cookie_get_name(cookie), soup_cookie_get_value(cookie));
  }
  return pairs;
}

void on_cookies(GObject* manager, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FetchStart> start(static_cast<FetchStart*>(data));
  GError* error = nullptr;
  GList* cookies =
      webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error);
  if (error != nullptr) {
    const std::string reason = std::string("cannot read the cookies: ") + error->message;
    g_error_free(error);
    end_before_start(std::move(start), Error{reason});
    return;
  }
  start->fetch.headers = own_fetch_headers(start->engine_request, cookie_pairs(cookies));
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  if (start->counters->stop) {  // cancelled meanwhile
    end_before_start(std::move(start), Error{"cancelled"});
    return;
  }
  GThread* thread = g_thread_try_new("download", run_fetch, start.get(), &error);
  if (thread == nullptr) {
    const std::string reason = std::string("cannot start the download: ") + error->message;
    g_error_free(error);
    end_before_start(std::move(start), Error{reason});
    return;
  }
  start.release();  // the thread's now
  g_thread_unref(thread);
}

HttpHeaders request_headers(WebKitDownload* download) {
  HttpHeaders headers;
  SoupMessageHeaders* engine =
      webkit_uri_request_get_http_headers(webkit_download_get_request(download));
  if (engine == nullptr) return headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, engine);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) headers.emplace_back(name, value);
  return headers;
}

std::string user_agent(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* agent = view != nullptr
                          ? webkit_settings_get_user_agent(webkit_web_view_get_settings(view))
                          : nullptr;
  return agent != nullptr ? agent : "";
}

}  // namespace

void start_own_fetch(DownloadCenter& center, WebKitDownload* download, const std::string& url,
                     std::shared_ptr<FetchCounters> counters, int companion) {
  auto* start = new FetchStart{.download = WEBKIT_DOWNLOAD(g_object_ref(download)),
                               .counters = std::move(counters),
                               .fetch = {.url = url,
                                         .headers = {},
                                         .user_agent = user_agent(download),
                                         .extra_ca_file = center.extra_ca_file},
                               .helper = center.fetch_helper,
                               .engine_request = request_headers(download),
                               .companion = companion};
  webkit_cookie_manager_get_cookies(center.cookies, url.c_str(), nullptr, on_cookies, start);
}

}  // namespace kestrelbox
