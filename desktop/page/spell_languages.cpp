/*
 * Turns locale names into the names of dictionaries that are present. spell_checking_languages
 * passes each locale name through dictionary_name, then filters the result for duplicates and by
 * the caller's has_dictionary, so nothing here touches the file system itself. Input order is
 * kept, and the defaults go through the same filter.
 */
#include "desktop/page/spell_languages.h"

#include <algorithm>
#include <map>

namespace kestrelbox {
namespace {

const std::vector<std::string> kDefaultLanguages = {"de_DE", "en_US"};

// Where a language's usual region is not its own code in capitals ("fr" is "fr_FR").
std::string usual_region(const std::string& language) {
  static const std::map<std::string, std::string> regions = {
      {"ca", "ES"}, {"cs", "CZ"}, {"da", "DK"}, {"el", "GR"}, {"en", "US"}, {"et", "EE"},
      {"eu", "ES"}, {"gl", "ES"}, {"he", "IL"}, {"nb", "NO"}, {"nn", "NO"}, {"sl", "SI"},
      {"sr", "RS"}, {"sv", "SE"}, {"uk", "UA"}, {"vi", "VN"},
  };
  const auto found = regions.find(language);
  if (found != regions.end()) return found->second;
  std::string region = language;
  // Plain ASCII arithmetic, correct only for a to z; dictionary_name has checked the language
  // before it calls this.
  std::transform(region.begin(), region.end(), region.begin(),
                 [](unsigned char c) { return static_cast<char>(c - 'a' + 'A'); });
  return region;
}

bool all_of_range(const std::string& text, char low, char high) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [&](char c) { return c >= low && c <= high; });
}

}  // namespace

std::string dictionary_name(const std::string& locale_name) {
  // language[_territory][.codeset][@modifier]
  const std::string name = locale_name.substr(0, locale_name.find_first_of(".@"));
  const std::size_t underscore = name.find('_');
  const std::string language = name.substr(0, underscore);
  if (language.size() < 2 || language.size() > 3 || !all_of_range(language, 'a', 'z')) return {};
  if (underscore == std::string::npos) return language + "_" + usual_region(language);
  const std::string territory = name.substr(underscore + 1);
  if (territory.size() != 2 || !all_of_range(territory, 'A', 'Z')) return {};
  return name;
}

std::vector<std::string> spell_checking_languages(
    const std::vector<std::string>& locale_names,
    const std::function<bool(const std::string&)>& has_dictionary) {
  std::vector<std::string> languages;
  const auto add = [&](const std::string& name) {
    // Different locale names can meet in one dictionary: "de_DE.UTF-8" and "de" both give "de_DE",
    // which is added once, at its first place.
    if (name.empty() || std::find(languages.begin(), languages.end(), name) != languages.end())
      return;
    if (has_dictionary(name)) languages.push_back(name);
  };
  for (const std::string& locale_name : locale_names) add(dictionary_name(locale_name));
  // The defaults step in only when no locale name led to a dictionary; they are never appended to
  // a list that has entries.
  if (languages.empty()) {
    for (const std::string& name : kDefaultLanguages) add(name);
  }
  return languages;
}

}  // namespace kestrelbox
