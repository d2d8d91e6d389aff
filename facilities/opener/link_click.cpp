/*
 * Decides whether a navigation request goes to the desktop's handler, and keeps the ledger of user
 * activations that pay for such opens. Both queues are filled at the back and spent from the
 * front, so times must not run backwards.
 */
#include "facilities/opener/link_click.h"

#include "bridge/origin.h"
#include "facilities/opener/opener_scope.h"

namespace kestrelbox {

bool opens_in_default_handler(const LinkRequest& request) {
  if (!request.user_gesture || !request.link_clicked) return false;
  if (!request.new_window && !request.ctrl_or_shift) return false;
  const std::string origin = url_origin(request.url);
  // An empty origin equals nothing here: such a URL goes on to the scope check.
  if (!origin.empty() && origin == url_origin(request.page_url)) return false;
  return url_in_scope(opener_url_scope(), request.url);
}

namespace {

void forget_expired(std::deque<std::int64_t>& times, std::int64_t now_us) {
  while (!times.empty() && now_us - times.front() > kActivationLifetimeUs) times.pop_front();
}

bool take_oldest(std::deque<std::int64_t>& times, std::int64_t now_us) {
  forget_expired(times, now_us);
  if (times.empty()) return false;
  times.pop_front();
  return true;
}

}  // namespace

void note_activation(UserActivations& activations, std::int64_t now_us) {
  forget_expired(activations.unspent, now_us);
  activations.unspent.push_back(now_us);
}

bool take_activation(UserActivations& activations, std::int64_t now_us) {
  return take_oldest(activations.unspent, now_us);
}

void note_activation_key(UserActivations& activations, std::int64_t now_us) {
  forget_expired(activations.unconfirmed_keys, now_us);
  activations.unconfirmed_keys.push_back(now_us);
}

bool confirm_activation_key(UserActivations& activations, std::int64_t now_us) {
  if (!take_oldest(activations.unconfirmed_keys, now_us)) return false;
  // The lifetime starts anew at the confirmation, not at the key press, so `now_us` is stored
  // rather than the key's time.
  note_activation(activations, now_us);
  return true;
}

}  // namespace kestrelbox
