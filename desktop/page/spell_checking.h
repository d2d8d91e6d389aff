#pragma once
// Spell checking in the page's text fields.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// Spell checking in text fields, in the languages of the user's locale that have a dictionary
// (German and English when it names none).
void enable_spell_checking(WebKitWebContext* context);

// As enable_spell_checking for the webview's context, once its first page has loaded: reading
// the dictionaries holds the GUI thread for 50 to 100 ms, which would hold up that page.
void enable_spell_checking_after_first_load(WebKitWebView* webview);

}  // namespace kestrelbox
