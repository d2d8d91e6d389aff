#pragma once
// Spell checking in the page's text fields.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// Spell checking in text fields, in the languages of the user's locale that have a dictionary
// (German and English when it names none).
void enable_spell_checking(WebKitWebContext* context);

}  // namespace kestrelbox
