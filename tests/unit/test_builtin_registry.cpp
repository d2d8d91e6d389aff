// The registry as start-up assembles it, called through dispatch like a page would.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

#include "bridge/access_tables.h"
#include "bridge/dispatch.h"
#include "bridge/origin.h"
#include "config/config.h"
#include "facilities/autostart/autostart.h"
#include "facilities/notification/notification.h"
#include "app/facility_registry.h"
#include "tests/unit/fake_window_host.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// Assembles the registry with register_facilities and sends commands through dispatch, so the
// access check, the lookup and the facility itself all take part. Windows come from a fake host;
// page scripts and notification tasks are only recorded, which lets a test check that nothing was
// sent or started.
class BuiltinRegistry : public ::testing::Test {
 protected:
  // The body runs after all members are built, so environment_ exists before HOME is changed. HOME
  // is changed before the autostart settings are made, so a lookup of it there finds the scratch
  // directory. The path facility has its own environment map, hence /home/ada in its answers.
  BuiltinRegistry() {
    ::setenv("HOME", scratch_.path().c_str(), 1);
    std::filesystem::create_directories(scratch_.path() / ".config");
    host_->windows["main"] = FakeWindow{.title = "Kestrelbox", .theme = "light"};

    BuiltinFacilityDeps deps{
        .config = &app_config(),
        .window_label = "main",
        .path = {.environment = {{"HOME", "/home/ada"}},
                 .current_dir = "/work",
                 .identifier = app_config().identifier},
        .windows = host_,
        .run_in_page = [this](const std::string& label, const std::string& script) {
          page_scripts_.push_back(label + ": " + script);
        }};
    // Must come before autostart_facility below, which is given this same object.
    facilities_.autostart = autostart_settings(app_config().product_name);
    std::vector<Facility> added;
    // The task is kept and not run, so no test here carries out the work of a notification.
    added.push_back(notification_facility(
        [this](std::function<void()> task) { spawned_.push_back(std::move(task)); },
        app_config().product_name));
    added.push_back(autostart_facility(facilities_.autostart));
    register_facilities(facilities_, deps, std::move(added));

    context_.service_origin = url_origin(app_config().service_origin);
    context_.access = &builtin_access_tables();
    // The context keeps a plain pointer into facilities_, which is declared before it and so
    // outlives it.
    context_.facilities = &facilities_.registry;
  }

  // Sends one command and insists on exactly one answer. The answers go into a local vector that
  // the callback holds by reference, so dispatch has to answer before it returns. The fallback
  // keeps front() from being called on an empty vector after the expectation has failed.
  Answer call(const std::string& cmd, const Caller& caller, json body = json::object()) {
    InvokeRequest request;
    request.cmd = cmd;
    request.body = std::move(body);
    std::vector<Answer> answers;
    dispatch(context_, request, caller, [&answers](Answer answer) { answers.push_back(answer); });
    EXPECT_EQ(answers.size(), 1u) << cmd;
    return answers.empty() ? Answer::failure("no answer") : answers.front();
  }

  // Declared first, so it is destroyed last, after the scratch directory.
  SavedEnvironment environment_{"HOME"};
  ScratchDir scratch_{"registry"};
  std::shared_ptr<FakeWindowHost> host_ = std::make_shared<FakeWindowHost>();
  std::vector<std::string> page_scripts_;
  std::vector<std::function<void()>> spawned_;
  AppFacilities facilities_;
  DispatchContext context_;
  const Caller local_ = caller_from_url("shell://localhost/");
  // Built on the same configured origin that the context gets as its service origin, so this
  // caller counts as the service page.
  const Caller service_ = caller_from_url(app_config().service_origin + "/app/chat");
};

// Walks the access table itself, so a command that is admitted there but has no handler is found
// without being listed here. The calls carry an empty body and many may fail over their arguments;
// only the two texts for an unknown and a refused command are ruled out.
TEST_F(BuiltinRegistry, EveryAdmittedBuiltInCommandIsFound) {
  const std::set<std::string> builtins = {"path",      "event", "window", "webview", "app",
                                          "resources", "image", "menu",   "tray"};
  std::size_t reached = 0;
  for (const auto& [full_name, grants] : builtin_access_tables().allow) {
    CommandName name = split_command_name(full_name);
    // The table also admits commands of the added facilities, which are not counted here.
    if (!builtins.count(name.facility)) continue;
    ++reached;
    const Answer answer = call(full_name, local_);
    EXPECT_NE(answer.data, json("Command " + name.command + " not found").dump()) << full_name;
    EXPECT_NE(answer.data, json("Command " + full_name + " not allowed by ACL").dump());
  }
  // Without the count, the loop would also pass if the table were empty or the names were split
  // wrongly.
  EXPECT_EQ(reached, 88u);  // 7 app, 4 event, 5 image, 22 menu, 8 path, 1 resources, 11 tray,
                            // 4 webview, 26 window
}

TEST_F(BuiltinRegistry, LocalPagesGetRealAnswers) {
  // The rows share state and must keep their order. The image gets resource id 1 and is closed,
  // and the menu after it gets 2, so a closed id is not handed out again. The autostart rows go
  // from off to on and back. Expected {"main"} is an array with one string.
  const struct {
    const char* cmd;
    json args;
    json expected;
  } cases[] = {
      {"plugin:app|name", json::object(), app_config().product_name},
      {"plugin:app|version", json::object(), app_config().version},
      {"plugin:app|shell_version", json::object(), app_config().version},
      {"plugin:app|identifier", json::object(), app_config().identifier},
      {"plugin:path|join", {{"paths", {"/a", "b"}}}, "/a/b"},
      {"plugin:path|resolve", {{"paths", {"x"}}}, "/work/x"},
      {"plugin:path|resolve_directory", {{"directory", "home"}}, "/home/ada"},
      {"plugin:window|title", json::object(), "Kestrelbox"},
      {"plugin:window|theme", json::object(), "light"},
      {"plugin:window|get_all_windows", json::object(), {"main"}},
      {"plugin:webview|get_all_webviews", json::object(),
       json::parse(R"([{"label":"main","windowLabel":"main"}])")},
      {"plugin:event|emit", {{"event", "nobody-listens"}}, nullptr},
      {"plugin:notification|is_permission_granted", json::object(), true},
      {"plugin:notification|request_permission", json::object(), "granted"},
      {"plugin:autostart|is_enabled", json::object(), false},
      {"plugin:autostart|enable", json::object(), nullptr},
      {"plugin:autostart|is_enabled", json::object(), true},
      {"plugin:autostart|disable", json::object(), nullptr},
      {"plugin:autostart|is_enabled", json::object(), false},
      {"plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}, 1},
      {"plugin:image|rgba", {{"rid", 1}}, {1, 2, 3, 4}},
      {"plugin:resources|close", {{"rid", 1}}, nullptr},
      {"plugin:menu|new", {{"options", {{"id", "m"}}}}, {{"rid", 2}, {"id", "m"}}},
      {"plugin:menu|items", {{"rid", 2}}, json::array()},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.cmd, local_, c.args);
    EXPECT_EQ(answer.kind, Answer::Kind::Json) << c.cmd << ": " << answer.data;
    // Compares serialised text. That is stable because nlohmann::json keeps object keys sorted, so
    // {"id":"m","rid":2} comes out the same however it was built.
    EXPECT_EQ(answer.data, c.expected.dump()) << c.cmd;
  }
  const json listened =
      json::parse(call("plugin:event|listen", local_, {{"event", "ready"}, {"handler", 9}}).data);
  // Exactly one script also shows that the earlier emit, which had no listener, sent nothing to
  // the page.
  ASSERT_EQ(page_scripts_.size(), 1u);
  // A search limited to position 0 is a starts-with test: the script went to the window main. The
  // number looked for next is the listener id that listen returned.
  EXPECT_EQ(page_scripts_[0].rfind("main: ", 0), 0u);
  EXPECT_NE(page_scripts_[0].find(std::to_string(listened.get<std::uint32_t>())),
            std::string::npos);
  // The command passes the access check, and the facility then answers that it has no tray; the
  // fixture supplies no tray host.
  EXPECT_EQ(json::parse(call("plugin:tray|new", local_).data),
            "plugin:tray|new is not supported by this shell");
}

// A sample of commands that a local page may use, one for each of seven facilities. The two empty
// lists at the end show that the refusal comes before the facility does anything, since listen
// would have sent a script.
TEST_F(BuiltinRegistry, TheServicePageIsRefusedEveryFacilityCommand) {
  for (const char* cmd :
       {"plugin:path|join", "plugin:app|name", "plugin:window|title", "plugin:event|listen",
        "plugin:autostart|enable", "plugin:notification|notify", "plugin:resources|close"}) {
    EXPECT_EQ(json::parse(call(cmd, service_).data),
              std::string("Command ") + cmd + " not allowed by ACL");
  }
  EXPECT_TRUE(page_scripts_.empty());
  EXPECT_TRUE(spawned_.empty());
}

TEST_F(BuiltinRegistry, AddedFacilitiesFollowTheBuiltInOnesInTheirOrder) {
  EXPECT_EQ(facilities_.added_names, (std::vector<std::string>{"notification", "autostart"}));
  for (const char* builtin :
       {"path", "event", "window", "webview", "app", "resources", "image", "menu", "tray"}) {
    EXPECT_EQ(facilities_.registry.count(builtin), 1u) << builtin;
  }
  // Nine built-in facilities and two added ones; a further one would change the sum without
  // failing the checks by name.
  EXPECT_EQ(facilities_.registry.size(), 11u);
}

}  // namespace
}  // namespace kestrelbox
