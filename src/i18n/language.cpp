// Catalogue lookup and interface-language choice.
#include "i18n/language.h"

#include <wx/thread.h>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/uilocale.h>

#include <cstdint>
#include <string>
#include <vector>

#include "i18n/catalogue.h"
#include "util/settings.h"

namespace {

// Longest translation, in characters, that the lookup converts; a longer one shows English.
const size_t kMaxTranslationChars = 16384;

const char kRestartNotice[] = "This setting will be effective the next time the program is run.";

int g_current = 0;                             // the current language
wxLocale* g_locale = nullptr;                  // the toolkit locale of the current language
const char* const* g_tableOverride = nullptr;  // a test's replacement table
int g_selection = -1;                          // ChangeLanguage's last choice; -1: none yet
LanguageMessageHook g_messageHook;

// Wide forms of converted texts: one entry per catalogue key, then one per language name.
// An empty entry has not been converted yet. The entries belong to g_cacheLanguage.
std::vector<wxString> g_cache;
int g_cacheLanguage = -1;

const char* const* Table() {
  return g_tableOverride ? g_tableOverride : kCatalogueTable;
}

int ClampLanguage(int index) {
  if (index < 0) return g_current;
  return index < kCatalogueLanguageCount ? index : 0;
}

void ClearCache() {
  for (wxString& entry : g_cache) entry.clear();
}

// The cache, allocated on first use and emptied when it was filled for another language.
std::vector<wxString>& Cache() {
  if (g_cache.empty()) g_cache.resize(kCatalogueKeyCount + kCatalogueLanguageCount);
  if (g_cacheLanguage != g_current) {
    ClearCache();
    g_cacheLanguage = g_current;
  }
  return g_cache;
}

// Well-formed UTF-8 as Unicode defines it: no over-long forms, no encoded surrogates,
// nothing beyond U+10FFFF. (The toolkit's strict converter lets surrogates through.)
bool IsWellFormedUtf8(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    const unsigned lead = *p++;
    if (lead < 0x80) continue;
    int extra;
    unsigned low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (*p < low || *p > high) return false;
    ++p;
    while (--extra > 0) {
      if ((*p & 0xC0) != 0x80) return false;
      ++p;
    }
  }
  return true;
}

// Strict UTF-8 to wide characters; false for malformed input or an over-long text.
bool DecodeUtf8(const char* utf8, wxString& out) {
  if (!IsWellFormedUtf8(utf8)) return false;
  wxLogNull noLog;
  wxMBConvStrictUTF8 conv;
  const size_t needed = conv.ToWChar(nullptr, 0, utf8);  // counts the terminating null
  if (needed == wxCONV_FAILED || needed == 0 || needed > kMaxTranslationChars + 1) return false;
  std::wstring wide(needed, L'\0');
  if (conv.ToWChar(&wide[0], needed, utf8) == wxCONV_FAILED) return false;
  out.assign(wide.data(), needed - 1);
  return true;
}

uint32_t FoldCase(uint32_t c) {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// The next code point of a UTF-8 key. Keys are checked to be ASCII when the catalogue is
// built; anything else is still walked byte-sequence by byte-sequence without reading past
// the terminating null.
uint32_t NextCodePoint(const unsigned char*& p) {
  const uint32_t lead = *p++;
  if (lead < 0x80) return lead;
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  uint32_t c = lead & (0x3F >> extra);
  while (extra-- > 0 && (*p & 0xC0) == 0x80) c = (c << 6) | (*p++ & 0x3F);
  return c;
}

// Orders a catalogue key against a text, comparing letters regardless of case, character
// by character: negative when the key sorts first.
int CompareKey(const char* key, const wchar_t* text, size_t length) {
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key);
  for (size_t i = 0;; ++i) {
    if (!*k) return i == length ? 0 : -1;
    if (i == length) return 1;
    const uint32_t a = FoldCase(NextCodePoint(k));
    const uint32_t b = FoldCase(static_cast<uint32_t>(text[i]));
    if (a != b) return a < b ? -1 : 1;
  }
}

// The canonical code of the system's language ("fr_FR"), or empty when it is unknown. The
// toolkit only reports a system language whose C runtime locale is installed; the language
// the user's environment asks for is what matters for the interface texts, so without an
// installed locale the first preferred interface language is taken.
wxString SystemLanguageCode() {
  const int system = wxLocale::GetSystemLanguage();
  if (system != wxLANGUAGE_UNKNOWN && system != wxLANGUAGE_DEFAULT) {
    if (const wxLanguageInfo* info = wxLocale::GetLanguageInfo(system)) return info->CanonicalName;
  }
  const wxVector<wxString> preferred = wxUILocale::GetPreferredUILanguages();
  if (preferred.empty()) return wxString();
  if (const wxLanguageInfo* info = wxLocale::FindLanguageInfo(preferred[0])) return info->CanonicalName;
  return preferred[0];
}

}  // namespace

int FindCatalogueKey(const wxString& text) {
  const unsigned count = kCatalogueKeyCount;
  if (count == 0) return -1;
  const char* const* keys = Table();
  const auto wide = text.wc_str();  // the string's own buffer in wide-character builds
  const wchar_t* chars = wide;
  const size_t length = text.length();
  // Uniform binary search: the position is built from the highest bit down, each probe
  // setting one more bit while the key there still sorts at or before the text.
  int bit = 2;
  while ((1u << bit) <= count) ++bit;
  unsigned position = 0;
  for (; bit >= 0; --bit) {
    const unsigned probe = (1u << bit) | position;
    if (probe >= count) continue;
    const int order = CompareKey(keys[probe], chars, length);
    if (order == 0) return static_cast<int>(probe);
    if (order < 0) position = probe;
  }
  return CompareKey(keys[position], chars, length) == 0 ? static_cast<int>(position) : -1;
}

const wxString& Translate(const wxString& text) {
  if (g_current == 0) return text;
  const int position = FindCatalogueKey(text);
  if (position < 0) return text;
  if (!wxThread::IsMain()) {
    // Worker threads (a decoder's error message, say) must not touch the GUI thread's
    // cache: they get the translation decoded into a string of their own.
    thread_local wxString workerEntry;
    const char* translation = Table()[static_cast<size_t>(g_current) * kCatalogueKeyCount + position];
    if (!translation || !DecodeUtf8(translation, workerEntry)) return text;
    return workerEntry;
  }
  wxString& entry = Cache()[position];
  if (!entry.empty()) return entry;
  const char* translation = Table()[static_cast<size_t>(g_current) * kCatalogueKeyCount + position];
  if (!translation || !DecodeUtf8(translation, entry)) return text;
  return entry;
}

int GetLanguageCount() {
  return kCatalogueLanguageCount;
}

int GetCurrentLanguage() {
  return g_current;
}

wxString GetLanguageCode(int index) {
  return wxString::FromAscii(kCatalogueLanguages[ClampLanguage(index)].code);
}

const wxString& GetLanguageName(int index) {
  index = ClampLanguage(index);
  wxString& entry = Cache()[kCatalogueKeyCount + index];
  if (entry.empty() && !DecodeUtf8(kCatalogueLanguages[index].name, entry))
    entry = wxString::FromAscii(kCatalogueLanguages[index].englishName);
  return entry;
}

int FindLanguage(const wxString& code) {
  for (int i = 0; i < kCatalogueLanguageCount; ++i)
    if (code.IsSameAs(kCatalogueLanguages[i].code, false)) return i;
  const wxString prefix = code.Left(2);
  for (int i = 0; i < kCatalogueLanguageCount; ++i)
    if (prefix.IsSameAs(wxString(kCatalogueLanguages[i].code).Left(2), false)) return i;
  return -1;
}

void ActivateLanguage(int index) {
  if (index < 0 || index >= kCatalogueLanguageCount) index = 0;
  g_current = index;
  ClearCache();
  // The old locale goes first: deleting it restores the C runtime locale it replaced.
  delete g_locale;
  g_locale = nullptr;
  const wxLanguageInfo* info = wxLocale::FindLanguageInfo(kCatalogueLanguages[index].code);
  if (!info) return;
  // No message catalogue is loaded: the program translates its own texts. The C runtime
  // locale may be missing on this system; the toolkit's complaint about it is not the
  // user's business (the interface is translated all the same).
  wxLogNull noLog;
  g_locale = new wxLocale;
  g_locale->Init(info->Language, 0);
}

int InitLanguage(const wxString& preferred) {
  g_selection = -1;
  wxString code = preferred;
  if (code.empty()) {
    code = ReadLanguageSetting("EN_US");
    // "EN_US" is also what a first run reads: the user never chose, so follow the system.
    if (code.Upper() == "EN_US") {
      const wxString system = SystemLanguageCode();
      if (!system.empty()) code = system;
      if (wxLocale::GetSystemEncoding() == wxFONTENCODING_CP932) code = "ja_JP";
    }
  }
  const int index = FindLanguage(code);
  if (index >= 0) {
    ActivateLanguage(index);
    return index;
  }
  // English without a toolkit locale, the state of a fresh start.
  if (g_current != 0 || g_locale) {
    delete g_locale;
    g_locale = nullptr;
    g_current = 0;
    ClearCache();
  }
  return 0;
}

bool ChangeLanguage(int index) {
  const int selection = g_selection < 0 ? g_current : g_selection;
  if (index == selection || index < 0 || index >= kCatalogueLanguageCount) return false;
  g_selection = index;
  // The notice is shown in the new language while the interface keeps the old one. Only
  // the catalogue is switched for it: the C runtime locale plays no part in this text.
  const int previous = g_current;
  g_current = index;
  const wxString notice = Translate(kRestartNotice);
  g_current = previous;
  WriteLanguageSetting(GetLanguageCode(index));
  if (g_messageHook) g_messageHook(notice);
  return true;
}

void SetLanguageMessageHook(LanguageMessageHook hook) {
  g_messageHook = std::move(hook);
}

bool LanguageHasNoMnemonics(int index) {
  const wxString prefix = GetLanguageCode(index).Left(2).Lower();
  return prefix == "ja" || prefix == "zh" || prefix == "ko" || prefix == "th" || prefix == "ar";
}

wxString HtmlHead() {
  // Every page is built from wide strings and handed over as UTF-8.
  return "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head>";
}

void ReleaseLanguage() {
  delete g_locale;
  g_locale = nullptr;
  std::vector<wxString>().swap(g_cache);
  g_cacheLanguage = -1;
}

void SetCatalogueTableForTesting(const char* const* table) {
  g_tableOverride = table;
  g_selection = -1;
  ClearCache();
}
