/*
 * Tests the path of a page's command through the bridge: the name is split, the caller is
 * classified by its URL, access is checked, and the handler's answer is delivered. The first tests
 * take the access tables, pattern matching and name splitting on their own. The fixture then joins
 * small handlers, a channel queue and the built-in tables into one dispatch context. Work meant
 * for another thread is collected in a list and run by the test, so results do not depend on
 * timing. Most dispatch tests compare an outcome string made of the kind and the data of the
 * answer.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "bridge/access_tables.h"
#include "bridge/args.h"
#include "bridge/channel_queue.h"
#include "bridge/dispatch.h"
#include "bridge/origin.h"

namespace kestrelbox {
namespace {

// The fixture's service caller has this same scheme, host and port; with a different port here it
// would no longer be recognised as the service.
const char* kServiceOrigin = "https://127.0.0.1:47443";

TEST(AccessTables, AllowTableHoldsTheLocalGrantsOnly) {
  const AccessTables& tables = builtin_access_tables();
  // Counts distinct command names, not grants: a command granted twice is still one entry. Adding
  // or removing a granted command changes this number.
  EXPECT_EQ(tables.allow.size(), 115u);
  EXPECT_TRUE(tables.deny.empty());
  for (const auto& [name, grants] : tables.allow) {
    EXPECT_EQ(name.rfind("plugin:", 0), 0u) << name;
    for (const Grant& grant : grants) {
      // Every built-in grant is for local pages in the window labelled "main". A grant for remote
      // pages would open facility commands to the service page, which the outcome table below
      // expects to be refused.
      EXPECT_TRUE(grant.local) << name;
      EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"}) << name;
      EXPECT_TRUE(grant.webview_patterns.empty()) << name;
      EXPECT_FALSE(grant.scope_id.has_value()) << name;
    }
  }
  // A command can carry several grants, and they are kept side by side rather than merged; these
  // three have two each.
  for (const char* doubled :
       {"plugin:notification|notify", "plugin:notification|is_permission_granted",
        "plugin:notification|request_permission"}) {
    EXPECT_EQ(tables.allow.at(doubled).size(), 2u) << doubled;
  }
  for (const char* single : {"plugin:app|shell_version", "plugin:window-state|save_window_state",
                             "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:window|title",
                             "plugin:opener|reveal_item_in_dir"}) {
    EXPECT_EQ(tables.allow.at(single).size(), 1u) << single;
  }
  for (const char* absent : {"plugin:window|set_title", "plugin:window|start_dragging",
                             "plugin:webview|set_webview_zoom", "plugin:opener|open_path"}) {
    EXPECT_EQ(tables.allow.count(absent), 0u) << absent;
  }
}

TEST(AccessTables, GlobMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A star matches any run of characters, even none, and a question mark exactly one. "a*b*c" fits
  // "aXbYbZc" with the stars taking "X" and "YbZ", but "aXbYbZ" fails because nothing is left for
  // the "c". In the last row the star in the text is an ordinary character.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"ma?n", "main", true},
      {"m*", "main", true},
      {"*", "", true},
      {"?", "", false},
      {"*a*n", "main", true},
      {"*x", "main", false},
      {"https://*", "https://a/b", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*a", "*ba", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

TEST(AccessTables, GateMatchesContextAndLabels) {
  const AccessTables& tables = builtin_access_tables();
  // Starts from a query that passes, then changes one field at a time, so each refusal has a
  // single cause.
  GateQuery query{"plugin:path|join", true, "shell://localhost/", "main", "main"};
  EXPECT_TRUE(facility_command_allowed(tables, query));
  query.window_label = "other";
  EXPECT_FALSE(facility_command_allowed(tables, query));
  // The label is put back before the local flag is cleared; otherwise the old mismatch alone would
  // explain the refusal.
  query.window_label = "main";
  query.local = false;
  EXPECT_FALSE(facility_command_allowed(tables, query));

  AccessTables remote;
  // A grant for remote pages, limited by a URL pattern. Of the query's two labels, "nomatch" does
  // not fit "m*" and "main" does, so one fitting label is enough.
  remote.allow["plugin:a|b"] = {Grant{false, "https://*.example/*", {}, {"m*"}, std::nullopt}};
  GateQuery remote_query{"plugin:a|b", false, "https://x.example/page", "nomatch", "main"};
  EXPECT_TRUE(facility_command_allowed(remote, remote_query));
  remote_query.caller_url = "https://x.other/page";
  EXPECT_FALSE(facility_command_allowed(remote, remote_query));
  remote_query.caller_url = "https://x.example/page";
  // The URL is valid again and the allow grant still fits, so this refusal comes from the deny
  // table, which takes precedence.
  remote.deny["plugin:a|b"] = {Grant{}};
  EXPECT_FALSE(facility_command_allowed(remote, remote_query));
}

TEST(CommandNames, SplitAtPrefixAndBar) {
  struct Case {
    const char* name;
    bool facility;
    const char* facility_name;
    const char* command;
  };
  // The prefix is case-sensitive, so "Plugin:a|b" is an own command whose name contains a bar.
  // After the prefix, the first bar ends the facility and a second one ends the command:
  // "plugin:a|b|c" gives "a" and "b". Without a bar the command part is empty.
  const Case cases[] = {
      {"read_file_bytes", false, "", "read_file_bytes"},
      {"plugin:notification|notify", true, "notification", "notify"},
      {"plugin:", true, "", ""},
      {"plugin:window", true, "window", ""},
      {"plugin:a|b|c", true, "a", "b"},
      {"Plugin:a|b", false, "", "Plugin:a|b"},
  };
  for (const Case& c : cases) {
    CommandName split = split_command_name(c.name);
    EXPECT_EQ(split.is_facility, c.facility) << c.name;
    EXPECT_EQ(split.facility, c.facility_name) << c.name;
    EXPECT_EQ(split.command, c.command) << c.name;
  }
}

// A dispatcher wired like the program's, with small commands that say that they ran.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    // The flag tells whether the command runs as a spawned task (true) or directly inside dispatch
    // (false).
    own_commands_["get_pending_files"] = {false, [](const Body&) { return Answer::json("[]"); }};
    own_commands_["set_unread_count"] = {false, [](const Body& body) {
                                           auto count = arg_u32(body, "set_unread_count", "count");
                                           if (!count) return Answer::failure(count.error());
                                           return Answer::json("null");
                                         }};
    own_commands_["show_notification"] = {true, [](const Body& body) {
                                            auto title =
                                                arg_string(body, "show_notification", "title");
                                            if (!title) return Answer::failure(title.error());
                                            return Answer::json("\"shown\"");
                                          }};
    // The return type is spelled out because the body never returns; it would otherwise be deduced
    // as void and not fit the command's signature.
    own_commands_["throws"] = {false,
                               [](const Body&) -> Answer { throw std::runtime_error("boom"); }};

    // Echoes the full command name, so a test can see which request reached the handler.
    auto ran = [](InvokeRequest request, Responder respond) {
      respond(Answer::json(nlohmann::json("ran " + request.cmd).dump()));
    };
    facilities_["notification"] = {"notification", {{"notify", ran}}};
    facilities_["window"] = {"window", {{"title", ran}, {"set_title", ran}}};
    // Answers first and throws afterwards, to check that the exception does not lead to a second
    // answer.
    facilities_["path"] = {"path", {{"join", [](InvokeRequest, Responder respond) {
                                       respond(Answer::json("\"first\""));
                                       throw std::runtime_error("after answering");
                                     }}}};
    facilities_["__SHELL_CHANNEL__"] = {
        "__SHELL_CHANNEL__", {{"fetch", [this](InvokeRequest request, Responder respond) {
                                 respond(channel_fetch(queue_, request));
                               }}}};

    // The context refers to the two tables by pointer. They are members declared before it, so
    // they outlive it.
    context_.service_origin = kServiceOrigin;
    context_.access = &builtin_access_tables();
    context_.own_commands = &own_commands_;
    context_.facilities = &facilities_;
    // Tasks are only stored here; they run when a test or call() invokes them.
    context_.spawn = [this](std::function<void()> task) { spawned_.push_back(std::move(task)); };
  }

  // Dispatches and returns every answer given (there must be exactly one).
  std::vector<Answer> call(const std::string& cmd, const Caller& caller,
                           nlohmann::json body = nlohmann::json::object()) {
    InvokeRequest request;
    request.cmd = cmd;
    request.body = std::move(body);
    request.headers = headers_;
    std::vector<Answer> answers;
    // The callback keeps a reference to the local list, so the stored tasks have to run before
    // this function returns.
    dispatch(context_, request, caller, [&answers](Answer answer) { answers.push_back(answer); });
    for (auto& task : spawned_) task();
    spawned_.clear();
    return answers;
  }

  std::string outcome(const std::string& cmd, const Caller& caller) {
    std::vector<Answer> answers = call(cmd, caller);
    // A wrong number of answers becomes a text that matches no expected outcome, so the failure
    // message shows the count.
    if (answers.size() != 1) return "answered " + std::to_string(answers.size()) + " times";
    const Answer& answer = answers.front();
    return (answer.kind == Answer::Kind::Error ? "error " : "ok ") + answer.data;
  }

  const Caller service_ = caller_from_url("https://127.0.0.1:47443/app/shares/new?desktop=pending");
  const Caller local_ = caller_from_url("shell://localhost/index.html");
  const Caller other_ = caller_from_url("https://elsewhere.example/");

  OwnCommandTable own_commands_;
  FacilityRegistry facilities_;
  ChannelQueue queue_;
  std::map<std::string, std::string> headers_;
  std::vector<std::function<void()>> spawned_;
  DispatchContext context_;
};

TEST_F(DispatchTest, OutcomeByCallerKind) {
  // One command with the expected outcome for each of three callers: the service page, a local
  // page and a page from another origin.
  struct Case {
    const char* cmd;
    const char* service;
    const char* local;
    const char* other;
  };
  // Own commands are open to the service and to local pages. Other origins get the same refusal
  // whether the command exists or not. Facility commands need a grant, so the service is refused
  // here as well. set_title has a handler but no grant, which is why even a local page is refused.
  // The channel fetch passes for all three callers and fails only inside its handler, because no
  // header is set.
  const Case cases[] = {
      {"get_pending_files", "ok []", "ok []",
       R"(error "Command get_pending_files not allowed by ACL")"},
      {"plugin:notification|notify",
       R"(error "Command plugin:notification|notify not allowed by ACL")",
       R"(ok "ran plugin:notification|notify")",
       R"(error "Command plugin:notification|notify not allowed by ACL")"},
      {"plugin:window|set_title", R"(error "Command plugin:window|set_title not allowed by ACL")",
       R"(error "Command plugin:window|set_title not allowed by ACL")",
       R"(error "Command plugin:window|set_title not allowed by ACL")"},
      {"has_pending_files", R"(error "Command has_pending_files not found")",
       R"(error "Command has_pending_files not found")",
       R"(error "Command has_pending_files not allowed by ACL")"},
      {"plugin:", R"(error "Command plugin: not allowed by ACL")",
       R"(error "Command plugin: not allowed by ACL")",
       R"(error "Command plugin: not allowed by ACL")"},
      {"plugin:nosuch|thing", R"(error "Command plugin:nosuch|thing not allowed by ACL")",
       R"(error "Command plugin:nosuch|thing not allowed by ACL")",
       R"(error "Command plugin:nosuch|thing not allowed by ACL")"},
      // Granted but not implemented by the registered facility: the command part alone.
      {"plugin:window|is_visible", R"(error "Command plugin:window|is_visible not allowed by ACL")",
       R"(error "Command is_visible not found")",
       R"(error "Command plugin:window|is_visible not allowed by ACL")"},
      // Granted, but its facility is not in the registry.
      {"plugin:tray|new", R"(error "Command plugin:tray|new not allowed by ACL")",
       R"(error "Command new not found")", R"(error "Command plugin:tray|new not allowed by ACL")"},
      {"plugin:__SHELL_CHANNEL__|fetch", R"(error "missing channel id header")",
       R"(error "missing channel id header")", R"(error "missing channel id header")"},
      // Further name parts are ignored, so this is the channel fetch too.
      {"plugin:__SHELL_CHANNEL__|fetch|x", R"(error "missing channel id header")",
       R"(error "missing channel id header")", R"(error "missing channel id header")"},
      {"plugin:__SHELL_CHANNEL__|fetchx",
       R"(error "Command plugin:__SHELL_CHANNEL__|fetchx not allowed by ACL")",
       R"(error "Command plugin:__SHELL_CHANNEL__|fetchx not allowed by ACL")",
       R"(error "Command plugin:__SHELL_CHANNEL__|fetchx not allowed by ACL")"},
      {"plugin:__SHELL_CHANNEL__", R"(error "Command plugin:__SHELL_CHANNEL__ not allowed by ACL")",
       R"(error "Command plugin:__SHELL_CHANNEL__ not allowed by ACL")",
       R"(error "Command plugin:__SHELL_CHANNEL__ not allowed by ACL")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.cmd, service_), c.service) << c.cmd << " from the service page";
    EXPECT_EQ(outcome(c.cmd, local_), c.local) << c.cmd << " from a local page";
    EXPECT_EQ(outcome(c.cmd, other_), c.other) << c.cmd << " from another origin";
  }
}

TEST_F(DispatchTest, ChannelFetchServesAnyPageOnce) {
  // The queue hands out an id for the stored answer, and the page sends that id back in a header.
  // The first fetch takes the answer out, so a second one with the same id finds nothing.
  std::uint32_t id = queue_.push(Answer::bytes("\x01\x02"));
  headers_["shell-channel-id"] = std::to_string(id);
  EXPECT_EQ(outcome(kChannelFetchCommand, other_), "ok \x01\x02");
  EXPECT_EQ(outcome(kChannelFetchCommand, other_), R"(error "data not found")");

  headers_["shell-channel-id"] = std::to_string(queue_.push(Answer::json("[3]")));
  // The extra name part is dropped before the lookup, so this fetch gets its data just as the
  // plain command does.
  EXPECT_EQ(outcome("plugin:__SHELL_CHANNEL__|fetch|more", other_), "ok [3]");
}

// Pages whose address names the service only to a parser other than the engine's, or that the
// engine would never write that way, are not the service.
TEST_F(DispatchTest, LookalikesOfTheServiceAreRefusedOwnCommands) {
  // In the first address a browser reads the backslash as a slash, which makes evil.example the
  // host. The others use a doubled user part, an upper-case scheme and a shortened IP address; a
  // browser would rewrite the last two before reporting them.
  for (const char* url : {"https://evil.example\\@127.0.0.1:47443/", "https://a@b@127.0.0.1:47443/",
                          "HTTPS://127.0.0.1:47443/", "https://127.1:47443/"}) {
    EXPECT_EQ(outcome("get_pending_files", caller_from_url(url)),
              R"(error "Command get_pending_files not allowed by ACL")")
        << url;
  }
  // The port is read as a number, as the engine reads it.
  EXPECT_EQ(outcome("get_pending_files", caller_from_url("https://127.0.0.1:047443/x?")), "ok []");
}

TEST_F(DispatchTest, LocalPagesOnAnyPortRunLocalCommands) {
  const Caller with_port = caller_from_url("shell://localhost:8080/index.html");
  EXPECT_EQ(outcome("plugin:notification|notify", with_port),
            R"(ok "ran plugin:notification|notify")");
  EXPECT_EQ(outcome("get_pending_files", with_port), "ok []");
}

TEST_F(DispatchTest, AsyncCommandRunsOnTheWorkerAndReadsItsArgumentsThere) {
  InvokeRequest request;
  request.cmd = "show_notification";
  request.body = nlohmann::json{{"body", "b"}};
  std::vector<Answer> answers;
  // Calls dispatch directly because call() would run the stored task at once, and the state before
  // it runs is what matters here.
  dispatch(context_, request, service_, [&answers](Answer answer) { answers.push_back(answer); });
  // The title is missing from the body, yet there is no answer so far: the arguments are read by
  // the task, not before it is queued.
  EXPECT_TRUE(answers.empty());
  ASSERT_EQ(spawned_.size(), 1u);
  spawned_.front()();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.front().kind, Answer::Kind::Error);
  EXPECT_EQ(answers.front().data,
            nlohmann::json("invalid args `title` for command `show_notification`: command "
                           "show_notification missing required key title")
                .dump());
  // call() runs everything in the list, so the finished task has to go first; otherwise it would
  // run a second time and add another answer to the list above.
  spawned_.clear();

  std::vector<Answer> shown = call("show_notification", service_, {{"title", "t"}, {"body", "b"}});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front().data, "\"shown\"");
}

TEST_F(DispatchTest, ArgumentFaultsAndThrowingCommandsAnswerOnce) {
  std::vector<Answer> range = call("set_unread_count", service_, {{"count", -1}});
  ASSERT_EQ(range.size(), 1u);
  EXPECT_EQ(range.front().kind, Answer::Kind::Error);
  // Checks only the part of the message about the value, since the exact wording belongs to the
  // argument tests.
  EXPECT_NE(range.front().data.find("invalid value: integer `-1`"), std::string::npos);

  std::vector<Answer> thrown = call("throws", local_);
  ASSERT_EQ(thrown.size(), 1u);
  EXPECT_EQ(thrown.front().kind, Answer::Kind::Error);
  // The exception is turned into a single error answer that carries its text, and it does not
  // leave dispatch.
  EXPECT_NE(thrown.front().data.find("boom"), std::string::npos);

  std::vector<Answer> answered_then_threw = call("plugin:path|join", local_);
  // The handler threw after answering, so the exception is dropped and the page sees only the
  // first answer.
  ASSERT_EQ(answered_then_threw.size(), 1u);
  EXPECT_EQ(answered_then_threw.front().data, "\"first\"");
}

}  // namespace
}  // namespace kestrelbox
