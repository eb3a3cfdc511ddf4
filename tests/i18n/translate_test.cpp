// Catalogue lookup: the search, letter case, texts that are no keys, the conversion of
// translations, and the language table.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "i18n/catalogue.h"
#include "i18n/language.h"

namespace {

// Indexes into the language table. FindLanguage maps "de_DE" to 6, and the Italian index has the
// code "it_IT".
const int kGerman = 6;
const int kItalian = 10;

// TearDown puts the built-in table back by passing nullptr and re-activates language 0, so a
// replaced table or active language from one test cannot leak into the next.
class TranslateTest : public ::testing::Test {
protected:
  void TearDown() override {
    SetCatalogueTableForTesting(nullptr);
    ActivateLanguage(0);
  }

  // A copy of the built-in table in which one entry can be replaced.
  std::vector<const char*> CopyTable() const {
    // The table is language-major: row 0, the first kCatalogueKeyCount entries, holds the keys
    // themselves, and row L holds language L's translations at the same positions. A null entry
    // means that language has no translation for that key.
    const char* const* table = kCatalogueTable;
    return std::vector<const char*>(table, table + kCatalogueLanguageCount * kCatalogueKeyCount);
  }

  // Maps a language and a key to a flat index. For example, language 6 and a key at position 3
  // give 6 * kCatalogueKeyCount + 3. A key that is not found is reported as a failure for that
  // key.
  static size_t Entry(int language, const char* key) {
    const int position = FindCatalogueKey(key);
    EXPECT_GE(position, 0) << key;
    return static_cast<size_t>(language) * kCatalogueKeyCount + position;
  }
};

// Key lookup ignores letter case, so all three spellings reach the same German entry.
TEST_F(TranslateTest, GermanEntryWhateverTheLetterCase) {
  ActivateLanguage(kGerman);
  EXPECT_EQ(Translate("Cancel"), "Abbrechen");
  EXPECT_EQ(Translate("cancel"), "Abbrechen");
  EXPECT_EQ(Translate("CANCEL"), "Abbrechen");
  EXPECT_EQ(Translate("Step %d of %d"), "Schritt %d von %d");
  EXPECT_EQ(Translate("Finished Resizing"), wxString::FromUTF8("Größenänderung abgeschlossen"));
}

// onMain is a reference into the GUI thread's cache and is held while the workers run. The final
// check shows that worker calls leave that entry unchanged.
TEST_F(TranslateTest, WorkerThreadsTranslateWithoutTheSharedCache) {
  ActivateLanguage(kGerman);
  const wxString& onMain = Translate("Cancel");
  wxString fromWorker[2];
  std::thread workers[2];
  for (int i = 0; i < 2; ++i)
    workers[i] = std::thread([&fromWorker, i] {
      // The workers alternate between two keys. The last pass has k = 999, which is odd, so each
      // worker ends on "Cancel" and should hold "Abbrechen".
      for (int k = 0; k < 1000; ++k) fromWorker[i] = Translate(k % 2 ? "Cancel" : "Finished Resizing");
    });
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(fromWorker[0], "Abbrechen");
  EXPECT_EQ(fromWorker[1], "Abbrechen");
  EXPECT_EQ(onMain, "Abbrechen");  // the GUI thread's cached entry is untouched
}

TEST_F(TranslateTest, TextsThatAreNoKeysComeBackUnchanged) {
  // These are near misses: a trailing blank, a prefix, trailing punctuation, the empty string.
  // None of them matches, so a key must match in full, with only letter case ignored.
  const char* const texts[] = {"photo-Resized.jpg", "/home/anna/Größe.png", "Cancel ", "Cance", "Cancel!", "", "~~~"};
  for (int language : {0, kGerman}) {
    ActivateLanguage(language);
    for (const char* utf8 : texts) {
      const wxString text = wxString::FromUTF8(utf8);
      EXPECT_EQ(FindCatalogueKey(text), -1) << utf8;
      EXPECT_EQ(Translate(text), text) << utf8;
    }
  }
  // English shows every key exactly as the code wrote it, letter case included.
  ActivateLanguage(0);
  EXPECT_EQ(Translate("cancel"), "cancel");
}

TEST_F(TranslateTest, SearchFindsEveryKeyAtItsPosition) {
  ASSERT_GT(kCatalogueKeyCount, 0u);
  for (unsigned i = 0; i < kCatalogueKeyCount; ++i) {
    // Row 0 is the key list, stored as UTF-8. The search must return position i for the key as
    // written and for its upper-case form.
    const wxString key = wxString::FromUTF8(kCatalogueTable[i]);
    EXPECT_EQ(FindCatalogueKey(key), static_cast<int>(i)) << kCatalogueTable[i];
    EXPECT_EQ(FindCatalogueKey(key.Upper()), static_cast<int>(i)) << kCatalogueTable[i];
  }
}

TEST_F(TranslateTest, EveryLanguageShowsItsTranslationOrTheKey) {
  // Starts at 1 because row 0 holds the keys, not translations.
  for (int language = 1; language < kCatalogueLanguageCount; ++language) {
    ActivateLanguage(language);
    for (unsigned i = 0; i < kCatalogueKeyCount; ++i) {
      const wxString key = wxString::FromUTF8(kCatalogueTable[i]);
      const char* translation = kCatalogueTable[language * kCatalogueKeyCount + i];
      const wxString expected = translation ? wxString::FromUTF8(translation) : key;
      // Whether it comes from a translation or from the key, the text shown must never be empty.
      ASSERT_FALSE(expected.empty()) << kCatalogueLanguages[language].code << ": " << kCatalogueTable[i];
      EXPECT_EQ(Translate(key), expected) << kCatalogueLanguages[language].code << ": " << kCatalogueTable[i];
    }
  }
}

// Each switch must replace what was cached for the previous language. Otherwise Italian would
// still answer "Abbrechen" here.
TEST_F(TranslateTest, CacheFollowsTheActiveLanguage) {
  ActivateLanguage(kGerman);
  EXPECT_EQ(Translate("Cancel"), "Abbrechen");
  ActivateLanguage(kItalian);
  EXPECT_EQ(Translate("Cancel"), "Annulla");
  ActivateLanguage(0);
  EXPECT_EQ(Translate("Cancel"), "Cancel");
  ActivateLanguage(kGerman);
  EXPECT_EQ(Translate("Cancel"), "Abbrechen");
}

TEST_F(TranslateTest, InvalidOrOverlongTranslationShowsEnglish) {
  // Both strings are plain ASCII, so bytes equal characters. 16384 is accepted and 16385 falls
  // back to English, which makes the limit inclusive.
  const std::string longest(16384, 'a');
  const std::string tooLong(16385, 'a');
  struct Case {
    const char* translation;
    const char* expected;  // null: the translation itself
  } const cases[] = {
      {"Abbruch", nullptr},              // a valid replacement is shown: the injection works
      {"Abbruch \xC3\x28", "Cancel"},    // broken two-byte sequence
      {"\xC0\xAF", "Cancel"},            // over-long encoding of "/"
      {"\xED\xA0\x80", "Cancel"},        // encoded surrogate
      {"\xF4\x90\x80\x80", "Cancel"},    // beyond U+10FFFF
      {"\x80\x80", "Cancel"},            // stray continuation bytes
      {"\xF0\x9F\x98\x80 ok", nullptr},  // four-byte character
      {"Abbr\xC3", "Cancel"},            // truncated at the end
      {longest.c_str(), nullptr},        // at the length limit
      {tooLong.c_str(), "Cancel"},       // one character beyond it
  };
  ActivateLanguage(kGerman);
  std::vector<const char*> table = CopyTable();
  for (const Case& c : cases) {
    // Each case overwrites the same German slot. The vector stays alive until TearDown restores
    // the built-in table.
    table[Entry(kGerman, "Cancel")] = c.translation;
    SetCatalogueTableForTesting(table.data());
    const wxString expected = c.expected ? wxString(c.expected) : wxString::FromUTF8(c.translation);
    EXPECT_EQ(Translate("Cancel"), expected) << std::string(c.translation).substr(0, 20);
    // Asking again answers the same (a failed conversion leaves nothing in the cache).
    EXPECT_EQ(Translate("Cancel"), expected);
    // A rejected entry affects only its own key: another German key still translates.
    EXPECT_EQ(Translate("Browse..."), "Durchsuchen...");
  }
}

TEST_F(TranslateTest, MissingTranslationShowsEnglish) {
  std::vector<const char*> table = CopyTable();
  // A null slot falls back to the key exactly as the caller passed it, lower case included.
  table[Entry(kGerman, "Cancel")] = nullptr;
  SetCatalogueTableForTesting(table.data());
  ActivateLanguage(kGerman);
  EXPECT_EQ(Translate("cancel"), "cancel");
  EXPECT_EQ(Translate("Close"), wxString::FromUTF8("Schließen"));
}

// A full code matches first, otherwise its language part, ignoring case. pt_PT and pt_BR both
// reach 17, sv_FI reaches 21, and el_GR gives -1 because no Greek entry exists. "e" is too short
// to match "en", and zh_HK, having no entry of its own, reaches 2.
TEST_F(TranslateTest, FindLanguageByCodeThenByLanguage) {
  struct Case {
    const char* code;
    int expected;
  } const cases[] = {
      {"de_DE", 6},  {"DE_de", 6}, {"de_AT", 6},  {"de", 6},     {"pt_PT", 17}, {"pt_BR", 17},
      {"en_US", 0},  {"EN_US", 0}, {"en_GB", 0},  {"el_GR", -1}, {"zh_TW", 3},  {"zh_HK", 2},
      {"sr_RS", 19}, {"ar_EG", 1}, {"sv_FI", 21}, {"", -1},      {"e", -1},     {"x", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FindLanguage(c.code), c.expected) << c.code;
}

TEST_F(TranslateTest, LanguageTable) {
  EXPECT_EQ(GetLanguageCount(), 23);
  EXPECT_EQ(GetLanguageCode(0), "en_GB");
  EXPECT_EQ(GetLanguageCode(22), "tr_TR");
  // Index 23 is one past the last language, and it answers the code of language 0.
  EXPECT_EQ(GetLanguageCode(23), "en_GB");
  EXPECT_EQ(GetLanguageName(15), wxString::FromUTF8("русский"));
  EXPECT_EQ(GetLanguageName(17), wxString::FromUTF8("Português (Brasileiro)"));
  EXPECT_EQ(GetLanguageName(11), "Japanese");
  // Every listed code must lead back to its own index.
  for (int i = 0; i < GetLanguageCount(); ++i) EXPECT_EQ(FindLanguage(GetLanguageCode(i)), i);

  ActivateLanguage(kItalian);
  EXPECT_EQ(GetCurrentLanguage(), kItalian);
  EXPECT_EQ(GetLanguageCode(), "it_IT");
  EXPECT_EQ(GetLanguageName(), "Italiano");
  // An out-of-range index activates English (0).
  ActivateLanguage(99);
  EXPECT_EQ(GetCurrentLanguage(), 0);
}

TEST_F(TranslateTest, NoMnemonicsForEastAsianAndArabic) {
  for (int i = 0; i < GetLanguageCount(); ++i) {
    const wxString code = GetLanguageCode(i);
    // "ar" is listed without a region.
    const bool expected = code == "ja_JP" || code == "zh_CN" || code == "zh_TW" || code == "ko_KR" || code == "ar";
    EXPECT_EQ(LanguageHasNoMnemonics(i), expected) << code;
  }
  // Index 11 is Japanese, one of the languages without mnemonics.
  ActivateLanguage(11);
  EXPECT_TRUE(LanguageHasNoMnemonics());
  ActivateLanguage(kGerman);
  EXPECT_FALSE(LanguageHasNoMnemonics());
}

TEST_F(TranslateTest, HtmlHeadDeclaresUtf8) {
  EXPECT_EQ(HtmlHead(), "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head>");
}

}  // namespace
