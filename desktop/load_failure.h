#pragma once
// What the window remembers while it shows the local page in place of a page it could not load.
#include <glib.h>

#include <string>

namespace kestrelbox {

struct LoadFailure {
  std::string failed_url;          // empty while no failure is shown
  bool certificate = false;        // a certificate problem: only the user tries again
  bool page_shown = false;         // the local page is the committed document
  bool automatic_try = false;      // the load under way was started by the schedule or the monitor
  int failed_tries = 0;            // automatic tries that failed since the page was shown anew
  bool trusted_again = false;      // the development certificate was trusted anew for this load
  guint retry_timer = 0;           // the next automatic try, when one is planned
  guint no_answer_timer = 0;       // gives a load of the service up when it never commits
  gulong network_watch = 0;        // the connectivity signal handler
  guint network_settle_timer = 0;  // waits for the network's changes to settle
};

}  // namespace kestrelbox
