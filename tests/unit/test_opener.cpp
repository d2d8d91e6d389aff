/*
 * Covers the opening of links and paths outside the program, from pure decisions to processes that
 * really start. Table tests check the URL scope, the launcher list, the link click rule and the
 * accounting of activations, with no process involved. Command tests pin the error texts. The
 * launch tests put shell scripts on a private PATH, run a command and read the record each script
 * leaves; launchers run detached, so the tests poll for those records instead of waiting for a
 * child. The last test calls through the facility's command table and runs the queued tasks by
 * hand.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "facilities/opener/launchers.h"
#include "facilities/opener/link_click.h"
#include "facilities/opener/opener.h"
#include "facilities/opener/opener_scope.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A scheme name alone does not decide: `https:example.org` has a granted scheme but lacks the
// `//`, and it has to be refused just like the empty string.
TEST(OpenerScope, AdmitsOnlyTheFourGrantedKindsOfUrl) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.org/a?b=c", true}, {"http://example.org/", true},
      {"mailto:anna@example.org", true},   {"tel:+4930123456", true},
      {"file:///etc/passwd", false},       {"javascript:alert(1)", false},
      {"ftp://example.org/", false},       {"shell://localhost/", false},
      {"https:example.org", false},        {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(url_in_scope(opener_url_scope(), url), allowed) << url;
  }
}

TEST(OpenerScope, DenyWinsOverAllow) {
  const UrlScope scope{{"https://*"}, {"https://blocked.example/*"}};
  EXPECT_TRUE(url_in_scope(scope, "https://fine.example/"));
  EXPECT_FALSE(url_in_scope(scope, "https://blocked.example/x"));
}

// is_wsl judges the facts it is handed, so the rows give the same result on whatever machine runs
// the test.
TEST(OpenerLaunchers, WslOnlyOutsideContainers) {
  struct Case {
    KernelFacts facts;
    bool wsl;
  };
  // The last two rows carry a WSL release string and still expect false: one has the flag set, the
  // other has a docker path where an accepted row has `0::/`. Either sign of a container is
  // enough.
  const std::vector<Case> cases = {
      {{"5.15.153.1-Microsoft-standard-WSL2", "", false, "0::/"}, true},
      {{"", "Linux version 4.4.0-19041-MICROSOFT (Microsoft@Microsoft.com)", false, ""}, true},
      {{"6.1.0-18-amd64", "", false, "0::/"}, false},
      // The release is read first; /proc/version is only its stand-in.
      {{"6.1.0-18-amd64", "microsoft", false, ""}, false},
      {{"5.15.153.1-microsoft-standard-WSL2", "", true, ""}, false},
      {{"5.15.153.1-microsoft-standard-WSL2", "", false, "0::/docker/4f2a"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_wsl(c.facts), c.wsl) << c.facts.osrelease << " | " << c.facts.version;
  }
}

TEST(OpenerLaunchers, OrderAndArguments) {
  using Launchers = std::vector<std::vector<std::string>>;
  // Each inner vector is one argument list with the program first. The order is the order of
  // preference, because launching stops at the first program that starts. gio needs its subcommand
  // `open` between its name and the target.
  const Launchers desktop = {{"xdg-open", "https://a.example/"},
                             {"gio", "open", "https://a.example/"},
                             {"gnome-open", "https://a.example/"},
                             {"kde-open", "https://a.example/"}};
  EXPECT_EQ(launcher_list("https://a.example/", false, "/home/u"), desktop);

  Launchers under_wsl = desktop;
  // Under WSL the desktop launchers stay in the list, in the same order, as fallbacks behind
  // wslview.
  under_wsl.insert(under_wsl.begin(), {"wslview", "https://a.example/"});
  EXPECT_EQ(launcher_list("https://a.example/", true, "/home/u"), under_wsl);

  // wslview gets a path under the working directory relative to it, others unchanged.
  EXPECT_EQ(launcher_list("/home/u/docs/a.pdf", true, "/home/u")[0],
            (std::vector<std::string>{"wslview", "docs/a.pdf"}));
  EXPECT_EQ(launcher_list("/home/u/docs/a.pdf", true, "/home/u")[1],
            (std::vector<std::string>{"xdg-open", "/home/u/docs/a.pdf"}));
  // This path lies outside /home/u, so there is nothing to make relative and even wslview gets it
  // whole.
  EXPECT_EQ(launcher_list("/etc/hosts", true, "/home/u")[0],
            (std::vector<std::string>{"wslview", "/etc/hosts"}));
}

// The base request is accepted, and the refused variants each change a single field of it, so a
// wrong result points at the rule for that field.
TEST(OpenerLinkClick, OnlyRealClicksOnExternalLinksForANewWindow) {
  const LinkRequest clicked{.user_gesture = true,
                            .link_clicked = true,
                            .new_window = true,
                            .ctrl_or_shift = false,
                            .url = "https://example.org/a",
                            .page_url = "https://app.kestrelbox.com/chat"};
  EXPECT_TRUE(opens_in_default_handler(clicked));

  // Works on a copy of `clicked`, so one check's change does not carry over into the next.
  auto with = [&clicked](auto change) {
    LinkRequest request = clicked;
    change(request);
    return opens_in_default_handler(request);
  };
  EXPECT_FALSE(with([](LinkRequest& r) { r.user_gesture = false; }));  // script-made click
  EXPECT_FALSE(with([](LinkRequest& r) { r.link_clicked = false; }));  // window.open
  EXPECT_FALSE(with([](LinkRequest& r) { r.new_window = false; }));    // plain navigation
  // Ctrl or Shift makes up for the missing new window: either of the two is enough when the rest
  // of the request qualifies.
  EXPECT_TRUE(with([](LinkRequest& r) {
    r.new_window = false;
    r.ctrl_or_shift = true;
  }));
  // The link has the same host as page_url, so it counts as the application's own and stays
  // inside, although it asks for a new window.
  EXPECT_FALSE(with([](LinkRequest& r) { r.url = "https://app.kestrelbox.com/other"; }));
  // A real click does not widen the scope: file and javascript URLs are refused here as well,
  // while mailto and tel, which have no host to compare with the page, pass below.
  EXPECT_FALSE(with([](LinkRequest& r) { r.url = "file:///etc/passwd"; }));
  EXPECT_FALSE(with([](LinkRequest& r) { r.url = "javascript:alert(1)"; }));
  EXPECT_TRUE(with([](LinkRequest& r) { r.url = "mailto:anna@example.org"; }));
  EXPECT_TRUE(with([](LinkRequest& r) { r.url = "tel:+4930123456"; }));
}

// A sequence of steps, each "i" (a real activation by the user), "k" (an activating key pressed),
// "c" (the page confirms a key reached a control) or "o" (an external open asked for) with its
// time in milliseconds; the result lists which opens went through.
std::string opens_allowed(const std::string& sequence) {
  // Fresh state for each call, so no activation is left over from one sequence to the next.
  UserActivations opens;
  std::istringstream steps(sequence);
  std::string allowed;
  char kind = 0;
  std::int64_t ms = 0;
  // Reading a char skips blanks and takes one letter, then the number follows: "i0 o80" gives
  // ('i', 0) and ('o', 80). The loop ends when the text runs out or at the first step that does
  // not parse.
  while (steps >> kind >> ms) {
    // Sequences are written in milliseconds and the functions are given a thousand times that, so
    // 80 goes in as 80000.
    if (kind == 'i') note_activation(opens, ms * 1000);
    if (kind == 'k') note_activation_key(opens, ms * 1000);
    // The result is dropped on purpose: what counts is whether a later "o" step finds something to
    // spend.
    if (kind == 'c') (void)confirm_activation_key(opens, ms * 1000);
    if (kind == 'o') allowed += take_activation(opens, ms * 1000) ? '+' : '-';
  }
  return allowed;
}

// Activations are counted and spent. In "i0 i90 o150 o160 o170" two are held at once, two opens
// use them up and the third finds none. In "i0 i3500 o3600 o3601" the first is 3600 ms old at the
// first open and is dropped, the second is 100 ms old and pays, and nothing is left at 3601;
// counting the old one would give "++". Keys work alike: a third confirmation after two keys adds
// nothing.
TEST(OpenerLinkClick, EachRealActivationPaysForOneOpen) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"o0", "-"},                       // a gesture reported with no activation behind it
      {"i0 o80", "+"},                   // one click, one link
      {"i0 o80 o81 o82 o83", "+---"},    // one click whose handler clicks four links
      {"i0 o80 i4000 o4080", "++"},      // two clicks, a link each
      {"i0 i90 o150 o160 o170", "++-"},  // a quick double click reported after both presses
      {"i0 o3001", "-"},                 // an activation too old to pay
      {"i0 i3500 o3600 o3601", "+-"},    // the expired one is gone, the live one pays
      {"k0 o80", "-"},                   // a key the page has not placed on a control: typing
      {"k0 c20 o80 o81", "+-"},          // Enter on a link pays for one
      {"c0 o80", "-"},                   // a confirmation with no key pressed behind it
      {"k0 k10 c20 c30 c40 o50 o51 o52", "++-"},  // two keys, two confirmations at most
      {"k0 c3500 o3600", "-"},                    // a confirmation too late for its key
  };
  for (const auto& [sequence, allowed] : cases) {
    EXPECT_EQ(opens_allowed(sequence), allowed) << sequence;
  }
}

// Texts are compared whole because they reach the caller as the command's answer. An empty array
// as body reads like an object without the key, and an empty `paths` list is an error of its own.
TEST(OpenerCommands, ArgumentAndScopeFailures) {
  struct Case {
    std::string command;
    Body body;
    std::string text;
  };
  // nlohmann::json makes an object of a braced list when every element is a pair starting with a
  // string. `{"paths", {"/tmp", 3}}` therefore becomes a key whose value is a two-element array.
  const std::vector<Case> cases = {
      {"open_url", json::object(),
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"open_url", json{{"url", 5}},
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {"open_url", json{{"url", "https://a.example/"}, {"with", true}},
       "invalid args `with` for command `open_url`: invalid type: boolean `true`, expected a "
       "string"},
      {"open_url", Bytes("raw"),
       "invalid args `url` for command `open_url`: command open_url expected a value for key url "
       "but the IPC call used a bytes payload"},
      {"open_url", json{{"url", "file:///etc/passwd"}},
       "Not allowed to open url file:///etc/passwd"},
      {"open_url", json{{"url", "smb://host/share"}, {"with", "nautilus"}},
       "Not allowed to open url smb://host/share with nautilus"},
      {"open_path", json::array(),
       "invalid args `path` for command `open_path`: command open_path missing required key path"},
      {"open_path", json{{"path", "/tmp"}}, "Not allowed to open path /tmp"},
      {"open_path", json{{"path", "/tmp"}, {"with", "nautilus"}},
       "Not allowed to open path /tmp with nautilus"},
      {"reveal_item_in_dir", json{{"paths", "/tmp"}},
       "invalid args `paths` for command `reveal_item_in_dir`: invalid type: string \"/tmp\", "
       "expected a sequence"},
      {"reveal_item_in_dir", json{{"paths", {"/tmp", 3}}},
       "invalid args `paths` for command `reveal_item_in_dir`: invalid type: integer `3`, "
       "expected a string"},
      {"reveal_item_in_dir", json{{"paths", json::array()}},
       "Failed to reveal items: no paths were given"},
  };
  for (const Case& c : cases) {
    // Whatever is neither open_url nor open_path goes to reveal_item_in_dir, so a misspelt command
    // in the table would end up there.
    const Status status = c.command == "open_url"    ? open_url(c.body)
                          : c.command == "open_path" ? open_path(c.body)
                                                     : reveal_item_in_dir(c.body);
    // error() is read next, so a success has to stop the test here; the remaining rows are then
    // not run.
    ASSERT_FALSE(status.ok()) << c.text;
    EXPECT_EQ(status.error(), c.text);
  }
}

TEST(OpenerCommands, RevealingAMissingFileNamesIt) {
  const Status status =
      reveal_item_in_dir(json{{"paths", {"/tmp", "/nonexistent/kestrelbox-file"}}});
  ASSERT_FALSE(status.ok());
  // rfind with position 0 can match at the start alone, which makes this a prefix test. The
  // system's own reason follows the colon and is left open.
  EXPECT_EQ(status.error().rfind("Failed to reveal /nonexistent/kestrelbox-file: ", 0), 0u)
      << status.error();
}

// Fake launchers on a PATH of their own: each records its name, arguments and how it was
// started (its parent, its session, its standard input) in a file of its own.
class OpenerLaunchTest : public ::testing::Test {
 protected:
  // PATH is replaced, not extended, so launchers installed on the machine cannot be found. That is
  // also why the scripts call /bin/readlink and /bin/mv by full path.
  void SetUp() override {
    ASSERT_FALSE(bin_.path().empty());
    ::setenv("PATH", bin_.path().c_str(), 1);
    // my-viewer is not among the default launchers; a command reaches it when `with` names it.
    for (const char* name : {"xdg-open", "gio", "gnome-open", "kde-open", "my-viewer"}) {
      add_launcher(name);
    }
  }

  void add_launcher(const std::string& name) {
    const fs::path script = bin_.path() / name;
    std::ofstream(script) << "#!/bin/sh\n"
                          << "set -- \"" << name << "\" \"$@\"\n"
                          << "stdin=$(/bin/readlink /proc/$$/fd/0)\n"
                          << "read -r pid comm state ppid pgrp session rest < /proc/$$/stat\n"
                          << "{ printf '%s\\n' \"$@\"; printf 'ppid=%s session=%s pid=%s\\n' "
                             "\"$ppid\" \"$session\" \"$pid\"; printf 'stdin=%s\\n' \"$stdin\"; }"
                          << " > \"" << (record_dir_.path() / name).string() << ".tmp\"\n"
                          << "/bin/mv \"" << (record_dir_.path() / name).string() << ".tmp\" \""
                          << (record_dir_.path() / name).string() << "\"\n";
    // A file made by ofstream has no execute permission, and without it the launcher could not be
    // started. The temporary stream is closed by now, so the script is complete and no longer open
    // for writing.
    fs::permissions(script, fs::perms::owner_all);
  }

  void remove_launcher(const std::string& name) { fs::remove(bin_.path() / name); }

  // The record of `name`, waiting a while for the detached launcher to write it.
  std::vector<std::string> record_of(const std::string& name) {
    const fs::path path = record_dir_.path() / name;
    // Waits at most 100 times 50 ms, about five seconds. If the record does not come, the stream
    // fails to open and the result is empty, so callers check the size or use at().
    for (int i = 0; i < 100 && !fs::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<std::string> recorded_launchers() {
    // A fixed wait, because the absence of a second launcher cannot be polled for: one started by
    // mistake needs time to leave its record. Directory order is unspecified, so callers expect
    // one name or none.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(record_dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Constructed before SetUp runs, so it is in place when PATH is replaced.
  SavedEnvironment environment_{"PATH"};
  ScratchDir bin_{"opener-bin"};
  ScratchDir record_dir_{"opener-record"};
};

TEST_F(OpenerLaunchTest, FirstLauncherWinsDetached) {
  // The blank in the URL has to survive: the record then holds it on a single line, which shows
  // that the target went over as one argument and was not split by a shell.
  ASSERT_TRUE(open_url(json{{"url", "https://example.org/a b"}}).ok());
  const std::vector<std::string> record = record_of("xdg-open");
  // Four lines: the name, the one argument, the process facts and stdin.
  ASSERT_EQ(record.size(), 4u);
  EXPECT_EQ(record[0], "xdg-open");
  EXPECT_EQ(record[1], "https://example.org/a b");
  // A session of its own and a parent that is not us: the grandchild was left to init.
  std::istringstream facts(record[2]);
  std::string ppid, session, pid;
  facts >> ppid >> session >> pid;
  EXPECT_NE(ppid, "ppid=" + std::to_string(::getpid()));
  // Compares the numbers behind the equals signs: session=412 with pid=412 means that the launcher
  // leads its own session.
  EXPECT_EQ(session.substr(session.find('=') + 1), pid.substr(pid.find('=') + 1));
  EXPECT_EQ(record[3], "stdin=/dev/null");
  EXPECT_EQ(recorded_launchers(), std::vector<std::string>{"xdg-open"});
}

TEST_F(OpenerLaunchTest, MissingLaunchersFallThroughInOrder) {
  remove_launcher("xdg-open");
  ASSERT_TRUE(open_url(json{{"url", "mailto:anna@example.org"}}).ok());
  const std::vector<std::string> gio = record_of("gio");
  // gio's record continues with the process facts and stdin, so the first three lines are compared
  // and the rest is left alone.
  ASSERT_GE(gio.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(gio.begin(), gio.begin() + 3)),
            (std::vector<std::string>{"gio", "open", "mailto:anna@example.org"}));
  EXPECT_EQ(recorded_launchers(), std::vector<std::string>{"gio"});

  // With these two gone as well, kde-open is the one default launcher left. This time the request
  // comes in through open_clicked_link, which has to walk the same list.
  remove_launcher("gio");
  remove_launcher("gnome-open");
  ASSERT_TRUE(open_clicked_link("tel:+4930123456").ok());
  // at() throws if the record did not arrive, which fails the test instead of reading past the
  // end.
  EXPECT_EQ(record_of("kde-open").at(1), "tel:+4930123456");
}

TEST_F(OpenerLaunchTest, NoLauncherGivesTheLastError) {
  for (const char* name : {"xdg-open", "gio", "gnome-open", "kde-open"}) remove_launcher(name);
  const Status status = open_url(json{{"url", "https://example.org/"}});
  ASSERT_FALSE(status.ok());
  // kde-open is the last in the list, so its failure is the one that has to be reported. my-viewer
  // is still on PATH, yet the record directory stays empty because it is no default.
  EXPECT_NE(status.error().find("kde-open"), std::string::npos) << status.error();
  EXPECT_TRUE(recorded_launchers().empty());
}

TEST_F(OpenerLaunchTest, NamedProgramAloneGetsTheTarget) {
  ASSERT_TRUE(open_url(json{{"url", "https://example.org/"}, {"with", "my-viewer"}}).ok());
  const std::vector<std::string> record = record_of("my-viewer");
  ASSERT_GE(record.size(), 2u);
  EXPECT_EQ(record[1], "https://example.org/");
  EXPECT_EQ(recorded_launchers(), std::vector<std::string>{"my-viewer"});

  // All the default launchers are still present here, so the failure shows that a missing named
  // program does not fall back to them.
  const Status missing = open_url(json{{"url", "https://example.org/"}, {"with", "no-such-app"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("no-such-app"), std::string::npos) << missing.error();
}

TEST_F(OpenerLaunchTest, FacilityAnswersEachCommandOnceFromItsTask) {
  std::vector<std::function<void()>> tasks;
  // The runner handed to the facility merely stores each task, which lets the test look at the
  // state between the call and the work.
  const Facility facility =
      opener_facility([&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); });
  EXPECT_EQ(facility.name, "opener");
  std::vector<Answer> answers;
  const auto call = [&](const std::string& command, json body) {
    // The request is gone when this lambda returns, before its task runs, so a command has to keep
    // whatever it needs from the body.
    InvokeRequest request;
    request.body = std::move(body);
    facility.commands.at(command)(request,
                                  [&answers](Answer answer) { answers.push_back(answer); });
  };
  call("open_url", json{{"url", "https://example.org/"}});
  call("open_path", json{{"path", "/tmp"}});
  call("reveal_item_in_dir", json::object());
  EXPECT_TRUE(answers.empty()) << "answered before the task ran";
  ASSERT_EQ(tasks.size(), 3u);
  for (auto& task : tasks) task();
  // Three tasks and exactly three answers, in the order the tasks were run.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].kind, Answer::Kind::Json);
  // Success is answered with JSON null. A failure is the error text as a JSON string, hence the
  // escaped quotes in the expected values below.
  EXPECT_EQ(answers[0].data, "null");
  EXPECT_EQ(answers[1].data, "\"Not allowed to open path /tmp\"");
  EXPECT_EQ(answers[2].data,
            "\"invalid args `paths` for command `reveal_item_in_dir`: command reveal_item_in_dir "
            "missing required key paths\"");
  EXPECT_EQ(record_of("xdg-open").at(1), "https://example.org/");
}

}  // namespace
}  // namespace kestrelbox
