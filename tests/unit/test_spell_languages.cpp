// The spell checker gets the locale's languages that have a dictionary, else German and English.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "desktop/page/spell_languages.h"

namespace kestrelbox {
namespace {

using Names = std::vector<std::string>;

TEST(SpellLanguages, LocaleNamesToInstalledDictionaries) {
  const std::set<std::string> installed = {"de_DE", "de_AT", "en_US", "en_GB",
                                           "fr_FR", "pt_BR", "sv_SE"};
  const struct {
    Names locale_names;  // as g_get_language_names() lists them
    Names expected;
  } cases[] = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de_DE"}},
      {{"de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C"}, {"de_AT", "de_DE"}},
      {{"de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "C"}, {"de_DE"}},  // no de_CH dictionary
      {{"en_GB.UTF-8", "en_GB", "en", "C"}, {"en_GB", "en_US"}},
      {{"en", "C"}, {"en_US"}},
      {{"sv", "C"}, {"sv_SE"}},
      {{"pt", "C"}, {"de_DE", "en_US"}},  // pt_PT is not installed
      {{"fr_FR@euro", "fr@euro", "fr_FR", "fr", "C"}, {"fr_FR"}},
      {{"sr_RS@latin", "sr@latin", "sr_RS", "sr", "C"}, {"de_DE", "en_US"}},
      // LANGUAGE=de:en lists both languages, most preferred first.
      {{"de", "en", "C"}, {"de_DE", "en_US"}},
      {{"en_US", "en", "de_DE", "de", "C"}, {"en_US", "de_DE"}},
      // Nothing said: the service's two languages.
      {{"C.UTF-8", "C"}, {"de_DE", "en_US"}},
      {{"POSIX", "C"}, {"de_DE", "en_US"}},
      {{}, {"de_DE", "en_US"}},
      {{"ja_JP.UTF-8", "ja_JP", "ja", "C"}, {"de_DE", "en_US"}},
      // Not locale names at all.
      {{"../../etc/passwd", "de_de", "DE", "d", "de_DEU"}, {"de_DE", "en_US"}},
  };
  const auto has = [&](const std::string& name) { return installed.count(name) > 0; };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& name : c.locale_names) joined += name + " ";
    EXPECT_EQ(spell_checking_languages(c.locale_names, has), c.expected) << joined;
  }
}

TEST(SpellLanguages, OnlyInstalledDefaultsAndNothingWithoutAnyDictionary) {
  const Names c_locale = {"C.UTF-8", "C"};
  const auto only_english = [](const std::string& name) { return name == "en_US"; };
  EXPECT_EQ(spell_checking_languages(c_locale, only_english), Names{"en_US"});
  EXPECT_EQ(spell_checking_languages({"de", "C"}, only_english), Names{"en_US"});
  EXPECT_TRUE(spell_checking_languages(c_locale, [](const std::string&) { return false; }).empty());
}

}  // namespace
}  // namespace kestrelbox
