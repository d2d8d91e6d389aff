/*
 * Decides whether a call may run, finds its command and makes sure the caller hears back. The name
 * is split first: facility commands pass the access tables, except the channel fetch, while own
 * commands need a local caller or the service's origin. Refusals come before the table lookups, so
 * a refused caller does not learn whether the command exists. Exceptions thrown by commands are
 * turned into failure answers, and a shared flag drops a second answer.
 */
#include "bridge/dispatch.h"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "bridge/origin.h"

namespace kestrelbox {
namespace {

constexpr std::string_view kFacilityPrefix = "plugin:";

Answer not_allowed(const std::string& name) {
  return Answer::failure("Command " + name + " not allowed by ACL");
}

Answer not_found(const std::string& name) {
  return Answer::failure("Command " + name + " not found");
}

std::string exception_text(const std::string& name) {
  // Rethrows the exception being handled to learn its type, so this may only be called from inside
  // a catch block.
  try {
    throw;
  } catch (const std::exception& e) {
    return "command " + name + " failed: " + e.what();
  } catch (...) {
    return "command " + name + " failed";
  }
}

// Guarantees the one answer per call even when a command both answers and then throws.
Responder answer_once(Responder respond) {
  // The flag is shared because copies of the responder go to commands and worker tasks; it is
  // atomic because they may answer from different threads.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [answered, respond = std::move(respond)](Answer answer) {
    if (!answered->exchange(true)) respond(std::move(answer));
  };
}

Answer run_own_command(const OwnCommand& command, const std::string& name, const Body& body) {
  try {
    return command.run(body);
  } catch (...) {
    return Answer::failure(exception_text(name));
  }
}

void route_facility_command(const DispatchContext& context, const CommandName& name,
                            InvokeRequest request, const Responder& respond) {
  if (context.facilities == nullptr) return respond(not_found(name.command));
  auto facility = context.facilities->find(name.facility);
  if (facility == context.facilities->end()) return respond(not_found(name.command));
  auto command = facility->second.commands.find(name.command);
  if (command == facility->second.commands.end()) return respond(not_found(name.command));
  // Copied before the request is moved into the command, since the catch block still needs the
  // name.
  std::string full_name = request.cmd;
  try {
    command->second(std::move(request), respond);
  } catch (...) {
    respond(Answer::failure(exception_text(full_name)));
  }
}

}  // namespace

CommandName split_command_name(const std::string& name) {
  CommandName split;
  if (name.compare(0, kFacilityPrefix.size(), kFacilityPrefix) != 0) {
    split.command = name;
    return split;
  }
  split.is_facility = true;
  std::string_view rest = std::string_view(name).substr(kFacilityPrefix.size());
  // "plugin:fs|read|x" gives facility "fs" and command "read". Without a bar the whole rest is the
  // facility and the command stays empty.
  std::size_t bar = rest.find('|');
  split.facility = rest.substr(0, bar);
  if (bar != std::string_view::npos) {
    rest.remove_prefix(bar + 1);
    split.command = rest.substr(0, rest.find('|'));  // further parts are ignored
  }
  return split;
}

bool is_channel_fetch(const CommandName& name) {
  return name.is_facility && name.facility == kChannelFacility && name.command == "fetch";
}

void dispatch(const DispatchContext& context, InvokeRequest request, const Caller& caller,
              Responder respond) {
  respond = answer_once(std::move(respond));
  CommandName name = split_command_name(request.cmd);

  if (name.is_facility) {
    // The channel fetch serves every page: it only hands back data queued for that page's calls.
    if (!is_channel_fetch(name)) {
      GateQuery query{request.cmd, caller.local, caller.url, context.window_label,
                      context.webview_label};
      // Without access tables the call is refused, not let through.
      if (context.access == nullptr || !facility_command_allowed(*context.access, query)) {
        return respond(not_allowed(request.cmd));
      }
    }
    return route_facility_command(context, name, std::move(request), respond);
  }

  // The test for an empty origin matters when service_origin is unset: otherwise two empty strings
  // would count as a match.
  if (!caller.local && (caller.origin.empty() || caller.origin != context.service_origin)) {
    return respond(not_allowed(request.cmd));
  }
  if (context.own_commands == nullptr) return respond(not_found(request.cmd));
  auto found = context.own_commands->find(request.cmd);
  if (found == context.own_commands->end()) return respond(not_found(request.cmd));

  const OwnCommand& command = found->second;
  if (!command.async || !context.spawn) {
    return respond(run_own_command(command, request.cmd, request.body));
  }
  std::string full_name = request.cmd;
  try {
    // The task owns copies of the command, name and body, because the request is gone once
    // dispatch returns.
    context.spawn([command, name = std::move(request.cmd), body = std::move(request.body),
                   respond]() { respond(run_own_command(command, name, body)); });
  } catch (...) {
    respond(Answer::failure(exception_text(full_name)));
  }
}

}  // namespace kestrelbox
