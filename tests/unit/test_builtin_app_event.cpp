#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "app/facility_registry.h"
#include "base/system.h"
#include "facilities/builtin/app_facility.h"
#include "facilities/builtin/event_facility.h"
#include "facilities/builtin/resources_facility.h"
#include "tests/unit/facility_call.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// The identity given on construction comes back unchanged, one command for each field.
TEST(BuiltinApp, AnswersTheIdentity) {
  const Facility facility = app_facility({.name = "Kestrelbox",
                                          .version = "1.2.3",
                                          .identifier = "com.kestrelbox.desktop",
                                          .bundle_type = "deb",
                                          .shell_version = "1.2.3"});
  const std::pair<const char*, const char*> cases[] = {
      {"name", "Kestrelbox"}, {"version", "1.2.3"},       {"identifier", "com.kestrelbox.desktop"},
      {"bundle_type", "deb"}, {"shell_version", "1.2.3"},
  };
  for (const auto& [command, expected] : cases) {
    EXPECT_EQ(success_value(call_facility(facility, command)), expected) << command;
  }
  // An AppImage only when this program lies inside APPDIR (base/appimage.h).
  const std::string running = executable_path();
  // The folder of the running test program stands in for APPDIR, so the program really does lie
  // inside it.
  const std::string folder = running.substr(0, running.rfind('/'));
  EXPECT_EQ(bundle_type({{"APPIMAGE", "/opt/K.AppImage"}, {"APPDIR", folder}}, running),
            "appimage");
  // Each of these calls takes away one condition: APPDIR is absent, APPDIR is a folder that does
  // not hold the program, APPIMAGE is empty, or both are unset. The answer then falls back to
  // "deb".
  EXPECT_EQ(bundle_type({{"APPIMAGE", "/opt/K.AppImage"}}, running), "deb");
  EXPECT_EQ(bundle_type({{"APPIMAGE", "/opt/K.AppImage"}, {"APPDIR", "/nonexistent"}}, running),
            "deb");
  EXPECT_EQ(bundle_type({{"APPIMAGE", ""}, {"APPDIR", folder}}, running), "deb");
  EXPECT_EQ(bundle_type({}, running), "deb");
}

// A listener is known by its event and handler together. Removing it a second time fails and names
// both, which shows that the first removal took effect.
TEST(BuiltinApp, ListenersAreKeptUntilRemoved) {
  const Facility facility = app_facility({});
  const json listener = {{"event", "back-button"}, {"handler", 7}};
  EXPECT_EQ(success_value(call_facility(facility, "register_listener", listener)), nullptr);
  EXPECT_EQ(success_value(call_facility(facility, "remove_listener", listener)), nullptr);
  EXPECT_EQ(failure_text(call_facility(facility, "remove_listener", listener)),
            "no listener 7 is registered for back-button");
  EXPECT_EQ(failure_text(call_facility(facility, "register_listener", {{"event", "x"}})),
            "invalid args `handler` for command `register_listener`: "
            "command register_listener missing required key handler");
}

// The page scripts the event facility runs, by webview.
struct PageLog {
  std::vector<std::pair<std::string, std::string>> scripts;
  // The returned function holds a pointer to this log, so the log must outlive the facility that
  // was given the function.
  RunInPage runner() {
    return [this](const std::string& label, const std::string& script) {
      scripts.emplace_back(label, script);
    };
  }
};

// Follows two listeners for one event from registration to removal. The first names no target and
// the second is meant for "other", though both are registered by the page in "main".
TEST(BuiltinEvent, ListenRecordsTheListenerInThePageAndEmitDeliversToIt) {
  PageLog page;
  auto listeners = std::make_shared<EventListeners>();
  const Facility facility = event_facility(listeners, "main", page.runner());

  const json first =
      success_value(call_facility(facility, "listen", {{"event", "share:done"}, {"handler", 11}}));
  const json second = success_value(call_facility(
      facility, "listen", {{"event", "share:done"}, {"handler", 12}, {"target", "other"}}));
  ASSERT_TRUE(first.is_number_unsigned());
  ASSERT_NE(first, second);
  ASSERT_EQ(page.scripts.size(), 2u);
  EXPECT_EQ(page.scripts[0].first, "main");
  // The expected script is built from the event id that `listen` returned, which differs from the
  // handler id 11 that the page supplied.
  EXPECT_EQ(page.scripts[0].second, listener_script("share:done", first.get<std::uint32_t>(), 11));
  EXPECT_NE(page.scripts[0].second.find("{ handlerId: 11 }"), std::string::npos);

  page.scripts.clear();
  EXPECT_EQ(success_value(call_facility(facility, "emit",
                                        {{"event", "share:done"}, {"payload", {{"n", 1}}}})),
            nullptr);
  // A plain emit reaches both listeners whatever their target, in a single script that carries
  // both event ids.
  ASSERT_EQ(page.scripts.size(), 1u);
  EXPECT_EQ(page.scripts[0].second,
            delivery_script("share:done", {{"n", 1}},
                            {first.get<std::uint32_t>(), second.get<std::uint32_t>()}));

  // To a label: its own listeners and the untargeted ones of the page shown there.
  const struct {
    const char* target;
    std::vector<json> ids;
  } targeted[] = {{"main", {first}}, {"other", {second}}, {"nobody", {}}};
  // Emitting to "main" finds the untargeted listener and to "other" the one aimed there. For
  // "nobody" no script is run at all, rather than one with an empty list.
  for (const auto& c : targeted) {
    page.scripts.clear();
    call_facility(facility, "emit_to", {{"event", "share:done"}, {"target", c.target}});
    if (c.ids.empty()) {
      EXPECT_TRUE(page.scripts.empty()) << c.target;
    } else {
      ASSERT_EQ(page.scripts.size(), 1u) << c.target;
      // The search is for the whole list, such as [7], so a script that also named the other
      // listener would not match.
      EXPECT_NE(page.scripts[0].second.find(json(c.ids).dump()), std::string::npos) << c.target;
    }
  }

  // Removal goes by event id, not by handler id. With both listeners gone, an emit runs no script.
  call_facility(facility, "unlisten", {{"event", "share:done"}, {"eventId", first}});
  call_facility(facility, "unlisten", {{"event", "share:done"}, {"eventId", second}});
  page.scripts.clear();
  call_facility(facility, "emit", {{"event", "share:done"}});
  EXPECT_TRUE(page.scripts.empty());
}

// Fixes the exact text of the script: the event object is written as plain JSON, with `</script>`
// left as it is, followed by the list of listener ids.
TEST(BuiltinEvent, DeliveryScriptCallsThePageFunction) {
  EXPECT_EQ(delivery_script("a", "x</script>", {3, 4}),
            "window['__internal_unstable_listeners_function_id__']("
            "{\"event\":\"a\",\"payload\":\"x</script>\"}, [3,4]);");
}

TEST(BuiltinEvent, RejectsBadEventNamesAndArguments) {
  PageLog page;
  const Facility facility =
      event_facility(std::make_shared<EventListeners>(), "main", page.runner());
  // One name for each kind of refusal: empty, a space, a quote and a dot. The name accepted below
  // the loop uses every kind of character that is allowed.
  for (const char* name : {"", "with space", "quote'", "dot.name"}) {
    EXPECT_EQ(failure_text(call_facility(facility, "listen", {{"event", name}, {"handler", 1}})),
              "invalid args `event` for command `listen`: event names hold only letters, digits, "
              "`-`, `/`, `:` and `_`")
        << name;
  }
  EXPECT_TRUE(valid_event_name("a-b/c:d_E9"));
  EXPECT_NE(failure_text(call_facility(facility, "listen", {{"event", "a"}, {"handler", -1}}))
                .find("invalid args `handler` for command `listen`"),
            std::string::npos);
  EXPECT_EQ(failure_text(call_facility(facility, "emit_to", {{"event", "a"}, {"target", 5}})),
            "invalid args `target` for command `emit_to`: expected a label or an object with a "
            "label");
  // Arguments are checked before anything is run, so none of the refused calls left a script in
  // the page.
  EXPECT_TRUE(page.scripts.empty());
}

TEST(BuiltinResources, CloseLetsGoOnceAndRefusesUnknownIds) {
  auto table = std::make_shared<ResourceTable>();
  auto resource = std::make_shared<int>(5);
  const std::uint32_t rid = table->add(resource);
  const Facility facility = resources_facility(table);
  // Counts the owners to see when the table lets go: two while it holds the resource beside the
  // local pointer, one after closing. A second close finds no entry and names the id.
  EXPECT_EQ(resource.use_count(), 2);
  EXPECT_EQ(success_value(call_facility(facility, "close", {{"rid", rid}})), nullptr);
  EXPECT_EQ(resource.use_count(), 1);
  EXPECT_EQ(failure_text(call_facility(facility, "close", {{"rid", rid}})),
            "resource id " + std::to_string(rid) + " is invalid");
}

// The command counts are fixed here, so adding or dropping a command in one of these facilities
// means changing this table too.
TEST(BuiltinUnsupported, EveryAdmittedCommandAnswersAFailure) {
  const struct {
    const char* name;
    std::size_t commands;
  } cases[] = {{"image", 5}, {"menu", 22}, {"tray", 11}};
  for (const auto& c : cases) {
    const Facility facility = unsupported_facility(c.name);
    EXPECT_EQ(facility.commands.size(), c.commands) << c.name;
    for (const auto& [command, run] : facility.commands) {
      // The commands are called without arguments and still give this one failure, not a complaint
      // about a missing key. The text names the command in the `plugin:name|command` form.
      EXPECT_EQ(
          failure_text(call_facility(facility, command)),
          "plugin:" + std::string(c.name) + "|" + command + " is not supported by this shell");
    }
  }
}

}  // namespace
}  // namespace kestrelbox
