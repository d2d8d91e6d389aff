/*
 * Builds the table that maps the page's command names to handlers. A handler takes its arguments
 * out of the message body, returns a failure answer at the first one that cannot be read, and
 * otherwise passes the work to the pending-file queue, the autostart functions or the callbacks in
 * the environment. The table's closures carry what they need, so it can outlive the call that made
 * it.
 */
#include "commands/command_table.h"

#include <utility>

#include "bridge/args.h"
#include "commands/pending_files.h"
#include "commands/read_file.h"
#include "config/config.h"
#include "facilities/notification/notification.h"

namespace kestrelbox {

namespace {

// Wraps a handler with the leading flag false; show_notification is the one entry that sets it to
// true.
OwnCommand sync_command(std::function<Answer(const Body&)> run) {
  return {false, std::move(run)};
}

Answer read_file_bytes_command(const Body& body) {
  Result<std::string> path = arg_string(body, "read_file_bytes", "path");
  if (!path) return Answer::failure(path.error());
  // The path comes from the page, and read_shared_file accepts it only if it names a file handed
  // over with "--share".
  Result<std::string> bytes = read_shared_file(*path);
  if (!bytes) return Answer::failure(bytes.error());
  return Answer::byte_list(std::move(*bytes));
}

Answer set_unread_count_command(const CommandEnv& env, const Body& body) {
  Result<std::uint32_t> count = arg_u32(body, "set_unread_count", "count");
  if (!count) return Answer::failure(count.error());
  return Answer::of(env.set_main_title(unread_title(app_config().product_name, *count)));
}

// Runs on the worker pool; the delivery itself is a second task that nobody waits for.
Answer show_notification_command(const CommandEnv& env, const Body& body) {
  const std::string cmd = "show_notification";
  Result<std::string> title = arg_string(body, cmd, "title");
  if (!title) return Answer::failure(title.error());
  Result<std::string> text = arg_string(body, cmd, "body");
  if (!text) return Answer::failure(text.error());
  // Accepted for the page's sake; the desktop has no use for it.
  Result<std::optional<std::string>> conversation_id =
      arg_optional_string(body, cmd, "conversationId");
  // The value is not used further, but a failure to read it still fails the command before
  // anything is sent.
  if (!conversation_id) return Answer::failure(conversation_id.error());

  Notification notification{.app_name = executable_file_name(),
                            .app_icon = notification_icon(app_config().notification_icon),
                            .summary = std::move(*title),
                            .body = std::move(*text),
                            .sound = {}};
  // The task owns the notification, since this function returns without waiting. The page
  // therefore gets null before delivery has been tried and does not learn how it went.
  env.spawn([notification = std::move(notification)] { send_notification(notification); });
  return Answer::null();
}

Answer set_autostart_enabled_command(const CommandEnv& env, const Body& body) {
  Result<bool> enabled = arg_bool(body, "set_autostart_enabled", "enabled");
  if (!enabled) return Answer::failure(enabled.error());
  return Answer::of(*enabled ? autostart_enable(env.autostart) : autostart_disable(env.autostart));
}

}  // namespace

// The count stands in brackets after the name, so 3 gives "Kestrelbox (3)"; 0 gives the bare name,
// which removes an earlier count from the title.
std::string unread_title(const std::string& product_name, std::uint32_t count) {
  if (count == 0) return product_name;
  return product_name + " (" + std::to_string(count) + ")";
}

OwnCommandTable make_command_table(CommandEnv env) {
  OwnCommandTable table;
  // Reading leaves the queue as it is, so the page gets the same files again until it calls
  // clear_pending_files. Clearing empties only this list: paths already shared stay readable
  // through read_file_bytes.
  table["get_pending_files"] = sync_command(
      [](const Body&) { return Answer::json(pending_files_json(get_pending_files())); });
  table["clear_pending_files"] = sync_command([](const Body&) {
    clear_pending_files();
    return Answer::null();
  });
  table["read_file_bytes"] = sync_command(read_file_bytes_command);
  // env is captured by value because the parameter is gone once this function returns, while the
  // handlers run later.
  table["set_unread_count"] =
      sync_command([env](const Body& body) { return set_unread_count_command(env, body); });
  table["show_notification"] = {
      true, [env](const Body& body) { return show_notification_command(env, body); }};
  // The state is asked for at each call and not remembered here, so the answer also reflects
  // changes made outside this table.
  table["get_autostart_enabled"] = sync_command([env](const Body&) {
    return Answer::json(autostart_is_enabled(env.autostart) ? "true" : "false");
  });
  table["set_autostart_enabled"] =
      sync_command([env](const Body& body) { return set_autostart_enabled_command(env, body); });
  return table;
}

}  // namespace kestrelbox
