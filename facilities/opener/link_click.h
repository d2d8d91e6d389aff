#pragma once
// Which new-window requests of the page are links for the desktop's default handler.
#include <string>

namespace kestrelbox {

// One navigation request as the web engine describes it.
struct LinkRequest {
  bool user_gesture = false;  // the user clicked or pressed a key; a script alone is not enough
  bool link_clicked = false;  // started by activating a link, not by window.open or a form
  bool new_window = false;    // target "_blank" or the like
  bool ctrl_or_shift = false;
  std::string url;
  std::string page_url;  // the document the link is in
};

// A link the user really clicked, that asks for a new window (a "_blank" target, or Ctrl or
// Shift held), leads to another origin than the page's and is in the opener's URL scope.
bool opens_in_default_handler(const LinkRequest& request);

}  // namespace kestrelbox
