/*
 * Builds the "updater" facility, whose four commands parse their arguments, do their work on a
 * worker thread and send the outcome through the responder. The steps are linked by resource ids:
 * `check` stores an available update and answers with its id, `download` needs that id and stores
 * the file under a second one, and `install` needs both. `download_and_install` takes the update's
 * id and passes the file on directly. The handlers share one set of dependencies, and spawn_job
 * counts their work in UpdaterWork. Argument helpers return the first error, which becomes the
 * command's failure answer.
 */
#include "facilities/updater/updater_facility.h"

#include <glib.h>

#include "bridge/args.h"
#include "facilities/updater/install.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The downloaded update file, verified, waiting for `install`.
struct UpdateBytes {
  UpdateFile file;
};

// An explicit null counts as absent, so {"timeout": null} behaves like {}. The contains test must
// come before the lookup, because operator[] on a const json object needs an existing key.
bool has_arg(const Body& body, const char* key) {
  const auto* object = std::get_if<json>(&body);
  return object && object->is_object() && object->contains(key) && !(*object)[key].is_null();
}

std::string args_failure(const std::string& cmd, const std::string& key, const std::string& fault) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + fault;
}

// An absent argument gives an empty list, and one bad pair fails the whole argument. Repeated
// names are kept in order, as in [["A","1"],["A","2"]].
Result<HttpHeaders> headers_arg(const Body& body, const std::string& cmd) {
  HttpHeaders headers;
  if (!has_arg(body, "headers")) return headers;
  // std::get would throw for a body of another kind; has_arg has already established that this is
  // a JSON object.
  const json& value = std::get<json>(body)["headers"];
  const std::string expected = "expected a sequence of [name, value] string pairs";
  if (!value.is_array()) return Error{args_failure(cmd, "headers", "invalid type, " + expected)};
  for (const json& pair : value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return Error{args_failure(cmd, "headers", "invalid value, " + expected)};
    const std::string name = pair[0].get<std::string>();
    const std::string text = pair[1].get<std::string>();
    if (Status valid = check_http_header(name, text); !valid) return Error{valid.error()};
    headers.emplace_back(name, text);
  }
  return headers;
}

// Two layers with different meanings: the Result fails for a bad argument, while an empty optional
// inside a success means that no timeout was given.
Result<std::optional<std::chrono::milliseconds>> timeout_arg(const Body& body,
                                                             const std::string& cmd) {
  if (!has_arg(body, "timeout")) return std::optional<std::chrono::milliseconds>{};
  Result<std::uint32_t> milliseconds = arg_u32(body, cmd, "timeout");
  if (!milliseconds) return Error{milliseconds.error()};
  return std::optional<std::chrono::milliseconds>(*milliseconds);
}

Result<CheckOptions> check_options(const Body& body) {
  CheckOptions options;
  Result<HttpHeaders> headers = headers_arg(body, "check");
  if (!headers) return Error{headers.error()};
  options.headers = *headers;
  Result<std::optional<std::chrono::milliseconds>> timeout = timeout_arg(body, "check");
  if (!timeout) return Error{timeout.error()};
  options.timeout = *timeout;
  // Each key is paired with a pointer to the option it fills, so both strings share one parsing
  // path.
  for (const auto& [key, field] :
       {std::pair{"proxy", &options.proxy}, std::pair{"target", &options.target}}) {
    Result<std::optional<std::string>> value = arg_optional_string(body, "check", key);
    if (!value) return Error{value.error()};
    *field = *value;
  }
  // When the argument is absent, the default from CheckOptions stays in place.
  if (has_arg(body, "allowDowngrades")) {
    Result<bool> allow = arg_bool(body, "check", "allowDowngrades");
    if (!allow) return Error{allow.error()};
    options.allow_downgrades = *allow;
  }
  return options;
}

// The keys are present in every answer: a missing date or missing notes become null rather than
// being left out.
json check_answer(std::uint32_t rid, const AvailableUpdate& update) {
  return {{"rid", rid},
          {"currentVersion", update.current_version},
          {"version", update.version},
          {"date", update.date ? json(*update.date) : json()},
          {"body", update.notes ? json(*update.notes) : json()},
          {"rawJson", update.raw_manifest}};
}

// The page's channel for download events, from its "__CHANNEL__:<id>" argument.
Result<std::uint32_t> channel_arg(const Body& body, const std::string& cmd) {
  Result<std::string> channel = arg_string(body, cmd, "onEvent");
  if (!channel) return Error{channel.error()};
  // rfind with position 0 is a starts-with test. "__CHANNEL__:7" gives "7", and text without the
  // prefix gives an empty id, which the next check refuses.
  const std::string id = channel->rfind(kChannelPrefix, 0) == 0
                             ? channel->substr(kChannelPrefix.size())
                             : std::string();
  guint64 number = 0;
  // The GLib call accepts plain decimal digits only, with no sign, space or trailing text. Its
  // upper bound keeps the later cast to 32 bits from losing anything.
  if (id.empty() || !g_ascii_string_to_unsigned(id.c_str(), 10, 0, UINT32_MAX, &number, nullptr))
    return Error{args_failure(cmd, "onEvent", "invalid value: expected a channel")};
  return static_cast<std::uint32_t>(number);
}

// The shared pointer keeps the update alive for the whole download, even if its resource is closed
// meanwhile.
struct DownloadRequest {
  std::shared_ptr<AvailableUpdate> update;
  std::uint32_t channel = 0;
  HttpHeaders headers;
  std::optional<std::chrono::milliseconds> timeout;
};

// Resolves the id to the stored update first, then reads channel, headers and timeout. No transfer
// has begun when any of these fails, so a refused request sends no events.
Result<DownloadRequest> download_request(const Body& body, const std::string& cmd,
                                         const ResourceTable& resources) {
  Result<std::uint32_t> rid = arg_u32(body, cmd, "rid");
  if (!rid) return Error{rid.error()};
  DownloadRequest request;
  request.update = resources.find<AvailableUpdate>(*rid);
  if (!request.update) return Error{"resource id " + std::to_string(*rid) + " is invalid"};
  Result<std::uint32_t> channel = channel_arg(body, cmd);
  if (!channel) return Error{channel.error()};
  request.channel = *channel;
  Result<HttpHeaders> headers = headers_arg(body, cmd);
  if (!headers) return Error{headers.error()};
  request.headers = *headers;
  Result<std::optional<std::chrono::milliseconds>> timeout = timeout_arg(body, cmd);
  if (!timeout) return Error{timeout.error()};
  request.timeout = *timeout;
  return request;
}

// Downloads with the request's headers (replacing same-named ones) and timeout, reporting
// Started, Progress and Finished on the page's channel.
Result<UpdateFile> download_with_events(const DownloadRequest& request,
                                        const UpdaterFacilityDeps& deps) {
  // A copy, so that this request's headers and timeout do not leak into the stored update, which a
  // later call with the same id will use.
  AvailableUpdate update = *request.update;
  for (const auto& added : request.headers) {
    // Header names compare without regard to case. Entries added earlier in this loop are erased
    // too, so for x-key: b followed by X-KEY: c only the last one is sent.
    std::erase_if(update.headers, [&](const auto& header) {
      return g_ascii_strcasecmp(header.first.c_str(), added.first.c_str()) == 0;
    });
    update.headers.push_back(added);
  }
  // Assigned even when empty, so a timeout already held by the update does not carry over to this
  // download.
  update.timeout = request.timeout;
  const auto send = [&](const json& event) {
    // The replace handler turns invalid UTF-8 into the replacement character, where the default
    // handler would throw.
    deps.run_in_page("window.__SHELL_INTERNALS__.runCallback(" + std::to_string(request.channel) +
                     ", " + event.dump(-1, ' ', false, json::error_handler_t::replace) + ")");
  };
  bool started = false;
  // The callbacks hold `started`, `send` and the request by reference, so they must not be called
  // after download_update has returned.
  return download_update(
      update,
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        // Started waits for the first report because the total length arrives with it. A first
        // report of 4096 with total 5096 sends Started with 5096 and Progress with 4096; a second
        // one of 1000 sends only Progress.
        if (!started) {
          started = true;
          send(
              {{"event", "Started"}, {"data", {{"contentLength", total ? json(*total) : json()}}}});
        }
        send({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
      },
      [&] {
        send({{"event", "Finished"}});
      });
}

// On the worker pool, counted as the updater's work, which quitting waits for.
void spawn_job(const UpdaterFacilityDeps& deps, std::function<void()> job) {
  // The job holds its own reference to the work object, so the counter outlives a job still in the
  // queue. Counting begins when a worker starts the job.
  deps.spawn([work = deps.work, job = std::move(job)] { work->run(job); });
}

}  // namespace

Facility updater_facility(UpdaterFacilityDeps given) {
  // The handlers outlive this call, so they share ownership of the dependencies rather than refer
  // to the local ones.
  auto deps = std::make_shared<UpdaterFacilityDeps>(std::move(given));
  Facility facility;
  facility.name = "updater";
  facility.commands["check"] = [deps](InvokeRequest request, Responder respond) {
    // The body and the responder move into the job, because the handler returns before the job has
    // finished with them.
    spawn_job(*deps, [deps, body = std::move(request.body), respond = std::move(respond)] {
      Result<CheckOptions> options = check_options(body);
      if (!options) return respond(Answer::failure(options.error()));
      Result<ConfiguredUpdater> updater = build_updater(deps->settings, deps->identity, *options);
      if (!updater) return respond(Answer::failure(updater.error()));
      // Must be set before the check starts, so that a transfer under way can notice quitting.
      updater->quitting = deps->work->quitting();
      Result<std::optional<AvailableUpdate>> found = check_for_update(*updater);
      if (!found) return respond(Answer::failure(found.error()));
      // Finding no update is a success, answered with null.
      if (!found->has_value()) return respond(Answer::null());
      auto update = std::make_shared<AvailableUpdate>(std::move(**found));
      // The update is stored before answering, since the page needs its id for the later commands.
      // The local pointer still serves to build the answer.
      const std::uint32_t rid = deps->resources->add_typed(update);
      respond(Answer::json(
          check_answer(rid, *update).dump(-1, ' ', false, json::error_handler_t::replace)));
    });
  };
  facility.commands["download"] = [deps](InvokeRequest request, Responder respond) {
    spawn_job(*deps, [deps, body = std::move(request.body), respond = std::move(respond)] {
      Result<DownloadRequest> download = download_request(body, "download", *deps->resources);
      if (!download) return respond(Answer::failure(download.error()));
      Result<UpdateFile> file = download_with_events(*download, *deps);
      if (!file) return respond(Answer::failure(file.error()));
      const std::uint32_t rid =
          deps->resources->add_typed(std::make_shared<UpdateBytes>(UpdateBytes{std::move(*file)}));
      // A decimal number is already valid JSON, so the id needs no serialiser.
      respond(Answer::json(std::to_string(rid)));
    });
  };
  facility.commands["install"] = [deps](InvokeRequest request, Responder respond) {
    spawn_job(*deps, [deps, body = std::move(request.body), respond = std::move(respond)] {
      Result<std::uint32_t> update_rid = arg_u32(body, "install", "updateRid");
      if (!update_rid) return respond(Answer::failure(update_rid.error()));
      Result<std::uint32_t> bytes_rid = arg_u32(body, "install", "bytesRid");
      if (!bytes_rid) return respond(Answer::failure(bytes_rid.error()));
      std::shared_ptr<AvailableUpdate> update = deps->resources->find<AvailableUpdate>(*update_rid);
      std::shared_ptr<UpdateBytes> bytes = deps->resources->find<UpdateBytes>(*bytes_rid);
      // Both lookups are checked before anything is closed, so a wrong update id leaves the
      // downloaded bytes in the table.
      if (!update)
        return respond(
            Answer::failure("resource id " + std::to_string(*update_rid) + " is invalid"));
      if (!bytes)
        return respond(
            Answer::failure("resource id " + std::to_string(*bytes_rid) + " is invalid"));
      // The bytes are used up by this attempt, whether or not it succeeds; another attempt needs a
      // new download. The local pointer keeps the file alive until the installation returns.
      deps->resources->close(*bytes_rid);
      respond(Answer::of(deps->work->install([&](QuitWatch& quit) {
        return install_update(update->install_target, bytes->file, {}, &quit);
      })));
    });
  };
  facility.commands["download_and_install"] = [deps](InvokeRequest request, Responder respond) {
    spawn_job(*deps, [deps, body = std::move(request.body), respond = std::move(respond)] {
      Result<DownloadRequest> download =
          download_request(body, "download_and_install", *deps->resources);
      if (!download) return respond(Answer::failure(download.error()));
      Result<UpdateFile> file = download_with_events(*download, *deps);
      if (!file) return respond(Answer::failure(file.error()));
      // The file goes straight from this local variable to the installer, so no id for the bytes
      // is created. Capturing by reference works because work->install returns only after the
      // installation has run.
      respond(Answer::of(deps->work->install([&](QuitWatch& quit) {
        return install_update(download->update->install_target, *file, {}, &quit);
      })));
    });
  };
  return facility;
}

}  // namespace kestrelbox
