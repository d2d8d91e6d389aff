/*
 * Checks the list of scripts that page_scripts() returns for a set of options: which scripts are
 * in it, in what order, and how the option values are written into them. The embedded templates
 * from page_script_source() serve as the reference: a rendered script is compared with its
 * template cut up at the placeholders. Tests that look into a single script address it by its
 * index, so the injection order is part of what they depend on: 1 is transport.js, 2 metadata.js
 * and 3 core.js.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "bridge/page_scripts.h"

namespace kestrelbox {
namespace {

// The lazy +? ends a match at the first closing double underscore. The class itself contains the
// underscore, so a greedy match would take "__KB_A____KB_B__" as one placeholder instead of two.
const std::regex kPlaceholder("__KB_[A-Z_]+?__");

// Counts overlapping hits too, since the search moves on by one character and not by the needle's
// length: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

// True when `rendered` is `name`'s template with each placeholder replaced by some text.
::testing::AssertionResult rendered_from(const std::string& name, const std::string& rendered) {
  const std::string source(page_script_source(name));
  if (source.empty()) return ::testing::AssertionFailure() << name << " is not embedded";
  std::vector<std::string> fragments;
  // Submatch -1 yields the text between the matches: "a__KB_X__b" gives "a" and "b".
  for (std::sregex_token_iterator it(source.begin(), source.end(), kPlaceholder, -1), end;
       it != end; ++it)
    fragments.push_back(*it);
  // Without a placeholder the split returns the whole template as one fragment, so the script must
  // equal it byte for byte.
  if (fragments.size() == 1 && rendered != source)
    return ::testing::AssertionFailure() << name << " differs from its file";
  // Every fragment in order; the first at the start and the last at the end.
  const std::string& last = fragments.back();
  if (!rendered.starts_with(fragments.front()) || !rendered.ends_with(last))
    return ::testing::AssertionFailure() << name << ": start or end differs";
  std::size_t pos = 0;
  for (const auto& fragment : fragments) {
    pos = rendered.find(fragment, pos);
    // No fragment may begin behind the place where the last one has to start. The subtraction
    // cannot wrap, because the ends_with check has already shown that the last fragment fits.
    if (pos == std::string::npos || pos > rendered.size() - last.size())
      return ::testing::AssertionFailure() << name << ": fragment out of place: " << fragment;
    // Going on behind the fragment keeps matches from overlapping, so text that the template
    // repeats must be repeated in the script as well.
    pos += fragment.size();
  }
  return ::testing::AssertionSuccess();
}

struct ListCase {
  bool global_api_object;
  bool zoom_hotkeys;
  std::vector<std::string> facilities;
  std::vector<std::string> files;
};

TEST(PageScripts, ListFollowsInjectionOrderForEachOption) {
  // window.ipc comes from the web process extension, before any of these.
  const std::vector<std::string> head = {"bootstrap.js", "transport.js", "metadata.js", "core.js"};
  const std::vector<std::string> builtin = {"path.js", "event.js", "window-drag.js"};
  // Expected order: the fixed head, the scripts of the chosen facilities, the built-in ones, then
  // what the two switches add.
  auto list = [&](std::vector<std::string> facility_scripts, std::vector<std::string> tail) {
    auto files = head;
    files.insert(files.end(), facility_scripts.begin(), facility_scripts.end());
    files.insert(files.end(), builtin.begin(), builtin.end());
    files.insert(files.end(), tail.begin(), tail.end());
    return files;
  };
  const std::vector<std::string> all = {"opener", "notification", "window-state", "autostart",
                                        "updater"};
  const std::vector<ListCase> cases = {
      {true, false, all,
       list({"opener-links.js", "notification.js"}, {"global-api.js", "facility-apis.js"})},
      {true,
       false,
       {"notification", "autostart"},
       list({"notification.js"}, {"global-api.js", "facility-apis.js"})},
      {false, false, all, list({"opener-links.js", "notification.js"}, {})},
      {true, true, {}, list({}, {"global-api.js", "facility-apis.js", "zoom.js"})},
      {false, true, {"autostart"}, list({}, {"zoom.js"})},
  };
  for (const auto& c : cases) {
    PageScriptOptions options{.invoke_key = "k"};
    options.global_api_object = c.global_api_object;
    options.zoom_hotkeys = c.zoom_hotkeys;
    options.facilities = c.facilities;
    const auto scripts = page_scripts(options);
    // Must stop the test on a mismatch, because the loop below uses the script's index on c.files
    // too.
    ASSERT_EQ(scripts.size(), c.files.size()) << "global api " << c.global_api_object;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      EXPECT_TRUE(rendered_from(c.files[i], scripts[i])) << c.files[i];
      // The key used here, "k", cannot look like a placeholder, so a hit means that one was not
      // filled in.
      EXPECT_FALSE(std::regex_search(scripts[i], kPlaceholder)) << c.files[i];
    }
  }
}

TEST(PageScripts, FacilityApisNameOnlyTheRegisteredFacilities) {
  PageScriptOptions options{.invoke_key = "k"};
  options.facilities = {"notification", "autostart"};
  // The last script is facility-apis.js as long as the option defaults keep the global API on and
  // the zoom hotkeys off; with the hotkeys on, zoom.js would follow it.
  const std::string apis = page_scripts(options).back();
  EXPECT_NE(apis.find(R"(const registered = ["notification","autostart"];)"), std::string::npos);
}

TEST(PageScripts, InvokeKeyIsWrittenOnceAsJsonInsideTheTransportOnly) {
  // Quote and backslash are not Z85 characters, but they show the key is JSON-encoded.
  const std::string key = R"(Kb.3x{]wQ"0^a!\=9zT&)";
  const std::string literal = R"("Kb.3x{]wQ\"0^a!\\=9zT&")";
  const auto scripts = page_scripts({.invoke_key = key});
  const std::size_t transport = 1;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(count(scripts[i], literal), i == transport ? 1u : 0u) << "script " << i;
    // This part of the key ends before the quote, so it reads the same raw and encoded; a second
    // copy of either form would raise the count.
    EXPECT_EQ(count(scripts[i], "Kb.3x{]wQ"), i == transport ? 1u : 0u) << "script " << i;
  }
}

TEST(PageScripts, LabelsAreJsonAndNeverExpandedAgain) {
  PageScriptOptions options{.invoke_key = "SECRET-KEY-0123456789"};
  // Labels spelling placeholders must stay text: not the other label, not the key.
  options.window_label = "a\"__KB_WEBVIEW_LABEL__";
  options.webview_label = "__KB_INVOKE_KEY__";
  const auto scripts = page_scripts(options);
  const std::string& metadata = scripts[2];
  EXPECT_NE(metadata.find(R"(currentWindow: { label: "a\"__KB_WEBVIEW_LABEL__" })"),
            std::string::npos);
  EXPECT_NE(metadata.find(R"(currentWebview: { label: "__KB_INVOKE_KEY__" })"), std::string::npos);
  std::size_t total = 0;
  // Adding up over the whole list shows that the key did not reach metadata.js through the webview
  // label that spells its placeholder.
  for (const auto& script : scripts) total += count(script, "SECRET-KEY-0123456789");
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(count(scripts[1], "SECRET-KEY-0123456789"), 1u);
}

TEST(PageScripts, FreezePrototypeOnlyWhenAskedAndBeforeTheCore) {
  const std::string freeze = "Object.freeze(Object.prototype);";
  PageScriptOptions options{.invoke_key = "k"};
  EXPECT_EQ(count(page_scripts(options)[3], "Object.freeze(Object.prototype)"), 0u);
  options.freeze_prototype = true;
  const auto core = page_scripts(options)[3];
  // The statement has to be the very start of the core script, so that the prototype is frozen
  // before any of the core's own code runs.
  EXPECT_EQ(core.compare(0, freeze.size(), freeze), 0);
  EXPECT_EQ(count(core, "Object.freeze(Object.prototype)"), 1u);
}

}  // namespace
}  // namespace kestrelbox
