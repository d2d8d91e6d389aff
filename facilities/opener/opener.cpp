#include "facilities/opener/opener.h"

#include <optional>
#include <utility>

#include "base/text.h"
#include "bridge/args.h"
#include "facilities/opener/launchers.h"
#include "facilities/opener/opener_scope.h"
#include "facilities/opener/reveal.h"

namespace kestrelbox {
namespace {

std::string with_program(const std::optional<std::string>& program) {
  return program ? " with " + utf8_lossy(*program) : "";
}

Status open_target(const std::string& target, const std::optional<std::string>& program) {
  return program ? open_with_program(*program, target) : open_with_default(target);
}

FacilityCommand on_worker(std::function<void(std::function<void()>)> spawn,
                          Status (*command)(const Body&)) {
  // The task owns the body and the responder, since the handler returns before the task need have
  // run. `command` is a plain function pointer and needs no such care.
  return [spawn = std::move(spawn), command](InvokeRequest request, Responder respond) {
    spawn([body = std::move(request.body), respond = std::move(respond), command] {
      respond(Answer::of(command(body)));
    });
  };
}

}  // namespace

Status open_url(const Body& body) {
  Result<std::string> url = arg_string(body, "open_url", "url");
  if (!url) return Error{url.error()};
  // Both arguments are parsed before the scope is consulted, so a malformed `with` is reported as
  // an argument error even for a URL that would be refused.
  Result<std::optional<std::string>> program = arg_optional_string(body, "open_url", "with");
  if (!program) return Error{program.error()};
  if (!url_in_scope(opener_url_scope(), *url)) {
    return Error{"Not allowed to open url " + utf8_lossy(*url) + with_program(*program)};
  }
  return open_target(*url, *program);
}

Status open_path(const Body& body) {
  Result<std::string> path = arg_string(body, "open_path", "path");
  if (!path) return Error{path.error()};
  Result<std::optional<std::string>> program = arg_optional_string(body, "open_path", "with");
  if (!program) return Error{program.error()};
  // No path scope is granted to anyone, so every path lies outside it.
  return Error{"Not allowed to open path " + utf8_lossy(*path) + with_program(*program)};
}

Status reveal_item_in_dir(const Body& body) {
  Result<std::vector<std::string>> paths = arg_string_list(body, "reveal_item_in_dir", "paths");
  if (!paths) return Error{paths.error()};
  return reveal_items(*paths);
}

Status open_clicked_link(const std::string& url) {
  if (!url_in_scope(opener_url_scope(), url)) {
    return Error{"Not allowed to open url " + utf8_lossy(url)};
  }
  return open_with_default(url);
}

Facility opener_facility(std::function<void(std::function<void()>)> spawn) {
  Facility facility;
  facility.name = "opener";
  // `spawn` is copied into each command, so the facility does not depend on the caller's object.
  facility.commands["open_url"] = on_worker(spawn, open_url);
  facility.commands["open_path"] = on_worker(spawn, open_path);
  facility.commands["reveal_item_in_dir"] = on_worker(spawn, reveal_item_in_dir);
  return facility;
}

}  // namespace kestrelbox
