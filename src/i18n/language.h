// The interface language: the lookup of every user-visible text in the built-in catalogue,
// the language table, and how the language is chosen at start-up and changed by the user.
// Everything here runs on the GUI thread only; Translate fills a shared conversion cache.
#pragma once

#include <wx/string.h>

#include <functional>

// The text in the current interface language: the translation of `text` when the catalogue
// has one (keys are matched regardless of letter case), otherwise `text` itself. The result
// refers either to `text` or to the conversion cache, which stays valid until the next
// language activation; keep a copy (a wxString value) when it must outlive the statement.
const wxString& Translate(const wxString& text);

// Position of `text` among the catalogue keys (letter case ignored), or -1.
int FindCatalogueKey(const wxString& text);

// 23: English (language 0) and 22 translations.
int GetLanguageCount();
int GetCurrentLanguage();

// A negative index means the current language; an index at or beyond the count gives the
// code of language 0.
wxString GetLanguageCode(int index = -1);
// The name shown in the language list (in its own language where the list shows it so),
// or the English name when the stored name cannot be converted. Negative index: current.
// Like Translate's result, the reference lives in the cache: copy it to keep it.
const wxString& GetLanguageName(int index = -1);

// The language for a locale code: an exact match of the code (letter case ignored),
// otherwise the first language whose code starts with the same two letters, otherwise -1.
// "de_AT" finds German, "pt_PT" Portuguese (Brazilian), "en_US" English.
int FindLanguage(const wxString& code);

// Makes `index` the current language (an index out of range means English), empties the
// conversion cache and replaces the toolkit locale, which also sets the C runtime locale
// (number formats, month names). A code the toolkit does not know leaves no locale object.
void ActivateLanguage(int index);

// The start-up choice. With an empty code: the stored "/Language" setting, or, when that
// is "EN_US" in any letter case (the user never chose), the system's language, with
// Japanese for a Shift-JIS system encoding. Answers the language made current; a code that
// matches no language gives English without any activation.
int InitLanguage(const wxString& preferred = wxString());

// The language list's choice: stores the new language's code for the next start and shows
// "This setting will be effective the next time the program is run." in the newly chosen
// language through the message hook; the interface itself keeps its language. Choosing the
// language chosen last (initially the current one) or an index out of range does nothing.
// Answers whether the choice was taken.
bool ChangeLanguage(int index);

// Shows ChangeLanguage's confirmation (the wizard installs a plain message box with the
// application name as caption). Without a hook nothing is shown.
using LanguageMessageHook = std::function<void(const wxString& message)>;
void SetLanguageMessageHook(LanguageMessageHook hook);

// True for languages whose labels get no keyboard mnemonics: codes beginning with "ja",
// "zh", "ko", "th" or "ar" (letter case ignored). Negative index: the current language.
bool LanguageHasNoMnemonics(int index = -1);

// The head element of the program's HTML pages, declaring UTF-8.
wxString HtmlHead();

// Releases the toolkit locale and the conversion cache (at exit).
void ReleaseLanguage();

// For tests: replaces the catalogue table (kCatalogueLanguageCount x kCatalogueKeyCount
// entries laid out as the built-in one; null restores the built-in table) and empties the
// conversion cache. Also forgets ChangeLanguage's remembered choice.
void SetCatalogueTableForTesting(const char* const* table);
