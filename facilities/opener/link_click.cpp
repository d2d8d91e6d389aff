#include "facilities/opener/link_click.h"

#include "bridge/origin.h"
#include "facilities/opener/opener_scope.h"

namespace kestrelbox {

bool opens_in_default_handler(const LinkRequest& request) {
  if (!request.user_gesture || !request.link_clicked) return false;
  if (!request.new_window && !request.ctrl_or_shift) return false;
  const std::string origin = url_origin(request.url);
  if (!origin.empty() && origin == url_origin(request.page_url)) return false;
  return url_in_scope(opener_url_scope(), request.url);
}

namespace {

void forget_expired(GestureOpens& opens, std::int64_t now_us) {
  while (!opens.unspent.empty() && now_us - opens.unspent.front() > kActivationLifetimeUs) {
    opens.unspent.pop_front();
  }
}

}  // namespace

void note_activation(GestureOpens& opens, std::int64_t now_us) {
  forget_expired(opens, now_us);
  opens.unspent.push_back(now_us);
}

bool take_gesture_open(GestureOpens& opens, std::int64_t now_us) {
  forget_expired(opens, now_us);
  if (opens.unspent.empty()) return false;
  opens.unspent.pop_front();
  return true;
}

}  // namespace kestrelbox
