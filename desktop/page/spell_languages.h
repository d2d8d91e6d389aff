#pragma once
// The spell checker's languages: those of the user's locale that have a dictionary, else German
// and English, the languages of the service's users.
#include <functional>
#include <string>
#include <vector>

namespace kestrelbox {

// `locale_names` as the C library orders them (most preferred first, e.g. "de_AT.UTF-8", "de",
// "C"), `has_dictionary` told a dictionary name ("de_DE"). A bare language takes its usual
// region ("de" is "de_DE", "en" is "en_US"); "C" and "POSIX" name no language. The result has
// no duplicates and only names with a dictionary; it is empty only when neither default has one.
std::vector<std::string> spell_checking_languages(
    const std::vector<std::string>& locale_names,
    const std::function<bool(const std::string&)>& has_dictionary);

// The dictionary name for one locale name, or empty when it names no language.
std::string dictionary_name(const std::string& locale_name);

}  // namespace kestrelbox
