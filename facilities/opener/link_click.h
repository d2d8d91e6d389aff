#pragma once
// Which new-window requests of the page are links for the desktop's default handler.
#include <cstdint>
#include <deque>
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

// The engine counts every link a page's script clicks inside the user's click handler as that
// click's gesture, so the gesture alone would let one click open any number of links. Each
// real activation by the user (a primary-button press, a touch, or an activating key on a link
// or a control, none of which a page can make) pays for one external open or one download from
// a page other than the service page; one with nothing left to pay for it is dropped. An
// activation is good for a few seconds only: the engine may report a quick second click
// before the first click's open, but an old one must not pile up for a page to spend later.
struct UserActivations {
  std::deque<std::int64_t> unspent;  // when each unspent activation happened, oldest first
  // Activating keys the window saw, until the page reports which element they reached: a key in
  // a text field is typing, not an activation.
  std::deque<std::int64_t> unconfirmed_keys;
};

// Times are monotonic microseconds.
constexpr std::int64_t kActivationLifetimeUs = 3'000'000;

void note_activation(UserActivations& activations, std::int64_t now_us);
// True, and the oldest live activation spent, when there is one.
bool take_activation(UserActivations& activations, std::int64_t now_us);

// An activating key (Enter, space) pressed in the window: it becomes an activation once the page
// confirms that it reached a link or a control.
void note_activation_key(UserActivations& activations, std::int64_t now_us);
// The oldest live key pressed becomes an activation; false when no key is waiting.
bool confirm_activation_key(UserActivations& activations, std::int64_t now_us);

}  // namespace kestrelbox
