/*
 * Checks the path facility against a fixed PathContext, so the answers do not depend on the
 * machine's environment or working directory. Each test builds a facility from that context and
 * hands a table of calls to one checker, which compares either the success value or the failure
 * text. The tables cover path handling by text alone, base directories taken from environment
 * variables with their fallbacks, and the wording of argument errors. One test also calls
 * base_directory directly with an empty environment.
 */
#include <gtest/gtest.h>

#include "facilities/builtin/path_facility.h"
#include "tests/unit/facility_call.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// Each value drives a case below: the relative config directory must be ignored, the trailing
// slash of the cache directory must vanish on joining, and the temporary directory must win over
// /tmp. XDG_DATA_HOME and XDG_RUNTIME_DIR are left out on purpose of the fallback and failure
// cases.
PathContext sample_context() {
  return {.environment = {{"HOME", "/home/ada"},
                          {"XDG_CONFIG_HOME", "relative/ignored"},
                          {"XDG_CACHE_HOME", "/var/cache/ada/"},
                          {"TMPDIR", "/scratch"}},
          .current_dir = "/work/here",
          .identifier = "com.kestrelbox.desktop"};
}

// A row describes one call and one outcome. When failure is set, expected is not looked at.
struct Case {
  const char* command;
  json args;
  json expected;        // the success value; null with `failure` set
  const char* failure;  // a failure text, or nullptr
};

void check_cases(const Facility& facility, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // All rows are checked by the same two lines, so the trace adds the command and arguments to a
    // failure message to tell which row it was.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    Answer answer = call_facility(facility, c.command, c.args);
    if (c.failure) {
      EXPECT_EQ(failure_text(answer), c.failure);
    } else {
      EXPECT_EQ(success_value(answer), c.expected);
    }
  }
}

TEST(BuiltinPath, LexicalCommands) {
  const Facility facility = path_facility(sample_context());
  // Examples worth tracing: in a/../.. the first .. cancels a and the second has nothing left to
  // cancel, so .. remains, while at the root it is dropped. An absolute piece makes join start
  // again, so a, /b, c gives /b/c. For resolve, /work/here/x goes up twice to /work and then down
  // to y. The ext of basename includes the dot, but extname answers without it; a name that
  // consists of the suffix alone is kept whole.
  check_cases(
      facility,
      {
          {"normalize", {{"path", ""}}, ".", nullptr},
          {"normalize", {{"path", "/"}}, "/", nullptr},
          {"normalize", {{"path", "a/./b/../c"}}, "a/c", nullptr},
          {"normalize", {{"path", "//a//b/"}}, "/a/b", nullptr},
          {"normalize", {{"path", "../a"}}, "../a", nullptr},
          {"normalize", {{"path", "/../a"}}, "/a", nullptr},
          {"normalize", {{"path", "a/../.."}}, "..", nullptr},
          {"join", {{"paths", {"/a", "b", "c.txt"}}}, "/a/b/c.txt", nullptr},
          {"join", {{"paths", {"a", "/b", "c"}}}, "/b/c", nullptr},
          {"join", {{"paths", {"a", "", "b/"}}}, "a/b", nullptr},
          {"join", {{"paths", json::array()}}, ".", nullptr},
          {"resolve", {{"paths", {"x", "../../y"}}}, "/work/y", nullptr},
          {"resolve", {{"paths", {"/abs", "z"}}}, "/abs/z", nullptr},
          {"dirname", {{"path", "/a/b"}}, "/a", nullptr},
          {"dirname", {{"path", "a/b/"}}, "a", nullptr},
          {"dirname", {{"path", "/a"}}, "/", nullptr},
          {"dirname", {{"path", "a"}}, ".", nullptr},
          {"dirname", {{"path", "/"}}, nullptr, "/ has no parent directory"},
          {"dirname", {{"path", ""}}, nullptr, "the path is empty"},
          {"basename", {{"path", "/a/b.txt"}}, "b.txt", nullptr},
          {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b", nullptr},
          {"basename", {{"path", "/a/b.txt"}, {"ext", ".md"}}, "b.txt", nullptr},
          {"basename", {{"path", ".txt"}, {"ext", ".txt"}}, ".txt", nullptr},
          {"basename", {{"path", "/a/dir/"}}, "dir", nullptr},
          {"basename", {{"path", "/"}}, nullptr, "the path / has no file name"},
          {"extname", {{"path", "a.tar.gz"}}, "gz", nullptr},
          {"extname", {{"path", "/x/report.pdf"}}, "pdf", nullptr},
          {"extname", {{"path", ".bashrc"}}, nullptr, "the path .bashrc has no extension"},
          {"extname", {{"path", "dir.d/file"}}, nullptr, "the path dir.d/file has no extension"},
          {"extname", {{"path", "a."}}, nullptr, "the path a. has no extension"},
          {"is_absolute", {{"path", "/a"}}, true, nullptr},
          {"is_absolute", {{"path", "a/b"}}, false, nullptr},
          {"is_absolute", {{"path", ""}}, false, nullptr},
      });
}

TEST(BuiltinPath, BaseDirectoriesFollowXdgWithTheSnapshot) {
  const Facility facility = path_facility(sample_context());
  // An absolute path argument is placed under the base directory, unlike in join, where it would
  // replace what came before: /x/../y under /scratch gives /scratch/y. The log directory has no
  // variable set, so it is built from the home directory.
  check_cases(
      facility,
      {
          {"resolve_directory", {{"directory", "home"}}, "/home/ada", nullptr},
          // A relative XDG_CONFIG_HOME is not valid and falls back to ~/.config.
          {"resolve_directory",
           {{"directory", "config"}, {"path", "a.json"}},
           "/home/ada/.config/a.json",
           nullptr},
          {"resolve_directory",
           {{"directory", "appCache"}},
           "/var/cache/ada/com.kestrelbox.desktop",
           nullptr},
          {"resolve_directory",
           {{"directory", "appLog"}},
           "/home/ada/.local/share/com.kestrelbox.desktop/logs",
           nullptr},
          {"resolve_directory",
           {{"directory", "temp"}, {"path", "/x/../y"}},
           "/scratch/y",
           nullptr},
          {"resolve_directory",
           {{"directory", "runtime"}},
           nullptr,
           "no runtime directory: XDG_RUNTIME_DIR is not set"},
          {"resolve_directory", {{"directory", "music"}}, nullptr, "unknown base directory music"},
      });
  // With no variables at all, temp still has a fixed fallback, but a configuration directory
  // cannot be worked out without a home directory and must fail.
  PathContext bare{.environment = {}, .current_dir = "/", .identifier = "id"};
  EXPECT_EQ(base_directory(bare, "temp").value(), "/tmp");
  EXPECT_FALSE(base_directory(bare, "appConfig").ok());
}

TEST(BuiltinPath, ArgumentFaultsAreArgumentErrors) {
  const Facility facility = path_facility(sample_context());
  // A wrong element inside the list is reported under the name of the whole argument, paths,
  // without its index.
  check_cases(
      facility,
      {
          {"join",
           {{"paths", "a"}},
           nullptr,
           "invalid args `paths` for command `join`: invalid type: string, expected a sequence"},
          {"join",
           {{"paths", {"a", 1}}},
           nullptr,
           "invalid args `paths` for command `join`: invalid type: number, expected a string"},
          {"normalize", json::object(), nullptr,
           "invalid args `path` for command `normalize`: command normalize missing required key "
           "path"},
      });
  // A null body, as opposed to an empty object, must also end in the missing-key failure.
  EXPECT_EQ(failure_text(call_facility(facility, "dirname", json())),
            "invalid args `path` for command `dirname`: command dirname missing required key path");
}

}  // namespace
}  // namespace kestrelbox
