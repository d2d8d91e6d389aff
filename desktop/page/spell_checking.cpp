// The engine's own spell checker in text fields, in the languages of the user's locale.
#include "desktop/page/spell_checking.h"

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/desktop_shell.h"
#include "desktop/page/spell_languages.h"

namespace kestrelbox {
namespace {

// The places the engine's spelling library looks for Hunspell dictionaries: the user's own, then
// the system's. A language without a dictionary there would make the engine warn on every start.
std::vector<std::filesystem::path> dictionary_dirs() {
  std::vector<std::filesystem::path> dirs = {std::filesystem::path(g_get_user_config_dir()) /
                                             "enchant" / "hunspell"};
  for (const gchar* const* data_dir = g_get_system_data_dirs(); *data_dir; ++data_dir) {
    dirs.push_back(std::filesystem::path(*data_dir) / "hunspell");
    dirs.push_back(std::filesystem::path(*data_dir) / "myspell");
    dirs.push_back(std::filesystem::path(*data_dir) / "myspell" / "dicts");
  }
  return dirs;
}

bool has_hunspell_dictionary(const std::string& name) {
  std::error_code error;
  for (const std::filesystem::path& dir : dictionary_dirs()) {
    if (std::filesystem::is_regular_file(dir / (name + ".dic"), error) &&
        std::filesystem::is_regular_file(dir / (name + ".aff"), error))
      return true;
  }
  return false;
}

std::vector<std::string> locale_spell_checking_languages() {
  std::vector<std::string> locale_names;
  for (const gchar* const* name = g_get_language_names(); *name; ++name)
    locale_names.emplace_back(*name);
  return spell_checking_languages(locale_names, has_hunspell_dictionary);
}

// Keys typed before the first load finishes wait on the GUI thread for the dictionaries.
void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(webview, reinterpret_cast<gpointer>(on_load_changed),
                                       nullptr);
  enable_spell_checking(webkit_web_view_get_context(webview));
}

}  // namespace

void enable_spell_checking_after_first_load(WebKitWebView* webview) {
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

void enable_spell_checking(WebKitWebContext* context) {
  const std::vector<std::string> languages = locale_spell_checking_languages();
  if (languages.empty()) return;  // no dictionary at all: the package recommends two
  std::vector<const gchar*> names;
  for (const std::string& language : languages) names.push_back(language.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, names.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace kestrelbox
